#pragma once
// The sidebar: the title with the new-note button, the search input, the tab
// buttons, one scrolling list ("sidebar-rows") of note-tree rows, listed
// notes or tag groups, and the theme switch at the foot. It draws the rows it
// is given and hands every click to its handlers; the rows themselves come
// from the pure row functions of ui/panels.
//
// The list holds widgets only for the rows in view (and a small band around
// it): every row of a kind has one height, measured once from a sample row,
// so a row's top is a sum and the list widget is as tall as all rows
// together. Scrolling and resizing place the band again; new rows compute
// the tops again and refill the band, never build every row.

#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json/uuid.hpp"
#include "ui/panels/note_lists.hpp"
#include "ui/panels/note_tree.hpp"
#include "ui/state/sidebar.hpp"
#include "ui/widgets/rows.hpp"

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace dovu::ui {

class ElidedLabel;


// The tab buttons, by their index in the Workspace's sidebar tab.
enum class SidebarTabButton { Paths = 0, Favorites = 1, Tags = 2, Admin = 3, Settings = 4 };

struct SidebarHandlers {
    std::function<void()> new_note;
    std::function<void(const std::string&)> search_changed;
    std::function<void(SidebarTabButton)> tab_selected;
    // A note row: the note, the path it is shown through, the group's tag.
    std::function<void(const Uuid&, const std::filesystem::path&, const std::optional<std::string>&)> open_note;
    // A folder row or a fold glyph.
    std::function<void(const std::filesystem::path&)> toggle_folder;
    std::function<void(const std::string&)> toggle_tag;
    std::function<void(NoteMenuAction, const Uuid&, const std::filesystem::path&)> note_menu;
    // The theme switch; the switch is hidden without a handler.
    std::function<void(bool dark)> set_dark;
    // The footer's "sharing" button.
    std::function<void()> toggle_sharing;
    // The joined share's rows: a note row (its path, the listed note, the
    // tag of its group), a folder row or fold toggle, a row's "Open".
    std::function<void(const std::vector<std::string>&, const std::optional<Uuid>&, const std::optional<std::string>&)>
        open_shared;
    std::function<void(const std::vector<std::string>&)> toggle_shared_folder;
    std::function<void(const std::filesystem::path&)> open_shared_location;
    // The "Shared folder" section row, shown while a share is joined.
    std::function<void()> show_shared_folder;
};

class SidebarView final : public QWidget {
    Q_OBJECT
public:
    explicit SidebarView(QWidget* parent = nullptr);
    void set_handlers(SidebarHandlers handlers);

    // The tab bar: `selected` is drawn selected unless none is (the shared
    // folder in front); the Admin tab only while hosting; compact below 240 px.
    // While a share is joined (`shared_folder` set) the "Shared folder"
    // row follows the tabs, selected while it is true.
    void set_tabs(std::optional<SidebarTabButton> selected, bool hosting,
                  std::optional<bool> shared_folder = std::nullopt);
    // The list: the rows, or `empty_text` when there are none. A list newly
    // shown (`fresh`: another tab's) starts at the top, or as far down as
    // shows its selected row; other rows keep the scroll position.
    // `empty_is_error`: the text is a failure, in the danger colour.
    void set_rows(std::vector<SidebarRow> rows, const std::string& empty_text, bool fresh = false,
                  bool empty_is_error = false);
    // The same for rows made as they come into view. Rows that are the same
    // as those shown keep their widgets.
    void set_row_source(std::shared_ptr<const SidebarRows> rows, const std::string& empty_text, bool fresh = false,
                        bool empty_is_error = false);
    // The line above the list (the joined share's name); none hides it.
    void set_list_header(const std::optional<std::string>& header);
    // The search input's text, when it differs (the input keeps its caret).
    void set_search_text(const std::string& text);
    void set_search_visible(bool visible);
    // The theme switch's state: on (and "Dark") for the dark appearance.
    void set_dark(bool dark);
    // The width the layout gave the sidebar.
    void set_sidebar_width(int width);
    // The settings page's section buttons, shown in place of the list while
    // `shown` (the Settings tab in front).
    void set_settings_sections(QWidget* sections);
    void show_settings_sections(bool shown);
    // The notification bell, placed before the title.
    void set_inbox_button(QWidget* bell);
    // The footer's "sharing" button reads "hosting.sharing_active" while hosting.
    void set_sharing_active(bool hosting);
    // The hosted share's members, shown in place of the list while `shown`
    // (the Admin tab in front).
    void set_admin_panel(QWidget* panel);
    void show_admin_panel(bool shown);
    // Whether the band of made rows reaches beyond the viewport (as it does
    // unless told otherwise): only the rows in view while the window's first
    // frame is made, the margin once it stands.
    void set_band_margin(bool beyond_view);
    // The rows' element ids, top to bottom, and the index of the first
    // selected one.
    std::vector<std::string> row_ids() const;
    std::optional<std::size_t> selected_row() const;
    // The keyboard focus on the row of that id (scrolled to); false when
    // no such row is shown.
    bool focus_row(const std::string& id);
    void focus_search();

    const SidebarRows& rows() const { return *rows_; }
    // How many times the list was built (an unchanged list is not).
    int list_builds() const { return list_builds_; }
    // The list's scroll area ("sidebar-rows").
    QScrollArea* list_area() const { return scroll_; }

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The widgets of one piece of the band: a row on its own, or the rows
    // [first, last] of one tag group inside the group's wrapper.
    struct BandItem {
        int first = 0;
        int last = 0;
        bool group = false;
        QWidget* widget = nullptr;
    };

    // The pieces of the view from top to bottom, made in this order (the
    // order of creation is the Tab order).
    void add_title_row();
    void add_search_and_tabs();
    void add_share_header();
    void add_list();
    void add_footer();
    void retranslate();
    // The sidebar's own colours (its background, the rows' style) from the
    // theme applied last.
    void apply_theme_colors();
    void build_list();
    // Only the selection moved (the same rows in the same places, those
    // with widgets the same but for their selected state): the band keeps
    // its widgets and the rows concerned are drawn selected or not. False,
    // changing nothing, for any other change.
    bool move_selection(const SidebarRows& next);
    // The rows' tops and the list's height again, and a fresh band.
    void layout_list();
    // Where a newly shown list starts: 0, or the scroll position that shows
    // its first selected row.
    int fresh_position() const;
    void build_tabs();
    // The row heights of each kind, from sample rows in the current font
    // and style sheet.
    void measure_rows();
    int row_height(SidebarRow::Kind kind) const;
    // The widgets for the rows that meet the viewport (plus a margin),
    // keeping those already there.
    void fill_band();
    // Which row has the keyboard focus, for the band to give it back.
    void note_focus();
    // The keyboard focus to row `index` of the list, scrolled into view;
    // false when there is no such row.
    bool focus_row_at(std::size_t index);
    // Up (`step` -1) or Down (+1) from the focused row `from`.
    bool step_row_focus(const QWidget* from, int step);
    QWidget* build_item(const BandItem& item);
    QWidget* build_row(const SidebarRow& row, QWidget* parent);
    void drop_widget(QWidget* widget);
    // `opener` is the row the menu is opened from (its parent in the tree).
    void show_menu(const SidebarRow& row, QPoint global, QWidget* opener);
    void show_shared_menu(const SidebarRow& row, QPoint global, QWidget* opener);
    QWidget* build_shared_row(const SidebarRow& row, QWidget* parent);

    SidebarHandlers handlers_;
    QVBoxLayout* root_ = nullptr;
    QHBoxLayout* title_row_ = nullptr;
    QPushButton* new_note_ = nullptr;
    QLineEdit* search_ = nullptr;
    QWidget* tab_bar_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* list_ = nullptr;
    QWidget* settings_sections_ = nullptr;
    QCheckBox* theme_toggle_ = nullptr;
    QPushButton* sharing_ = nullptr;
    bool sharing_active_ = false;
    QWidget* admin_panel_ = nullptr;
    QLabel* empty_ = nullptr;
    ElidedLabel* header_ = nullptr;
    bool empty_is_error_ = false;
    std::shared_ptr<const SidebarRows> rows_;
    // tops_[i] is the top of row i in the list; tops_.back() the list's height.
    std::vector<int> tops_;
    // The header row of the tag group row i sits in, or -1.
    std::vector<int> group_of_;
    std::vector<BandItem> band_;
    int tree_height_ = 0;
    int listed_height_ = 0;
    int header_height_ = 0;
    bool measured_ = false;
    bool filling_ = false;
    bool band_margin_ = true;
    QString focus_item_;
    QString focus_row_;
    std::string empty_text_;
    bool built_ = false;
    bool fresh_ = false;
    int list_builds_ = 0;
    std::optional<SidebarTabButton> selected_tab_ = SidebarTabButton::Paths;
    bool hosting_ = false;
    std::optional<bool> shared_folder_;
    bool compact_ = false;
    bool tabs_built_ = false;
};

}  // namespace dovu::ui
