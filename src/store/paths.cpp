/*
 * Compares, checks and stores the paths linked to notes. Text typed by the user goes through
 * `check_link_path`, which turns it into a canonical path and the text to store, or an error ready
 * to show. Equality of paths is decided on their components alone, without touching the disk.
 * `LinkedPaths` keeps a single path in place and moves to a heap buffer for more, with `capacity_`
 * at 1 for the in-place form.
 */
#include "utf8/utf8.hpp"
#include "store/paths.hpp"

#include <new>
#include <ostream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "i18n/i18n.hpp"
#include "platform/files.hpp"
#include "store/sqlite.hpp"

namespace dovu {

namespace {

// The system's own text for the error, as the user reads it.
Error os_error(int err) { return Error(system_error_text(err)); }

}  // namespace

// The parts are views into `text`, which must outlive the result. Empty parts and "." are dropped
// and ".." is kept: "/a//./b/" gives absolute with the parts "a" and "b".
PathComponents path_components(std::string_view text) {
    PathComponents c;
    c.absolute = !text.empty() && text.front() == '/';
    size_t start = 0;
    while (start <= text.size()) {
        size_t slash = text.find('/', start);
        size_t end = slash == std::string_view::npos ? text.size() : slash;
        std::string_view part = text.substr(start, end - start);
        if (!part.empty() && part != ".") c.parts.push_back(part);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return c;
}

bool paths_equal(const std::filesystem::path& a, const std::filesystem::path& b) {
    return path_texts_equal(a.native(), b.native());
}

std::ostream& operator<<(std::ostream& out, const LinkedPath& path) { return out << path.path(); }

// Allocates exactly `count` places. The allocation comes before any change, so the list is intact
// if it throws.
void LinkedPaths::reserve(std::size_t count) {
    if (count <= capacity_) return;
    if (count > UINT32_MAX) throw std::length_error("too many linked paths");
    auto* moved = static_cast<LinkedPath*>(::operator new(count * sizeof(LinkedPath), std::align_val_t{alignof(LinkedPath)}));
    LinkedPath* from = data();
    for (std::uint32_t i = 0; i < size_; ++i) {
        ::new (static_cast<void*>(moved + i)) LinkedPath(std::move(from[i]));
        from[i].~LinkedPath();
    }
    // Must come before the two assignments below: it asks about the old storage and frees it.
    if (on_heap()) ::operator delete(heap_, std::align_val_t{alignof(LinkedPath)});
    heap_ = moved;
    capacity_ = static_cast<std::uint32_t>(count);
}

// `at` must point to an element, never to the end. Of three paths, erasing index 1 moves the last
// into its place and destroys slot 2; the result points to the path that followed, or to the end.
LinkedPaths::iterator LinkedPaths::erase(const_iterator at) {
    const auto index = static_cast<std::size_t>(at - begin());
    LinkedPath* paths = data();
    std::move(paths + index + 1, paths + size_, paths + index);
    paths[size_ - 1].~LinkedPath();
    --size_;
    return paths + index;
}

// Keeps the heap buffer and its capacity for reuse.
void LinkedPaths::clear() {
    LinkedPath* paths = data();
    for (std::uint32_t i = 0; i < size_; ++i) paths[i].~LinkedPath();
    size_ = 0;
}

// Overwrites this list's storage without freeing it, so it must hold no paths or buffer of its
// own. `other` ends up empty and in place.
void LinkedPaths::take(LinkedPaths& other) noexcept {
    if (other.on_heap()) {
        heap_ = other.heap_;
        capacity_ = other.capacity_;
        size_ = other.size_;
    } else {
        capacity_ = 1;
        size_ = other.size_;
        if (size_ == 1) {
            ::new (static_cast<void*>(one())) LinkedPath(std::move(*other.one()));
            other.one()->~LinkedPath();
        }
    }
    other.size_ = 0;
    other.capacity_ = 1;
}

void LinkedPaths::destroy() noexcept {
    clear();
    if (on_heap()) ::operator delete(heap_, std::align_val_t{alignof(LinkedPath)});
    capacity_ = 1;
}

// "/a/b/" equals "/a//b", but "a/b" does not equal "/a/b". Links and ".." are not resolved.
bool path_texts_equal(std::string_view ta, std::string_view tb) {
    if (ta == tb) return true;
    PathComponents ca = path_components(ta);
    PathComponents cb = path_components(tb);
    return ca.absolute == cb.absolute && ca.parts == cb.parts;
}

// For messages only: for a path that is not UTF-8 the result differs from the real name.
std::string display_path(const std::filesystem::path& path) { return utf8::to_valid(path.native()); }

Result<CheckedPath> check_link_path(std::string_view text) {
    if (text.empty()) return fail(std::string(translate("store.enter_a_file_or_folder_path")));
    std::error_code ec;
    std::filesystem::path canonical;
    // A NUL would silently cut the path short at the system call.
    if (text.find('\0') != std::string_view::npos) {
        ec = std::make_error_code(std::errc::invalid_argument);
    } else if (auto resolved = platform::canonical_path_or_code(std::filesystem::path(std::string(text)))) {
        canonical = std::move(*resolved);
    } else {
        ec = resolved.error();
    }
    if (ec) {
        Error cause(ec.message());
        // The text is shown in its display form: bytes that are not UTF-8
        // would otherwise travel on in the error's text.
        return fail(std::move(cause).with_context(
            translate_with("store.could_not_open_the_path", {{"0", utf8::to_valid(text)}})));
    }
    auto status = platform::path_status(canonical, true);
    if (!status) return fail(os_error(status.error().code));
    if (status->type != platform::EntryType::regular && status->type != platform::EntryType::directory) {
        return fail(std::string(translate("store.choose_a_file_or_folder")));
    }
    // Checked on the resolved path, whose bytes may differ from those typed.
    if (!utf8::is_valid(canonical.native())) {
        return fail(std::string(translate("store.the_path_cannot_be_stored_as_utf_8")));
    }
    // Copied before `canonical` is moved from, so path and text hold the same bytes.
    std::string stored = canonical.native();
    return CheckedPath{std::move(canonical), std::move(stored)};
}

}  // namespace dovu
