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
#include "ui/editor/emoji_picker_view.hpp"

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QHBoxLayout;

namespace dovu::ui {

class EditorView;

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
