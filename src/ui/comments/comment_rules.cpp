#include "ui/comments/comment_rules.hpp"

#include <algorithm>
#include <unordered_map>

#include "discovery/tags.hpp"
#include "sharing/shared_folder.hpp"

namespace dovu::ui {

std::optional<CommentTarget> comment_target_for(const CommentTargetInput& input) {
    if (input.shared_note) {
        if (input.joined && !input.shared_note->gone && input.supports_collaboration)
            return CommentTarget{CommentSource::Guest, input.shared_note->note_id};
        return std::nullopt;
    }
    if (!input.selected_note) return std::nullopt;
    const bool host = input.selected_note_is_shared && input.my_comments_note != input.selected_note;
    return CommentTarget{host ? CommentSource::Host : CommentSource::Local, *input.selected_note};
}

bool note_is_in_shared_folder(const Note& note, const std::filesystem::path& shared_folder) {
    return std::any_of(note.paths.begin(), note.paths.end(), [&](const std::filesystem::path& path) {
        return sharing::relative_shared_path(path, shared_folder).has_value();
    });
}

std::vector<ThreadRow> build_thread_list(const std::vector<Comment>& comments,
                                         const std::optional<CommentAnchor>& anchor) {
    std::unordered_map<Uuid, std::vector<const Comment*>> children;
    std::vector<ThreadRow> stack;
    // From the last comment to the first: each child list holds its replies
    // newest first, and the first top comment ends on top of the stack.
    for (auto it = comments.rbegin(); it != comments.rend(); ++it) {
        const Comment& c = *it;
        if (c.parent_id) {
            children[*c.parent_id].push_back(&c);
            continue;
        }
        if (anchor && (!c.block_index || *c.block_index != anchor->first || c.line_index.value_or(0) != anchor->second))
            continue;
        stack.push_back({&c, 0});
    }
    std::vector<ThreadRow> rows;
    rows.reserve(comments.size());
    while (!stack.empty()) {
        const ThreadRow row = stack.back();
        stack.pop_back();
        rows.push_back(row);
        auto found = children.find(row.comment->id);
        if (found == children.end()) continue;
        // Newest first in the list: pushed in that order, the oldest is
        // taken next.
        for (const Comment* child : found->second) stack.push_back({child, row.depth + 1});
        children.erase(found);
    }
    return rows;
}

int thread_row_indent(std::size_t depth) { return static_cast<int>(std::min<std::size_t>(depth, 3)) * 7; }

std::uint64_t block_line_count(const Block& block) {
    const TextBlock* text = block.as_text();
    if (text == nullptr) return 1;
    return 1 + static_cast<std::uint64_t>(std::count(text->text.begin(), text->text.end(), '\n'));
}

std::optional<Block> block_at_anchor(const std::vector<Block>& blocks, const CommentAnchor& anchor) {
    if (anchor.first >= blocks.size()) return std::nullopt;
    const Block& block = blocks[anchor.first];
    if (anchor.second >= block_line_count(block)) return std::nullopt;
    return block;
}

ComposerKey composer_key(const editor::KeyPress& key, bool popup_open, bool composing, bool job_running) {
    using editor::Key;
    const Key k = editor::key_named(key.key);
    if (k != Key::Up && k != Key::Down && k != Key::Tab && k != Key::Enter && k != Key::Escape)
        return ComposerKey::PassOn;
    if (!key.only_shift_allowed() || composing) return ComposerKey::PassOn;
    if (k == Key::Enter) {
        if (key.shift) return job_running ? ComposerKey::Swallow : ComposerKey::InsertNewline;
        return popup_open ? ComposerKey::Accept : ComposerKey::Post;
    }
    if (!popup_open || key.shift) return ComposerKey::PassOn;
    switch (k) {
        case Key::Up: return ComposerKey::Previous;
        case Key::Down: return ComposerKey::Next;
        case Key::Tab: return ComposerKey::Accept;
        default: return ComposerKey::ClosePopup;
    }
}

std::vector<std::string> sorted_unique(std::vector<std::string> words) {
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    return words;
}

std::vector<std::string> vocabulary_tags(const std::vector<Note>& notes, const std::vector<Summary>* listed) {
    std::vector<std::string> tags;
    for (const Note& note : notes) {
        for (auto& [tag, count] : document_tags(note.document)) tags.push_back(tag);
    }
    if (listed != nullptr) {
        for (const Summary& summary : *listed) {
            for (const auto& [tag, count] : summary.tags) tags.push_back(tag);
        }
    }
    return sorted_unique(std::move(tags));
}

}  // namespace dovu::ui
