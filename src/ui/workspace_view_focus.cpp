// The window's keyboard moves: F6 between its regions, Ctrl+Tab out of a
// text input, the Tab order of its parts, and where the focus goes back.

#include "ui/workspace_view.hpp"

#include <QEvent>
#include <QApplication>
#include <QCheckBox>
#include <QTextEdit>
#include <QLineEdit>
#include <QKeyEvent>
#include <QShortcut>

#include <algorithm>
#include <functional>
#include <vector>

#include "i18n/i18n.hpp"
#include "jobs/parallel.hpp"
#include "platform/memory.hpp"
#include "ui/accessibility.hpp"
#include "ui/app_state.hpp"
#include "ui/assets.hpp"
#include "ui/background.hpp"
#include "ui/comments/comments_panel.hpp"
#include "ui/editor/editor_view.hpp"
#include "ui/focus_chain.hpp"
#include "ui/focus_moves.hpp"
#include "ui/hosting/members/members_panel.hpp"
#include "ui/hosting/shared_note/shared_note_view.hpp"
#include "ui/hosting/sharing_page_view.hpp"
#include "ui/hosting/widgets.hpp"
#include "ui/notifications/inbox_button.hpp"
#include "ui/panels/layout.hpp"
#include "ui/outside_text.hpp"
#include "ui/widgets/failure_text.hpp"
#include "ui/widgets/wrap_label.hpp"
#include "ui/text.hpp"
#include "ui/panels/note_tree.hpp"
#include "ui/panels/outline.hpp"
#include "ui/panels/resize_handle.hpp"
#include "ui/plugins/plugin_window.hpp"
#include "ui/state/settings_page.hpp"
#include "ui/theme_apply.hpp"
#include "ui/views/settings_page_view.hpp"
#include "ui/listed_note.hpp"
#include "ui/widgets/dialogs.hpp"
#include "ui/views/note_form_view.hpp"
#include "ui/views/note_view.hpp"
#include "ui/views/empty_note_state.hpp"
#include "ui/views/right_panel.hpp"
#include "ui/views/sidebar_view.hpp"

namespace dovu::ui {

void WorkspaceView::build_shortcuts() {
    auto add = [this](QKeySequence keys, std::function<void()> run) {
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, std::move(run));
    };
    add(QKeySequence(Qt::Key_F6), [this] { move_to_region(true); });
    add(QKeySequence(Qt::SHIFT | Qt::Key_F6), [this] { move_to_region(false); });
    // Ctrl+N is none of the editor's keys (those with Ctrl alone are A, C,
    // X, V and "/"; the colour shortcuts take two modifiers): what "+ Note"
    // does, from anywhere in the window.
    add(QKeySequence(Qt::CTRL | Qt::Key_N), [this] { workspace_.forms().open_note_form(NoteFormKind::Open); });
}

void WorkspaceView::move_to_region(bool forward) {
    auto shown = [](const QWidget* w) { return w != nullptr && w->isVisible(); };
    // Each region with what belongs to it and where the focus goes in it.
    struct Place {
        Region region;
        std::vector<const QWidget*> parts;
    };
    const std::vector<Place> places = {
        {Region::Sidebar, {sidebar_}},
        {Region::Note, {note_view_, shared_view_, line_numbers_row_}},
        {Region::RightPanel, {right_panel_}},
        {Region::Page, {settings_view_, sharing_page_, form_}},
    };
    std::vector<Region> regions;
    std::optional<Region> current;
    QWidget* focus = QApplication::focusWidget();
    for (const Place& place : places) {
        bool any = false;
        for (const QWidget* part : place.parts) {
            if (!shown(part)) continue;
            any = true;
            if (focus != nullptr && (part == focus || part->isAncestorOf(focus))) current = place.region;
        }
        // The note region counts while a note is shown, not for its switch alone.
        if (place.region == Region::Note) any = shown(note_view_) || shown(shared_view_);
        if (any) regions.push_back(place.region);
    }
    const std::optional<Region> next = next_region(regions, current, forward);
    if (!next) return;
    for (const Place& place : places) {
        if (place.region != *next) continue;
        for (const QWidget* part : place.parts) {
            if (!shown(part)) continue;
            // The note's region is entered in its text.
            if (part == note_view_ && shown(editor_view_) && editor_view_->focus_text()) return;
            QWidget* target = first_tab_stop_in(part, editor_view_);
            if (target == nullptr) continue;
            target->setFocus(Qt::ShortcutFocusReason);
            return;
        }
    }
}

void WorkspaceView::keyPressEvent(QKeyEvent* event) {
    const bool tab = event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab;
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if (!tab || !mods.testFlag(Qt::ControlModifier) || mods.testFlag(Qt::AltModifier)) {
        QWidget::keyPressEvent(event);
        return;
    }
    const bool forward = event->key() == Qt::Key_Tab && !mods.testFlag(Qt::ShiftModifier);
    QWidget* focus = QApplication::focusWidget();
    if (editor_view_ != nullptr && focus != nullptr && editor_view_->isAncestorOf(focus))
        editor_view_->move_focus(forward);
    else
        focusNextPrevChild(forward);
    event->accept();
}

void WorkspaceView::group_tab_order() {
    QWidget* top = window();
    // In the order they are read: the sidebar above its footer, the centre
    // column above the line-numbers switch under the note, the right panel.
    // A widget belongs to the last of these that holds it.
    const QWidget* regions[] = {sidebar_, sidebar_->findChild<QWidget*>(QStringLiteral("sidebar-footer")), content_,
                                line_numbers_row_, right_panel_};
    // Qt moves only widgets that take Tab focus (a widget with a focus proxy
    // goes where its proxy goes).
    std::vector<std::pair<int, QWidget*>> stops;
    bool grouped = true;
    for (QWidget* w = top->nextInFocusChain(); w != top && w != nullptr; w = w->nextInFocusChain()) {
        if ((w->focusPolicy() & Qt::TabFocus) == 0 || w->focusProxy() != nullptr || !isAncestorOf(w)) continue;
        // The note's rows order themselves (see EditorView); the list
        // itself has its place.
        if (editor_view_ != nullptr && w != editor_view_ && editor_view_->isAncestorOf(w)) continue;
        int region = stops.empty() ? 0 : stops.back().first;
        for (int r = 0; r < static_cast<int>(std::size(regions)); ++r)
            if (regions[r] != nullptr && regions[r]->isAncestorOf(w)) region = r;
        if (!stops.empty() && region < stops.back().first) grouped = false;
        stops.emplace_back(region, w);
    }
    if (grouped) return;
    std::stable_sort(stops.begin(), stops.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 1; i < stops.size(); ++i) QWidget::setTabOrder(stops[i - 1].second, stops[i].second);
}

bool WorkspaceView::focusNextPrevChild(bool next) {
    group_tab_order();
    QWidget* from = QApplication::focusWidget();
    if (from == nullptr || from->window() != window()) return QWidget::focusNextPrevChild(next);
    QWidget* target = tab_stop_beside(from, next, editor_view_);
    if (target == nullptr) return false;
    target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void WorkspaceView::return_focus() {
    QWidget* focus = QApplication::focusWidget();
    // Already typing somewhere in this view: nothing to give back.
    if (focus != nullptr && isAncestorOf(focus) && (qobject_cast<QTextEdit*>(focus) || qobject_cast<QLineEdit*>(focus)))
        return;
    if (typing_ && typing_->isVisible() && typing_->isEnabled()) typing_->setFocus(Qt::OtherFocusReason);
}

void WorkspaceView::return_focus_when_active() {
    if (window()->isActiveWindow()) {
        return_focus_pending_ = false;
        QTimer::singleShot(0, this, [this] { return_focus(); });
    } else {
        return_focus_pending_ = true;
    }
}

}  // namespace dovu::ui
