#include "ui/editor/gutter_cell_button.hpp"

#include <QPainter>

#include "i18n/i18n.hpp"
#include "ui/icon.hpp"
#include "ui/text.hpp"
#include "ui/theme_apply.hpp"

namespace dovu::ui {

GutterCellButton::GutterCellButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
}

void GutterCellButton::set_cell(const editor::GutterCell& cell, std::uint64_t line_number, std::uint32_t comments) {
    // A cell handed to another line (scrolling) or given other marks
    // changes only what differs.
    // Read as its line ("Line 12"), with the comments its mark stands for
    // ("Line 12, 2 comments"), in the language of the moment.
    const std::string number = std::to_string(line_number);
    const QString name = to_qstring(
        comments == 0   ? translate_with("collaboration.line_2", {{"number", number}})
        : comments == 1 ? translate_with("collaboration.line_with_a_comment", {{"number", number}})
                        : translate_with("collaboration.line_with_comments",
                                         {{"number", number}, {"count", std::to_string(comments)}}));
    if (accessibleName() != name) setAccessibleName(name);
    if (!fresh_ && cell == cell_ && line_number == line_number_) return;
    if (fresh_ || line_number != line_number_) {
        line_number_ = line_number;
        number_ = QString::number(line_number);
        setObjectName(QString::fromStdString(editor::gutter_cell_id(line_number)));
    }
    if (fresh_ || cell.clickable != cell_.clickable) {
        setEnabled(cell.clickable);
        // A click leaves the focus in the text; Tab reaches a cell that
        // does something, and Space presses it.
        setFocusPolicy(cell.clickable ? Qt::TabFocus : Qt::NoFocus);
        setCursor(cell.clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }
    fresh_ = false;
    cell_ = cell;
    update();
}

void GutterCellButton::paintEvent(QPaintEvent*) {
    const ThemePalette& c = applied_theme_palette();
    // Text and glyphs over the hover's soft accent as well as over the page.
    const QColor muted = to_qcolor(applied_theme_inks().muted);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The keyboard's focus shows as the pointer's hover does.
    const bool hover = (underMouse() || hasFocus()) && cell_.clickable;
    if (hover) fill_hover(p, rect(), 4);
    if (cell_.marker) {
        const QColor tint = *cell_.marker ? to_qcolor(c.primary) : muted;
        p.drawPixmap(4, 5, tinted_icon("icons/comment.svg", tint, 13));
    }
    QFont small = font();
    small.setPixelSize(12);
    p.setFont(small);
    if (cell_.show_number && !(hover && cell_.number_hides_on_hover)) {
        p.setPen(muted);
        p.drawText(rect().adjusted(14, 0, 0, 0), Qt::AlignCenter, number_);
    }
    if (hover && cell_.overlay != editor::GutterCell::Overlay::None) {
        const QRect area = rect().adjusted(cell_.show_number ? 14 : 0, 0, 0, 0);
        if (cell_.overlay == editor::GutterCell::Overlay::Plus) {
            QFont plus = font();
            plus.setPixelSize(17);
            p.setFont(plus);
            p.setPen(muted);
            p.drawText(area, Qt::AlignCenter, QStringLiteral("+"));
        } else {
            const QPixmap icon = tinted_icon("icons/search.svg", muted, 13);
            p.drawPixmap(area.center().x() - 6, area.center().y() - 6, icon);
        }
    }
    if (cell_.unread_dot) {
        p.setPen(Qt::NoPen);
        p.setBrush(to_qcolor(c.danger));
        p.drawEllipse(QRect(14, 2, 6, 6));
    }
}

}  // namespace dovu::ui
