#pragma once
// What the highlighter's files share: points in a text, the theme's entries of
// capture names, and the bound of a scanner's state.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>

#include "editor/code/highlighter.hpp"

namespace dovu::code {

// The point at `to` of a text, counted on from the point at `from` (from <= to).
TextPoint advance_point(TextPoint point, std::string_view text, size_t from, size_t to);

// The theme entry of a capture name: the longest dot-separated prefix in the table;
// -1 when no prefix is in it.
int theme_entry_index(std::string_view name);

// The colour of a theme entry in the theme; none for -1 and for entries that keep
// the default colour.
std::optional<SyntaxColor> entry_color(int index, SyntaxTheme theme);

// Between tokens, a grammar's external scanner serialises its state into a buffer of
// the runtime. Most scanners keep a few bytes or bound themselves; the markdown
// scanner writes its whole stack of open blocks (5 bytes and 4 per block quote or list
// item) with no bound. Each open block is opened or continued by at least one column
// of a line's container prefix (">", list markers, their digits and the indentation),
// so the prefix of the widest line bounds the stack.
struct StateBoundScan {
    size_t widest = 0;
    size_t width = 0;
    bool in_prefix = true;

    void feed(std::string_view piece) {
        for (char c : piece) {
            switch (c) {
                case '\n':
                case '\r':
                    width = 0;
                    in_prefix = true;
                    continue;
                case '\t':
                    // A tab reaches the next tab stop: up to 4 columns of indentation.
                    if (in_prefix) width += 4;
                    break;
                case ' ': case '\v': case '\f': case '>': case '-': case '+': case '*': case '.': case ')':
                case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
                    if (in_prefix) ++width;
                    break;
                default:
                    in_prefix = false;
                    break;
            }
            widest = std::max(widest, width);
        }
    }

    size_t markdown_bound() const { return 5 + 4 * (widest + 1); }
};

}  // namespace dovu::code
