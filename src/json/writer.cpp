// The compact writer: no whitespace, minimal string escaping, shortest floats.

#include <charconv>
#include <cmath>
#include <cstring>

#include "json/json.hpp"
#include "utf8/utf8.hpp"

namespace dovu::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Which bytes need an escape inside a JSON string: 0 none, 1 short form,
// 2 \u00XX.
struct EscapeTable {
    unsigned char kind[256]{};
    char short_form[256]{};
    // The loop must run first: it marks all 32 control characters as kind 2, and the lines after
    // it turn the five with a short escape back to kind 1.
    constexpr EscapeTable() {
        for (int c = 0; c < 0x20; ++c) kind[c] = 2;
        kind[static_cast<unsigned char>('"')] = 1;
        short_form[static_cast<unsigned char>('"')] = '"';
        kind[static_cast<unsigned char>('\\')] = 1;
        short_form[static_cast<unsigned char>('\\')] = '\\';
        kind[0x08] = 1;
        short_form[0x08] = 'b';
        kind[0x09] = 1;
        short_form[0x09] = 't';
        kind[0x0A] = 1;
        short_form[0x0A] = 'n';
        kind[0x0C] = 1;
        short_form[0x0C] = 'f';
        kind[0x0D] = 1;
        short_form[0x0D] = 'r';
    }
};
constexpr EscapeTable kEscape;

// Lays out a shortest digit string `digits` (no dot, no sign) whose first
// digit has the decimal exponent `exp`.
void lay_out(std::string& out, bool negative, std::string_view digits, int exp) {
    if (negative) out.push_back('-');
    // Exponents -6 to 12 are written out in full, so 1e12 becomes "1000000000000.0" while 1e13
    // becomes "1e+13", and 1e-6 becomes "0.000001" while 1e-7 becomes "1e-7".
    if (exp >= -6 && exp <= 12) {
        if (exp >= 0) {
            auto int_len = static_cast<std::size_t>(exp) + 1;
            // No fraction is left: digits "8" with exponent 2 give int_len 3, two zeros of padding
            // and "800.0".
            if (digits.size() <= int_len) {
                out.append(digits);
                out.append(int_len - digits.size(), '0');
                out.append(".0");
            } else {
                // Digits "12345" with exponent 2 split after three digits into "123.45".
                out.append(digits.substr(0, int_len));
                out.push_back('.');
                out.append(digits.substr(int_len));
            }
        } else {
            out.append("0.");
            // Digits "15" with exponent -3 need two zeros after the point: "0.0015".
            out.append(static_cast<std::size_t>(-exp - 1), '0');
            out.append(digits);
        }
        return;
    }
    out.push_back(digits[0]);
    if (digits.size() > 1) {
        out.push_back('.');
        out.append(digits.substr(1));
    }
    out.push_back('e');
    out.push_back(exp < 0 ? '-' : '+');
    out.append(std::to_string(exp < 0 ? -exp : exp));
}

// Splits the scientific shortest form "-d.ddde+XX" into sign, digits and exponent.
template <class F>
void shortest(std::string& out, F value) {
    // Must come before the split: to_chars spells these values as words such as "inf", which JSON
    // does not allow and which have no exponent part.
    if (!std::isfinite(value)) {
        out.append("null");
        return;
    }
    char buf[64];
    // Without a precision, to_chars gives the fewest digits that read back as the same F. A float
    // must therefore not be widened to double first, or 0.1f would come out as
    // 0.10000000149011612.
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
    bool negative = false;
    if (!s.empty() && s[0] == '-') {
        negative = true;
        s.remove_prefix(1);
    }
    auto e = s.find('e');
    std::string digits;
    for (char c : s.substr(0, e)) {
        if (c != '.') digits.push_back(c);
    }
    int exp = 0;
    std::string_view es = s.substr(e + 1);
    // from_chars accepts a minus sign but no plus sign; with "+02" left as it is, exp would stay
    // 0.
    if (!es.empty() && es[0] == '+') es.remove_prefix(1);
    std::from_chars(es.data(), es.data() + es.size(), exp);
    // to_chars may keep trailing zeros only for zero itself ("0e+00").
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    lay_out(out, negative, digits, exp);
}

}  // namespace

// Copies unescaped stretches in one go: `start` marks the first byte not yet written, and each
// escape flushes the text before it. Bytes from 0x80 up have kind 0, so UTF-8 sequences pass
// through unchanged and unchecked.
void append_string(std::string& out, std::string_view text) {
    out.push_back('"');
    std::size_t start = 0;
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        unsigned char k = kEscape.kind[c];
        if (k == 0) continue;
        out.append(text.data() + start, i - start);
        out.push_back('\\');
        if (k == 1) {
            out.push_back(kEscape.short_form[c]);
        } else {
            out.append("u00");
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
        start = i + 1;
    }
    out.append(text.data() + start, n - start);
    out.push_back('"');
}

void append_f32(std::string& out, float value) { shortest(out, value); }
void append_f64(std::string& out, double value) { shortest(out, value); }

bool valid_utf8(std::string_view bytes) { return utf8::is_valid(bytes); }

// Like the other value writers, puts a comma first if a value came before it, then sets
// after_value_ so that the next sibling gets one.
void Writer::null_value() {
    separate();
    out_->append("null");
    after_value_ = true;
}

void Writer::boolean(bool v) {
    separate();
    out_->append(v ? "true" : "false");
    after_value_ = true;
}

void Writer::u64(std::uint64_t v) {
    separate();
    // Room enough: the longest 64-bit value takes 20 characters, sign included.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_->append(buf, r.ptr);
    after_value_ = true;
}

void Writer::i64(std::int64_t v) {
    separate();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_->append(buf, r.ptr);
    after_value_ = true;
}

void Writer::f32(float v) {
    separate();
    append_f32(*out_, v);
    after_value_ = true;
}

void Writer::f64(double v) {
    separate();
    append_f64(*out_, v);
    after_value_ = true;
}

void Writer::string(std::string_view v) {
    separate();
    append_string(*out_, v);
    after_value_ = true;
}

void Writer::uuid(const Uuid& v) {
    separate();
    out_->push_back('"');
    v.append_to(*out_);
    out_->push_back('"');
    after_value_ = true;
}

void Writer::path(std::string_view bytes) {
    if (!valid_utf8(bytes)) {
        fail(Error("path contains invalid UTF-8 characters"));
        // Null takes the place of the path, so a key already written still has a value and the
        // commas stay right.
        null_value();
        return;
    }
    string(bytes);
}

// The text is not checked; it must be exactly one complete value, since an empty one would leave a
// comma or key with nothing after it.
void Writer::raw(std::string_view json) {
    separate();
    out_->append(json);
    after_value_ = true;
}

void Writer::begin_object() {
    separate();
    out_->push_back('{');
    after_value_ = false;
}

// The flag is cleared after the colon so that the member's value gets no comma; the value sets it
// again for the next key.
void Writer::key(std::string_view name) {
    separate();
    append_string(*out_, name);
    out_->push_back(':');
    after_value_ = false;
}

// Needs no separate(), which would leave a trailing comma. The closed object is itself a value of
// its parent, so setting the flag is right at any depth without a stack.
void Writer::end_object() {
    out_->push_back('}');
    after_value_ = true;
}

void Writer::begin_array() {
    separate();
    out_->push_back('[');
    after_value_ = false;
}

void Writer::end_array() {
    out_->push_back(']');
    after_value_ = true;
}

void Writer::fail(Error error) {
    if (!error_) error_ = std::move(error);
}

}  // namespace dovu::json
