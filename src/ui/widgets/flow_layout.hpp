#pragma once
// A row of widgets that wraps: items keep their preferred width and go on
// to the next line when the line is full, so a narrow window shows every
// button whole on more lines instead of cutting their texts.

#include <QLayout>

#include <vector>
#include <QList>

namespace dovu::ui {

class FlowLayout final : public QLayout {
public:
    // `spacing` between items of a line and between lines, in px.
    explicit FlowLayout(QWidget* parent, int spacing);
    ~FlowLayout() override;

    // Balanced: when the items need more than one line, they are shared out
    // over the fewest lines that hold them as evenly as the order allows
    // (the first lines fuller by at most one), rather than filling each line
    // and leaving the last item alone on the next (a row of tabs with one
    // tab under it reads as a control of its own).
    void set_balanced(bool balanced);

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
    // How many items go on each line at `width`.
    std::vector<int> line_counts(int width) const;
    QList<QLayoutItem*> items_;
    int spacing_;
    bool balanced_ = false;
};

}  // namespace dovu::ui
