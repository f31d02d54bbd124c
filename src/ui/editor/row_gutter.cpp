/*
 * Places the buttons of one row's gutter beside the lines that are in view. visible_lines_of asks
 * the text layout which lines start inside the clip and numbers them, soft-joined pieces left out;
 * its result has the form RowGutter::update takes. update then gives each line that needs one a
 * button from a pool that grows on demand and is reused from call to call. A click goes back
 * through the request callback with the line the button holds at that moment.
 */
#include "ui/editor/row_gutter.hpp"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextEdit>

#include "i18n/i18n.hpp"
#include "ui/app_state.hpp"
#include "ui/editor/text_pieces.hpp"
#include "ui/icon.hpp"
#include "ui/text.hpp"
#include "ui/theme_apply.hpp"

namespace dovu::ui {

RowGutter::~RowGutter() {
    // Cells are children of the row widget, so Qt may have deleted them with it; their QPointer is
    // null then. deleteLater lets a cell that is still handling an event finish first.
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
        // With a clip of [0, 100) a line at 77 gets its cell (77 + 23 = 100), one at 78 does not.
        if (line.top < clip_top || line.top + kGutterCellHeight > clip_bottom) continue;
        const std::uint64_t l = line.line;
        const std::optional<bool> marker = editor.comment_gutter().marker(row.index, l);
        const editor::GutterCell cell =
            editor::gutter_cell(editor.comment_gutter().enabled(), editor.comment_gutter().adding_allowed(), marker, numbers);
        // A placeholder uses up no button, so the buttons in use stay packed at the front of
        // cells_.
        if (cell.placeholder) continue;
        if (used == cells_.size() || !cells_[used]) {
            auto* button = new GutterCellButton(row_widget);
            // The line is read at the click, not captured: the button is handed to other lines by
            // later updates.
            QObject::connect(button, &QAbstractButton::clicked, button, [this, button] {
                if (request_) request_(button->property("line").toULongLong());
            });
            if (used == cells_.size()) cells_.emplace_back(button);
            else cells_[used] = button;
        }
        GutterCellButton* button = cells_[used];
        button->setProperty("line", QVariant::fromValue<qulonglong>(l));
        button->set_cell(cell, row.first_line + l, marker ? editor.comment_gutter().comments(row.index, l) : 0);
        const int top = line.top + std::max(0, (line_height - kGutterCellHeight) / 2);
        // The cell ends 4 px before `left`: with left 60 and a width of 40 it starts at 16.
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
    // The pieces of a long line (see text_pieces.hpp) are one line, with
    // one number, at its first piece.
    std::uint64_t joins = 0;
    if (has_joins(*document))
        for (QTextBlock before = document->begin(); before.isValid() && before != block; before = before.next())
            joins += is_joined(before) ? 1 : 0;
    for (; block.isValid(); block = block.next()) {
        const bool joined = is_joined(block);
        joins += joined ? 1 : 0;
        const int top = offset + static_cast<int>(layout->blockBoundingRect(block).top());
        // Blocks come top to bottom, so the first one below the clip ends the walk.
        if (top >= clip_bottom) break;
        if (top >= clip_top && !joined)
            lines.push_back({static_cast<std::uint64_t>(block.blockNumber()) - joins, top});
    }
    return lines;
}

}  // namespace dovu::ui
