#include "ui/main_window.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include <cmath>
#include <cstdlib>
#include <exception>
#include <iostream>

#include "i18n/i18n.hpp"
#include "ui/app_state.hpp"
#include "ui/assets.hpp"
#include "ui/background.hpp"
#include "ui/editor/editor_view.hpp"
#include "ui/panels/layout.hpp"
#include "ui/text.hpp"
#include "ui/panels/note_tree.hpp"
#include "ui/panels/outline.hpp"
#include "ui/theme_apply.hpp"
#include "ui/views/note_view.hpp"
#include "ui/views/right_panel.hpp"
#include "ui/views/sidebar_view.hpp"

namespace fs = std::filesystem;

namespace dovu::ui {

namespace {

QWidget* make_strip(QWidget* parent, std::uint32_t rgb) {
    auto* strip = new QFrame(parent);
    strip->setAutoFillBackground(true);
    QPalette p = strip->palette();
    p.setColor(QPalette::Window, to_qcolor(rgb));
    strip->setPalette(p);
    return strip;
}

// A resize handle: a strip in the background colour with a 1 px line in the
// border colour in its middle.
QWidget* make_handle(QWidget* parent) {
    const ThemePalette& colors = applied_theme_palette();
    QWidget* handle = make_strip(parent, colors.background);
    handle->setFixedWidth(static_cast<int>(kResizeHandleWidth));
    handle->setCursor(Qt::SplitHCursor);
    auto* layout = new QHBoxLayout(handle);
    layout->setContentsMargins(3, 0, 3, 0);
    layout->addWidget(make_strip(handle, colors.line));
    return handle;
}

}  // namespace

// ---- WorkspaceView ---------------------------------------------------------------

WorkspaceView::WorkspaceView(Workspace& workspace, QWidget* parent) : QWidget(parent), workspace_(workspace) {
    const ThemePalette& colors = applied_theme_palette();
    setAutoFillBackground(true);
    QFont font = this->font();
    if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() * 0.875);
    setFont(font);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    sidebar_ = new SidebarView(this);
    SidebarHandlers sidebar;
    sidebar.open_note = [this](const Uuid& id, const fs::path& path, const std::optional<std::string>&) {
        workspace_.select_note(id, path);
    };
    sidebar.note_menu = [this](NoteMenuAction action, const Uuid& id, const fs::path& path) {
        on_note_menu(action, id, path);
    };
    sidebar_->set_handlers(std::move(sidebar));
    row->addWidget(sidebar_);
    left_handle_ = make_handle(this);
    left_handle_->setObjectName("resize-sidebar");
    row->addWidget(left_handle_);

    // The centre column centres one content column of at most 820 px.
    auto* centre = new QWidget(this);
    centre->setObjectName("centre");
    auto* centre_row = new QHBoxLayout(centre);
    centre_row->setContentsMargins(0, 0, 0, 0);
    content_ = new QWidget(centre);
    content_->setObjectName("content");
    content_->setMaximumWidth(static_cast<int>(kContentMaxWidth));
    centre_row->addWidget(content_, 1);
    row->addWidget(centre, 1);

    auto* column = new QVBoxLayout(content_);
    column->setSpacing(16);
    error_line_ = new QLabel(content_);
    error_line_->setObjectName("status-line");
    error_line_->setWordWrap(true);
    error_line_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette error_palette = error_line_->palette();
    error_palette.setColor(QPalette::WindowText, to_qcolor(colors.danger));
    error_line_->setPalette(error_palette);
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
    save_error_->setPalette(error_palette);
    save_row->addWidget(save_error_, 1);
    auto* retry = new QPushButton(to_qstring(translate("ui.retry_save")), save_error_row_);
    retry->setObjectName("retry");
    connect(retry, &QPushButton::clicked, this, [this] { workspace_.save_selected_note(); });
    save_row->addWidget(retry);
    column->addWidget(save_error_row_);

    note_view_ = new NoteView(content_);
    NoteViewHandlers note;
    note.toggle_favorite = [this] {
        if (auto id = workspace_.selected_note_id()) on_note_menu(NoteMenuAction::ToggleFavorite, *id, {});
    };
    note.delete_note = [this] {
        if (auto id = workspace_.selected_note_id()) confirm_delete(*id);
    };
    note.choose_replacement = [this](const fs::path& path) { choose_replacement(path); };
    note_view_->set_handlers(std::move(note));
    editor_view_ = new EditorView(note_view_);
    note_view_->set_editor_widget(editor_view_);
    column->addWidget(note_view_, 1);
    empty_state_ = make_empty_note_state(content_);
    column->addWidget(empty_state_, 1);
    workspace_.set_editor_host(editor_view_);
    workspace_.set_view_listener([this] { refresh(); });

    right_handle_ = make_handle(this);
    right_handle_->setObjectName("resize-outline");
    row->addWidget(right_handle_);
    right_panel_ = new RightPanel(this);
    right_panel_->set_jump_handler([this](editor::BlockId block) {
        if (editor::Editor* e = workspace_.editor()) e->focus_block(block);
        schedule_refresh();
    });
    row->addWidget(right_panel_);

    refresh();
}

WorkspaceView::~WorkspaceView() {
    editor_changes_.reset();
    workspace_.set_view_listener({});
    workspace_.set_editor_host(nullptr);
    editor_view_->set_editor(nullptr);
}

void WorkspaceView::follow_editor() {
    editor::Editor* editor = workspace_.editor();
    if (editor == followed_editor_) return;
    editor_changes_.reset();
    followed_editor_ = editor;
    if (editor != nullptr) editor_changes_ = editor->subscribe_changes([this] { schedule_refresh(); });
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
    const Store& store = workspace_.store();
    std::vector<SidebarRow> rows = tree_sidebar_rows(
        note_tree_rows(build_path_tree(store.notes()), {}, workspace_.selected_path()));
    std::string empty = rows.empty() ? std::string(translate("ui.no_linked_notes_yet")) : std::string();
    sidebar_->set_rows(std::move(rows), empty);
}

void WorkspaceView::refresh() {
    follow_editor();
    editor::Editor* editor = workspace_.editor();
    editor_view_->set_editor(editor);
    const auto& save_error = workspace_.save_error();
    save_error_->setText(save_error ? to_qstring(*save_error) : QString());
    save_error_row_->setVisible(save_error.has_value());

    const auto& status = workspace_.status_line();
    error_line_->setText(status ? to_qstring(*status) : QString());
    error_line_->setVisible(status.has_value());

    const auto selected = workspace_.selected_view();
    const Note* note = workspace_.selected_note_id() ? note_by_id(workspace_.store(), *workspace_.selected_note_id())
                                                     : nullptr;
    const bool note_shown = selected.has_value() && note != nullptr && editor != nullptr;
    note_view_->setVisible(note_shown);
    empty_state_->setVisible(!note_shown);
    if (note_shown) {
        NoteViewState state;
        state.title = selected->title;
        state.icon = note->icon;
        state.favorite = note->favorite;
        state.paths = selected->paths;
        note_view_->show_state(state);
    }

    const bool right_shown = note_shown;
    const float w = static_cast<float>(width());
    const SideWidths widths = side_widths(w, workspace_.panel_widths(), right_shown, false);
    refresh_sidebar(static_cast<int>(std::lround(widths.left)));
    right_handle_->setVisible(right_shown);
    right_panel_->setVisible(right_shown);
    if (right_shown) {
        right_panel_->setFixedWidth(static_cast<int>(std::lround(widths.right)));
        right_panel_->show_outline(outline_rows(editor->blocks(), editor->jump_target()));
    }
    const int side_padding = w < kNarrowWindowWidth ? 16 : 28;
    const int vertical = QFontInfo(font()).pixelSize() / 0.875 * 1.5;
    content_->layout()->setContentsMargins(side_padding, vertical, side_padding, vertical);
}

void WorkspaceView::on_note_menu(NoteMenuAction action, const Uuid& id, const fs::path& path) {
    (void)path;
    switch (action) {
        case NoteMenuAction::Delete: confirm_delete(id); break;
        case NoteMenuAction::OpenLocation:
        case NoteMenuAction::Rename:
        case NoteMenuAction::ToggleFavorite: break;
    }
}

void WorkspaceView::confirm_delete(const Uuid& id) { (void)id; }

void WorkspaceView::choose_replacement(const fs::path& path) { (void)path; }

void WorkspaceView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    refresh();
}

// ---- MainWindow ------------------------------------------------------------------

MainWindow::MainWindow(std::unique_ptr<Workspace> workspace, QWidget* parent)
    : QWidget(parent), workspace_(std::move(workspace)) {
    setWindowTitle(QStringLiteral("dovu"));
    setWindowIcon(app_icon());
    setMinimumSize(static_cast<int>(kMinimumWindowSize.width), static_cast<int>(kMinimumWindowSize.height));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new WorkspaceView(*workspace_, this);
    layout->addWidget(view_);

    // Results of the Workspace's background jobs are applied between events.
    apply_results_on(this, workspace_->jobs());

    poll_timer_.setInterval(kWorkspacePollInterval);
    connect(&poll_timer_, &QTimer::timeout, this, &MainWindow::poll_now);
    poll_timer_.start();

    size_timer_.setSingleShot(true);
    size_timer_.setInterval(kWindowSizeSaveDelay);
    connect(&size_timer_, &QTimer::timeout, this, &MainWindow::save_window_size_now);
}

MainWindow::~MainWindow() {
    // The view holds a reference to the Workspace: it goes first, while the
    // Workspace (with the store and the lock) still exists.
    poll_timer_.stop();
    size_timer_.stop();
    delete view_;
    view_ = nullptr;
}

QIcon app_icon() {
    // Drawn once per run, at the sizes window managers and task bars ask for.
    static const QIcon icon = [] {
        const std::string_view svg = app_icon_svg();
        QSvgRenderer renderer(QByteArray::fromRawData(svg.data(), static_cast<qsizetype>(svg.size())));
        QIcon drawn;
        if (!renderer.isValid()) return drawn;
        for (int size : {16, 32, 48, 64, 128}) {
            QPixmap pixmap(size, size);
            pixmap.fill(Qt::transparent);
            QPainter painter(&pixmap);
            renderer.render(&painter);
            painter.end();
            drawn.addPixmap(pixmap);
        }
        return drawn;
    }();
    return icon;
}

void MainWindow::poll_now() {
    const auto result = workspace_->poll();
    if (result.changed) view_->refresh();
    if (result.raise_window) {
        if (isMinimized()) showNormal();
        raise();
        activateWindow();
    }
}

void MainWindow::save_window_size_now() { workspace_->save_window_size_if_changed(std::cerr); }

void MainWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The size the window is first shown with is no change of its bounds:
    // opening on a display smaller than the saved size keeps the saved size.
    if (!isVisible()) return;
    const bool normal = !(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized));
    const QSize size = event->size();
    // Restarting the timer cancels the save of the previous resize.
    if (workspace_->track_window_size(normal, static_cast<float>(size.width()), static_cast<float>(size.height())))
        size_timer_.start();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (!workspace_ || workspace_->should_close(std::cerr)) {
        size_timer_.stop();
        event->accept();
    } else {
        event->ignore();
    }
}

// ---- open_main_window ----------------------------------------------------------

std::optional<std::string> missing_display_reason() {
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v != nullptr && *v != '\0';
    };
    if (set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY")) return std::nullopt;
    return std::string(translate("main.no_display_is_available"));
}

std::unique_ptr<MainWindow> open_main_window(StartupState state, QApplication& app) {
    set_app_preferences(std::move(state.preferences));
    apply_theme(state.dark, nullptr, app);

    app.setWindowIcon(app_icon());
    app.setQuitOnLastWindowClosed(false);
    QObject::connect(&app, &QGuiApplication::lastWindowClosed, &app, &QCoreApplication::quit);

    std::optional<WindowSize> display;
    QRect screen_area;
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QSize s = screen->size();
        display = WindowSize{static_cast<float>(s.width()), static_cast<float>(s.height())};
        screen_area = screen->availableGeometry();
    }
    const WindowSize bounds = initial_window_bounds(state.window_size, display);

    std::unique_ptr<MainWindow> window;
    std::string failure;
    try {
        auto workspace = std::make_unique<Workspace>(std::move(state.store), std::move(state.launch),
                                                     std::move(state.data_dir), state.dark, state.window_size);
        window = std::make_unique<MainWindow>(std::move(workspace));
        const QSize size(static_cast<int>(std::lround(bounds.width)), static_cast<int>(std::lround(bounds.height)));
        window->resize(size);
        if (screen_area.isValid()) {
            QRect frame(QPoint(0, 0), size);
            frame.moveCenter(screen_area.center());
            window->move(frame.topLeft());
        }
        window->show();
        if (window->windowHandle() == nullptr) failure = "the window system gave no window";
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (!failure.empty()) {
        std::cerr << translate_with("main.could_not_open_the_dovu_window", {{"error", failure}}) << '\n';
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
        return nullptr;
    }
    MainWindow* raw = window.get();
    QObject::connect(&app, &QCoreApplication::aboutToQuit, raw,
                     [raw] { raw->workspace().save_window_size_if_changed(std::cerr); });
    window->raise();
    window->activateWindow();
    return window;
}

}  // namespace dovu::ui
