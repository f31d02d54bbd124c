#pragma once
// The editor's #tag / @mention list: the completion vocabulary, the one open
// list and the block whose input it belongs to, its keys, and accepting a
// candidate into that input. Finding the token and choosing the candidates
// are the text services of suggestions/suggestions.hpp.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "editor/block_input.hpp"
#include "editor/keys.hpp"
#include "suggestions/suggestions.hpp"

namespace dovu::editor {

class Editor;

// The open #tag / @mention list and the block whose input it belongs to.
struct BlockSuggestion {
    BlockId block = 0;
    SuggestionList list;
};

class SuggestionModel {
public:
    explicit SuggestionModel(Editor& editor) : editor_(editor) {}
    SuggestionModel(const SuggestionModel&) = delete;
    SuggestionModel& operator=(const SuggestionModel&) = delete;

    const std::optional<BlockSuggestion>& open_list() const { return open_; }
    // Replaces both word lists: tags (after "#") and members (after "@").
    void set_vocabulary(std::vector<std::string> tags, std::vector<std::string> members);

    // The list for block `id` after its text changed (none leaves the slot
    // empty); the list open for the same block is passed on, so that an
    // unchanged token keeps its order and selection.
    void follow_text(BlockId id, std::string_view text, std::size_t caret);
    // Empties the slot without a render.
    void clear() { open_.reset(); }
    // Empties the slot; the editor re-renders if a list was open.
    void dismiss();
    // The input of block `id` lost the focus.
    void on_blur(BlockId id);
    // Takes the list out and puts candidate `index` into its block's input.
    void accept(std::size_t index);
    // The suggestion step of the key hook, with block `focused` holding the
    // focus: true when the key was handled.
    bool handle_key(const KeyPress& press, Key key, std::size_t focused);

private:
    Editor& editor_;
    CompletionVocabulary vocabulary_;
    std::optional<BlockSuggestion> open_;
};

}  // namespace dovu::editor
