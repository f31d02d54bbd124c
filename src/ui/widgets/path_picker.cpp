#include "ui/widgets/path_picker.hpp"

#include <QFileInfo>

#include "ui/paths_from_window.hpp"
#include "ui/text.hpp"

namespace dovu::ui {

PathPicker::PathPicker(QWidget* parent, PickWhat what, const QString& title) : QFileDialog(parent), what_(what) {
    setObjectName("path-picker");
    setWindowTitle(title);
    setOption(QFileDialog::DontUseNativeDialog, true);
    setAcceptMode(QFileDialog::AcceptOpen);
    switch (what) {
        case PickWhat::File: setFileMode(QFileDialog::ExistingFile); break;
        case PickWhat::Folder:
            setFileMode(QFileDialog::Directory);
            setOption(QFileDialog::ShowDirsOnly, true);
            break;
        case PickWhat::FileOrFolder: setFileMode(QFileDialog::ExistingFile); break;
    }
}

void PathPicker::accept() {
    if (what_ == PickWhat::FileOrFolder) {
        // The dialog would open a chosen folder instead of answering it.
        const QStringList chosen = selectedFiles();
        if (!chosen.isEmpty() && QFileInfo(chosen.first()).isDir()) {
            QDialog::accept();
            return;
        }
    }
    QFileDialog::accept();
}

PathPicker* pick_path(QWidget* parent, PickWhat what, const QString& title, std::function<void(PickedPaths)> done) {
    auto* picker = new PathPicker(parent, what, title);
    picker->setAttribute(Qt::WA_DeleteOnClose);
    picker->setWindowModality(Qt::WindowModal);
    QObject::connect(picker, &QDialog::finished, picker, [picker, done = std::move(done)](int result) {
        PickedPaths answer;
        if (result == QDialog::Accepted) {
            answer.cancelled = false;
            for (const QString& p : picker->selectedFiles()) {
                auto path = path_from_window(p);
                if (!path) {
                    answer.paths.clear();
                    answer.refused = std::move(path.error());
                    break;
                }
                answer.paths.push_back(std::move(*path));
            }
        }
        done(std::move(answer));
    });
    picker->open();
    return picker;
}

}  // namespace dovu::ui
