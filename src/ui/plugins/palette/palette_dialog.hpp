#pragma once
// The command palette dialog: a search input over the palette list and at
// most 30 matching rows. Enter runs the command the list chooses for the
// query; a click runs its row. The dialog closes before the command starts.

#include <QDialog>

#include <functional>
#include <memory>
#include <string>

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace dovu::ui {

class PaletteList;

class PaletteDialog : public QDialog {
    Q_OBJECT
public:
    using Run = std::function<void(const std::string& plugin_id, const std::string& name)>;
    PaletteDialog(std::shared_ptr<const PaletteList> list, Run run, QWidget* parent);
    QLineEdit& search() { return *search_; }

private:
    void show_matches();
    void choose(const std::string& plugin_id, const std::string& name);

    std::shared_ptr<const PaletteList> list_;
    Run run_;
    QLineEdit* search_ = nullptr;
    QWidget* results_ = nullptr;
    QVBoxLayout* results_layout_ = nullptr;
};

}  // namespace dovu::ui
