#pragma once
// How deep a TOML text nests, found before a TOML reader sees it.

#include <cstddef>
#include <optional>
#include <string_view>

namespace dovu {

// The byte offset where the text first nests deeper than `limit` levels
// (tables, arrays and inline tables together, each part of a dotted key one
// level), if it does. The TOML
// reader walks tables recursively while it builds and frees them, so a file
// of a few hundred bytes with a dotted key or a header tens of thousands of
// parts deep would exhaust the stack; this scan runs before the reader sees
// the text. It splits the text as TOML does (comments, the four string forms,
// headers, keys, inline tables, arrays) and counts as it goes, so that
// whatever the reader builds before it meets a syntax error has been counted
// too. On text that is no TOML it only has to end; the reader reports that.
// A header's path through an earlier array of tables ("[[a]]" then "[a.b]")
// nests one level more per such array than the parts counted here, so what
// the reader builds stays within twice the limit.
std::optional<std::size_t> toml_too_deep_at(std::string_view text, std::size_t limit);

}  // namespace dovu
