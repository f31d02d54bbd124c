#pragma once
// The one place where the core's UTF-8 text meets Qt's UTF-16 strings: the
// text itself and offsets into it (the core counts bytes, Qt counts UTF-16
// code units).

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"

class QMimeData;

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

// Whether `c` ends a line: a line feed, a carriage return, a next-line,
// line-separator or paragraph-separator character.
inline bool is_line_break(char16_t c) { return c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029 || c == 0x85; }

// ---- Paths from the window ----------------------------------------------------
// The core keeps paths as UTF-8 text. A path the window takes in (a picker, a
// form, a drop, the clipboard) comes here; a name that is not valid UTF-8 is
// refused with the hand-over's error, naming the path as well as it can be
// shown, so that no other file is ever linked, opened, created or imported in
// its place.

// The error for a path whose bytes are not UTF-8; `shown` is the path as it
// can be shown (invalid bytes replaced).
Error invalid_path_error(std::string_view shown);

// A path given as its own bytes (a dropped URL's decoded bytes, a file
// system's name): taken when they are UTF-8, refused otherwise.
Result<std::filesystem::path> path_from_bytes(std::string_view bytes);

// A path as Qt gives it from a picker or a form. Qt decodes a file name that
// is not UTF-8 with U+FFFD in place of its bad bytes, which makes it another
// name; a path holding U+FFFD is therefore checked against the file system:
// when a component names an entry whose real name is not UTF-8, it is
// refused. A path without U+FFFD is taken as it is.
Result<std::filesystem::path> path_from_window(const QString& text);

// The local files a paste or a drop names, read from the bytes of its URL
// list (never from Qt's decoded URLs, which are lossy), in order; each is
// a path or the refusal of one. Other URLs are passed over.
std::vector<Result<std::filesystem::path>> local_files_of(const QMimeData& source);

// One entry of a paste's or a drop's URL list, read from its bytes.
struct ListedUrl {
    // The entry as it was sent when it is a well-formed absolute URL (ASCII
    // only, with a scheme; a "file:" URL with an absolute path); none for
    // anything else.
    std::optional<QString> url;
    // A local file's path, or the refusal of one; none for other URLs.
    std::optional<Result<std::filesystem::path>> file;
};
// The entries of the URL list of `source` that are URLs or name local files,
// in order; comments, blank lines and other lines are passed over.
std::vector<ListedUrl> listed_urls(const QMimeData& source);

}  // namespace dovu::ui
