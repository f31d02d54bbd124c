#pragma once
// The selection across blocks. Each block's input selects only inside
// itself; this model is the editor's own selection that spans blocks: a drag
// or a Shift+click into another block, Ctrl+A over several text blocks, or a
// Shift+arrow across a block's edge make it; it is painted across the blocks
// it covers, copied, cut, deleted or typed over, and dropped as soon as
// anything else happens. Within one block selecting is left to the input.
//
// The model belongs to one `Editor` and works on its block list; positions
// are block indexes of that list and byte offsets into the blocks' texts.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "editor/block_input.hpp"
#include "editor/keys.hpp"

namespace dovu::editor {

class Editor;

// A place in the document: block index and byte offset.
struct DocumentPosition {
    std::size_t block = 0;
    std::size_t offset = 0;
    friend auto operator<=>(const DocumentPosition&, const DocumentPosition&) = default;
};

// The selection across blocks. Start and end are the ordered anchor and
// head; an anchor equal to its head is never active.
struct DocumentSelection {
    bool active = false;
    DocumentPosition anchor;
    DocumentPosition head;
    DocumentPosition start() const { return anchor < head ? anchor : head; }
    DocumentPosition end() const { return anchor < head ? head : anchor; }
};

// The answer of `extend_by_key`.
enum class KeyOutcome : std::uint8_t { NotHandled, Handled, Swallowed };

class SelectionModel {
public:
    explicit SelectionModel(Editor& editor) : editor_(editor) {}
    SelectionModel(const SelectionModel&) = delete;
    SelectionModel& operator=(const SelectionModel&) = delete;

    const DocumentSelection& state() const { return selection_; }
    bool active() const { return selection_.active; }
    // Drops the selection (its ends are kept, inactive).
    void deactivate() { selection_.active = false; }
    // A pointer press is under way (from the press to its release).
    bool dragging() const { return drag_origin_.has_value(); }

    // ---- Pointer --------------------------------------------------------------------------
    // A left-button press in block `id`; `focus_at_press` is the block whose
    // input held the focus when the press began.
    void press(BlockId id, Point point, bool shift, std::optional<BlockId> focus_at_press);
    void drag(Point point, bool left_button_held);
    // The left button's release: true when it ended a selection across
    // blocks (nothing else is to happen for it).
    bool release();

    // ---- Keys --------------------------------------------------------------------------------
    // Ctrl+A: selects from the first text block to the end of the last;
    // false when there are not two text blocks (the input selects its own).
    bool select_all();
    // Shift+arrow with block `focused` holding the focus.
    KeyOutcome extend_by_key(Key key, std::size_t focused);
    // The selection step of the key hook, run while block `focused` has the
    // focus: true when the key was handled; false when it goes on.
    bool handle_key(const KeyPress& press, Key key, std::size_t focused);

    // ---- Content -----------------------------------------------------------------------------
    // The text between two positions: selected parts of text blocks and the
    // captions of images, one "\n" between blocks.
    std::string selected_text(DocumentPosition start, DocumentPosition end) const;
    // Joins the start block's text before `start` with the end block's text
    // after `end`, dropping the blocks between; false when nothing was
    // removed (an image at an end, an offset off a character boundary).
    bool delete_content(DocumentPosition start, DocumentPosition end);
    // The selected part of block index as a byte range, when the selection
    // is active and covers it.
    std::optional<std::pair<std::size_t, std::size_t>> selected_part(std::size_t index) const;

    // The offset of block index under a point (clamped into its text), on a
    // grapheme boundary; none for an image or an input not yet laid out.
    std::optional<std::size_t> hit_test(std::size_t index, Point point) const;

private:
    std::optional<std::size_t> offset_at_same_x(DocumentPosition from, std::size_t target) const;
    std::optional<std::size_t> offset_one_line_away(DocumentPosition position, bool upward) const;
    void collapse_focused_input();

    Editor& editor_;
    DocumentSelection selection_;
    // Where the current left-button press hit a block's text (or the anchor
    // of a Shift+click); present from the press to the release.
    std::optional<DocumentPosition> drag_origin_;
};

}  // namespace dovu::editor
