/*
 * Turns constant descriptions of C++ types into the code that writes and reads them as JSON.
 * Builder functions pack names, accessors, codecs and options into small value types, so the
 * choices between them are made at compile time. DescribedCodec fetches a type's description,
 * which is built once and then shared, and passes it to the record, unit enum or variant functions
 * in detail. Those call the codec of each field or payload, which may itself be a described type.
 * Reading works in place on the caller's object, and a false result means that the error is
 * already held by the Reader.
 */
#pragma once
// Record and enumeration descriptors and the codecs they drive (see
// json.hpp for how a record is declared).

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "json/codec.hpp"

namespace dovu::json {

// ---------------------------------------------------------------------------
// Record descriptors

struct NoDefault {};
// Tags and holders for what a missing field reads as. Field tests their types with if constexpr,
// so an option that is not used adds no branch at run time.
struct ValueInitDefault {};
template <class D>
struct ValueDefault {
    D value;
};
// When a field is left out on writing. This is independent of the default: a non-optional field
// left out because it is empty still fails as missing when read back, unless it also declares a
// default.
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
    // One accessor serves both directions: a const record yields a const reference for writing, a
    // mutable one the member itself for reading. decltype(auto) keeps the reference, where plain
    // auto would return a copy.
    template <class R>
    decltype(auto) operator()(R& r) const {
        return (r.*m);
    }
};

template <class V, class Access, class C, class Def = NoDefault, class Om = NoOmit>
struct Field {
    using value_type = V;
    // Not owned. The text must outlive the description, which description() keeps in a static;
    // string literals do.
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
        // Options are part of the type, so each one returns a new Field that carries the other
        // settings over. The chain can therefore be in either order, and a second default replaces
        // the first.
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

    // Does nothing without a default; read_fields tests has_default before it calls this.
    void set_default(V& v) const {
        if constexpr (std::is_same_v<Def, ValueInitDefault>) v = V{};
        else if constexpr (has_default) v = def.value;
    }
    bool omitted(const V& v) const {
        if constexpr (std::is_same_v<Om, OmitWhenNone>) return !v.has_value();
        else if constexpr (std::is_same_v<Om, OmitWhenEmpty>) return v.empty();
        else if constexpr (std::is_same_v<Om, OmitWhenDefault>) {
            // Compares with the value a missing field would read as. With default_value(5) a 5 is
            // left out and a 0 is written; with or_default() or no default it is the 0 that is
            // left out.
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
// V cannot be deduced from a projection, so the caller names it, as in field_of<int>(name,
// projection). It picks the codec and decides whether the field counts as optional, so it has to
// be the type the projection refers to.
template <class V, class P>
constexpr auto field_of(std::string_view name, P projection) {
    return Field<V, P, Codec<V>>{name, projection, {}};
}
template <class V, class P, class C>
constexpr auto field_of(std::string_view name, P projection, C codec) {
    return Field<V, P, C>{name, projection, codec};
}

// The names array repeats the field names in tuple order, so that one index serves for the name
// search, the seen mask and the field table alike.
template <class T, class... Fields>
struct Record {
    using record_type = T;
    std::string_view name;
    std::tuple<Fields...> fields;
    bool refuse_unknown = false;
    std::string_view short_array = {};  // replaces "struct X with N elements"
    std::array<std::string_view, sizeof...(Fields)> names{};  // of the fields, in order

    // Unknown member names fail with "unknown field `x`, expected ...".
    constexpr Record refuse_unknown_fields() const {
        // Changes a copy, which lets the option be chained onto the temporary that record()
        // returns.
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
    // read_fields notes the fields it has met in one 64-bit mask, one bit a field, so a 65th would
    // have no bit.
    static_assert(sizeof...(Fields) <= 64, "at most 64 fields");
    return Record<T, Fields...>{name, std::tuple<Fields...>{fields...}, false, {}, {fields.name...}};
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
    // N is deduced from the braced list of names. Position is the only link to the enum: names[i]
    // spells the enumerator with value i, so reordering either one alone changes what the JSON
    // means.
    UnitEnum<E, N> u{name, {}};
    for (std::size_t i = 0; i < N; ++i) u.names[i] = names[i];
    return u;
}

// A variant without data, written as its bare name, such as "Stale".
struct UnitVariantDesc {
    std::string_view name;
};
// A variant written as an object with one member, its name, holding one value. The payload
// functions recognise this descriptor by its `proj` member.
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
// Stands in for a codec when newtype_variant gets only a name: the alternative's type is not known
// there, so the payload functions pick Codec from the type the projection yields.
struct DefaultCodecTag {};
template <class... Fields>
struct FieldsVariantDesc {
    std::string_view name;
    std::tuple<Fields...> fields;  // empty: the fields of Describe<Alternative>
    std::array<std::string_view, sizeof...(Fields)> names{};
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
    return {name, std::tuple<Fields...>{fields...}, {fields.name...}};
}

template <class V, class... Variants>
struct VariantEnum {
    std::string_view name;
    std::tuple<Variants...> variants;
};
template <class V, class... Variants>
constexpr VariantEnum<V, Variants...> variant_enum(std::string_view name, Variants... variants) {
    // Descriptor i describes alternative i, so the counts must agree. The order is not checked
    // here.
    static_assert(std::variant_size_v<V> == sizeof...(Variants), "one descriptor per alternative");
    return {name, std::tuple<Variants...>{variants...}};
}

// ---------------------------------------------------------------------------
// Implementation of the described codecs

namespace detail {

// A type's description, made once (descriptions are constant).
template <class T>
const auto& description() {
    // A function-local static is built on first use, once even with several threads, and lives
    // until the program ends, so the returned reference can be kept.
    static const auto d = Describe<T>::describe();
    return d;
}

// These traits match the bare descriptor type only, so callers strip const and reference first.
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

// Shared by records and variants with named fields. The comma fold runs left to right, so members
// come out in declaration order.
template <class T, class FieldsTuple>
void write_fields(Writer& w, const T& v, const FieldsTuple& fields) {
    w.begin_object();
    std::apply(
        [&](const auto&... f) {
            (
                [&] {
                    const auto& x = f.access(v);
                    // Leaves only the lambda of this field; the fold goes on with the next one.
                    if (f.omitted(x)) return;
                    w.key(f.name);
                    f.codec.write(w, x);
                }(),
                ...);
        },
        fields);
    w.end_object();
}

// Builds the expectation for an array that ends early: ("struct WindowSize", 2) gives "struct
// WindowSize with 2 elements", and a count of 1 gives "1 element".
std::string short_array_text(std::string_view expected, std::size_t count);

// Reads field I of a record: one entry of the table read_fields dispatches
// through by the index a member name matched.
template <std::size_t I, class T, class FieldsTuple>
bool read_field(Reader& r, T& out, const FieldsTuple& fields) {
    const auto& f = std::get<I>(fields);
    return f.codec.read(r, f.access(out));
}

// Turns an index known only at run time into a call of read_field<I> with one table lookup. The
// index must be below the number of fields; read_fields handles unknown names before it gets here.
template <class T, class FieldsTuple, std::size_t... I>
bool read_field_at(Reader& r, T& out, const FieldsTuple& fields, std::size_t index, std::index_sequence<I...>) {
    using Read = bool (*)(Reader&, T&, const FieldsTuple&);
    static constexpr Read table[] = {&read_field<I, T, FieldsTuple>...};
    return table[index](r, out, fields);
}

// Reads a record from either of its two forms, with one callback for the object and one for the
// array. Fields are filled in place, so after a failure `out` may hold some new values and some
// old ones.
template <class T, class FieldsTuple, std::size_t n>
bool read_fields(Reader& r, T& out, const FieldsTuple& fields, const std::array<std::string_view, n>& names,
                   const Expected& expected, std::string_view short_array, bool refuse_unknown) {

    auto on_object = [&](ObjectAccess& o) -> bool {
        // Bit k is set once field k has been met. It catches repeats while reading and shows
        // afterwards which fields are missing.
        std::uint64_t seen = 0;
        std::size_t next = 0;
        for (;;) {
            std::string_view key;
            bool more = false;
            // Members mostly come in declaration order: the field after the
            // last one is looked for first, straight in the input.
            bool was_next = false;
            // With every name in order the search below never runs. For fields width, height and
            // input height, width: the guess width misses, the search finds index 1 and next
            // becomes 2, which equals n, so the following key is read without a guess and searched
            // for.
            if (!(next < n ? o.next_key(names[next], key, more, was_next) : o.next_key(key, more))) return false;
            if (!more) break;
            std::size_t index = n;
            if (was_next) [[likely]] {
                index = next;
            } else {
                for (std::size_t k = 0; k < n; ++k) {
                    if (same_name(names[k], key)) {
                        index = k;
                        break;
                    }
                }
            }
            // n marks a name that matched no field. An ignored member leaves `next` alone, so the
            // same field is still guessed for the member after it, and repeats of unknown names
            // are not noticed.
            if (index == n) {
                if (refuse_unknown) {
                    std::string msg = "unknown field `" + std::string(key) + "`, ";
                    if constexpr (n == 0) msg += "there are no fields";
                    else msg += "expected " + one_of(names);
                    // Returned before the colon and value are read, because the position is added
                    // later from where the reader stands, which should be the name.
                    return r.custom_error(std::move(msg));
                }
                if (!o.value_follows()) return false;
                if (!r.skip_value()) return false;
                continue;
            }
            // The 1 has to be 64 bits wide, as a plain int could not be shifted far enough for the
            // higher fields. A repeat is refused before its value is read, so the first value
            // stays.
            if (seen & (std::uint64_t{1} << index)) {
                return r.custom_error("duplicate field `" + std::string(names[index]) + "`");
            }
            seen |= std::uint64_t{1} << index;
            next = index + 1;
            if (!o.value_follows()) return false;
            // Without fields the table would have no entries, and no index can reach this point
            // anyway.
            if constexpr (n > 0) {
                if (!read_field_at(r, out, fields, index, std::make_index_sequence<n>{})) return false;
            }
        }
        // Second pass, over the fields that were not met. A fold cannot be broken off, so each
        // step checks `st`; the first missing field in declaration order is the one reported.
        bool st = true;
        std::size_t k = 0;
        std::apply(
            [&](const auto&... f) {
                (
                    [&] {
                        std::size_t index = k++;
                        if (!st || (seen & (std::uint64_t{1} << index))) return;
                        using V = typename std::remove_cvref_t<decltype(f)>::value_type;
                        // A declared default comes before the optional rule, so an optional with
                        // default_value(v) reads as v, not as empty.
                        if constexpr (std::remove_cvref_t<decltype(f)>::has_default) {
                            f.set_default(f.access(out));
                        } else if constexpr (is_optional<V>::value) {
                            // The object may hold an earlier value, so a missing optional has to
                            // be emptied explicitly.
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

    auto on_array = [&](ArrayAccess& a) -> bool {
        bool st = true;
        std::size_t k = 0;
        std::apply(
            [&](const auto&... f) {
                (
                    [&] {
                        std::size_t index = k++;
                        if (!st) return;
                        bool more = false;
                        // Asked once for each field, also after the array has ended, so it has to
                        // go on reporting the end for the remaining fields.
                        if (!a.next(more)) {
                            st = false;
                            return;
                        }
                        // Elements match fields by position. Unlike in the object form, an
                        // optional without a declared default is not filled in when the array ends
                        // early: it is an error here.
                        if (more) {
                            st = f.codec.read(r, f.access(out));
                        } else if constexpr (std::remove_cvref_t<decltype(f)>::has_default) {
                            f.set_default(f.access(out));
                        } else {
                            // The index equals the number of elements that were there. For a
                            // WindowSize given as [800] the text begins "invalid length 1,
                            // expected ".
                            std::string msg = "invalid length " + std::to_string(index) + ", expected ";
                            msg += short_array.empty() ? short_array_text(expected.text(), n) : std::string(short_array);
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
template <class T, class... F>
bool read_record(Reader& r, const Record<T, F...>& d, T& v) {
    // Every field is assigned, read or defaulted, so `v` is read in place.
    return read_fields(r, v, d.fields, d.names, Expected("struct ", d.name), d.short_array, d.refuse_unknown);
}

template <class E, std::size_t N>
void write_unit_enum(Writer& w, const UnitEnum<E, N>& d, E v) {
    auto i = static_cast<std::size_t>(v);
    // A value outside the names is written as an empty string instead of reading past the array. A
    // negative one becomes a huge unsigned number in the cast and lands here too.
    w.string(i < N ? d.names[i] : std::string_view{});
}
template <class E, std::size_t N>
bool read_unit_enum(Reader& r, const UnitEnum<E, N>& d, E& v) {
    return r.read_enum(std::span<const std::string_view>(d.names), [&](std::size_t index, bool object_form) -> bool {
        // A bare "Red" is complete as it stands; in the object form the name's value must be null.
        // The enum is assigned only after that check.
        if (object_form) {
            if (!r.read_unit()) return false;
        }
        v = static_cast<E>(index);
        return true;
    });
}

// Gives "Stale" for a variant without data and {"Image":...} for the others. The unnamed parameter
// is the enum's name, which is not part of the output.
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
            // No fields were listed with the variant, so the alternative's own description
            // supplies them; it has to be a record.
            write_fields(w, a, description<A>().fields);
        } else {
            write_fields(w, a, d.fields);
        }
        w.end_object();
    }
}

// Mirrors write_variant_payload; `a` is the alternative just made inside the variant.
// `object_form` tells whether the name came as an object's key with a value to read or as a bare
// string.
template <class A, class Desc>
bool read_variant_payload(Reader& r, std::string_view enum_name, const Desc& d, A& a, bool object_form) {
    if constexpr (std::is_same_v<Desc, UnitVariantDesc>) {
        if (object_form) return r.read_unit();
        return true;
    } else if constexpr (requires { d.proj; }) {
        // A bare name has no value to read, so a variant that needs one fails with "invalid type:
        // unit variant, expected newtype variant".
        if (!object_form) return r.bare_variant_error(VariantKind::newtype);
        auto& x = d.proj(a);
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(d.codec)>, DefaultCodecTag>) {
            return Codec<std::remove_cvref_t<decltype(x)>>{}.read(r, x);
        } else {
            return d.codec.read(r, x);
        }
    } else {
        if (!object_form) return r.bare_variant_error(VariantKind::fields);
        // Names the variant in error texts, for example "struct variant Block::Text".
        const Expected expected("struct variant ", enum_name, "::", d.name);
        if constexpr (std::tuple_size_v<decltype(d.fields)> == 0) {
            const auto& rd = description<A>();
            // The record's own options, its short array text and refusal of unknown names, apply
            // here as well.
            return read_fields(r, a, rd.fields, rd.names, expected, rd.short_array, rd.refuse_unknown);
        } else {
            // Fields listed with the variant have no such options: unknown members are skipped and
            // a short array gets the standard text.
            return read_fields(r, a, d.fields, d.names, expected, {}, false);
        }
    }
}

template <class V, class... X>
void write_variant_enum(Writer& w, const VariantEnum<V, X...>& d, const V& v) {
    // Tries each position in turn; only the matching one evaluates std::get, which would throw for
    // another alternative. Going by index and not by type is what allows alternatives to repeat a
    // type.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((v.index() == I ? write_variant_payload(w, d.name, std::get<I>(d.variants), std::get<I>(v)) : void()), ...);
    }(std::index_sequence_for<X...>{});
}

template <class V, class... X>
bool read_variant_enum(Reader& r, const VariantEnum<V, X...>& d, V& v) {
    constexpr std::size_t n = sizeof...(X);
    // Gathered on each call, in a local that outlives the read_enum call below, which only gets a
    // span over it.
    auto names = std::apply([](const auto&... x) { return std::array<std::string_view, n>{x.name...}; }, d.variants);
    // The alternative is made in place and read into.
    return r.read_enum(std::span<const std::string_view>(names), [&](std::size_t index, bool object_form) -> bool {
        bool st = true;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            ((index == I ? (void)(st = read_variant_payload(r, d.name, std::get<I>(d.variants), v.template emplace<I>(),
                                                            object_form))
                         : void()),
             ...);
        }(std::index_sequence_for<X...>{});
        return st;
    });
}

}  // namespace detail

// The codec a description gives: what Codec<T> is for every described type
// without a codec of its own (see DOVU_JSON_CODEC_DECLARE).
template <class T>
struct DescribedCodec {
    void write(Writer& w, const T& v) const {
        // Checked before the description is fetched, so a type without one is reported with this
        // text.
        static_assert(Described<T>, "no codec for this type: declare describe_json(dovu::json::Tag<T>)");
        const auto& d = detail::description<T>();
        using D = std::remove_cvref_t<decltype(d)>;
        // The last branch takes whatever is neither a record nor a unit enum to be a variant enum,
        // so a new kind of descriptor needs a branch of its own here and in read.
        if constexpr (detail::is_record<D>::value) detail::write_record(w, d, v);
        else if constexpr (detail::is_unit_enum<D>::value) detail::write_unit_enum(w, d, v);
        else detail::write_variant_enum(w, d, v);
    }
    bool read(Reader& r, T& v) const {
        const auto& d = detail::description<T>();
        using D = std::remove_cvref_t<decltype(d)>;
        if constexpr (detail::is_record<D>::value) return detail::read_record(r, d, v);
        else if constexpr (detail::is_unit_enum<D>::value) return detail::read_unit_enum(r, d, v);
        else return detail::read_variant_enum(r, d, v);
    }
};

// The general case of Codec. A type with a specialisation never gets here, and that specialisation
// has to be declared before the codec is first used for the type.
template <class T>
struct Codec : DescribedCodec<T> {};

}  // namespace dovu::json
