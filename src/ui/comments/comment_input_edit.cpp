#include "ui/comments/comment_input_edit.hpp"

#include <QInputMethodEvent>
#include <QTextBlock>
#include <QTextLayout>

#include <algorithm>

namespace dovu::ui {

CommentInputEdit::CommentInputEdit(QWidget* parent) : PlainTextInput(parent) {
    setObjectName(QStringLiteral("comment-input"));
    setTabChangesFocus(false);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QPlainTextEdit::textChanged, this, &CommentInputEdit::fit_rows);
    fit_rows();
}

QSize CommentInputEdit::sizeHint() const { return {200, height()}; }

void CommentInputEdit::fit_rows() {
    // One to three visible rows, as the text wraps.
    int rows = 0;
    for (QTextBlock b = document()->begin(); b.isValid() && rows < 3; b = b.next())
        rows += std::max(1, b.layout() != nullptr ? b.layout()->lineCount() : 1);
    const int line = fontMetrics().lineSpacing();
    // Empty, it shows its placeholder whole (the edit wraps it by words).
    const int room = viewport()->width() - static_cast<int>(document()->documentMargin() * 2);
    if (document()->isEmpty() && !placeholderText().isEmpty() && room > 0 && line > 0) {
        const QRect needed = fontMetrics().boundingRect(QRect(0, 0, room, 1 << 16), Qt::TextWordWrap, placeholderText());
        rows = std::max(rows, (needed.height() + line - 1) / line);
    }
    rows = std::clamp(rows, 1, 3);
    const int margins = static_cast<int>(document()->documentMargin() * 2) + frameWidth() * 2 + 4;
    setFixedHeight(rows * line + margins);
}

void CommentInputEdit::resizeEvent(QResizeEvent* event) {
    PlainTextInput::resizeEvent(event);
    fit_rows();
}

void CommentInputEdit::inputMethodEvent(QInputMethodEvent* event) {
    const bool before = composing_;
    composing_ = !event->preeditString().isEmpty();
    if (composing_ != before) emit composition_changed(composing_);
    QPlainTextEdit::inputMethodEvent(event);
    const bool after = !event->preeditString().isEmpty();
    if (after != composing_) {
        composing_ = after;
        emit composition_changed(composing_);
    }
}

}  // namespace dovu::ui
