#pragma once
// The input of the comments panel, where a comment or a reply is written.

#include <QPlainTextEdit>

namespace dovu::ui {

// The comment input: grows from one to three rows, and knows whether an
// input method is composing.
class CommentInputEdit final : public QPlainTextEdit {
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

private:
    bool composing_ = false;
};

}  // namespace dovu::ui
