#pragma once
// Longest-common-subsequence diff of two sequences, as a list of change hunks.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dovu {

struct DiffHunk {
    size_t old_start = 0;
    size_t old_end = 0;
    size_t new_start = 0;
    size_t new_end = 0;
    friend bool operator==(const DiffHunk&, const DiffHunk&) = default;
};

// The largest table (cells) a diff builds; beyond it the changed middles are
// reported as one hunk.
inline constexpr size_t kDiffCellLimit = 2'000'000;

// Diff of `old_seq` against `new_seq` with the element equality `eq`.
// Hunks are in ascending order, never overlap, and indices are absolute.
template <class T, class U, class Eq>
std::vector<DiffHunk> lcs_diff(std::span<const T> old_seq, std::span<const U> new_seq, Eq eq) {
    const size_t N = old_seq.size();
    const size_t M = new_seq.size();
    size_t p = 0;
    while (p < N && p < M && eq(old_seq[p], new_seq[p])) ++p;
    size_t s = 0;
    while (s < N - p && s < M - p && eq(old_seq[N - 1 - s], new_seq[M - 1 - s])) ++s;
    const size_t n = N - p - s;
    const size_t m = M - p - s;
    std::vector<DiffHunk> out;
    if (n == 0 && m == 0) return out;
    if (n == 0 || m == 0) {
        out.push_back({p, N - s, p, M - s});
        return out;
    }
    const size_t rows = n + 1;
    const size_t cols = m + 1;
    if (rows > std::numeric_limits<size_t>::max() / cols || rows * cols > kDiffCellLimit) {
        out.push_back({p, N - s, p, M - s});
        return out;
    }
    std::vector<uint32_t> table(rows * cols, 0);
    auto cell = [&](size_t i, size_t j) -> uint32_t& { return table[i * cols + j]; };
    for (size_t i = n; i-- > 0;) {
        for (size_t j = m; j-- > 0;) {
            if (eq(old_seq[p + i], new_seq[p + j])) {
                cell(i, j) = cell(i + 1, j + 1) + 1;
            } else {
                const uint32_t down = cell(i + 1, j);
                const uint32_t right = cell(i, j + 1);
                cell(i, j) = down > right ? down : right;
            }
        }
    }
    size_t i = 0, j = 0, a = 0, b = 0;
    while (i < n && j < m) {
        if (eq(old_seq[p + i], new_seq[p + j])) {
            if (a != i || b != j) out.push_back({p + a, p + i, p + b, p + j});
            ++i;
            ++j;
            a = i;
            b = j;
        } else if (cell(i + 1, j) >= cell(i, j + 1)) {
            ++i;
        } else {
            ++j;
        }
    }
    if (a < n || b < m) out.push_back({p + a, N - s, p + b, M - s});
    return out;
}

template <class T, class Eq>
std::vector<DiffHunk> lcs_diff(const std::vector<T>& old_seq, const std::vector<T>& new_seq, Eq eq) {
    return lcs_diff(std::span<const T>(old_seq), std::span<const T>(new_seq), eq);
}

// Carries a caret (byte offset) from `old_text` into `new_text` across the
// change between them; the result is a grapheme boundary of `new_text`.
size_t map_cursor_offset(std::string_view old_text, std::string_view new_text, size_t caret);

}  // namespace dovu
