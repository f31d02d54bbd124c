#include "unicode/unicode.hpp"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>

#include <memory>

#include "utf8/utf8.hpp"

namespace dovu::unicode {

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }
bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }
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
bool is_ascii(std::string_view text) {
    for (char ch : text)
        if (static_cast<unsigned char>(ch) >= 0x80) return false;
    return true;
}
char ascii_lower(char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; }
}  // namespace

bool is_lower_case(std::string_view text) {
    for (char ch : text) {
        if (ch >= 'A' && ch <= 'Z') return false;
        if (static_cast<unsigned char>(ch) >= 0x80) return to_lower(text) == text;
    }
    return true;
}

bool lower_case_contains(std::string_view text, std::string_view part) {
    if (!is_ascii(text)) return to_lower(text).find(part) != std::string::npos;
    // Lower-cased ASCII stays ASCII and the same length, so the texts are
    // compared byte for byte, each byte of `text` folded.
    if (part.empty()) return true;
    if (part.size() > text.size()) return false;
    const char first = part.front();
    const std::size_t last_start = text.size() - part.size();
    for (std::size_t at = 0; at <= last_start; ++at) {
        if (ascii_lower(text[at]) != first) continue;
        std::size_t i = 1;
        while (i < part.size() && ascii_lower(text[at + i]) == part[i]) ++i;
        if (i == part.size()) return true;
    }
    return false;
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
