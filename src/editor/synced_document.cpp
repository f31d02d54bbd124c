// Putting a synced list of blocks into the editor while disturbing the user
// as little as possible: views of unchanged blocks stay with their inputs,
// focus and caret; a changed block gets a new view under its old id.

#include <algorithm>
#include <span>

#include "editor/editor.hpp"
#include "merge/diff.hpp"
#include "merge/merge.hpp"

namespace dovu::editor {

namespace {

// Whether a view can stay as it is for the new block.
bool view_still_fits(const Block& old_block, const Block& new_block) {
    const TextBlock* a = old_block.as_text();
    const TextBlock* b = new_block.as_text();
    if (a != nullptr && b != nullptr) return a->style == b->style && a->text == b->text;
    const Attachment* ia = old_block.as_image();
    const Attachment* ib = new_block.as_image();
    return ia != nullptr && ib != nullptr && ia->caption == ib->caption;
}

}  // namespace

void Editor::apply_synced_document(const std::vector<Block>& given) {
    std::vector<Block> one_paragraph;
    if (given.empty()) one_paragraph.push_back(new_text_block(TextStyle::Kind::Paragraph, "", {}, {}));
    const std::vector<Block>& blocks = given.empty() ? one_paragraph : given;
    // Compared in place: a note of thousands of blocks is not copied for it.
    const std::size_t old_count = blocks_.size();
    const auto hunks = lcs_diff(std::span<const EditorBlock>(blocks_), std::span<const Block>(blocks),
                                [](const EditorBlock& a, const Block& b) { return blocks_equal(a.block, b); });
    if (hunks.empty()) return;

    struct FocusRecord {
        std::size_t index;
        BlockId id;
        const BlockInput* input;
        std::string text;
        std::size_t caret;
    };
    std::optional<FocusRecord> focus;
    for (std::size_t i = 0; i < blocks_.size() && !focus; ++i) {
        const BlockInput* input = blocks_[i].input.get();
        // Also while the window is in the background: the focus comes back
        // to the block when the window does.
        if (input != nullptr && input->holds_window_focus())
            focus = FocusRecord{i, blocks_[i].id, input, input->text(), input->selection().head};
    }

    colors_.hide();
    selection_.deactivate();
    colors_.forget_press();
    suggestions_.clear();

    // Every change replaces blocks one for one (text edited, no block added
    // or removed): the views are brought up to date where they stand.
    bool one_for_one = old_count == blocks.size();
    for (const DiffHunk& h : hunks) one_for_one = one_for_one && h.old_end - h.old_start == h.new_end - h.new_start;
    if (one_for_one) {
        for (const DiffHunk& h : hunks) {
            for (std::size_t i = h.old_start; i < h.old_end; ++i) {
                EditorBlock& view = blocks_[i];
                if (view_still_fits(view.block, blocks[i])) {
                    view.block = blocks[i];
                } else {
                    EditorBlock old_view = std::move(view);
                    view = new_block_view(old_view.id, blocks[i]);
                    drop_view(std::move(old_view));
                }
            }
        }
    } else {
        std::vector<std::optional<std::size_t>> map(blocks.size());
        std::size_t t = 0;
        std::size_t u = 0;
        for (const DiffHunk& h : hunks) {
            for (; t < h.new_start; ++t, ++u) map[t] = u;
            const std::size_t paired = std::min(h.old_end - h.old_start, h.new_end - h.new_start);
            for (std::size_t k = 0; k < paired; ++k) map[h.new_start + k] = h.old_start + k;
            t = h.new_end;
            u = h.old_end;
        }
        for (; t < blocks.size() && u < old_count; ++t, ++u) map[t] = u;

        std::vector<std::optional<EditorBlock>> slots;
        slots.reserve(blocks_.size());
        for (EditorBlock& view : blocks_) slots.emplace_back(std::move(view));
        std::vector<EditorBlock> rebuilt;
        rebuilt.reserve(blocks.size());
        for (std::size_t j = 0; j < blocks.size(); ++j) {
            if (map[j] && *map[j] < slots.size() && slots[*map[j]]) {
                EditorBlock view = std::move(*slots[*map[j]]);
                slots[*map[j]].reset();
                if (view_still_fits(view.block, blocks[j])) {
                    if (!blocks_equal(view.block, blocks[j])) view.block = blocks[j];
                    rebuilt.push_back(std::move(view));
                } else {
                    rebuilt.push_back(new_block_view(view.id, blocks[j]));
                    drop_view(std::move(view));
                }
            } else {
                rebuilt.push_back(new_block_view(take_id(), blocks[j]));
            }
        }
        for (auto& slot : slots)
            if (slot) drop_view(std::move(*slot));
        blocks_ = std::move(rebuilt);
    }

    std::erase_if(collapsed_, [this](BlockId id) { return !index_of(id); });

    if (focus) {
        const auto found = index_of(focus->id);
        if (found && blocks_[*found].input) {
            BlockInput* input = blocks_[*found].input.get();
            if (input != focus->input) {
                const std::string now = input->text();
                input->set_caret(map_cursor_offset(focus->text, now, focus->caret));
            }
            caret_reveal_ = true;
        } else {
            std::optional<std::size_t> nearest;
            const std::size_t aim = std::min(focus->index, blocks_.size() - 1);
            for (std::size_t i = 0; i < blocks_.size(); ++i) {
                if (!blocks_[i].input || !blocks_[i].block.is_text()) continue;
                const auto distance = [aim](std::size_t x) { return x > aim ? x - aim : aim - x; };
                if (!nearest || distance(i) < distance(*nearest)) nearest = i;
            }
            if (nearest) {
                set_input_caret(*nearest, 0);
                reveal_row(*nearest);
            }
        }
    }
    render();
}

}  // namespace dovu::editor
