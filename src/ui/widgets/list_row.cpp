#include "ui/widgets/list_row.hpp"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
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
    style()->unpolish(this);
    style()->polish(this);
    for (QWidget* child : findChildren<QWidget*>()) {
        style()->unpolish(child);
        style()->polish(child);
    }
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
