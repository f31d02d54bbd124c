#pragma once
// The syntax highlighter of one Code block's view: built for the block's
// language, rebuilt when the language changes, dropped for plain text, and
// kept in step with the block's text one edit at a time, so that a keystroke
// costs an incremental reparse and never a parse from scratch.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "clock/clock.hpp"
#include "editor/code/code_language.hpp"
#include "editor/code/highlighter.hpp"

namespace dovu::editor {

// The bytes one edit changed: [start, old_end) of the old text became
// [start, new_end) of the new one (the longest common prefix and suffix left
// out, the suffix never reaching into the prefix).
struct ChangedBytes {
    std::size_t start = 0;
    std::size_t old_end = 0;
    std::size_t new_end = 0;
    friend bool operator==(const ChangedBytes&, const ChangedBytes&) = default;
};
ChangedBytes changed_bytes(std::string_view old_text, std::string_view new_text);

class HighlightCache {
public:
    explicit HighlightCache(Clock clock = Clock::system());

    // Brings the highlighter to the block's language (none or a name that
    // maps to plain text: no highlighter) and to `text`. A new language
    // parses the whole text; a changed text is handed over as the one edit
    // that changed it. True when the runs may differ from before.
    bool update(const std::optional<std::string>& code_language, std::string_view text);
    // Follows one edit of the text it was last brought to, whose bytes the
    // caller knows: `change` made `text`. Nothing else of the text is
    // compared. False when there is no highlighter.
    bool edit(const ChangedBytes& change, std::string_view text);

    // Null while the block is not highlighted.
    const code::SyntaxHighlighter* highlighter() const { return highlighter_.get(); }
    // Bumped by every change that may have changed the runs.
    std::uint64_t revision() const { return revision_; }

private:
    Clock clock_;
    code::CodeLanguage language_ = code::CodeLanguage::None;
    std::unique_ptr<code::SyntaxHighlighter> highlighter_;
    std::uint64_t revision_ = 0;
};

}  // namespace dovu::editor
