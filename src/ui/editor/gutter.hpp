#pragma once
// The gutter cells of one row: a cell at the top of each of its lines with
// the line number, the comment mark and, where commenting is possible, the
// hover control that asks for a line comment.

#include <QAbstractButton>
#include <QPointer>

#include <functional>
#include <vector>

#include "editor/editor.hpp"
#include "editor/rows.hpp"

class QTextEdit;

namespace dovu::ui {

class GutterCellButton final : public QAbstractButton {
    Q_OBJECT
public:
    explicit GutterCellButton(QWidget* parent);
    void set_cell(const editor::GutterCell& cell, std::uint64_t line_number);
    const editor::GutterCell& cell() const { return cell_; }
    QSize sizeHint() const override { return {cell_.width, 23}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    editor::GutterCell cell_;
    QString number_;
};

class RowGutter {
public:
    // `request` is called with the line (in the block) of a clicked cell.
    explicit RowGutter(std::function<void(std::uint64_t)> request) : request_(std::move(request)) {}
    ~RowGutter();
    RowGutter(const RowGutter&) = delete;
    RowGutter& operator=(const RowGutter&) = delete;
    // Places one cell per line of the row inside `row_widget`, at the line
    // tops (row coordinates) given, right-aligned in the `left` px gutter.
    void update(editor::Editor& editor, const editor::BlockRow& row, QWidget* row_widget,
                const std::vector<int>& line_tops, int line_height, int left);
    const std::vector<QPointer<GutterCellButton>>& cells() const { return cells_; }

private:
    std::function<void(std::uint64_t)> request_;
    std::vector<QPointer<GutterCellButton>> cells_;
};

// The top of every "\n"-line of a block's input, in the coordinates of the
// input's parent.
std::vector<int> line_tops_of(const QTextEdit& edit);

}  // namespace dovu::ui
