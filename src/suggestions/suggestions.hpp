#pragma once
// #tag and @mention completion: the token at the caret, choosing and ordering
// candidates, moving the selection, accepting, and the highlight ranges of
// tokens in a displayed text.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dovu {

struct TriggerToken {
    std::string query;  // between the trigger and the caret, lower-cased
    size_t start = 0;   // byte offset of the trigger
    size_t end = 0;     // where the word run after the caret ends
    char trigger = '#';
    friend bool operator==(const TriggerToken&, const TriggerToken&) = default;
};

struct SuggestionList {
    std::string query;
    size_t start = 0;
    size_t end = 0;
    char trigger = '#';
    std::vector<std::string> items;  // 1 to 5 candidates in display order
    size_t caret = 0;
    size_t selected = 0;
    friend bool operator==(const SuggestionList&, const SuggestionList&) = default;
};

// The completion vocabulary: tags (after "#") and member handles (after "@").
struct CompletionVocabulary {
    std::vector<std::string> tags;
    std::vector<std::string> handles;
};

inline constexpr size_t kMaxSuggestions = 5;

std::optional<TriggerToken> find_trigger_token(std::string_view text, size_t caret);

struct MentionToken {
    size_t start = 0;  // the trigger
    size_t end = 0;    // end of the body, trailing hyphens excluded
    char trigger = '#';
    friend bool operator==(const MentionToken&, const MentionToken&) = default;
};
std::optional<MentionToken> mention_token_at(std::string_view text, size_t trigger_offset);

// 0 prefix, 1 ordered subsequence, 2 same characters in any order; none: no match.
std::optional<int> candidate_rank(std::string_view query, std::string_view candidate);

// `previous` only when it belongs to the same input.
std::optional<SuggestionList> collect_suggestions(std::string_view text, size_t caret,
                                                  const CompletionVocabulary& vocabulary,
                                                  const SuggestionList* previous);

bool suggestion_is_current(const SuggestionList& list, std::string_view text, size_t caret);

void cycle_suggestion(SuggestionList& list, bool up);
void cycle_suggestion_comment(SuggestionList& list, bool up);

struct AcceptedSuggestion {
    std::string text;  // the input's new text
    size_t caret = 0;  // after the inserted text
};
// The input's text after accepting item `index`, or none when the list no
// longer matches the input (caret moved, text changed) or the index is out of range.
std::optional<AcceptedSuggestion> accept_suggestion(const SuggestionList& list, size_t index,
                                                    std::string_view text, size_t caret);

struct MentionHighlight {
    size_t start = 0;       // the trigger
    size_t end = 0;         // end of the body
    size_t line_start = 0;  // just after the last line break before the token
    float opacity = 0.15f;  // the primary colour's opacity is multiplied by this
    char trigger = '#';
};
inline constexpr float kTagHighlightOpacity = 0.15f;
inline constexpr float kMentionHighlightOpacity = 0.28f;

std::vector<MentionHighlight> mention_highlights(std::string_view text);

// One wrapped visual line of a displayed text: its byte range and its box.
struct VisualLine {
    size_t start = 0;
    size_t end = 0;  // exclusive
    double top = 0;
    double height = 0;
};

// A filled rounded rectangle behind a highlighted token (radius 5 px).
struct HighlightRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    float opacity = 0;  // of the primary colour
    friend bool operator==(const HighlightRect&, const HighlightRect&) = default;
};

// One rectangle per highlight and visual line its range touches: from the x of
// the token's first byte on that line (or the line's start) to the x of its end
// (or the line's end), 1.5 px below the line's top, the line's height less
// 3 px but at least 1 px. `x_of(line index, byte offset)` measures a place.
std::vector<HighlightRect> mention_highlight_rects(const std::vector<MentionHighlight>& highlights,
                                                   const std::vector<VisualLine>& lines,
                                                   const std::function<double(size_t, size_t)>& x_of);

}  // namespace dovu
