#pragma once
// What the editor model needs of the world around it, so that all of its
// logic runs without a window: one input per block (`BlockInput`) and the
// view that lays the rows out and creates those inputs (`EditorHost`).
//
// Offsets are UTF-8 byte offsets into the block's text throughout; an
// implementation over a toolkit that counts otherwise converts at its edge.
// Coordinates are those of the block list's content: x from the list's left
// edge, y from the top of its first row, growing downwards, independent of
// scrolling.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace dovu::editor {

// Unique within one editor, never reused.
using BlockId = std::uint64_t;

struct Point {
    double x = 0;
    double y = 0;
};

// Bounds of a collapsed caret.
struct CaretBounds {
    double x = 0;
    double y = 0;  // top
    double width = 0;
    double height = 0;
    double bottom() const { return y + height; }
};

// The input's own selection: where it started and the end that moves.
struct InputSelection {
    std::size_t anchor = 0;
    std::size_t head = 0;
    bool empty() const { return anchor == head; }
    std::size_t start() const { return anchor < head ? anchor : head; }
    std::size_t end() const { return anchor < head ? head : anchor; }
};

// What an input reports to the editor. Change follows every change of the
// input's text, whoever made it; Focus and Blur follow the keyboard focus.
enum class InputEvent : std::uint8_t { Change, Focus, Blur };

class BlockInput;
// Where an input sends its events; the input passes itself as the sender.
using InputListener = std::function<void(BlockInput& sender, InputEvent event)>;

// The text input of one text block, or the caption input of an image block.
// Dropping it ends its events; a toolkit implementation may destroy its
// widget later, but never reports after it was dropped.
class BlockInput {
public:
    virtual ~BlockInput() = default;

    virtual std::string text() const = 0;
    virtual InputSelection selection() const = 0;
    // While an input-method composition is active: where its marked text
    // stands in `text()` (toolkits that keep the marked text out of the
    // text until it is committed give the empty range at the caret); none
    // when nothing is being composed.
    virtual std::optional<std::pair<std::size_t, std::size_t>> composition() const = 0;
    virtual bool has_focus() const = 0;
    // Whether the window's keys go to this input once the window is in front
    // again: the focus itself, or, while the window is in the background,
    // the window's remembered focus.
    virtual bool holds_window_focus() const { return has_focus(); }

    // A collapsed caret at the offset (clamped to the text, snapped to a
    // character boundary) and the keyboard focus.
    virtual void set_caret(std::size_t offset) = 0;
    // Selects from anchor to head (both clamped and snapped) without moving
    // the focus.
    virtual void select(std::size_t anchor, std::size_t head) = 0;
    // Replaces the selection (or inserts at the caret) with `text` as the
    // input's own edit would, and collapses the caret after it. Reports a
    // Change like any other edit.
    virtual void replace_selection(std::string_view text) = 0;
    virtual void set_placeholder(std::string_view text) = 0;
    // Read-only inputs still move the caret, select and copy.
    virtual void set_read_only(bool read_only) = 0;

    // Layout, in content coordinates; none before the input was laid out.
    virtual std::optional<CaretBounds> caret_bounds(std::size_t offset) const = 0;
    // The offset nearest to a point inside the input's text area.
    virtual std::optional<std::size_t> offset_at(Point point) const = 0;
};

// Text and Caption inputs belong to blocks; a Search input is the single-line
// search field of the slash palette or of its emoji picker.
enum class InputKind : std::uint8_t { Text, Caption, Search };

// What the editor is given to create an input.
struct InputSetup {
    BlockId id = 0;
    InputKind kind = InputKind::Text;
    std::string text;
    std::string placeholder;
    bool read_only = false;
    InputListener listener;
};

// Vertical bounds of one row in content coordinates.
struct RowBounds {
    double top = 0;
    double bottom = 0;
};

// The view the editor lives in.
class EditorHost {
public:
    virtual ~EditorHost() = default;

    virtual std::unique_ptr<BlockInput> create_input(InputSetup setup) = 0;
    // The editor's state changed: draw it again (soon, not necessarily now).
    virtual void render() = 0;
    // Brings a row (its position among the visible blocks) into view.
    virtual void scroll_to_row(std::size_t row) = 0;
    // Bounds of a row as last laid out; none when the view does not know them.
    virtual std::optional<RowBounds> row_bounds(std::size_t row) const = 0;
    // The visible part of the list: its top in content coordinates (the
    // scroll offset, 0 or more) and its height.
    virtual double scroll_top() const = 0;
    virtual double viewport_height() const = 0;
    // The largest scroll_top.
    virtual double max_scroll_top() const = 0;
    virtual void set_scroll_top(double top) = 0;
    // Scrolls so that a row stands at the top of the view (as far as the
    // list can scroll).
    virtual void scroll_row_to_top(std::size_t row) {
        if (const auto bounds = row_bounds(row)) set_scroll_top(bounds->top < max_scroll_top() ? bounds->top : max_scroll_top());
    }
    virtual void write_clipboard(std::string_view text) = 0;
};

}  // namespace dovu::editor
