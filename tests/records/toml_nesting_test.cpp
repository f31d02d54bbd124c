// The nesting scan that runs before the TOML reader: where a text first goes
// deeper than the limit, what only looks like nesting (strings, comments),
// and that text which is no TOML still ends the scan.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "records/toml_nesting.hpp"

namespace dovu {
namespace toml_nesting_test {
namespace {

std::string repeated(std::string_view part, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += part;
    return out;
}

TEST(TomlNesting, FindsTheFirstPlaceDeeperThanTheLimit) {
    struct Case {
        const char* what;
        std::string text;
        std::optional<std::size_t> at;  // with a limit of three levels
    };
    const Case cases[] = {
        {"a plain key", "a = 1\n", std::nullopt},
        {"a dotted key at the limit", "a.b.c = 1\n", std::nullopt},
        {"a dotted key one part beyond", "a.b.c.d = 1\n", 6},
        {"quoted parts count like bare ones", "a.\"b\".'c'.d = 1\n", 10},
        {"blanks around the dots", "a . b . c . d = 1\n", 12},
        {"a header at the limit", "[a.b.c]\n", std::nullopt},
        {"a key below a header at the limit", "[a.b.c]\nx = 1\n", 8},
        {"a key below an array of tables", "[[a.b]]\nc = 1\n", 8},
        {"a key below a shallower header again", "[a.b.c]\n[a]\nx.y = 1\n", std::nullopt},
        {"nested arrays", "a = [[[1]]]\n", 7},
        {"nested arrays at the limit", "a = [[1, 2], [3]]\n", std::nullopt},
        {"an empty array at the limit", "a = [[[]]]\n", std::nullopt},
        {"an empty array one level beyond", "a = [[[[]]]]\n", 7},
        {"the second element goes deeper", "a = [[1], [[2]]]\n", 12},
        {"nested inline tables", "t = { a = { b = { c = 1 } } }\n", 18},
        {"a dotted key inside an inline table", "t = { a.b.c = 1 }\n", 10},
        {"arrays of inline tables", "a = [{ b = [1] }]\n", 12},
        {"brackets inside basic strings", "a = \"[[[[{{{{\"\nb = 1\n", std::nullopt},
        {"brackets inside literal strings", "a = '[[[[{{{{'\n", std::nullopt},
        {"brackets inside multi-line strings", "a = \"\"\"\n[[[[\n\\\"\"\" {{{{\n\"\"\"\nb = 1\n", std::nullopt},
        {"brackets inside multi-line literal strings", "a = '''[[[[\n{{{{'''\n", std::nullopt},
        {"brackets inside a comment", "# [[[[[[ {{{{ a.b.c.d.e\na = 1 # [[[[\n", std::nullopt},
        {"a comment inside an array", "a = [ # [[[[\n  1,\n]\n", std::nullopt},
        {"a quoted dot is no part", "\"a.b.c.d\" = 1\n", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toml_too_deep_at(c.text, 3), c.at) << c.what << ": " << c.text;
    }
}

// Text that is no TOML only has to end the scan (the reader reports it),
// however long it is; what nests too deep on the way is still found.
TEST(TomlNesting, TextThatIsNoTomlEndsTheScan) {
    struct Case {
        const char* what;
        std::string text;
        std::optional<bool> too_deep;  // none: only has to end
    };
    const Case cases[] = {
        {"an unclosed basic string", "a = \"[[[[", false},
        {"an unclosed multi-line string", "a = \"\"\"[[[[\n{{{{", false},
        {"a lone backslash at the end", "a = \"\\", false},
        {"an unclosed array", "a = [1, 2", false},
        {"an unclosed inline table", "a = { b = 1", false},
        {"a header without its end", "[a.b", false},
        {"unclosed arrays", "a = " + repeated("[", 100000), true},
        {"only dots", repeated(".", 100000), true},
        {"a header of empty parts", "[" + repeated(".", 100000) + "]", true},
        {"only brackets", repeated("[", 100000), std::nullopt},
        {"only braces after a key", "a = " + repeated("{", 100000), std::nullopt},
        {"keys without values", repeated("a b c\n", 10000), std::nullopt},
        {"closing brackets only", repeated("]}", 10000), std::nullopt},
        {"equals signs only", repeated("=", 10000), std::nullopt},
    };
    for (const Case& c : cases) {
        const auto at = toml_too_deep_at(c.text, 32);
        if (c.too_deep) {
            EXPECT_EQ(at.has_value(), *c.too_deep) << c.what;
        }
        if (at) {
            EXPECT_LE(*at, c.text.size()) << c.what;
        }
    }
}

}  // namespace
}  // namespace toml_nesting_test
}  // namespace dovu
