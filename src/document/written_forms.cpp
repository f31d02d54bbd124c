/*
 * Matches a block style or a colour span at the start of JSON text by comparing bytes with one
 * fixed spelling, without building a JSON tree. Both functions return the number of bytes matched,
 * so a caller can step past them, or 0 when the text differs anywhere. The output argument is
 * written only on a match, and the text after the match is not looked at.
 */
#include "document/written_forms.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

namespace dovu::document_json_detail {

std::size_t read_written_style(std::string_view in, TextStyle& style) {
    // The position in this table is cast to TextStyle::Kind, so the order must follow that enum.
    // Position 7 is blank to keep "Quote" at 8 and "Code" at 9.
    static constexpr std::array<std::string_view, 10> kStyles{
        "\"Paragraph\"", "\"Heading1\"", "\"Heading2\"", "\"Heading3\"", "\"Bullet\"",
        "\"Numbered\"",  "\"Toggle\"",   "",               "\"Quote\"",    "\"Code\""};
    static constexpr std::string_view kChecked = "{\"Task\":{\"checked\":true}}";
    static constexpr std::string_view kUnchecked = "{\"Task\":{\"checked\":false}}";
    if (in.starts_with('"')) {
        for (std::size_t k = 0; k < kStyles.size(); ++k) {
            // The blank entry has to be skipped: every string starts with an empty one, so it
            // would match with length 0. The closing quote is part of each entry, which keeps
            // "Heading1" from matching "Heading10".
            if (!kStyles[k].empty() && in.starts_with(kStyles[k])) {
                style = TextStyle(static_cast<TextStyle::Kind>(k));
                return kStyles[k].size();
            }
        }
        return 0;
    }
    for (const bool checked : {false, true}) {
        const std::string_view task = checked ? kChecked : kUnchecked;
        if (in.starts_with(task)) {
            style = TextStyle::task(checked);
            return task.size();
        }
    }
    return 0;
}

std::size_t read_written_span(std::string_view in, ColorSpan& span) {
    const char* p = in.data();
    const char* const end = p + in.size();
    // The literal text `s` next, passed.
    auto literal = [&]<std::size_t n>(const char (&s)[n]) {
        // n counts the terminating zero, hence n - 1. The length is compared first so that memcmp
        // stays inside the input, and p moves only on a full match, so another literal can be
        // tried at the same place.
        if (static_cast<std::size_t>(end - p) < n - 1 || std::memcmp(p, s, n - 1) != 0) return false;
        p += n - 1;
        return true;
    };
    // A JSON integer of at most 19 digits (below 2^64): "0" or no
    // leading zero; what follows is checked by the next literal.
    auto number = [&](std::uint64_t& out) {
        // Nineteen digits reach at most 9999999999999999999, which fits in 64 bits, so the sum
        // cannot overflow. A twentieth digit stays unread and makes the next literal fail. "0"
        // passes, "07" does not.
        const char* const begin = p;
        out = 0;
        while (p < end && p - begin < 19 && *p >= '0' && *p <= '9') out = out * 10 + static_cast<std::uint64_t>(*p++ - '0');
        const std::ptrdiff_t digits = p - begin;
        return digits > 0 && !(digits > 1 && *begin == '0');
    };
    auto color = [&](std::optional<PaletteColor>& out) {
        if (literal("null")) {
            out.reset();
            return true;
        }
        if (end - p < 2 || *p != '"') return false;
        switch (p[1]) {
            case 'G':
                if (literal("\"Gray\"")) return out = PaletteColor::Gray, true;
                if (literal("\"Green\"")) return out = PaletteColor::Green, true;
                return false;
            case 'R':
                return literal("\"Red\"") && (out = PaletteColor::Red, true);
            case 'A':
                return literal("\"Amber\"") && (out = PaletteColor::Amber, true);
            case 'B':
                return literal("\"Blue\"") && (out = PaletteColor::Blue, true);
            case 'V':
                return literal("\"Violet\"") && (out = PaletteColor::Violet, true);
            default:
                return false;
        }
    };
    // Filled apart from the caller's span, because a mismatch may come after the range has already
    // been read.
    ColorSpan read;
    if (!(literal("{\"range\":{\"start\":") && number(read.range.start) && literal(",\"end\":") &&
          number(read.range.end) && literal("},\"colors\":{\"foreground\":") && color(read.colors.foreground) &&
          literal(",\"background\":") && color(read.colors.background) && literal("}}")))
        return 0;
    span = read;
    return static_cast<std::size_t>(p - in.data());
}

}  // namespace dovu::document_json_detail
