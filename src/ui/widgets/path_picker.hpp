#pragma once
// The window's path picker: one file, one folder, or one of either, shown
// window-modal; it answers later through a callback, so the event loop (and
// the poll) keep running meanwhile.

#include <QFileDialog>

#include <filesystem>
#include <functional>
#include <optional>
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

}  // namespace dovu::ui
