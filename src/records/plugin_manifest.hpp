#pragma once
// Reading "plugin.toml" into a `Manifest`.
//
// Form and types only: the values (identifier characters, API version,
// lengths, counts, the entry file) are checked afterwards by the package
// reader.

#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "records/plugin_records.hpp"

namespace dovu {

// The whole reading of the file's bytes: they must be UTF-8 (else the
// decoder's own text, e.g. "invalid utf-8 sequence of 1 bytes from index 0",
// with no context), then the text is read by `read_manifest_toml` and a
// failure there becomes the error "Invalid plugin.toml" with the TOML
// reader's text as its one cause. This is the one place that adds that
// context: callers show the error as it is and add no second one.
Result<Manifest> read_plugin_manifest(std::string_view bytes);

// The TOML text (already known to be UTF-8) to a `Manifest`, or the TOML
// reader's failure alone: "TOML parse error at line L, column C", the
// offending line with a marker, the reason ("missing field `id`",
// "invalid type: integer `5`, expected a string", ...) and the key it stood
// under. Use `read_plugin_manifest` unless you add the "Invalid plugin.toml"
// context yourself.
Result<Manifest> read_manifest_toml(std::string_view text);

// When `bytes` is not valid UTF-8: the decoder's description of the first
// fault ("invalid utf-8 sequence of N bytes from index I" or
// "incomplete utf-8 byte sequence from index I"); none when it is valid.
std::optional<std::string> utf8_decode_error(std::string_view bytes);

}  // namespace dovu
