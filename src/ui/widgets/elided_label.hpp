#pragma once

#include <QLabel>

namespace dovu::ui {

// A label that cuts its one line of text with "…" at the end when it does
// not fit, and never wraps.
class ElidedLabel final : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);
    void set_full_text(const QString& text);
    const QString& full_text() const { return full_; }
    QSize minimumSizeHint() const override;
    // As wide as the whole text: a layout that can give the room gets it
    // back whole after a narrower time.
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();
    void show_whole_text();
    QString full_;
};

}  // namespace dovu::ui
