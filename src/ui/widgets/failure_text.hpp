#pragma once
// A failure text of several lines (a plug-in's error with its traceback, a
// host's error): at most a few lines tall, so a long one does not push the
// page down, and never cut silently. When lines are left out, a button
// says how many lines the whole text has and shows them all (and then
// fewer again), and another copies the whole text to the clipboard; both
// are reached by Tab and named for a screen reader. The text is shown as an
// outside text, exactly as sent: what is copied is what was shown.

#include <QWidget>

#include <string_view>

class QPushButton;

namespace dovu::ui {

class WrapLabel;

class FailureText final : public QWidget {
    Q_OBJECT
public:
    // `lines`: the most lines shown until the user asks for all.
    explicit FailureText(int lines, QWidget* parent = nullptr);

    // An empty text hides the widget.
    void set_text(std::string_view utf8);
    QString text() const;
    WrapLabel* label() const { return label_; }
    void set_color(const QColor& color);

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();

    WrapLabel* label_;
    QPushButton* more_;
    QPushButton* copy_;
    int lines_;
    bool expanded_ = false;
};

}  // namespace dovu::ui
