#pragma once
// The window's Tab order for parts that order their own stops. Qt walks a
// window's focus chain in the order its widgets were made; the editor's rows
// are made and dropped as the note scrolls, so they stand anywhere in that
// chain. Such a part takes one place in the chain (its own widget takes Tab
// focus and hands it to its first or last stop) and the walk here passes by
// everything inside it.

#include <span>

class QWidget;

namespace dovu::ui {

// The widget Tab (forward) or Shift+Tab reaches from `from` in its window,
// by the rules of Qt's own walk (enabled, shown, taking Tab focus, through
// focus proxies), never stopping on a widget inside `closed` (`closed`
// itself may be reached). Null when no other widget takes the focus.
QWidget* tab_stop_beside(QWidget* from, bool forward, const QWidget* closed);

// Whether Qt's Tab walk may stop on `widget` (as above, without the part).
bool takes_tab_stop(const QWidget* widget);

// The first widget inside `part` that Tab stops on, in its window's order,
// passing by those inside `closed` as above; null when there is none.
QWidget* first_tab_stop_in(const QWidget* part, const QWidget* closed);

// Puts `widgets`, in their order, right before `next` in its window's Tab
// order: rows a list makes after the window stand where they are seen, not
// at the end of the chain.
void place_in_tab_order_before(std::span<QWidget* const> widgets, QWidget* next);

// Whether `widget` keeps the focus it has inside `top`: enabled, and shown
// or about to be (a widget just made, which its layout shows a moment later,
// counts; one hidden on purpose, or inside such a one, does not).
bool keeps_focus_in(const QWidget* widget, const QWidget* top);

}  // namespace dovu::ui
