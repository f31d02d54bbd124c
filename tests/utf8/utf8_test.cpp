/*
 * Table and sweep tests for the dovu::utf8 functions: validation, finding the first malformed
 * sequence, repair, decoding in both directions, and escaping for one-line output. Inputs are
 * spelled as raw bytes, so ill-formed text can be written down and expected offsets and lengths
 * counted by hand. The tests share no state and can run in any order. Table loops use EXPECT, so
 * one failing row does not hide the rows after it.
 */
#include "utf8/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(Utf8, Validation) {
    struct Case {
        std::string text;
        bool valid;
    };
    // Second bytes decide several rows: after \xed only 80 to 9f may follow, so \xed\xa0\x80 (it
    // would be U+D800) fails, and \xf4\x90 is just past \xf4\x8f\xbf\xbf, which is U+10FFFF.
    const std::vector<Case> cases = {
        {"", true},
        {"plain ascii, longer than eight bytes", true},
        {"\xed\x95\x9c\xea\xb8\x80", true},  // Korean
        {"\xf0\x9f\x98\x80", true},          // emoji
        {"\xff", false},
        {"\xc0\xaf", false},                 // overlong
        {"\xe0\x80\xaf", false},             // overlong, three bytes
        {"\xed\xa0\x80", false},             // surrogate
        {"\xe2\x82", false},                 // cut short
        {"\xf4\x90\x80\x80", false},         // above U+10FFFF
        {"12345678\x80", false},             // after the ASCII fast path
    };
    for (const auto& c : cases) EXPECT_EQ(dovu::utf8::is_valid(c.text), c.valid) << c.text;
}

TEST(Utf8, TheFirstMalformedSequenceIsFoundWhereverItLiesInALongText) {
    // Long ASCII runs are checked many bytes at a time: a fault (or a valid
    // non-ASCII character before one) at any place of a block must be seen.
    for (std::size_t at = 0; at < 100; ++at) {
        std::string text(100, 'a');
        text[at] = '\xff';
        auto found = dovu::utf8::first_malformed(text);
        // ASSERT rather than EXPECT, because the next line dereferences the result.
        ASSERT_TRUE(found) << at;
        EXPECT_EQ(found->offset, at);
        std::string cut(at, 'b');
        cut += "\xe2\x82";
        found = dovu::utf8::first_malformed(cut);
        ASSERT_TRUE(found) << at;
        EXPECT_EQ(found->offset, at);
        EXPECT_TRUE(found->cut_short) << at;
        std::string fine(100, 'c');
        // Three bytes replace three, so the text stays 100 bytes long and the offset 100 + at
        // below holds. The modulus keeps the start at 96 or less, so the character always fits
        // whole.
        fine.replace(at % 97, 3, "\xed\x95\x9c");
        EXPECT_FALSE(dovu::utf8::first_malformed(fine)) << at;
        fine += std::string(at, 'd') + "\xc0\xaf";
        found = dovu::utf8::first_malformed(fine);
        ASSERT_TRUE(found) << at;
        EXPECT_EQ(found->offset, 100 + at);
    }
}

TEST(Utf8, RepairReplacesEachMaximalIllFormedPart) {
    struct Case {
        std::string text, repaired;
    };
    const std::string r = "\xEF\xBF\xBD";
    // \xe2\x82 could begin a valid character, so it is replaced as one part; \xa0 can never follow
    // \xed, so each of those three bytes is replaced alone.
    const std::vector<Case> cases = {
        {"ok", "ok"},
        {"a\xff" "b", "a" + r + "b"},
        {"\xe2\x82" "x", r + "x"},            // one replacement for the cut sequence
        {"\xed\xa0\x80", r + r + r},          // a surrogate's bytes are not a prefix of anything
        {"\xf0\x9f\x98", r},
        {"\x80\x80", r + r},
    };
    for (const auto& c : cases) EXPECT_EQ(dovu::utf8::to_valid(c.text), c.repaired) << c.text;
}

TEST(Utf8, DecodeAndBoundaries) {
    // Byte layout: 'a' at 0, the Korean syllable at 1 to 3, the emoji at 4 to 7, size 8.
    const std::string text = "a\xed\x95\x9c\xf0\x9f\x98\x80";
    auto d = dovu::utf8::decode_at(text, 1);
    EXPECT_TRUE(d.valid);
    EXPECT_EQ(d.code_point, U'\uD55C');
    EXPECT_EQ(d.length, 3u);
    auto before = dovu::utf8::decode_before(text, text.size());
    EXPECT_TRUE(before.valid);
    EXPECT_EQ(before.code_point, U'\U0001F600');
    EXPECT_FALSE(dovu::utf8::decode_at(text, 2).valid);  // a continuation byte
    // Length 1 even when invalid, so a loop advancing by length still moves on.
    EXPECT_EQ(dovu::utf8::decode_at(text, 2).length, 1u);
    EXPECT_TRUE(dovu::utf8::is_char_boundary(text, 0));
    EXPECT_FALSE(dovu::utf8::is_char_boundary(text, 2));
    EXPECT_TRUE(dovu::utf8::is_char_boundary(text, text.size()));
    EXPECT_FALSE(dovu::utf8::is_char_boundary(text, text.size() + 1));
    std::string out;
    dovu::utf8::append(out, U'\U0001F600');
    EXPECT_EQ(out, "\xf0\x9f\x98\x80");
}

TEST(Utf8, ControlCharactersAreEscapedForOneLine) {
    // Backslashes are doubled so that a typed \n stays distinct from an escaped newline. The NUL
    // row passes its length, 7, since a plain literal would end at the NUL.
    const struct {
        std::string text;
        std::string line;
    } cases[] = {
        {"plain text, 한글 and \xf0\x9f\x98\x80", "plain text, 한글 and \xf0\x9f\x98\x80"},
        {"\x1b[31mEVIL\nShare request ended. FORGED LINE", "\\u{1b}[31mEVIL\\nShare request ended. FORGED LINE"},
        {"a\rb\tc", "a\\rb\\tc"},
        {std::string("nul\0end", 7), "nul\\u{0}end"},
        {"del\x7f", "del\\u{7f}"},
        {"c1 \xc2\x85 \xc2\x9b \xc2\xa0", "c1 \\u{85} \\u{9b} \xc2\xa0"},  // NEL and CSI escaped, NBSP kept
        {"back\\slash \\n", "back\\\\slash \\\\n"},
        {"bad \xff \xc2", "bad \\u{fffd} \\u{fffd}"},
    };
    for (const auto& c : cases) EXPECT_EQ(dovu::utf8::escape_control_characters(c.text), c.line) << c.text;
}
