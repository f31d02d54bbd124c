/*
 * Fills and sizes a small list of suggestions from a SuggestionList, and reports the index of a
 * pressed row through a callback. update_list does the work on each change: it restyles the frame,
 * adds rows when there are too few, hands every item to the row of the same index and hides the
 * rest. It fixes the popup's size but leaves placing and showing it to the caller.
 */
#include "ui/editor/suggestion_popup.hpp"

#include <QGraphicsDropShadowEffect>
#include <QPainter>

#include "i18n/i18n.hpp"
#include "ui/accessibility.hpp"
#include "ui/outside_text.hpp"
#include "ui/text.hpp"
#include "ui/theme_apply.hpp"

namespace dovu::ui {

namespace {
constexpr int kWidth = 200;
constexpr int kPad = 4;
constexpr int kRowHeight = 26;
}  // namespace

SuggestionRow::SuggestionRow(QWidget* parent) : QAbstractButton(parent) {
    // Without a focus policy a press on the row leaves the keyboard focus with the input.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    set_accessible_role(this, QAccessible::ListItem);
}

void SuggestionRow::set_item(std::size_t index, const QString& label, bool selected) {
    setObjectName(QStringLiteral("suggestion-%1").arg(index));
    // A member's name or a tag: plain, and its '&' no shortcut of the row.
    setText(outside_button_text(label));
    setAccessibleName(outside_text(label));
    set_accessible_selected(this, selected);
    if (selected != selected_) {
        selected_ = selected;
        update();
    }
}

void SuggestionRow::paintEvent(QPaintEvent*) {
    const ThemePalette& c = applied_theme_palette();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Hover and selection look alike, so two rows can be highlighted at once.
    if (selected_ || underMouse()) fill_highlight(p, rect(), 4);
    p.setPen(to_qcolor(c.foreground));
    // The text's '&' are doubled; drawn as mnemonics they show as one.
    p.drawText(rect().adjusted(8, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextShowMnemonic,
               outside_elided(fontMetrics(), text(), width() - 16, Qt::TextShowMnemonic));
}

SuggestionPopup::SuggestionPopup(std::function<void(std::size_t)> accept, QWidget* parent)
    : QFrame(parent), accept_(std::move(accept)) {
    setObjectName(QStringLiteral("quick-input"));
    setFocusPolicy(Qt::NoFocus);
    set_accessible_role(this, QAccessible::List);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, 40));
    shadow->setOffset(0, 4);
    shadow->setBlurRadius(12);
    setGraphicsEffect(shadow);
}

QSize SuggestionPopup::update_list(const SuggestionList& list) {
    const ThemePalette& c = applied_theme_palette();
    setAccessibleName(to_qstring(translate("editor.suggestions")));
    restyle(this, QStringLiteral("#quick-input{background:%1;color:%2;border:1px solid %3;border-radius:6px;}")
                      .arg(to_qcolor(c.background).name(), to_qcolor(c.foreground).name(), to_qcolor(c.line).name()));
    QFont f = font();
    f.setPixelSize(14);
    // Rows are added but never removed or reordered, so the index captured below stays the row's
    // own for good.
    while (rows_.size() < list.items.size()) {
        auto* row = new SuggestionRow(this);
        const std::size_t index = rows_.size();
        // A press accepts at once, before the input could lose its caret.
        QObject::connect(row, &QAbstractButton::pressed, this, [this, index] {
            if (accept_) accept_(index);
        });
        rows_.push_back(row);
    }
    // A limit of 0 or less means none, and a limit above kWidth does not widen the popup.
    const int width = width_limit_ > 0 ? std::min(kWidth, width_limit_) : kWidth;
    int y = kPad;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        SuggestionRow* row = rows_[i];
        if (i >= list.items.size()) {
            row->hide();
            continue;
        }
        row->setFont(f);
        row->set_item(i, QString(QChar(list.trigger)) + to_qstring(list.items[i]), i == list.selected);
        // The extra pixel on each side leaves room for the frame's border: at the full width a row
        // is 200 - 8 - 2 = 190 wide.
        row->setGeometry(kPad + 1, y + 1, width - 2 * kPad - 2, kRowHeight);
        row->show();
        y += kRowHeight + kPad;
    }
    // Here y already includes the gap after the last row, and 2 adds the top and bottom border.
    // Two items give 4 + 2 * 30 + 2 = 66.
    const QSize size(width, y + 2);
    setFixedSize(size);
    return size;
}

}  // namespace dovu::ui
