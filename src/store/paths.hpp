#pragma once
// Linked paths: making what the user typed into the path to store, and
// comparing two paths the way the note store does.

#include <filesystem>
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
