#pragma once
// The program's JSON codec: a compact byte-exact writer, a streaming reader
// with line/column positions in its error texts, and per-record descriptors
// that drive both.
//
// Declaring a record (in the record's own namespace, found by argument-
// dependent lookup; or as a specialisation of dovu::json::Describe<T> with a
// static describe()):
//
//   struct WindowSize { float width = 0; float height = 0; };
//   inline auto describe_json(dovu::json::Tag<WindowSize>) {
//       using namespace dovu::json;
//       return record<WindowSize>("WindowSize",
//                                 field("width", &WindowSize::width),
//                                 field("height", &WindowSize::height));
//   }
//
//   to_json(WindowSize{800, 600})                    -> {"width":800.0,"height":600.0}
//   from_json_text<WindowSize>(R"({"width":1})")     -> error "missing field `height` at line 1 column 11"
//
// Field options (chainable): .or_default() (missing reads as a value-
// initialised member), .default_value(v), .omit_when_none(), .omit_when_empty(),
// .omit_when_default(), .omit_if(pred). Record options: .refuse_unknown_fields(),
// .short_array_text("struct Range").
//
// Enumerations: a C++ enum whose values are 0..N-1 in declaration order,
//   inline auto describe_json(dovu::json::Tag<PaletteColor>) {
//       return dovu::json::unit_enum<PaletteColor>("PaletteColor", {"Gray", "Red"});
//   }
// or a std::variant whose alternatives are the variants in declaration order:
//   using Block = std::variant<TextBlock, ImageBlock>;
//   inline auto describe_json(dovu::json::Tag<Block>) {
//       using namespace dovu::json;
//       return variant_enum<Block>("Block",
//                                  struct_variant("Text"),                        // fields of Describe<TextBlock>
//                                  newtype_variant("Image", &ImageBlock::image),  // one value
//                                  unit_variant("Stale"));                        // no data
//   }
//
// A type made only of standard types (say std::variant<std::string,
// std::monostate>) has no namespace of ours for that lookup: specialise
//   template <> struct dovu::json::Describe<Answer> { static auto describe() { ... } };
// at global scope instead. Alternatives may repeat a type; they are told
// apart by position. newtype_variant("Saved") with no member makes the
// alternative itself the value.
//
// Integer fields take their error word from the type: u8, u16, u32, u64
// (also std::size_t), i32, i64; a count whose word is "usize" takes the codec
// `as_usize` (field("count", &R::count, as_usize), map_of<std::uint64_t>(as_usize)).
//
// Values the descriptors do not cover: give a field a codec of its own,
//   field("data", &Upload::bytes, custom<std::vector<uint8_t>>(write_fn, read_fn))
// where write_fn(Writer&, const V&) and read_fn(Reader&, V&) -> Status use the
// Writer and Reader primitives below.

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "error/error.hpp"
#include "json/uuid.hpp"

namespace dovu::json {

// ---------------------------------------------------------------------------
// Text helpers

// Appends `text` as a JSON string (quotes included) with the program's
// escaping: `"` `\` and U+0000..U+001F only; everything else unchanged.
void append_string(std::string& out, std::string_view text);
// Appends a 32-bit float in its shortest form ("800.0", "1e+13", "-0.0");
// NaN and infinities as null.
void append_f32(std::string& out, float value);
// Shortest form of a 64-bit float with the same layout rules.
void append_f64(std::string& out, double value);
bool valid_utf8(std::string_view bytes);

// ---------------------------------------------------------------------------
// Writer

class Writer {
public:
    explicit Writer(std::string& out) : out_(&out) {}

    void null_value();
    void boolean(bool v);
    void u64(std::uint64_t v);
    void i64(std::int64_t v);
    void f32(float v);
    void f64(double v);
    void string(std::string_view v);
    void uuid(const Uuid& v);
    // A path's text; fails the writer when it is not valid UTF-8.
    void path(std::string_view bytes);
    void path(const std::filesystem::path& p) { path(std::string_view(p.native())); }
    // An already formed JSON value, copied as it is.
    void raw(std::string_view json);

    void begin_object();
    void key(std::string_view name);
    void end_object();
    void begin_array();
    void end_array();

    // Any value the codec knows (records, enumerations, lists, ...).
    template <class T>
    void value(const T& v);

    // The first failure is kept; later writes still go to the buffer but the
    // result is unusable.
    void fail(Error error);
    bool ok() const { return !error_.has_value(); }
    const std::optional<Error>& error() const { return error_; }
    std::string& buffer() { return *out_; }

private:
    void separate() {
        if (after_value_) out_->push_back(',');
    }
    std::string* out_;
    bool after_value_ = false;
    std::optional<Error> error_;
};

// ---------------------------------------------------------------------------
// Reader

enum class Input {
    text,   // already valid UTF-8 (settings values from the note store)
    bytes,  // raw bytes: every string read must be valid UTF-8
};

// How a variant of an enumeration carries its data.
enum class VariantKind { unit, newtype, fields };

class Reader;

// Element access inside read_array.
class ArrayAccess {
public:
    explicit ArrayAccess(Reader& r) : r_(&r) {}
    // True when another element follows (the reader then stands before it);
    // false at the closing `]`, which is left for the reader to consume.
    Status next(bool& more);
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
    // sets `more`; false at the closing `}`. Call value_follows() before
    // reading the member's value.
    Status next_key(std::string_view& key, bool& more);
    Status value_follows();
    Reader& reader() { return *r_; }

private:
    Reader* r_;
    bool first_ = true;
};

class Reader {
public:
    Reader(std::string_view input, Input kind) : in_(input), kind_(kind) {}

    // ---- whole values (each skips leading whitespace) ----
    Status read_unit();  // `null`; other values fail with "expected unit"
    // Consumes a `null` when one comes and sets `was_null`; otherwise leaves the
    // value in place (for optional values).
    Status read_if_null(bool& was_null);
    Status read_bool(bool& out);
    Status read_string(std::string& out, std::string_view expected = "a string");
    // A string without copying: valid until the next read.
    Status read_string_view(std::string_view& out, std::string_view expected = "a string");
    Status read_uint(std::uint64_t& out, std::uint64_t max, std::string_view word);
    Status read_int(std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view word);
    Status read_f32(float& out);
    Status read_f64(double& out);
    Status read_uuid(Uuid& out);
    // Any JSON number as it is written: unsigned, negative integer or float.
    Status read_number(std::variant<std::uint64_t, std::int64_t, double>& out, std::string_view expected);
    Status read_path(std::filesystem::path& out);
    // Checks one value for well-formedness and drops it. Works without
    // recursion, so any nesting depth is fine.
    Status skip_value();

    template <class T>
    Status value(T& out);

    // ---- containers ----
    // A JSON array; `body(ArrayAccess&) -> Status` pulls the elements. Other
    // values fail with "invalid type: ..., expected <expected>".
    template <class F>
    Status read_array(std::string_view expected, F&& body);
    // A JSON object; `body(ObjectAccess&) -> Status` pulls the members.
    template <class F>
    Status read_object(std::string_view expected, F&& body);
    // A record: an object (on_object) or, by the array form, an array (on_array).
    template <class FO, class FA>
    Status read_struct(std::string_view expected, FO&& on_object, FA&& on_array);
    // An enumeration: a bare string naming a variant, or an object with one
    // member named after it. `names` in declaration order; `read_payload(index,
    // kind_is_object_form)`: for the object form the reader stands before the
    // payload; for a bare string the payload is absent (the callee fails for a
    // variant with data, see bare_variant_error).
    template <class F>
    Status read_enum(std::span<const std::string_view> names, F&& on_variant);

    // ---- errors ----
    // An error in the codec's own words, positioned the way record errors are
    // (when the enclosing value has been finished).
    std::unexpected<Error> custom_error(std::string message);
    // An error positioned at the last byte read.
    std::unexpected<Error> error_here(std::string_view message);
    // "invalid type: unit variant, expected newtype variant" and friends.
    std::unexpected<Error> bare_variant_error(VariantKind kind);

    // ---- low level ----
    // Skips whitespace; the next byte, or -1 at the end of the input.
    int peek();
    void eat() { ++i_; }
    std::size_t offset() const { return i_; }
    Input kind() const { return kind_; }
    std::string_view input() const { return in_; }

    // Finishes a top-level read: adds the position to a pending error and
    // checks that only whitespace follows.
    Status finish(Status read_result);

    // serde-like helpers used by the templates below (not for general use).
    Status enter_container();  // nesting check before `[` or `{`
    void leave_container() { ++depth_; }
    Status end_array();
    Status end_object();
    // The one walk behind read_array and read_object.
    template <class Access, class F>
    Status read_container(std::string_view expected, char open, Status (Reader::*close)(), F&& body);
    std::unexpected<Error> fix(Error e);
    Status fix_status(Status s) { return s ? s : fix(std::move(s.error())); }
    std::unexpected<Error> peek_invalid_type(std::string_view expected);
    std::unexpected<Error> syntax_at_peek(std::string_view message);
    std::unexpected<Error> syntax_at_pos(std::string_view message);
    Status parse_str(std::string_view& out);  // after the opening quote
    Status colon();
    std::unexpected<Error> unknown_variant(std::string_view name, std::span<const std::string_view> names);

private:
    struct Number {
        enum Kind { U64, I64, F64 } kind = U64;
        std::uint64_t u = 0;
        std::int64_t i = 0;
        double f = 0;
        // A float made from integer syntax: "-0" or an integer beyond 64 bits.
        bool integer_syntax = false;
        std::size_t start = 0, end = 0;
    };
    std::unexpected<Error> integer_out_of_range(const Number& n, std::string_view word);
    std::string position_text(std::size_t index) const;
    Status parse_ident(std::string_view rest);
    Status parse_number(Number& n);  // at '-' or a digit
    Status parse_integer(bool positive, std::size_t start, Number& n);
    Status parse_tail(bool positive, std::uint64_t significand, std::size_t start, Number& n);
    Status parse_decimal(bool positive, std::uint64_t significand, std::size_t start, Number& n);
    Status parse_exponent(bool positive, std::uint64_t significand, std::size_t start, Number& n);
    Status finish_float(bool positive, std::size_t start, Number& n);
    Status read_number(Number& n, std::string_view expected);
    Status parse_escape();
    Status parse_unicode_escape();
    Status decode_hex(std::uint32_t& out);
    Status ignore_integer();
    Status ignore_str();
    Status ignore_escape();
    std::unexpected<Error> number_invalid_type(const Number& n, std::string_view expected);

    std::string_view in_;
    std::size_t i_ = 0;
    Input kind_;
    int depth_ = 128;
    bool unpositioned_ = false;
    std::string scratch_;
};

// Words used in reader errors.
std::string unexpected_string(std::string_view s);  // `string "..."`
std::string one_of(std::span<const std::string_view> names);  // "`a`", "`a` or `b`", "one of `a`, `b`, `c`"

// ---------------------------------------------------------------------------
// Codecs: Codec<T>{}.write(w, v) and Codec<T>{}.read(r, v).

template <class T>
struct Tag {};

template <class T>
struct Codec;

// Descriptors are found through Describe<T>::describe(); by default that calls
// describe_json(Tag<T>{}) found by argument-dependent lookup.
template <class T>
struct Describe {
    static decltype(auto) describe() { return describe_json(Tag<T>{}); }
};

template <class T>
concept Described = requires { Describe<T>::describe(); };

template <class T>
void Writer::value(const T& v) {
    Codec<T>{}.write(*this, v);
}
template <class T>
Status Reader::value(T& out) {
    return Codec<T>{}.read(*this, out);
}

// ---- scalars ----
template <>
struct Codec<std::string> {
    static constexpr std::string_view expected = "a string";
    void write(Writer& w, const std::string& v) const { w.string(v); }
    Status read(Reader& r, std::string& v) const { return r.read_string(v); }
};
template <>
struct Codec<bool> {
    void write(Writer& w, bool v) const { w.boolean(v); }
    Status read(Reader& r, bool& v) const { return r.read_bool(v); }
};

template <class U>
struct UintCodec {
    std::string_view word;
    void write(Writer& w, U v) const { w.u64(static_cast<std::uint64_t>(v)); }
    Status read(Reader& r, U& v) const {
        std::uint64_t x = 0;
        auto s = r.read_uint(x, std::numeric_limits<U>::max(), word);
        if (s) v = static_cast<U>(x);
        return s;
    }
};
template <class I>
struct IntCodec {
    std::string_view word;
    void write(Writer& w, I v) const { w.i64(static_cast<std::int64_t>(v)); }
    Status read(Reader& r, I& v) const {
        std::int64_t x = 0;
        auto s = r.read_int(x, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(), word);
        if (s) v = static_cast<I>(x);
        return s;
    }
};
template <>
struct Codec<std::uint8_t> : UintCodec<std::uint8_t> {
    Codec() : UintCodec{"u8"} {}
};
template <>
struct Codec<std::uint16_t> : UintCodec<std::uint16_t> {
    Codec() : UintCodec{"u16"} {}
};
template <>
struct Codec<std::uint32_t> : UintCodec<std::uint32_t> {
    Codec() : UintCodec{"u32"} {}
};
template <>
struct Codec<unsigned long> : UintCodec<unsigned long> {
    Codec() : UintCodec{"u64"} {}
};
template <>
struct Codec<unsigned long long> : UintCodec<unsigned long long> {
    Codec() : UintCodec{"u64"} {}
};
template <>
struct Codec<std::int32_t> : IntCodec<std::int32_t> {
    Codec() : IntCodec{"i32"} {}
};
template <>
struct Codec<long> : IntCodec<long> {
    Codec() : IntCodec{"i64"} {}
};
template <>
struct Codec<long long> : IntCodec<long long> {
    Codec() : IntCodec{"i64"} {}
};
// A count kept in a 64-bit unsigned integer whose error word is "usize".
inline constexpr UintCodec<std::uint64_t> as_usize{"usize"};

template <>
struct Codec<float> {
    void write(Writer& w, float v) const { w.f32(v); }
    Status read(Reader& r, float& v) const { return r.read_f32(v); }
};
template <>
struct Codec<double> {
    void write(Writer& w, double v) const { w.f64(v); }
    Status read(Reader& r, double& v) const { return r.read_f64(v); }
};
template <>
struct Codec<Uuid> {
    void write(Writer& w, const Uuid& v) const { w.uuid(v); }
    Status read(Reader& r, Uuid& v) const { return r.read_uuid(v); }
};
template <>
struct Codec<std::filesystem::path> {
    void write(Writer& w, const std::filesystem::path& v) const { w.path(v); }
    Status read(Reader& r, std::filesystem::path& v) const { return r.read_path(v); }
};

// ---- composites ----
// optional X: null or X.
template <class T, class C = Codec<T>>
struct OptionalCodec {
    C inner{};
    void write(Writer& w, const std::optional<T>& v) const {
        if (v) inner.write(w, *v);
        else w.null_value();
    }
    Status read(Reader& r, std::optional<T>& v) const {
        bool was_null = false;
        if (auto s = r.read_if_null(was_null); !s) return s;
        if (was_null) {
            v.reset();
            return {};
        }
        T x{};
        if (auto s = inner.read(r, x); !s) return s;
        v = std::move(x);
        return {};
    }
};
template <class T>
struct Codec<std::optional<T>> : OptionalCodec<T> {};

// list of X.
template <class T, class C = Codec<T>>
struct ListCodec {
    C inner{};
    void write(Writer& w, const std::vector<T>& v) const {
        w.begin_array();
        for (const auto& x : v) inner.write(w, x);
        w.end_array();
    }
    Status read(Reader& r, std::vector<T>& v) const {
        std::vector<T> out;
        auto s = r.read_array("a sequence", [&](ArrayAccess& a) -> Status {
            for (;;) {
                bool more = false;
                if (auto s2 = a.next(more); !s2) return s2;
                if (!more) return {};
                T x{};
                if (auto s2 = inner.read(r, x); !s2) return s2;
                out.push_back(std::move(x));
            }
        });
        if (s) v = std::move(out);
        return s;
    }
};
template <class T>
struct Codec<std::vector<T>> : ListCodec<T> {};

// map from text to X, written in ascending byte order of the keys; a repeated
// key keeps the later value.
template <class T, class C = Codec<T>>
struct MapCodec {
    C inner{};
    void write(Writer& w, const std::map<std::string, T>& m) const {
        w.begin_object();
        for (const auto& [k, x] : m) {
            w.key(k);
            inner.write(w, x);
        }
        w.end_object();
    }
    Status read(Reader& r, std::map<std::string, T>& m) const {
        std::map<std::string, T> out;
        auto s = r.read_object("a map", [&](ObjectAccess& o) -> Status {
            for (;;) {
                std::string_view key;
                bool more = false;
                if (auto s2 = o.next_key(key, more); !s2) return s2;
                if (!more) return {};
                std::string k(key);
                if (auto s2 = o.value_follows(); !s2) return s2;
                T x{};
                if (auto s2 = inner.read(r, x); !s2) return s2;
                out.insert_or_assign(std::move(k), std::move(x));
            }
        });
        if (s) m = std::move(out);
        return s;
    }
};
template <class T>
struct Codec<std::map<std::string, T>> : MapCodec<T> {};

// A pair: an array of exactly two elements ("a tuple of size 2").
template <class A, class B>
struct Codec<std::pair<A, B>> {
    void write(Writer& w, const std::pair<A, B>& v) const {
        w.begin_array();
        Codec<A>{}.write(w, v.first);
        Codec<B>{}.write(w, v.second);
        w.end_array();
    }
    Status read(Reader& r, std::pair<A, B>& v) const {
        std::pair<A, B> out{};
        auto s = r.read_array("a tuple of size 2", [&](ArrayAccess& a) -> Status {
            bool more = false;
            if (auto s2 = a.next(more); !s2) return s2;
            if (!more) return r.custom_error("invalid length 0, expected a tuple of size 2");
            if (auto s2 = Codec<A>{}.read(r, out.first); !s2) return s2;
            if (auto s2 = a.next(more); !s2) return s2;
            if (!more) return r.custom_error("invalid length 1, expected a tuple of size 2");
            return Codec<B>{}.read(r, out.second);
        });
        if (s) v = std::move(out);
        return s;
    }
};

template <class T, class C>
constexpr OptionalCodec<T, C> optional_of(C c) {
    return {c};
}
template <class T, class C>
constexpr ListCodec<T, C> list_of(C c) {
    return {c};
}
template <class T, class C>
constexpr MapCodec<T, C> map_of(C c) {
    return {c};
}

// A codec made of two functions: write(Writer&, const V&) and
// read(Reader&, V&) -> Status.
template <class V, class W, class R>
struct CustomCodec {
    W write_fn;
    R read_fn;
    void write(Writer& w, const V& v) const { write_fn(w, v); }
    Status read(Reader& r, V& v) const { return read_fn(r, v); }
};
template <class V, class W, class R>
constexpr CustomCodec<V, W, R> custom(W w, R r) {
    return {w, r};
}

// ---------------------------------------------------------------------------
// Record descriptors

struct NoDefault {};
struct ValueInitDefault {};
template <class D>
struct ValueDefault {
    D value;
};
struct NoOmit {};
struct OmitWhenNone {};
struct OmitWhenEmpty {};
struct OmitWhenDefault {};
template <class P>
struct OmitIf {
    P pred;
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class M>
struct MemberAccess {
    M m;
    template <class R>
    decltype(auto) operator()(R& r) const {
        return (r.*m);
    }
};

template <class V, class Access, class C, class Def = NoDefault, class Om = NoOmit>
struct Field {
    using value_type = V;
    std::string_view name;
    Access access;
    C codec;
    Def def{};
    Om omit{};

    // Missing (or, in the array form, left off at the end) reads as V{}.
    constexpr auto or_default() const { return Field<V, Access, C, ValueInitDefault, Om>{name, access, codec, {}, omit}; }
    // Missing reads as `v` (anything assignable to the member).
    template <class D>
    constexpr auto default_value(D v) const {
        return Field<V, Access, C, ValueDefault<D>, Om>{name, access, codec, {v}, omit};
    }
    constexpr auto omit_when_none() const { return Field<V, Access, C, Def, OmitWhenNone>{name, access, codec, def, {}}; }
    constexpr auto omit_when_empty() const { return Field<V, Access, C, Def, OmitWhenEmpty>{name, access, codec, def, {}}; }
    // Left out when equal to the declared default (V{} without one).
    constexpr auto omit_when_default() const {
        return Field<V, Access, C, Def, OmitWhenDefault>{name, access, codec, def, {}};
    }
    template <class P>
    constexpr auto omit_if(P pred) const {
        return Field<V, Access, C, Def, OmitIf<P>>{name, access, codec, def, {pred}};
    }

    static constexpr bool has_default = !std::is_same_v<Def, NoDefault>;

    void set_default(V& v) const {
        if constexpr (std::is_same_v<Def, ValueInitDefault>) v = V{};
        else if constexpr (has_default) v = def.value;
    }
    bool omitted(const V& v) const {
        if constexpr (std::is_same_v<Om, OmitWhenNone>) return !v.has_value();
        else if constexpr (std::is_same_v<Om, OmitWhenEmpty>) return v.empty();
        else if constexpr (std::is_same_v<Om, OmitWhenDefault>) {
            if constexpr (std::is_same_v<Def, NoDefault> || std::is_same_v<Def, ValueInitDefault>) return v == V{};
            else return v == def.value;
        } else if constexpr (std::is_same_v<Om, NoOmit>) return false;
        else return omit.pred(v);
    }
};
// field(name, &T::member [, codec]) or field(name, projection [, codec]) where
// projection is a callable taking the record (const or not) and returning a
// reference to the value.
template <class T, class V>
constexpr auto field(std::string_view name, V T::*member) {
    return Field<V, MemberAccess<V T::*>, Codec<V>>{name, {member}, {}};
}
template <class T, class V, class C>
constexpr auto field(std::string_view name, V T::*member, C codec) {
    return Field<V, MemberAccess<V T::*>, C>{name, {member}, codec};
}
template <class V, class P>
constexpr auto field_of(std::string_view name, P projection) {
    return Field<V, P, Codec<V>>{name, projection, {}};
}
template <class V, class P, class C>
constexpr auto field_of(std::string_view name, P projection, C codec) {
    return Field<V, P, C>{name, projection, codec};
}

template <class T, class... Fields>
struct Record {
    using record_type = T;
    std::string_view name;
    std::tuple<Fields...> fields;
    bool refuse_unknown = false;
    std::string_view short_array = {};  // replaces "struct X with N elements"

    // Unknown member names fail with "unknown field `x`, expected ...".
    constexpr Record refuse_unknown_fields() const {
        Record r = *this;
        r.refuse_unknown = true;
        return r;
    }
    constexpr Record short_array_text(std::string_view text) const {
        Record r = *this;
        r.short_array = text;
        return r;
    }
};
template <class T, class... Fields>
constexpr Record<T, Fields...> record(std::string_view name, Fields... fields) {
    static_assert(sizeof...(Fields) <= 64, "at most 64 fields");
    return Record<T, Fields...>{name, std::tuple<Fields...>{fields...}};
}

// ---------------------------------------------------------------------------
// Enumeration descriptors

template <class E, std::size_t N>
struct UnitEnum {
    std::string_view name;
    std::array<std::string_view, N> names;
};
// A C++ enum whose values are 0..N-1, spelled `names` in JSON.
template <class E, std::size_t N>
constexpr UnitEnum<E, N> unit_enum(std::string_view name, const std::string_view (&names)[N]) {
    UnitEnum<E, N> u{name, {}};
    for (std::size_t i = 0; i < N; ++i) u.names[i] = names[i];
    return u;
}

struct UnitVariantDesc {
    std::string_view name;
};
template <class Proj, class C>
struct NewtypeVariantDesc {
    std::string_view name;
    Proj proj;
    C codec;
};
struct SelfProjection {
    template <class A>
    A& operator()(A& a) const {
        return a;
    }
    template <class A>
    const A& operator()(const A& a) const {
        return a;
    }
};
struct DefaultCodecTag {};
template <class... Fields>
struct FieldsVariantDesc {
    std::string_view name;
    std::tuple<Fields...> fields;  // empty: the fields of Describe<Alternative>
};

constexpr UnitVariantDesc unit_variant(std::string_view name) { return {name}; }
// The alternative itself is the value.
constexpr NewtypeVariantDesc<SelfProjection, DefaultCodecTag> newtype_variant(std::string_view name) {
    return {name, {}, {}};
}
// The value is one member of the alternative.
template <class A, class V>
constexpr auto newtype_variant(std::string_view name, V A::*member) {
    return NewtypeVariantDesc<MemberAccess<V A::*>, Codec<V>>{name, {member}, {}};
}
template <class A, class V, class C>
constexpr auto newtype_variant(std::string_view name, V A::*member, C codec) {
    return NewtypeVariantDesc<MemberAccess<V A::*>, C>{name, {member}, codec};
}
// Named fields: those of Describe<Alternative>, or the ones given here.
template <class... Fields>
constexpr FieldsVariantDesc<Fields...> struct_variant(std::string_view name, Fields... fields) {
    return {name, std::tuple<Fields...>{fields...}};
}

template <class V, class... Variants>
struct VariantEnum {
    std::string_view name;
    std::tuple<Variants...> variants;
};
template <class V, class... Variants>
constexpr VariantEnum<V, Variants...> variant_enum(std::string_view name, Variants... variants) {
    static_assert(std::variant_size_v<V> == sizeof...(Variants), "one descriptor per alternative");
    return {name, std::tuple<Variants...>{variants...}};
}

// ---------------------------------------------------------------------------
// Implementation of the described codecs

namespace detail {

template <class T>
struct is_record : std::false_type {};
template <class T, class... F>
struct is_record<Record<T, F...>> : std::true_type {};
template <class T>
struct is_unit_enum : std::false_type {};
template <class E, std::size_t N>
struct is_unit_enum<UnitEnum<E, N>> : std::true_type {};
template <class T>
struct is_variant_enum : std::false_type {};
template <class V, class... X>
struct is_variant_enum<VariantEnum<V, X...>> : std::true_type {};

template <class T, class FieldsTuple>
void write_fields(Writer& w, const T& v, const FieldsTuple& fields) {
    w.begin_object();
    std::apply(
        [&](const auto&... f) {
            (
                [&] {
                    const auto& x = f.access(v);
                    if (f.omitted(x)) return;
                    w.key(f.name);
                    f.codec.write(w, x);
                }(),
                ...);
        },
        fields);
    w.end_object();
}

std::string short_array_text(std::string_view expected, std::size_t count);

template <class T, class FieldsTuple>
Status read_fields(Reader& r, T& out, const FieldsTuple& fields, std::string_view expected,
                   std::string_view short_array, bool refuse_unknown) {
    constexpr std::size_t n = std::tuple_size_v<FieldsTuple>;
    auto names = std::apply([](const auto&... f) { return std::array<std::string_view, n>{f.name...}; }, fields);

    auto on_object = [&](ObjectAccess& o) -> Status {
        std::uint64_t seen = 0;
        for (;;) {
            std::string_view key;
            bool more = false;
            if (auto s = o.next_key(key, more); !s) return s;
            if (!more) break;
            std::size_t index = n;
            for (std::size_t k = 0; k < n; ++k) {
                if (names[k] == key) {
                    index = k;
                    break;
                }
            }
            if (index == n) {
                if (refuse_unknown) {
                    std::string msg = "unknown field `" + std::string(key) + "`, ";
                    if constexpr (n == 0) msg += "there are no fields";
                    else msg += "expected " + one_of(names);
                    return r.custom_error(std::move(msg));
                }
                if (auto s = o.value_follows(); !s) return s;
                if (auto s = r.skip_value(); !s) return s;
                continue;
            }
            if (seen & (std::uint64_t{1} << index)) {
                return r.custom_error("duplicate field `" + std::string(names[index]) + "`");
            }
            seen |= std::uint64_t{1} << index;
            if (auto s = o.value_follows(); !s) return s;
            Status st;
            std::size_t k = 0;
            std::apply(
                [&](const auto&... f) {
                    (
                        [&] {
                            if (k++ == index) st = f.codec.read(r, f.access(out));
                        }(),
                        ...);
                },
                fields);
            if (!st) return st;
        }
        Status st;
        std::size_t k = 0;
        std::apply(
            [&](const auto&... f) {
                (
                    [&] {
                        std::size_t index = k++;
                        if (!st || (seen & (std::uint64_t{1} << index))) return;
                        using V = typename std::remove_cvref_t<decltype(f)>::value_type;
                        if constexpr (std::remove_cvref_t<decltype(f)>::has_default) {
                            f.set_default(f.access(out));
                        } else if constexpr (is_optional<V>::value) {
                            f.access(out).reset();
                        } else {
                            st = r.custom_error("missing field `" + std::string(f.name) + "`");
                        }
                    }(),
                    ...);
            },
            fields);
        return st;
    };

    auto on_array = [&](ArrayAccess& a) -> Status {
        Status st;
        std::size_t k = 0;
        std::apply(
            [&](const auto&... f) {
                (
                    [&] {
                        std::size_t index = k++;
                        if (!st) return;
                        bool more = false;
                        if (auto s = a.next(more); !s) {
                            st = s;
                            return;
                        }
                        if (more) {
                            st = f.codec.read(r, f.access(out));
                        } else if constexpr (std::remove_cvref_t<decltype(f)>::has_default) {
                            f.set_default(f.access(out));
                        } else {
                            std::string msg = "invalid length " + std::to_string(index) + ", expected ";
                            msg += short_array.empty() ? short_array_text(expected, n) : std::string(short_array);
                            st = r.custom_error(std::move(msg));
                        }
                    }(),
                    ...);
            },
            fields);
        return st;
    };

    return r.read_struct(expected, on_object, on_array);
}

template <class T, class... F>
void write_record(Writer& w, const Record<T, F...>& d, const T& v) {
    write_fields(w, v, d.fields);
}
// A short text joined on the stack (expected-kind words are built for every
// record read but needed only when it fails).
class Joined {
public:
    Joined(std::initializer_list<std::string_view> parts) {
        std::size_t n = 0;
        for (auto p : parts) n += p.size();
        if (n > sizeof buf_) {
            for (auto p : parts) heap_ += p;
            view_ = heap_;
            return;
        }
        char* at = buf_;
        for (auto p : parts) {
            std::copy(p.begin(), p.end(), at);
            at += p.size();
        }
        view_ = std::string_view(buf_, n);
    }
    Joined(const Joined&) = delete;
    Joined& operator=(const Joined&) = delete;
    std::string_view view() const { return view_; }

private:
    char buf_[120];
    std::string heap_;
    std::string_view view_;
};

template <class T, class... F>
Status read_record(Reader& r, const Record<T, F...>& d, T& v) {
    T out{};
    Joined expected{"struct ", d.name};
    auto s = read_fields(r, out, d.fields, expected.view(), d.short_array, d.refuse_unknown);
    if (s) v = std::move(out);
    return s;
}

template <class E, std::size_t N>
void write_unit_enum(Writer& w, const UnitEnum<E, N>& d, E v) {
    auto i = static_cast<std::size_t>(v);
    w.string(i < N ? d.names[i] : std::string_view{});
}
template <class E, std::size_t N>
Status read_unit_enum(Reader& r, const UnitEnum<E, N>& d, E& v) {
    return r.read_enum(std::span<const std::string_view>(d.names), [&](std::size_t index, bool object_form) -> Status {
        if (object_form) {
            if (auto s = r.read_unit(); !s) return s;
        }
        v = static_cast<E>(index);
        return {};
    });
}

template <class A, class Desc>
void write_variant_payload(Writer& w, std::string_view, const Desc& d, const A& a) {
    if constexpr (std::is_same_v<Desc, UnitVariantDesc>) {
        w.string(d.name);
    } else {
        w.begin_object();
        w.key(d.name);
        if constexpr (requires { d.proj; }) {
            const auto& x = d.proj(a);
            if constexpr (std::is_same_v<std::remove_cvref_t<decltype(d.codec)>, DefaultCodecTag>) {
                Codec<std::remove_cvref_t<decltype(x)>>{}.write(w, x);
            } else {
                d.codec.write(w, x);
            }
        } else if constexpr (std::tuple_size_v<decltype(d.fields)> == 0) {
            auto rd = Describe<A>::describe();
            write_fields(w, a, rd.fields);
        } else {
            write_fields(w, a, d.fields);
        }
        w.end_object();
    }
}

template <class A, class Desc>
Status read_variant_payload(Reader& r, std::string_view enum_name, const Desc& d, A& a, bool object_form) {
    if constexpr (std::is_same_v<Desc, UnitVariantDesc>) {
        if (object_form) return r.read_unit();
        return {};
    } else if constexpr (requires { d.proj; }) {
        if (!object_form) return r.bare_variant_error(VariantKind::newtype);
        auto& x = d.proj(a);
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(d.codec)>, DefaultCodecTag>) {
            return Codec<std::remove_cvref_t<decltype(x)>>{}.read(r, x);
        } else {
            return d.codec.read(r, x);
        }
    } else {
        if (!object_form) return r.bare_variant_error(VariantKind::fields);
        Joined expected{"struct variant ", enum_name, "::", d.name};
        if constexpr (std::tuple_size_v<decltype(d.fields)> == 0) {
            auto rd = Describe<A>::describe();
            return read_fields(r, a, rd.fields, expected.view(), rd.short_array, rd.refuse_unknown);
        } else {
            return read_fields(r, a, d.fields, expected.view(), {}, false);
        }
    }
}

template <class V, class... X>
void write_variant_enum(Writer& w, const VariantEnum<V, X...>& d, const V& v) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((v.index() == I ? write_variant_payload(w, d.name, std::get<I>(d.variants), std::get<I>(v)) : void()), ...);
    }(std::index_sequence_for<X...>{});
}

template <class V, class... X>
Status read_variant_enum(Reader& r, const VariantEnum<V, X...>& d, V& v) {
    constexpr std::size_t n = sizeof...(X);
    auto names = std::apply([](const auto&... x) { return std::array<std::string_view, n>{x.name...}; }, d.variants);
    std::optional<V> out;
    auto s = r.read_enum(std::span<const std::string_view>(names), [&](std::size_t index, bool object_form) -> Status {
        Status st;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (
                [&] {
                    if (index != I) return;
                    std::variant_alternative_t<I, V> a{};
                    st = read_variant_payload(r, d.name, std::get<I>(d.variants), a, object_form);
                    if (st) out.emplace(std::in_place_index<I>, std::move(a));
                }(),
                ...);
        }(std::index_sequence_for<X...>{});
        return st;
    });
    if (s) v = std::move(*out);
    return s;
}

}  // namespace detail

// Codec of every described type.
template <class T>
struct Codec {
    void write(Writer& w, const T& v) const {
        static_assert(Described<T>, "no codec for this type: declare describe_json(dovu::json::Tag<T>)");
        decltype(auto) d = Describe<T>::describe();
        using D = std::remove_cvref_t<decltype(d)>;
        if constexpr (detail::is_record<D>::value) detail::write_record(w, d, v);
        else if constexpr (detail::is_unit_enum<D>::value) detail::write_unit_enum(w, d, v);
        else detail::write_variant_enum(w, d, v);
    }
    Status read(Reader& r, T& v) const {
        decltype(auto) d = Describe<T>::describe();
        using D = std::remove_cvref_t<decltype(d)>;
        if constexpr (detail::is_record<D>::value) return detail::read_record(r, d, v);
        else if constexpr (detail::is_unit_enum<D>::value) return detail::read_unit_enum(r, d, v);
        else return detail::read_variant_enum(r, d, v);
    }
};

// ---------------------------------------------------------------------------
// Reader templates

template <class Access, class F>
Status Reader::read_container(std::string_view expected, char open, Status (Reader::*close)(), F&& body) {
    int c = peek();
    if (c < 0) return syntax_at_peek("EOF while parsing a value");
    if (c != open) return peek_invalid_type(expected);
    if (auto s = enter_container(); !s) return s;
    eat();
    Access access(*this);
    Status ret = body(access);
    leave_container();
    Status end = (this->*close)();
    if (!ret) return fix(std::move(ret.error()));
    if (!end) return fix(std::move(end.error()));
    return {};
}

template <class F>
Status Reader::read_array(std::string_view expected, F&& body) {
    return read_container<ArrayAccess>(expected, '[', &Reader::end_array, std::forward<F>(body));
}

template <class F>
Status Reader::read_object(std::string_view expected, F&& body) {
    return read_container<ObjectAccess>(expected, '{', &Reader::end_object, std::forward<F>(body));
}

template <class FO, class FA>
Status Reader::read_struct(std::string_view expected, FO&& on_object, FA&& on_array) {
    int c = peek();
    if (c < 0) return syntax_at_peek("EOF while parsing a value");
    if (c == '[') return read_array(expected, on_array);
    if (c == '{') return read_object(expected, on_object);
    return peek_invalid_type(expected);
}

template <class F>
Status Reader::read_enum(std::span<const std::string_view> names, F&& on_variant) {
    auto lookup = [&](std::string_view name, std::size_t& index) -> Status {
        for (std::size_t k = 0; k < names.size(); ++k) {
            if (names[k] == name) {
                index = k;
                return {};
            }
        }
        return unknown_variant(name, names);
    };
    int c = peek();
    if (c == '{') {
        if (auto s = enter_container(); !s) return s;
        eat();
        std::string_view name;
        if (auto s = read_string_view(name, "variant identifier"); !s) return s;
        std::size_t index = 0;
        if (auto s = lookup(name, index); !s) return s;
        if (auto s = colon(); !s) return s;
        Status ret = on_variant(index, true);
        leave_container();
        if (!ret) return ret;
        int e = peek();
        if (e == '}') {
            eat();
            return {};
        }
        if (e < 0) return syntax_at_pos("EOF while parsing an object");
        return syntax_at_pos("expected value");
    }
    if (c == '"') {
        std::string_view name;
        if (auto s = read_string_view(name, "variant identifier"); !s) return s;
        std::size_t index = 0;
        if (auto s = lookup(name, index); !s) return s;
        return on_variant(index, false);
    }
    if (c < 0) return syntax_at_peek("EOF while parsing a value");
    return syntax_at_peek("expected value");
}

// ---------------------------------------------------------------------------
// A plain JSON value, for data without a record of its own. Objects keep
// their members by key in byte order; a repeated key keeps the later value.

class Value {
public:
    using Array = std::vector<Value>;
    using Object = std::map<std::string, Value>;
    using Data = std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object>;

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : data(b) {}
    Value(std::uint64_t u) : data(u) {}
    Value(std::int64_t i) : data(i) {}
    Value(int i) : data(static_cast<std::int64_t>(i)) {}
    Value(double d) : data(d) {}
    Value(std::string s) : data(std::move(s)) {}
    Value(const char* s) : data(std::string(s)) {}
    Value(Array a) : data(std::move(a)) {}
    Value(Object o) : data(std::move(o)) {}

    bool is_null() const { return std::holds_alternative<std::nullptr_t>(data); }
    template <class T>
    const T* get_if() const {
        return std::get_if<T>(&data);
    }
    friend bool operator==(const Value&, const Value&) = default;

    Data data{nullptr};
};

template <>
struct Codec<Value> {
    void write(Writer& w, const Value& v) const;
    Status read(Reader& r, Value& v) const;
};

// ---------------------------------------------------------------------------
// Top level

// Appends the JSON of `v` to `out`. Fails only for a path that is not valid
// UTF-8 ("path contains invalid UTF-8 characters"); `out` then holds an
// unusable partial text.
template <class T>
Status write_json(std::string& out, const T& v) {
    Writer w(out);
    w.value(v);
    if (!w.ok()) return std::unexpected<Error>(*w.error());
    return {};
}
template <class T, class C>
Status write_json(std::string& out, const T& v, const C& codec) {
    Writer w(out);
    codec.write(w, v);
    if (!w.ok()) return std::unexpected<Error>(*w.error());
    return {};
}

template <class T>
Result<std::string> to_json(const T& v) {
    std::string out;
    out.reserve(128);
    if (auto s = write_json(out, v); !s) return std::unexpected<Error>(std::move(s.error()));
    return out;
}
// For values that hold no paths, whose writing cannot fail.
template <class T>
std::string to_json_string(const T& v) {
    std::string out;
    out.reserve(128);
    Writer w(out);
    w.value(v);
    return out;
}

template <class T, class C>
Result<T> from_json(std::string_view input, Input kind, const C& codec) {
    Reader r(input, kind);
    T value{};
    auto s = r.finish(codec.read(r, value));
    if (!s) return std::unexpected<Error>(std::move(s.error()));
    return value;
}
template <class T>
Result<T> from_json(std::string_view input, Input kind) {
    return from_json<T>(input, kind, Codec<T>{});
}
// Over text that is already valid UTF-8.
template <class T>
Result<T> from_json_text(std::string_view text) {
    return from_json<T>(text, Input::text);
}
// Over raw bytes: strings must be valid UTF-8.
template <class T>
Result<T> from_json_bytes(std::string_view bytes) {
    return from_json<T>(bytes, Input::bytes);
}
template <class T>
Result<T> from_json_bytes(std::span<const std::uint8_t> bytes) {
    return from_json<T>(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), Input::bytes);
}

}  // namespace dovu::json
