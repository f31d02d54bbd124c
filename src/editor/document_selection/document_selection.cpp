// The selection across blocks: the pointer handlers that make it, Ctrl+A and
// Shift+arrows, the text it copies and the removal of its content. Inside one
// block selecting is left to the block's input.

#include <algorithm>
#include <cmath>

#include "editor/editor.hpp"
#include "editor/rows.hpp"
#include "unicode/unicode.hpp"
#include "utf8/utf8.hpp"

namespace dovu::editor {

namespace {

// The grapheme boundary nearest to an offset.
std::size_t nearest_grapheme_boundary(std::string_view text, std::size_t offset) {
    // front() is read straight away, so the boundary list has to hold at least one entry, for
    // empty text too.
    const auto boundaries = unicode::grapheme_boundaries(text);
    std::size_t best = boundaries.front();
    for (std::size_t b : boundaries) {
        // Offsets are unsigned, so the smaller is taken from the larger; a plain difference could
        // wrap round to a huge distance.
        const auto distance = [offset](std::size_t x) { return x > offset ? x - offset : offset - x; };
        // A tie keeps the earlier boundary: with boundaries 0 and 4, offset 2 gives 0 and offset 3
        // gives 4.
        if (distance(b) < distance(best)) best = b;
    }
    return best;
}

// Searches strictly past or strictly before the offset, so a caret on a boundary does not find
// itself again. With boundaries 0, 3 and 4, forward from 0 gives 3 and backward from 4 gives 3;
// with nothing left on that side the end or the start of the text is returned.
std::size_t next_grapheme_boundary(std::string_view text, std::size_t offset, bool forward) {
    const auto boundaries = unicode::grapheme_boundaries(text);
    if (forward) {
        // Taking the first match needs the boundaries in ascending order, as does the walk from
        // the back below.
        for (std::size_t b : boundaries)
            if (b > offset) return b;
        return text.size();
    }
    for (std::size_t k = boundaries.size(); k-- > 0;)
        if (boundaries[k] < offset) return boundaries[k];
    return 0;
}

bool is_arrow(std::string_view key) { return key == "left" || key == "right" || key == "up" || key == "down"; }

}  // namespace

// ---- Input queries -------------------------------------------------------------------------

std::optional<InputSelection> Editor::input_selection_ends(std::size_t index) const {
    const BlockInput* input = input_at(index);
    // While a composition runs there are no ends to give, so neither a Shift+click nor a
    // Shift+arrow can begin a selection across blocks from this input.
    if (input == nullptr || input->composition()) return std::nullopt;
    return input->selection();
}

bool Editor::input_has_plain_caret(std::size_t index) const {
    const BlockInput* input = input_at(index);
    return input != nullptr && !input->composition() && input->selection().empty();
}

// A block without an input gives false as well, so false alone does not mean that a composition is
// running.
bool Editor::input_not_composing(std::size_t index) const {
    const BlockInput* input = input_at(index);
    return input != nullptr && !input->composition();
}

// Compares where the two carets are drawn, not the text between them, so the rows of a wrapped
// line count as different lines. The slack absorbs rounding: y of 100 and 100.3 are one line, 100
// and 120 are two. Missing bounds give false.
bool Editor::offsets_on_same_line(std::size_t index, std::size_t a, std::size_t b) const {
    const BlockInput* input = input_at(index);
    if (input == nullptr) return false;
    const auto ca = input->caret_bounds(a);
    const auto cb = input->caret_bounds(b);
    return ca && cb && std::abs(ca->y - cb->y) < 0.5;
}

// Looks for a line break first and asks the layout only when there is none, since wrapping leaves
// no '\n' in the text. In "ab\ncd" with the caret at 4, the break inside [0, 4) rules out the
// first line, while for the last line the carets at 4 and 5 are compared.
bool Editor::input_caret_on_edge_line(std::size_t index, bool first_line) const {
    const BlockInput* input = input_at(index);
    if (input == nullptr) return false;
    const std::string text = input->text();
    const std::size_t caret = std::min(input->selection().head, text.size());
    const std::size_t edge = first_line ? 0 : text.size();
    const std::size_t lo = std::min(caret, edge);
    const std::size_t hi = std::max(caret, edge);
    if (std::string_view(text).substr(lo, hi - lo).find('\n') != std::string_view::npos) return false;
    return offsets_on_same_line(index, caret, edge);
}

std::optional<std::size_t> Editor::hit_test_block(std::size_t index, Point point) const {
    const BlockInput* input = input_at(index);
    const TextBlock* block = index < blocks_.size() ? blocks_[index].block.as_text() : nullptr;
    if (input == nullptr || block == nullptr) return std::nullopt;
    const auto first = input->caret_bounds(0);
    const auto last = input->caret_bounds(block->text.size());
    if (!first || !last) return std::nullopt;
    // The point is pulled into the band from one unit below the first caret's top to one above the
    // last caret's bottom, so a point over or under the block still hits its first or last line.
    // With a top of 100 and a bottom of 140, y 20 becomes 101 and y 500 becomes 139.
    const double low = first->y + 1;
    // std::clamp needs its low bound not to exceed the high one, which a very flat caret would
    // otherwise break.
    const double high = std::max(low, last->bottom() - 1);
    const Point clamped{std::max(point.x, first->x), std::clamp(point.y, low, high)};
    const auto offset = input->offset_at(clamped);
    if (!offset) return std::nullopt;
    // The offset comes from the input but the length from the block, so it is capped before
    // snapping; the result can then be used to cut the block's text without splitting a grapheme.
    return nearest_grapheme_boundary(block->text, std::min(*offset, block->text.size()));
}

std::optional<std::size_t> Editor::offset_at_same_x(DocumentPosition from, std::size_t target) const {
    const BlockInput* input = input_at(from.block);
    if (input == nullptr) return std::nullopt;
    const auto caret = input->caret_bounds(from.offset);
    if (!caret) return std::nullopt;
    // The caret's middle is handed on unchanged, which needs both inputs to measure in one
    // coordinate space. The clamp in hit_test_block does the rest: coming from above lands on the
    // target's first line, from below on its last.
    return hit_test_block(target, {caret->x, caret->y + caret->height / 2});
}

std::optional<std::size_t> Editor::offset_one_line_away(DocumentPosition position, bool upward) const {
    const BlockInput* input = input_at(position.block);
    if (input == nullptr) return std::nullopt;
    const auto caret = input->caret_bounds(position.offset);
    if (!caret) return std::nullopt;
    const double middle = caret->y + caret->height / 2;
    // One caret height stands for one line: a caret at y 40 with height 20 has its middle at 50,
    // so up probes 30 and down probes 70. Past the first or last line the clamp keeps the result
    // on that line.
    return hit_test_block(position.block, {caret->x, upward ? middle - caret->height : middle + caret->height});
}

std::optional<std::size_t> Editor::next_visible_text_block(std::size_t index) const {
    HiddenRule rule;
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
        // The rule object is carried through the loop and is shown the blocks in order from the
        // first, so this call stays ahead of the index test and the loop does not start at index +
        // 1.
        const bool hidden = rule.hidden(blocks_[i].block, collapsed_.contains(blocks_[i].id));
        if (i > index && !hidden && blocks_[i].block.is_text() && blocks_[i].input) return i;
    }
    return std::nullopt;
}

std::optional<std::size_t> Editor::previous_visible_text_block(std::size_t index) const {
    HiddenRule rule;
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < blocks_.size() && i < index; ++i) {
        const bool hidden = rule.hidden(blocks_[i].block, collapsed_.contains(blocks_[i].id));
        // Each match replaces the one before, so what remains is the visible text block closest
        // above index.
        if (!hidden && blocks_[i].block.is_text() && blocks_[i].input) found = i;
    }
    return found;
}

std::optional<std::pair<std::size_t, std::size_t>> Editor::selected_part(std::size_t index) const {
    if (!selection_.active || index >= blocks_.size()) return std::nullopt;
    const DocumentPosition start = selection_.start();
    const DocumentPosition end = selection_.end();
    if (index < start.block || index > end.block) return std::nullopt;
    const TextBlock* text = blocks_[index].block.as_text();
    if (text == nullptr) return std::nullopt;
    const std::size_t len = text->text.size();
    // Only the first and last blocks are cut by an offset; those between are taken whole. A
    // selection from block 1, offset 3 to block 3, offset 2 gives 3 to the end, then all of block
    // 2, then 0 to 2. Offsets beyond the text are capped to its length.
    const std::size_t from = index == start.block ? std::min(start.offset, len) : 0;
    const std::size_t to = index == end.block ? std::min(end.offset, len) : len;
    return std::pair{from, std::max(from, to)};
}

// ---- Pointer --------------------------------------------------------------------------------------

void Editor::on_block_mouse_down(BlockId id, Point point, bool left_button, bool shift) {
    // Takes the block focused at the moment of the call as the start for a Shift+click; the
    // overload below lets the caller name the block instead.
    const auto focused = focused_block_index();
    on_block_mouse_down(id, point, left_button, shift,
                        focused ? std::optional<BlockId>(blocks_[*focused].id) : std::nullopt);
}

void Editor::on_block_mouse_down(BlockId id, Point point, bool left_button, bool shift,
                                 std::optional<BlockId> focus_at_press) {
    if (left_button) {
        // The old state is read before it is cleared, because a Shift+click continues from the old
        // anchor.
        const bool was_active = selection_.active;
        const DocumentPosition anchor = selection_.anchor;
        selection_.active = false;
        drag_origin_.reset();
        const auto index = index_of(id);
        std::optional<std::size_t> hit;
        if (index && blocks_[*index].block.is_text() && blocks_[*index].input) {
            hit = hit_test_block(*index, point);
            // Without a hit on a text block the origin stays empty, and on_editor_mouse_drag then
            // ignores the moves that follow.
            if (hit) drag_origin_ = DocumentPosition{*index, *hit};
        }
        if (shift) {
            std::optional<DocumentPosition> from;
            if (was_active) {
                // A Shift+click extends from the anchor of the selection across blocks if there
                // was one, otherwise from the anchor of the focused input's own selection.
                from = anchor;
            } else if (const auto focused = focus_at_press ? index_of(*focus_at_press) : std::nullopt;
                       focused && blocks_[*focused].block.is_text()) {
                if (const auto ends = input_selection_ends(*focused)) from = DocumentPosition{*focused, ends->anchor};
            }
            if (from) {
                // Set even when the press hit nothing, so that a drag after a Shift+click goes on
                // from the same anchor.
                drag_origin_ = *from;
                // A Shift+click inside the block it starts from is left to the input, unless a
                // selection across blocks was already there to be changed.
                if (hit && (was_active || *index != from->block)) {
                    selection_.anchor = *from;
                    selection_.head = DocumentPosition{*index, *hit};
                    // Clicking exactly on the anchor leaves nothing selected, so the selection
                    // ends there.
                    selection_.active = selection_.anchor != selection_.head;
                }
            }
        }
        if (was_active || selection_.active) render();
        // Kept for on_editor_mouse_up, which turns the block's own selection into the colour
        // target. A read-only editor has no use for it.
        if (!read_only_) pending_click_block_ = id;
    }
    // From here on the button does not matter: a right or middle press closes the colour menu and
    // the suggestions too.
    if (color_target_.menu != ColorMenu::Hidden) {
        color_target_.menu = ColorMenu::Hidden;
        render();
    }
    dismiss_suggestion_list();
}

void Editor::on_editor_mouse_drag(Point point, bool left_button_held) {
    if (!left_button_held || !drag_origin_) return;
    const double top = host_.scroll_top();
    const double bottom = top + host_.viewport_height();
    // A pointer beyond the viewport counts as being on its edge, so the block chosen is one near
    // that edge. The inner max keeps the range valid should the height be negative.
    const double y = std::clamp(point.y, top, std::max(top, bottom));

    std::optional<std::size_t> best;
    double best_distance = 0;
    HiddenRule rule;
    std::size_t row = 0;
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
        if (rule.hidden(blocks_[i].block, collapsed_.contains(blocks_[i].id))) continue;
        // Rows number the blocks that are not hidden, so the count goes up before images are
        // skipped. With block 1 hidden, block 2 is row 1.
        const std::size_t this_row = row++;
        if (!blocks_[i].block.is_text() || !blocks_[i].input) continue;
        const auto bounds = host_.row_bounds(this_row);
        if (!bounds) continue;
        // Zero inside the row, otherwise the gap to its nearer edge: for a row from 100 to 120, y
        // 90 and y 130 both give 10. In a tie the upper block stays chosen.
        const double distance = y < bounds->top ? bounds->top - y : (y > bounds->bottom ? y - bounds->bottom : 0);
        if (!best || distance < best_distance) {
            best = i;
            best_distance = distance;
        }
    }
    if (!best) return;
    // Until the pointer leaves the block it started in, the input selects by itself. Once the
    // selection is active, coming back into that block is still followed here.
    if (*best == drag_origin_->block && !selection_.active) return;
    const auto hit = hit_test_block(*best, point);
    if (!hit) return;
    const DocumentPosition head{*best, *hit};
    // Moves that leave both ends as they were cost no render.
    if (!selection_.active || selection_.anchor != *drag_origin_ || selection_.head != head) {
        selection_.anchor = *drag_origin_;
        selection_.head = head;
        selection_.active = true;
        render();
    }
    // Both the depth of the band at each edge and the step scrolled per move. With top at 100, a
    // pointer at 110 scrolls to 86; the pointer's own y is used, so one outside the viewport
    // scrolls as well.
    constexpr double kEdge = 14;
    if (point.y < top + kEdge) {
        host_.set_scroll_top(std::max(0.0, top - kEdge));
        render();
    } else if (point.y > bottom - kEdge) {
        host_.set_scroll_top(std::min(std::max(0.0, host_.max_scroll_top()), top + kEdge));
        render();
    }
}

void Editor::on_editor_mouse_up(bool left_button) {
    if (!left_button) return;
    const auto origin = drag_origin_;
    // Cleared ahead of the branches, so the drag is over whichever way the release is handled.
    drag_origin_.reset();
    if (origin && selection_.active) {
        if (const auto focused = focused_block_index()) {
            BlockInput* input = input_at(*focused);
            // The input's own range shrinks to its caret so that it is not shown beside the
            // selection across blocks. The pointer is used unchecked: a focused block is expected
            // to have an input.
            input->set_caret(input->selection().head);
        }
        if (BlockInput* head = input_at(selection_.head.block)) head->set_caret(selection_.head.offset);
        // The release has ended a drag across blocks, so it must not go on to count as a click
        // that picks a colour target.
        pending_click_block_.reset();
        render();
        return;
    }
    if (read_only_) return;
    const auto pending = pending_click_block_;
    pending_click_block_.reset();
    if (!pending) return;
    // The block was remembered by id, so its index is looked up afresh in case the list changed
    // since the press.
    const auto index = index_of(*pending);
    if (!index) return;
    BlockInput* input = input_at(*index);
    if (input == nullptr || !blocks_[*index].block.is_text() || !input->has_focus()) return;
    const InputSelection sel = input->selection();
    if (sel.empty()) return;
    color_target_ = ColorTarget{*pending, sel.start(), sel.end(), ColorMenu::Closed};
    render();
}

// ---- Keys of the selection ---------------------------------------------------------------------------

bool Editor::select_all_blocks() {
    std::optional<std::size_t> first;
    std::optional<std::size_t> last;
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
        if (!blocks_[i].block.is_text()) continue;
        if (!first) {
            first = i;
        } else {
            // Overwritten by each later text block, so a list of text, image, text, image gives 0
            // and 2. With fewer than two text blocks last stays empty and the method returns false
            // without touching the selection.
            last = i;
        }
    }
    if (!first || !last) return false;
    if (const auto focused = focused_block_index()) {
        BlockInput* input = input_at(*focused);
        input->set_caret(input->selection().head);
    }
    selection_.anchor = DocumentPosition{*first, 0};
    selection_.head = DocumentPosition{*last, blocks_[*last].block.as_text()->text.size()};
    selection_.active = true;
    render();
    return true;
}

// Moves the head and leaves the anchor where it is. A step within one block is taken here only
// while a selection across blocks is active; otherwise NotHandled leaves it to the input, and this
// method steps in once the head has to leave the block.
KeyOutcome Editor::extend_selection_by_key(std::string_view key, std::size_t focused) {
    if (!is_arrow(key)) return KeyOutcome::NotHandled;
    DocumentPosition anchor;
    DocumentPosition head;
    if (selection_.active) {
        anchor = selection_.anchor;
        head = selection_.head;
    } else {
        const auto ends = input_selection_ends(focused);
        if (!ends) return KeyOutcome::NotHandled;
        anchor = DocumentPosition{focused, ends->anchor};
        head = DocumentPosition{focused, ends->head};
    }
    if (head.block >= blocks_.size() || !blocks_[head.block].block.is_text() || !blocks_[head.block].input)
        return KeyOutcome::NotHandled;
    const std::string& text = blocks_[head.block].block.as_text()->text;
    const std::size_t o = std::min(head.offset, text.size());
    const bool backward = key == "left" || key == "up";
    const bool vertical = key == "up" || key == "down";
    // The end of the text that the key moves towards; reaching it, or its line for up and down, is
    // what sends the head to another block.
    const std::size_t edge = backward ? 0 : text.size();

    bool cross = false;
    if (!vertical) {
        if (o == edge) {
            cross = true;
        } else if (selection_.active) {
            head.offset = next_grapheme_boundary(text, o, !backward);
        } else {
            return KeyOutcome::NotHandled;
        }
    } else {
        // The offset test comes first because it needs no layout, so an empty block can be left
        // even when its caret bounds are unknown.
        if (o == edge || offsets_on_same_line(head.block, o, edge)) {
            cross = true;
        } else if (selection_.active) {
            if (const auto moved = offset_one_line_away(head, backward)) head.offset = *moved;
        } else {
            return KeyOutcome::NotHandled;
        }
    }
    if (cross) {
        const auto neighbour = backward ? previous_visible_text_block(head.block) : next_visible_text_block(head.block);
        // At the first or last text block an active selection swallows the key, while without one
        // the input gets it.
        if (!neighbour) return selection_.active ? KeyOutcome::Swallowed : KeyOutcome::NotHandled;
        // The head enters at the near end of the neighbour, its text's end when going back and 0
        // when going on. Up and down then prefer the offset under the same x, and keep this one if
        // there is none.
        DocumentPosition next{*neighbour, backward ? blocks_[*neighbour].block.as_text()->text.size() : 0};
        if (vertical)
            if (const auto same_x = offset_at_same_x(head, *neighbour)) next.offset = *same_x;
        head = next;
    }
    if (BlockInput* input = input_at(focused)) input->set_caret(input->selection().head);
    selection_.anchor = anchor;
    selection_.head = head;
    // Stepping back onto the anchor ends the selection: Right at the end of "abc" gives (0,3) to
    // (1,0), and Left then returns the head to (0,3).
    selection_.active = anchor != head;
    set_input_caret(head.block, head.offset);
    reveal_row(head.block);
    render();
    return KeyOutcome::Handled;
}

std::string Editor::selected_text(DocumentPosition start, DocumentPosition end) const {
    std::string out;
    bool first = true;
    for (std::size_t i = start.block; i <= end.block && i < blocks_.size(); ++i) {
        std::string_view piece;
        if (const Attachment* image = blocks_[i].block.as_image()) {
            piece = image->caption;
        } else {
            const std::string& text = blocks_[i].block.as_text()->text;
            const std::size_t len = text.size();
            const std::size_t from = i == start.block ? std::min(start.offset, len) : 0;
            const std::size_t to = std::max(from, i == end.block ? std::min(end.offset, len) : len);
            // An end that would split a UTF-8 character drops its block from the copy, line break
            // included.
            if (!utf8::is_char_boundary(text, from) || !utf8::is_char_boundary(text, to)) continue;
            piece = std::string_view(text).substr(from, to - from);
        }
        // A flag and not out.empty() decides on the break, so an empty first block still counts:
        // "" and "x" give "\nx".
        if (!first) out.push_back('\n');
        out.append(piece);
        first = false;
    }
    return out;
}

// Keeps what lies before start and after end, joined in the first block; the blocks between go,
// images too. All checks come before any change, so false means that the document is as it was.
bool Editor::delete_selected_content(DocumentPosition start, DocumentPosition end) {
    if (end.block >= blocks_.size() || start.block > end.block) return false;
    const TextBlock* first = blocks_[start.block].block.as_text();
    const TextBlock* last = blocks_[end.block].block.as_text();
    if (first == nullptr || last == nullptr) return false;
    if (start.offset > first->text.size() || !utf8::is_char_boundary(first->text, start.offset)) return false;
    if (end.offset > last->text.size() || !utf8::is_char_boundary(last->text, end.offset)) return false;
    if (start.block == end.block && end.offset < start.offset) return false;

    TextBlock joined;
    joined.style = first->style;
    joined.format = first->format;
    joined.code_language = first->code_language;
    // With start 2 in "Hello" and end 3 in "world" this gives "Held". It also covers a range
    // inside one block, where first and last are the same.
    joined.text = first->text.substr(0, start.offset) + last->text.substr(end.offset);
    joined.colors = slice_color_spans(first->colors, 0, start.offset);
    // The kept tail now begins at start.offset, so its colours are appended from there, at 2 in
    // the example above.
    append_color_spans(joined.colors, start.offset, slice_color_spans(last->colors, end.offset, last->text.size()));

    // first and last point into blocks_, so the joined block had to be complete before this loop
    // moves blocks out.
    for (std::size_t i = start.block + 1; i <= end.block; ++i) drop_view(std::move(blocks_[i]));
    // The end is exclusive: for blocks 1 to 3 this erases 2 and 3, and block 1 keeps its index for
    // the calls below.
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(start.block + 1),
                  blocks_.begin() + static_cast<std::ptrdiff_t>(end.block + 1));
    replace_block(start.block, Block(std::move(joined)));
    // The caret follows the replacement, since start.offset is a position in the joined text.
    set_input_caret(start.block, start.offset);
    reveal_row(start.block);
    emit_document_changed();
    return true;
}

}  // namespace dovu::editor
