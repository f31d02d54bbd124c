#pragma once
// The check of a note's linked paths: what one path's state on disk means
// for the user. Blocking file-system work, run off the UI thread over copies.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.hpp"

namespace dovu::ui {

enum class PathWarning {
    Missing,       // nothing is found at the path
    Replaced,      // something else now stands at the path
    Inaccessible,  // the path cannot be examined
};

struct PathWarningEntry {
    std::filesystem::path path;  // the linked path as stored
    PathWarning warning = PathWarning::Missing;
    friend bool operator==(const PathWarningEntry&, const PathWarningEntry&) = default;
};

// One path to check: the linked path and the identity the store keeps for it.
struct PathCheckInput {
    std::filesystem::path path;
    std::optional<std::string> identity;
};

// The identity text of a file as this system writes it: device and inode.
std::string file_identity_text(const platform::FileIdentity& identity);

// Missing when nothing is at the path (or a folder on the way is gone),
// Inaccessible for every other failure to read its status (links followed),
// Replaced when an identity is stored and the file now there has another
// one; no warning otherwise.
std::optional<PathWarning> check_linked_path(const PathCheckInput& input);

// The entries with a warning, in input order.
std::vector<PathWarningEntry> check_linked_paths(const std::vector<PathCheckInput>& inputs);

// The catalog key of a warning's message.
std::string_view path_warning_message_key(PathWarning warning);

}  // namespace dovu::ui
