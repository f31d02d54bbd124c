#pragma once
// The right panel beside a note in an editor: the tab bar ("ui.outline";
// the comments tab joins it with the comments) and the outline of the
// note's headings, one row per heading ("heading:<block id>"), whose click
// moves the editor to that heading.
//
// A long note has a thousand headings or more, so the outline keeps widgets
// only for the rows in and near its viewport, all of one height: scrolling
// hands the same few row widgets the headings that come into view.

#include <QPointer>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "ui/panels/outline.hpp"

class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;

namespace dovu::ui {

class ElidedLabel;
class ListRow;

class RightPanel final : public QWidget {
    Q_OBJECT
public:
    explicit RightPanel(QWidget* parent = nullptr);
    void set_jump_handler(std::function<void(editor::BlockId)> jump) { jump_ = std::move(jump); }
    // The rows of the current editor's outline; none shows "ui.no_headings_yet".
    // `editor` tells whose outline it is: another editor's starts at the top,
    // the same editor's keeps its scroll position.
    void show_outline(const std::vector<OutlineRow>& rows, std::uint64_t editor = 0);
    int outline_builds() const { return builds_; }
    // How many row widgets the outline holds (shown or kept for reuse).
    std::size_t row_widgets() const { return pool_.size(); }
    // The comments view beside the outline, and what its two tabs do.
    void set_comments_view(QWidget* view, std::function<void()> show_outline, std::function<void()> show_comments);
    // The "common.comments" tab exists (a note with comments on screen), and
    // which of the two views is selected.
    void show_tabs(bool comments_tab, bool comments_selected);
    bool comments_selected() const { return comments_selected_; }

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // One row widget, showing the heading at `index` of rows_ or nothing.
    struct PooledRow {
        ListRow* row = nullptr;
        ElidedLabel* text = nullptr;
        QHBoxLayout* layout = nullptr;
        std::size_t index = kNoRow;
    };
    static constexpr std::size_t kNoRow = static_cast<std::size_t>(-1);
    void build();
    void build_tabs();
    // Gives the rows in and near the viewport a widget each.
    void place_rows(bool refill);
    void show_row(PooledRow& pooled, std::size_t index);
    void new_row();
    int row_height();

    std::function<void(editor::BlockId)> jump_;
    std::vector<OutlineRow> rows_;
    std::uint64_t editor_ = 0;
    bool built_ = false;
    int builds_ = 0;
    int row_height_ = 0;
    QScrollArea* outline_ = nullptr;
    QWidget* list_ = nullptr;
    QLabel* none_ = nullptr;
    std::vector<PooledRow> pool_;
    QWidget* tabs_ = nullptr;
    // The tab buttons as last built.
    QPointer<QPushButton> outline_tab_;
    QPointer<QPushButton> comments_tab_button_;
    QWidget* comments_ = nullptr;
    std::function<void()> show_outline_;
    std::function<void()> show_comments_;
    bool comments_tab_ = false;
    bool comments_selected_ = false;
};

}  // namespace dovu::ui
