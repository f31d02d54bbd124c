#pragma once
// A folder of the system's temporary location that lives as long as its last
// holder: made with a fresh random name (mode 0700), removed with everything
// in it, ignoring errors, when the last shared handle lets go.

#include <filesystem>
#include <memory>
#include <string_view>

#include "error/error.hpp"

namespace dovu::platform {

class ScratchFolder {
public:
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    explicit ScratchFolder(std::filesystem::path path) : path_(std::move(path)) {}
    friend Result<std::shared_ptr<ScratchFolder>> make_scratch_folder(std::string_view prefix);
    std::filesystem::path path_;
};

// A new folder named `prefix` and six random characters in the system's
// temporary folder.
Result<std::shared_ptr<ScratchFolder>> make_scratch_folder(std::string_view prefix);

}  // namespace dovu::platform
