#include "ui/plugins/command_row.hpp"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/outside_text.hpp"
#include "ui/text.hpp"
#include "ui/theme_apply.hpp"

namespace dovu::ui {

CommandRow::CommandRow(std::string_view name, std::string_view label, QWidget* parent)
    : QAbstractButton(parent), name_(new QLabel(this)), label_(new QLabel(this)) {
    setCursor(Qt::PointingHandCursor);
    set_outside_label(*name_, name);
    set_outside_label(*label_, label);
    setAccessibleName(outside_text(name));
    setAccessibleDescription(outside_text(label));
    QFont bold = name_->font();
    bold.setWeight(QFont::Medium);
    name_->setFont(bold);
    QFont small = label_->font();
    if (small.pointSizeF() > 0) small.setPointSizeF(small.pointSizeF() * 0.75);
    else if (small.pixelSize() > 0) small.setPixelSize(std::max(1, small.pixelSize() * 3 / 4));
    label_->setFont(small);
    set_tone(label_, Tone::Muted);
    for (QLabel* text : {name_, label_}) {
        text->setWordWrap(true);
        // The row takes the clicks; the texts only show.
        text->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    label_->setVisible(!label.empty());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 4, 8, 4);
    column->setSpacing(0);
    column->addWidget(name_);
    column->addWidget(label_);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

QSize CommandRow::sizeHint() const { return layout()->sizeHint(); }

QSize CommandRow::minimumSizeHint() const {
    // As narrow as a few letters, as tall as its lines at that width.
    const int width = fontMetrics().averageCharWidth() * 8;
    return {width, heightForWidth(width)};
}

int CommandRow::heightForWidth(int width) const { return layout()->totalHeightForWidth(width); }

void CommandRow::paintEvent(QPaintEvent*) {
    if (!(hovered_ || isDown() || hasFocus()) || !isEnabled()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(to_qcolor(applied_theme_palette().soft_accent));
    painter.drawRoundedRect(QRectF(rect()), 6, 6);
}

void CommandRow::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void CommandRow::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

}  // namespace dovu::ui
