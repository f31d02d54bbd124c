#pragma once
// The slash-command palette on screen: the panel above the block list with
// its search field and command rows, or the emoji picker it switches to.
// Everything it shows comes from the editor's palette state; clicks go back
// to the editor.

#include <QAbstractButton>
#include <QFrame>
#include <QPointer>

#include <vector>

#include "editor/editor.hpp"

class QLabel;
class QListView;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QHBoxLayout;

namespace dovu::ui {

class EditorView;
class EmojiResultsModel;

// One command row: icon cell and translated title; element id = title key.
class PaletteRow final : public QAbstractButton {
    Q_OBJECT
public:
    explicit PaletteRow(QWidget* parent);
    void set_command(const editor::BlockCommand* command, bool selected);
    const editor::BlockCommand* command() const { return command_; }
    bool selected() const { return selected_; }
    QSize sizeHint() const override { return {200, 29}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const editor::BlockCommand* command_ = nullptr;
    bool selected_ = false;
};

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

class PalettePanel final : public QFrame {
    Q_OBJECT
public:
    PalettePanel(EditorView& view, QWidget* parent);
    // Shows the editor's open palette at the width; answers its height.
    int update_panel(editor::Editor& editor, int width);
    const std::vector<PaletteRow*>& rows() const { return rows_; }
    EmojiPickerView* picker_view() const { return picker_; }

private:
    EditorView& view_;
    QVBoxLayout* column_ = nullptr;
    QWidget* commands_ = nullptr;  // header, list and footer
    QHBoxLayout* header_ = nullptr;
    QLabel* slash_ = nullptr;
    QPointer<QWidget> search_;
    QScrollArea* scroll_ = nullptr;
    QWidget* list_ = nullptr;
    QVBoxLayout* list_layout_ = nullptr;
    QLabel* empty_ = nullptr;
    QLabel* footer_ = nullptr;
    std::vector<PaletteRow*> rows_;
    EmojiPickerView* picker_ = nullptr;
};

}  // namespace dovu::ui
