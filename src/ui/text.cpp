/*
 * Converts positions between UTF-8 bytes and UTF-16 units by walking the text and adding up what
 * each character takes in the other encoding. The remaining functions count or classify UTF-16
 * text by whole characters, joining surrogate pairs first. An offset that falls inside a character
 * is rounded down to its start in both directions.
 */
#include "ui/text.hpp"

#include <algorithm>

#include "editor/long_words.hpp"
#include "utf8/utf8.hpp"

namespace dovu::ui {

namespace {

// Walks text from (i, units) up to the character holding byte_offset.
void advance_to(std::string_view text, std::size_t byte_offset, std::size_t& i, int& units) {
    while (i < text.size()) {
        const utf8::Decoded d = utf8::decode_at(text, i);
        // Stopping before the character that crosses the offset rounds down. In "aé😀" (1, 2 and 4
        // bytes), offset 2 gives 1 unit, offset 3 gives 2, offset 5 still 2 and offset 7 gives 4.
        if (i + d.length > byte_offset) break;
        // A malformed sequence becomes one U+FFFD, as QString::fromUtf8 does
        // for the bytes utf8::decode_at takes as one unit.
        units += d.valid && d.code_point >= 0x10000 ? 2 : 1;
        i += d.length;
    }
}

}  // namespace

int utf16_offset(std::string_view text, std::size_t byte_offset) {
    int units = 0;
    std::size_t i = 0;
    advance_to(text, byte_offset, i, units);
    return units;
}

std::vector<int> utf16_offsets(std::string_view text, const std::vector<std::size_t>& byte_offsets) {
    std::vector<int> out;
    out.reserve(byte_offsets.size());
    int units = 0;
    std::size_t i = 0;
    for (std::size_t offset : byte_offsets) {
        // The walk only goes forward, so an offset behind it starts again from 0; unsorted offsets
        // give the same results but cost more passes.
        if (offset < i) {
            units = 0;
            i = 0;
        }
        advance_to(text, offset, i, units);
        out.push_back(units);
    }
    return out;
}

std::size_t utf8_offset(const QString& text, int utf16_position) { return utf8_offset(text, 0, utf16_position); }

std::size_t utf8_offset(const QString& text, int from, int to) {
    std::size_t bytes = 0;
    const int end = std::min<int>(to, static_cast<int>(text.size()));
    for (int i = std::max(0, from); i < end; ++i) {
        const char16_t unit = text.at(i).unicode();
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            // For "a😀b", position 2 lies between the halves and gives 1 byte, while position 3
            // gives 5.
            if (i + 1 >= end) break;  // inside the pair: its start
            bytes += 4;
            ++i;
        } else if (unit < 0x80) {
            bytes += 1;
        } else if (unit < 0x800) {
            bytes += 2;
        } else {
            bytes += 3;
        }
    }
    return bytes;
}

qsizetype character_count(QStringView text) {
    qsizetype count = text.size();
    for (qsizetype i = 0; i + 1 < text.size(); ++i)
        if (text[i].isHighSurrogate() && text[i + 1].isLowSurrogate()) {
            --count;
            // Steps over the low half, so that the next turn starts on a new character.
            ++i;
        }
    return count;
}

bool has_long_word(QStringView text) {
    editor::WordRun run;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            // The run must see the pair as one code point; fed as halves, it would count two
            // characters.
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        if (run.add(c)) return true;
    }
    return false;
}

std::vector<int> grapheme_boundaries(QStringView text) {
    const std::string bytes = to_utf8(text.toString());
    // The boundaries are found in bytes and then mapped back to UTF-16; the mapping is a single
    // pass as long as they ascend.
    return utf16_offsets(bytes, unicode::grapheme_boundaries(bytes));
}

}  // namespace dovu::ui
