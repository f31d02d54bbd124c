#pragma once
// Linked paths: making what the user typed into the path to store, and
// comparing two paths the way the note store does.

#include <filesystem>
#include <iosfwd>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"

namespace dovu {

// A path text's components: empty and "." components are left out (so
// repeated and trailing separators make no difference); ".." is kept.
struct PathComponents {
    bool absolute = false;
    std::vector<std::string_view> parts;  // views into the text
};
PathComponents path_components(std::string_view text);

// Two paths are equal when they are equal component by component: repeated
// separators, a trailing separator and "." components make no difference;
// every other component's text must be equal (".." is not resolved). An
// absolute path never equals a relative one.
bool paths_equal(const std::filesystem::path& a, const std::filesystem::path& b);
bool path_texts_equal(std::string_view a, std::string_view b);

// A linked path as a loaded note keeps it: its text (the bytes of the
// system's path, as stored), turned into a `std::filesystem::path` only where
// a file is reached. Equal to another path by `paths_equal`.
class LinkedPath {
public:
    LinkedPath() = default;
    LinkedPath(std::string text) : text_(std::move(text)) {}                 // NOLINT: implicit on purpose
    explicit LinkedPath(std::string_view text) : text_(text) {}
    LinkedPath(const std::filesystem::path& path) : text_(path.native()) {}  // NOLINT: implicit on purpose
    LinkedPath(const char* text) : text_(text) {}                            // NOLINT: implicit on purpose

    const std::string& string() const { return text_; }
    const std::string& native() const { return text_; }
    std::filesystem::path path() const { return std::filesystem::path(text_); }
    operator std::filesystem::path() const { return path(); }  // NOLINT: implicit on purpose

    friend bool operator==(const LinkedPath& a, const LinkedPath& b) { return path_texts_equal(a.text_, b.text_); }
    friend bool operator==(const LinkedPath& a, const std::filesystem::path& b) {
        return path_texts_equal(a.text_, b.native());
    }
    friend bool operator==(const LinkedPath& a, const char* b) { return path_texts_equal(a.text_, b); }
    friend bool operator==(const LinkedPath& a, const std::string& b) { return path_texts_equal(a.text_, b); }
    friend std::ostream& operator<<(std::ostream& out, const LinkedPath& path);

private:
    std::string text_;
};

// The path's text as shown to the user (bytes that are not valid UTF-8 are
// shown as U+FFFD).
std::string display_path(const std::filesystem::path& path);

struct CheckedPath {
    std::filesystem::path path;  // canonical: absolute, every link resolved
    std::string text;            // what goes into note_paths.path
};

// Turns a path entered by the user into the canonical path to link:
// "store.enter_a_file_or_folder_path" for an empty text; the system's error
// under "store.could_not_open_the_path" when it cannot be made canonical; the
// system's error when its details cannot be read; "store.choose_a_file_or_folder"
// for anything but a regular file or folder; "store.the_path_cannot_be_stored_as_utf_8"
// when the canonical path is not UTF-8.
Result<CheckedPath> check_link_path(std::string_view text);

}  // namespace dovu
