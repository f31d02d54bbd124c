#include "ui/accessibility.hpp"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

#include <optional>

namespace dovu::ui {

namespace {

constexpr const char* kRole = "accessible-role";
constexpr const char* kSelected = "accessible-selected";
constexpr const char* kChecked = "accessible-checked";
constexpr const char* kExpanded = "accessible-expanded";
constexpr const char* kOpen = "accessible-open";
constexpr const char* kHasMenu = "accessible-has-menu";
constexpr const char* kMenu = "accessible-menu";

std::optional<bool> flag(const QObject* object, const char* name) {
    const QVariant value = object->property(name);
    if (!value.isValid()) return std::nullopt;
    return value.toBool();
}

// The open menu of a marked menu button, or the open context menu of a
// marked widget, if any.
QMenu* open_menu(const QWidget* widget) {
    const auto* button = qobject_cast<const QToolButton*>(widget);
    QMenu* menu = nullptr;
    if (button != nullptr && widget->property(kRole).toInt() == QAccessible::ButtonMenu) {
        menu = button->menu();
    } else {
        menu = qobject_cast<QMenu*>(widget->property(kMenu).value<QObject*>());
    }
    return menu != nullptr && menu->isVisible() ? menu : nullptr;
}

bool has_context_menu(const QWidget* widget) { return widget->property(kHasMenu).toBool(); }

bool pressable(QAccessible::Role role) {
    switch (role) {
        case QAccessible::ButtonMenu:
        case QAccessible::Button:
        case QAccessible::CheckBox:
        case QAccessible::RadioButton:
        case QAccessible::PageTab:
        case QAccessible::ListItem:
        case QAccessible::TreeItem:
            return true;
        default:
            return false;
    }
}

// A marked widget as the clients see it.
class MarkedAccessible final : public QAccessibleWidget {
public:
    explicit MarkedAccessible(QWidget* widget) : QAccessibleWidget(widget) {}

    // Read at every ask: a widget may be marked again after its interface
    // was made.
    QAccessible::Role role() const override {
        return static_cast<QAccessible::Role>(widget()->property(kRole).toInt());
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) {
            QString name = widget()->accessibleName();
            if (name.isEmpty())
                if (const auto* button = qobject_cast<const QAbstractButton*>(widget())) name = button->text();
            return name;
        }
        // A tooltip that says what the name says is not read twice.
        if (t == QAccessible::Description) {
            const QString description = QAccessibleWidget::text(t);
            return description == text(QAccessible::Name) ? QString() : description;
        }
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        const QAccessible::Role r = role();
        const auto* button = qobject_cast<const QAbstractButton*>(widget());
        const bool item = r == QAccessible::PageTab || r == QAccessible::ListItem || r == QAccessible::TreeItem;
        if (item) s.selectable = true;
        if (button != nullptr && button->isCheckable()) {
            if (item) {
                s.selectable = true;
                s.selected = button->isChecked();
            } else {
                s.checkable = true;
                s.checked = button->isChecked();
            }
        }
        if (const auto selected = flag(widget(), kSelected)) {
            s.selectable = true;
            s.selected = *selected;
        }
        if (const auto checked = flag(widget(), kChecked)) {
            s.checkable = true;
            s.checked = *checked;
        }
        if (const auto expanded = flag(widget(), kExpanded)) {
            s.expandable = true;
            s.expanded = *expanded;
            s.collapsed = !*expanded;
        }
        if (button != nullptr && button->isDown()) s.pressed = true;
        return s;
    }

    // A menu button's open menu is its one child.
    int childCount() const override { return QAccessibleWidget::childCount() + (open_menu(widget()) ? 1 : 0); }
    QAccessibleInterface* child(int index) const override {
        const int own = QAccessibleWidget::childCount();
        if (index < own) return QAccessibleWidget::child(index);
        QMenu* menu = open_menu(widget());
        return index == own && menu != nullptr ? QAccessible::queryAccessibleInterface(menu) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        QMenu* menu = open_menu(widget());
        if (menu != nullptr && child != nullptr && child->object() == menu) return QAccessibleWidget::childCount();
        return QAccessibleWidget::indexOfChild(child);
    }

    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        if (pressable(role()) && widget()->isEnabled()) names.prepend(pressAction());
        if (has_context_menu(widget()) && widget()->isEnabled() && !names.contains(showMenuAction()))
            names.append(showMenuAction());
        return names;
    }

    void doAction(const QString& name) override {
        if (name == showMenuAction() && has_context_menu(widget()) && widget()->isEnabled()) {
            // As the menu key would: the widget's own handler opens its menu
            // at its middle, once this call is over.
            QWidget* w = widget();
            QTimer::singleShot(0, w, [w] {
                const QPoint middle = w->rect().center();
                QContextMenuEvent event(QContextMenuEvent::Keyboard, middle, w->mapToGlobal(middle));
                QCoreApplication::sendEvent(w, &event);
            });
            return;
        }
        if (name != pressAction() || !pressable(role()) || !widget()->isEnabled()) {
            QAccessibleWidget::doAction(name);
            return;
        }
        if (auto* tool = qobject_cast<QToolButton*>(widget()); tool != nullptr && tool->menu() != nullptr) {
            // The menu runs a loop of its own: opened once this call is over.
            QTimer::singleShot(0, tool, [tool] { tool->showMenu(); });
            return;
        }
        if (auto* button = qobject_cast<QAbstractButton*>(widget())) {
            button->click();
            return;
        }
        QWidget* w = widget();
        const QPointF middle = QRectF(w->rect()).center();
        const QPointF global = w->mapToGlobal(middle);
        QMouseEvent press(QEvent::MouseButtonPress, middle, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, middle, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &release);
    }
};

QAccessibleInterface* marked_interface(const QString&, QObject* object) {
    if (object == nullptr || !object->isWidgetType()) return nullptr;
    if (!object->property(kRole).isValid()) return nullptr;
    return new MarkedAccessible(static_cast<QWidget*>(object));
}

// Stores a state flag; tells the clients when it changed.
void set_state(QWidget* widget, const char* name, bool value, QAccessible::State changed) {
    if (widget == nullptr) return;
    if (flag(widget, name) == value) return;
    widget->setProperty(name, value);
    if (!QAccessible::isActive()) return;
    QAccessibleStateChangeEvent event(widget, changed);
    QAccessible::updateAccessibility(&event);
}

}  // namespace

void install_accessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(marked_interface);
        return true;
    }();
    (void)installed;
}

void set_accessible_role(QWidget* widget, QAccessible::Role role) {
    if (widget == nullptr) return;
    install_accessibility();
    widget->setProperty(kRole, static_cast<int>(role));
    // While a client listens, setting a text or a name has made Qt's own
    // interface (to announce the change); the one made from now on is ours.
    // Qt makes that interface even while no client listens, so a widget is
    // best marked before its text, name or state is first set.
    if (!QAccessible::isActive()) return;
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
    if (iface != nullptr && dynamic_cast<MarkedAccessible*>(iface) == nullptr)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(iface));
}

void set_accessible_menu_button(QToolButton* button) {
    set_accessible_role(button, QAccessible::ButtonMenu);
}

void set_accessible_context_menu(QWidget* widget) {
    if (widget == nullptr) return;
    widget->setProperty(kHasMenu, true);
}

void attach_accessible_menu(QWidget* widget, QMenu* menu) {
    if (widget == nullptr || menu == nullptr) return;
    widget->setProperty(kMenu, QVariant::fromValue(static_cast<QObject*>(menu)));
    // The menu goes before the widget, or the widget before the menu: either
    // way no pointer to a menu that is gone is left behind.
    QObject::connect(menu, &QObject::destroyed, widget, [widget, menu] {
        if (widget->property(kMenu).value<QObject*>() == menu) widget->setProperty(kMenu, QVariant());
    });
    if (!QAccessible::isActive()) return;
    // The tree below the widget changed.
    QAccessibleEvent event(widget, QAccessible::ObjectReorder);
    QAccessible::updateAccessibility(&event);
}

void set_accessible_selected(QWidget* widget, bool selected) {
    QAccessible::State changed;
    changed.selected = true;
    const std::optional<bool> was = widget != nullptr ? flag(widget, kSelected) : std::nullopt;
    set_state(widget, kSelected, selected, changed);
    // An item that becomes selected (the selection moved, not a row made
    // anew) is read out like a focused one.
    if (selected && was == false && widget->isVisible() && QAccessible::isActive()) {
        QAccessibleEvent event(widget, QAccessible::Selection);
        QAccessible::updateAccessibility(&event);
    }
}

void set_accessible_checked(QWidget* widget, bool checked) {
    QAccessible::State changed;
    changed.checked = true;
    set_state(widget, kChecked, checked, changed);
}

void set_accessible_expanded(QWidget* widget, bool expanded) {
    QAccessible::State changed;
    changed.expanded = true;
    changed.collapsed = true;
    set_state(widget, kExpanded, expanded, changed);
}

void announce_popup(QWidget* popup, bool open) {
    if (popup == nullptr) return;
    if (flag(popup, kOpen).value_or(false) == open) return;
    popup->setProperty(kOpen, open);
    if (!QAccessible::isActive()) return;
    const bool dialog = popup->property(kRole).toInt() == QAccessible::Dialog;
    const QAccessible::Event type = dialog ? (open ? QAccessible::DialogStart : QAccessible::DialogEnd)
                                           : (open ? QAccessible::PopupMenuStart : QAccessible::PopupMenuEnd);
    QAccessibleEvent event(popup, type);
    QAccessible::updateAccessibility(&event);
}

}  // namespace dovu::ui
