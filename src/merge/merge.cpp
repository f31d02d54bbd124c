#include "merge/merge.hpp"

#include <algorithm>
#include <set>
#include <string>

#include "merge/diff.hpp"
#include "unicode/unicode.hpp"
#include "utf8/utf8.hpp"

namespace dovu {

bool blocks_equal(const Block& a, const Block& b) {
    const TextBlock* ta = a.as_text();
    const TextBlock* tb = b.as_text();
    if (ta && tb) {
        if (!(ta->style == tb->style) || ta->text != tb->text || !(ta->format == tb->format) ||
            ta->code_language != tb->code_language || ta->colors.size() != tb->colors.size())
            return false;
        for (size_t i = 0; i < ta->colors.size(); ++i) {
            if (!(ta->colors[i] == tb->colors[i])) return false;
        }
        return true;
    }
    const Attachment* ia = a.as_image();
    const Attachment* ib = b.as_image();
    if (ia && ib) {
        return ia->size_percent == ib->size_percent && ia->id == ib->id && ia->name == ib->name &&
               ia->format == ib->format && ia->caption == ib->caption && ia->display_size == ib->display_size;
    }
    return false;
}

namespace {

// The usual choice on one value: agreement, or the one side that changed.
template <class T, class Eq>
std::optional<T> choose(const T& b, const T& r, const T& l, Eq eq) {
    if (eq(r, l)) return r;
    if (eq(l, b)) return r;
    if (eq(r, b)) return l;
    return std::nullopt;
}
template <class T>
std::optional<T> choose(const T& b, const T& r, const T& l) {
    return choose(b, r, l, [](const T& x, const T& y) { return x == y; });
}

// A hunk replacing k elements by k elements becomes k one-element hunks.
std::vector<DiffHunk> refine(const std::vector<DiffHunk>& hunks) {
    std::vector<DiffHunk> out;
    for (const DiffHunk& h : hunks) {
        const size_t old_len = h.old_end - h.old_start;
        const size_t new_len = h.new_end - h.new_start;
        if (old_len >= 2 && old_len == new_len) {
            for (size_t k = 0; k < old_len; ++k)
                out.push_back({h.old_start + k, h.old_start + k + 1, h.new_start + k, h.new_start + k + 1});
        } else {
            out.push_back(h);
        }
    }
    return out;
}

template <class T, class Eq>
bool lists_equal(const std::vector<T>& a, const std::vector<T>& b, Eq eq) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!eq(a[i], b[i])) return false;
    return true;
}

// Walks the refined hunks of both sides against the base. `merge_one` merges a
// single element changed on both sides (base, remote, local).
template <class T, class Eq, class MergeOne>
std::optional<std::vector<T>> merge_lists(const std::vector<T>& base, const std::vector<T>& remote,
                                          const std::vector<T>& local, Eq eq, MergeOne merge_one) {
    const auto rh = refine(lcs_diff(base, remote, eq));
    const auto lh = refine(lcs_diff(base, local, eq));
    std::vector<T> out;
    size_t c = 0, ri = 0, li = 0;
    auto append_base_to = [&](size_t to) -> bool {
        if (to < c || to > base.size()) return false;
        out.insert(out.end(), base.begin() + static_cast<std::ptrdiff_t>(c), base.begin() + static_cast<std::ptrdiff_t>(to));
        return true;
    };
    auto append_side = [&](const std::vector<T>& side, const DiffHunk& h) {
        out.insert(out.end(), side.begin() + static_cast<std::ptrdiff_t>(h.new_start),
                   side.begin() + static_cast<std::ptrdiff_t>(h.new_end));
    };
    auto apply = [&](const std::vector<T>& side, const DiffHunk& h) -> bool {
        if (!append_base_to(h.old_start)) return false;
        append_side(side, h);
        c = h.old_end;
        return true;
    };
    while (true) {
        if (ri == rh.size() && li == lh.size()) {
            if (!append_base_to(base.size())) return std::nullopt;
            return out;
        }
        if (ri == rh.size()) {
            if (!apply(local, lh[li++])) return std::nullopt;
            continue;
        }
        if (li == lh.size()) {
            if (!apply(remote, rh[ri++])) return std::nullopt;
            continue;
        }
        const DiffHunk& R = rh[ri];
        const DiffHunk& L = lh[li];
        if (R.old_start == L.old_start && R.old_end == L.old_end) {
            if (!append_base_to(R.old_start)) return std::nullopt;
            const size_t rn = R.new_end - R.new_start;
            const size_t ln = L.new_end - L.new_start;
            bool same = rn == ln;
            for (size_t k = 0; same && k < rn; ++k) same = eq(remote[R.new_start + k], local[L.new_start + k]);
            if (same) {
                append_side(remote, R);
            } else if (R.old_start == R.old_end) {
                append_side(remote, R);
                append_side(local, L);
            } else if (R.old_end - R.old_start == 1 && rn == 1 && ln == 1) {
                auto merged = merge_one(base[R.old_start], remote[R.new_start], local[L.new_start]);
                if (!merged) return std::nullopt;
                out.push_back(std::move(*merged));
            } else {
                return std::nullopt;
            }
            c = R.old_end;
            ++ri;
            ++li;
        } else if (L.old_start < R.old_end) {
            if (L.old_end > R.old_start) return std::nullopt;  // the two changes overlap
            if (!apply(local, L)) return std::nullopt;
            ++li;
        } else {
            if (!apply(remote, R)) return std::nullopt;
            ++ri;
        }
    }
}

std::optional<std::vector<MergeToken>> merge_tokens(const std::vector<MergeToken>& b,
                                                    const std::vector<MergeToken>& r,
                                                    const std::vector<MergeToken>& l) {
    auto eq = [](const MergeToken& x, const MergeToken& y) { return x == y; };
    if (lists_equal(r, l, eq)) return r;
    if (lists_equal(l, b, eq)) return r;
    if (lists_equal(r, b, eq)) return l;
    return merge_lists(b, r, l, eq, [&](const MergeToken& x, const MergeToken& y, const MergeToken& z) {
        return choose(x, y, z, eq);
    });
}

void rebuild_text(const std::vector<MergeToken>& tokens, std::string& text, ColorSpans& colors) {
    text.clear();
    colors.clear();
    for (const MergeToken& t : tokens) {
        const size_t o = text.size();
        for (const auto& p : t.pieces) {
            if (!p.foreground && !p.background) continue;
            const TextColors pc{p.foreground, p.background};
            if (!colors.empty() && colors.back().range.end == o + p.start && colors.back().colors == pc) {
                colors.back().range.end = o + p.end;
            } else {
                colors.push_back({{o + p.start, o + p.end}, pc});
            }
        }
        text.append(t.text);
    }
}

std::optional<Block> merge_text_blocks(const TextBlock& b, const TextBlock& r, const TextBlock& l) {
    TextBlock m;
    auto style = choose(b.style, r.style, l.style);
    auto indent = choose(b.format.indent, r.format.indent, l.format.indent);
    auto fg = choose(b.format.foreground, r.format.foreground, l.format.foreground);
    auto bg = choose(b.format.background, r.format.background, l.format.background);
    if (!style || !indent || !fg || !bg) return std::nullopt;
    m.style = *style;
    m.format = {*indent, *fg, *bg};
    auto tokens = merge_tokens(split_merge_tokens(b.text, b.colors), split_merge_tokens(r.text, r.colors),
                               split_merge_tokens(l.text, l.colors));
    if (!tokens) return std::nullopt;
    rebuild_text(*tokens, m.text, m.colors);
    auto language = choose(b.code_language, r.code_language, l.code_language);
    if (!language) return std::nullopt;
    if (m.style.kind == TextStyle::Kind::Code) m.code_language = *language;
    return Block(std::move(m));
}

std::optional<Block> merge_image_blocks(const Attachment& b, const Attachment& r, const Attachment& l) {
    if (!(b.id == r.id && b.id == l.id) || b.format != r.format || b.format != l.format || b.name != r.name ||
        b.name != l.name)
        return std::nullopt;
    auto caption = choose(b.caption, r.caption, l.caption);
    auto size = choose(b.size_percent, r.size_percent, l.size_percent);
    auto display = choose(b.display_size, r.display_size, l.display_size);
    if (!caption || !size || !display) return std::nullopt;
    Attachment m = b;
    m.caption = *caption;
    m.size_percent = *size;
    m.display_size = *display;
    return Block(std::move(m));
}

std::optional<Block> merge_single_block(const Block& b, const Block& r, const Block& l) {
    if (blocks_equal(r, l) || blocks_equal(l, b)) return r;
    if (blocks_equal(r, b)) return l;
    if (b.is_text() && r.is_text() && l.is_text()) return merge_text_blocks(*b.as_text(), *r.as_text(), *l.as_text());
    if (b.is_image() && r.is_image() && l.is_image())
        return merge_image_blocks(*b.as_image(), *r.as_image(), *l.as_image());
    return std::nullopt;
}

bool has_duplicate_images(const std::vector<Block>& blocks) {
    std::set<Uuid> seen;
    for (const Block& b : blocks) {
        if (const Attachment* a = b.as_image()) {
            if (!seen.insert(a->id).second) return true;
        }
    }
    return false;
}

}  // namespace

std::vector<MergeToken> split_merge_tokens(std::string_view text, const ColorSpans& spans) {
    ColorSpans sorted = spans;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const ColorSpan& a, const ColorSpan& b) { return a.range.start < b.range.start; });
    ColorSpans kept;
    uint64_t last_end = 0;
    for (const ColorSpan& s : sorted) {
        if (s.range.start < last_end || s.range.start >= s.range.end) continue;
        if (s.range.end > text.size() || !utf8::is_char_boundary(text, s.range.start) ||
            !utf8::is_char_boundary(text, s.range.end))
            continue;
        kept.push_back(s);
        last_end = s.range.end;
    }
    const auto bounds = unicode::grapheme_boundaries(text);
    std::vector<MergeToken> tokens;
    tokens.reserve(bounds.size());
    size_t first = 0;  // spans before this one end at or before the current cluster
    for (size_t k = 0; k + 1 < bounds.size(); ++k) {
        const size_t c0 = bounds[k], c1 = bounds[k + 1];
        MergeToken t;
        t.text = text.substr(c0, c1 - c0);
        while (first < kept.size() && kept[first].range.end <= c0) ++first;
        for (size_t s = first; s < kept.size() && kept[s].range.start < c1; ++s) {
            const ColorSpan& span = kept[s];
            if (span.range.end <= c0) continue;
            t.pieces.push_back({std::max<size_t>(span.range.start, c0) - c0, std::min<size_t>(span.range.end, c1) - c0,
                                span.colors.foreground, span.colors.background});
        }
        tokens.push_back(std::move(t));
    }
    return tokens;
}

std::optional<std::vector<Block>> merge_blocks_three_way(const std::vector<Block>& base,
                                                         const std::vector<Block>& remote,
                                                         const std::vector<Block>& local) {
    std::optional<std::vector<Block>> result;
    if (lists_equal(remote, local, blocks_equal) || lists_equal(local, base, blocks_equal)) {
        result = remote;
    } else if (lists_equal(remote, base, blocks_equal)) {
        result = local;
    } else {
        result = merge_lists(base, remote, local, blocks_equal, merge_single_block);
    }
    if (!result || has_duplicate_images(*result)) return std::nullopt;
    return result;
}

}  // namespace dovu
