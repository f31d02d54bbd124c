#include "unicode/unicode.hpp"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>

#include <memory>

namespace dovu::unicode {

Decoded decode_at(std::string_view s, size_t pos) {
    Decoded d;
    if (pos >= s.size()) return d;
    const auto b0 = static_cast<unsigned char>(s[pos]);
    size_t need;
    char32_t cp;
    if (b0 < 0x80) return {b0, 1, true};
    if (b0 >= 0xC2 && b0 <= 0xDF) { need = 1; cp = b0 & 0x1F; }
    else if (b0 >= 0xE0 && b0 <= 0xEF) { need = 2; cp = b0 & 0x0F; }
    else if (b0 >= 0xF0 && b0 <= 0xF4) { need = 3; cp = b0 & 0x07; }
    else return d;
    if (pos + need >= s.size()) return d;
    for (size_t i = 1; i <= need; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + i]);
        if ((b & 0xC0) != 0x80) return d;
        if (i == 1) {
            if (b0 == 0xE0 && b < 0xA0) return d;
            if (b0 == 0xED && b > 0x9F) return d;  // surrogates
            if (b0 == 0xF0 && b < 0x90) return d;
            if (b0 == 0xF4 && b > 0x8F) return d;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, need + 1, true};
}

Decoded decode_before(std::string_view s, size_t pos) {
    if (pos == 0 || pos > s.size()) return {};
    size_t start = pos - 1;
    size_t steps = 0;
    while (start > 0 && steps < 3 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
        --start;
        ++steps;
    }
    Decoded d = decode_at(s, start);
    if (d.valid && start + d.length == pos) return d;
    return {0xFFFD, 1, false};
}

bool is_valid_utf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        Decoded d = decode_at(s, i);
        if (!d.valid) return false;
        i += d.length;
    }
    return true;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string to_valid_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        Decoded d = decode_at(s, i);
        if (d.valid) {
            out.append(s.substr(i, d.length));
        } else {
            append_utf8(out, 0xFFFD);
        }
        i += d.length;
    }
    return out;
}

bool is_char_boundary(std::string_view s, size_t pos) {
    if (pos == 0 || pos == s.size()) return true;
    if (pos > s.size()) return false;
    return (static_cast<unsigned char>(s[pos]) & 0xC0) != 0x80;
}

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }
bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }
bool is_numeric(char32_t c) {
    const auto t = u_charType(static_cast<UChar32>(c));
    return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

std::string to_lower(std::string_view text) {
    bool ascii_lower = true;
    for (char ch : text) {
        auto b = static_cast<unsigned char>(ch);
        if (b >= 0x80 || (b >= 'A' && b <= 'Z')) { ascii_lower = false; break; }
    }
    if (ascii_lower) return std::string(text);

    UErrorCode err = U_ZERO_ERROR;
    int32_t len16 = 0;
    std::u16string wide(text.size() + 1, u'\0');
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(wide.data()), static_cast<int32_t>(wide.size()), &len16,
                         text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &err);
    if (U_FAILURE(err)) return to_valid_utf8(text);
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
    if (U_FAILURE(err)) return to_valid_utf8(text);
    lower.resize(static_cast<size_t>(n));

    std::string out(lower.size() * 3, '\0');
    int32_t out_len = 0;
    err = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_len, reinterpret_cast<const UChar*>(lower.data()),
                static_cast<int32_t>(lower.size()), &err);
    if (U_FAILURE(err)) return to_valid_utf8(text);
    out.resize(static_cast<size_t>(out_len));
    return out;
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
            i += decode_at(text, i).length;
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
