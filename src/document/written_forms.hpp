#pragma once
// The forms in which the document writer writes a block's style and a colour
// span, read straight from the text: most documents read are ones this
// program wrote, and matching the writer's exact bytes costs far less than
// walking them with the codec. Any other form (other spacing, members in
// another order, escapes) is not matched, and the codec reads it instead.

#include <cstddef>
#include <string_view>

#include "document/document.hpp"

namespace dovu::document_json_detail {

// The length of the style at the start of `in` when it is written as the
// writer writes it, with the style it names; 0 for any other start.
std::size_t read_written_style(std::string_view in, TextStyle& style);

// The same for one colour span (its range and both colours); `span` is
// left as it was when nothing matched.
std::size_t read_written_span(std::string_view in, ColorSpan& span);

}  // namespace dovu::document_json_detail
