/*
 * Decodes, checks, repairs and writes UTF-8 from the bytes alone, keeping no state between calls.
 * lead_of says what a lead byte permits and sequence_at walks the following bytes against it;
 * decode_at, first_malformed and to_valid build on that walk, so they agree on what is malformed.
 * They differ in how they step over a fault: decode_at reports one byte, to_valid drops the whole
 * well-formed prefix. escape_control_characters relies on the header's valid_sequence_length
 * instead and steps one byte.
 */
#include "utf8/utf8.hpp"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dovu::utf8 {

namespace {
// The sequence length a lead byte announces and the allowed range of the
// second byte; length 0 for a byte that cannot start a sequence.
struct Lead {
    std::size_t length;
    unsigned char low, high;
};

Lead lead_of(unsigned char c) {
    if (c < 0x80) return {1, 0, 0};
    // C0 and C1 could only spell values below 0x80 in two bytes, so they end up with length 0,
    // like stray continuation bytes and F5 to FF.
    if (c >= 0xC2 && c <= 0xDF) return {2, 0x80, 0xBF};
    if (c == 0xE0) return {3, 0xA0, 0xBF};
    if (c == 0xED) return {3, 0x80, 0x9F};  // no surrogates
    // ED lies inside this range, so its narrower test has to come first.
    if (c >= 0xE1 && c <= 0xEF) return {3, 0x80, 0xBF};
    if (c == 0xF0) return {4, 0x90, 0xBF};
    if (c == 0xF4) return {4, 0x80, 0x8F};  // nothing above U+10FFFF
    if (c >= 0xF1 && c <= 0xF3) return {4, 0x80, 0xBF};
    return {0, 0, 0};
}

// Bytes of the well-formed prefix of the sequence at `pos`: its full length
// when the sequence is complete, else how far it got (at least 1).
std::size_t sequence_at(std::string_view s, std::size_t pos, bool& complete) {
    // Reads s[pos] unchecked: callers keep pos below s.size().
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const Lead lead = lead_of(b(pos));
    complete = lead.length != 0;
    if (lead.length <= 1) return 1;
    std::size_t k = 1;
    for (; k < lead.length && pos + k < s.size(); ++k) {
        const unsigned char v = b(pos + k);
        // Only the second byte has a range that depends on the lead. For E2 82 41 the walk stops
        // at 41 with k = 2, so the result is 2 and incomplete.
        const bool ok = k == 1 ? (v >= lead.low && v <= lead.high) : (v >= 0x80 && v <= 0xBF);
        if (!ok) break;
    }
    complete = k == lead.length;
    return k;
}
}  // namespace

Decoded decode_at(std::string_view s, std::size_t pos) {
    if (pos >= s.size()) return {};
    bool complete = false;
    const std::size_t n = sequence_at(s, pos, complete);
    if (!complete) return {0xFFFD, 1, false};
    const auto b0 = static_cast<unsigned char>(s[pos]);
    // Keeps the payload bits of the lead; each later byte adds six. E2 82 AC gives 2, then 0x82,
    // then 0x20AC.
    char32_t cp = n == 1 ? b0 : n == 2 ? (b0 & 0x1F) : n == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[pos + k]) & 0x3F);
    return {cp, n, true};
}

Decoded decode_before(std::string_view s, std::size_t pos) {
    if (pos == 0 || pos > s.size()) return {};
    std::size_t start = pos - 1;
    // A sequence has at most four bytes, so three steps back from the last one reach any possible
    // lead, and a long run of continuation bytes costs no more.
    for (int steps = 0; start > 0 && steps < 3 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80; ++steps)
        --start;
    const Decoded d = decode_at(s, start);
    // The character found must end exactly at pos. In 41 80 with pos 2, start falls back to 41,
    // whose length 1 ends at 1, so the 80 is reported as malformed.
    if (d.valid && start + d.length == pos) return d;
    return {0xFFFD, 1, false};
}

std::optional<Malformed> first_malformed(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
#if defined(__SSE2__)
        // ASCII, thirty-two bytes at a time (a stored note is mostly ASCII).
        while (s.size() - i >= 32) {
            const auto* p = reinterpret_cast<const __m128i*>(s.data() + i);
            if (_mm_movemask_epi8(_mm_or_si128(_mm_loadu_si128(p), _mm_loadu_si128(p + 1))) != 0) break;
            i += 32;
        }
#endif
        // ASCII, eight bytes at a time.
        while (s.size() - i >= 8) {
            std::uint64_t w;
            // memcpy because the address may be unaligned. The mask tests the top bit of each
            // byte, so byte order does not matter.
            std::memcpy(&w, s.data() + i, 8);
            if (w & 0x8080808080808080ull) break;
            i += 8;
        }
        // The block loops may have used up the text, and sequence_at needs a byte at i.
        if (i >= s.size()) break;
        bool complete = false;
        const std::size_t n = sequence_at(s, i, complete);
        if (!complete) {
            // E2 82 at the very end is cut short; E2 82 41 is not. The lead test excludes a stray
            // 80 as last byte, which also reaches the end with n = 1.
            const bool cut = lead_of(static_cast<unsigned char>(s[i])).length != 0 && i + n == s.size();
            return Malformed{i, n, cut};
        }
        i += n;
    }
    return std::nullopt;
}

bool is_valid(std::string_view s) { return !first_malformed(s); }

std::string to_valid(std::string_view s) {
    if (is_valid(s)) return std::string(s);
    std::string out;
    out.reserve(s.size() + 8);
    for (std::size_t i = 0; i < s.size();) {
        bool complete = false;
        const std::size_t n = sequence_at(s, i, complete);
        if (complete) {
            out.append(s.substr(i, n));
        } else {
            append(out, 0xFFFD);
        }
        // Skips the whole prefix on a fault, so E2 82 41 becomes one U+FFFD and then 41.
        i += n;
    }
    return out;
}

bool is_char_boundary(std::string_view s, std::size_t pos) {
    if (pos == 0 || pos == s.size()) return true;
    if (pos > s.size()) return false;
    return (static_cast<unsigned char>(s[pos]) & 0xC0) != 0x80;
}

// The value of c alone picks the length: U+00E9 gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
void append(std::string& out, char32_t c) {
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

std::string escape_control_characters(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    auto escape = [&](unsigned value) {
        out += "\\u{";
        if (value >= 0x10) out += kHex[value >> 4];
        out += kHex[value & 0xF];
        out += '}';
    };
    for (std::size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        const std::size_t length = valid_sequence_length(text.data() + at, text.size() - at);
        if (length == 0) {
            out += "\\u{fffd}";
            ++at;
            continue;
        }
        // Doubled so that a backslash in the text cannot be mistaken for the start of an escape.
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            escape(c);
        } else if (c == 0xC2 && static_cast<unsigned char>(text[at + 1]) <= 0x9F) {
            escape(static_cast<unsigned char>(text[at + 1]));  // C1 controls
        } else {
            out.append(text.data() + at, length);
        }
        at += length;
    }
    return out;
}

}  // namespace dovu::utf8
