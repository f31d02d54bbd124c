/*
 * Builds ids, blocks and whole notes as plain values with no store behind them, so a test can name
 * a note by one small number.
 */
#pragma once
// Notes made in memory for the sidebar's row tests.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "store/store.hpp"

namespace dovu::testing {

// The number goes in the last byte and the rest stay zero, so uuid_of(7) prints with 07 at its
// end.
inline Uuid uuid_of(std::uint8_t n) {
    Uuid::Bytes bytes{};
    bytes[15] = n;
    return Uuid(bytes);
}

inline Block text_block(std::string text, TextStyle style = TextStyle::Kind::Paragraph) {
    TextBlock t;
    t.style = style;
    t.text = std::move(text);
    return Block(std::move(t));
}

inline Note make_note(std::uint8_t n, std::vector<std::filesystem::path> paths,
                      std::optional<std::string> alias = std::nullopt, std::vector<std::string> texts = {}) {
    Note note;
    note.id = uuid_of(n);
    note.paths.assign(paths.begin(), paths.end());
    note.alias = std::move(alias);
    Document document;
    for (auto& t : texts) document.blocks.push_back(text_block(std::move(t)));
    note.document = document;
    return note;
}

// Adds a block at the end of the note's document.
inline void append_block(Note& note, Block block) {
    // The note keeps its document packed, so the block is added to an unpacked copy that is then
    // assigned back.
    Document document = note.document.unpack();
    document.blocks.push_back(std::move(block));
    note.document = document;
}

}  // namespace dovu::testing
