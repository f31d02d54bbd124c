#pragma once
// Reads a catalog file: one JSON object whose members map a key to its text.

#include <string_view>

#include "error/error.hpp"
#include "i18n/i18n.hpp"

namespace dovu {

// Reads `bytes` as a JSON object of string members (valid UTF-8 required; a
// repeated key keeps the later text). Failures carry the reader's message and
// its position.
Result<Catalog> read_catalog(std::string_view bytes);

}  // namespace dovu
