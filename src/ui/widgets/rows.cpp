#include "ui/widgets/rows.hpp"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

#include "i18n/i18n.hpp"
#include "ui/accessibility.hpp"
#include "ui/outside_text.hpp"
#include "ui/text.hpp"
#include "ui/theme_apply.hpp"

namespace dovu::ui {

namespace {


}  // namespace

// ---- Builders ---------------------------------------------------------------------------------

namespace {

// A tab or section button: flat, its fills drawn under its text in the
// colours of the theme that stands (faint under the pointer, the accent
// when chosen, with the chosen bar over it from theme_apply).
class SectionButton final : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    void paintEvent(QPaintEvent* event) override {
        if (isChecked() || underMouse()) {
            QPainter painter(this);
            if (isChecked()) fill_highlight(painter, rect(), 6);
            else fill_hover(painter, rect(), 6);
        }
        QPushButton::paintEvent(event);
    }
};

}  // namespace

QPushButton* make_section_row(const QString& label, bool selected, bool compact, QWidget* parent) {
    auto* button = new SectionButton(parent);
    button->setAttribute(Qt::WA_Hover);
    // Marked as a tab before its text and state are set: setting them makes
    // its accessible interface, which Qt keeps (a check box, for a checkable
    // button) when no client listened yet.
    set_accessible_role(button, QAccessible::PageTab);
    button->setText(label);
    button->setObjectName(label);
    button->setProperty("section", true);
    button->setProperty("compact", compact);
    button->setCheckable(true);
    button->setChecked(selected);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    // Selected while checked.
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

QWidget* make_note_label(const std::string& title, const std::optional<std::string>& icon, bool favorite,
                         QWidget* parent, int weight) {
    return make_note_label(to_qstring(title), icon, favorite, parent, weight);
}

QWidget* make_note_label(const QString& title, const std::optional<std::string>& icon, bool favorite,
                         QWidget* parent, int weight) {
    auto* label = new QWidget(parent);
    label->setObjectName("note-label");
    label->setMinimumWidth(0);
    auto* row = new QHBoxLayout(label);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    if (favorite) {
        auto* star = new QLabel(QStringLiteral("\u2605"), label);
        star->setObjectName("favorite-mark");
        star->setProperty("favoriteMark", true);
        set_tone(star, Tone::Primary);
        row->addWidget(star);
    }
    if (icon) {
        auto* glyph = new QLabel(outside_text(*icon), label);
        glyph->setObjectName("note-icon");
        glyph->setTextFormat(Qt::PlainText);
        row->addWidget(glyph);
    }
    auto* text = new ElidedLabel(title, label);
    text->setObjectName("note-title");
    if (weight != 0) {
        QFont font = text->font();
        font.setWeight(static_cast<QFont::Weight>(weight));
        text->setFont(font);
    }
    row->addWidget(text, 1);
    return label;
}

QMenu* make_note_menu(bool favorite, QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setObjectName("context-menu");
    auto add = [&](std::string_view key, NoteMenuAction action) {
        QAction* a = menu->addAction(to_qstring(translate(key)));
        a->setData(static_cast<int>(action));
    };
    add("common.open", NoteMenuAction::OpenLocation);
    menu->addSeparator();
    add("common.alias", NoteMenuAction::Rename);
    add(favorite ? "common.remove_favorite" : "common.add_favorite", NoteMenuAction::ToggleFavorite);
    menu->addSeparator();
    add("ui.delete_note", NoteMenuAction::Delete);
    return menu;
}

QString list_style_sheet() {
    // No colour of the theme: the rows and the section buttons draw their
    // own fills and the texts take theirs from tones, so the sheet stays the
    // same across a theme switch (a new one would polish every row again).
    return QStringLiteral(
        "QScrollArea, QScrollArea > QWidget > QWidget[list=\"true\"] { background: transparent; }"
        "QFrame[row=\"true\"] { border-radius: 6px; }"
        "QFrame[row=\"true\"]:focus { outline: none; }"
        "QPushButton[section=\"true\"] { border: none; border-radius: 6px; padding: 4px 5px; background: transparent; }"
        "QPushButton[section=\"true\"][compact=\"true\"] { padding: 4px 4px; font-size: 12px; }");
}

}  // namespace dovu::ui
