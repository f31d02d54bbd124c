/*
 * Turns the text around the caret into a completion list and applies the chosen item. Everything
 * rests on find_trigger_token: collect_suggestions gathers candidates for its token,
 * suggestion_is_current parses again to see whether a list still fits the input, and
 * accept_suggestion refuses a list that does not. Separately, mention_highlights finds the tokens
 * of a displayed text and mention_highlight_rects turns them into boxes per visual line. No state
 * is kept here: the caller holds the SuggestionList and passes it back. Offsets are in bytes.
 */
#include "suggestions/suggestions.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "discovery/word_rules.hpp"
#include "platform/random.hpp"
#include "unicode/unicode.hpp"
#include "utf8/utf8.hpp"

namespace dovu {

using utf8::decode_at;
using utf8::decode_before;

std::optional<TriggerToken> find_trigger_token(std::string_view text, size_t caret) {
    // A caret at 0 has no trigger before it, and one inside a multi-byte character would make the
    // backward decoding start in the middle of a sequence.
    if (caret == 0 || caret > text.size() || !utf8::is_char_boundary(text, caret)) return std::nullopt;
    size_t pos = caret;
    char trigger = 0;
    while (true) {
        if (pos == 0) return std::nullopt;
        const auto d = decode_before(text, pos);
        if (d.valid && is_word_character(d.code_point)) {
            pos -= d.length;
            continue;
        }
        if (d.valid && (d.code_point == '#' || d.code_point == '@')) {
            trigger = static_cast<char>(d.code_point);
            // Both triggers are ASCII, so stepping back one byte lands on the trigger itself.
            pos -= 1;
            break;
        }
        return std::nullopt;
    }
    const size_t start = pos;
    // A trigger at the very start of the text needs no check; elsewhere the character before it
    // decides whether it may open a token.
    if (start > 0) {
        const auto before = decode_before(text, start);
        if (!before.valid || !may_precede_trigger(before.code_point)) return std::nullopt;
    }
    size_t end = caret;
    while (end < text.size()) {
        const auto d = decode_at(text, end);
        if (!d.valid || !is_word_character(d.code_point)) break;
        end += d.length;
    }
    // The query stops at the caret while `end` covers the whole word: "#proj" with the caret at 3
    // gives query "pr", start 0 and end 5.
    return TriggerToken{unicode::to_lower(text.substr(start + 1, caret - start - 1)), start, end, trigger};
}

std::optional<MentionToken> mention_token_at(std::string_view text, size_t d) {
    // With the caret just after the trigger, the forward scan takes in the whole body. If the byte
    // at `d` is no trigger, an earlier one may be found instead, which the comparison of starts
    // rejects.
    auto token = find_trigger_token(text, d + 1);
    if (!token || token->start != d) return std::nullopt;
    size_t body_end = token->end;
    while (body_end > d + 1 && text[body_end - 1] == '-') --body_end;
    // Trailing hyphens were trimmed above, so "#a--" ends at 2 and a body of hyphens alone is no
    // token.
    if (body_end == d + 1) return std::nullopt;
    const auto first = decode_at(text, d + 1);
    if (!first.valid || !(unicode::is_alphabetic(first.code_point) || unicode::is_numeric(first.code_point)))
        return std::nullopt;
    return MentionToken{d, body_end, token->trigger};
}

namespace {
std::vector<char32_t> code_points(std::string_view s) {
    std::vector<char32_t> out;
    for (size_t i = 0; i < s.size();) {
        const auto d = decode_at(s, i);
        out.push_back(d.code_point);
        i += d.length;
    }
    return out;
}
}  // namespace

// Only the candidate is lower-cased here, so the query must arrive in lower case, as
// find_trigger_token delivers it. An empty query ranks 0 for any candidate.
std::optional<int> candidate_rank(std::string_view query, std::string_view candidate) {
    const std::string lower = unicode::to_lower(candidate);
    if (lower.starts_with(query)) return 0;
    const auto q = code_points(query);
    auto c = code_points(lower);
    size_t k = 0;
    // Taking the earliest match for each query character is enough to prove a subsequence: "pt"
    // against "project" ranks 1, while "tp" fails here and ranks 2 below.
    for (char32_t ch : c) {
        if (k < q.size() && ch == q[k]) ++k;
    }
    if (k == q.size()) return 1;
    for (char32_t ch : q) {
        auto it = std::find(c.begin(), c.end(), ch);
        if (it == c.end()) return std::nullopt;
        *it = 0xFFFFFFFF;  // each occurrence is used at most once
    }
    return 2;
}

std::optional<SuggestionList> collect_suggestions(std::string_view text, size_t caret,
                                                  const CompletionVocabulary& vocabulary,
                                                  const SuggestionList* previous) {
    auto token = find_trigger_token(text, caret);
    if (!token) return std::nullopt;
    const auto& candidates = token->trigger == '#' ? vocabulary.tags : vocabulary.handles;
    SuggestionList list{token->query, token->start, token->end, token->trigger, {}, caret, 0};
    if (!token->query.empty()) {
        // Pointers avoid copying candidates that may be cut off; they point into the vocabulary,
        // which must stay unchanged until the items are copied out.
        std::vector<std::pair<int, const std::string*>> ranked;
        for (const auto& c : candidates) {
            if (auto r = candidate_rank(token->query, c)) ranked.emplace_back(*r, &c);
        }
        // Within a rank, names are in plain string order, so the same query and vocabulary give
        // the same list.
        std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
            if (a.first != b.first) return a.first < b.first;
            return *a.second < *b.second;
        });
        for (size_t i = 0; i < ranked.size() && i < kMaxSuggestions; ++i) list.items.push_back(*ranked[i].second);
    } else if (previous && previous->trigger == token->trigger && previous->start == token->start &&
               previous->end == token->end && previous->query.empty() && previous->caret == caret) {
        // While the token and caret stay put, the earlier order and selection are kept; drawing
        // new keys would reshuffle the list under the user.
        list.items = previous->items;
        list.selected = previous->selected;
    } else {
        // A fresh random key per candidate gives a random order.
        std::vector<std::pair<std::array<uint8_t, 16>, const std::string*>> keyed;
        keyed.reserve(candidates.size());
        // One request covers all candidates: candidate i takes bytes 16i to 16i + 15 as its sort
        // key.
        const std::vector<uint8_t> random = platform::random_bytes(16 * candidates.size());
        for (size_t i = 0; i < candidates.size(); ++i) {
            std::array<uint8_t, 16> key{};
            std::copy_n(random.begin() + static_cast<std::ptrdiff_t>(16 * i), 16, key.begin());
            keyed.emplace_back(key, &candidates[i]);
        }
        std::sort(keyed.begin(), keyed.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        for (size_t i = 0; i < keyed.size() && i < kMaxSuggestions; ++i) list.items.push_back(*keyed[i].second);
    }
    // A returned list therefore has at least one item, and its selection is a valid index.
    if (list.items.empty()) return std::nullopt;
    if (list.selected >= list.items.size()) list.selected = 0;
    return list;
}

bool suggestion_is_current(const SuggestionList& list, std::string_view text, size_t caret) {
    if (caret != list.caret) return false;
    // Parsing again also catches edits that leave the caret where it was, such as another trigger
    // or a longer word after the caret.
    auto token = find_trigger_token(text, caret);
    return token && token->trigger == list.trigger && token->start == list.start && token->end == list.end &&
           token->query == list.query;
}

void cycle_suggestion(SuggestionList& list, bool up) {
    const size_t n = list.items.size();
    if (n == 0) return;
    // Adding n before subtracting keeps the unsigned value from wrapping below zero: with 5 items,
    // going up from 0 gives 4.
    list.selected = up ? (n + list.selected - 1) % n : (list.selected + 1) % n;
}

void cycle_suggestion_comment(SuggestionList& list, bool up) { cycle_suggestion(list, up); }

std::optional<AcceptedSuggestion> accept_suggestion(const SuggestionList& list, size_t index, std::string_view text,
                                                    size_t caret) {
    if (index >= list.items.size() || !suggestion_is_current(list, text, caret)) return std::nullopt;
    // At the end of the text a space follows the item: accepting "project" for "#pr" gives
    // "#project " with the caret at 9.
    bool space = list.end == text.size();
    if (!space) {
        const auto d = decode_at(text, list.end);
        space = d.valid && is_word_character(d.code_point);
    }
    std::string inserted(1, list.trigger);
    inserted += list.items[index];
    if (space) inserted += ' ';
    AcceptedSuggestion out;
    out.text.reserve(text.size() + inserted.size());
    out.text.append(text.substr(0, list.start));
    out.text += inserted;
    // Resuming at `list.end` replaces the whole word, including the part after the caret.
    out.text.append(text.substr(list.end));
    out.caret = list.start + inserted.size();
    return out;
}

std::vector<MentionHighlight> mention_highlights(std::string_view text) {
    std::vector<MentionHighlight> out;
    size_t line_start = 0;
    // '#', '@' and line feeds are ASCII, which no byte of a longer UTF-8
    // sequence (valid or not) is: the text is searched for them bytewise.
    for (size_t i = text.find_first_of("#@\n"); i != std::string_view::npos; i = text.find_first_of("#@\n", i + 1)) {
        const char ch = text[i];
        if (ch == '\n') {
            // Later tokens report this offset as the start of their line, until the next line
            // feed.
            line_start = i + 1;
        } else if (auto t = mention_token_at(text, i)) {
            out.push_back({t->start, t->end, line_start, ch == '#' ? kTagHighlightOpacity : kMentionHighlightOpacity, ch});
        }
    }
    return out;
}

std::vector<HighlightRect> mention_highlight_rects(const std::vector<MentionHighlight>& highlights,
                                                   const std::vector<VisualLine>& lines,
                                                   const std::function<double(size_t, size_t)>& x_of) {
    std::vector<HighlightRect> out;
    for (const MentionHighlight& h : highlights) {
        for (size_t i = 0; i < lines.size(); ++i) {
            const VisualLine& line = lines[i];
            // Ranges are half-open, so a token ending exactly where a line starts gets no box
            // there.
            if (h.end <= line.start || h.start >= line.end) continue;
            // The line index goes along with the offset because, at a wrap, the same offset can
            // mean the end of one line or the start of the next.
            const double left = x_of(i, std::max(h.start, line.start));
            const double right = x_of(i, std::min(h.end, line.end));
            out.push_back({left, line.top + 1.5, right - left, std::max(1.0, line.height - 3), h.opacity});
        }
    }
    return out;
}

}  // namespace dovu
