#pragma once
// A fresh folder for one fuzz input, removed with everything in it. It lies
// in /dev/shm when there is one: memory-backed, so the databases' fsyncs cost
// nothing and a run makes thousands of inputs a second instead of a few.
// DOVU_FUZZ_SCRATCH names another parent folder (to compare, or where there
// is no /dev/shm).

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>

namespace dovu::fuzz {

inline std::filesystem::path scratch_parent() {
    if (const char* chosen = std::getenv("DOVU_FUZZ_SCRATCH"); chosen != nullptr && *chosen != '\0') return chosen;
    std::error_code ec;
    if (std::filesystem::is_directory("/dev/shm", ec)) return "/dev/shm";
    return std::filesystem::temp_directory_path(ec);
}

class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (scratch_parent() / "dovu-fuzz-XXXXXX").string();
        char* made = ::mkdtemp(pattern.data());
        path_ = made ? std::filesystem::path(made) : std::filesystem::path();
    }
    ~ScratchFolder() {
        if (path_.empty()) return;
        std::error_code ec;
        // A target may take rights away; give them back so everything goes.
        for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec)) {
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ec);
            }
        }
        std::filesystem::remove_all(path_, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline std::string file_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::filesystem::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Every entry below `folder` (links not followed) with what it holds: a
// file's bytes, a link's target, "" for a folder. Entries whose path below
// `folder` begins with one of `skip` are left out.
inline std::map<std::string, std::string> tree_of(const std::filesystem::path& folder,
                                                  std::initializer_list<std::string_view> skip = {}) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::string relative = it->path().lexically_relative(folder).string();
        if (std::any_of(skip.begin(), skip.end(), [&](std::string_view s) {
                return relative == s || relative.starts_with(std::string(s) + "/");
            })) {
            if (it->is_directory(ec) && !it->is_symlink(ec)) it.disable_recursion_pending();
            continue;
        }
        std::error_code kind_error;
        if (it->is_symlink(kind_error)) {
            out[relative] = "link:" + std::filesystem::read_symlink(it->path(), kind_error).string();
        } else if (it->is_regular_file(kind_error)) {
            out[relative] = "file:" + file_text(it->path());
        } else {
            out[relative] = "other";
        }
    }
    return out;
}

}  // namespace dovu::fuzz
