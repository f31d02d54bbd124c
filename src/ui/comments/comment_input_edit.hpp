#pragma once
// The input of the comments panel, where a comment or a reply is written.

#include <QPlainTextEdit>

#include "ui/widgets/plain_text_input.hpp"

namespace dovu::ui {

// The comment input: grows from one to three rows, as its text (or, while
// empty, its placeholder) wraps, and knows whether an input method is
// composing.
class CommentInputEdit final : public PlainTextInput {
    Q_OBJECT
public:
    explicit CommentInputEdit(QWidget* parent);
    bool composing() const { return composing_; }
    QSize sizeHint() const override;
    void fit_rows();
signals:
    void composition_changed(bool composing);

protected:
    void inputMethodEvent(QInputMethodEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool composing_ = false;
};

}  // namespace dovu::ui
