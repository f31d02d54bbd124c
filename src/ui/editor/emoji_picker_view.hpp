#pragma once
// The emoji picker the palette switches to. What it shows comes from the
// editor's palette picker; clicks go back to the editor.

#include <QFrame>
#include <QPointer>

#include "editor/editor.hpp"

class QHBoxLayout;
class QLabel;
class QListView;
class QPushButton;

namespace dovu::ui {

class EditorView;
class EmojiResultsModel;

// The emoji picker's view: back button, search field, result list, footer.
class EmojiPickerView final : public QFrame {
    Q_OBJECT
public:
    EmojiPickerView(EditorView& view, QWidget* parent);
    ~EmojiPickerView() override;
    void update_picker(editor::PalettePicker& picker);
    QListView* results() const { return list_; }
    QWidget* search_field() const { return search_.data(); }

private:
    EditorView& view_;
    QHBoxLayout* header_ = nullptr;
    QPushButton* back_ = nullptr;
    QListView* list_ = nullptr;
    EmojiResultsModel* model_ = nullptr;
    QLabel* empty_ = nullptr;
    QLabel* footer_ = nullptr;
    QPointer<QWidget> search_;
};

}  // namespace dovu::ui
