#pragma once
// The keyboard's walk through a window: real Tab (or Shift+Tab) presses from
// a start until the focus comes back to it, each stop checked for a role and
// a name, and the controls a person must be able to reach.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>
#include <QTextEdit>

#include <set>
#include <string>
#include <vector>

#include "i18n/i18n.hpp"
#include "ui/editor/editor_view.hpp"
#include "ui/text.hpp"
#include "ui/focus_chain.hpp"

namespace dovu::testing {

// Panels that stand over the window: they are read by their name too.
inline bool is_popup_role(QAccessible::Role role) {
    return role == QAccessible::Dialog || role == QAccessible::PopupMenu || role == QAccessible::ToolBar;
}

// Roles that say nothing about what a control is.
inline bool is_container_role(QAccessible::Role role) {
    return role == QAccessible::NoRole || role == QAccessible::Client || role == QAccessible::Border ||
           role == QAccessible::Grouping || role == QAccessible::Pane;
}

inline QString describe(QAccessibleInterface* iface) {
    QStringList path;
    for (QAccessibleInterface* at = iface; at != nullptr; at = at->parent()) {
        QObject* o = at->object();
        QString step = o != nullptr && !o->objectName().isEmpty() ? o->objectName()
                       : o != nullptr                             ? QString::fromLatin1(o->metaObject()->className())
                                                                  : QStringLiteral("item");
        path.prepend(step);
        if (path.size() > 6) break;
    }
    return QStringLiteral("[role %1, name \"%2\"] %3")
        .arg(static_cast<int>(iface->role()), 0, 16)
        .arg(iface->text(QAccessible::Name), path.join(QStringLiteral(" > ")));
}

// ---- The Tab chain ------------------------------------------------------------------------------------

// A text input where Tab types a tab character: the keyboard leaves it with
// Ctrl+Tab instead.
inline bool tab_types_in(const QWidget* widget) {
    if (const auto* edit = qobject_cast<const QTextEdit*>(widget))
        return !edit->tabChangesFocus() && !edit->isReadOnly();
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(widget))
        return !plain->tabChangesFocus() && !plain->isReadOnly();
    return false;
}

// The controls a person must reach by keyboard in `window` as it stands:
// every button shown and enabled, and every widget that takes Tab focus.
inline std::vector<QPointer<QWidget>> keyboard_controls(QWidget* window) {
    std::vector<QPointer<QWidget>> found;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(window) || !w->isEnabled() || w->window() != window) continue;
        // Reached as its proxy (a scroll area's viewport), or handing the
        // focus on to its own stops (the note's block list).
        if (w->focusProxy() != nullptr || qobject_cast<ui::EditorView*>(w) != nullptr) continue;
        const bool button = qobject_cast<QAbstractButton*>(w) != nullptr;
        if (button || ui::takes_tab_stop(w)) found.emplace_back(w);
    }
    return found;
}

inline QString describe_widget(QWidget* widget) {
    if (widget == nullptr) return QStringLiteral("nothing");
    QAccessibleInterface* at = QAccessible::queryAccessibleInterface(widget);
    return at != nullptr ? describe(at) : widget->objectName();
}

// Walks the window's Tab chain from `start` (which has the focus) by real
// key presses, forwards with Tab or backwards with Shift+Tab (Ctrl with
// them in a text input where Tab types), until the focus is back at the
// start. Every stop must have a role and a name; answers the stops.
// `english_only` holds the texts a stop of the Korean interface must not be
// named by.
inline std::vector<QPointer<QWidget>> walk_tab_chain(QWidget* start, bool forward, const std::set<QString>& english_only,
                                              std::vector<std::string>& faults) {
    std::vector<QPointer<QWidget>> stops;
    QWidget* at = start;
    // Far more stops than any page has: a walk that has not come back by
    // then is caught in a loop that leaves the start out.
    for (int step = 0; step < 600; ++step) {
        Qt::KeyboardModifiers mods = forward ? Qt::NoModifier : Qt::ShiftModifier;
        if (tab_types_in(at)) mods |= Qt::ControlModifier;
        QTest::keyClick(at, Qt::Key_Tab, mods);
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        QWidget* next = QApplication::focusWidget();
        if (next == nullptr || next->window() != start->window()) {
            faults.push_back("the focus left the window after " + describe_widget(at).toStdString());
            return stops;
        }
        if (next == at) {
            faults.push_back("Tab did not move from " + describe_widget(at).toStdString());
            return stops;
        }
        if (next == start) return stops;
        stops.emplace_back(next);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(next);
        if (iface == nullptr) {
            faults.push_back("a stop without an accessible object: " + next->objectName().toStdString() + " (" +
                             next->metaObject()->className() + ")");
        } else {
            if (is_container_role(iface->role()) && !is_popup_role(iface->role()))
                faults.push_back("a stop without a role: " + describe(iface).toStdString());
            const QString name = iface->text(QAccessible::Name).trimmed();
            if (name.isEmpty())
                faults.push_back("a stop without a name: " + describe(iface).toStdString() + " " +
                                 std::to_string(next->width()) + "x" + std::to_string(next->height()));
            if (english_only.count(name) > 0) faults.push_back("a stop named in English: " + describe(iface).toStdString());
        }
        at = next;
    }
    faults.push_back("the walk did not come back to its start; last at " + describe_widget(at).toStdString());
    return stops;
}

// The texts of the English catalog that read differently in Korean: a stop
// of the Korean interface named by one of them was not translated.
inline std::set<QString> english_only_texts() {
    std::set<QString> out;
    const Catalog& en = builtin_catalog(Language::English);
    const Catalog& ko = builtin_catalog(Language::Korean);
    for (const auto& [key, text] : en) {
        auto other = ko.find(key);
        if (other != ko.end() && other->second != text) out.insert(ui::to_qstring(text).trimmed());
    }
    return out;
}

// Where the walk's stops of each of `regions` are not one run (counted
// around the loop): a region whose stops the walk leaves and comes back to.
inline std::vector<std::string> split_regions(QWidget* start, const std::vector<QPointer<QWidget>>& stops,
                                              const std::vector<const QWidget*>& regions) {
    std::vector<int> seen;
    auto region_of = [&](const QWidget* w) {
        for (std::size_t r = 0; r < regions.size(); ++r)
            if (w != nullptr && regions[r] != nullptr && regions[r]->isAncestorOf(w)) return static_cast<int>(r);
        return -1;
    };
    seen.push_back(region_of(start));
    for (const QPointer<QWidget>& stop : stops) seen.push_back(region_of(stop.data()));
    std::erase(seen, -1);
    std::vector<std::string> faults;
    if (seen.empty()) return faults;
    // Runs around the loop: the last run joins the first when they match.
    std::vector<int> runs;
    for (int r : seen)
        if (runs.empty() || runs.back() != r) runs.push_back(r);
    if (runs.size() > 1 && runs.front() == runs.back()) runs.pop_back();
    std::set<int> done;
    for (int r : runs)
        if (!done.insert(r).second)
            faults.push_back("the walk leaves region " + regions[static_cast<std::size_t>(r)]->objectName().toStdString() +
                             " and comes back to it");
    return faults;
}

// The window as it stands walked from `start` with Tab and with Shift+Tab:
// every stop named (in Korean when `english_only` is given), every control
// shown at the start reached, and each of `regions` walked in one run.
// Failures name `scene`.
inline void expect_tab_chain_of(QWidget* window, QWidget* start, const std::string& scene,
                                const std::set<QString>& english_only = {},
                                const std::vector<const QWidget*>& regions = {}) {
    ASSERT_NE(start, nullptr) << scene;
    const std::vector<QPointer<QWidget>> controls = keyboard_controls(window);
    for (bool forward : {true, false}) {
        SCOPED_TRACE(scene + (forward ? ", Tab" : ", Shift+Tab"));
        start->setFocus(Qt::OtherFocusReason);
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        ASSERT_EQ(QApplication::focusWidget(), start) << describe_widget(QApplication::focusWidget()).toStdString();
        std::vector<std::string> faults;
        const std::vector<QPointer<QWidget>> stops = walk_tab_chain(start, forward, english_only, faults);
        for (const std::string& f : faults) ADD_FAILURE() << f;
        for (const std::string& f : split_regions(start, stops, regions)) ADD_FAILURE() << f;
        std::set<const QWidget*> reached;
        for (const QPointer<QWidget>& stop : stops)
            if (stop) reached.insert(stop.data());
        for (const QPointer<QWidget>& control : controls) {
            // Rows far from the screen give their widgets up; the walk
            // reaches the ones made for them again.
            if (!control || control == start || !control->isVisibleTo(window)) continue;
            if (reached.count(control.data()) == 0)
                ADD_FAILURE() << "never reached: " << describe_widget(control.data()).toStdString();
        }
    }
}

}  // namespace dovu::testing
