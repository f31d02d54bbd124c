#pragma once
// The view of the Workspace that the main window holds: its columns and the
// pages, drawn from the Workspace's state.

#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "ui/panels/layout.hpp"
#include "ui/panels/panel_resizer.hpp"
#include "ui/workspace.hpp"

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace dovu::ui {

class EditorView;
class FailureText;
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
    // How many times the window was drawn again (each walks its Tab order):
    // what a key or a post costs the window.
    std::uint64_t drawings() const { return drawings_; }
    // Makes the note index on a pool thread while the window answers, so
    // that the first search or Tags tab finds it made.
    void make_note_index_in_background();
    // Makes the parts that the first frame does not show: the note form, the
    // note's parts, the sharing page, the right panel with the comments and
    // the Admin tab's members. Each is also made when it is first needed
    // before this.
    void make_later_parts();
    // F6 (forward) and Shift+F6: the keyboard focus to the next region
    // shown (sidebar, note, right panel, page), at its first stop.
    void move_to_region(bool forward);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    // Tab outside the note's blocks passes them by: the block list takes
    // one place in the order and orders its own stops.
    bool focusNextPrevChild(bool next) override;
    // Ctrl+Tab and Ctrl+Shift+Tab that no widget took (a text input where
    // Tab types a tab lets them through) move the focus as Tab does.
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The window-wide keys: F6 and Shift+F6, the new-note key.
    void build_shortcuts();
    // Keeps each region's stops together in the Tab order (sidebar, centre,
    // right panel), each region in its own order: parts made later (rows of
    // a list made again, the panels made after the first frame) join Qt's
    // chain at its end, wherever they stand on the screen.
    void group_tab_order();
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
    FailureText* error_line_ = nullptr;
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
    // The keyboard focus was put where the person starts (once, when first shown).
    bool start_focus_placed_ = false;
    QWidget* line_numbers_row_ = nullptr;
    QCheckBox* line_numbers_ = nullptr;
    NoteFormView* form_ = nullptr;
    SharingPageView* sharing_page_ = nullptr;
    MembersPanel* admin_members_ = nullptr;
    // "delete-shared-note": shown while the open shared note may be
    // deleted; it carries the values it was drawn with.
    std::optional<SharedFolderModel::DeleteAction> delete_action_;
    // The open shared note asked to be deleted from its header: its row in
    // the sidebar and the rows after and before it, where the focus goes
    // once it is gone (not to whatever follows the hidden header).
    struct DeletedRowFocus {
        Uuid note_id;
        std::string row;
        std::vector<std::string> after;
        std::vector<std::string> before;
    };
    std::optional<DeletedRowFocus> deleting_;
    void focus_after_delete();
    // Wakes the shared-folder search after its delay.
    QTimer search_timer_;
    QTimer list_search_timer_;
    // Wakes the save of the selected note's edits once it is due.
    QTimer save_timer_;
    // The joined share's folder was in front at the last drawing.
    bool shared_rows_shown_ = false;
    // The unsaved-changes prompt while it is shown.
    QPointer<QMessageBox> prompt_;
    // The text input outside the note form that had the keyboard focus last.
    QPointer<QWidget> typing_;
    bool return_focus_pending_ = false;
    bool refresh_pending_ = false;
    std::uint64_t drawings_ = 0;
    // What the sidebar's rows were last made from.
    std::optional<SidebarListKey> sidebar_key_;
};

}  // namespace dovu::ui
