#include "merge/diff.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using dovu::DiffHunk;

namespace {
std::vector<DiffHunk> diff_chars(const std::string& a, const std::string& b) {
    std::vector<char> x(a.begin(), a.end()), y(b.begin(), b.end());
    return dovu::lcs_diff(x, y, [](char p, char q) { return p == q; });
}
std::vector<int> iota_vec(int n, int from) {
    std::vector<int> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = from + i;
    return v;
}
}  // namespace

TEST(LcsDiff, Examples) {
    struct Case {
        std::string old_seq, new_seq;
        std::vector<DiffHunk> hunks;
    };
    const std::vector<Case> cases = {
        {"abc", "abc", {}},
        {"", "", {}},
        {"abc", "ac", {{1, 2, 1, 1}}},
        {"ac", "abc", {{1, 1, 1, 2}}},
        {"ab", "ba", {{0, 1, 0, 0}, {2, 2, 1, 2}}},  // ties drop the old element first
        {"", "xy", {{0, 0, 0, 2}}},
        {"xy", "", {{0, 2, 0, 0}}},
        {"axbyc", "aXbYc", {{1, 2, 1, 2}, {3, 4, 3, 4}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(diff_chars(c.old_seq, c.new_seq), c.hunks) << c.old_seq << " -> " << c.new_seq;
    }
}

TEST(LcsDiff, TableIsBoundedByTheCellLimit) {
    auto eq = [](int a, int b) { return a == b; };
    // Common ends around disjoint middles: 1,413 x 1,413 middles still build a table
    // (1,414 x 1,414 = 1,999,396 cells) and find the one equal element in the middle.
    auto build = [](int n) {
        std::vector<int> a{-1}, b{-1};
        auto ma = iota_vec(n, 0), mb = iota_vec(n, 100000);
        ma[static_cast<size_t>(n / 2)] = 7777777;
        mb[static_cast<size_t>(n / 2)] = 7777777;
        a.insert(a.end(), ma.begin(), ma.end());
        b.insert(b.end(), mb.begin(), mb.end());
        a.push_back(-2);
        b.push_back(-2);
        return std::pair{a, b};
    };
    {
        auto [a, b] = build(1413);
        auto hunks = dovu::lcs_diff(a, b, eq);
        ASSERT_EQ(hunks.size(), 2u);  // split around the shared element
        EXPECT_EQ(hunks[0], (DiffHunk{1, 707, 1, 707}));
    }
    {
        auto [a, b] = build(1414);
        auto hunks = dovu::lcs_diff(a, b, eq);
        ASSERT_EQ(hunks.size(), 1u);  // 1,415 x 1,415 cells: one covering hunk
        EXPECT_EQ(hunks[0], (DiffHunk{1, 1415, 1, 1415}));
    }
}

TEST(MapCursorOffset, Cases) {
    struct Case {
        std::string old_text, new_text;
        size_t caret, expected;
    };
    const std::vector<Case> cases = {
        {"hello", "hello", 3, 3},
        {"abcdef", "abXf", 4, 3},     // inside a replaced stretch, cut to the replacement
        {"abcd", "abXYcd", 2, 4},     // at the insertion point: after the inserted text
        {"abc", "Xabc", 3, 4},        // after a change: shifted
        {"abc", "bc", 0, 0},
        {"e\xCC\x81x", "e\xCC\x81x", 1, 0},  // inside a cluster: moved to its start
        {"abc", "a", 3, 1},           // never past the new end
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dovu::map_cursor_offset(c.old_text, c.new_text, c.caret), c.expected)
            << c.old_text << " -> " << c.new_text << " @" << c.caret;
    }
}
