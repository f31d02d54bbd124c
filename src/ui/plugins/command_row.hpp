#pragma once
// One row of a plug-in command, on the plug-in page and in the command
// palette: the command's name at weight 500 above its label at 0.75 rem in
// the theme's muted colour. A button for the keyboard and the accessibility
// tree (named by the command, described by its label) whose height is that
// of its two lines; both texts are the plug-in's, shown as plain text.

#include <QAbstractButton>

#include <string_view>

class QLabel;

namespace dovu::ui {

class CommandRow final : public QAbstractButton {
    Q_OBJECT
public:
    CommandRow(std::string_view name, std::string_view label, QWidget* parent);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QLabel* name_label() const { return name_; }
    QLabel* description_label() const { return label_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QLabel* name_;
    QLabel* label_;
    bool hovered_ = false;
};

}  // namespace dovu::ui
