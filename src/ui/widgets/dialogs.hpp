#pragma once
// The window's standard dialogs: the path picker (path_picker.hpp), and the
// warning prompts with their answers in a fixed order, Cancel first. Each is
// shown window-modal and answers later through a callback, so the event loop
// (and the poll) keep running meanwhile.

#include <QMessageBox>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "ui/widgets/path_picker.hpp"

namespace dovu::ui {

// A warning prompt: `title` as its text, `detail` below, one button per
// answer in the given order; the first is the cancel answer (Escape and
// closing give it) and the default. `done` gets the chosen index.
QMessageBox* ask(QWidget* parent, const std::string& title, const std::string& detail,
                 const std::vector<std::string>& answers, std::function<void(std::size_t)> done);

}  // namespace dovu::ui
