// Drawing the window's state again: the sidebar, the form, the failure
// lines, the pages, the note and the columns.

#include "ui/workspace_view.hpp"

#include <algorithm>
#include <utility>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QLineEdit>

#include <cmath>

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

void WorkspaceView::schedule_refresh() {
    if (refresh_pending_) return;
    refresh_pending_ = true;
    QTimer::singleShot(0, this, [this] {
        refresh_pending_ = false;
        refresh();
    });
}

void WorkspaceView::refresh_sidebar(int width) {
    sidebar_->set_sidebar_width(width);
    const bool shared_in_front = workspace_.sharing().shared_folder_shown;
    const SidebarTab tab = workspace_.sidebar().sidebar_tab();
    const bool joined = workspace_.pages().sharing_model().guest_session() != nullptr;
    sidebar_->set_tabs(shared_in_front ? std::nullopt
                                       : std::optional(static_cast<SidebarTabButton>(static_cast<int>(tab))),
                       workspace_.pages().hosting(), joined ? std::optional(shared_in_front) : std::nullopt);
    sidebar_->set_search_visible(shared_in_front || (tab != SidebarTab::Settings && tab != SidebarTab::Admin));
    sidebar_->set_search_text(workspace_.sidebar().search_text());
    if (shared_in_front && joined) {
        // The joined share's folder: asked for on every drawing (the model
        // keeps its rows while nothing they show changed, and they compare
        // equal).
        SharedFolderList list = workspace_.pages().sharing_model().shared_folder().sidebar_list();
        sidebar_->set_list_header(list.header);
        sidebar_->set_row_source(std::move(list.rows), list.empty_text.value_or(std::string()), !shared_rows_shown_,
                                 list.empty_is_error);
        shared_rows_shown_ = true;
        sidebar_key_.reset();
        return;
    }
    sidebar_->set_list_header(std::nullopt);
    const bool left_shared = shared_rows_shown_;
    shared_rows_shown_ = false;
    // The rows are made again only when something they show changed.
    // Asked for once: while a search stands it queries the comment stores.
    const SidebarInput input = workspace_.sidebar().sidebar_input();
    SidebarListKey key = workspace_.sidebar().sidebar_list_key(input);
    if (sidebar_key_ == key) return;
    // Another tab's list is a new list, not the same one scrolled.
    const bool fresh = left_shared || !sidebar_key_ || sidebar_key_->tab != key.tab;
    SidebarList list = workspace_.sidebar().drawn_sidebar_list(input);
    sidebar_->set_row_source(std::move(list.drawn), list.empty_text.value_or(std::string()), fresh);
    sidebar_key_ = std::move(key);
}

void WorkspaceView::refresh() {
    ++drawings_;
    editor::Editor* editor = workspace_.selection().editor();
    // The editor view shows the selected local note, else the open shared one.
    editor::Editor* shared_editor = workspace_.pages().shared_note().editor();
    if (editor != nullptr || shared_editor != nullptr) make_note_parts();
    if (editor_view_ != nullptr) editor_view_->set_editor(editor != nullptr ? editor : shared_editor);
    const bool form_shown = refresh_form();
    delete_action_ = workspace_.pages().sharing_model().shared_folder().delete_action();
    refresh_failure_lines();
    const bool settings_shown = refresh_pages();
    const bool note_shown = refresh_note(settings_shown, editor != nullptr, form_shown);
    const bool shared_shown = refresh_shared_note(settings_shown, note_shown, shared_editor != nullptr);
    // Beside the selected note, or the open shared note.
    refresh_columns(note_shown || shared_shown);
    group_tab_order();
    if (deleting_) focus_after_delete();
    if (workspace_.selection().unsaved_prompt() && !prompt_) ask_unsaved();
}

void WorkspaceView::focus_after_delete() {
    // Still open: asked, or being deleted.
    if (delete_action_ && delete_action_->note_id == deleting_->note_id) return;
    const GuestSession* guest = workspace_.pages().sharing_model().guest_session();
    const bool gone = guest != nullptr && std::none_of(guest->directory.notes.begin(), guest->directory.notes.end(),
                                                       [&](const Summary& s) { return s.id == deleting_->note_id; });
    if (!gone) {
        // Closed another way (another note opened, the share left).
        deleting_.reset();
        return;
    }
    const std::vector<std::string> ids = sidebar_->row_ids();
    const auto listed = [&](const std::string& id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); };
    // The listing is made again a moment after the note goes.
    if (listed(deleting_->row)) return;
    const DeletedRowFocus rows = *std::exchange(deleting_, std::nullopt);
    for (const std::vector<std::string>* side : {&rows.after, &rows.before}) {
        for (const std::string& id : *side)
            if (listed(id) && sidebar_->focus_row(id)) return;
    }
    sidebar_->focus_search();
}

bool WorkspaceView::refresh_form() {
    const auto& form = workspace_.forms().form();
    if (form) make_form();
    if (form_ == nullptr) return false;
    // A form that closes with the keyboard focus in it hands the focus back.
    const bool focus_in_form = form_->isVisible() && form_->isAncestorOf(QApplication::focusWidget());
    form_->setVisible(form.has_value());
    if (focus_in_form && !form) return_focus();
    if (form) {
        NoteFormState state;
        state.kind = static_cast<NoteFormState::Kind>(static_cast<int>(form->kind));
        state.token = form->token;
        state.title = form->title();
        state.placeholder = form->placeholder();
        state.submit_label = form->submit_label();
        state.text = form->text;
        state.icon = form->icon;
        state.icon_picker_open = form->icon_picker_open;
        form_->show_form(state);
    }
    return form.has_value();
}

void WorkspaceView::refresh_failure_lines() {
    // A failed save speaks first; otherwise what stands in the way of
    // saving safely (a damaged file, copies into it that keep failing).
    const auto& save_error = workspace_.selection().save_error().has_value() ? workspace_.selection().save_error()
                                                                             : workspace_.store_line();
    set_outside_label(*save_error_, save_error ? std::string_view(*save_error) : std::string_view(),
                      OutsideForm::lines);
    save_error_row_->setVisible(save_error.has_value());
    // Retrying helps a failed save only.
    retry_->setVisible(workspace_.selection().save_error().has_value());

    // A failure whose cause is the one that paused the share's sync is said
    // by the paused sync's notice, which also says what to do: once.
    const auto& status = workspace_.status_line();
    const std::optional<std::string> paused_cause = workspace_.pages().shared_note().paused_sync_cause();
    const bool said_by_sync = status && paused_cause && !paused_cause->empty() &&
                              status->find(*paused_cause) != std::string::npos;
    error_line_->set_text(status && !said_by_sync ? std::string_view(*status) : std::string_view());
}

// The pages that take the content column or the sidebar's list: the
// settings, the Admin tab's members, the sharing page; and the bell.
// True when the settings page is shown.
bool WorkspaceView::refresh_pages() {
    const bool settings_shown =
        workspace_.sidebar().sidebar_tab() == SidebarTab::Settings && !workspace_.sharing().shared_folder_shown;
    settings_view_->setVisible(settings_shown);
    sidebar_->show_settings_sections(settings_shown);
    const bool admin_shown = workspace_.sidebar().sidebar_tab() == SidebarTab::Admin &&
                             !workspace_.sharing().shared_folder_shown && workspace_.pages().hosting();
    if (admin_shown) make_admin_panel();
    sidebar_->show_admin_panel(admin_shown);
    if (admin_shown) admin_members_->refresh();
    sidebar_->set_sharing_active(workspace_.pages().hosting());
    inbox_button_->refresh();
    if (workspace_.sharing().sharing_page_open) make_sharing_page();
    if (sharing_page_ != nullptr) sharing_page_->setVisible(workspace_.sharing().sharing_page_open);
    if (workspace_.sharing().sharing_page_open) sharing_page_->refresh();
    if (settings_shown) {
        settings_view_->refresh();
        settings_sections_->refresh();
    }
    return settings_shown;
}

// The selected note's header and warnings, the line-numbers switch and the
// empty state. True when the note is shown.
bool WorkspaceView::refresh_note(bool settings_shown, bool has_editor, bool form_shown) {
    const auto selected = workspace_.selection().selected_view();
    const bool note_shown = !settings_shown && selected.has_value() && has_editor;
    line_numbers_row_->setVisible(note_shown);
    line_numbers_->setChecked(SettingsPage::preferences().line_numbers);
    sidebar_->set_dark(settings_->dark());
    // The empty state only when nothing else stands in the column.
    empty_state_->setVisible(!note_shown && !settings_shown && !form_shown &&
                             !workspace_.sharing().sharing_page_open);
    if (note_shown) {
        NoteViewState state;
        state.title = selected->title;
        state.icon = selected->icon;
        state.favorite = selected->favorite;
        state.paths = selected->paths;
        for (const PathWarningRow& w : workspace_.paths().path_warning_rows()) {
            state.warnings.push_back(PathWarningLine{w.path, w.path_text, w.message, "choose-replacement-path",
                                                     w.index, w.button_label});
        }
        note_view_->show_state(state);
    }
    return note_shown;
}

// The open shared note's header, or the share's sync error alone. True
// when the shared note is shown.
bool WorkspaceView::refresh_shared_note(bool settings_shown, bool note_shown, bool has_shared_editor) {
    const bool shared_shown = !settings_shown && !note_shown && has_shared_editor;
    if (shared_view_ != nullptr) {
        shared_view_->setVisible(shared_shown);
        if (shared_shown) {
            SharedNoteToolbar bar = workspace_.pages().shared_note().toolbar();
            // The open sharing page says it in its guest block: once is enough.
            if (workspace_.sharing().sharing_page_open) bar.sync_error.reset();
            shared_view_->show_state(bar);
        }
        // The note view's editor shows the selected note with the note's own
        // header, or the open shared note below the shared note's header.
        note_view_->show_note_parts(!shared_shown);
        note_view_->setVisible(note_shown || shared_shown);
    }
    // The share's sync error stands in the shared note's view, or alone
    // while no shared note is shown.
    // (The sharing page says it in its guest block: once is enough.)
    const std::optional<std::string> sync_error = workspace_.pages().shared_note().paused_sync_line();
    const bool sync_alone = !shared_shown && sync_error && !workspace_.sharing().sharing_page_open &&
                            workspace_.pages().sharing_model().guest_session() != nullptr;
    sync_status_->setVisible(sync_alone);
    if (sync_alone) set_label_text(sync_status_, *sync_error);
    empty_state_->setVisible(empty_state_->isVisibleTo(content_) && !shared_shown);
    return shared_shown;
}

// The widths of the side columns, the sidebar, the right panel (while
// `right_shown`) and the content column's margins.
void WorkspaceView::refresh_columns(bool right_shown) {
    const float w = static_cast<float>(width());
    const bool joined = workspace_.pages().sharing_model().guest_session() != nullptr;
    const SideWidths widths = side_widths(w, workspace_.panel_widths(), right_shown, joined);
    laid_out_ = widths;
    refresh_sidebar(static_cast<int>(std::lround(widths.left)));
    right_handle_->setVisible(right_shown);
    if (right_shown) make_right_panel();
    if (right_panel_ != nullptr) right_panel_->setVisible(right_shown);
    if (right_shown) {
        right_panel_->setFixedWidth(static_cast<int>(std::lround(widths.right)));
        right_panel_->show_outline(workspace_.outline(), workspace_.selection().editor_serial());
        const CommentsModel& comments = workspace_.pages().comments();
        right_panel_->show_tabs(comments.current_target().has_value(), comments.panel_shown());
        if (right_panel_->comments_selected()) comments_panel_->refresh();
    }
    const int side_padding = w < kNarrowWindowWidth ? 16 : 28;
    const int vertical = QFontInfo(font()).pixelSize() / 0.875 * 1.5;
    content_->layout()->setContentsMargins(side_padding, vertical, side_padding, vertical);
}

}  // namespace dovu::ui
