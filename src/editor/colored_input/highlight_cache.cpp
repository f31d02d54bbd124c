/*
 * Keeps one syntax highlighter in step with a block's language and text. update compares the new
 * text with the highlighter's and passes on just the changed bytes, while edit takes a change that
 * the caller already knows. Both raise revision_ exactly when they return true, so a rise tells
 * that the colours may differ.
 */
#include "editor/colored_input/highlight_cache.hpp"

#include <algorithm>

namespace dovu::editor {

ChangedBytes changed_bytes(std::string_view old_text, std::string_view new_text) {
    const std::size_t shorter = std::min(old_text.size(), new_text.size());
    const auto first = std::ranges::mismatch(old_text.substr(0, shorter), new_text.substr(0, shorter));
    const std::size_t start = static_cast<std::size_t>(first.in1 - old_text.begin());
    // The common end may not reach into the common start: for "aa" and "aaa" the start is 2 and
    // room is 0, which gives {2, 2, 3}.
    const std::size_t room = shorter - start;
    std::size_t suffix = 0;
    while (suffix < room && old_text[old_text.size() - 1 - suffix] == new_text[new_text.size() - 1 - suffix]) ++suffix;
    return {start, old_text.size() - suffix, new_text.size() - suffix};
}

HighlightCache::HighlightCache(Clock clock) : clock_(std::move(clock)) {}

bool HighlightCache::update(const std::optional<std::string>& code_language, std::string_view text) {
    const code::CodeLanguage language =
        code_language ? code::code_language_from_name(*code_language) : code::CodeLanguage::None;
    if (language == code::CodeLanguage::Text || language == code::CodeLanguage::None) {
        const bool had = highlighter_ != nullptr;
        highlighter_.reset();
        language_ = language;
        if (had) ++revision_;
        return had;
    }
    if (language != language_) {
        // The language is kept even when no highlighter comes back, so a failed create is not
        // tried again on each update.
        language_ = language;
        highlighter_ = code::SyntaxHighlighter::create(code::code_language_grammar(language), clock_);
        if (highlighter_) highlighter_->set_text(text);
        ++revision_;
        return true;
    }
    // A language whose highlighter could not be built stays plain.
    if (!highlighter_) return false;
    const std::string& old_text = highlighter_->text();
    if (old_text == text) return false;
    const ChangedBytes change = changed_bytes(old_text, text);
    highlighter_->edit_range(change.start, change.old_end, change.new_end, text);
    ++revision_;
    return true;
}

// The change must describe the step from the highlighter's present text to the new one, as nothing
// is compared here.
bool HighlightCache::edit(const ChangedBytes& change, std::string_view text) {
    if (!highlighter_) return false;
    highlighter_->edit_range(change.start, change.old_end, change.new_end, text);
    ++revision_;
    return true;
}

}  // namespace dovu::editor
