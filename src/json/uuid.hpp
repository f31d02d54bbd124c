#pragma once
// A 16-byte UUID value: identifiers of notes, images, comments, members and
// requests. Written as 36 lower-case hyphenated characters; read from the
// simple (32 digits), hyphenated, braced and "urn:uuid:" layouts.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error/error.hpp"

namespace dovu {

class Uuid {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    // The all-zero UUID.
    constexpr Uuid() = default;
    constexpr explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

    static constexpr Uuid nil() { return Uuid(); }
    static constexpr Uuid from_bytes(const Bytes& bytes) { return Uuid(bytes); }
    // Exactly 16 bytes, else none.
    static std::optional<Uuid> from_span(std::span<const std::uint8_t> bytes);

    // Reads any of the four layouts, hexadecimal digits of either case:
    // 32 digits; 8-4-4-4-12 with hyphens; that in braces; that after
    // "urn:uuid:" (prefix in any case). Fails with the short cause only
    // (e.g. "invalid length: ..."); the JSON reader puts
    // "UUID parsing failed: " in front.
    static Result<Uuid> parse(std::string_view text);
    // The 36-character hyphenated layout alone (digits of either case), for
    // callers that try it before the others; false for anything else.
    static bool parse_hyphenated(std::string_view text, Uuid& out);

    const Bytes& bytes() const { return bytes_; }
    std::span<const std::uint8_t, 16> span() const { return bytes_; }
    bool is_nil() const;

    // 36 characters, lower case, hyphenated.
    std::string to_string() const;
    // 32 lower-case hexadecimal digits without hyphens.
    std::string simple() const;
    // Appends the 36-character form to `out`.
    void append_to(std::string& out) const;

    friend constexpr bool operator==(const Uuid&, const Uuid&) = default;
    friend constexpr auto operator<=>(const Uuid&, const Uuid&) = default;

private:
    Bytes bytes_{};
};

}  // namespace dovu

template <>
struct std::hash<dovu::Uuid> {
    std::size_t operator()(const dovu::Uuid& id) const noexcept {
        std::uint64_t a = 0, b = 0;
        for (int i = 0; i < 8; ++i) a = (a << 8) | id.bytes()[i];
        for (int i = 8; i < 16; ++i) b = (b << 8) | id.bytes()[i];
        return static_cast<std::size_t>(a ^ (b * 0x9E3779B97F4A7C15ull));
    }
};
