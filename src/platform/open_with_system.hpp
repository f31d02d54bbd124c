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

// Starts xdg-open for the path the same way but does not wait for it: it
// returns as soon as the program runs (or could not be started), so a viewer
// that stays open keeps no thread waiting. The program is not our child; its
// exit status is not examined.
Status start_with_system(const std::filesystem::path& path);

}  // namespace dovu::platform
