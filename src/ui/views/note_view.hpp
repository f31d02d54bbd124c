#pragma once
// The view of the selected local note in the centre column: its title, the
// warnings about its linked paths ("path-warnings"), the linked paths
// ("linked-paths"), the toolbar and the editor below them. It draws what it
// is given and hands every click on.

#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace dovu::ui {

class ElidedLines;

// One warning row as drawn.
struct PathWarningLine {
    std::filesystem::path path;  // the linked path the button replaces
    std::string path_text;
    std::string message;
    std::string button_id;  // "choose-replacement-path"
    std::size_t index = 0;  // numbered over the shown rows
    std::string button_label;
    friend bool operator==(const PathWarningLine&, const PathWarningLine&) = default;
};

struct NoteViewState {
    std::string title;
    std::optional<std::string> icon;
    bool favorite = false;
    std::vector<std::string> paths;  // as shown, in stored order
    std::vector<PathWarningLine> warnings;
    friend bool operator==(const NoteViewState&, const NoteViewState&) = default;
};

struct NoteViewHandlers {
    std::function<void()> open_location;
    std::function<void()> rename;
    std::function<void()> link;
    std::function<void()> toggle_favorite;
    std::function<void()> delete_note;
    std::function<void(const std::filesystem::path&)> choose_replacement;
};

// The lines of text the note's editor keeps however short the window: a
// page over the note (the sharing page and its form) makes the centre
// column scroll instead of squeezing the note.
inline constexpr int kEditorMinimumLines = 8;

// The centre column's content in a scroll area that scrolls up and down
// only, frameless, centred, as wide as the area up to the content's
// maximum width.
QScrollArea* make_column_scroll(QWidget* content, QWidget* parent);

class NoteView final : public QWidget {
    Q_OBJECT
public:
    explicit NoteView(QWidget* parent = nullptr);
    void set_handlers(NoteViewHandlers handlers) { handlers_ = std::move(handlers); }
    void show_state(const NoteViewState& state);
    // The editor's widget goes below the toolbar (the view does not own its
    // editor, only places it).
    void set_editor_widget(QWidget* editor);
    // Shows or hides what belongs to the selected note (its title, paths,
    // warnings and toolbar); hidden, the view shows only the editor (that
    // of the open shared note, whose own header stands above).
    void show_note_parts(bool shown);

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslate();
    void build_warnings();
    void apply_theme_colors();
    NoteViewHandlers handlers_;
    NoteViewState state_;
    bool shown_ = false;
    QWidget* header_ = nullptr;
    QVBoxLayout* header_layout_ = nullptr;
    QScrollArea* warnings_ = nullptr;
    QScrollArea* paths_scroll_ = nullptr;
    QWidget* toolbar_ = nullptr;
    bool note_parts_shown_ = true;
    ElidedLines* paths_ = nullptr;
    QPushButton* open_ = nullptr;
    QPushButton* alias_ = nullptr;
    QPushButton* link_ = nullptr;
    QPushButton* favorite_ = nullptr;
    QPushButton* delete_ = nullptr;
    QWidget* editor_box_ = nullptr;
};

// The colours of a warning row in the mode: background, text (0xRRGGBB).
std::pair<std::uint32_t, std::uint32_t> path_warning_colors(bool dark);

}  // namespace dovu::ui
