#pragma once
// The window's standard dialogs: the path picker (one file, one folder, or
// one of either), and the warning prompts with their answers in a fixed
// order, Cancel first. Each is shown window-modal and answers later through
// a callback, so the event loop (and the poll) keep running meanwhile.

#include <QFileDialog>
#include <QMessageBox>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "error/error.hpp"

namespace dovu::ui {

// What a picker answered: nothing (cancelled), the chosen paths, or the
// refusal of a chosen path whose name is not UTF-8 (then no path at all).
struct PickedPaths {
    bool cancelled = true;
    std::vector<std::filesystem::path> paths;
    std::optional<Error> refused;
};

enum class PickWhat { File, Folder, FileOrFolder };

// Qt's own (not the platform's) file dialog; for FileOrFolder it lets the
// choose button take a folder as well as a file (double-clicking a folder
// still opens it).
class PathPicker final : public QFileDialog {
    Q_OBJECT
public:
    PathPicker(QWidget* parent, PickWhat what, const QString& title);
    PickWhat what() const { return what_; }
    void accept() override;

private:
    PickWhat what_;
};

// Opens the picker; `done` gets the answer once (the dialog deletes itself).
PathPicker* pick_path(QWidget* parent, PickWhat what, const QString& title, std::function<void(PickedPaths)> done);

// A warning prompt: `title` as its text, `detail` below, one button per
// answer in the given order; the first is the cancel answer (Escape and
// closing give it) and the default. `done` gets the chosen index.
QMessageBox* ask(QWidget* parent, const std::string& title, const std::string& detail,
                 const std::vector<std::string>& answers, std::function<void(std::size_t)> done);

}  // namespace dovu::ui
