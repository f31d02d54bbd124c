#pragma once
// The open shared note in the centre column: its title and location, the
// notice of a conflict or of a note the host no longer has, the sync error,
// the toolbar. The editor below it is the note view's, which shows the open
// shared note as it shows a local one. It draws the model's toolbar state
// and hands every click to it.

#include <QWidget>

#include <filesystem>
#include <functional>

#include "ui/hosting/shared_note/shared_note_model.hpp"

class QLabel;
class QPushButton;

namespace dovu::ui {

struct SharedNoteViewHandlers {
    std::function<void(const std::filesystem::path&)> open_location;
    std::function<void()> save;
    std::function<void()> copy_edits;
    std::function<void()> replace;
    std::function<void()> reload;
    // "delete-shared-note"; without a handler the button is not shown.
    std::function<void()> delete_note;
};

class SharedNoteView final : public QWidget {
    Q_OBJECT
public:
    explicit SharedNoteView(QWidget* parent = nullptr);
    void set_handlers(SharedNoteViewHandlers handlers) { handlers_ = std::move(handlers); }
    void show_state(const SharedNoteToolbar& state);

protected:
    void changeEvent(QEvent* event) override;

private:
    void apply_theme_colors();
    SharedNoteViewHandlers handlers_;
    SharedNoteToolbar state_;
    QLabel* title_ = nullptr;
    QLabel* location_ = nullptr;
    QLabel* notice_ = nullptr;
    QLabel* sync_error_ = nullptr;
    QPushButton* open_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* copy_ = nullptr;
    QPushButton* replace_ = nullptr;
    QLabel* read_only_ = nullptr;
    QPushButton* reload_ = nullptr;
    QPushButton* delete_ = nullptr;
    QLabel* unsaved_ = nullptr;
};

}  // namespace dovu::ui
