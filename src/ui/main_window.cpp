#include "ui/main_window.hpp"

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
#include <QVBoxLayout>
#include <QTimer>
#include <QWindow>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <functional>
#include <iostream>
#include <utility>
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
#include "ui/hosting/members/members_panel.hpp"
#include "ui/hosting/shared_note/shared_note_view.hpp"
#include "ui/hosting/sharing_page_view.hpp"
#include "ui/hosting/widgets.hpp"
#include "ui/notifications/inbox_button.hpp"
#include "ui/panels/layout.hpp"
#include "ui/outside_text.hpp"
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
#include "ui/views/right_panel.hpp"
#include "ui/views/sidebar_view.hpp"

namespace fs = std::filesystem;

namespace dovu::ui {

MainWindow::MainWindow(std::unique_ptr<Workspace> workspace, QWidget* parent)
    : QWidget(parent), workspace_(std::move(workspace)) {
    setWindowTitle(QStringLiteral("dovu"));
    setMinimumSize(static_cast<int>(kMinimumWindowSize.width), static_cast<int>(kMinimumWindowSize.height));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new WorkspaceView(*workspace_, this);
    layout->addWidget(view_);
    // Its first drawing took the tree made ahead, if it showed the Paths tab.
    workspace_->sidebar().settle_path_tree_ahead();

    // Results of the Workspace's background jobs are applied between events.
    apply_results_on(this, workspace_->jobs());

    // The first poll runs as soon as the event loop runs; each next one
    // 220 ms after the end of the one before.
    poll_timer_.setSingleShot(true);
    poll_timer_.setInterval(kWorkspacePollInterval);
    connect(&poll_timer_, &QTimer::timeout, this, &MainWindow::poll_and_wait);
    QTimer::singleShot(0, this, &MainWindow::poll_and_wait);

    // A guest's request is answered as soon as it is queued, not at the next
    // poll. Requests queued while one wake-up is still on its way share it.
    auto wake_pending = std::make_shared<std::atomic<bool>>(false);
    workspace_->pages().sharing_model().set_guest_request_wakeup([this, wake_pending] {
        if (wake_pending->exchange(true)) return;
        QMetaObject::invokeMethod(
            this,
            [this, wake_pending] {
                wake_pending->store(false);
                answer_guest_requests_now();
            },
            Qt::QueuedConnection);
    });

    size_timer_.setSingleShot(true);
    size_timer_.setInterval(kWindowSizeSaveDelay);
    connect(&size_timer_, &QTimer::timeout, this, &MainWindow::save_window_size_now);
    // Last: the icon may still be drawn while the view above is built.
    setWindowIcon(app_icon());
}

MainWindow::~MainWindow() {
    // The view holds a reference to the Workspace: it goes first, while the
    // Workspace (with the store and the lock) still exists. Guests wake the
    // window no more.
    workspace_->pages().sharing_model().set_guest_request_wakeup({});
    poll_timer_.stop();
    size_timer_.stop();
    delete view_;
    view_ = nullptr;
}

namespace {

// The icon's images at the sizes window managers and task bars ask for.
// Drawn into images, which (unlike pixmaps) may be painted on any thread.
std::vector<QImage> draw_app_icon_images() {
    std::vector<QImage> images;
    const std::string_view svg = app_icon_svg();
    QSvgRenderer renderer(QByteArray::fromRawData(svg.data(), static_cast<qsizetype>(svg.size())));
    if (!renderer.isValid()) return images;
    for (int size : {16, 32, 48, 64, 128}) {
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer.render(&painter);
        painter.end();
        images.push_back(std::move(image));
    }
    return images;
}

jobs::Ahead<std::vector<QImage>>& app_icon_drawing() {
    static jobs::Ahead<std::vector<QImage>> drawing;
    return drawing;
}

}  // namespace

void draw_app_icon_ahead() {
    jobs::Ahead<std::vector<QImage>>& drawing = app_icon_drawing();
    if (!drawing.valid()) drawing = jobs::Ahead<std::vector<QImage>>(draw_app_icon_images);
}

QIcon app_icon() {
    // Drawn once per run: by the thread started ahead when there is one.
    static const QIcon icon = [] {
        jobs::Ahead<std::vector<QImage>>& drawing = app_icon_drawing();
        const std::vector<QImage> images = drawing.valid() ? drawing.take() : draw_app_icon_images();
        QIcon drawn;
        for (const QImage& image : images) drawn.addPixmap(QPixmap::fromImage(image));
        return drawn;
    }();
    return icon;
}

void MainWindow::poll_now() {
    const auto result = workspace_->poll();
    for (const std::string& line : result.diagnostics) std::cerr << line << '\n';
    if (result.changed) view_->refresh();
    if (result.raise_window) {
        if (isMinimized()) showNormal();
        raise();
        activateWindow();
    }
}

void MainWindow::answer_guest_requests_now() {
    if (view_ == nullptr) return;
    const auto result = workspace_->answer_guest_requests();
    for (const std::string& line : result.diagnostics) std::cerr << line << '\n';
    if (result.changed) view_->refresh();
}

void MainWindow::poll_and_wait() {
    poll_now();
    poll_timer_.start();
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
        // The unsaved-changes prompt asks whether to retry or discard.
        event->ignore();
        view_->refresh();
    }
}

void MainWindow::end_as_if_closed() {
    if (!close()) size_timer_.stop();
    // Not quit(), which asks the windows again and stops at a refusal.
    QCoreApplication::exit(0);
}

// ---- open_main_window ----------------------------------------------------------

namespace {

// Runs `then` once the window's first frame stands: painted, and painted
// again as the active window when it is made active just after (its focus
// drawn). The first expose is painted while it is handled; a window that is
// not active then is waited for until it becomes active, or for
// kActivationWait at most (a window manager may never activate it). Its
// paint after the activation is a low-priority event queued while the
// activation is handled: `then` is queued behind it.
class AfterFirstFrame final : public QObject {
public:
    static constexpr int kActivationWait = 250;  // ms

    AfterFirstFrame(QWindow* window, std::function<void()> then) : QObject(window), then_(std::move(then)) {
        window->installEventFilter(this);
        waited_.setSingleShot(true);
        connect(&waited_, &QTimer::timeout, this, &AfterFirstFrame::run_after_queued_paints);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* window = static_cast<QWindow*>(watched);
        if (event->type() == QEvent::Expose && window->isExposed() && !exposed_) {
            exposed_ = true;
            if (window->isActive()) {
                run_after_queued_paints();
            } else {
                waited_.start(kActivationWait);
            }
        } else if (event->type() == QEvent::FocusIn && exposed_ && waited_.isActive()) {
            waited_.stop();
            // Once the activation was handled and the paint it asked for is
            // queued.
            QMetaObject::invokeMethod(this, &AfterFirstFrame::run_after_queued_paints, Qt::QueuedConnection);
        }
        return false;
    }

    bool event(QEvent* event) override {
        if (event->type() != kRun) return QObject::event(event);
        if (then_) std::exchange(then_, nullptr)();
        deleteLater();
        return true;
    }

private:
    static constexpr QEvent::Type kRun = QEvent::User;

    void run_after_queued_paints() {
        if (ran_) return;
        ran_ = true;
        parent()->removeEventFilter(this);
        QCoreApplication::postEvent(this, new QEvent(kRun), Qt::LowEventPriority);
    }

    std::function<void()> then_;
    QTimer waited_;
    bool exposed_ = false;
    bool ran_ = false;
};

}  // namespace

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
    // The icon is drawn while the window is built.
    draw_app_icon_ahead();
    install_accessibility();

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
        // The notes' tree is made while the window around it is built.
        workspace->sidebar().make_path_tree_ahead();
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
    // Also after a failure: the drawing thread is done with before the
    // application goes.
    app.setWindowIcon(app_icon());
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
    // What the first frame does not show is made once it stands.
    // The plug-ins load once the first frame stands, so they never delay it.
    if (QWindow* handle = window->windowHandle()) {
        new AfterFirstFrame(handle, [raw] {
            prepare_deferred_icons();
            raw->workspace().pages().open_local_comments_ahead();
            // Off the UI thread, on the store's own.
            raw->workspace().check_store_structure();
            raw->workspace().pages().plugin_manager().start();
            raw->view().make_later_parts();
            raw->view().make_note_index_in_background();
        });
    }
    return window;
}

}  // namespace dovu::ui
