#pragma once
// The comments tab of the right panel: the source tabs of a hosted note, the
// line filter, the threads ("comment-threads") with their reply, resolve and
// jump buttons, the reply banner, the comment input with its #tag and
// @mention list, and "post-comment". It renders the `CommentsModel` and
// forwards clicks, keys and input changes to it.

#include <QWidget>

#include <optional>
#include <string>
#include <vector>

#include "ui/comments/comments_model.hpp"
#include "ui/comments/comment_input_edit.hpp"

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace dovu::ui {

class SuggestionPopup;

// What one thread row shows; rows are made again only when these or the
// comments change.
struct CommentRowView {
    // The comment's place in the panel's copy of the shown comments.
    std::size_t index = 0;
    std::size_t depth = 0;
    // Depth 0 with a block index: the line's number in the note (0: no
    // editor to count in).
    std::optional<std::uint64_t> jump_line;
    bool focused = false;
    bool reply = false;
    bool resolve = false;  // "resolve" or "reopen" is offered
    bool busy = false;
    friend bool operator==(const CommentRowView&, const CommentRowView&) = default;
};

class CommentsPanel final : public QWidget {
    Q_OBJECT
public:
    explicit CommentsPanel(CommentsModel& model, QWidget* parent = nullptr);
    ~CommentsPanel() override;
    // Draws the model's composer (the panel shows only while it is the
    // current target's).
    void refresh();
    // How many thread rows exist as widgets: those in view and a screen
    // below; scrolling or moving the focus down makes the next ones.
    int made_rows() const { return static_cast<int>(rows_.size()); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void build();
    void take_input_text();
    void take_input_state();
    void take_new_composer(const CommentComposer& c);
    void refresh_header(const CommentComposer& c, editor::Editor* editor);
    void refresh_threads(const CommentComposer& c, editor::Editor* editor, bool posting);
    void refresh_composer(const CommentComposer& c);
    // A change of the input alone (a key typed, the caret moved): the
    // composer is drawn again, not the threads nor the rest of the window.
    bool draw_input();
    void show_rows(std::vector<CommentRowView> rows);
    // Keeps the rows already made when the new views show the same
    // comments in the same places (a comment posted adds its row, a job
    // that starts or ends only turns the buttons off or on): a row that
    // changed is made again alone, and the rest come as they come into
    // view. False when the threads were reordered or a made row's comment
    // changed: then every row is made again.
    bool update_rows(const std::vector<Comment>& previous, std::vector<CommentRowView> rows);
    // Puts a row made again in the keyboard's order, after the controls of
    // the rows above it and before those below.
    void chain_row(std::size_t at);
    void make_more_rows(std::size_t up_to);
    // How many rows it takes to hold the comment the composer focuses.
    std::size_t rows_up_to_focus() const;
    void fill_view();
    int row_height(QWidget* row) const;
    QWidget* make_row(const CommentRowView& row);
    void apply_scroll();
    void retranslate();

    CommentsModel& model_;
    QWidget* tabs_ = nullptr;
    QPushButton* sharing_tab_ = nullptr;
    QPushButton* mine_tab_ = nullptr;
    QWidget* header_ = nullptr;
    QLabel* line_label_ = nullptr;
    QPushButton* all_lines_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QLabel* error_ = nullptr;
    QScrollArea* threads_ = nullptr;
    QWidget* list_ = nullptr;
    QVBoxLayout* list_layout_ = nullptr;
    QLabel* empty_ = nullptr;
    QWidget* composer_area_ = nullptr;
    QWidget* banner_ = nullptr;
    QLabel* banner_text_ = nullptr;
    QPushButton* cancel_reply_ = nullptr;
    CommentInputEdit* input_ = nullptr;
    SuggestionPopup* popup_ = nullptr;
    QPushButton* post_ = nullptr;

    // The comments the rows show, as they were last drawn, and their thread
    // order (places in `shown_` with their depth); made again only when the
    // comments or the line filter change.
    std::vector<Comment> shown_;
    std::optional<CommentAnchor> threads_anchor_;
    std::vector<std::pair<std::size_t, std::size_t>> threads_order_;
    bool threads_known_ = false;
    std::vector<CommentRowView> views_;
    std::vector<QWidget*> rows_;
    // The last control of the last row made: the next row's controls follow
    // it in the keyboard's order.
    QWidget* last_control_ = nullptr;
    // The made rows' height at the width it was measured for.
    int made_height_ = 0;
    int heights_width_ = -1;
    std::optional<Uuid> composer_id_;
    std::uint64_t input_revision_ = 0;
    std::uint64_t scroll_request_ = 0;
    bool taking_text_ = false;
    bool fading_ = false;
};

}  // namespace dovu::ui
