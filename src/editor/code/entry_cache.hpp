#pragma once
// The theme entry of each byte of a stretch of a highlighted text as requests
// for runs found it (-1 where no capture colours), so that after an edit only
// the bytes whose syntax changed are queried again: those are marked stale.

#ifdef DOVU_HAVE_GRAMMARS
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "editor/code/grammar_table.hpp"

namespace dovu::code {

class EntryCache {
public:
    static constexpr int16_t stale = -2;
    static constexpr size_t limit = size_t{4} << 20;  // bytes of text

    bool empty() const { return entries_.empty(); }
    void clear() { entries_.clear(); }

    // Moves the cache over an edit of [start, old_end) into [start, new_end): the
    // new bytes are stale, the bytes after the edit move with it. An edit across
    // the cache's ends drops it.
    void splice(size_t start, size_t old_end, size_t new_end);

    // Marks [a, b) of `text` (the current text) stale, widened to whole lines.
    void mark_stale(std::string_view text, size_t a, size_t b);

    // Marks stale every top-level node of `after` (the tree of `text`) that the
    // edited tree before the reparse, `before`, does not hold, unedited, at the
    // same place with the same kind and extent.
    void mark_changed_nodes(const TSTree* before, const TSTree* after, std::string_view text);

    // The entries of [start, end): the cache grows to take in a range next to or
    // over it, and starts again for one elsewhere; the bytes it did not hold are
    // stale. Then each stretch of stale bytes is given to `query(from, to, out)`
    // (stretches a short gap apart as one), which fills out[0, to - from) and is
    // false when it gave up; null then.
    template <class Query>
    const int16_t* fill(size_t start, size_t end, Query&& query) {
        int16_t* base = cover(start, end);
        constexpr size_t joined_gap = 256;
        const size_t length = end - start;
        size_t i = 0;
        while (i < length) {
            while (i < length && base[i] != stale) ++i;
            if (i == length) break;
            size_t j = i, last = i;
            while (j < length && j - last <= joined_gap) {
                if (base[j] == stale) last = j;
                ++j;
            }
            if (!query(start + i, start + last + 1, base + i)) return nullptr;
            i = last + 1;
        }
        return base;
    }

private:
    // Makes the cache hold [start, end); the entries of `start`.
    int16_t* cover(size_t start, size_t end);

    size_t start_ = 0;
    std::vector<int16_t> entries_;
};

}  // namespace dovu::code
#endif
