#pragma once

#include <QLabel>
#include <QStringList>

namespace dovu::ui {

// Lines of text (the linked paths), each cut with "…" at its end when it
// does not fit the width; the whole lines are the tooltip.
class ElidedLines final : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLines(QWidget* parent = nullptr);
    void set_lines(const QStringList& lines);
    const QStringList& lines() const { return lines_; }
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void elide();
    QStringList lines_;
};

}  // namespace dovu::ui
