#pragma once
// The gutter cells of one row: a cell at the top of each of its lines with
// the line number, the comment mark and, where commenting is possible, the
// hover control that asks for a line comment.

#include <QPointer>

#include <functional>
#include <vector>

#include "editor/editor.hpp"
#include "editor/rows.hpp"
#include "ui/editor/gutter_cell_button.hpp"

class QTextEdit;

namespace dovu::ui {

// One line of a row that may get a cell: its line in the block and its top
// in the row's coordinates.
struct GutterLine {
    std::uint64_t line = 0;
    int top = 0;
    friend bool operator==(const GutterLine&, const GutterLine&) = default;
};

// The height of a cell; a line gets one only when the whole cell fits.
inline constexpr int kGutterCellHeight = 23;

class RowGutter {
public:
    // `request` is called with the line (in the block) of a clicked cell.
    explicit RowGutter(std::function<void(std::uint64_t)> request) : request_(std::move(request)) {}
    ~RowGutter();
    RowGutter(const RowGutter&) = delete;
    RowGutter& operator=(const RowGutter&) = delete;
    // Places a cell inside `row_widget` at each of `lines` whose top lies in
    // the clip area [clip_top, clip_bottom) with room for the whole cell
    // below it (row coordinates), right-aligned in the `left` px gutter.
    // Cells are kept and handed to other lines as the row scrolls; the
    // ones left over are hidden.
    void update(editor::Editor& editor, const editor::BlockRow& row, QWidget* row_widget,
                const std::vector<GutterLine>& lines, int line_height, int left, int clip_top, int clip_bottom);
    const std::vector<QPointer<GutterCellButton>>& cells() const { return cells_; }

private:
    std::function<void(std::uint64_t)> request_;
    std::vector<QPointer<GutterCellButton>> cells_;
};

// The "\n"-lines of a block's input whose tops lie in [clip_top,
// clip_bottom) of the input's parent, with those tops, first to last. Only
// the lines there are looked at, however long the text.
std::vector<GutterLine> visible_lines_of(const QTextEdit& edit, int clip_top, int clip_bottom);

}  // namespace dovu::ui
