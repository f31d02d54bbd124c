// The three-way merge and the diffs under it, over documents made from the
// input: up to three Markdown texts separated by NUL bytes (base, remote,
// local), then colour edits, four bytes each (block, start, length, colour),
// applied to the blocks of the three in turn.
#include <array>
#include <vector>

#include "document/markdown.hpp"
#include "fuzz/document_checks.hpp"
#include "merge/diff.hpp"
#include "merge/merge.hpp"

namespace {

using namespace dovu;

// Order counts: blocks are compared pair by pair, and the size test first keeps index i valid in
// both lists.
bool same_blocks(const std::vector<Block>& a, const std::vector<Block>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!blocks_equal(a[i], b[i])) return false;
    }
    return true;
}

// Hunks are ascending, within both sequences, and turn `old_seq` into `new_seq`.
template <class T, class Eq>
void check_hunks(const std::vector<DiffHunk>& hunks, const std::vector<T>& old_seq, const std::vector<T>& new_seq,
                 Eq eq) {
    // Both mark the end of the previous hunk, 0 before the first. With sizes 5 and 6 and one hunk
    // turning old 2..3 into new 2..4, elements 0 and 1 are compared in pairs, then the marks
    // become 3 and 4 and leave two elements on each side.
    std::size_t old_at = 0, new_at = 0;
    for (const DiffHunk& h : hunks) {
        FUZZ_CHECK(h.old_start <= h.old_end && h.new_start <= h.new_end, "a hunk's ranges are ordered");
        FUZZ_CHECK(h.old_start >= old_at && h.new_start >= new_at, "hunks are ascending and do not overlap");
        FUZZ_CHECK(h.old_end <= old_seq.size() && h.new_end <= new_seq.size(), "hunks lie within the sequences");
        // The order check above keeps these unsigned subtractions from wrapping. Equal gaps let
        // one counter k walk both sequences in the loop below.
        FUZZ_CHECK(h.old_start - old_at == h.new_start - new_at, "equal runs between hunks have one length");
        for (std::size_t k = 0; k < h.old_start - old_at; ++k) {
            FUZZ_CHECK(eq(old_seq[old_at + k], new_seq[new_at + k]), "elements between hunks are equal");
        }
        // One range may be empty, for a pure insertion or deletion, but not both.
        FUZZ_CHECK(h.old_start < h.old_end || h.new_start < h.new_end, "a hunk changes something");
        old_at = h.old_end;
        new_at = h.new_end;
    }
    // The loop below is bounded by the old sequence alone, so equal remainders are what keep its
    // index into the new one in range.
    FUZZ_CHECK(old_seq.size() - old_at == new_seq.size() - new_at, "the runs after the last hunk have one length");
    for (std::size_t k = 0; old_at + k < old_seq.size(); ++k) {
        FUZZ_CHECK(eq(old_seq[old_at + k], new_seq[new_at + k]), "elements after the last hunk are equal");
    }
}

void check_merge_result(const std::optional<std::vector<Block>>& merged) {
    // No result is an accepted outcome here; only a merge that was made has its blocks checked.
    if (!merged) return;
    for (const Block& block : *merged) fuzz::check_block(block);
}

// Each block ends with a line break, and a block without text adds just that, so blocks stay apart
// in the joined text.
std::string joined_text(const std::vector<Block>& blocks) {
    std::string out;
    for (const Block& b : blocks) {
        if (const TextBlock* t = b.as_text()) out += t->text;
        out += '\n';
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = fuzz::bytes_of(data, size);
    std::array<std::vector<Block>, 3> sides;
    for (auto& side : sides) {
        // Without a NUL the part runs to the end of the input, and the sides after it are made
        // from empty text. Bytes are left for colour edits only after a third NUL.
        const std::size_t cut = std::min(input.find('\0'), input.size());
        side = markdown_to_document(utf8::to_valid(input.substr(0, cut))).blocks;
        // Skips the NUL too; the clamp covers a part that ended with the input, where cut + 1
        // would be one past its size.
        input.remove_prefix(std::min(cut + 1, input.size()));
    }
    // Edits 0, 3, 6 go to base, 1, 4, 7 to remote and 2, 5, 8 to local; a tail shorter than four
    // bytes is ignored.
    for (std::size_t k = 0; k + 4 <= input.size(); k += 4) {
        auto& blocks = sides[(k / 4) % 3];
        // The modulo needs at least one block on each side, also for a side made from empty text.
        TextBlock* text = blocks[static_cast<std::uint8_t>(input[k]) % blocks.size()].as_text();
        if (text == nullptr || text->text.empty()) continue;
        // The skip of empty texts above keeps this modulo from dividing by zero. In a text of 5
        // bytes, start byte 7 gives 2, and length byte 9 gives an end cut to 5.
        const std::uint64_t start = static_cast<std::uint8_t>(input[k + 1]) % text->text.size();
        const std::uint64_t end = std::min<std::uint64_t>(text->text.size(), start + static_cast<std::uint8_t>(input[k + 2]));
        const auto code = static_cast<std::uint8_t>(input[k + 3]);
        std::optional<PaletteColor> color;
        // Remainder 6 passes no colour; the top bit picks background over foreground. Code 0x86 is
        // 134, remainder 1, so palette value 1 as background.
        if (code % 7 != 6) color = static_cast<PaletteColor>(code % 7);
        // The editor colours whole characters only.
        if (!utf8::is_char_boundary(text->text, start) || !utf8::is_char_boundary(text->text, end)) continue;
        apply_color_range(text->colors, start, end,
                          code & 0x80 ? ColorChange::background(color) : ColorChange::foreground(color));
    }
    const auto& [base, remote, local] = sides;
    // Checked before merging, so that a broken block found later comes from the merge and not from
    // the edits above.
    for (const auto& side : sides) {
        for (const Block& block : side) fuzz::check_block(block);
    }

    auto merged = merge_blocks_three_way(base, remote, local);
    check_merge_result(merged);
    auto only_local = merge_blocks_three_way(base, base, local);
    FUZZ_CHECK(only_local && same_blocks(*only_local, local), "with remote unchanged the merge is local");
    auto only_remote = merge_blocks_three_way(base, remote, base);
    FUZZ_CHECK(only_remote && same_blocks(*only_remote, remote), "with local unchanged the merge is remote");
    auto same_change = merge_blocks_three_way(base, remote, remote);
    FUZZ_CHECK(same_change && same_blocks(*same_change, remote), "the same change on both sides is taken once");
    // The sides in swapped roles, with remote as the base: the right result is not known here, so
    // only its blocks are checked.
    check_merge_result(merge_blocks_three_way(remote, local, base));

    auto eq = [](const Block& a, const Block& b) { return blocks_equal(a, b); };
    // The hunks are checked with the same equality the diff used, since that decides which blocks
    // may lie between hunks.
    check_hunks(lcs_diff(base, remote, eq), base, remote, eq);
    check_hunks(lcs_diff(base, local, eq), base, local, eq);

    for (const auto& side : sides) {
        for (const Block& block : side) {
            const TextBlock* text = block.as_text();
            if (text == nullptr) continue;
            std::string rebuilt;
            for (const MergeToken& token : split_merge_tokens(text->text, text->colors)) {
                FUZZ_CHECK(!token.text.empty(), "a token holds a character");
                for (const MergeToken::Piece& piece : token.pieces) {
                    // Piece offsets count from the start of their token, not of the block's text.
                    FUZZ_CHECK(piece.start < piece.end && piece.end <= token.text.size(),
                               "a token's piece lies within it");
                }
                rebuilt += token.text;
            }
            // Joined in order, the tokens must lose, repeat or move no byte.
            FUZZ_CHECK(rebuilt == text->text, "the tokens make up the text");
        }
    }

    // Carets carried from one side's text into another's.
    const std::string old_text = joined_text(remote);
    const std::string new_text = joined_text(local);
    // A third or half may fall inside a character: "é" and its line break are 3 bytes, so a third
    // is offset 1, within the "é". The mapped caret must still be on a boundary.
    for (std::size_t caret : {std::size_t{0}, old_text.size() / 3, old_text.size() / 2, old_text.size()}) {
        const std::size_t mapped = map_cursor_offset(old_text, new_text, caret);
        FUZZ_CHECK(mapped <= new_text.size() && utf8::is_char_boundary(new_text, mapped),
                   "a mapped caret lies on a character of the new text");
    }
    FUZZ_CHECK(map_cursor_offset(old_text, old_text, old_text.size()) == old_text.size(),
               "a caret between equal texts stays");
    return 0;
}
