#include "ui/comments/comment_input_edit.hpp"

#include <QInputMethodEvent>
#include <QTextBlock>
#include <QTextLayout>

#include <algorithm>

namespace dovu::ui {

CommentInputEdit::CommentInputEdit(QWidget* parent) : QPlainTextEdit(parent) {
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
    rows = std::clamp(rows, 1, 3);
    const int line = fontMetrics().lineSpacing();
    const int margins = static_cast<int>(document()->documentMargin() * 2) + frameWidth() * 2 + 4;
    setFixedHeight(rows * line + margins);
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
