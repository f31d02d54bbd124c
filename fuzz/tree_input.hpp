#pragma once
// A folder tree made from fuzz input, for the targets that walk or read
// folders: entries separated by RS (0x1e), each a kind letter, a path below
// the folder, US (0x1f) and the content:
//   f file (content = its bytes) · d folder · l link (content = its target,
//   taken as given) · p FIFO · anything else a file
// Path components "." and ".." become "_", so nothing lands outside the
// folder; missing parent folders are made. At most 64 entries.

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "fuzz/scratch.hpp"

namespace dovu::fuzz {

inline std::filesystem::path safe_relative(std::string_view text) {
    std::filesystem::path out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('/', start);
        if (end == std::string_view::npos) end = text.size();
        std::string part(text.substr(start, end - start));
        if (part == "." || part == "..") part = "_";
        if (!part.empty()) out /= part;
        start = end + 1;
    }
    return out;
}

inline void make_tree(const std::filesystem::path& folder, std::string_view input) {
    std::size_t count = 0;
    while (!input.empty() && count++ < 64) {
        std::size_t end = input.find('\x1e');
        std::string_view entry = input.substr(0, end);
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
        if (entry.empty()) continue;
        const char kind = entry.front();
        entry.remove_prefix(1);
        const std::size_t split = entry.find('\x1f');
        const std::filesystem::path relative = safe_relative(entry.substr(0, split));
        const std::string_view content = split == std::string_view::npos ? std::string_view() : entry.substr(split + 1);
        if (relative.empty()) continue;
        const std::filesystem::path path = folder / relative;
        std::error_code ec;
        // Parent folders one by one, never through a link an earlier entry made.
        bool placed = true;
        std::filesystem::path parent = folder;
        for (const auto& part : relative.parent_path()) {
            parent /= part;
            const auto status = std::filesystem::symlink_status(parent, ec);
            if (std::filesystem::is_symlink(status)) placed = false;
            else if (!std::filesystem::exists(status)) placed = std::filesystem::create_directory(parent, ec);
            else if (!std::filesystem::is_directory(status)) placed = false;
            if (!placed) break;
        }
        if (!placed || std::filesystem::exists(std::filesystem::symlink_status(path, ec))) continue;
        switch (kind) {
            case 'd': std::filesystem::create_directory(path, ec); break;
            case 'l': std::filesystem::create_symlink(std::string(content), path, ec); break;
            case 'p': (void)::mkfifo(path.c_str(), 0600); break;
            default: write_file(path, content); break;
        }
    }
}

}  // namespace dovu::fuzz
