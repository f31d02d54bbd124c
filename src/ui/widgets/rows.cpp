#include "ui/widgets/rows.hpp"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QStyle>

#include "i18n/i18n.hpp"
#include "ui/accessibility.hpp"
#include "ui/outside_text.hpp"
#include "ui/text.hpp"
#include "ui/theme_apply.hpp"

namespace dovu::ui {

namespace {

QString css(std::uint32_t rgb) { return to_qcolor(rgb).name(QColor::HexRgb); }

}  // namespace

// ---- ElidedLabel -------------------------------------------------------------------------

// A row's text is often a peer's or a file's (a note's, a member's name):
// shown as an outside text, one line, its tooltip escaped.
ElidedLabel::ElidedLabel(const QString& text, QWidget* parent)
    : QLabel(parent), full_(outside_text(text, OutsideForm::line)) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setToolTip(plain_tooltip(full_));
    elide();
}

void ElidedLabel::set_full_text(const QString& text) {
    full_ = outside_text(text, OutsideForm::line);
    setToolTip(plain_tooltip(full_));
    elide();
}

QSize ElidedLabel::minimumSizeHint() const { return QSize(0, QLabel::minimumSizeHint().height()); }

QSize ElidedLabel::sizeHint() const {
    const QSize shown = QLabel::sizeHint();
    const QFontMetrics metrics = fontMetrics();
    return {shown.width() + metrics.horizontalAdvance(full_) - metrics.horizontalAdvance(text()), shown.height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::elide() {
    const int available = width() > 0 ? width() : fontMetrics().horizontalAdvance(full_);
    setText(outside_elided(fontMetrics(), full_, available));
}

// ---- ElidedLines ---------------------------------------------------------------------------------

ElidedLines::ElidedLines(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLines::set_lines(const QStringList& lines) {
    lines_.clear();
    for (const QString& line : lines) lines_ << outside_text(line, OutsideForm::line);
    setToolTip(plain_tooltip(lines_.join(QLatin1Char('\n'))));
    elide();
}

QSize ElidedLines::minimumSizeHint() const { return QSize(0, QLabel::minimumSizeHint().height()); }

QSize ElidedLines::sizeHint() const { return QSize(0, QLabel::sizeHint().height()); }

void ElidedLines::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLines::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) elide();
}

void ElidedLines::elide() {
    const int available = contentsRect().width();
    QStringList shown;
    for (const QString& line : lines_)
        shown << (available > 0 ? outside_elided(fontMetrics(), line, available) : line);
    const QString text = shown.join(QLatin1Char('\n'));
    if (text != this->text()) setText(text);
}

// ---- ListRow ----------------------------------------------------------------------------------

ListRow::ListRow(const QString& element_id, const QString& accessible_name, QWidget* parent) : QFrame(parent) {
    // Marked first: naming it makes its interface.
    set_accessible_role(this, QAccessible::ListItem);
    setObjectName(element_id);
    setAccessibleName(outside_text(accessible_name));
    setProperty("row", true);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

void ListRow::set_selected(bool selected) {
    selected_ = selected;
    setProperty("selected", selected);
    set_accessible_selected(this, selected);
    style()->unpolish(this);
    style()->polish(this);
    for (QWidget* child : findChildren<QWidget*>()) {
        style()->unpolish(child);
        style()->polish(child);
    }
}

void ListRow::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

void ListRow::mouseReleaseEvent(QMouseEvent* event) {
    const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    event->accept();
    if (click) emit activated();
}

void ListRow::keyPressEvent(QKeyEvent* event) {
    if (event->modifiers() == Qt::NoModifier &&
        (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)) {
        event->accept();
        emit activated();
        return;
    }
    QFrame::keyPressEvent(event);
}

void ListRow::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
    emit menu_requested(event->globalPos());
}

// ---- Builders ---------------------------------------------------------------------------------

QPushButton* make_section_row(const QString& label, bool selected, bool compact, QWidget* parent) {
    auto* button = new QPushButton(parent);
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
    const ThemePalette& c = applied_theme_palette();
    return QStringLiteral(
               "QScrollArea, QScrollArea > QWidget > QWidget[list=\"true\"] { background: transparent; }"
               "QFrame[row=\"true\"] { border-radius: 6px; }"
               "QFrame[row=\"true\"]:hover { background: %1; }"
               "QFrame[row=\"true\"][selected=\"true\"] { background: %1; }"
               "QFrame[row=\"true\"][selected=\"true\"] QLabel { color: %2; }"
               "QFrame[row=\"true\"]:focus { outline: none; border: 1px solid %2; }"
               "QLabel[favoriteMark=\"true\"] { color: %2; }"
               "QLabel[muted=\"true\"] { color: %3; }"
               "QLabel[danger=\"true\"] { color: %4; }"
               "QPushButton[section=\"true\"] { border: none; border-radius: 6px; padding: 4px 5px; }"
               "QPushButton[section=\"true\"][compact=\"true\"] { padding: 4px 4px; font-size: 12px; }"
               "QPushButton[section=\"true\"]:hover { background: %1; }"
               "QPushButton[section=\"true\"]:checked { background: %1; color: %2; }")
        .arg(css(c.soft_accent), css(c.primary), css(c.muted), css(c.danger));
}

}  // namespace dovu::ui
