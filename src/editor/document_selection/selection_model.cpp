// The selection across blocks: the pointer handlers that make it, Ctrl+A and
// Shift+arrows, the text it copies and the removal of its content.

#include "editor/document_selection/selection_model.hpp"

#include <algorithm>

#include "editor/editor.hpp"
#include "editor/rows.hpp"
#include "unicode/unicode.hpp"
#include "utf8/utf8.hpp"

namespace dovu::editor {

namespace {

// The grapheme boundary nearest to an offset.
std::size_t nearest_grapheme_boundary(std::string_view text, std::size_t offset) {
    // Needs a list that is never empty: the first boundary is the starting guess, even for text of
    // no length.
    const auto boundaries = unicode::grapheme_boundaries(text);
    std::size_t best = boundaries.front();
    for (std::size_t b : boundaries) {
        const auto distance = [offset](std::size_t x) { return x > offset ? x - offset : offset - x; };
        // Strictly nearer wins, so halfway between two boundaries the lower one is kept: between 5
        // and 9, offset 7 gives 5 and offset 8 gives 9.
        if (distance(b) < distance(best)) best = b;
    }
    return best;
}

// Gives the next stop for a caret in whole graphemes. An "e" followed by a two-byte combining
// accent has boundaries 0 and 3, so one step goes from 0 to 3 and back, never in between.
std::size_t next_grapheme_boundary(std::string_view text, std::size_t offset, bool forward) {
    const auto boundaries = unicode::grapheme_boundaries(text);
    if (forward) {
        for (std::size_t b : boundaries)
            if (b > offset) return b;
        return text.size();
    }
    // The test comes before the decrement, so k runs from the last index down to 0 without the
    // unsigned counter wrapping.
    for (std::size_t k = boundaries.size(); k-- > 0;)
        if (boundaries[k] < offset) return boundaries[k];
    return 0;
}

// A character of 32 to 126 or 160 and above.
bool has_printable(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        // Works on code points, not bytes, since the bytes of a longer character would fall into
        // the wrong ranges. One match is enough: a lone tab (9) or DEL (127) gives false, "é"
        // (233) gives true.
        const utf8::Decoded d = utf8::decode_at(text, i);
        if ((d.code_point >= 32 && d.code_point <= 126) || d.code_point >= 160) return true;
        i += d.length;
    }
    return false;
}

}  // namespace

// ---- Positions in blocks ----------------------------------------------------------------------

std::optional<std::size_t> SelectionModel::hit_test(std::size_t index, Point point) const {
    const BlockInput* input = editor_.input_at(index);
    const auto& blocks = editor_.blocks();
    // The index is checked before it is used, so one past the list ends in nullopt like an image
    // or a block without an input.
    const TextBlock* block = index < blocks.size() ? blocks[index].block.as_text() : nullptr;
    if (input == nullptr || block == nullptr) return std::nullopt;
    const auto first = input->caret_bounds(0);
    const auto last = input->caret_bounds(block->text.size());
    if (!first || !last) return std::nullopt;
    const double low = first->y + 1;
    const double high = std::max(low, last->bottom() - 1);
    // Only the left side is limited in x; a point far to the right is left for the input to
    // resolve. In y the point is held within the text, so a drag above the block reaches its first
    // line and one below its last.
    const Point clamped{std::max(point.x, first->x), std::clamp(point.y, low, high)};
    const auto offset = input->offset_at(clamped);
    if (!offset) return std::nullopt;
    // Snapping keeps both ends of a selection off the middle of a grapheme, and therefore on
    // character boundaries, which delete_content insists on.
    return nearest_grapheme_boundary(block->text, std::min(*offset, block->text.size()));
}

std::optional<std::size_t> SelectionModel::offset_at_same_x(DocumentPosition from, std::size_t target) const {
    const BlockInput* input = editor_.input_at(from.block);
    if (input == nullptr) return std::nullopt;
    const auto caret = input->caret_bounds(from.offset);
    if (!caret) return std::nullopt;
    // The y passed on usually lies outside the target block; hit_test pulls it to the nearest
    // line, so only x really decides the offset.
    return hit_test(target, {caret->x, caret->y + caret->height / 2});
}

std::optional<std::size_t> SelectionModel::offset_one_line_away(DocumentPosition position, bool upward) const {
    const BlockInput* input = editor_.input_at(position.block);
    if (input == nullptr) return std::nullopt;
    const auto caret = input->caret_bounds(position.offset);
    if (!caret) return std::nullopt;
    const double middle = caret->y + caret->height / 2;
    // Probing from the middle of the caret leaves half a line of slack either way: with y 200 and
    // height 18 the middle is 209, and the probes go to 191 and 227.
    return hit_test(position.block, {caret->x, upward ? middle - caret->height : middle + caret->height});
}

std::optional<std::pair<std::size_t, std::size_t>> SelectionModel::selected_part(std::size_t index) const {
    const auto& blocks = editor_.blocks();
    // An empty text block inside the selection still gives a part, {0, 0}; nullopt is for blocks
    // outside it, images and an inactive selection.
    if (!selection_.active || index >= blocks.size()) return std::nullopt;
    const DocumentPosition start = selection_.start();
    const DocumentPosition end = selection_.end();
    if (index < start.block || index > end.block) return std::nullopt;
    const TextBlock* text = blocks[index].block.as_text();
    if (text == nullptr) return std::nullopt;
    const std::size_t len = text->text.size();
    const std::size_t from = index == start.block ? std::min(start.offset, len) : 0;
    const std::size_t to = index == end.block ? std::min(end.offset, len) : len;
    // The max keeps the part from running backwards, so its length can be taken without wrapping.
    return std::pair{from, std::max(from, to)};
}

// The focused input's own selection collapses to its caret, so that only
// the selection across blocks is painted.
void SelectionModel::collapse_focused_input() {
    if (const auto focused = editor_.focused_block_index()) {
        BlockInput* input = editor_.input_at(*focused);
        // The head is the end that moves, so the caret stays where the user last put it. The input
        // is used unchecked, which relies on a focused block having one.
        input->set_caret(input->selection().head);
    }
}

// ---- Pointer --------------------------------------------------------------------------------------

void SelectionModel::press(BlockId id, Point point, bool shift, std::optional<BlockId> focus_at_press) {
    // Saved before the reset below, as both are needed again: the anchor for a Shift+press and the
    // flag to know that an old selection has to be erased from the screen.
    const bool was_active = selection_.active;
    const DocumentPosition anchor = selection_.anchor;
    selection_.active = false;
    drag_origin_.reset();
    const auto& blocks = editor_.blocks();
    const auto index = editor_.index_of(id);
    std::optional<std::size_t> hit;
    if (index && blocks[*index].block.is_text() && blocks[*index].input) {
        hit = hit_test(*index, point);
        // This position becomes the anchor if a drag leaves the block. A press on an image sets
        // none, and drag then does nothing.
        if (hit) drag_origin_ = DocumentPosition{*index, *hit};
    }
    if (shift) {
        std::optional<DocumentPosition> from;
        if (was_active) {
            from = anchor;
        } else if (const auto focused = focus_at_press ? editor_.index_of(*focus_at_press) : std::nullopt;
                   focused && blocks[*focused].block.is_text()) {
            // The focused input's anchor and not its caret is used, so text already selected there
            // stays part of the longer selection.
            if (const auto ends = editor_.input_selection_ends(*focused)) from = DocumentPosition{*focused, ends->anchor};
        }
        if (from) {
            // Replaces the pressed position, so that dragging on after a Shift+press keeps
            // extending from the old anchor.
            drag_origin_ = *from;
            // With no earlier selection and both ends in one block there is nothing to do here:
            // the input extends its own selection.
            if (hit && (was_active || *index != from->block)) {
                selection_.anchor = *from;
                selection_.head = DocumentPosition{*index, *hit};
                selection_.active = selection_.anchor != selection_.head;
            }
        }
    }
    // Covers a selection that has just gone as well as one that has just appeared; a plain press
    // with neither costs no render.
    if (was_active || selection_.active) editor_.render();
}

void SelectionModel::drag(Point point, bool left_button_held) {
    if (!left_button_held || !drag_origin_) return;
    EditorHost& host = editor_.host_;
    const auto& blocks = editor_.blocks();
    const double top = host.scroll_top();
    const double bottom = top + host.viewport_height();
    // The limited y is used only to pick the row; the edge test at the end works on the pointer's
    // real y.
    const double y = std::clamp(point.y, top, std::max(top, bottom));

    std::optional<std::size_t> best;
    double best_distance = 0;
    HiddenRule rule;
    std::size_t row = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (rule.hidden(blocks[i].block, editor_.is_collapsed(blocks[i].id))) continue;
        // Counted before the text test because an image takes up a row too: after text and image,
        // the next visible block is row 2.
        const std::size_t this_row = row++;
        if (!blocks[i].block.is_text() || !blocks[i].input) continue;
        const auto bounds = host.row_bounds(this_row);
        if (!bounds) continue;
        const double distance = y < bounds->top ? bounds->top - y : (y > bounds->bottom ? y - bounds->bottom : 0);
        // Rows are compared by distance, so a pointer over an image or in a gap still finds the
        // closest text block.
        if (!best || distance < best_distance) {
            best = i;
            best_distance = distance;
        }
    }
    if (!best) return;
    // A drag that has not left its first block belongs to the input, and neither selects nor
    // scrolls here.
    if (*best == drag_origin_->block && !selection_.active) return;
    const auto hit = hit_test(*best, point);
    if (!hit) return;
    const DocumentPosition head{*best, *hit};
    if (!selection_.active || selection_.anchor != *drag_origin_ || selection_.head != head) {
        selection_.anchor = *drag_origin_;
        selection_.head = head;
        // Stays true even if the head comes back onto the anchor, so the drag keeps control until
        // release.
        selection_.active = true;
        editor_.render();
    }
    constexpr double kEdge = 14;
    // Each move near an edge scrolls one step, held between 0 and the furthest scroll position.
    // With a viewport from 0 to 600, a pointer at 590 is past 586 and moves the top to 14.
    if (point.y < top + kEdge) {
        host.set_scroll_top(std::max(0.0, top - kEdge));
        editor_.render();
    } else if (point.y > bottom - kEdge) {
        host.set_scroll_top(std::min(std::max(0.0, host.max_scroll_top()), top + kEdge));
        editor_.render();
    }
}

// True when the release finished a selection across blocks; false tells the caller that it was an
// ordinary click or a selection inside one input.
bool SelectionModel::release() {
    const auto origin = drag_origin_;
    drag_origin_.reset();
    if (!origin || !selection_.active) return false;
    collapse_focused_input();
    // Puts the caret where the drag ended, after the focused input was collapsed, in case both are
    // the same input.
    if (BlockInput* head = editor_.input_at(selection_.head.block)) head->set_caret(selection_.head.offset);
    editor_.render();
    return true;
}

// ---- Keys ------------------------------------------------------------------------------------------------

bool SelectionModel::select_all() {
    const auto& blocks = editor_.blocks();
    std::optional<std::size_t> first;
    std::optional<std::size_t> last;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (!blocks[i].block.is_text()) continue;
        if (!first) {
            first = i;
        } else {
            last = i;
        }
    }
    // Needs two text blocks. With one, false lets handle_key pass Ctrl+A on to the input, which
    // can select its own text.
    if (!first || !last) return false;
    collapse_focused_input();
    selection_.anchor = DocumentPosition{*first, 0};
    // The blocks are taken whether hidden or not, so collapsed content is selected too. The head
    // goes to the end, so a following Shift+arrow moves that end.
    selection_.head = DocumentPosition{*last, blocks[*last].block.as_text()->text.size()};
    selection_.active = true;
    editor_.render();
    return true;
}

// Works from the active selection or, failing that, from the focused input's own ends, and commits
// only at the bottom: a NotHandled or Swallowed return leaves the selection and the carets
// untouched.
KeyOutcome SelectionModel::extend_by_key(Key key, std::size_t focused) {
    if (!is_arrow(key)) return KeyOutcome::NotHandled;
    const auto& blocks = editor_.blocks();
    DocumentPosition anchor;
    DocumentPosition head;
    if (selection_.active) {
        anchor = selection_.anchor;
        head = selection_.head;
    } else {
        const auto ends = editor_.input_selection_ends(focused);
        if (!ends) return KeyOutcome::NotHandled;
        anchor = DocumentPosition{focused, ends->anchor};
        head = DocumentPosition{focused, ends->head};
    }
    if (head.block >= blocks.size() || !blocks[head.block].block.is_text() || !blocks[head.block].input)
        return KeyOutcome::NotHandled;
    const std::string& text = blocks[head.block].block.as_text()->text;
    // The stored offset may lie beyond the text, so the edge tests use a capped one.
    const std::size_t o = std::min(head.offset, text.size());
    const bool backward = key == Key::Left || key == Key::Up;
    const bool vertical = key == Key::Up || key == Key::Down;
    const std::size_t edge = backward ? 0 : text.size();

    bool cross = false;
    if (!vertical) {
        // Left and right leave the block only from its very edge: in "abc", Right at 2 goes to 3
        // first, and the next Right goes to offset 0 of the block below.
        if (o == edge) {
            cross = true;
        } else if (selection_.active) {
            head.offset = next_grapheme_boundary(text, o, !backward);
        } else {
            return KeyOutcome::NotHandled;
        }
    } else {
        // Up and down leave from anywhere on the outermost line, as there is no further line in
        // this block to move to.
        if (o == edge || editor_.offsets_on_same_line(head.block, o, edge)) {
            cross = true;
        } else if (selection_.active) {
            // If the layout gives no position the head stays, and the key still counts as handled.
            if (const auto moved = offset_one_line_away(head, backward)) head.offset = *moved;
        } else {
            return KeyOutcome::NotHandled;
        }
    }
    if (cross) {
        const auto neighbour =
            backward ? editor_.previous_visible_text_block(head.block) : editor_.next_visible_text_block(head.block);
        // Swallowed keeps the key from the input, which would otherwise move its own caret while
        // the selection across blocks stands.
        if (!neighbour) return selection_.active ? KeyOutcome::Swallowed : KeyOutcome::NotHandled;
        DocumentPosition next{*neighbour, backward ? blocks[*neighbour].block.as_text()->text.size() : 0};
        if (vertical)
            if (const auto same_x = offset_at_same_x(head, *neighbour)) next.offset = *same_x;
        head = next;
    }
    if (BlockInput* input = editor_.input_at(focused)) input->set_caret(input->selection().head);
    selection_.anchor = anchor;
    selection_.head = head;
    // Equal ends mean that nothing is selected, so the selection is dropped and the caret set
    // below is all that remains.
    selection_.active = anchor != head;
    editor_.set_input_caret(head.block, head.offset);
    editor_.reveal_row(head.block);
    editor_.render();
    return KeyOutcome::Handled;
}

// Decides what a key does to the selection; true means that the key is used up, false that it goes
// on to the focused input. Typing and pasting rely on false: the content is removed first, then
// the input adds its own at the caret left behind.
bool SelectionModel::handle_key(const KeyPress& press, Key key, std::size_t focused) {
    if (press.ctrl_alone() && key == Key::A) {
        // When there is nothing to select across blocks the key falls through and is treated like
        // any other, so an old selection is cleared.
        if (select_all()) return true;
    } else if (press.shift_alone() && is_arrow(key)) {
        // A Shift+arrow the selection does not take goes on with the
        // selection untouched.
        return extend_by_key(key, focused) != KeyOutcome::NotHandled;
    } else if (is_modifier_key(key)) {
        // Ctrl goes down before C does; if it cleared the selection, Ctrl+C would find nothing to
        // copy.
        return false;
    }
    // Any other key takes the selection out.
    const DocumentSelection taken = selection_;
    // Cleared before anything is rendered or deleted, since the old positions no longer fit once
    // blocks are gone. The copy in taken serves the rest of the method.
    selection_.active = false;
    if (!taken.active) return false;
    const bool read_only = editor_.read_only();
    const DocumentPosition start = taken.start();
    const DocumentPosition end = taken.end();
    if (press.ctrl_alone() && key == Key::C) {
        editor_.host_.write_clipboard(selected_text(start, end));
        // Copying puts the selection back. Nothing was rendered in between, and it works in a
        // read-only editor too.
        selection_ = taken;
        return true;
    }
    const bool cut = press.ctrl_alone() && key == Key::X;
    // The text has to be read before delete_content removes it. In a read-only editor a cut
    // neither copies nor deletes, but the selection is gone.
    if (cut && !read_only) editor_.host_.write_clipboard(selected_text(start, end));
    editor_.render();
    if (!read_only) {
        if (cut) {
            // The key is used up whatever delete_content returns, so the input does not perform a
            // cut of its own.
            delete_content(start, end);
            return true;
        }
        if (press.ctrl_alone() && key == Key::V) {
            // The input pastes at the start position.
            delete_content(start, end);
        } else if (press.only_shift_allowed() && (key == Key::Backspace || key == Key::Delete)) {
            // Ends here, or the input would delete one more character beside the caret.
            delete_content(start, end);
            return true;
        } else if (press.only_shift_allowed() && (key == Key::Enter || has_printable(press.text))) {
            // The input inserts the line break or the character.
            delete_content(start, end);
        }
    }
    // Clearing the selection was all that Escape had to do. Keys such as a plain arrow also clear
    // it, but still reach the input.
    return key == Key::Escape;
}

// ---- Content ---------------------------------------------------------------------------------------------

std::string SelectionModel::selected_text(DocumentPosition start, DocumentPosition end) const {
    const auto& blocks = editor_.blocks();
    std::string out;
    bool first = true;
    for (std::size_t i = start.block; i <= end.block && i < blocks.size(); ++i) {
        std::string_view piece;
        if (const Attachment* image = blocks[i].block.as_image()) {
            // A caption is copied whole, even when the selection starts or ends on the image;
            // offsets apply to text only.
            piece = image->caption;
        } else {
            const std::string& text = blocks[i].block.as_text()->text;
            const std::size_t len = text.size();
            const std::size_t from = i == start.block ? std::min(start.offset, len) : 0;
            // For "abc", an image captioned "cat" and "de", from (0,1) to (2,1), the pieces are
            // "bc", "cat" and "d", giving "bc\ncat\nd".
            const std::size_t to = std::max(from, i == end.block ? std::min(end.offset, len) : len);
            if (!utf8::is_char_boundary(text, from) || !utf8::is_char_boundary(text, to)) continue;
            piece = std::string_view(text).substr(from, to - from);
        }
        if (!first) out.push_back('\n');
        out.append(piece);
        first = false;
    }
    return out;
}

bool SelectionModel::delete_content(DocumentPosition start, DocumentPosition end) {
    // Takes the list itself and not the read-only view used elsewhere, because blocks are moved
    // out and erased below.
    auto& blocks = editor_.blocks_;
    if (end.block >= blocks.size() || start.block > end.block) return false;
    const TextBlock* first = blocks[start.block].block.as_text();
    const TextBlock* last = blocks[end.block].block.as_text();
    // Both ends must be text, as one gives the head of the joined block and the other its tail.
    // Images strictly between them are simply removed.
    if (first == nullptr || last == nullptr) return false;
    if (start.offset > first->text.size() || !utf8::is_char_boundary(first->text, start.offset)) return false;
    if (end.offset > last->text.size() || !utf8::is_char_boundary(last->text, end.offset)) return false;
    // Within one block a reversed range would repeat the text between the offsets instead of
    // removing it.
    if (start.block == end.block && end.offset < start.offset) return false;

    TextBlock joined;
    // Style, format and language come from the first block, so the tail of the last one takes on
    // its look; only the colours travel with the text.
    joined.style = first->style;
    joined.format = first->format;
    joined.code_language = first->code_language;
    joined.text = first->text.substr(0, start.offset) + last->text.substr(end.offset);
    joined.colors = slice_color_spans(first->colors, 0, start.offset);
    append_color_spans(joined.colors, start.offset, slice_color_spans(last->colors, end.offset, last->text.size()));

    // Each view is given up before its entry is erased. For a range inside one block the loop does
    // not run and the erase below is empty.
    for (std::size_t i = start.block + 1; i <= end.block; ++i) editor_.drop_view(std::move(blocks[i]));
    blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(start.block + 1),
                 blocks.begin() + static_cast<std::ptrdiff_t>(end.block + 1));
    // Comes after the erase, which only removed later entries, so start.block still names the same
    // block.
    editor_.replace_block(start.block, Block(std::move(joined)));
    editor_.set_input_caret(start.block, start.offset);
    editor_.reveal_row(start.block);
    // Sent last, once blocks, text and caret agree, so whoever reacts to the change finds the
    // finished state.
    editor_.emit_document_changed();
    return true;
}

}  // namespace dovu::editor
