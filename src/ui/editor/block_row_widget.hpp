#pragma once
// One row of the editor on screen: the widgets of one block around its
// input (the fold button, the task box, the list prefix, the code bar, an
// image's frame) and its gutter cells. Only the editor view makes rows.

#include <QAccessible>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "editor/editor.hpp"
#include "editor/rows.hpp"
#include "ui/editor/editor_view.hpp"
#include "ui/editor/row_gutter.hpp"
#include "ui/editor/image_frame.hpp"

class QLabel;
class QToolButton;

namespace dovu::ui {

// Measures the rows and the list share.
inline constexpr int kRightPadding = 16;  // 1 rem
inline constexpr int kCodeBarHeight = 24;
inline constexpr int kCodePadding = 8;

using editor::BlockId;

class BlockRowWidget final : public QWidget {
public:
    BlockRowWidget(EditorView& view, BlockId id, QWidget* parent)
        : QWidget(parent), view_(view), id_(id), gutter_([this](std::uint64_t line) { request_line_comment(line); }) {
        setObjectName(QStringLiteral("text-block"));
    }
    BlockId id() const { return id_; }
    // Drops what the background still does for the row (an image's decode
    // or opening).
    void drop_results() {
        if (frame_ != nullptr) frame_->drop_results();
    }
    // Brings the row up to the block and lays it out at the width; returns
    // its height.
    int update_row(editor::Editor& editor, const editor::BlockRow& row, bool hint, int width, int left);
    // Gives the lines inside the clip area [clip_top, clip_bottom) (row
    // coordinates: the part of the row the list shows) their gutter cells.
    void place_gutter(editor::Editor& editor, const editor::BlockRow& row, int clip_top, int clip_bottom);
    // The row's focus stops in the order Tab takes them, as a line is read:
    // the gutter's line buttons, the fold button, the check box, the code
    // language, the text (or an image's caption), an image's remove button.
    std::vector<QWidget*> focus_stops() const;

private:
    void update_text_row(editor::Editor& editor, const editor::BlockRow& row, const TextBlock& text,
                         QtBlockInput& input, bool hint);
    void request_line_comment(std::uint64_t line) {
        if (editor::Editor* editor = view_.editor())
            if (const auto index = editor->index_of(id_)) editor->request_line_comment(*index, line);
    }
    int update_image_row(editor::Editor& editor, const Attachment& image, BlockTextEdit* caption, QtBlockInput& input,
                         int width, int left);
    // The parts of a text row before its text. Each takes the left edge of
    // what follows it and returns it moved past its own control; one that has
    // nothing to show hides its control.
    int update_row_background(const TextBlock& text, int x);
    int update_fold_button(editor::Editor& editor, const editor::BlockRow& row, const TextBlock& text,
                           int line_height, int x);
    int update_task_box(const TextBlock& text, int x);
    int update_list_prefix(const editor::BlockRow& row, const TextBlock& text, int line_height, int x);
    // The code block's language button, at the right of its bar.
    void update_language_button(editor::Editor& editor, const TextBlock& text, int width);
    // A button that runs `action` on the row's block when clicked.
    QToolButton* new_block_button(const QString& name, QAccessible::Role role, void (editor::Editor::*action)(BlockId));
    EditorView& view_;
    BlockId id_;
    RowGutter gutter_;
    // What the gutter is placed by: an image row's one line, or the lines of
    // the text input; none before the row was laid out.
    enum class GutterLines : std::uint8_t { None, Image, Text } gutter_lines_ = GutterLines::None;
    int gutter_line_height_ = 24;
    int gutter_left_ = 0;
    QtBlockInput* attached_ = nullptr;
    std::optional<TextStyle> styled_as_;
    // The fold button's icon as last drawn: open or not, and in which colour.
    std::optional<std::pair<bool, std::uint32_t>> fold_icon_;
    QToolButton* fold_ = nullptr;
    QToolButton* check_ = nullptr;
    QLabel* prefix_ = nullptr;
    QToolButton* language_ = nullptr;
    ImageFrame* frame_ = nullptr;
    QLabel* file_name_ = nullptr;
    QToolButton* remove_ = nullptr;
};

}  // namespace dovu::ui
