#pragma once
// One gutter cell of a row's line: the line number, the comment mark and,
// where commenting is possible, the hover control that asks for a line
// comment. Only what differs is redrawn when the cell is handed to another
// line.

#include <QAbstractButton>
#include <QString>

#include <cstdint>

#include "editor/gutter/gutter.hpp"

namespace dovu::ui {

class GutterCellButton final : public QAbstractButton {
    Q_OBJECT
public:
    explicit GutterCellButton(QWidget* parent);
    // `comments`: how many comments the line has, said in its name.
    void set_cell(const editor::GutterCell& cell, std::uint64_t line_number, std::uint32_t comments = 0);
    const editor::GutterCell& cell() const { return cell_; }
    QSize sizeHint() const override { return {cell_.width, 23}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    editor::GutterCell cell_;
    std::uint64_t line_number_ = 0;
    QString number_;
    bool fresh_ = true;
};

}  // namespace dovu::ui
