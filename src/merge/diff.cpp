#include "merge/diff.hpp"

#include <algorithm>

#include "unicode/unicode.hpp"

namespace dovu {

namespace {
std::vector<std::string_view> clusters_of(std::string_view text, const std::vector<size_t>& bounds) {
    std::vector<std::string_view> out;
    out.reserve(bounds.size());
    for (size_t k = 0; k + 1 < bounds.size(); ++k) out.push_back(text.substr(bounds[k], bounds[k + 1] - bounds[k]));
    return out;
}
}  // namespace

size_t map_cursor_offset(std::string_view old_text, std::string_view new_text, size_t caret) {
    const auto old_bounds = unicode::grapheme_boundaries(old_text);
    const auto new_bounds = unicode::grapheme_boundaries(new_text);
    const auto old_clusters = clusters_of(old_text, old_bounds);
    const auto new_clusters = clusters_of(new_text, new_bounds);

    // Clusters whose end lies at or before the caret.
    size_t k = 0;
    while (k < old_clusters.size() && old_bounds[k + 1] <= caret) ++k;

    const auto hunks = lcs_diff(std::span<const std::string_view>(old_clusters),
                                std::span<const std::string_view>(new_clusters),
                                [](std::string_view a, std::string_view b) { return a == b; });
    size_t mapped = k;
    for (size_t h = 0; h < hunks.size(); ++h) {
        const DiffHunk& hk = hunks[h];
        if (k < hk.old_start) break;
        if (k < hk.old_end) {
            mapped = hk.new_start + std::min(k - hk.old_start, hk.new_end - hk.new_start);
            break;
        }
        const bool before_next = h + 1 == hunks.size() || k < hunks[h + 1].old_start;
        if (before_next) {
            mapped = k - hk.old_end + hk.new_end;
            break;
        }
    }
    mapped = std::min(mapped, new_clusters.size());
    return new_bounds[mapped];
}

}  // namespace dovu
