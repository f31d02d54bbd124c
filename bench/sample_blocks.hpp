#pragma once
// The long note the editor and window benchmarks open and type into: 5,000
// blocks of mixed styles (every twelfth block a Heading 1, then a Heading 2
// and a Heading 3, lists, a task, a quote, a code block and a toggle), and
// the same text as one plain document for the bare references.

#include <string>
#include <vector>

#include "document/document.hpp"

namespace dovu::bench {

inline constexpr int kLongNoteBlocks = 5'000;

inline std::vector<Block> long_note_blocks(int count = kLongNoteBlocks) {
    using Kind = TextStyle::Kind;
    std::vector<Block> blocks;
    blocks.reserve(static_cast<std::size_t>(count));
    const std::string words = "a line of a note with some words in it that wraps now and then";
    for (int i = 0; i < count; ++i) {
        BlockFormat format;
        TextStyle style = Kind::Paragraph;
        std::string text = words + " " + std::to_string(i);
        switch (i % 12) {
            case 0: style = Kind::Heading1; text = "Heading " + std::to_string(i); break;
            case 1: style = Kind::Heading2; text = "Section " + std::to_string(i); break;
            case 2: style = Kind::Heading3; break;
            case 3: style = Kind::Bullet; break;
            case 4: style = Kind::Bullet; format.indent = 1; break;
            case 5: style = Kind::Numbered; break;
            case 6: style = Kind::Numbered; break;
            case 7: style = TextStyle::task(i % 24 == 7); break;
            case 8: style = Kind::Quote; break;
            case 9: style = Kind::Code; text = "int main() {\n    return " + std::to_string(i) + ";\n}"; break;
            case 10: style = Kind::Toggle; break;
            default: break;
        }
        blocks.push_back(new_text_block(style, text, format, {}));
    }
    return blocks;
}

// The blocks' texts, one line each, as one plain document.
inline std::string plain_text(const std::vector<Block>& blocks) {
    std::string out;
    for (const Block& b : blocks) {
        if (!out.empty()) out.push_back('\n');
        if (const TextBlock* text = b.as_text()) out += text->text;
    }
    return out;
}

}  // namespace dovu::bench
