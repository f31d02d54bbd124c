#pragma once
// A click on a listed note (a favourite, a search result, a note of a tag
// group): select the note through its first linked path, and for a tag
// group's row put the caret on the next occurrence of its tag, once the
// note is selected without a standing save error.

#include <filesystem>
#include <optional>
#include <string>

#include "json/uuid.hpp"

namespace dovu::ui {

class Workspace;

void open_listed_note(Workspace& workspace, const Uuid& id, const std::filesystem::path& path,
                      const std::optional<std::string>& tag);

}  // namespace dovu::ui
