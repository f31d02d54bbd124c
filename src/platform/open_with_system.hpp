#pragma once
// Opening a file or folder with the desktop's handler for it (xdg-open).

#include <filesystem>

#include "error/error.hpp"

namespace dovu::platform {

// Starts xdg-open for the path and waits for it to finish; it blocks, so run
// it off the UI thread. The path is made absolute first and handed over as one
// argument (no shell is involved), so it can never be taken for an option or
// a URL. Fails when the program cannot be started or reports a failure.
Status open_with_system(const std::filesystem::path& path);

}  // namespace dovu::platform
