#include "store/vault_scan.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "document/markdown.hpp"
#include "i18n/i18n.hpp"
#include "platform/files.hpp"
#include "utf8/utf8.hpp"

namespace dovu {

namespace fs = std::filesystem;

namespace {

std::string path_error(const fs::path& path) {
    const std::string shown = display_path(path);
    return translate_with("settings.obsidian_path_error", {{"path", shown}});
}

template <class T>
Result<T> about(Result<T> result, const fs::path& path) {
    return with_error_context(std::move(result), [&] { return path_error(path); });
}

// The text of a Markdown file without the byte-order marks at its start.
std::string_view without_byte_order_marks(std::string_view text) {
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    while (text.starts_with(bom)) text.remove_prefix(bom.size());
    return text;
}

Result<Document> read_markdown(const platform::Directory& folder, const std::string& name) {
    auto bytes = folder.read_file(name, std::numeric_limits<std::size_t>::max());
    if (!bytes) return fail(std::move(bytes.error()));
    // The entry was listed as a regular file; anything else in its place now
    // (a link, a FIFO) has been refused by the read.
    if (!*bytes) return fail("The file is too large to read.");
    if (auto bad = utf8::first_malformed(**bytes)) {
        return fail("The file is not valid UTF-8 text (byte " + std::to_string(bad->offset) + ").");
    }
    return markdown_to_document(without_byte_order_marks(**bytes));
}

}  // namespace

bool is_markdown_file_name(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string_view ext = name.substr(dot + 1);
    return ext.size() == 2 && (ext[0] == 'm' || ext[0] == 'M') && (ext[1] == 'd' || ext[1] == 'D');
}

bool vault_path_less(const fs::path& a, const fs::path& b) {
    // Canonical paths have single separators, so comparing the texts with the
    // separator ranked below every other byte is comparing component by
    // component; UTF-8 bytes compare in code point order.
    const std::string& x = a.native();
    const std::string& y = b.native();
    const std::size_t n = std::min(x.size(), y.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (x[i] == y[i]) continue;
        const unsigned cx = x[i] == '/' ? 0u : static_cast<unsigned char>(x[i]) + 1u;
        const unsigned cy = y[i] == '/' ? 0u : static_cast<unsigned char>(y[i]) + 1u;
        return cx < cy;
    }
    return x.size() < y.size();
}

Result<std::vector<ImportedNote>> scan_obsidian_vault(const fs::path& folder, std::atomic<std::size_t>* files_read) {
    auto root = about(platform::canonical_path(folder), folder);
    if (!root) return fail(std::move(root.error()));
    auto opened = about(platform::Directory::open_no_follow(*root), *root);
    if (!opened) return fail(std::move(opened.error()));

    std::vector<ImportedNote> notes;
    std::vector<platform::Directory> stack;
    stack.push_back(std::move(*opened));
    while (!stack.empty()) {
        platform::Directory current = std::move(stack.back());
        stack.pop_back();
        auto entries = about(current.list(), current.path());
        if (!entries) return fail(std::move(entries.error()));
        for (const platform::DirEntry& entry : *entries) {
            if (entry.name.starts_with('.')) continue;
            switch (entry.type) {
                case platform::EntryType::symlink:
                case platform::EntryType::other:
                    continue;
                case platform::EntryType::directory: {
                    auto child = about(current.open_folder(entry.name), current.path() / entry.name);
                    if (!child) return fail(std::move(child.error()));
                    stack.push_back(std::move(*child));
                    continue;
                }
                case platform::EntryType::regular:
                    break;
            }
            if (!is_markdown_file_name(entry.name)) continue;
            fs::path path = current.path() / entry.name;
            auto document = about(read_markdown(current, entry.name), path);
            if (!document) return fail(std::move(document.error()));
            notes.push_back(ImportedNote{std::move(path), std::nullopt, std::nullopt, std::move(*document)});
            if (files_read != nullptr) files_read->fetch_add(1, std::memory_order_relaxed);
        }
    }
    std::sort(notes.begin(), notes.end(),
              [](const ImportedNote& a, const ImportedNote& b) { return vault_path_less(a.path, b.path); });
    return notes;
}

}  // namespace dovu
