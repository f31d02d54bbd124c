#pragma once
// Paths from the window. The core keeps paths as UTF-8 text. A path the
// window takes in (a picker, a form, a drop, the clipboard) comes here; a
// name that is not valid UTF-8 is refused with the hand-over's error,
// naming the path as well as it can be shown, so that no other file is ever
// linked, opened, created or imported in its place.

#include <QString>

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "error/error.hpp"

class QMimeData;

namespace dovu::ui {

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
