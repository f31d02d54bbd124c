#include "ui/panels/resize_handle.hpp"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

#include "i18n/i18n.hpp"
#include "ui/accessibility.hpp"
#include "ui/panels/layout.hpp"
#include "ui/text.hpp"
#include "ui/theme_apply.hpp"

namespace dovu::ui {

ResizeHandle::ResizeHandle(PanelSide side, QWidget* parent) : QWidget(parent), side_(side) {
    setObjectName(side == PanelSide::Left ? "resize-sidebar" : "resize-outline");
    setFixedWidth(static_cast<int>(kResizeHandleWidth));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    setCursor(Qt::SplitHCursor);
    set_accessible_role(this, QAccessible::Grip);
    retranslate();
    setAttribute(Qt::WA_Hover);
}

void ResizeHandle::retranslate() {
    setAccessibleName(to_qstring(translate(side_ == PanelSide::Left ? "ui.resize_sidebar" : "ui.resize_right_panel")));
}

void ResizeHandle::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) retranslate();
}

void ResizeHandle::set_active(bool active) {
    if (active_ == active) return;
    active_ = active;
    update();
}

void ResizeHandle::paintEvent(QPaintEvent*) {
    const ThemePalette& colors = applied_theme_palette();
    QPainter painter(this);
    painter.fillRect(rect(), to_qcolor(active_ || hovered_ ? colors.soft_accent : colors.background));
    const int x = width() / 2;
    painter.fillRect(QRect(x, 0, 1, height()), to_qcolor(active_ ? colors.primary : colors.line));
}

namespace {
// The pointer's x in the window's coordinates.
QPointF in_window(const QWidget& widget, const QMouseEvent& event) {
    return event.position() + QPointF(widget.mapTo(widget.window(), QPoint(0, 0)));
}
}  // namespace

void ResizeHandle::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    pressed_ = true;
    dragging_ = false;
    press_point_ = in_window(*this, *event);
    if (on_press) on_press(static_cast<float>(press_point_.x()));
    event->accept();
}

void ResizeHandle::mouseMoveEvent(QMouseEvent* event) {
    if (!pressed_) return;
    const QPointF point = in_window(*this, *event);
    // The press becomes a drag once the pointer has travelled as far as the
    // platform asks for a drag; from then on every move counts.
    if (!dragging_ && (point - press_point_).manhattanLength() < QApplication::startDragDistance()) return;
    dragging_ = true;
    if (on_move) on_move(static_cast<float>(point.x()));
}

void ResizeHandle::mouseReleaseEvent(QMouseEvent* event) {
    const bool left = event->button() == Qt::LeftButton;
    if (left) {
        pressed_ = false;
        dragging_ = false;
    }
    if (on_release) on_release(left);
}

void ResizeHandle::enterEvent(QEnterEvent*) {
    hovered_ = true;
    update();
}

void ResizeHandle::leaveEvent(QEvent*) {
    hovered_ = false;
    update();
}

}  // namespace dovu::ui
