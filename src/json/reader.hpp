#pragma once
// The streaming reader: whole values, containers walked by callbacks, and
// error texts with line/column positions.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "error/error.hpp"
#include "json/uuid.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dovu::json {

namespace detail {
// Memory of a mebibyte or more for a reader's decoded text: an anonymous
// mapping of its own, given back to the system as soon as it is freed (from
// the heap, a block that large would stay with the thread that read it).
void* map_scratch(std::size_t bytes);
void unmap_scratch(void* at, std::size_t bytes);
inline constexpr std::size_t kMappedScratchBytes = std::size_t{1} << 20;

template <class T>
struct ScratchAllocator {
    using value_type = T;
    ScratchAllocator() = default;
    template <class U>
    ScratchAllocator(const ScratchAllocator<U>&) {}
    T* allocate(std::size_t n) {
        const std::size_t bytes = n * sizeof(T);
        return static_cast<T*>(bytes < kMappedScratchBytes ? ::operator new(bytes) : map_scratch(bytes));
    }
    void deallocate(T* at, std::size_t n) {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < kMappedScratchBytes) ::operator delete(at);
        else unmap_scratch(at, bytes);
    }
    template <class U>
    friend bool operator==(const ScratchAllocator&, const ScratchAllocator<U>&) {
        return true;
    }
};
// The decoded text of a string with escapes.
using Scratch = std::basic_string<char, std::char_traits<char>, ScratchAllocator<char>>;

#if defined(__SSE2__)
// Bit k is set when byte k of the sixteen at `p` ends the plain run of a
// string: `"`, `\`, a control character or, with `high`, a byte >= 0x80.
template <bool high>
inline unsigned string_stops16(const char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // v <= 0x1F exactly when min(v, 0x1F) == v (unsigned bytes).
    __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                             _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v));
    if constexpr (high) m = _mm_or_si128(m, v);  // movemask takes each byte's high bit
    return static_cast<unsigned>(_mm_movemask_epi8(m));
}
#endif
}  // namespace detail

// ---------------------------------------------------------------------------
// Reader

enum class Input {
    text,   // already valid UTF-8 (settings values from the note store)
    bytes,  // raw bytes: every string read must be valid UTF-8
};

// The expected-kind words of a reader error ("struct WindowSize", "struct
// variant TextStyle::Task"), kept as parts and joined only when an error is
// actually reported.
class Expected {
public:
    constexpr Expected(std::string_view whole) : parts_{whole, {}, {}, {}} {}
    constexpr Expected(const char* whole) : Expected(std::string_view(whole)) {}
    Expected(const std::string& whole) : Expected(std::string_view(whole)) {}
    constexpr Expected(std::string_view a, std::string_view b, std::string_view c = {}, std::string_view d = {})
        : parts_{a, b, c, d} {}
    std::string text() const {
        std::string out;
        for (auto p : parts_) out += p;
        return out;
    }

private:
    std::array<std::string_view, 4> parts_;
};

// How a variant of an enumeration carries its data.
enum class VariantKind { unit, newtype, fields };

class Reader;

// Element access inside read_array.
class ArrayAccess {
public:
    explicit ArrayAccess(Reader& r) : r_(&r) {}
    // Sets `more` when another element follows (the reader then stands
    // before it); clears it at the closing `]`, which is left for the reader
    // to consume. False after a syntax error.
    bool next(bool& more);
    Reader& reader() { return *r_; }

private:
    Reader* r_;
    bool first_ = true;
};

// Member access inside read_object.
class ObjectAccess {
public:
    explicit ObjectAccess(Reader& r) : r_(&r) {}
    // Reads the next member name into `key` (valid until the next read) and
    // sets `more`; clears it at the closing `}`. Call value_follows() before
    // reading the member's value. False after a syntax error.
    bool next_key(std::string_view& key, bool& more);
    // next_key for a record whose member `likely` most probably comes next:
    // that name written exactly so (without escapes) is taken without a
    // scan, and `was_likely` says so (`key` then views `likely`). `likely`
    // must be a declared name: no `"`, `\` or control character in it.
    bool next_key(std::string_view likely, std::string_view& key, bool& more, bool& was_likely);
    bool value_follows();
    Reader& reader() { return *r_; }

private:
    // The walk behind both next_key, up to a member name: with `more` set,
    // the reader stands after the name's opening quote.
    bool before_name(bool& more);

    Reader* r_;
    bool first_ = true;
};

// Every read returns true, or false after a failure: the reader then keeps
// the error (the first one reported wins; the reads that unwind after it add
// none) and finish() hands it out with its position.
class Reader {
public:
    Reader(std::string_view input, Input kind) : in_(input), kind_(kind) {}

    // ---- whole values (each skips leading whitespace) ----
    bool read_unit();  // `null`; other values fail with "expected unit"
    // Consumes a `null` when one comes and sets `was_null`; otherwise leaves the
    // value in place (for optional values).
    bool read_if_null(bool& was_null);
    bool read_bool(bool& out);
    bool read_string(std::string& out, std::string_view expected = "a string");
    // A string without copying: valid until the next read.
    bool read_string_view(std::string_view& out, std::string_view expected = "a string");
    bool read_uint(std::uint64_t& out, std::uint64_t max, std::string_view word);
    bool read_int(std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view word);
    bool read_f32(float& out);
    bool read_f64(double& out);
    bool read_uuid(Uuid& out);
    // Any JSON number as it is written: unsigned, negative integer or float.
    bool read_number(std::variant<std::uint64_t, std::int64_t, double>& out, std::string_view expected);
    bool read_path(std::filesystem::path& out);
    // Checks one value for well-formedness and drops it. Works without
    // recursion, so any nesting depth is fine.
    bool skip_value();

    template <class T>
    bool value(T& out);

    // ---- containers ----
    // A JSON array; `body(ArrayAccess&) -> bool` pulls the elements. Other
    // values fail with "invalid type: ..., expected <expected>".
    template <class F>
    bool read_array(const Expected& expected, F&& body);
    // A JSON object; `body(ObjectAccess&) -> bool` pulls the members.
    template <class F>
    bool read_object(const Expected& expected, F&& body);
    // A record: an object (on_object) or, by the array form, an array (on_array).
    template <class FO, class FA>
    bool read_struct(const Expected& expected, FO&& on_object, FA&& on_array);
    // An enumeration: a bare string naming a variant, or an object with one
    // member named after it. `names` in declaration order; `read_payload(index,
    // kind_is_object_form)`: for the object form the reader stands before the
    // payload; for a bare string the payload is absent (the callee fails for a
    // variant with data, see bare_variant_error).
    template <class F>
    bool read_enum(std::span<const std::string_view> names, F&& on_variant);

    // ---- errors (each keeps the error unless one is kept already, and
    // returns false) ----
    // An error in the codec's own words, positioned the way record errors are
    // (when the enclosing value has been finished).
    [[gnu::cold]] bool custom_error(std::string message);
    // An error positioned at the last byte read.
    [[gnu::cold]] bool error_here(std::string_view message);
    // "invalid type: unit variant, expected newtype variant" and friends.
    [[gnu::cold]] bool bare_variant_error(VariantKind kind);
    bool failed() const { return failed_; }

    // ---- low level ----
    // Skips whitespace; the next byte, or -1 at the end of the input.
    [[gnu::always_inline]] int peek() {
        const std::size_t n = in_.size();
        while (i_ < n) {
            const char c = in_[i_];
            if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
                ++i_;
                continue;
            }
            return static_cast<unsigned char>(c);
        }
        return -1;
    }
    void eat() { ++i_; }
    // Passes `n` bytes of the input that the caller has read itself (from
    // input() at offset()): whole values, never part of one.
    void pass(std::size_t n) { i_ += n; }
    std::size_t offset() const { return i_; }
    // The capacity to give a full list of `count` elements (of
    // `element_size` bytes each) that began at input offset `start`: four at
    // first (most lists are short), then twice as many. The outermost list
    // runs to the end of the input, so it gets room for as many as the rest
    // of the input holds at the size the elements so far took, and an eighth
    // more, but for no more new elements than twice the rest of the input in
    // bytes; and in any case for at least half as many again as it holds.
    std::size_t list_capacity(std::size_t count, std::size_t start, std::size_t element_size) const;
    Input kind() const { return kind_; }
    std::string_view input() const { return in_; }

    // Finishes a top-level read whose outcome is `read_ok`: hands out the
    // kept error with its position, or checks that only whitespace follows.
    Status finish(bool read_ok);

    // serde-like helpers used by the templates below (not for general use).
    bool enter_container();  // nesting check before `[` or `{`
    void leave_container() { ++depth_; }
    bool end_array();
    bool end_object();
    // The one walk behind read_array and read_object.
    template <class Access, class F>
    bool read_container(const Expected& expected, char open, bool (Reader::*close)(), F&& body);
    // Adds the position to a kept error that has none yet; false.
    [[gnu::cold]] bool fix();
    [[gnu::cold]] bool peek_invalid_type(const Expected& expected);
    // The failure where a string was expected and something else comes.
    [[gnu::cold]] bool not_a_string(std::string_view expected);
    [[gnu::cold]] bool syntax_at_peek(std::string_view message);
    [[gnu::cold]] bool syntax_at_pos(std::string_view message);
    bool parse_str(std::string_view& out);  // after the opening quote
    // The common string, inline: its closing quote among the next sixteen
    // bytes with no escape, control character or (over bytes) non-ASCII byte
    // before it. False leaves the reader where it was.
    bool quick_str(std::string_view& out);
    // The one string scan behind parse_str, read_string (keep the text) and
    // ignore_str (check only).
    bool scan_str(detail::Scratch* sink, std::string_view* out);
    // After an opening quote: when `name` and a closing quote follow, passes
    // them (true); else leaves the reader where it was.
    bool match_name(std::string_view name);
    bool colon();
    [[gnu::cold]] bool unknown_variant(std::string_view name, std::span<const std::string_view> names);
    // A variant's name (a string): its index in `names`, or the failure.
    bool variant_name(std::span<const std::string_view> names, std::size_t& index);

private:
    struct Number {
        enum Kind { U64, I64, F64 } kind = U64;
        std::uint64_t u = 0;
        std::int64_t i = 0;
        double f = 0;
        // A float made from integer syntax: "-0" or an integer beyond 64 bits.
        bool integer_syntax = false;
        std::size_t start = 0, end = 0;
        // While parsing: the value is the significand times 10^exp10, unless
        // the significand lost digits (inexact).
        std::int64_t exp10 = 0;
        bool inexact = false;
    };
    [[gnu::cold]] bool integer_out_of_range(const Number& n, std::string_view word);
    [[gnu::cold]] bool fail(std::string message);
    std::string position_text(std::size_t index) const;
    bool parse_ident(std::string_view rest);
    bool plain_unsigned(std::uint64_t& out, std::uint64_t max);
    bool parse_number(Number& n);  // at '-' or a digit
    bool parse_integer(bool positive, std::size_t start, Number& n);
    bool parse_tail(bool positive, std::uint64_t significand, std::size_t start, Number& n);
    bool parse_decimal(bool positive, std::uint64_t significand, std::size_t start, Number& n);
    bool parse_exponent(bool positive, std::uint64_t significand, std::size_t start, Number& n);
    bool finish_float(bool positive, std::uint64_t significand, std::size_t start, Number& n);
    bool read_number(Number& n, std::string_view expected);
    bool parse_escape(detail::Scratch& sink);
    bool parse_unicode_escape(detail::Scratch& sink);
    bool decode_hex(std::uint32_t& out);
    bool ignore_integer();
    bool ignore_str();
    bool ignore_escape();
    [[gnu::cold]] bool number_invalid_type(const Number& n, const Expected& expected);

    std::string_view in_;
    std::size_t i_ = 0;
    Input kind_;
    static constexpr int kDepthLimit = 128;
    int depth_ = kDepthLimit;
    bool failed_ = false;
    bool unpositioned_ = false;  // the kept error still wants its position
    Error error_;
    detail::Scratch scratch_;
};

namespace detail {
// Whether the first and the last word of two texts of `n` bytes agree
// (sizeof(W) <= n <= 2 * sizeof(W), so the two words cover the texts).
template <class W>
inline bool same_ends(const char* p, const char* q, std::size_t n) {
    W x, y, z, w;
    std::memcpy(&x, p, sizeof x);
    std::memcpy(&y, q, sizeof y);
    std::memcpy(&z, p + n - sizeof z, sizeof z);
    std::memcpy(&w, q + n - sizeof w, sizeof w);
    return ((x ^ y) | (z ^ w)) == 0;
}
}  // namespace detail

// Whether two member or variant names are equal: short names are compared a
// few words at a time, without a call.
inline bool same_name(std::string_view a, std::string_view b) {
    const std::size_t n = a.size();
    if (n != b.size()) return false;
    const char* p = a.data();
    const char* q = b.data();
    if (n > 16) return std::memcmp(p, q, n) == 0;
    if (n >= 8) return detail::same_ends<std::uint64_t>(p, q, n);
    if (n >= 4) return detail::same_ends<std::uint32_t>(p, q, n);
    for (std::size_t i = 0; i < n; ++i) {
        if (p[i] != q[i]) return false;
    }
    return true;
}

// Words used in reader errors.
std::string unexpected_string(std::string_view s);  // `string "..."`
std::string one_of(std::span<const std::string_view> names);  // "`a`", "`a` or `b`", "one of `a`, `b`, `c`"


// ---------------------------------------------------------------------------
// Reader templates

// Called for every string, element and member: inline.
[[gnu::always_inline]] inline bool Reader::quick_str(std::string_view& out) {
#if defined(__SSE2__)
    if (in_.size() - i_ < 16) return false;
    const char* p = in_.data() + i_;
    const unsigned mask =
        kind_ == Input::bytes ? detail::string_stops16<true>(p) : detail::string_stops16<false>(p);
    if (mask == 0) return false;
    const auto k = static_cast<std::size_t>(__builtin_ctz(mask));
    if (p[k] != '"') return false;
    out = std::string_view(p, k);
    i_ += k + 1;
    return true;
#else
    (void)out;
    return false;
#endif
}

[[gnu::always_inline]] inline bool Reader::parse_str(std::string_view& out) {
    if (quick_str(out)) [[likely]] return true;
    return scan_str(&scratch_, &out);
}

[[gnu::always_inline]] inline bool Reader::read_string_view(std::string_view& out, std::string_view expected) {
    if (peek() == '"') [[likely]] {
        eat();
        return parse_str(out);
    }
    return not_a_string(expected);
}

inline bool Reader::read_string(std::string& out, std::string_view expected) {
    std::string_view v;
    if (!read_string_view(v, expected)) [[unlikely]] return false;
    // Copied once: from the input, or from the decoded text of a string with
    // escapes (kept in the scratch buffer, so `out` is allocated once). A
    // text that fits the room `out` has (short texts fit in any string) is
    // copied inline.
    // (The count is taken from `v`: the library may pass the room instead.)
    out.resize_and_overwrite(v.size(), [&](char* p, std::size_t) {
        std::memcpy(p, v.data(), v.size());
        return v.size();
    });
    return true;
}

[[gnu::always_inline]] inline bool Reader::colon() {
    int c = peek();
    if (c == ':') {
        eat();
        return true;
    }
    if (c < 0) return syntax_at_peek("EOF while parsing an object");
    return syntax_at_peek("expected `:`");
}

[[gnu::always_inline]] inline bool ArrayAccess::next(bool& more) {
    Reader& r = *r_;
    int c = r.peek();
    if (c < 0) return r.syntax_at_peek("EOF while parsing a list");
    if (c == ']') {
        more = false;
        return true;
    }
    if (first_) {
        first_ = false;
        more = true;
        return true;
    }
    if (c == ',') {
        r.eat();
        int d = r.peek();
        if (d == ']') return r.syntax_at_peek("trailing comma");
        if (d < 0) return r.syntax_at_peek("EOF while parsing a value");
        more = true;
        return true;
    }
    return r.syntax_at_peek("expected `,` or `]`");
}

[[gnu::always_inline]] inline bool Reader::match_name(std::string_view name) {
    const std::size_t n = name.size();
    if (in_.size() - i_ <= n) return false;
    const char* p = in_.data() + i_;
    if (p[n] != '"' || !same_name(std::string_view(p, n), name)) return false;
    i_ += n + 1;
    return true;
}

[[gnu::always_inline]] inline bool ObjectAccess::before_name(bool& more) {
    Reader& r = *r_;
    int c = r.peek();
    if (c == '}') {
        more = false;
        return true;
    }
    if (c < 0) return r.syntax_at_peek("EOF while parsing an object");
    if (c == ',' && !first_) {
        r.eat();
        c = r.peek();
    } else if (first_) {
        first_ = false;
    } else {
        return r.syntax_at_peek("expected `,` or `}`");
    }
    if (c == '"') {
        r.eat();
        more = true;
        return true;
    }
    if (c == '}') return r.syntax_at_peek("trailing comma");
    if (c < 0) return r.syntax_at_peek("EOF while parsing a value");
    return r.syntax_at_peek("key must be a string");
}

[[gnu::always_inline]] inline bool ObjectAccess::next_key(std::string_view& key, bool& more) {
    if (!before_name(more)) return false;
    return !more || r_->parse_str(key);
}

[[gnu::always_inline]] inline bool ObjectAccess::next_key(std::string_view likely, std::string_view& key, bool& more,
                                                          bool& was_likely) {
    was_likely = false;
    if (!before_name(more)) return false;
    if (!more) return true;
    if (r_->match_name(likely)) [[likely]] {
        was_likely = true;
        key = likely;
        return true;
    }
    return r_->parse_str(key);
}

[[gnu::always_inline]] inline bool ObjectAccess::value_follows() { return r_->colon(); }

template <class Access, class F>
bool Reader::read_container(const Expected& expected, char open, bool (Reader::*close)(), F&& body) {
    int c = peek();
    if (c < 0) return syntax_at_peek("EOF while parsing a value");
    if (c != open) return peek_invalid_type(expected);
    if (!enter_container()) return false;
    eat();
    Access access(*this);
    const bool read = body(access);
    leave_container();
    // The closing bracket is looked at even after a failure inside, since a
    // record's own errors are positioned after it (the first error stays).
    const bool closed = (this->*close)();
    if (!read || !closed) [[unlikely]] return fix();
    return true;
}

template <class F>
bool Reader::read_array(const Expected& expected, F&& body) {
    return read_container<ArrayAccess>(expected, '[', &Reader::end_array, std::forward<F>(body));
}

template <class F>
bool Reader::read_object(const Expected& expected, F&& body) {
    return read_container<ObjectAccess>(expected, '{', &Reader::end_object, std::forward<F>(body));
}

template <class FO, class FA>
bool Reader::read_struct(const Expected& expected, FO&& on_object, FA&& on_array) {
    int c = peek();
    if (c < 0) return syntax_at_peek("EOF while parsing a value");
    if (c == '[') return read_array(expected, on_array);
    if (c == '{') return read_object(expected, on_object);
    return peek_invalid_type(expected);
}

[[gnu::always_inline]] inline bool Reader::variant_name(std::span<const std::string_view> names, std::size_t& index) {
    if (peek() != '"') [[unlikely]] return not_a_string("variant identifier");
    eat();
    // A name written exactly as declared is matched straight in the input.
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (match_name(names[k])) {
            index = k;
            return true;
        }
    }
    std::string_view name;
    if (!parse_str(name)) return false;
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (same_name(names[k], name)) {
            index = k;
            return true;
        }
    }
    return unknown_variant(name, names);
}

template <class F>
bool Reader::read_enum(std::span<const std::string_view> names, F&& on_variant) {
    int c = peek();
    if (c == '{') {
        if (!enter_container()) return false;
        eat();
        std::size_t index = 0;
        if (!variant_name(names, index)) return false;
        if (!colon()) return false;
        const bool read = on_variant(index, true);
        leave_container();
        if (!read) return false;
        int e = peek();
        if (e == '}') {
            eat();
            return true;
        }
        if (e < 0) return syntax_at_pos("EOF while parsing an object");
        return syntax_at_pos("expected value");
    }
    if (c == '"') {
        std::size_t index = 0;
        if (!variant_name(names, index)) return false;
        return on_variant(index, false);
    }
    if (c < 0) return syntax_at_peek("EOF while parsing a value");
    return syntax_at_peek("expected value");
}


}  // namespace dovu::json
