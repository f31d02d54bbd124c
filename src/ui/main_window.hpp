#pragma once
// The one main window and its start: the window "dovu" with the Workspace
// inside, the timers that drive the Workspace, and `open_main_window`, which
// the application runs once it exists.

#include <QIcon>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "launch/launch.hpp"
#include "records/settings_values.hpp"
#include "store/store.hpp"
#include "ui/panels/layout.hpp"
#include "ui/workspace.hpp"

class QApplication;
class QCheckBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace dovu::ui {

class EditorView;
class InboxButton;
class MembersPanel;
class SharingPageView;
class SharedNoteView;
class NoteFormView;
class ResizeHandle;
class SettingsPage;
class SettingsPageView;
class SettingsSectionButtons;
class NoteView;
class PluginWindow;
class RightPanel;
class CommentsPanel;
class SidebarView;
enum class NoteMenuAction;

// Everything start-up hands to the window, moved in whole.
struct StartupState {
    Preferences preferences;
    bool dark = false;
    WindowSize window_size;
    Store store;
    launch::LaunchState launch;
    std::filesystem::path data_dir;
};

// The view of the Workspace: the three-column frame with the sidebar, the
// centre column (status line, save error, the selected note or the empty
// state) and, while a note is selected, the right panel with its outline.
// It only draws what the Workspace holds and hands every event to it.
class WorkspaceView : public QWidget {
    Q_OBJECT
public:
    WorkspaceView(Workspace& workspace, QWidget* parent = nullptr);
    ~WorkspaceView() override;
    // The note's parts (the note view with the editor view, the shared
    // note's header) are made when first shown or asked for, at the latest
    // once the first frame stands (see make_later_parts).
    EditorView& editor_view();
    SidebarView& sidebar() { return *sidebar_; }
    NoteView& note_view();
    SharedNoteView& shared_note_view();
    // Made when first shown or asked for, at the latest once the first frame
    // stands (see make_later_parts).
    RightPanel& right_panel();
    CommentsPanel& comments_panel();
    InboxButton& inbox_button() { return *inbox_button_; }
    // Draws the Workspace's state again.
    void refresh();
    // Makes the note index on a pool thread while the window answers, so
    // that the first search or Tags tab finds it made.
    void make_note_index_in_background();
    // Makes the parts that the first frame does not show: the note form, the
    // note's parts, the sharing page, the right panel with the comments and
    // the Admin tab's members. Each is also made when it is first needed
    // before this.
    void make_later_parts();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The areas of the view, made in this order by the constructor.
    void build_sidebar(QHBoxLayout* row);
    QVBoxLayout* build_centre(QHBoxLayout* row);
    void build_failure_lines(QVBoxLayout* column);
    void build_line_numbers(QVBoxLayout* column);
    void build_settings(QVBoxLayout* column);
    void wire_workspace();
    // The areas drawn again by refresh().
    bool refresh_form();
    void refresh_failure_lines();
    bool refresh_pages();
    bool refresh_note(bool settings_shown, bool has_editor, bool form_shown);
    bool refresh_shared_note(bool settings_shown, bool note_shown, bool has_shared_editor);
    void refresh_columns(bool right_shown);
    void refresh_sidebar(int width);
    void schedule_refresh();
    void ask_unsaved();
    void pick_form_path(bool folder);
    void on_note_menu(NoteMenuAction action, const Uuid& id, const std::filesystem::path& path);
    void confirm_delete(const Uuid& id);
    void choose_replacement(const std::filesystem::path& path);
    // The keyboard focus back into the text the user was typing in (a block
    // of the note, the search), when that is still shown.
    void return_focus();
    // The same once the window is active again (after a dialog).
    void return_focus_when_active();

    void make_form();
    void make_note_parts();
    void make_sharing_page();
    void make_admin_panel();
    void make_right_panel();
    // The handles' drag: the press takes the widths last laid out.
    void wire_handle(ResizeHandle* handle);

    Workspace& workspace_;
    SidebarView* sidebar_ = nullptr;
    InboxButton* inbox_button_ = nullptr;
    ResizeHandle* left_handle_ = nullptr;
    ResizeHandle* right_handle_ = nullptr;
    PanelResizer resizer_;
    // The settings page: shown while the Settings tab is in front.
    void retranslate();
    std::unique_ptr<SettingsPage> settings_;
    SettingsPageView* settings_view_ = nullptr;
    SettingsSectionButtons* settings_sections_ = nullptr;
    PluginWindow* plugin_window_ = nullptr;
    SideWidths laid_out_;
    RightPanel* right_panel_ = nullptr;
    CommentsPanel* comments_panel_ = nullptr;
    QWidget* content_ = nullptr;
    QLabel* error_line_ = nullptr;
    QWidget* save_error_row_ = nullptr;
    QLabel* save_error_ = nullptr;
    QPushButton* retry_ = nullptr;
    NoteView* note_view_ = nullptr;
    // The open note of a joined share, and the sync error of the share
    // while no shared note is shown.
    SharedNoteView* shared_view_ = nullptr;
    QLabel* sync_status_ = nullptr;
    QWidget* empty_state_ = nullptr;
    EditorView* editor_view_ = nullptr;
    QWidget* line_numbers_row_ = nullptr;
    QCheckBox* line_numbers_ = nullptr;
    NoteFormView* form_ = nullptr;
    SharingPageView* sharing_page_ = nullptr;
    MembersPanel* admin_members_ = nullptr;
    // "delete-shared-note": shown while the open shared note may be
    // deleted; it carries the values it was drawn with.
    std::optional<SharedFolderModel::DeleteAction> delete_action_;
    // Wakes the shared-folder search after its delay.
    QTimer search_timer_;
    QTimer list_search_timer_;
    // The joined share's folder was in front at the last drawing.
    bool shared_rows_shown_ = false;
    // The unsaved-changes prompt while it is shown.
    QPointer<QMessageBox> prompt_;
    // The text input outside the note form that had the keyboard focus last.
    QPointer<QWidget> typing_;
    bool return_focus_pending_ = false;
    bool refresh_pending_ = false;
    // What the sidebar's rows were last made from.
    std::optional<SidebarListKey> sidebar_key_;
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
