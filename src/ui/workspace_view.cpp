// The workspace's view: made, wired to the Workspace and taken apart here;
// its parts are built in workspace_view_parts.cpp, drawn again in
// workspace_view_refresh.cpp, its keyboard moves are in
// workspace_view_focus.cpp and its questions in workspace_view_prompts.cpp.

#include "ui/workspace_view.hpp"

#include <QEvent>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QHBoxLayout>
#include <QResizeEvent>
#include <QPushButton>
#include <QTextEdit>
#include <QLineEdit>
#include <QVBoxLayout>

#include <functional>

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
    // While keys keep coming the note is saved once per interval, not per key.
    save_timer_.setSingleShot(true);
    connect(&save_timer_, &QTimer::timeout, this, [this] { workspace_.selection().run_due_save(); });
    workspace_.selection().set_save_waker([this](std::chrono::milliseconds delay) { save_timer_.start(delay); });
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
    // What waits for its save is saved now.
    workspace_.selection().set_save_waker({});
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

void WorkspaceView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && return_focus_pending_ && window()->isActiveWindow()) {
        return_focus_pending_ = false;
        // After Qt has given the window its own focus widget back.
        QTimer::singleShot(0, this, [this] { return_focus(); });
        return;
    }
    if (event->type() != QEvent::LanguageChange) return;
    // The status line's catalog text, in the new language.
    workspace_.retranslate_status_line();
    retry_->setText(to_qstring(translate("ui.retry_save")));
    line_numbers_->setText(to_qstring(translate("settings.line_numbers")));
    // The texts the Workspace makes (empty lists, forms, warnings) follow.
    schedule_refresh();
}

void WorkspaceView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (start_focus_placed_) return;
    start_focus_placed_ = true;
    // The window starts with the focus where a person starts: in the note's
    // text when a note is shown, else in the search field (left alone, Qt
    // would give it to the first Tab stop, the bell).
    if (window()->focusWidget() != nullptr) return;
    if (editor_view_ != nullptr && editor_view_->isVisibleTo(window()) && editor_view_->focus_text()) return;
    auto* search = sidebar_->findChild<QLineEdit*>(QStringLiteral("search"));
    if (search != nullptr && search->isVisibleTo(window()) && search->isEnabled()) search->setFocus(Qt::OtherFocusReason);
}

void WorkspaceView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    refresh();
}

}  // namespace dovu::ui
