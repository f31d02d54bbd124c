#pragma once
// What every document the program holds must satisfy: texts are valid UTF-8
// and each block's colour spans are sorted, non-empty, non-overlapping and on
// character boundaries of its text.

#include "document/document.hpp"
#include "fuzz/fuzz.hpp"

namespace dovu::fuzz {

inline void check_block(const Block& block) {
    const TextBlock* text = block.as_text();
    if (text == nullptr) {
        const Attachment& image = *block.as_image();
        FUZZ_CHECK(utf8::is_valid(image.name) && utf8::is_valid(image.caption), "image texts are valid UTF-8");
        return;
    }
    FUZZ_CHECK(utf8::is_valid(text->text), "block text is valid UTF-8");
    FUZZ_CHECK(!text->code_language || utf8::is_valid(*text->code_language), "code language is valid UTF-8");
    std::uint64_t end = 0;
    for (const ColorSpan& span : text->colors) {
        FUZZ_CHECK(span.range.start < span.range.end, "colour span is not empty");
        FUZZ_CHECK(span.range.start >= end, "colour spans are sorted and do not overlap");
        FUZZ_CHECK(span.range.end <= text->text.size(), "colour span lies within the text");
        FUZZ_CHECK(utf8::is_char_boundary(text->text, span.range.start) &&
                       utf8::is_char_boundary(text->text, span.range.end),
                   "colour span lies on character boundaries");
        end = span.range.end;
    }
}

inline void check_document(const Document& document) {
    for (const Block& block : document.blocks) check_block(block);
}

}  // namespace dovu::fuzz
