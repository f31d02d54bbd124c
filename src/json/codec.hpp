#pragma once
// Codecs of the standard types (scalars, optional values, lists, maps,
// pairs, codecs made of two functions) and the top-level read and write
// calls. Records and enumerations are described in descriptors.hpp.

#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.hpp"
#include "json/reader.hpp"
#include "json/uuid.hpp"
#include "json/writer.hpp"

namespace dovu::json {

// ---------------------------------------------------------------------------
// Codecs: Codec<T>{}.write(w, v) and Codec<T>{}.read(r, v). A read returns
// true, or false after a failure whose error the reader keeps (the first one
// reported; Reader::finish hands it out).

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
// Reads into a fresh value and moves it into `out` only when the read
// succeeded (the codecs themselves read in place).
template <class T>
bool Reader::value(T& out) {
    T fresh{};
    if (!Codec<T>{}.read(*this, fresh)) return false;
    out = std::move(fresh);
    return true;
}

// ---- scalars ----
template <>
struct Codec<std::string> {
    static constexpr std::string_view expected = "a string";
    void write(Writer& w, const std::string& v) const { w.string(v); }
    bool read(Reader& r, std::string& v) const { return r.read_string(v); }
};
template <>
struct Codec<bool> {
    void write(Writer& w, bool v) const { w.boolean(v); }
    bool read(Reader& r, bool& v) const { return r.read_bool(v); }
};

template <class U>
struct UintCodec {
    std::string_view word;
    void write(Writer& w, U v) const { w.u64(static_cast<std::uint64_t>(v)); }
    bool read(Reader& r, U& v) const {
        std::uint64_t x = 0;
        if (!r.read_uint(x, std::numeric_limits<U>::max(), word)) return false;
        v = static_cast<U>(x);
        return true;
    }
};
template <class I>
struct IntCodec {
    std::string_view word;
    void write(Writer& w, I v) const { w.i64(static_cast<std::int64_t>(v)); }
    bool read(Reader& r, I& v) const {
        std::int64_t x = 0;
        if (!r.read_int(x, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(), word)) return false;
        v = static_cast<I>(x);
        return true;
    }
};
template <>
struct Codec<std::uint8_t> : UintCodec<std::uint8_t> {
    constexpr Codec() : UintCodec{"u8"} {}
};
template <>
struct Codec<std::uint16_t> : UintCodec<std::uint16_t> {
    constexpr Codec() : UintCodec{"u16"} {}
};
template <>
struct Codec<std::uint32_t> : UintCodec<std::uint32_t> {
    constexpr Codec() : UintCodec{"u32"} {}
};
template <>
struct Codec<unsigned long> : UintCodec<unsigned long> {
    constexpr Codec() : UintCodec{"u64"} {}
};
template <>
struct Codec<unsigned long long> : UintCodec<unsigned long long> {
    constexpr Codec() : UintCodec{"u64"} {}
};
template <>
struct Codec<std::int32_t> : IntCodec<std::int32_t> {
    constexpr Codec() : IntCodec{"i32"} {}
};
template <>
struct Codec<long> : IntCodec<long> {
    constexpr Codec() : IntCodec{"i64"} {}
};
template <>
struct Codec<long long> : IntCodec<long long> {
    constexpr Codec() : IntCodec{"i64"} {}
};
// A count kept in a 64-bit unsigned integer whose error word is "usize".
inline constexpr UintCodec<std::uint64_t> as_usize{"usize"};

template <>
struct Codec<float> {
    void write(Writer& w, float v) const { w.f32(v); }
    bool read(Reader& r, float& v) const { return r.read_f32(v); }
};
template <>
struct Codec<double> {
    void write(Writer& w, double v) const { w.f64(v); }
    bool read(Reader& r, double& v) const { return r.read_f64(v); }
};
template <>
struct Codec<Uuid> {
    void write(Writer& w, const Uuid& v) const { w.uuid(v); }
    bool read(Reader& r, Uuid& v) const { return r.read_uuid(v); }
};
template <>
struct Codec<std::filesystem::path> {
    void write(Writer& w, const std::filesystem::path& v) const { w.path(v); }
    bool read(Reader& r, std::filesystem::path& v) const { return r.read_path(v); }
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
    bool read(Reader& r, std::optional<T>& v) const {
        bool was_null = false;
        if (!r.read_if_null(was_null)) return false;
        if (was_null) {
            v.reset();
            return true;
        }
        return inner.read(r, v.emplace());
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
    bool read(Reader& r, std::vector<T>& v) const {
        v.clear();
        return r.read_array("a sequence", [&](ArrayAccess& a) -> bool {
            const std::size_t start = r.offset();
            for (;;) {
                bool more = false;
                if (!a.next(more)) return false;
                if (!more) return true;
                // Each growth moves every element read so far: the reader
                // says how much room to make (see list_capacity).
                if (v.size() == v.capacity()) v.reserve(r.list_capacity(v.size(), start, sizeof(T)));
                if (!inner.read(r, v.emplace_back())) return false;
            }
        });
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
    bool read(Reader& r, std::map<std::string, T>& m) const {
        m.clear();
        return r.read_object("a map", [&](ObjectAccess& o) -> bool {
            for (;;) {
                std::string_view key;
                bool more = false;
                if (!o.next_key(key, more)) return false;
                if (!more) return true;
                // The key view lasts only until the next read.
                auto [at, added] = m.try_emplace(std::string(key));
                if (!added) at->second = T{};
                if (!o.value_follows()) return false;
                if (!inner.read(r, at->second)) return false;
            }
        });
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
    bool read(Reader& r, std::pair<A, B>& v) const {
        auto& out = v;
        return r.read_array("a tuple of size 2", [&](ArrayAccess& a) -> bool {
            bool more = false;
            if (!a.next(more)) return false;
            if (!more) return r.custom_error("invalid length 0, expected a tuple of size 2");
            if (!Codec<A>{}.read(r, out.first)) return false;
            if (!a.next(more)) return false;
            if (!more) return r.custom_error("invalid length 1, expected a tuple of size 2");
            return Codec<B>{}.read(r, out.second);
        });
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
// read(Reader&, V&) -> bool (false after a failure the reader keeps).
template <class V, class W, class R>
struct CustomCodec {
    W write_fn;
    R read_fn;
    void write(Writer& w, const V& v) const { write_fn(w, v); }
    bool read(Reader& r, V& v) const { return read_fn(r, v); }
};
template <class V, class W, class R>
constexpr CustomCodec<V, W, R> custom(W w, R r) {
    return {w, r};
}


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
    const bool read = codec.read(r, value);
    if (auto s = r.finish(read); !s) return std::unexpected<Error>(std::move(s.error()));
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

// A described type whose codec is compiled once, in its family's translation
// unit, instead of in every file that reads or writes it. The family's header
// says DOVU_JSON_CODEC_DECLARE(T) right after T's describe_json (in namespace
// dovu or at global scope), before any other description uses T; its .cpp
// says DOVU_JSON_CODEC_DEFINE(T) at global scope. T is one name (use an alias
// for a template).
#define DOVU_JSON_CODEC_DECLARE(T)                                        \
    template <>                                                            \
    struct dovu::json::Codec<T> {                                          \
        void write(::dovu::json::Writer& w, const T& v) const;             \
        bool read(::dovu::json::Reader& r, T& v) const;                    \
    }
#define DOVU_JSON_CODEC_DEFINE(T)                                                      \
    void dovu::json::Codec<T>::write(::dovu::json::Writer& w, const T& v) const {      \
        ::dovu::json::DescribedCodec<T>{}.write(w, v);                                 \
    }                                                                                  \
    bool dovu::json::Codec<T>::read(::dovu::json::Reader& r, T& v) const {             \
        return ::dovu::json::DescribedCodec<T>{}.read(r, v);                           \
    }
