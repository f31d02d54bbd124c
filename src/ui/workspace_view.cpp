#include "ui/workspace_view.hpp"

#include <QEvent>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QScrollArea>
#include <QScrollBar>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QPainter>
#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QTextEdit>
#include <QLineEdit>
#include <QScreen>
#include <QSvgRenderer>
#include <QKeyEvent>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <functional>
#include <iostream>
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

// The view is built area by area, in the order the keyboard's Tab goes
// through them (the order widgets are made in), and each area's handlers
// hand the events to the Workspace's part they concern.
WorkspaceView::WorkspaceView(Workspace& workspace, QWidget* parent)
    : QWidget(parent),
      workspace_(workspace),
      resizer_([this](const PanelWidths& widths) { return store_panel_widths(widths, workspace_.store()); }) {
    setAutoFillBackground(true);
    QFont font = this->font();
    if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() * 0.875);
    setFont(font);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    build_sidebar(row);

    // The note form and the note's parts, which an empty start does not
    // show, are made later in their places (make_form, make_note_parts).
    QVBoxLayout* column = build_centre(row);
    build_failure_lines(column);
    build_line_numbers(column);
    build_settings(column);
    wire_workspace();

    right_handle_ = new ResizeHandle(PanelSide::Right, this);
    wire_handle(right_handle_);
    row->addWidget(right_handle_);
    build_shortcuts();
    refresh();
}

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
        if (delete_action_)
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

// What the Workspace's models ask of the window: its prompts and pickers,
// the clipboard, the editor host, and the listeners that draw it again.
void WorkspaceView::wire_workspace() {
    SharingWindowPorts ports;
    ports.copy_text = [](const std::string& text) { QGuiApplication::clipboard()->setText(to_qstring(text)); };
    ports.pick_folder = [this](std::function<void(Result<std::optional<fs::path>>)> done) {
        pick_path(this, PickWhat::Folder, QString(), [done = std::move(done)](PickedPaths picked) {
            if (picked.refused) {
                done(std::unexpected(std::move(*picked.refused)));
            } else if (picked.cancelled || picked.paths.empty()) {
                done(std::nullopt);
            } else {
                done(picked.paths.front());
            }
        });
    };
    ports.ask = [this](SharingPrompt prompt, std::function<void(std::optional<std::size_t>)> done) {
        ask(this, prompt.title, prompt.detail, prompt.answers,
            [done = std::move(done)](std::size_t answer) { done(answer); });
    };
    workspace_.pages().sharing_model().set_window_ports(ports);
    workspace_.pages().shared_note().set_window_ports(std::move(ports));
    workspace_.pages().set_image_resizing_probe([this](const editor::Editor& editor) {
        return editor_view_ != nullptr && editor_view_->editor() == &editor && editor_view_->resizing_image();
    });
    plugin_window_ = new PluginWindow(workspace_.pages().plugin_manager(), this);
    // An editor made before the note's parts makes them: it is shown there.
    workspace_.selection().set_editor_host_maker([this]() -> editor::EditorHost* {
        make_note_parts();
        return editor_view_;
    });
    // Where the user types: a text input of this view outside the form.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now == nullptr || !isAncestorOf(now) || (form_ != nullptr && form_->isAncestorOf(now))) return;
        if (qobject_cast<QTextEdit*>(now) != nullptr || qobject_cast<QLineEdit*>(now) != nullptr) typing_ = now;
    });
    workspace_.set_view_listener([this] { refresh(); });
    workspace_.selection().set_document_listener([this] { schedule_refresh(); });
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

WorkspaceView::~WorkspaceView() {
    // The settings widgets refer to the page state, which goes with the members.
    delete settings_view_;
    delete settings_sections_;
    delete plugin_window_;
    workspace_.pages().sharing_model().set_window_ports({});
    workspace_.pages().set_search_waker({});
    workspace_.sidebar().set_list_search_waker({});
    workspace_.pages().shared_note().set_window_ports({});
    workspace_.pages().set_image_resizing_probe({});
    workspace_.selection().set_document_listener({});
    workspace_.set_view_listener({});
    workspace_.selection().set_editor_host_maker({});
    workspace_.selection().set_editor_host(nullptr);
    if (editor_view_ != nullptr) editor_view_->set_editor(nullptr);
}

void WorkspaceView::wire_handle(ResizeHandle* handle) {
    const PanelSide side = handle->side();
    handle->on_press = [this, side](float x) {
        const bool left = side == PanelSide::Left;
        resizer_.press(side, left ? laid_out_.left : laid_out_.right, left ? laid_out_.right : laid_out_.left, x);
    };
    handle->on_move = [this, side](float x) {
        PanelWidths widths = workspace_.panel_widths();
        if (!resizer_.move(x, static_cast<float>(width()), widths)) return;
        workspace_.set_panel_widths(widths);
        (side == PanelSide::Left ? left_handle_ : right_handle_)->set_active(true);
        refresh();
    };
    handle->on_release = [this](bool left_button) {
        const PanelResizer::Released released = resizer_.release(left_button, workspace_.panel_widths());
        if (resizer_.drag()) return;
        left_handle_->set_active(false);
        right_handle_->set_active(false);
        if (released.error) workspace_.set_status_line(*released.error);
        if (released.ended) refresh();
    };
}

void WorkspaceView::retranslate() {
    if (editor::Editor* editor = workspace_.selection().editor()) editor->refresh_placeholders();
    // Every widget of the window that shows catalog texts (the settings page
    // included) takes them again on Qt's language-change event, sent now so
    // that the whole window changes at once.
    QEvent changed(QEvent::LanguageChange);
    QCoreApplication::sendEvent(window(), &changed);
    schedule_refresh();
}

void WorkspaceView::make_note_index_in_background() {
    // On a pool thread, so that the window answers meanwhile; a search
    // before it is in place makes the index at once.
    workspace_.sidebar().make_note_index_in_background(workspace_.jobs(), [] {
        // The start's work is done: what the load and the index freed goes
        // back to the system instead of staying with the program.
        platform::return_free_memory();
    });
}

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
    if (workspace_.selection().unsaved_prompt() && !prompt_) ask_unsaved();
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

    const auto& status = workspace_.status_line();
    error_line_->set_text(status ? std::string_view(*status) : std::string_view());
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
        if (shared_shown) shared_view_->show_state(workspace_.pages().shared_note().toolbar());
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

void WorkspaceView::ask_unsaved() {
    const UnsavedPrompt prompt = *workspace_.selection().unsaved_prompt();
    prompt_ = ask(this, prompt.title, prompt.detail, {prompt.cancel, prompt.retry, prompt.discard},
                  [this](std::size_t answer) {
                      prompt_ = nullptr;
                      const UnsavedAnswer given = answer == 1   ? UnsavedAnswer::Retry
                                                  : answer == 2 ? UnsavedAnswer::Discard
                                                                : UnsavedAnswer::Cancel;
                      const UnsavedOutcome outcome = workspace_.selection().answer_unsaved_prompt(given);
                      if (outcome.close_window) {
                          QTimer::singleShot(0, window(), [w = window()] { w->close(); });
                      } else {
                          refresh();  // a retry that failed again asks again
                      }
                  });
}

void WorkspaceView::on_note_menu(NoteMenuAction action, const Uuid& id, const fs::path& path) {
    switch (action) {
        case NoteMenuAction::OpenLocation: workspace_.note_actions().open_note_location(path); break;
        case NoteMenuAction::Rename: workspace_.forms().open_note_form(NoteFormKind::Alias, id); break;
        case NoteMenuAction::ToggleFavorite: workspace_.note_actions().toggle_note_favorite(id); break;
        case NoteMenuAction::Delete: confirm_delete(id); break;
    }
}

void WorkspaceView::confirm_delete(const Uuid& id) {
    const DeletePrompt prompt = workspace_.note_actions().delete_prompt(id);
    ask(this, prompt.title, prompt.detail, {prompt.cancel, prompt.confirm}, [this, id](std::size_t answer) {
        if (answer == 1) workspace_.note_actions().delete_confirmed_note(id);
    });
}

namespace {

PickerAnswer picker_answer(const PickedPaths& picked) {
    PickerAnswer answer;
    if (picked.refused) {
        answer.kind = PickerAnswer::Kind::Failed;
        answer.error = picked.refused->one_line();
        return answer;
    }
    if (picked.cancelled) return answer;
    answer.kind = PickerAnswer::Kind::Chosen;
    answer.paths = picked.paths;
    return answer;
}

}  // namespace

void WorkspaceView::choose_replacement(const fs::path& path) {
    const auto id = workspace_.selection().selected_note_id();
    if (!id) return;
    pick_path(this, PickWhat::FileOrFolder, to_qstring(PathChecks::replacement_prompt_title()),
              [this, note = *id, path](PickedPaths picked) {
                  workspace_.paths().apply_replacement_path(note, path, picker_answer(picked));
                  // The warning's button is gone with the warning.
                  return_focus_when_active();
              });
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

void WorkspaceView::pick_form_path(bool folder) {
    const auto& form = workspace_.forms().form();
    if (!form) return;
    const std::uint64_t token = form->token;
    pick_path(this, folder ? PickWhat::Folder : PickWhat::File, QString(), [this, token](PickedPaths picked) {
        workspace_.forms().apply_form_path(token, picker_answer(picked));
        return_focus_when_active();
    });
}

void WorkspaceView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && return_focus_pending_ && window()->isActiveWindow()) {
        return_focus_pending_ = false;
        // After Qt has given the window its own focus widget back.
        QTimer::singleShot(0, this, [this] { return_focus(); });
        return;
    }
    if (event->type() != QEvent::LanguageChange) return;
    retry_->setText(to_qstring(translate("ui.retry_save")));
    line_numbers_->setText(to_qstring(translate("settings.line_numbers")));
    // The texts the Workspace makes (empty lists, forms, warnings) follow.
    schedule_refresh();
}

void WorkspaceView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    refresh();
}

}  // namespace dovu::ui
