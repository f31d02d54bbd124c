#pragma once
// The small pieces every list of the window is made of: a clickable row, a
// selectable section row (the tabs), a note's label (favourite mark, icon,
// title cut with "…"), and the note menu. They draw what they are given and
// report clicks; nothing here decides what a click does.

#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include <optional>
#include <string>

class QMenu;

namespace dovu::ui {

// A label that cuts its one line of text with "…" at the end when it does
// not fit, and never wraps.
class ElidedLabel final : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);
    void set_full_text(const QString& text);
    const QString& full_text() const { return full_; }
    QSize minimumSizeHint() const override;
    // As wide as the whole text: a layout that can give the room gets it
    // back whole after a narrower time.
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();
    QString full_;
};

// Lines of text (the linked paths), each cut with "…" at its end when it
// does not fit the width; the whole lines are the tooltip.
class ElidedLines final : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLines(QWidget* parent = nullptr);
    void set_lines(const QStringList& lines);
    const QStringList& lines() const { return lines_; }
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void elide();
    QStringList lines_;
};

// A row of a list: a horizontal strip with a hover background and, when
// selected, the accent background with text in the primary colour. A left
// click (or Enter / Space while it has the keyboard focus) reports
// `activated`; a right click reports `menu_requested` at the pointer.
class ListRow final : public QFrame {
    Q_OBJECT
public:
    // `element_id` becomes the objectName, `accessible_name` what a screen
    // reader reads.
    ListRow(const QString& element_id, const QString& accessible_name, QWidget* parent = nullptr);
    void set_selected(bool selected);
    bool selected() const { return selected_; }

signals:
    void activated();
    void menu_requested(QPoint global_position);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    bool selected_ = false;
    bool pressed_ = false;
};

// A selectable header row used as a tab: its objectName is the label text.
// Compact rows use 12 px text and 4 px side padding.
QPushButton* make_section_row(const QString& label, bool selected, bool compact, QWidget* parent);

// A note's label: "★" in the primary colour for a favourite, the icon when
// set, then the title cut to the width left. `weight` is the title's font
// weight (QFont::Weight), or 0 to inherit.
QWidget* make_note_label(const std::string& title, const std::optional<std::string>& icon, bool favorite,
                         QWidget* parent, int weight = 0);
// The same with the title as shown (a text from outside already made safe
// to show by outside_text).
QWidget* make_note_label(const QString& title, const std::optional<std::string>& icon, bool favorite,
                         QWidget* parent, int weight = 0);

// The entries of the note menu, in order: Open, Rename, the favourite entry,
// Delete note.
enum class NoteMenuAction { OpenLocation, Rename, ToggleFavorite, Delete };

// The note menu: "common.open", a separator, "common.alias", "common.remove_favorite"
// or "common.add_favorite" (by the flag as it was when the row was drawn), a
// separator, "ui.delete_note". Each action's data is its NoteMenuAction.
QMenu* make_note_menu(bool favorite, QWidget* parent);

// The style sheet of the window's lists in the applied theme's colours.
QString list_style_sheet();

}  // namespace dovu::ui
