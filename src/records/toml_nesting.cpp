#include "records/toml_nesting.hpp"

#include <array>
#include <vector>

namespace dovu {
namespace {

// Bytes that end a bare key, and those that end a value other than a string,
// an array or an inline table.
struct ByteSet {
    std::array<bool, 256> in{};
    constexpr explicit ByteSet(std::string_view bytes) {
        for (char c : bytes) in[static_cast<unsigned char>(c)] = true;
    }
    constexpr bool operator()(char c) const { return in[static_cast<unsigned char>(c)]; }
};
constexpr ByteSet ends_bare_key(" \t\r\n.=[]{},#\"'");
constexpr ByteSet ends_value(",]}\n#");

// One pass over the text: where the reading stands, the arrays and inline
// tables open around it and the depths of the table and the value at hand.
// Each step reads from `i` as `expect` says and gives where the text first
// goes beyond the limit, if it does there.
struct NestingScan {
    NestingScan(std::string_view text, std::size_t most) : s(text), n(text.size()), limit(most) {}

    std::string_view s;
    std::size_t n;
    std::size_t limit;
    std::size_t i = 0;
    struct Open {
        bool array;         // else an inline table
        std::size_t depth;  // of the array or table itself
    };
    std::vector<Open> open;
    std::size_t table_depth = 0;  // of the table the last header opened
    std::size_t value_depth = 0;  // of the value about to be read
    enum class Expect { line, key, value, after } expect = Expect::line;

    char at(std::size_t k) const { return k < n ? s[k] : '\0'; }
    void skip_blanks() {
        while (i < n && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r')) ++i;
    }
    void skip_line() {
        while (i < n && s[i] != '\n') ++i;
    }
    // Blanks, line breaks and comments.
    void skip_space() {
        for (;;) {
            skip_blanks();
            if (at(i) == '\n') {
                ++i;
            } else if (at(i) == '#') {
                skip_line();
            } else {
                return;
            }
        }
    }
    // A string of any of the four forms starting at i.
    void skip_string() {
        const char quote = s[i];
        const bool basic = quote == '"';
        if (at(i + 1) == quote && at(i + 2) == quote) {
            i += 3;
            while (i < n) {
                if (basic && s[i] == '\\') {
                    i += 2;
                } else if (s[i] == quote && at(i + 1) == quote && at(i + 2) == quote) {
                    i += 3;
                    for (int extra = 0; extra < 2 && at(i) == quote; ++extra) ++i;
                    return;
                } else {
                    ++i;
                }
            }
            return;
        }
        ++i;
        while (i < n && s[i] != '\n') {
            if (basic && s[i] == '\\') {
                i += 2;
            } else if (s[i++] == quote) {
                return;
            }
        }
    }
    // A key of one or more dotted parts (an empty part, which is no TOML,
    // counts as well); gives false, standing at the part, as soon as `base`
    // plus the parts read so far is beyond the limit.
    bool key(std::size_t base, std::size_t& parts) {
        parts = 0;
        for (;;) {
            skip_blanks();
            const std::size_t start = i;
            if (at(i) == '"' || at(i) == '\'') {
                skip_string();
            } else {
                while (i < n && !ends_bare_key(s[i])) ++i;
            }
            ++parts;
            if (base + parts > limit) {
                i = start;
                return false;
            }
            skip_blanks();
            if (at(i) != '.') return true;
            ++i;
        }
    }

    // A line outside any value: a table header, a key and its "=", or
    // something else skipped to the end of the line.
    std::optional<std::size_t> read_line() {
        skip_space();
        if (i >= n) return std::nullopt;
        std::size_t parts = 0;
        if (s[i] == '[') {
            const bool array = at(i + 1) == '[';
            i += array ? 2 : 1;
            // An array of tables puts its element table one level below.
            const std::size_t extra = array ? 1 : 0;
            if (!key(extra, parts)) return i;
            table_depth = parts + extra;
            skip_line();
            return std::nullopt;
        }
        const std::size_t start = i;
        if (!key(table_depth, parts)) return i;
        if (at(i) == '=') {
            ++i;
            value_depth = table_depth + parts;
            expect = Expect::value;
        } else {
            if (i == start) ++i;
            skip_line();
        }
        return std::nullopt;
    }

    // A key inside an inline table, or its closing brace.
    std::optional<std::size_t> read_key() {
        skip_space();
        if (i >= n) return std::nullopt;
        if (s[i] == '}') {
            ++i;
            open.pop_back();
            expect = Expect::after;
            return std::nullopt;
        }
        const std::size_t start = i;
        std::size_t parts = 0;
        if (!key(open.back().depth, parts)) return i;
        if (at(i) == '=') {
            ++i;
            value_depth = open.back().depth + parts;
            expect = Expect::value;
        } else if (i == start) {
            ++i;
        }
        return std::nullopt;
    }

    // A value: a string, an array or inline table opening, or a scalar.
    std::optional<std::size_t> read_value() {
        if (open.empty()) {
            skip_blanks();
        } else {
            skip_space();
        }
        if (i >= n) return std::nullopt;
        const char c = s[i];
        if (c == ']' && !open.empty() && open.back().array) {
            ++i;  // an empty array, or one with a comma after its last value
            open.pop_back();
            expect = Expect::after;
            return std::nullopt;
        }
        if (value_depth > limit) return i;
        if (c == '"' || c == '\'') {
            skip_string();
            expect = Expect::after;
        } else if (c == '[' || c == '{') {
            ++i;
            open.push_back({c == '[', value_depth});
            value_depth += 1;
            expect = c == '[' ? Expect::value : Expect::key;
        } else {
            const std::size_t start = i;
            while (i < n && !ends_value(s[i])) ++i;
            if (i == start && open.empty()) skip_line();
            expect = Expect::after;
        }
        return std::nullopt;
    }

    // What follows a value: the end of the line, a comma or a closing bracket.
    std::optional<std::size_t> read_after() {
        if (open.empty()) {
            skip_line();
            expect = Expect::line;
            return std::nullopt;
        }
        skip_space();
        if (i >= n) return std::nullopt;
        const char c = s[i++];
        if (c == ',') {
            if (open.back().array) {
                value_depth = open.back().depth + 1;
                expect = Expect::value;
            } else {
                expect = Expect::key;
            }
        } else if ((c == ']' && open.back().array) || (c == '}' && !open.back().array)) {
            open.pop_back();
            expect = Expect::after;
        }
        return std::nullopt;
    }
};

}  // namespace

std::optional<std::size_t> toml_too_deep_at(std::string_view s, std::size_t limit) {
    NestingScan scan(s, limit);
    using Expect = NestingScan::Expect;
    while (scan.i < scan.n) {
        std::optional<std::size_t> deep;
        switch (scan.expect) {
            case Expect::line: deep = scan.read_line(); break;
            case Expect::key: deep = scan.read_key(); break;
            case Expect::value: deep = scan.read_value(); break;
            case Expect::after: deep = scan.read_after(); break;
        }
        if (deep) return deep;
    }
    return std::nullopt;
}

}  // namespace dovu
