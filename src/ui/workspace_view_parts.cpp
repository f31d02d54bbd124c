// Building the window's parts, each in its place in the Tab order: the
// sidebar, the centre column, the note form and note, the pages and panels
// made after the first frame.

#include "ui/workspace_view.hpp"

#include <QCheckBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QLineEdit>
#include <QVBoxLayout>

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

namespace fs = std::filesystem;

namespace dovu::ui {

namespace {

bool takes_tab_focus(const QWidget* w) { return (w->focusPolicy() & Qt::TabFocus) != 0; }

// Gives `part` and its focusable widgets, made after the window around it,
// the place in the Tab order they have when made with it: right after the
// last focusable widget outside `part` at or before `behind` in the chain (a
// widget made before the part, with nothing focusable made between them),
// in their own order.
void take_tab_place(QWidget* part, QWidget* behind) {
    QWidget* previous = nullptr;
    QWidget* w = behind;
    do {
        if (takes_tab_focus(w) && w != part && !part->isAncestorOf(w)) {
            previous = w;
            break;
        }
        w = w->previousInFocusChain();
    } while (w != behind);
    if (previous == nullptr) return;
    std::vector<QWidget*> own;
    if (takes_tab_focus(part)) own.push_back(part);
    for (QWidget* w = part->nextInFocusChain(); w != part; w = w->nextInFocusChain())
        if (part->isAncestorOf(w) && takes_tab_focus(w)) own.push_back(w);
    for (QWidget* w : own) {
        QWidget::setTabOrder(previous, w);
        previous = w;
    }
}

// The first focusable widget inside `part` in the window's Tab order; none
// when it has none.
QWidget* first_tab_stop(QWidget* part) {
    QWidget* window = part->window();
    for (QWidget* w = window->nextInFocusChain(); w != window; w = w->nextInFocusChain())
        if (part->isAncestorOf(w) && takes_tab_focus(w)) return w;
    return nullptr;
}

}  // namespace

// The sidebar with its bell, the search timers and the left handle.
void WorkspaceView::build_sidebar(QHBoxLayout* row) {
    sidebar_ = new SidebarView(this);
    // The first frame shows the rows in view; those just beyond it are made
    // once it stands (make_later_parts).
    sidebar_->set_band_margin(false);
    SidebarHandlers sidebar;
    sidebar.new_note = [this] { workspace_.forms().open_note_form(NoteFormKind::Open); };
    sidebar.search_changed = [this](const std::string& text) { workspace_.sidebar().type_search_text(text); };
    sidebar.tab_selected = [this](SidebarTabButton tab) {
        workspace_.sidebar().select_sidebar_tab(static_cast<SidebarTab>(static_cast<int>(tab)));
    };
    sidebar.open_note = [this](const Uuid& id, const fs::path& path, const std::optional<std::string>& tag) {
        open_listed_note(workspace_, id, path, tag);
    };
    sidebar.toggle_folder = [this](const fs::path& path) { workspace_.sidebar().toggle_collapsed_path(path); };
    sidebar.toggle_tag = [this](const std::string& tag) { workspace_.sidebar().toggle_collapsed_tag(tag); };
    sidebar.note_menu = [this](NoteMenuAction action, const Uuid& id, const fs::path& path) {
        on_note_menu(action, id, path);
    };
    sidebar.set_dark = [this](bool dark) {
        settings_->set_appearance(dark);
        schedule_refresh();
    };
    sidebar.toggle_sharing = [this] { workspace_.pages().toggle_sharing_page(); };
    sidebar.open_shared = [this](const std::vector<std::string>& segments, const std::optional<Uuid>& id,
                                 const std::optional<std::string>& tag) {
        workspace_.pages().sharing_model().shared_folder().open_shared_note_at_path(segments, id, false, tag);
    };
    sidebar.toggle_shared_folder = [this](const std::vector<std::string>& segments) {
        workspace_.pages().sharing_model().shared_folder().toggle_shared_folder(segments);
    };
    sidebar.open_shared_location = [this](const fs::path& path) {
        workspace_.pages().sharing_model().shared_folder().open_shared_location(path);
    };
    sidebar.show_shared_folder = [this] {
        sidebar_->list_area()->verticalScrollBar()->setValue(0);
        workspace_.pages().show_shared_changes();
    };
    sidebar_->set_handlers(std::move(sidebar));
    inbox_button_ = new InboxButton(workspace_.pages().inbox(), sidebar_);
    sidebar_->set_inbox_button(inbox_button_);
    // One timer for the search's delay: each change of the text starts it anew.
    search_timer_.setSingleShot(true);
    connect(&search_timer_, &QTimer::timeout, this, [this] {
        if (workspace_.pages().sharing_model().shared_folder().run_due_search()) refresh();
    });
    workspace_.pages().set_search_waker([this](std::chrono::milliseconds delay) { search_timer_.start(delay); });
    // The list follows the typed search text once it is due: after the
    // field has drawn the key, and once a burst of keys pauses.
    list_search_timer_.setSingleShot(true);
    connect(&list_search_timer_, &QTimer::timeout, this, [this] { workspace_.sidebar().run_due_list_search(); });
    workspace_.sidebar().set_list_search_waker(
        [this](std::chrono::milliseconds delay) { list_search_timer_.start(delay); });
    row->addWidget(sidebar_);
    left_handle_ = new ResizeHandle(PanelSide::Left, this);
    wire_handle(left_handle_);
    row->addWidget(left_handle_);
}

QVBoxLayout* WorkspaceView::build_centre(QHBoxLayout* row) {
    // The centre column centres one content column of at most 820 px.
    auto* centre = new QWidget(this);
    centre->setObjectName("centre");
    auto* centre_row = new QHBoxLayout(centre);
    centre_row->setContentsMargins(0, 0, 0, 0);
    content_ = new QWidget;
    content_->setObjectName("content");
    content_->setMaximumWidth(static_cast<int>(kContentMaxWidth));
    centre_row->addWidget(make_column_scroll(content_, centre), 1);
    row->addWidget(centre, 1);

    auto* column = new QVBoxLayout(content_);
    column->setSpacing(16);
    return column;
}

void WorkspaceView::make_form() {
    if (form_ != nullptr) return;
    // Made while hidden, so that it draws nothing before the window asks.
    form_ = new NoteFormView(content_);
    form_->hide();
    NoteFormHandlers form;
    form.text_changed = [this](const std::string& text) { workspace_.forms().set_form_text(text); };
    form.submit = [this] { workspace_.forms().submit_note_form(); };
    form.cancel = [this] { workspace_.forms().cancel_note_form(); };
    form.pick_path = [this](bool folder) { pick_form_path(folder); };
    form.open_icon_picker = [this] { workspace_.forms().open_icon_picker(); };
    form.clear_icon = [this] { workspace_.forms().clear_form_icon(); };
    form.icon_chosen = [this](std::optional<std::string> emoji) {
        workspace_.forms().apply_icon_choice(std::move(emoji));
    };
    form_->set_handlers(std::move(form));
    // Alone in the column (no note, no page), the form keeps its own height
    // at the top and the rest stays empty.
    form_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    // Above the failure lines, after the sharing page (which stands first in
    // the column while it is open); in the Tab order after the widgets made
    // before it, the sharing page's among them.
    auto* column = static_cast<QBoxLayout*>(content_->layout());
    column->insertWidget(column->indexOf(error_line_), form_);
    // Placed by a widget that takes the focus (the save error's button):
    // the window keeps those in their regions' order, labels stay where
    // they were made.
    take_tab_place(form_, retry_->previousInFocusChain());
}

// The status line, the save error with its retry button and the share's
// sync error.
void WorkspaceView::build_failure_lines(QVBoxLayout* column) {
    // The status line often carries what a peer or a plug-in said (a host's
    // error text, a plug-in's own error and traceback): always plain text.
    // A long unbreakable error never widens the column, and a long traceback
    // does not push the note down: the line takes the column's width and at
    // most a few lines, with a way to read and copy the rest.
    error_line_ = new FailureText(6, content_);
    error_line_->setObjectName("status-line-box");
    error_line_->label()->setObjectName("status-line");
    column->addWidget(error_line_);

    // A failed save of the selected note stands on its own line with a
    // button that tries again.
    save_error_row_ = new QWidget(content_);
    save_error_row_->setObjectName("save-error");
    auto* save_row = new QHBoxLayout(save_error_row_);
    save_row->setContentsMargins(0, 0, 0, 0);
    save_error_ = new QLabel(save_error_row_);
    save_error_->setWordWrap(true);
    save_error_->setTextFormat(Qt::PlainText);
    save_row->addWidget(save_error_, 1);
    // Both failure lines in the theme's danger colour.
    follow_theme(this, [this] {
        QPalette danger = save_error_->palette();
        danger.setColor(QPalette::WindowText, to_qcolor(applied_theme_inks().danger));
        save_error_->setPalette(danger);
        error_line_->set_color(to_qcolor(applied_theme_inks().danger));
    });
    retry_ = new QPushButton(to_qstring(translate("ui.retry_save")), save_error_row_);
    retry_->setObjectName("retry");
    connect(retry_, &QPushButton::clicked, this, [this] { workspace_.selection().save_selected_note(); });
    save_row->addWidget(retry_);
    column->addWidget(save_error_row_);
    sync_status_ = error_label(content_, "sync-status");
    column->addWidget(sync_status_);
}

// The selected note (its header, the editor view) and the open shared
// note's header: made when a note is first shown, or an editor first needs
// its view. Made while hidden, so that they draw nothing before the window
// asks.
void WorkspaceView::make_note_parts() {
    if (note_view_ != nullptr) return;
    note_view_ = new NoteView(content_);
    note_view_->hide();
    NoteViewHandlers note;
    note.open_location = [this] {
        if (const auto& path = workspace_.selection().selected_path())
            workspace_.note_actions().open_note_location(*path);
    };
    note.rename = [this] {
        if (auto id = workspace_.selection().selected_note_id())
            workspace_.forms().open_note_form(NoteFormKind::Alias, *id);
    };
    note.link = [this] {
        if (auto id = workspace_.selection().selected_note_id())
            workspace_.forms().open_note_form(NoteFormKind::Link, *id);
    };
    note.toggle_favorite = [this] {
        if (auto id = workspace_.selection().selected_note_id()) workspace_.note_actions().toggle_note_favorite(*id);
    };
    note.delete_note = [this] {
        if (auto id = workspace_.selection().selected_note_id()) confirm_delete(*id);
    };
    note.choose_replacement = [this](const fs::path& path) { choose_replacement(path); };
    note_view_->set_handlers(std::move(note));
    editor_view_ = new EditorView(note_view_);
    note_view_->set_editor_widget(editor_view_);
    shared_view_ = new SharedNoteView(content_);
    shared_view_->hide();
    SharedNoteViewHandlers shared;
    shared.open_location = [this](const fs::path& path) { workspace_.note_actions().open_note_location(path); };
    shared.save = [this] { workspace_.pages().shared_note().save_shared_note(); };
    shared.copy_edits = [this] { workspace_.pages().shared_note().copy_shared_note_edits(); };
    shared.replace = [this] { workspace_.pages().shared_note().confirm_overwrite_shared_note(); };
    shared.reload = [this] { workspace_.pages().shared_note().reload_shared_note(); };
    shared.delete_note = [this] {
        if (!delete_action_) return;
        deleting_.reset();
        const std::vector<std::string> ids = sidebar_->row_ids();
        if (const std::optional<std::size_t> at = sidebar_->selected_row(); at && *at < ids.size()) {
            DeletedRowFocus rows{delete_action_->note_id, ids[*at], {}, {}};
            rows.after.assign(ids.begin() + static_cast<std::ptrdiff_t>(*at) + 1, ids.end());
            rows.before.assign(ids.rbegin() + static_cast<std::ptrdiff_t>(ids.size() - *at), ids.rend());
            deleting_ = std::move(rows);
        }
        workspace_.pages().sharing_model().shared_folder().on_delete_shared_note_clicked(delete_action_->session_id,
                                                                                delete_action_->note_id);
    };
    shared_view_->set_handlers(std::move(shared));
    // The open shared note's header stands above the note view, whose editor
    // view shows the shared note too: the editor view never changes parents
    // (a move polishes every row of a long note again). Both come after the
    // failure lines and before the line-numbers switch.
    auto* column = static_cast<QBoxLayout*>(content_->layout());
    const int at = column->indexOf(line_numbers_row_);
    column->insertWidget(at, shared_view_);
    column->insertWidget(at + 1, note_view_, 1);
    // In the Tab order: the note view with its editor view, then the shared
    // note's header, after the save error's button.
    take_tab_place(note_view_, line_numbers_->previousInFocusChain());
    take_tab_place(shared_view_, line_numbers_->previousInFocusChain());
    workspace_.selection().set_editor_host(editor_view_);
}

EditorView& WorkspaceView::editor_view() {
    make_note_parts();
    return *editor_view_;
}

NoteView& WorkspaceView::note_view() {
    make_note_parts();
    return *note_view_;
}

SharedNoteView& WorkspaceView::shared_note_view() {
    make_note_parts();
    return *shared_view_;
}

void WorkspaceView::build_line_numbers(QVBoxLayout* column) {
    // Under the note: the line-numbers switch at the right end.
    line_numbers_row_ = new QWidget(content_);
    line_numbers_row_->setObjectName("line-numbers-row");
    auto* numbers_row = new QHBoxLayout(line_numbers_row_);
    numbers_row->setContentsMargins(0, 0, 0, 0);
    numbers_row->addStretch(1);
    line_numbers_ = new QCheckBox(line_numbers_row_);
    line_numbers_->setObjectName("show-line-numbers");
    line_numbers_->setText(to_qstring(translate("settings.line_numbers")));
    connect(line_numbers_, &QCheckBox::clicked, this, [this](bool on) {
        // The drawn state follows the stored preference.
        line_numbers_->setChecked(!on);
        if (Status stored = settings_->set_line_numbers(on); !stored) workspace_.set_status_line(stored.error().one_line());
        refresh();
    });
    numbers_row->addWidget(line_numbers_);
    column->addWidget(line_numbers_row_);
    empty_state_ = new EmptyNoteState(content_);
    column->addWidget(empty_state_, 1);
}

// The settings page, its section buttons in the sidebar, and the end of
// the column.
void WorkspaceView::build_settings(QVBoxLayout* column) {
    SettingsPage::Hooks settings;
    settings.apply_theme = [this](bool dark) {
        workspace_.set_dark(dark);
        apply_theme(dark, window(), *qApp);
        // The editor's rows take the colours and the gutter at once.
        if (editor_view_ != nullptr) editor_view_->render();
    };
    settings.retranslate = [this] { retranslate(); };
    settings.set_status = [this](std::optional<std::string> text) { workspace_.set_status_line(std::move(text)); };
    settings.notes_imported = [this](const std::vector<Uuid>& created) {
        workspace_.host_activity().notes_created(created);
        schedule_refresh();
    };
    settings.changed = [this] { schedule_refresh(); };
    settings.section_left = [this] { workspace_.clear_plugin_error_line(); };
    settings_ = std::make_unique<SettingsPage>(workspace_.store(), workspace_.jobs(), workspace_.dark(),
                                               std::move(settings));
    settings_view_ = new SettingsPageView(
        *settings_,
        [this](const Error& error) {
            workspace_.set_status_line(error.one_line());
            schedule_refresh();
        },
        content_);
    settings_view_->set_plugin_manager(&workspace_.pages().plugin_manager());
    column->addWidget(settings_view_, 1);
    column->addStretch();
    settings_sections_ = new SettingsSectionButtons(*settings_, sidebar_);
    sidebar_->set_settings_sections(settings_sections_);
    // A plug-in's failure line of the inbox opens the plug-in page.
    inbox_button_->set_plugin_opener([this](const std::string&) {
        settings_->select_section(SettingsSection::Plugins);
        workspace_.pages().inbox().set_inbox_open(false);
        workspace_.sidebar().select_sidebar_tab(SidebarTab::Settings);
    });
}

void WorkspaceView::make_sharing_page() {
    if (sharing_page_ != nullptr) return;
    sharing_page_ = new SharingPageView(workspace_.pages().sharing_model(), content_);
    sharing_page_->set_paused_sync_line([this] { return workspace_.pages().shared_note().paused_sync_line(); });
    sharing_page_->hide();
    sharing_page_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    static_cast<QBoxLayout*>(content_->layout())->insertWidget(0, sharing_page_);
    // Made before the note form, after the sidebar's bell and handle: before
    // the form's first focusable widget when the form is there already.
    QWidget* form_stop = form_ != nullptr ? first_tab_stop(form_) : nullptr;
    take_tab_place(sharing_page_, (form_stop != nullptr ? form_stop : retry_)->previousInFocusChain());
}

void WorkspaceView::make_admin_panel() {
    if (admin_members_ != nullptr) return;
    // The Admin tab: the hosted share's members.
    auto* admin = new QScrollArea(sidebar_);
    admin->setObjectName("share-members");
    admin->setFrameShape(QFrame::NoFrame);
    admin->setWidgetResizable(true);
    admin->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The members' rows and the editor's controls take the focus, and the
    // panel scrolls to the focused one; the scroll area is no stop itself.
    admin->setFocusPolicy(Qt::NoFocus);
    admin_members_ = new MembersPanel(workspace_.pages().sharing_model(), true);
    admin->setWidget(admin_members_);
    sidebar_->set_admin_panel(admin);
    // Made after the settings section buttons, before the right handle.
    take_tab_place(admin, right_handle_->previousInFocusChain());
}

void WorkspaceView::make_right_panel() {
    if (right_panel_ != nullptr) return;
    // Last in the row, after its handle; hidden until a note is shown.
    right_panel_ = new RightPanel(this);
    right_panel_->hide();
    right_panel_->set_jump_handler([this](editor::BlockId block) { workspace_.jump_to_heading(block); });
    comments_panel_ = new CommentsPanel(workspace_.pages().comments());
    right_panel_->set_comments_view(
        comments_panel_, [this] { workspace_.pages().comments().show_outline(); },
        [this] { workspace_.pages().comments().start_note_comment(); });
    layout()->addWidget(right_panel_);
    // Made right after its handle, before the sidebar's rows and tabs of the
    // first drawing.
    take_tab_place(right_panel_, right_handle_);
}

RightPanel& WorkspaceView::right_panel() {
    make_right_panel();
    return *right_panel_;
}

CommentsPanel& WorkspaceView::comments_panel() {
    make_right_panel();
    return *comments_panel_;
}

void WorkspaceView::make_later_parts() {
    sidebar_->set_band_margin(true);
    make_form();
    make_note_parts();
    make_sharing_page();
    make_admin_panel();
    make_right_panel();
    group_tab_order();
}

}  // namespace dovu::ui
