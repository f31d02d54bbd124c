#pragma once
// Markdown text to a document. Small on purpose: fenced code becomes one Code
// block, every other line one text block styled by its prefix; inline markup
// stays in the text as typed, nothing is nested, and conversion never fails.

#include <cstddef>
#include <string_view>

#include "document/document.hpp"

namespace dovu {

// A Markdown line's style and the rest of the line after its prefix.
struct ClassifiedLine {
    TextStyle style;
    std::string_view text;  // points into the classified line
};

// The style a line's prefix gives ("# ", "- [ ] ", "12. ", ...); Paragraph
// with the whole line when no prefix matches. Also used by the editor for
// prefixes typed at the start of a block.
ClassifiedLine classify_markdown_line(std::string_view line);

// A body line of a fenced block with up to `fence_indent` leading spaces (the
// opening fence's own indentation) removed.
std::string_view next_fence_line(std::string_view line, std::size_t fence_indent);

// The text as a document with at least one block. Linear in the text's size.
Document markdown_to_document(std::string_view text);

}  // namespace dovu
