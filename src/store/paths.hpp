#pragma once
// Linked paths: making what the user typed into the path to store, and
// comparing two paths the way the note store does.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <iosfwd>
#include <iterator>
#include <new>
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

// A note's linked paths, in the order they were linked. Nearly every note
// has one: it is kept in place, and only a second one moves the paths to
// the heap (a vector would give each note an allocation of its own).
class LinkedPaths {
public:
    using value_type = LinkedPath;
    using iterator = LinkedPath*;
    using const_iterator = const LinkedPath*;

    LinkedPaths() {}
    LinkedPaths(std::initializer_list<LinkedPath> paths) { assign(paths.begin(), paths.end()); }
    LinkedPaths(const std::vector<LinkedPath>& paths) { assign(paths.begin(), paths.end()); }  // NOLINT
    LinkedPaths(const LinkedPaths& other) { assign(other.begin(), other.end()); }
    LinkedPaths(LinkedPaths&& other) noexcept { take(other); }
    LinkedPaths& operator=(const LinkedPaths& other) {
        if (this != &other) {
            LinkedPaths copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    LinkedPaths& operator=(LinkedPaths&& other) noexcept {
        if (this != &other) {
            destroy();
            take(other);
        }
        return *this;
    }
    ~LinkedPaths() { destroy(); }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    LinkedPath* data() { return on_heap() ? heap_ : one(); }
    const LinkedPath* data() const { return on_heap() ? heap_ : one(); }
    iterator begin() { return data(); }
    iterator end() { return data() + size_; }
    const_iterator begin() const { return data(); }
    const_iterator end() const { return data() + size_; }
    LinkedPath& operator[](std::size_t i) { return data()[i]; }
    const LinkedPath& operator[](std::size_t i) const { return data()[i]; }
    LinkedPath& front() { return data()[0]; }
    const LinkedPath& front() const { return data()[0]; }
    LinkedPath& back() { return data()[size_ - 1]; }
    const LinkedPath& back() const { return data()[size_ - 1]; }

    void reserve(std::size_t count);
    template <typename... Args>
    LinkedPath& emplace_back(Args&&... args) {
        LinkedPath made(std::forward<Args>(args)...);
        if (size_ == capacity_) reserve(capacity_ * 2);
        LinkedPath* at = ::new (static_cast<void*>(data() + size_)) LinkedPath(std::move(made));
        ++size_;
        return *at;
    }
    void push_back(LinkedPath path) { emplace_back(std::move(path)); }
    // Removes the path at `at`; the paths after it move up.
    iterator erase(const_iterator at);
    void clear();
    template <typename It>
    void assign(It first, It last) {
        clear();
        reserve(static_cast<std::size_t>(std::distance(first, last)));
        for (; first != last; ++first) emplace_back(*first);
    }

    friend bool operator==(const LinkedPaths& a, const LinkedPaths& b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }
    friend bool operator==(const LinkedPaths& a, const std::vector<LinkedPath>& b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }

private:
    bool on_heap() const { return capacity_ > 1; }
    LinkedPath* one() { return std::launder(reinterpret_cast<LinkedPath*>(one_)); }
    const LinkedPath* one() const { return std::launder(reinterpret_cast<const LinkedPath*>(one_)); }
    // Takes `other`'s paths, leaving it empty; this holds none.
    void take(LinkedPaths& other) noexcept;
    void destroy() noexcept;

    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = 1;
    union {
        alignas(LinkedPath) unsigned char one_[sizeof(LinkedPath)];
        LinkedPath* heap_;
    };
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
