#pragma once
// Showing a linked path in the file manager. Blocking: run it off the UI
// thread.

#include <filesystem>

#include "error/error.hpp"

namespace dovu::ui {

// Opens the folder itself, or for anything else the folder that holds it,
// with the desktop's handler (links are followed).
Status open_in_file_manager(const std::filesystem::path& path);

}  // namespace dovu::ui
