#pragma once
// The sidebar: the title with the new-note button, the search input, the tab
// buttons, one scrolling list ("sidebar-rows") of note-tree rows, listed
// notes or tag groups, and the theme switch at the foot. It draws the rows it
// is given and hands every click to its handlers; the rows themselves come
// from the pure row functions of ui/panels.

#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "json/uuid.hpp"
#include "ui/panels/note_lists.hpp"
#include "ui/panels/note_tree.hpp"
#include "ui/views/rows.hpp"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace dovu::ui {

// One row of the sidebar's list as drawn: plain values, so two lists can be
// compared and an unchanged list is not built again.
struct SidebarRow {
    enum class Kind { Tree, Listed, TagHeader };
    Kind kind = Kind::Tree;
    std::string element_id;  // the row's own id: the path, the note id, "toggle-tag"
    std::string wrapper_id;  // "path-note:…", "listed-note:…", "tag-group:…"; empty for a folder row
    std::string title;       // label, title or the tag header's text
    std::optional<std::string> icon;
    bool favorite = false;
    bool holds_note = false;  // tree rows: a note is linked here (weight 500, the menu)
    bool has_children = false;
    std::string glyph;  // the fold glyph of a tree row with children
    float indent = 0;   // tree rows: left padding in px
    bool selected = false;
    bool in_group = false;  // a listed note inside a tag group
    std::optional<Uuid> note_id;
    std::filesystem::path path;  // what a click opens, or the folder a click folds
    std::optional<std::string> tag;

    friend bool operator==(const SidebarRow&, const SidebarRow&) = default;
};

std::vector<SidebarRow> tree_sidebar_rows(const std::vector<NoteTreeRow>& rows);
std::vector<SidebarRow> listed_sidebar_rows(const std::vector<ListedNoteRow>& rows);
std::vector<SidebarRow> tag_sidebar_rows(const std::vector<TagGroup>& groups);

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
};

class SidebarView final : public QWidget {
    Q_OBJECT
public:
    explicit SidebarView(QWidget* parent = nullptr);
    void set_handlers(SidebarHandlers handlers);

    // The tab bar: `selected` is drawn selected unless none is (the shared
    // folder in front); the Admin tab only while hosting; compact below 240 px.
    void set_tabs(std::optional<SidebarTabButton> selected, bool hosting);
    // The list: the rows, or `empty_text` when there are none.
    void set_rows(std::vector<SidebarRow> rows, const std::string& empty_text);
    // The search input's text, when it differs (the input keeps its caret).
    void set_search_text(const std::string& text);
    void set_search_visible(bool visible);
    void set_dark(bool dark);
    // The width the layout gave the sidebar.
    void set_sidebar_width(int width);
    // The settings page's section buttons, shown in place of the list while
    // `shown` (the Settings tab in front).
    void set_settings_sections(QWidget* sections);
    void show_settings_sections(bool shown);

    const std::vector<SidebarRow>& rows() const { return rows_; }
    // How many times the list was built (an unchanged list is not).
    int list_builds() const { return list_builds_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslate();
    void build_list();
    void build_tabs();
    QWidget* build_row(const SidebarRow& row, QWidget* parent);
    void show_menu(const SidebarRow& row, QPoint global);

    SidebarHandlers handlers_;
    QVBoxLayout* root_ = nullptr;
    QPushButton* new_note_ = nullptr;
    QLineEdit* search_ = nullptr;
    QWidget* tab_bar_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* list_ = nullptr;
    QWidget* settings_sections_ = nullptr;
    QCheckBox* theme_toggle_ = nullptr;
    std::vector<SidebarRow> rows_;
    std::string empty_text_;
    bool built_ = false;
    int list_builds_ = 0;
    std::optional<SidebarTabButton> selected_tab_ = SidebarTabButton::Paths;
    bool hosting_ = false;
    bool compact_ = false;
    bool tabs_built_ = false;
    QString style_;
};

}  // namespace dovu::ui
