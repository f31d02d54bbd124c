#pragma once
// The one main window and its start: the window "dovu" with the Workspace
// inside, the timers that drive the Workspace, and `open_main_window`, which
// the application runs once it exists.

#include <QIcon>
#include <QTimer>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "launch/launch.hpp"
#include "records/settings_values.hpp"
#include "store/store.hpp"
#include "ui/workspace.hpp"
#include "ui/workspace_view.hpp"

class QApplication;

namespace dovu::ui {

// Everything start-up hands to the window, moved in whole.
struct StartupState {
    Preferences preferences;
    bool dark = false;
    WindowSize window_size;
    Store store;
    launch::LaunchState launch;
    std::filesystem::path data_dir;
};

// The main window: owns the Workspace and its view, runs the 220 ms poll,
// follows resizes and asks the Workspace before it closes.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    MainWindow(std::unique_ptr<Workspace> workspace, QWidget* parent = nullptr);
    ~MainWindow() override;

    Workspace& workspace() { return *workspace_; }
    WorkspaceView& view() { return *view_; }
    // One pass of the poll (run at once when the event loop starts, then
    // 220 ms after the end of each pass).
    void poll_now();
    // The hosting part of the poll, run as soon as a guest request is
    // queued.
    void answer_guest_requests_now();
    // The delayed window-size save, as its timer runs it.
    void save_window_size_now();
    bool window_size_save_pending() const { return size_timer_.isActive(); }
    // Ends the program as closing the window does (a logout, a shutdown, a
    // terminal asked it to end): the window size and the open note are saved
    // as at a close; where a close would be refused (a change that cannot be
    // saved) nothing more can be done, and the program ends all the same.
    void end_as_if_closed();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void poll_and_wait();

    std::unique_ptr<Workspace> workspace_;
    WorkspaceView* view_ = nullptr;
    QTimer poll_timer_;
    QTimer size_timer_;
};

// The program's icon, drawn from its SVG at the usual sizes.
QIcon app_icon();

// Starts drawing the program's icon on a thread of its own, so that the
// first app_icon() only takes the images drawn meanwhile. Called once the
// application exists; calling it again does nothing.
void draw_app_icon_ahead();

// Why no window can be opened at all, when Qt is left to pick its platform
// and neither an X11 nor a Wayland display is named in the environment; none
// otherwise.
std::optional<std::string> missing_display_reason();

// Opens the main window (the start closure of the application): stores the
// preferences application-wide, applies the theme, quits the application when
// its last window has closed, sizes and centres the window and shows it. When
// the window cannot be opened, prints "main.could_not_open_the_dovu_window"
// and quits. Returns the window (owned by the caller), or null.
std::unique_ptr<MainWindow> open_main_window(StartupState state, QApplication& app);

}  // namespace dovu::ui
