#include "ui/editor/row_gutter.hpp"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QTextBlock>
#include <QTextEdit>

#include "i18n/i18n.hpp"
#include "ui/app_state.hpp"
#include "ui/icon.hpp"
#include "ui/text.hpp"
#include "ui/theme_apply.hpp"

namespace dovu::ui {

GutterCellButton::GutterCellButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
}

void GutterCellButton::set_cell(const editor::GutterCell& cell, std::uint64_t line_number) {
    // A cell handed to another line (scrolling) or given other marks
    // changes only what differs.
    // Read as its line ("Line 12"), in the language of the moment.
    const QString name = to_qstring(translate_with("collaboration.line_2", {{"number", std::to_string(line_number)}}));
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
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The keyboard's focus shows as the pointer's hover does.
    const bool hover = (underMouse() || hasFocus()) && cell_.clickable;
    if (hover) fill_highlight(p, rect(), 4);
    if (cell_.marker) {
        const QColor tint = to_qcolor(*cell_.marker ? c.primary : c.muted);
        p.drawPixmap(4, 5, tinted_icon("icons/comment.svg", tint, 13));
    }
    QFont small = font();
    small.setPixelSize(12);
    p.setFont(small);
    if (cell_.show_number && !(hover && cell_.number_hides_on_hover)) {
        p.setPen(to_qcolor(c.muted));
        p.drawText(rect().adjusted(14, 0, 0, 0), Qt::AlignCenter, number_);
    }
    if (hover && cell_.overlay != editor::GutterCell::Overlay::None) {
        const QRect area = rect().adjusted(cell_.show_number ? 14 : 0, 0, 0, 0);
        if (cell_.overlay == editor::GutterCell::Overlay::Plus) {
            QFont plus = font();
            plus.setPixelSize(17);
            p.setFont(plus);
            p.setPen(to_qcolor(c.muted));
            p.drawText(area, Qt::AlignCenter, QStringLiteral("+"));
        } else {
            const QPixmap icon = tinted_icon("icons/search.svg", to_qcolor(c.muted), 13);
            p.drawPixmap(area.center().x() - 6, area.center().y() - 6, icon);
        }
    }
    if (cell_.unread_dot) {
        p.setPen(Qt::NoPen);
        p.setBrush(to_qcolor(c.danger));
        p.drawEllipse(QRect(14, 2, 6, 6));
    }
}

RowGutter::~RowGutter() {
    for (auto& cell : cells_)
        if (cell) cell->deleteLater();
}

void RowGutter::update(editor::Editor& editor, const editor::BlockRow& row, QWidget* row_widget,
                       const std::vector<GutterLine>& lines, int line_height, int left, int clip_top,
                       int clip_bottom) {
    const Preferences* preferences = app_preferences();
    const bool numbers = preferences == nullptr || preferences->line_numbers;
    std::size_t used = 0;
    for (const GutterLine& line : lines) {
        if (line.top < clip_top || line.top + kGutterCellHeight > clip_bottom) continue;
        const std::uint64_t l = line.line;
        const std::optional<bool> marker = editor.comment_marker(row.index, l);
        const editor::GutterCell cell =
            editor::gutter_cell(editor.comment_gutter_enabled(), editor.adding_comments_allowed(), marker, numbers);
        if (cell.placeholder) continue;
        if (used == cells_.size() || !cells_[used]) {
            auto* button = new GutterCellButton(row_widget);
            QObject::connect(button, &QAbstractButton::clicked, button, [this, button] {
                if (request_) request_(button->property("line").toULongLong());
            });
            if (used == cells_.size()) cells_.emplace_back(button);
            else cells_[used] = button;
        }
        GutterCellButton* button = cells_[used];
        button->setProperty("line", QVariant::fromValue<qulonglong>(l));
        button->set_cell(cell, row.first_line + l);
        const int top = line.top + std::max(0, (line_height - kGutterCellHeight) / 2);
        const QRect geometry(std::max(0, left - cell.width - 4), top, cell.width, kGutterCellHeight);
        if (button->geometry() != geometry) button->setGeometry(geometry);
        if (button->isHidden()) button->show();
        ++used;
    }
    for (std::size_t i = used; i < cells_.size(); ++i)
        if (cells_[i] && !cells_[i]->isHidden()) cells_[i]->hide();
}

std::vector<GutterLine> visible_lines_of(const QTextEdit& edit, int clip_top, int clip_bottom) {
    std::vector<GutterLine> lines;
    const QTextDocument* document = edit.document();
    QAbstractTextDocumentLayout* layout = document->documentLayout();
    if (layout == nullptr || clip_bottom <= clip_top) return lines;
    const int offset = edit.y();
    // The line at the clip's top, then back while an earlier one still
    // starts inside the clip (the hit may land a line late).
    const int position = layout->hitTest(QPointF(1, std::max(0, clip_top - offset)), Qt::FuzzyHit);
    QTextBlock block = document->findBlock(std::max(0, position));
    if (!block.isValid()) block = document->begin();
    while (block.previous().isValid() &&
           offset + static_cast<int>(layout->blockBoundingRect(block.previous()).top()) >= clip_top)
        block = block.previous();
    for (; block.isValid(); block = block.next()) {
        const int top = offset + static_cast<int>(layout->blockBoundingRect(block).top());
        if (top >= clip_bottom) break;
        if (top >= clip_top) lines.push_back({static_cast<std::uint64_t>(block.blockNumber()), top});
    }
    return lines;
}

}  // namespace dovu::ui
