// The streaming reader.
//
// Positions in error texts: " at line L column C", L counting from 1 and C
// being the number of bytes of line L that the reader had consumed when it
// noticed the fault. Two cases are told apart:
//  - a fault found in a byte already consumed (a bad escape, a wrong letter
//    in `true`, the end of a string) is reported at that byte, so C is its
//    1-based place in the line;
//  - a fault found by looking at the next byte without consuming it (a
//    missing comma, trailing characters, the end of the input) is reported
//    at that next byte, i.e. the position one byte further (the input's end
//    at most).
// C is 0 before the first byte of a line, as for empty input.
// Errors about a record as a whole (missing, repeated or unknown fields, a
// short array form, a variant name given bare where data is needed) are
// positioned when the enclosing object or array has been closed: a missing
// field at the closing `}`, a repeated or unknown field at its name's closing
// quote (whitespace after the name included).

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "json/json.hpp"
#include "utf8/utf8.hpp"

namespace dovu::json {

namespace {

bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Bytes that end the plain run of a string: `"`, `\` and control characters.
struct StopTable {
    bool stop[256]{};
    constexpr StopTable() {
        for (int c = 0; c < 0x20; ++c) stop[c] = true;
        stop[static_cast<unsigned char>('"')] = true;
        stop[static_cast<unsigned char>('\\')] = true;
    }
};
constexpr StopTable kStop;

// The byte that a one-letter escape (backslash and the letter) stands for;
// 0 for the letters that begin no such escape (`u` included).
struct EscapeTable {
    char byte[256]{};
    constexpr EscapeTable() {
        byte[static_cast<unsigned char>('"')] = '"';
        byte[static_cast<unsigned char>('\\')] = '\\';
        byte[static_cast<unsigned char>('/')] = '/';
        byte[static_cast<unsigned char>('b')] = '\b';
        byte[static_cast<unsigned char>('f')] = '\f';
        byte[static_cast<unsigned char>('n')] = '\n';
        byte[static_cast<unsigned char>('r')] = '\r';
        byte[static_cast<unsigned char>('t')] = '\t';
    }
};
constexpr EscapeTable kEscape;

constexpr std::uint64_t ones = 0x0101010101010101ull;
constexpr std::uint64_t highs = 0x8080808080808080ull;

// The high bit of each of the eight bytes of `v` that is `"`, `\` or a
// control character, possibly also of bytes above the first such one.
std::uint64_t stops_in_word(std::uint64_t v) {
    const std::uint64_t q = v ^ (ones * '"');
    const std::uint64_t b = v ^ (ones * '\\');
    return ((v - ones * 0x20) & ~v) | ((q - ones) & ~q) | ((b - ones) & ~b);
}

std::uint64_t load_word(const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// The first byte at or after `i` (and before `n`) that ends a plain run: `"`,
// `\`, a control character and, with `high`, any byte >= 0x80; `n` when
// there is none. Sixteen bytes at a time with SSE2 (always there on x86-64),
// then eight at a time in a word, then one by one.
template <bool high>
std::size_t find_stop(const char* data, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
    while (n - i >= 16) {
        const unsigned mask = detail::string_stops16<high>(data + i);
        if (mask != 0) return i + static_cast<std::size_t>(std::countr_zero(mask));
        i += 16;
    }
#endif
    while (n - i >= 8) {
        const std::uint64_t v = load_word(data + i);
        std::uint64_t found = stops_in_word(v);
        if constexpr (high) found |= v;
        found &= highs;
        // The lowest flagged byte is always a real stop (false flags only
        // appear above one), so it is where the run ends.
        if (found) return i + static_cast<std::size_t>(std::countr_zero(found)) / 8;
        i += 8;
    }
    while (i < n) {
        const auto c = static_cast<unsigned char>(data[i]);
        if (kStop.stop[c] || (high && c >= 0x80)) return i;
        ++i;
    }
    return n;
}

// Index of the first byte at or after `i` that ends a plain run, or `n`.
std::size_t skip_plain(const char* data, std::size_t i, std::size_t n) { return find_stop<false>(data, i, n); }

// skip_plain over bytes that must be UTF-8: also stops at bytes >= 0x80 and
// passes each well-formed sequence whole; a malformed one sets `malformed`
// and is passed a byte at a time (the string still has to be scanned to its
// end, since a fault found there is reported first).
std::size_t skip_plain_checked(const char* data, std::size_t i, std::size_t n, bool& malformed) {
    for (;;) {
        i = find_stop<true>(data, i, n);
        if (i >= n) return n;
        const auto c = static_cast<unsigned char>(data[i]);
        if (c < 0x80) return i;
        // Non-ASCII text mostly comes in runs: pass whole sequences until
        // the next ASCII byte.
        do {
            const std::size_t len = utf8::valid_sequence_length(data + i, n - i);
            if (len == 0) {
                malformed = true;
                ++i;
            } else {
                i += len;
            }
        } while (i < n && static_cast<unsigned char>(data[i]) >= 0x80);
    }
}

// A 64-bit float as "floating point `...`" shows it: the shortest digits; in
// plain decimal notation with ".0" added when there is no point while the
// first digit's decimal exponent E lies in -5..15, else as the first digit,
// "." and the other digits when there are any, "e" and E with a "-" only when
// negative (1e20, 1.5e-7).
std::string float_display(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
    std::string out;
    if (!s.empty() && s[0] == '-') {
        out.push_back('-');
        s.remove_prefix(1);
    }
    auto e = s.find('e');
    std::string digits;
    for (char c : s.substr(0, e)) {
        if (c != '.') digits.push_back(c);
    }
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    int exp = 0;
    std::string_view es = s.substr(e + 1);
    if (!es.empty() && es[0] == '+') es.remove_prefix(1);
    std::from_chars(es.data(), es.data() + es.size(), exp);
    if (digits == "0") exp = 0;
    if (exp < -5 || exp > 15) {
        out.push_back(digits[0]);
        if (digits.size() > 1) {
            out.push_back('.');
            out += digits.substr(1);
        }
        out.push_back('e');
        out += std::to_string(exp);
        return out;
    }
    if (exp >= 0) {
        auto int_len = static_cast<std::size_t>(exp) + 1;
        if (digits.size() <= int_len) {
            out += digits;
            out.append(int_len - digits.size(), '0');
            out += ".0";
        } else {
            out += digits.substr(0, int_len);
            out.push_back('.');
            out += digits.substr(int_len);
        }
    } else {
        out += "0.";
        out.append(static_cast<std::size_t>(-exp - 1), '0');
        out += digits;
    }
    return out;
}

// Whether a JSON number text that did not fit a double was too large (true)
// or too small (false).
bool too_large(std::string_view num) {
    std::size_t i = 0;
    if (i < num.size() && num[i] == '-') ++i;
    long long mag = 0;
    bool seen_nonzero = false;
    long long leading_zeros = 0;
    for (; i < num.size() && is_digit(num[i]); ++i) {
        if (num[i] != '0') seen_nonzero = true;
        if (seen_nonzero) ++mag;
    }
    if (i < num.size() && num[i] == '.') {
        ++i;
        for (; i < num.size() && is_digit(num[i]); ++i) {
            if (!seen_nonzero) {
                if (num[i] == '0') ++leading_zeros;
                else seen_nonzero = true;
            }
        }
    }
    if (mag == 0) mag = -leading_zeros;
    long long exp = 0;
    if (i < num.size() && (num[i] == 'e' || num[i] == 'E')) {
        ++i;
        bool neg = false;
        if (i < num.size() && (num[i] == '+' || num[i] == '-')) neg = num[i++] == '-';
        for (; i < num.size() && is_digit(num[i]); ++i) {
            if (exp < 1'000'000'000) exp = exp * 10 + (num[i] - '0');
        }
        if (neg) exp = -exp;
    }
    return mag + exp > 0;
}

float to_f32(double d) {
    if (std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
    constexpr double limit = 0x1.ffffffp127;  // halfway between FLT_MAX and the next power
    if (d >= limit) return std::numeric_limits<float>::infinity();
    if (d <= -limit) return -std::numeric_limits<float>::infinity();
    if (d > std::numeric_limits<float>::max()) return std::numeric_limits<float>::max();
    if (d < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::max();
    return static_cast<float>(d);
}

}  // namespace

std::string unexpected_string(std::string_view s) {
    std::string out = "string \"";
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t n = s.size();
    for (std::size_t i = 0; i < n;) {
        unsigned char c = p[i];
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
            ++i;
        } else if (c == '\n') {
            out += "\\n";
            ++i;
        } else if (c == '\r') {
            out += "\\r";
            ++i;
        } else if (c == '\t') {
            out += "\\t";
            ++i;
        } else if (c == 0) {
            out += "\\0";
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            char buf[16];
            auto r = std::to_chars(buf, buf + sizeof buf, static_cast<unsigned>(c), 16);
            out += "\\u{";
            out.append(buf, r.ptr);
            out += "}";
            ++i;
        } else if (c == 0xC2 && i + 1 < n && p[i + 1] >= 0x80 && p[i + 1] <= 0x9F) {
            // C1 control characters.
            char buf[16];
            auto r = std::to_chars(buf, buf + sizeof buf, static_cast<unsigned>(p[i + 1]), 16);
            out += "\\u{";
            out.append(buf, r.ptr);
            out += "}";
            i += 2;
        } else {
            out.push_back(static_cast<char>(c));
            ++i;
        }
    }
    out.push_back('"');
    return out;
}

std::string one_of(std::span<const std::string_view> names) {
    std::string out;
    if (names.size() == 1) {
        out = "`" + std::string(names[0]) + "`";
    } else if (names.size() == 2) {
        out = "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
    } else {
        out = "one of ";
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i > 0) out += ", ";
            out += "`" + std::string(names[i]) + "`";
        }
    }
    return out;
}

namespace detail {
std::string short_array_text(std::string_view expected, std::size_t count) {
    return std::string(expected) + " with " + std::to_string(count) + (count == 1 ? " element" : " elements");
}
}  // namespace detail

// ---------------------------------------------------------------------------
// Positions and errors

std::string Reader::position_text(std::size_t index) const {
    index = std::min(index, in_.size());
    std::string_view before = in_.substr(0, index);
    std::size_t start_of_line = 0;
    auto nl = before.rfind('\n');
    if (nl != std::string_view::npos) start_of_line = nl + 1;
    auto line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.begin() + start_of_line, '\n'));
    return " at line " + std::to_string(line) + " column " + std::to_string(index - start_of_line);
}

bool Reader::fail(std::string message) {
    if (!failed_) {
        failed_ = true;
        error_ = Error(std::move(message));
    }
    return false;
}

bool Reader::syntax_at_peek(std::string_view message) {
    if (failed_) return false;
    return fail(std::string(message) + position_text(std::min(in_.size(), i_ + 1)));
}

bool Reader::syntax_at_pos(std::string_view message) {
    if (failed_) return false;
    return fail(std::string(message) + position_text(i_));
}

bool Reader::error_here(std::string_view message) { return syntax_at_pos(message); }

bool Reader::custom_error(std::string message) {
    if (failed_) return false;
    unpositioned_ = true;
    return fail(std::move(message));
}

bool Reader::fix() {
    if (unpositioned_) {
        unpositioned_ = false;
        error_ = Error(error_.message() + position_text(i_));
    }
    return false;
}

bool Reader::bare_variant_error(VariantKind kind) {
    switch (kind) {
        case VariantKind::unit:
            break;
        case VariantKind::newtype:
            return custom_error("invalid type: unit variant, expected newtype variant");
        case VariantKind::fields:
            return custom_error("invalid type: unit variant, expected struct variant");
    }
    return custom_error("invalid type: unit variant, expected unit variant");
}

bool Reader::unknown_variant(std::string_view name, std::span<const std::string_view> names) {
    std::string msg = "unknown variant `" + std::string(name) + "`, ";
    if (names.empty()) msg += "there are no variants";
    else msg += "expected " + one_of(names);
    return syntax_at_pos(msg);
}

std::size_t Reader::list_capacity(std::size_t count, std::size_t start, std::size_t element_size) const {
    if (count < 4) return 4;
    if (depth_ != kDepthLimit - 1 || i_ <= start) return 2 * count;
    const std::size_t per_element = std::max<std::size_t>((i_ - start) / count, 1);
    const std::size_t rest = in_.size() - i_;
    std::size_t more = rest / per_element;
    more += more / 8 + 1;
    more = std::min(more, 2 * rest / element_size + 1);
    return count + std::max(more, count / 2);
}

Status Reader::finish(bool read_ok) {
    if (!read_ok) {
        if (!failed_) fail("invalid value" + position_text(i_));  // a codec that kept no error
        fix();
        return std::unexpected<Error>(std::move(error_));
    }
    failed_ = unpositioned_ = false;
    if (peek() >= 0) {
        syntax_at_peek("trailing characters");
        return std::unexpected<Error>(std::move(error_));
    }
    return {};
}

// ---------------------------------------------------------------------------
// Tokens

bool Reader::parse_ident(std::string_view rest) {
    for (char expected : rest) {
        if (i_ >= in_.size()) return syntax_at_pos("EOF while parsing a value");
        char c = in_[i_++];
        if (c != expected) return syntax_at_pos("expected ident");
    }
    return true;
}

bool Reader::enter_container() {
    if (--depth_ == 0) {
        ++depth_;
        return syntax_at_peek("recursion limit exceeded");
    }
    return true;
}

bool Reader::end_array() {
    int c = peek();
    if (c == ']') {
        eat();
        return true;
    }
    if (c == ',') {
        eat();
        if (peek() == ']') return syntax_at_peek("trailing comma");
        return syntax_at_peek("trailing characters");
    }
    if (c < 0) return syntax_at_peek("EOF while parsing a list");
    return syntax_at_peek("trailing characters");
}

bool Reader::end_object() {
    int c = peek();
    if (c == '}') {
        eat();
        return true;
    }
    if (c == ',') return syntax_at_peek("trailing comma");
    if (c < 0) return syntax_at_peek("EOF while parsing an object");
    return syntax_at_peek("trailing characters");
}

// ---------------------------------------------------------------------------
// Strings

bool Reader::decode_hex(std::uint32_t& out) {
    if (in_.size() - i_ < 4) {
        i_ = in_.size();
        return syntax_at_pos("EOF while parsing a string");
    }
    std::uint32_t v = 0;
    bool ok = true;
    for (int k = 0; k < 4; ++k) {
        int h = hex_value(static_cast<unsigned char>(in_[i_ + k]));
        if (h < 0) ok = false;
        v = (v << 4) | static_cast<std::uint32_t>(h < 0 ? 0 : h);
    }
    i_ += 4;
    if (!ok) return syntax_at_pos("invalid escape");
    out = v;
    return true;
}

namespace {

void append_utf8(detail::Scratch& out, char32_t code_point) {
    std::string encoded;
    utf8::append(encoded, code_point);
    out.append(encoded);
}

}  // namespace

namespace detail {

void* map_scratch(std::size_t bytes) {
    void* at = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) throw std::bad_alloc();
    return at;
}

void unmap_scratch(void* at, std::size_t bytes) { (void)::munmap(at, bytes); }

}  // namespace detail

bool Reader::parse_unicode_escape(detail::Scratch& sink) {
    std::uint32_t n = 0;
    if (!decode_hex(n)) return false;
    if (n >= 0xDC00 && n <= 0xDFFF) return syntax_at_pos("lone leading surrogate in hex escape");
    if (n < 0xD800 || n > 0xDBFF) {
        append_utf8(sink, n);
        return true;
    }
    if (i_ >= in_.size()) return syntax_at_pos("EOF while parsing a string");
    if (in_[i_] != '\\') {
        ++i_;
        return syntax_at_pos("unexpected end of hex escape");
    }
    ++i_;
    if (i_ >= in_.size()) return syntax_at_pos("EOF while parsing a string");
    if (in_[i_] != 'u') {
        ++i_;
        return syntax_at_pos("unexpected end of hex escape");
    }
    ++i_;
    std::uint32_t n2 = 0;
    if (!decode_hex(n2)) return false;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return syntax_at_pos("lone leading surrogate in hex escape");
    append_utf8(sink, (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
    return true;
}

bool Reader::parse_escape(detail::Scratch& sink) {
    if (i_ >= in_.size()) return syntax_at_pos("EOF while parsing a string");
    char c = in_[i_++];
    switch (c) {
        case '"': sink.push_back('"'); break;
        case '\\': sink.push_back('\\'); break;
        case '/': sink.push_back('/'); break;
        case 'b': sink.push_back('\b'); break;
        case 'f': sink.push_back('\f'); break;
        case 'n': sink.push_back('\n'); break;
        case 'r': sink.push_back('\r'); break;
        case 't': sink.push_back('\t'); break;
        case 'u': return parse_unicode_escape(sink);
        default: return syntax_at_pos("invalid escape");
    }
    return true;
}

// With `sink`, the string's text is kept: a string without escapes as a view
// into the input (`*sink` untouched), else decoded into `*sink` (cleared
// first), which `*out` then views. Without `sink` the string is only checked.
bool Reader::scan_str(detail::Scratch* sink, std::string_view* out) {
    const std::size_t n = in_.size();
    const char* data = in_.data();
    const bool check = kind_ == Input::bytes;
    std::size_t start = i_;  // of the plain run being scanned
    bool copied = false;     // the text so far is in *sink
    bool malformed = false;  // a plain run held bytes that are no UTF-8
    for (;;) {
        i_ = check ? skip_plain_checked(data, i_, n, malformed) : skip_plain(data, i_, n);
        if (i_ == n) [[unlikely]] return syntax_at_pos("EOF while parsing a string");
        const char c = data[i_];
        if (c == '"') [[likely]] {
            if (sink) {
                if (!copied) {
                    *out = in_.substr(start, i_ - start);
                } else {
                    sink->append(data + start, i_ - start);
                    *out = *sink;
                }
            }
            ++i_;
            if (malformed) [[unlikely]] return syntax_at_pos("invalid unicode code point");
            return true;
        }
        if (c == '\\') {
            if (sink) {
                if (!copied) {
                    sink->clear();
                    copied = true;
                }
                sink->append(data + start, i_ - start);
            }
            ++i_;
            // The one-letter escapes here; `\u` and faults in parse_escape.
            const char byte = i_ < n ? kEscape.byte[static_cast<unsigned char>(data[i_])] : 0;
            if (byte != 0) {
                if (sink) sink->push_back(byte);
                ++i_;
            } else if (!(sink ? parse_escape(*sink) : ignore_escape())) {
                return false;
            }
            start = i_;
            continue;
        }
        ++i_;
        return syntax_at_pos("control character (\\u0000-\\u001F) found while parsing a string");
    }
}

bool Reader::ignore_escape() {
    if (i_ >= in_.size()) return syntax_at_pos("EOF while parsing a string");
    char c = in_[i_++];
    switch (c) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': return true;
        case 'u': {
            std::uint32_t ignored = 0;
            return decode_hex(ignored);
        }
        default: return syntax_at_pos("invalid escape");
    }
}

bool Reader::ignore_str() { return scan_str(nullptr, nullptr); }

// ---------------------------------------------------------------------------
// Numbers

namespace {
bool overflows_u64(std::uint64_t sig, unsigned digit) {
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    return sig >= max / 10 && (sig > max / 10 || digit > max % 10);
}
bool overflows_i32(std::int32_t exp, int digit) {
    constexpr std::int32_t max = std::numeric_limits<std::int32_t>::max();
    return exp >= max / 10 && (exp > max / 10 || digit > max % 10);
}
}  // namespace

// Powers of ten that a double holds exactly.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

bool Reader::finish_float(bool positive, std::uint64_t significand, std::size_t start, Number& n) {
    // A significand and a power of ten that are both exact doubles give the
    // correctly rounded value with one multiplication or division, the same
    // value the full conversion finds.
    if (!n.inexact && significand <= (std::uint64_t{1} << 53) && n.exp10 >= -22 && n.exp10 <= 22) {
        double d = static_cast<double>(significand);
        d = n.exp10 < 0 ? d / kExactPowersOfTen[-n.exp10] : d * kExactPowersOfTen[n.exp10];
        n.kind = Number::F64;
        n.f = positive ? d : -d;
        return true;
    }
    const char* first = in_.data() + start;
    const char* last = in_.data() + i_;
    double d = 0;
    auto res = std::from_chars(first, last, d);
    if (res.ec == std::errc::result_out_of_range) {
        if (too_large(std::string_view(first, static_cast<std::size_t>(last - first)))) {
            return syntax_at_pos("number out of range");
        }
        d = positive ? 0.0 : -0.0;
    } else if (res.ec != std::errc() || std::isinf(d)) {
        if (std::isinf(d)) return syntax_at_pos("number out of range");
        return syntax_at_pos("invalid number");
    }
    n.kind = Number::F64;
    n.f = d;
    return true;
}

bool Reader::parse_exponent(bool positive, std::uint64_t significand, std::size_t start, Number& n) {
    ++i_;  // e or E
    bool positive_exp = true;
    if (i_ < in_.size() && in_[i_] == '+') {
        ++i_;
    } else if (i_ < in_.size() && in_[i_] == '-') {
        ++i_;
        positive_exp = false;
    }
    if (i_ >= in_.size()) return syntax_at_pos("EOF while parsing a value");
    char c = in_[i_++];
    if (!is_digit(c)) return syntax_at_pos("invalid number");
    std::int32_t exp = c - '0';
    while (i_ < in_.size() && is_digit(in_[i_])) {
        int digit = in_[i_] - '0';
        ++i_;
        if (overflows_i32(exp, digit)) {
            if (significand != 0 && positive_exp) return syntax_at_pos("number out of range");
            while (i_ < in_.size() && is_digit(in_[i_])) ++i_;
            n.kind = Number::F64;
            n.f = positive ? 0.0 : -0.0;
            return true;
        }
        exp = exp * 10 + digit;
    }
    n.exp10 += positive_exp ? exp : -static_cast<std::int64_t>(exp);
    return finish_float(positive, significand, start, n);
}

bool Reader::parse_decimal(bool positive, std::uint64_t significand, std::size_t start, Number& n) {
    ++i_;  // the point
    bool any = false;
    while (i_ < in_.size() && is_digit(in_[i_])) {
        auto digit = static_cast<unsigned>(in_[i_] - '0');
        if (overflows_u64(significand, digit)) {
            // Further digits no longer change the significand.
            n.inexact = true;
            while (i_ < in_.size() && is_digit(in_[i_])) ++i_;
            if (i_ < in_.size() && (in_[i_] == 'e' || in_[i_] == 'E')) {
                return parse_exponent(positive, significand, start, n);
            }
            return finish_float(positive, significand, start, n);
        }
        ++i_;
        significand = significand * 10 + digit;
        --n.exp10;
        any = true;
    }
    if (!any) {
        if (i_ < in_.size()) return syntax_at_peek("invalid number");
        return syntax_at_peek("EOF while parsing a value");
    }
    if (i_ < in_.size() && (in_[i_] == 'e' || in_[i_] == 'E')) return parse_exponent(positive, significand, start, n);
    return finish_float(positive, significand, start, n);
}

bool Reader::parse_tail(bool positive, std::uint64_t significand, std::size_t start, Number& n) {
    if (i_ < in_.size()) {
        char c = in_[i_];
        if (c == '.') return parse_decimal(positive, significand, start, n);
        if (c == 'e' || c == 'E') return parse_exponent(positive, significand, start, n);
    }
    if (positive) {
        n.kind = Number::U64;
        n.u = significand;
        return true;
    }
    auto neg = static_cast<std::int64_t>(0 - significand);
    if (neg >= 0) {
        n.kind = Number::F64;
        n.f = -static_cast<double>(significand);
        n.integer_syntax = true;
        n.start = start;
        n.end = i_;
    } else {
        n.kind = Number::I64;
        n.i = neg;
    }
    return true;
}

bool Reader::parse_integer(bool positive, std::size_t start, Number& n) {
    if (i_ >= in_.size()) return syntax_at_pos("EOF while parsing a value");
    char c = in_[i_++];
    if (c == '0') {
        if (i_ < in_.size() && is_digit(in_[i_])) return syntax_at_peek("invalid number");
        return parse_tail(positive, 0, start, n);
    }
    if (c >= '1' && c <= '9') {
        std::uint64_t significand = static_cast<std::uint64_t>(c - '0');
        while (i_ < in_.size() && is_digit(in_[i_])) {
            auto digit = static_cast<unsigned>(in_[i_] - '0');
            if (overflows_u64(significand, digit)) {
                // A long integer: read as a float.
                n.inexact = true;
                while (i_ < in_.size() && is_digit(in_[i_])) ++i_;
                if (i_ < in_.size() && in_[i_] == '.') return parse_decimal(positive, significand, start, n);
                if (i_ < in_.size() && (in_[i_] == 'e' || in_[i_] == 'E')) {
                    return parse_exponent(positive, significand, start, n);
                }
                if (!finish_float(positive, significand, start, n)) return false;
                n.integer_syntax = true;
                n.start = start;
                n.end = i_;
                return true;
            }
            ++i_;
            significand = significand * 10 + digit;
        }
        return parse_tail(positive, significand, start, n);
    }
    return syntax_at_pos("invalid number");
}

bool Reader::parse_number(Number& n) {
    std::size_t start = i_;
    if (in_[i_] == '-') {
        ++i_;
        return parse_integer(false, start, n);
    }
    return parse_integer(true, start, n);
}

bool Reader::number_invalid_type(const Number& n, const Expected& expected) {
    std::string found;
    switch (n.kind) {
        case Number::U64: found = "integer `" + std::to_string(n.u) + "`"; break;
        case Number::I64: found = "integer `" + std::to_string(n.i) + "`"; break;
        case Number::F64: found = "floating point `" + float_display(n.f) + "`"; break;
    }
    return syntax_at_pos("invalid type: " + found + ", expected " + expected.text());
}

bool Reader::peek_invalid_type(const Expected& expected) {
    int c = peek();
    std::string found;
    switch (c) {
        case 'n':
            eat();
            if (!parse_ident("ull")) return false;
            found = "null";
            break;
        case 't':
            eat();
            if (!parse_ident("rue")) return false;
            found = "boolean `true`";
            break;
        case 'f':
            eat();
            if (!parse_ident("alse")) return false;
            found = "boolean `false`";
            break;
        case '-':
        case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
            Number n;
            if (!parse_number(n)) return false;
            return number_invalid_type(n, expected);
        }
        case '"': {
            eat();
            std::string_view s;
            if (!parse_str(s)) return false;
            found = unexpected_string(s);
            break;
        }
        case '[':
            eat();
            found = "sequence";
            break;
        case '{':
            eat();
            found = "map";
            break;
        default: return syntax_at_peek("expected value");
    }
    return syntax_at_pos("invalid type: " + found + ", expected " + expected.text());
}

namespace {
// A number in its plain form: an optional minus, at most 19 digits in all,
// at most one point with digits after it, no exponent, no leading zero, and
// nothing after it that could continue a number.
struct PlainNumber {
    std::uint64_t significand = 0;
    std::size_t fraction_digits = 0;
    std::size_t length = 0;
    bool negative = false;
    bool point = false;
};

// False for anything else (the full parse then decides, errors included).
bool scan_plain_number(const char* p, std::size_t available, PlainNumber& q) {
    std::size_t k = 0;
    if (p[0] == '-') {
        q.negative = true;
        k = 1;
    }
    const std::size_t first = k;
    while (k < available && is_digit(p[k])) {
        if (k - first == 19) return false;
        q.significand = q.significand * 10 + static_cast<unsigned>(p[k] - '0');
        ++k;
    }
    const std::size_t integer_digits = k - first;
    if (integer_digits == 0 || (p[first] == '0' && integer_digits > 1)) return false;
    if (k < available && p[k] == '.') {
        const std::size_t fraction = ++k;
        while (k < available && is_digit(p[k])) {
            if (integer_digits + (k - fraction) == 19) return false;
            q.significand = q.significand * 10 + static_cast<unsigned>(p[k] - '0');
            ++k;
        }
        q.fraction_digits = k - fraction;
        if (q.fraction_digits == 0) return false;
        q.point = true;
    }
    if (k < available && (p[k] == 'e' || p[k] == 'E')) return false;
    q.length = k;
    return true;
}
}  // namespace

bool Reader::read_number(Number& n, std::string_view expected) {
    int c = peek();
    if (c < 0) return syntax_at_peek("EOF while parsing a value");
    if (c != '-' && !is_digit(c)) return peek_invalid_type(expected);
    // Most numbers are short integers or decimals: read them here, with the
    // same results as the full parse.
    PlainNumber q;
    if (scan_plain_number(in_.data() + i_, in_.size() - i_, q)) {
        bool done = true;
        if (q.point) {
            if (q.significand <= (std::uint64_t{1} << 53) && q.fraction_digits <= 22) {
                const double d = static_cast<double>(q.significand) / kExactPowersOfTen[q.fraction_digits];
                n.kind = Number::F64;
                n.f = q.negative ? -d : d;
            } else {
                done = false;
            }
        } else if (!q.negative) {
            n.kind = Number::U64;
            n.u = q.significand;
        } else if (q.significand != 0 && q.significand <= (std::uint64_t{1} << 63)) {
            n.kind = Number::I64;
            n.i = static_cast<std::int64_t>(0 - q.significand);
        } else {
            done = false;  // "-0", or below the 64-bit range
        }
        if (done) {
            i_ += q.length;
            return true;
        }
    }
    return parse_number(n);
}

// ---------------------------------------------------------------------------
// Whole values

bool Reader::read_unit() {
    int c = peek();
    if (c < 0) return syntax_at_peek("EOF while parsing a value");
    if (c == 'n') {
        eat();
        return parse_ident("ull");
    }
    return peek_invalid_type("unit");
}

bool Reader::read_if_null(bool& was_null) {
    was_null = false;
    if (peek() == 'n') {
        if (in_.size() - i_ >= 4 && std::memcmp(in_.data() + i_, "null", 4) == 0) {
            i_ += 4;
            was_null = true;
            return true;
        }
        eat();
        if (!parse_ident("ull")) return false;
        was_null = true;
    }
    return true;
}

bool Reader::read_bool(bool& out) {
    int c = peek();
    if (c < 0) return syntax_at_peek("EOF while parsing a value");
    const std::size_t available = in_.size() - i_;
    if (c == 't') {
        if (available >= 4 && std::memcmp(in_.data() + i_, "true", 4) == 0) {
            i_ += 4;
        } else {
            eat();
            if (!parse_ident("rue")) return false;
        }
        out = true;
        return true;
    }
    if (c == 'f') {
        if (available >= 5 && std::memcmp(in_.data() + i_, "false", 5) == 0) {
            i_ += 5;
        } else {
            eat();
            if (!parse_ident("alse")) return false;
        }
        out = false;
        return true;
    }
    return peek_invalid_type("a boolean");
}

bool Reader::not_a_string(std::string_view expected) {
    if (peek() < 0) return syntax_at_peek("EOF while parsing a value");
    return peek_invalid_type(expected);
}

// The common integer straight from the input: at most 19 digits without a
// leading zero (or a lone 0), ended by a byte that cannot continue a
// number, the value at most `max`. Anything else is left to the full parse
// (false, the reader where it was), which also finds every fault.
bool Reader::plain_unsigned(std::uint64_t& out, std::uint64_t max) {
    const int c = peek();
    if (c < '0' || c > '9') return false;
    const char* p = in_.data() + i_;
    const std::size_t available = in_.size() - i_;
    std::uint64_t value = 0;
    std::size_t k = 1;
    if (c != '0') {
        value = static_cast<unsigned>(c - '0');
        while (k < available && k < 19 && is_digit(p[k])) value = value * 10 + static_cast<unsigned>(p[k++] - '0');
    }
    const bool ends = k == available || (k < 19 && !is_digit(p[k]) && p[k] != '.' && p[k] != 'e' && p[k] != 'E');
    if (!ends || value > max) return false;
    i_ += k;
    out = value;
    return true;
}

bool Reader::read_uint(std::uint64_t& out, std::uint64_t max, std::string_view word) {
    if (plain_unsigned(out, max)) [[likely]] return true;
    Number n;
    if (!read_number(n, word)) return false;
    switch (n.kind) {
        case Number::U64:
            if (n.u > max) {
                return syntax_at_pos("invalid value: integer `" + std::to_string(n.u) + "`, expected " + std::string(word));
            }
            out = n.u;
            return true;
        case Number::I64:
            return syntax_at_pos("invalid value: integer `" + std::to_string(n.i) + "`, expected " + std::string(word));
        case Number::F64:
            if (n.integer_syntax && n.f == 0) {
                out = 0;  // "-0"
                return true;
            }
            if (n.integer_syntax) return integer_out_of_range(n, word);
            break;
    }
    return number_invalid_type(n, word);
}

bool Reader::read_int(std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view word) {
    if (std::uint64_t u = 0; min <= 0 && max >= 0 && plain_unsigned(u, static_cast<std::uint64_t>(max))) {
        out = static_cast<std::int64_t>(u);
        return true;
    }
    Number n;
    if (!read_number(n, word)) return false;
    switch (n.kind) {
        case Number::U64:
            if (n.u > static_cast<std::uint64_t>(max)) {
                return syntax_at_pos("invalid value: integer `" + std::to_string(n.u) + "`, expected " + std::string(word));
            }
            out = static_cast<std::int64_t>(n.u);
            return true;
        case Number::I64:
            if (n.i < min || n.i > max) {
                return syntax_at_pos("invalid value: integer `" + std::to_string(n.i) + "`, expected " + std::string(word));
            }
            out = n.i;
            return true;
        case Number::F64:
            if (n.integer_syntax && n.f == 0) {
                out = 0;  // "-0"
                return true;
            }
            if (n.integer_syntax) return integer_out_of_range(n, word);
            break;
    }
    return number_invalid_type(n, word);
}

// An integer written in full that no 64-bit type holds.
bool Reader::integer_out_of_range(const Number& n, std::string_view word) {
    return syntax_at_pos("invalid value: integer `" + std::string(in_.substr(n.start, n.end - n.start)) + "`, expected " +
                         std::string(word));
}

bool Reader::read_f64(double& out) {
    Number n;
    if (!read_number(n, "f64")) return false;
    switch (n.kind) {
        case Number::U64: out = static_cast<double>(n.u); break;
        case Number::I64: out = static_cast<double>(n.i); break;
        case Number::F64: out = n.f; break;
    }
    return true;
}

bool Reader::read_f32(float& out) {
    Number n;
    if (!read_number(n, "f32")) return false;
    switch (n.kind) {
        case Number::U64: out = static_cast<float>(n.u); break;
        case Number::I64: out = static_cast<float>(n.i); break;
        case Number::F64: out = to_f32(n.f); break;
    }
    return true;
}

bool Reader::read_uuid(Uuid& out) {
    // The written layout, straight from the input: 36 characters of hex
    // digits and hyphens hold no escape, so the string is exactly them.
    if (peek() == '"' && in_.size() - i_ >= 38 && in_[i_ + 37] == '"' &&
        Uuid::parse_hyphenated(in_.substr(i_ + 1, 36), out)) {
        i_ += 38;
        return true;
    }
    std::string_view s;
    if (!read_string_view(s, "a formatted UUID string")) return false;
    auto id = Uuid::parse(s);
    if (!id) return syntax_at_pos("UUID parsing failed: " + id.error().message());
    out = *id;
    return true;
}

bool Reader::read_path(std::filesystem::path& out) {
    std::string_view s;
    if (!read_string_view(s, "path string")) return false;
    out = std::filesystem::path(std::string(s));
    return true;
}

// ---------------------------------------------------------------------------
// Skipping: an explicit stack of open brackets instead of recursion.

bool Reader::ignore_integer() {
    if (i_ >= in_.size()) return syntax_at_pos("EOF while parsing a value");
    char c = in_[i_++];
    if (c == '0') {
        if (i_ < in_.size() && is_digit(in_[i_])) return syntax_at_peek("invalid number");
    } else if (c >= '1' && c <= '9') {
        while (i_ < in_.size() && is_digit(in_[i_])) ++i_;
    } else {
        return syntax_at_pos("invalid number");
    }
    if (i_ < in_.size() && in_[i_] == '.') {
        ++i_;
        bool any = false;
        while (i_ < in_.size() && is_digit(in_[i_])) {
            ++i_;
            any = true;
        }
        if (!any) return syntax_at_peek(i_ < in_.size() ? "invalid number" : "EOF while parsing a value");
    }
    if (i_ < in_.size() && (in_[i_] == 'e' || in_[i_] == 'E')) {
        ++i_;
        if (i_ < in_.size() && (in_[i_] == '+' || in_[i_] == '-')) ++i_;
        if (i_ >= in_.size()) return syntax_at_pos("EOF while parsing a value");
        char d = in_[i_++];
        if (!is_digit(d)) return syntax_at_pos("invalid number");
        while (i_ < in_.size() && is_digit(in_[i_])) ++i_;
    }
    return true;
}

bool Reader::skip_value() {
    // Open '[' (false) and '{' (true) below the current one, a bit each: a
    // skipped value may nest as deep as its bytes go, and its stack costs
    // an eighth of them at most (a large one in memory of its own, given
    // back to the system once the value is skipped).
    std::vector<bool, detail::ScratchAllocator<bool>> stack;
    for (;;) {
        int c = peek();
        if (c < 0) return syntax_at_peek("EOF while parsing a value");
        char frame = 0;
        switch (c) {
            case 'n': eat(); if (!parse_ident("ull")) return false; break;
            case 't': eat(); if (!parse_ident("rue")) return false; break;
            case 'f': eat(); if (!parse_ident("alse")) return false; break;
            case '-': eat(); if (!ignore_integer()) return false; break;
            case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
                if (!ignore_integer()) return false;
                break;
            case '"': eat(); if (!ignore_str()) return false; break;
            case '[':
            case '{':
                eat();
                frame = static_cast<char>(c);
                break;
            default: return syntax_at_peek("expected value");
        }

        bool accept_comma;
        if (frame != 0) {
            accept_comma = false;
        } else {
            if (stack.empty()) return true;
            frame = stack.back() ? '{' : '[';
            stack.pop_back();
            accept_comma = true;
        }

        // Close finished containers until one wants another element.
        for (;;) {
            int d = peek();
            if (d == ',' && accept_comma) {
                eat();
                break;
            }
            bool closes = (d == ']' && frame == '[') || (d == '}' && frame == '{');
            if (d < 0) {
                return syntax_at_peek(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
            }
            if (!closes) {
                if (accept_comma) return syntax_at_peek(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
                break;
            }
            eat();
            if (stack.empty()) return true;
            frame = stack.back() ? '{' : '[';
            stack.pop_back();
            accept_comma = true;
        }

        if (frame == '{') {
            int d = peek();
            if (d == '"') {
                eat();
            } else if (d < 0) {
                return syntax_at_peek("EOF while parsing an object");
            } else {
                return syntax_at_peek("key must be a string");
            }
            if (!ignore_str()) return false;
            int e = peek();
            if (e == ':') {
                eat();
            } else if (e < 0) {
                return syntax_at_peek("EOF while parsing an object");
            } else {
                return syntax_at_peek("expected `:`");
            }
        }
        stack.push_back(frame == '{');
    }
}

// ---------------------------------------------------------------------------
// Plain values

bool Reader::read_number(std::variant<std::uint64_t, std::int64_t, double>& out, std::string_view expected) {
    Number n;
    if (!read_number(n, expected)) return false;
    switch (n.kind) {
        case Number::U64: out = n.u; break;
        case Number::I64: out = n.i; break;
        case Number::F64: out = n.f; break;
    }
    return true;
}

void Codec<Value>::write(Writer& w, const Value& v) const {
    std::visit(
        [&](const auto& x) {
            using X = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<X, std::nullptr_t>) w.null_value();
            else if constexpr (std::is_same_v<X, bool>) w.boolean(x);
            else if constexpr (std::is_same_v<X, std::uint64_t>) w.u64(x);
            else if constexpr (std::is_same_v<X, std::int64_t>) w.i64(x);
            else if constexpr (std::is_same_v<X, double>) w.f64(x);
            else if constexpr (std::is_same_v<X, std::string>) w.string(x);
            else if constexpr (std::is_same_v<X, Value::Array>) {
                w.begin_array();
                for (const auto& e : x) write(w, e);
                w.end_array();
            } else {
                w.begin_object();
                for (const auto& [k, e] : x) {
                    w.key(k);
                    write(w, e);
                }
                w.end_object();
            }
        },
        v.data);
}

bool Codec<Value>::read(Reader& r, Value& v) const {
    constexpr std::string_view expected = "any valid JSON value";
    int c = r.peek();
    switch (c) {
        case -1: return r.syntax_at_peek("EOF while parsing a value");
        case 'n':
            if (!r.read_unit()) return false;
            v.data = nullptr;
            return true;
        case 't':
        case 'f': {
            bool b = false;
            if (!r.read_bool(b)) return false;
            v.data = b;
            return true;
        }
        case '"': {
            std::string str;
            if (!r.read_string(str)) return false;
            v.data = std::move(str);
            return true;
        }
        case '[': {
            Value::Array out;
            const bool read_ok = r.read_array(expected, [&](ArrayAccess& a) -> bool {
                for (;;) {
                    bool more = false;
                    if (!a.next(more)) return false;
                    if (!more) return true;
                    Value e;
                    if (!read(r, e)) return false;
                    out.push_back(std::move(e));
                }
            });
            if (read_ok) v.data = std::move(out);
            return read_ok;
        }
        case '{': {
            Value::Object out;
            const bool read_ok = r.read_object(expected, [&](ObjectAccess& o) -> bool {
                for (;;) {
                    std::string_view key;
                    bool more = false;
                    if (!o.next_key(key, more)) return false;
                    if (!more) return true;
                    std::string k(key);
                    if (!o.value_follows()) return false;
                    Value e;
                    if (!read(r, e)) return false;
                    out.insert_or_assign(std::move(k), std::move(e));
                }
            });
            if (read_ok) v.data = std::move(out);
            return read_ok;
        }
        default: {
            if (c == '-' || is_digit(c)) {
                std::variant<std::uint64_t, std::int64_t, double> n;
                if (!r.read_number(n, expected)) return false;
                std::visit([&](auto x) { v.data = x; }, n);
                return true;
            }
            return r.syntax_at_peek("expected value");
        }
    }
}

}  // namespace dovu::json
