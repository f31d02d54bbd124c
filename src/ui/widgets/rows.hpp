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

#include "ui/widgets/elided_label.hpp"
#include "ui/widgets/elided_lines.hpp"
#include "ui/widgets/list_row.hpp"

class QMenu;

namespace dovu::ui {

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

// The style sheet of the window's lists (the same in every theme).
QString list_style_sheet();

}  // namespace dovu::ui
