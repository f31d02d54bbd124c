/*
 * Walks Qt's focus chain to answer where Tab lands next, which stop comes first inside a part, and
 * whether a widget can hold the focus, and rewires the chain for rows made late. The walks share
 * one test of a stop, which judges a widget through the last of its focus proxies. Nothing is
 * stored between calls: each reads the chain as it stands.
 */
#include "ui/focus_chain.hpp"

#include <QWidget>

#include <algorithm>
#include <vector>

namespace dovu::ui {

namespace {

const QWidget* deepest_proxy(const QWidget* widget) {
    const QWidget* proxy = widget->focusProxy();
    while (proxy != nullptr && proxy->focusProxy() != nullptr) proxy = proxy->focusProxy();
    return proxy;
}

}  // namespace

// The focus policy is read from the proxy that would receive the focus, but visibility from the
// widget itself. It is measured relative to the window, so a window not yet shown still has stops.
bool takes_tab_stop(const QWidget* widget) {
    if (widget == nullptr || widget->isWindow() || !widget->isEnabled()) return false;
    const QWidget* proxy = deepest_proxy(widget);
    const QWidget* taker = proxy != nullptr ? proxy : widget;
    if (!taker->isEnabled() || (taker->focusPolicy() & Qt::TabFocus) != Qt::TabFocus) return false;
    return widget->isVisibleTo(widget->window());
}

QWidget* tab_stop_beside(QWidget* from, bool forward, const QWidget* closed) {
    if (from == nullptr) return nullptr;
    const QWidget* from_proxy = deepest_proxy(from);
    auto inside_closed = [closed](const QWidget* w) { return closed != nullptr && w != closed && closed->isAncestorOf(w); };
    for (QWidget* w = forward ? from->nextInFocusChain() : from->previousInFocusChain(); w != from;
         w = forward ? w->nextInFocusChain() : w->previousInFocusChain()) {
        if (w == nullptr) return nullptr;
        // The proxy of `from` already holds the focus on its behalf, so stopping there would look
        // like no move.
        if (!takes_tab_stop(w) || inside_closed(w) || w == from_proxy) continue;
        // A compound widget (a spin box and its line edit) is one stop: its
        // proxy is entered from the outside only.
        if (const QWidget* proxy = deepest_proxy(w)) {
            // A widget that hands its focus to `from` would bring the move back to where it
            // started.
            if (proxy == from || inside_closed(proxy)) continue;
            if (forward ? proxy->isAncestorOf(w) : w->isAncestorOf(proxy)) continue;
        }
        return w;
    }
    return nullptr;
}

QWidget* first_tab_stop_in(const QWidget* part, const QWidget* closed) {
    if (part == nullptr) return nullptr;
    QWidget* window = part->window();
    for (QWidget* w = window->nextInFocusChain(); w != window && w != nullptr; w = w->nextInFocusChain()) {
        if (w != part && !part->isAncestorOf(w)) continue;
        if (closed != nullptr && w != closed && closed->isAncestorOf(w)) continue;
        if (takes_tab_stop(w)) return w;
    }
    return nullptr;
}

bool keeps_focus_in(const QWidget* widget, const QWidget* top) {
    if (widget == nullptr || top == nullptr || !top->isAncestorOf(widget) || !widget->isEnabled()) return false;
    // A new child widget is hidden too, so the hidden state alone does not tell; the explicit flag
    // is set only once show or hide was asked for.
    for (const QWidget* w = widget; w != nullptr && w != top; w = w->parentWidget())
        if (w->isHidden() && w->testAttribute(Qt::WA_WState_ExplicitShowHide)) return false;
    return top->isVisible();
}

void place_in_tab_order_before(std::span<QWidget* const> widgets, QWidget* next) {
    if (widgets.empty() || next == nullptr) return;
    // Each widget with the widgets inside it that take the focus, in their
    // own order.
    std::vector<QWidget*> moved;
    // The list is complete before any reordering, since setTabOrder changes the chain walked here.
    for (QWidget* widget : widgets) {
        if ((widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus) moved.push_back(widget);
        for (QWidget* w = widget->nextInFocusChain(); w != widget && w != nullptr; w = w->nextInFocusChain())
            if (widget->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus) moved.push_back(w);
    }
    // The anchor must lie outside the moved widgets, or they would be chained after one of
    // themselves.
    const auto placed = [&](const QWidget* w) {
        return std::any_of(widgets.begin(), widgets.end(), [w](const QWidget* p) { return p == w || p->isAncestorOf(w); });
    };
    // Qt orders only widgets that take the focus: the one before `next`.
    QWidget* previous = next->previousInFocusChain();
    while (previous != next && (placed(previous) || (previous->focusPolicy() & Qt::TabFocus) != Qt::TabFocus))
        previous = previous->previousInFocusChain();
    if (previous == next) return;
    // With P before `next` and A, B to move, the calls (P, A) and (A, B) give P, A, B, `next`.
    for (QWidget* w : moved) {
        QWidget::setTabOrder(previous, w);
        previous = w;
    }
}

}  // namespace dovu::ui
