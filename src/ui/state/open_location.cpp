#include "ui/state/open_location.hpp"

#include "i18n/i18n.hpp"
#include "platform/files.hpp"
#include "platform/open_with_system.hpp"
#include "store/paths.hpp"

namespace dovu::ui {

Status open_in_file_manager(const std::filesystem::path& path) {
    auto status = platform::path_status(path, true);
    if (!status) {
        return fail(std::move(status.error().error)
                        .with_context(translate_with("launch.could_not_find_the_linked_path_on_this",
                                                     {{"0", display_path(path)}})));
    }
    std::filesystem::path folder = path;
    if (status->type != platform::EntryType::directory) {
        if (status->type != platform::EntryType::regular) {
            return fail(std::string(translate("launch.the_linked_path_is_neither_a_file_nor")));
        }
        folder = path.parent_path();
        if (folder.empty() || folder == path) {
            return fail(std::string(translate("launch.could_not_find_the_folder_containing_the_linked")));
        }
    }
    auto opened = platform::open_with_system(folder);
    if (!opened) {
        return fail(std::move(opened.error()).with_context(std::string(translate("launch.could_not_open_the_file_manager"))));
    }
    return {};
}

}  // namespace dovu::ui
