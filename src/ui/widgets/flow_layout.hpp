#pragma once
// A row of widgets that wraps: items keep their preferred width and go on
// to the next line when the line is full, so a narrow window shows every
// button whole on more lines instead of cutting their texts.

#include <QLayout>
#include <QList>

namespace dovu::ui {

class FlowLayout final : public QLayout {
public:
    // `spacing` between items of a line and between lines, in px.
    explicit FlowLayout(QWidget* parent, int spacing);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;

    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    // Lays the items out in `rect` (or only measures); the height used.
    int arrange(const QRect& rect, bool apply) const;
    QList<QLayoutItem*> items_;
    int spacing_;
};

}  // namespace dovu::ui
