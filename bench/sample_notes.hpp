#pragma once
// The notes the store and start-up benchmarks load, each linked to one path,
// imported into a fresh store: the sample notes, whose JSON is about 2 KB
// and mostly markup (a heading, paragraphs with colour spans, a task list
// and a code block), and ordinary notes of plain text.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "document/document.hpp"
#include "document/document_json.hpp"
#include "store/store.hpp"

namespace dovu::bench {

inline Document sample_document(int n) {
    Document doc;
    doc.blocks.push_back(new_text_block(TextStyle::Kind::Heading1, "Meeting notes " + std::to_string(n), {}, {}));
    for (int i = 0; i < 6; ++i) {
        TextBlock p;
        p.text = "Paragraph " + std::to_string(i) +
                 " talks about the plan for the next release, the open questions and who follows up on them.";
        p.colors.push_back(ColorSpan{Range{0, 9}, TextColors{PaletteColor::Red, std::nullopt}});
        p.colors.push_back(ColorSpan{Range{20, 30}, TextColors{std::nullopt, PaletteColor::Blue}});
        doc.blocks.push_back(std::move(p));
    }
    for (int i = 0; i < 5; ++i)
        doc.blocks.push_back(new_text_block(TextStyle::task(i % 2 == 0), "Follow-up item #" + std::to_string(i), {}, {}));
    TextBlock code;
    code.style = TextStyle::Kind::Code;
    code.text = "for (int i = 0; i < n; ++i) {\n    total += values[i];\n}\nreturn total;";
    code.code_language = "cpp";
    doc.blocks.push_back(std::move(code));
    return doc;
}

// An ordinary note: ten blocks of plain text (a heading and nine
// paragraphs, no markup), about 1.7 KB of document JSON of which about
// 1.2 KB is text, each note's words a little different.
inline Document ordinary_document(int n) {
    static const char* const words[] = {"the",   "plan",    "release", "notes",  "garden", "meeting", "question",
                                        "water", "follows", "review",  "draft",  "letter", "budget",  "travel",
                                        "market", "weekly", "reading", "summary", "open",  "careful"};
    constexpr std::size_t kWords = sizeof words / sizeof words[0];
    std::uint32_t seed = static_cast<std::uint32_t>(n) * 2654435761u + 1;
    auto next_word = [&] {
        seed = seed * 1664525u + 1013904223u;
        return words[(seed >> 16) % kWords];
    };
    Document doc;
    doc.blocks.push_back(new_text_block(TextStyle::Kind::Heading1, "Notes on the " + std::string(next_word()) + " " + std::to_string(n), {}, {}));
    for (int i = 0; i < 9; ++i) {
        std::string sentence = "Paragraph " + std::to_string(i) + ":";
        while (sentence.size() < 128) {
            sentence += ' ';
            sentence += next_word();
        }
        sentence += '.';
        doc.blocks.push_back(new_text_block(TextStyle::Kind::Paragraph, std::move(sentence), {}, {}));
    }
    return doc;
}

// Creates "dovu.sqlite3" in `data_dir` with `count` notes made by `make`
// (the sample notes unless told); false on failure. With `json_bytes`, adds
// the size of the notes' document JSON there.
inline bool fill_store(const std::filesystem::path& data_dir, int count, std::size_t* json_bytes = nullptr,
                       Document (*make)(int) = sample_document) {
    auto store = open_note_store(data_dir);
    if (!store) {
        std::fprintf(stderr, "cannot open the store: %s\n", store.error().one_line().c_str());
        return false;
    }
    std::vector<ImportedNote> items;
    items.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        Document document = make(i);
        if (json_bytes != nullptr) *json_bytes += document_to_json(document).size();
        items.push_back({data_dir / "vault" / ("folder " + std::to_string(i % 100)) / ("note " + std::to_string(i) + ".md"),
                         std::nullopt, std::nullopt, std::move(document)});
    }
    auto ids = import_notes(*store, std::move(items));
    if (!ids || ids->size() != static_cast<std::size_t>(count)) {
        std::fprintf(stderr, "cannot import the notes\n");
        return false;
    }
    return true;
}

}  // namespace dovu::bench
