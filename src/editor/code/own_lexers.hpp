#pragma once
// Small highlighters of our own for the code-block languages that have no grammar
// package here (cmake, diff, graphql, proto): a lexer per language that finds the
// comments, strings, numbers and keywords (for diff the added, removed, hunk and
// header lines) and names each piece with a capture name of the syntax theme.

#include <cstddef>
#include <string_view>
#include <vector>

namespace dovu::code {

// [start, end) of the text, coloured as the theme colours `capture`.
struct LexedToken {
    size_t start = 0;
    size_t end = 0;
    std::string_view capture;
    friend bool operator==(const LexedToken&, const LexedToken&) = default;
};

// True for the table names "cmake", "diff", "graphql" and "proto".
bool has_own_lexer(std::string_view table_name);

// The tokens of `text` in that language, ordered and non-overlapping; empty for other
// names. Text between tokens keeps the default colour.
std::vector<LexedToken> lex_own(std::string_view table_name, std::string_view text);

}  // namespace dovu::code
