#include "ui/state/path_check.hpp"

namespace dovu::ui {

std::string file_identity_text(const platform::FileIdentity& identity) {
    return std::to_string(identity.device) + ":" + std::to_string(identity.inode);
}

std::optional<PathWarning> check_linked_path(const PathCheckInput& input) {
    auto status = platform::path_status(input.path, true);
    if (!status) return status.error().missing ? PathWarning::Missing : PathWarning::Inaccessible;
    if (!input.identity) return std::nullopt;
    if (*input.identity == file_identity_text(status->identity)) return std::nullopt;
    return PathWarning::Replaced;
}

std::vector<PathWarningEntry> check_linked_paths(const std::vector<PathCheckInput>& inputs) {
    std::vector<PathWarningEntry> out;
    for (const PathCheckInput& input : inputs) {
        if (auto warning = check_linked_path(input)) out.push_back({input.path, *warning});
    }
    return out;
}

std::string_view path_warning_message_key(PathWarning warning) {
    switch (warning) {
        case PathWarning::Missing:
            return "path_warnings.the_linked_file_or_folder_was_deleted_or";
        case PathWarning::Replaced:
            return "path_warnings.a_different_file_or_folder_now_occupies_the";
        case PathWarning::Inaccessible:
            break;
    }
    return "path_warnings.the_linked_path_is_not_accessible";
}

}  // namespace dovu::ui
