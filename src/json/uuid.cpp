#include "json/uuid.hpp"

#include "utf8/utf8.hpp"

#include <algorithm>

namespace dovu {

namespace {

constexpr char kHex[] = "0123456789abcdef";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Explains why `text` (with `offset` characters of prefix already removed
// from the original) is no UUID.
std::string explain(std::string_view original, std::string_view body, std::size_t offset) {
    // The first character that can never occur.
    for (std::size_t i = 0; i < body.size(); ++i) {
        char c = body[i];
        if (hex_value(c) < 0 && c != '-') {
            // Report the character (a whole UTF-8 sequence) and its 1-based place.
            const std::size_t len = utf8::decode_at(body, i).length;
            return "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `" +
                   std::string(body.substr(i, len)) + "` at " + std::to_string(offset + i + 1);
        }
    }
    if (body.find('-') != std::string_view::npos) {
        constexpr std::size_t expected[5] = {8, 4, 4, 4, 12};
        std::size_t groups = static_cast<std::size_t>(std::count(body.begin(), body.end(), '-')) + 1;
        if (groups != 5) return "invalid group count: expected 5, found " + std::to_string(groups);
        std::size_t start = 0;
        for (std::size_t g = 0; g < 5; ++g) {
            std::size_t end = g < 4 ? body.find('-', start) : body.size();
            std::size_t len = end - start;
            if (len != expected[g]) {
                return "invalid group length in group " + std::to_string(g) + ": expected " +
                       std::to_string(expected[g]) + ", found " + std::to_string(len);
            }
            start = end + 1;
        }
    }
    (void)original;
    return "invalid length: expected length 32 for simple format, found " + std::to_string(body.size());
}

struct HexTable {
    signed char v[256];
    constexpr HexTable() : v{} {
        for (auto& x : v) x = -1;
        for (int c = '0'; c <= '9'; ++c) v[c] = static_cast<signed char>(c - '0');
        for (int c = 'a'; c <= 'f'; ++c) v[c] = static_cast<signed char>(c - 'a' + 10);
        for (int c = 'A'; c <= 'F'; ++c) v[c] = static_cast<signed char>(c - 'A' + 10);
    }
};
constexpr HexTable kHexTable;

// Reads 2 * count digits from `s` into `out`. Inline, so that each call
// with its constant count becomes straight-line code.
[[gnu::always_inline]] inline bool parse_digits(const char* s, std::uint8_t* out, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        int hi = kHexTable.v[static_cast<unsigned char>(s[2 * i])];
        int lo = kHexTable.v[static_cast<unsigned char>(s[2 * i + 1])];
        if ((hi | lo) < 0) return false;
        out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return true;
}

bool parse_simple(std::string_view s, Uuid::Bytes& out) { return parse_digits(s.data(), out.data(), 16); }

[[gnu::always_inline]] inline bool parse_hyphenated_digits(std::string_view s, Uuid::Bytes& out) {
    if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return false;
    const char* p = s.data();
    return parse_digits(p, out.data(), 4) && parse_digits(p + 9, out.data() + 4, 2) &&
           parse_digits(p + 14, out.data() + 6, 2) && parse_digits(p + 19, out.data() + 8, 2) &&
           parse_digits(p + 24, out.data() + 10, 6);
}

}  // namespace

bool Uuid::parse_hyphenated(std::string_view text, Uuid& out) {
    Bytes b;
    if (!parse_hyphenated_digits(text, b)) return false;
    out = Uuid(b);
    return true;
}

std::optional<Uuid> Uuid::from_span(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != 16) return std::nullopt;
    Bytes b{};
    std::copy(bytes.begin(), bytes.end(), b.begin());
    return Uuid(b);
}

Result<Uuid> Uuid::parse(std::string_view text) {
    Bytes b{};
    std::string_view body = text;
    std::size_t offset = 0;
    if (text.size() == 32) {
        if (parse_simple(text, b)) return Uuid(b);
    } else if (text.size() == 36) {
        if (parse_hyphenated_digits(text, b)) return Uuid(b);
    } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
        body = text.substr(1, 36);
        offset = 1;
        if (parse_hyphenated_digits(body, b)) return Uuid(b);
    } else if (text.size() == 45 && iequals(text.substr(0, 9), "urn:uuid:")) {
        body = text.substr(9);
        offset = 9;
        if (parse_hyphenated_digits(body, b)) return Uuid(b);
    } else if (!text.empty() && text.front() == '{' && text.back() == '}' && text.size() >= 2) {
        body = text.substr(1, text.size() - 2);
        offset = 1;
    } else if (text.size() >= 9 && iequals(text.substr(0, 9), "urn:uuid:")) {
        body = text.substr(9);
        offset = 9;
    }
    return fail(explain(text, body, offset));
}

bool Uuid::is_nil() const {
    return std::all_of(bytes_.begin(), bytes_.end(), [](std::uint8_t b) { return b == 0; });
}

void Uuid::append_to(std::string& out) const {
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(kHex[bytes_[i] >> 4]);
        out.push_back(kHex[bytes_[i] & 15]);
    }
}

std::string Uuid::to_string() const {
    std::string out;
    out.reserve(36);
    append_to(out);
    return out;
}

std::string Uuid::simple() const {
    std::string out;
    out.reserve(32);
    for (std::uint8_t b : bytes_) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    return out;
}

}  // namespace dovu
