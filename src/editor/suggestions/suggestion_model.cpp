// The editor's #tag / @mention list.

#include "editor/suggestions/suggestion_model.hpp"

#include <algorithm>

#include "editor/editor.hpp"

namespace dovu::editor {

void SuggestionModel::set_vocabulary(std::vector<std::string> tags, std::vector<std::string> members) {
    vocabulary_.tags = std::move(tags);
    vocabulary_.handles = std::move(members);
}

void SuggestionModel::follow_text(BlockId id, std::string_view text, std::size_t caret) {
    // Points into the open list, so the new list is built in a local first and the slot is
    // overwritten only afterwards. A list open for another block is not passed on.
    const SuggestionList* previous = open_ && open_->block == id ? &open_->list : nullptr;
    auto list = collect_suggestions(text, caret, vocabulary_, previous);
    if (list) {
        open_ = BlockSuggestion{id, std::move(*list)};
    } else {
        open_.reset();
    }
}

void SuggestionModel::dismiss() {
    if (!open_) return;
    open_.reset();
    editor_.render();
}

void SuggestionModel::on_blur(BlockId id) {
    // A late blur from another block must not close the list that now belongs to this one.
    if (open_ && open_->block == id) dismiss();
}

void SuggestionModel::accept(std::size_t index) {
    if (!open_) return;
    BlockSuggestion taken = std::move(*open_);
    // The slot is emptied before the input is edited: the edit's change notice may fill it again,
    // and the candidate being accepted must not depend on it.
    open_.reset();
    if (const auto found = editor_.index_of(taken.block)) {
        BlockInput* input = editor_.input_at(*found);
        if (input != nullptr && editor_.blocks()[*found].block.is_text()) {
            const std::string text = input->text();
            if (auto accepted = accept_suggestion(taken.list, index, text, input->selection().head)) {
                // The token is replaced through the input, so that its own
                // change notice stores the text as typing does.
                const std::size_t start = std::min(taken.list.start, std::min(text.size(), accepted->text.size()));
                // Counts the bytes both texts share at the end, so that only the differing middle
                // is replaced. With "hi #wo ok" becoming "hi #work ok" and start 3, same is 3:
                // bytes 3 to 6 are selected and "#work" replaces them. The loop stops at start in
                // both texts, so the shared tail never overlaps the part before the token.
                std::size_t same = 0;
                while (same < text.size() - start && same < accepted->text.size() - start &&
                       text[text.size() - 1 - same] == accepted->text[accepted->text.size() - 1 - same])
                    ++same;
                input->select(start, text.size() - same);
                input->replace_selection(
                    std::string_view(accepted->text).substr(start, accepted->text.size() - same - start));
                // Set last, because this offset refers to the text after the replacement.
                input->set_caret(accepted->caret);
            }
        }
    }
    editor_.render();
}

bool SuggestionModel::handle_key(const KeyPress& press, Key key, std::size_t focused) {
    if (!open_ || editor_.blocks()[focused].id != open_->block) return false;
    BlockInput* input = editor_.input_at(focused);
    if (input == nullptr) return false;
    // A caret can move without a text change, so the list is checked against it before any key is
    // used. The key is then reported as unhandled and keeps its ordinary effect.
    if (input->selection().head != open_->list.caret) {
        // The caret left the token: the list goes.
        open_.reset();
        editor_.render();
        return false;
    }
    // With a modifier held or a composition running, the key is left alone and the list stays
    // open.
    if (!press.no_modifiers() || input->composition()) return false;
    switch (key) {
        case Key::Tab:
        case Key::Enter:
            accept(open_->list.selected);
            return true;
        case Key::Up:
        case Key::Down:
            cycle_suggestion(open_->list, key == Key::Up);
            editor_.render();
            return true;
        case Key::Escape:
            dismiss();
            return true;
        case Key::Left:
        case Key::Right:
            // The caret then moves in the input.
            dismiss();
            return false;
        default:
            return false;
    }
}

}  // namespace dovu::editor
