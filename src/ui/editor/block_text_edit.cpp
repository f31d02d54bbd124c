#include "ui/editor/block_text_edit.hpp"

#include <QAbstractTextDocumentLayout>
#include <QPaintEvent>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QUrl>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cmath>

#include "editor/code/code_language.hpp"
#include "editor/rows.hpp"
#include "i18n/i18n.hpp"
#include "theme/theme.hpp"
#include "ui/accessibility.hpp"
#include "ui/app_state.hpp"
#include "ui/editor/row_gutter.hpp"
#include "ui/editor/overlays.hpp"
#include "ui/editor/qt_search_input.hpp"
#include "ui/icon.hpp"
#include "ui/background.hpp"
#include "ui/editor/image_frame.hpp"
#include "ui/editor/image_import.hpp"
#include "ui/outside_text.hpp"
#include "ui/paste.hpp"
#include "ui/text.hpp"
#include "ui/theme_apply.hpp"
#include "ui/widgets/dialogs.hpp"
#include "ui/widgets/row_wrap.hpp"

#include "ui/editor/qt_block_input.hpp"

namespace dovu::ui {

BlockTextEdit::BlockTextEdit(QWidget* parent) : QTextEdit(parent) {
    setFrameShape(QFrame::NoFrame);
    setAcceptRichText(false);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    document()->setDocumentMargin(0);
}

int BlockTextEdit::height_for(int width) {
    // A new text width lays the whole document out again: only when it changed.
    const int text_width = std::max(1, width);
    if (document()->textWidth() != text_width) document()->setTextWidth(text_width);
    const int height = static_cast<int>(std::ceil(document()->size().height()));
    // An empty block shows its placeholder, wrapped as Qt draws it: the row
    // is as tall as that, so no line of it is cut off.
    if (!document()->isEmpty() || placeholderText().isEmpty()) return height;
    const int margin = static_cast<int>(std::ceil(document()->documentMargin()));
    const QRect wrapped = fontMetrics().boundingRect(QRect(0, 0, std::max(1, text_width - 2 * margin), 100000),
                                                     Qt::AlignTop | Qt::TextWordWrap, placeholderText());
    return std::max(height, wrapped.height() + 2 * margin);
}

void BlockTextEdit::paintEvent(QPaintEvent* event) {
    if (owner_ != nullptr) {
        owner_->recolor(QRectF(event->rect()));
        QPainter painter(viewport());
        const QPointF scrolled(horizontalScrollBar()->value(), verticalScrollBar()->value());
        painter.translate(-scrolled);
        painter_.paint_under(painter, *document(), owner_->current_text(), QRectF(event->rect()).translated(scrolled));
    }
    QTextEdit::paintEvent(event);
}

bool BlockTextEdit::canInsertFromMimeData(const QMimeData* source) const {
    if (source != nullptr && owner_ != nullptr && owner_->takes_file(*source)) return true;
    return can_paste_text(source, PasteInto::lines);
}

// Qt's own insertion is never reached: it fails on an object without a
// single format, which is what an empty clipboard gives. Local files of a
// URL list are images; the list's other URLs are text, as in every input.
void BlockTextEdit::insertFromMimeData(const QMimeData* source) {
    if (isReadOnly() || source == nullptr) return;
    const bool files = owner_ != nullptr && owner_->paste_file(*source);
    const PastedText pasted = pasted_text(source, files ? PasteInto::block : PasteInto::lines);
    if (pasted.too_long && owner_ != nullptr) owner_->refuse_paste();
    if (pasted.text) {
        prepare_insertion(*document(), *pasted.text);
        QTextCursor cursor = textCursor();
        cursor.insertText(*pasted.text);
        setTextCursor(cursor);
        ensureCursorVisible();
    }
}

void BlockTextEdit::inputMethodEvent(QInputMethodEvent* event) {
    const bool was = composing_;
    composing_ = !event->preeditString().isEmpty();
    QTextEdit::inputMethodEvent(event);
    composing_ = !event->preeditString().isEmpty();
    // Colours leave while a composition is under way and come back after it.
    if (was != composing_ && owner_ != nullptr) owner_->recolor();
}

void BlockTextEdit::keyPressEvent(QKeyEvent* event) {
    // Tab types a tab character here, so Ctrl+Tab and Ctrl+Shift+Tab are
    // the way out, forwards and backwards, as in Qt's own text editors.
    // QTextEdit refuses to move the focus while its text is editable: the
    // move goes to the widgets around it directly.
    const bool tab = event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab;
    if (tab && event->modifiers().testFlag(Qt::ControlModifier) && !event->modifiers().testFlag(Qt::AltModifier)) {
        const bool forward = event->key() == Qt::Key_Tab && !event->modifiers().testFlag(Qt::ShiftModifier);
        QWidget::focusNextPrevChild(forward);
        event->accept();
        return;
    }
    // An Enter the editor left to the input is a line break. QTextEdit's own
    // Enter on an empty line whose paragraph format is not the default (every
    // block has its fixed line height) only resets that format and inserts
    // nothing.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const Qt::KeyboardModifiers others = event->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
    if (enter && others == Qt::NoModifier && !isReadOnly()) {
        QTextCursor cursor = textCursor();
        cursor.insertBlock();
        setTextCursor(cursor);
        ensureCursorVisible();
        event->accept();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

void BlockTextEdit::focusInEvent(QFocusEvent* event) {
    QTextEdit::focusInEvent(event);
    if (owner_ != nullptr) owner_->report(editor::InputEvent::Focus);
}

void BlockTextEdit::focusOutEvent(QFocusEvent* event) {
    QTextEdit::focusOutEvent(event);
    composing_ = false;
    if (owner_ != nullptr) owner_->report(editor::InputEvent::Blur);
}

void BlockTextEdit::resizeEvent(QResizeEvent* event) {
    // The row gives the document its width before the widget its geometry
    // (height_for): Qt's own handling would lay all the text out again at
    // the width it already has. Only the scroll ranges follow the new size.
    if (document()->textWidth() == viewport()->width()) {
        QMetaObject::invokeMethod(this, "_q_adjustScrollbars", Qt::DirectConnection);
        return;
    }
    QTextEdit::resizeEvent(event);
}

void BlockTextEdit::wheelEvent(QWheelEvent* event) {
    // The list scrolls, not the block.
    event->ignore();
}

}  // namespace dovu::ui
