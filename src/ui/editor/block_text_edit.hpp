#pragma once
// The text input of one block of the editor on screen.

#include <QTextEdit>

#include "ui/editor/block_painter.hpp"

namespace dovu::ui {

class QtBlockInput;

// The text input of one block: a frameless QTextEdit that grows with its
// text. Its owner (the block's input) may be gone while Qt still holds the
// widget; then it reports nothing.
class BlockTextEdit final : public QTextEdit {
    Q_OBJECT
public:
    explicit BlockTextEdit(QWidget* parent);
    void set_owner(QtBlockInput* owner) { owner_ = owner; }
    QtBlockInput* owner() const { return owner_; }
    bool composing() const { return composing_; }
    // The width the text is laid out at in a row `width` wide: the row's
    // own, or wider when so narrow a row would make a text of `units`
    // UTF-16 units taller than a text layout holds (see kTallestText).
    int layout_width(int width, qsizetype units) const;
    int layout_width(int width) const { return layout_width(width, document()->characterCount()); }
    // Lays the text out at `width` (nothing when it already is).
    void set_layout_width(int width);
    // The height the text needs at the given width (see layout_width).
    int height_for(int width);
    // The colours of the text and what is painted under it.
    BlockPainter& painter() { return painter_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
    QMimeData* createMimeDataFromSelection() const override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Keys that move or delete across a soft join of a long line in pieces;
    // true when the key was handled.
    bool key_at_join(QKeyEvent* event);
    QtBlockInput* owner_ = nullptr;
    bool composing_ = false;
    BlockPainter painter_;
};

}  // namespace dovu::ui
