#include "ui/widgets/list_row.hpp"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

#include "i18n/i18n.hpp"
#include "ui/accessibility.hpp"
#include "ui/outside_text.hpp"
#include "ui/text.hpp"
#include "ui/theme_apply.hpp"

namespace dovu::ui {

ListRow::ListRow(const QString& element_id, const QString& accessible_name, QWidget* parent) : QFrame(parent) {
    // Marked first: naming it makes its interface.
    set_accessible_role(this, QAccessible::ListItem);
    setObjectName(element_id);
    setAccessibleName(outside_text(accessible_name));
    setProperty("row", true);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

void ListRow::set_selected(bool selected) {
    selected_ = selected;
    setProperty("selected", selected);
    set_accessible_selected(this, selected);
    update();
}

void ListRow::paintEvent(QPaintEvent* event) {
    // Its fills are drawn here, in the colours of the theme that stands, so
    // that a theme switch gives no style sheet to the lists' rows.
    if (selected_ || underMouse()) {
        QPainter painter(this);
        if (selected_) fill_highlight(painter, rect(), 6);
        else fill_hover(painter, rect(), 6);
    }
    QFrame::paintEvent(event);
}

void ListRow::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

void ListRow::mouseReleaseEvent(QMouseEvent* event) {
    const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    event->accept();
    if (click) emit activated();
}

void ListRow::keyPressEvent(QKeyEvent* event) {
    if (event->modifiers() == Qt::NoModifier &&
        (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)) {
        event->accept();
        emit activated();
        return;
    }
    QFrame::keyPressEvent(event);
}

void ListRow::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
    emit menu_requested(event->globalPos());
}

}  // namespace dovu::ui
