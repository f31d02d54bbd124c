#include "unicode/unicode.hpp"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "utf8/utf8.hpp"

namespace dovu::unicode {

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }
bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }
bool is_line_break(char32_t c) {
    if (c < 0x80) return c >= '\n' && c <= '\r';  // LF, VT, FF, CR
    switch (u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_LINE_BREAK)) {
        case U_LB_MANDATORY_BREAK:
        case U_LB_CARRIAGE_RETURN:
        case U_LB_LINE_FEED:
        case U_LB_NEXT_LINE: return true;
        default: return false;
    }
}

bool is_numeric(char32_t c) {
    const auto t = u_charType(static_cast<UChar32>(c));
    return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

std::string to_lower(std::string_view text) {
    bool ascii = true;
    for (char ch : text) {
        if (static_cast<unsigned char>(ch) >= 0x80) {
            ascii = false;
            break;
        }
    }
    // Of ASCII text the full lower-case mapping changes only A to Z.
    if (ascii) {
        std::string out(text);
        for (char& ch : out)
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        return out;
    }

    UErrorCode err = U_ZERO_ERROR;
    int32_t len16 = 0;
    std::u16string wide(text.size() + 1, u'\0');
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(wide.data()), static_cast<int32_t>(wide.size()), &len16,
                         text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &err);
    if (U_FAILURE(err)) return utf8::to_valid(text);
    wide.resize(static_cast<size_t>(len16));

    std::u16string lower(wide.size() + 8, u'\0');
    err = U_ZERO_ERROR;
    int32_t n = u_strToLower(reinterpret_cast<UChar*>(lower.data()), static_cast<int32_t>(lower.size()),
                             reinterpret_cast<const UChar*>(wide.data()), static_cast<int32_t>(wide.size()), "", &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
        lower.assign(static_cast<size_t>(n), u'\0');
        err = U_ZERO_ERROR;
        n = u_strToLower(reinterpret_cast<UChar*>(lower.data()), static_cast<int32_t>(lower.size()),
                         reinterpret_cast<const UChar*>(wide.data()), static_cast<int32_t>(wide.size()), "", &err);
    }
    if (U_FAILURE(err)) return utf8::to_valid(text);
    lower.resize(static_cast<size_t>(n));

    std::string out(lower.size() * 3, '\0');
    int32_t out_len = 0;
    err = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_len, reinterpret_cast<const UChar*>(lower.data()),
                static_cast<int32_t>(lower.size()), &err);
    if (U_FAILURE(err)) return utf8::to_valid(text);
    out.resize(static_cast<size_t>(out_len));
    return out;
}

namespace {
char ascii_lower(char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; }

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHigh = 0x8080808080808080ull;

// Eight ASCII bytes, A to Z lower-cased: a byte gets 0x20 added where it is
// at least 'A' and not above 'Z' (no sum carries into the next byte).
std::uint64_t fold_ascii(std::uint64_t word) {
    const std::uint64_t from_a = word + kOnes * (0x80 - 'A');
    const std::uint64_t above_z = word + kOnes * (0x7f - 'Z');
    return word | (((from_a ^ above_z) & kHigh) >> 2);
}

// How often a byte of a lower-cased query is met in folded ASCII text,
// roughly: a byte that folded ASCII never holds (a capital, a byte beyond
// ASCII) least, then digits and signs, letters, the commonest letters and
// the space.
constexpr std::array<std::uint8_t, 256> kCommonness = [] {
    std::array<std::uint8_t, 256> table{};
    for (int c = 0; c < 0x80; ++c) table[c] = 2;
    for (int c = '0'; c <= '9'; ++c) table[c] = 1;
    for (int c = 'A'; c <= 'Z'; ++c) table[c] = 0;
    for (int c = 'a'; c <= 'z'; ++c) table[c] = 3;
    for (char c : std::string_view("etaoinsrh")) table[static_cast<unsigned char>(c)] = 4;
    table[' '] = 5;
    return table;
}();
int commonness(char ch) { return kCommonness[static_cast<unsigned char>(ch)]; }

// Whether `part` lies at `at` in `text`, each byte of `text` folded, all of
// them ASCII.
bool ascii_match_at(std::string_view text, std::size_t at, std::string_view part) {
    if (at + part.size() > text.size()) return false;
    for (std::size_t i = 0; i < part.size(); ++i) {
        const char ch = text[at + i];
        if (static_cast<unsigned char>(ch) >= 0x80 || ascii_lower(ch) != part[i]) return false;
    }
    return true;
}
}  // namespace

bool is_lower_case(std::string_view text) {
    for (char ch : text) {
        if (ch >= 'A' && ch <= 'Z') return false;
        if (static_cast<unsigned char>(ch) >= 0x80) return to_lower(text) == text;
    }
    return true;
}

bool lower_case_contains(std::string_view text, std::string_view part) {
    if (part.empty()) return true;
    // Over ASCII, lower-casing keeps every byte in its place, so the text is
    // folded as it is compared, eight bytes at a time while looking for the
    // first byte of `part`. A match inside the ASCII bytes that open the text
    // is a match of the whole text's lower case (nothing after them changes
    // how they lower-case); at the first byte beyond ASCII the text is
    // lower-cased whole instead.
    // The byte of `part` looked for is the one least often met in text (a
    // digit rather than a letter, a rare letter rather than "e" or a space),
    // so that few places are compared in full.
    std::size_t anchor = 0;
    for (std::size_t i = 1; i < part.size(); ++i)
        if (commonness(part[i]) < commonness(part[anchor])) anchor = i;
    const char sought = part[anchor];
    const std::uint64_t pattern = kOnes * static_cast<unsigned char>(sought);
    std::size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + at, sizeof word);
        if ((word & kHigh) != 0) break;
        const std::uint64_t diff = fold_ascii(word) ^ pattern;
        // A high bit for each byte that may equal `sought` (the lowest is
        // exact, others are checked).
        std::uint64_t hits = (diff - kOnes) & ~diff & kHigh;
        while (hits != 0) {
            const std::size_t found = at + static_cast<std::size_t>(std::countr_zero(hits)) / 8;
            if (found >= anchor && ascii_match_at(text, found - anchor, part)) return true;
            hits &= hits - 1;
        }
    }
    for (; at < text.size(); ++at) {
        if (static_cast<unsigned char>(text[at]) >= 0x80) return to_lower(text).find(part) != std::string::npos;
        if (ascii_lower(text[at]) == sought && at >= anchor && ascii_match_at(text, at - anchor, part)) return true;
    }
    return false;
}

bool is_ascii(std::string_view text) {
    std::size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + at, sizeof word);
        if ((word & kHigh) != 0) return false;
    }
    for (; at < text.size(); ++at)
        if (static_cast<unsigned char>(text[at]) >= 0x80) return false;
    return true;
}

PartFinder::PartFinder(std::string_view part) : part_(part) {
    for (std::size_t i = 1; i < part_.size(); ++i)
        if (commonness(part_[i]) < commonness(part_[first_])) first_ = i;
    second_ = first_;
    for (std::size_t i = 0; i < part_.size(); ++i) {
        if (i == first_) continue;
        if (second_ == first_ || commonness(part_[i]) < commonness(part_[second_])) second_ = i;
    }
    for (char ch : part_) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte >= 0x80 || (ch >= 'A' && ch <= 'Z')) beyond_ascii_ = true;
    }
}

std::size_t PartFinder::find(std::string_view text, std::size_t from, Text kind) const {
    const std::size_t m = part_.size();
    if (m == 0) return from <= text.size() ? from : std::string_view::npos;
    if (from >= text.size() || text.size() - from < m) return std::string_view::npos;
    const bool fold = kind == Text::Ascii;
    if (fold && beyond_ascii_) return std::string_view::npos;
    const char* const data = text.data();
    // The last place `part` can start at.
    const std::size_t last = text.size() - m;
    auto matches_at = [&](std::size_t at) {
        if (!fold) return std::memcmp(data + at, part_.data(), m) == 0;
        for (std::size_t i = 0; i < m; ++i)
            if (ascii_lower(data[at + i]) != part_[i]) return false;
        return true;
    };
    // A lower-case letter of `part` is met in folded ASCII text where the
    // text's byte with 0x20 set is that letter: the letter or its capital.
    const char first = part_[first_], second = part_[second_];
    const char first_or = fold && first >= 'a' && first <= 'z' ? 0x20 : 0;
    const char second_or = fold && second >= 'a' && second <= 'z' ? 0x20 : 0;
    std::size_t at = from;
#if defined(__SSE2__)
    {
        const __m128i first_wanted = _mm_set1_epi8(first), second_wanted = _mm_set1_epi8(second);
        const __m128i first_fold = _mm_set1_epi8(first_or), second_fold = _mm_set1_epi8(second_or);
        // Sixteen starts at a time while both loads stay inside the text.
        const std::size_t reach = std::max(first_, second_) + 16;
        for (; at + reach <= text.size() && at <= last; at += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + first_));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + second_));
            const __m128i hit = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, first_fold), first_wanted),
                                              _mm_cmpeq_epi8(_mm_or_si128(b, second_fold), second_wanted));
            auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
            while (mask != 0) {
                const std::size_t start = at + static_cast<std::size_t>(std::countr_zero(mask));
                if (start <= last && matches_at(start)) return start;
                mask &= mask - 1;
            }
        }
    }
#endif
    for (; at <= last; ++at) {
        if ((data[at + first_] | first_or) == first && (data[at + second_] | second_or) == second && matches_at(at))
            return at;
    }
    return std::string_view::npos;
}

namespace {
struct BreakIteratorDeleter {
    void operator()(UBreakIterator* b) const { ubrk_close(b); }
};
}  // namespace

std::vector<size_t> grapheme_boundaries(std::string_view text) {
    std::vector<size_t> out{0};
    if (text.empty()) return out;
    thread_local std::unique_ptr<UBreakIterator, BreakIteratorDeleter> iter = [] {
        UErrorCode err = U_ZERO_ERROR;
        return std::unique_ptr<UBreakIterator, BreakIteratorDeleter>(
            ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &err));
    }();
    UErrorCode err = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &err);
    if (!iter || U_FAILURE(err)) {
        // Without ICU's iterator fall back to one cluster per character.
        if (ut) utext_close(ut);
        for (size_t i = 0; i < text.size();) {
            i += utf8::decode_at(text, i).length;
            out.push_back(i);
        }
        return out;
    }
    ubrk_setUText(iter.get(), ut, &err);
    for (int32_t b = ubrk_next(iter.get()); b != UBRK_DONE; b = ubrk_next(iter.get())) {
        const auto pos = static_cast<size_t>(b);
        if (pos > out.back() && pos <= text.size()) out.push_back(pos);
    }
    if (out.back() != text.size()) out.push_back(text.size());
    utext_close(ut);
    return out;
}

}  // namespace dovu::unicode
