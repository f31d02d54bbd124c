#pragma once
// What a screen reader is told about the window's own widgets where Qt's
// interfaces cannot know it: the role a drawn row or a small button plays
// (a list item, a tab, a check box, a disclosure button, a resize grip) and
// the state that goes with it (selected, checked, expanded). A widget is
// marked once with its role, before anything asks for its interface; its
// state is set whenever it changes, which also tells the clients. The
// interfaces of marked widgets come from here once `install_accessibility`
// has run.
//
// A marked button is read by its accessible name, else its text; a marked
// widget of another kind by its accessible name. "Press" on a marked widget
// clicks it: a button is clicked, any other widget gets a left click in its
// middle (what a drawn row or area reacts to).

#include <QAccessible>

class QMenu;
class QToolButton;
class QWidget;

namespace dovu::ui {

// Lets Qt take the interfaces of marked widgets from here (once per
// process; later calls do nothing). Marking a widget runs it too.
void install_accessibility();

void set_accessible_role(QWidget* widget, QAccessible::Role role);

// A menu button whose menu opens as a window of its own: Qt's application
// node does not list popup windows, so the open menu is reached through the
// button instead (its child while it is shown). "Press" opens the menu.
void set_accessible_menu_button(QToolButton* button);

// A marked widget with a context menu (a row's note menu): "ShowMenu"
// opens it as the menu key would, and while the menu that
// `attach_accessible_menu` names is shown it is the widget's child in the
// tree, as a menu button's is.
void set_accessible_context_menu(QWidget* widget);
void attach_accessible_menu(QWidget* widget, QMenu* menu);

// The states, sent to the clients when they change. A checkable button
// marked as a tab or an item is selected while it is checked, with no call
// here.
void set_accessible_selected(QWidget* widget, bool selected);
void set_accessible_checked(QWidget* widget, bool checked);
void set_accessible_expanded(QWidget* widget, bool expanded);

// A panel that stands over the window for a while (the command palette, an
// emoji picker, a toolbar over the selection, a suggestion list) opened or
// closed: the clients hear of it once per change (dialog start and end for a
// widget marked as a dialog, popup start and end otherwise).
void announce_popup(QWidget* popup, bool open);

}  // namespace dovu::ui
