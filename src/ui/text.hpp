#pragma once
// The one place where the core's UTF-8 text meets Qt's UTF-16 strings: the
// text itself and offsets into it (the core counts bytes, Qt counts UTF-16
// code units).

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "unicode/unicode.hpp"

namespace dovu::ui {

inline QString to_qstring(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string to_utf8(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// The UTF-16 position in to_qstring(text) of a byte offset into text (an
// offset inside a character counts as the character's start; one past the
// end is the end).
int utf16_offset(std::string_view text, std::size_t byte_offset);
// utf16_offset of each offset, in one pass when they ascend.
std::vector<int> utf16_offsets(std::string_view text, const std::vector<std::size_t>& byte_offsets);
// The byte offset in to_utf8(text) of a UTF-16 position in text (a position
// between the halves of a surrogate pair counts as the pair's start).
std::size_t utf8_offset(const QString& text, int utf16_position);
// The bytes to_utf8 makes of text's positions [from, to), `from` on a
// character start (`to` as in utf8_offset).
std::size_t utf8_offset(const QString& text, int from, int to);

// Whether the UTF-16 unit `c` is a line break of unicode::is_line_break
// (every line break is one unit).
inline bool is_line_break(char16_t c) { return unicode::is_line_break(c); }

// The characters (code points) of UTF-16 text: a surrogate pair is one,
// and so is a lone surrogate.
qsizetype character_count(QStringView text);

// editor::has_long_word over UTF-16 text: counted in characters, a
// surrogate pair one character.
bool has_long_word(QStringView text);

// The positions of text's grapheme-cluster boundaries (unicode's rule), in
// UTF-16 units, from 0 to text.size() (just {0} for an empty text).
std::vector<int> grapheme_boundaries(QStringView text);

}  // namespace dovu::ui
