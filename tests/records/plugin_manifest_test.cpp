#include "records/plugin_manifest.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/daily_memo_manifest.hpp"

namespace dovu {
namespace plugin_manifest_test {
namespace {

constexpr std::string_view minimal = "id = \"a\"\nname = \"A\"\nversion = \"1\"\napi_version = 2\n";

TEST(PluginManifest, ExampleReadsIntoTheExpectedManifest) {
    auto manifest = read_plugin_manifest(test::daily_memo_manifest);
    ASSERT_TRUE(manifest.has_value()) << manifest.error().one_line();
    EXPECT_EQ(*manifest, test::daily_memo_manifest_record());
}

TEST(PluginManifest, DefaultsAndAcceptedForms) {
    struct Case {
        std::string name;
        std::string text;
        std::function<void(const Manifest&)> check;
    };
    const std::vector<Case> cases = {
        {"only the required keys", std::string(minimal),
         [](const Manifest& m) {
             EXPECT_EQ(m.entry, "init.lua");
             EXPECT_TRUE(m.settings.empty());
             EXPECT_TRUE(m.permissions.empty());
         }},
        {"entry given", std::string(minimal) + "entry = 'main.lua'\n",
         [](const Manifest& m) { EXPECT_EQ(m.entry, "main.lua"); }},
        {"api version 0 and 3 are read (checked later)", "id='a'\nname='A'\nversion='1'\napi_version=0\n",
         [](const Manifest& m) { EXPECT_EQ(m.api_version, 0u); }},
        {"largest u32", "id='a'\nname='A'\nversion='1'\napi_version=4294967295\n",
         [](const Manifest& m) { EXPECT_EQ(m.api_version, 4294967295u); }},
        {"setting without kind and default", std::string(minimal) + "[[settings]]\nkey='k'\nlabel='L'\n",
         [](const Manifest& m) {
             ASSERT_EQ(m.settings.size(), 1u);
             EXPECT_EQ(m.settings[0].kind, SettingKind::text);
             EXPECT_EQ(m.settings[0].default_value, "");
             EXPECT_EQ(m.settings[0].label_key, std::nullopt);
         }},
        {"inline settings and unknown keys inside them",
         std::string(minimal) + "settings = [{key='k', label='L', kind='toggle', extra={a=1}}]\n",
         [](const Manifest& m) {
             ASSERT_EQ(m.settings.size(), 1u);
             EXPECT_EQ(m.settings[0].kind, SettingKind::toggle);
         }},
        {"setting as an array of values", std::string(minimal) + "settings = [['k', 'L', 'lk'], ['k2', 'L2', 'lk2', 'd', 'folder', 'ignored']]\n",
         [](const Manifest& m) {
             ASSERT_EQ(m.settings.size(), 2u);
             EXPECT_EQ(m.settings[0], (Setting{"k", "L", "lk", "", SettingKind::text}));
             EXPECT_EQ(m.settings[1], (Setting{"k2", "L2", "lk2", "d", SettingKind::folder}));
         }},
        {"kind in table form", std::string(minimal) + "[[settings]]\nkey='k'\nlabel='L'\nkind={ folder = {} }\n",
         [](const Manifest& m) { EXPECT_EQ(m.settings.at(0).kind, SettingKind::folder); }},
        {"permission twice", std::string(minimal) + "permissions = ['memo.create', \"memo.create\"]\n",
         [](const Manifest& m) { EXPECT_EQ(m.permissions.size(), 2u); }},
        {"empty permissions", std::string(minimal) + "permissions = []\n",
         [](const Manifest& m) { EXPECT_TRUE(m.permissions.empty()); }},
        {"multi-line strings and non-ASCII labels",
         "id = \"a\"\nname = '''Mémo\n일기'''\nversion = \"1\"\napi_version = 1\n",
         [](const Manifest& m) { EXPECT_EQ(m.name, "Mémo\n일기"); }},
        {"unknown keys of every type", "zz = 1\n" + std::string(minimal) + "other = [1, 'a']\n[tbl.sub]\nq = 1990-01-01\n",
         [](const Manifest& m) { EXPECT_EQ(m.id, "a"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto manifest = read_plugin_manifest(c.text);
        ASSERT_TRUE(manifest.has_value()) << manifest.error().one_line();
        c.check(*manifest);
    }
}

struct Refusal {
    std::string name;
    std::string text;
    std::string reason;
    std::string position;  // "line L, column C"
};

TEST(PluginManifest, FailuresGiveTheirTexts) {
    const std::string head = "id='a'\nname='A'\nversion='1'\n";
    const std::vector<Refusal> cases = {
        {"missing id", "name='A'\nversion='1'\napi_version=2\n", "missing field `id`", "line 1, column 1"},
        {"missing api_version", head, "missing field `api_version`", "line 1, column 1"},
        {"id not a string", "id = 5\nname='A'\nversion='1'\napi_version=2\n",
         "invalid type: integer `5`, expected a string", "line 1, column 6"},
        {"api_version a string", head + "api_version = \"2\"\n", "invalid type: string \"2\", expected u32",
         "line 4, column 15"},
        {"api_version a float", head + "api_version = 2.0\n", "invalid type: floating point `2.0`, expected u32",
         "line 4, column 15"},
        {"api_version a boolean", head + "api_version = true\n", "invalid type: boolean `true`, expected u32",
         "line 4, column 15"},
        {"api_version negative", head + "api_version = -1\n", "invalid value: integer `-1`, expected u32",
         "line 4, column 15"},
        {"api_version too large", head + "api_version = 4294967296\n",
         "invalid value: integer `4294967296`, expected u32", "line 4, column 15"},
        {"settings not an array", head + "api_version = 2\nsettings = 'x'\n",
         "invalid type: string \"x\", expected a sequence", "line 5, column 12"},
        {"settings a table", head + "api_version = 2\n[settings]\nkey = 'k'\n", "invalid type: map, expected a sequence",
         "line 5, column 1"},
        {"setting without label", head + "api_version = 2\n[[settings]]\nkey='k'\n", "missing field `label`",
         "line 5, column 1"},
        {"setting without key", head + "api_version = 2\n[[settings]]\nlabel='L'\n", "missing field `key`",
         "line 5, column 1"},
        {"setting as a date-time", head + "api_version = 2\nsettings = [1979-05-27T07:32:00Z]\n",
         "missing field `key`", "line 5, column 13"},
        {"setting as a number", head + "api_version = 2\nsettings = [5]\n",
         "invalid type: integer `5`, expected struct Setting", "line 5, column 13"},
        {"setting array too short", head + "api_version = 2\nsettings = [['k', 'L']]\n",
         "invalid length 2, expected struct Setting with 5 elements", "line 5, column 13"},
        {"toggle default as boolean", head + "api_version = 2\n[[settings]]\nkey='k'\nlabel='L'\nkind='toggle'\ndefault=true\n",
         "invalid type: boolean `true`, expected a string", "line 9, column 9"},
        {"kind in capitals", head + "api_version = 2\n[[settings]]\nkey='k'\nlabel='L'\nkind='Toggle'\n",
         "unknown variant `Toggle`, expected one of `text`, `folder`, `toggle`", "line 8, column 6"},
        {"kind a number", head + "api_version = 2\n[[settings]]\nkey='k'\nlabel='L'\nkind=1\n",
         "wanted string or table", "line 8, column 6"},
        {"kind an empty table", head + "api_version = 2\n[[settings]]\nkey='k'\nlabel='L'\nkind={}\n",
         "wanted exactly 1 element, found 0 elements", "line 8, column 6"},
        {"kind a table of two", head + "api_version = 2\n[[settings]]\nkey='k'\nlabel='L'\nkind={text={}, folder={}}\n",
         "wanted exactly 1 element, more than 1 element", "line 8, column 6"},
        {"permission in capitals", head + "api_version = 2\npermissions = ['Memo.Create']\n",
         "unknown variant `Memo.Create`, expected `memo.create`", "line 5, column 16"},
        {"permission a number", head + "api_version = 2\npermissions = [1]\n", "wanted string or table",
         "line 5, column 16"},
        {"permissions not an array", head + "api_version = 2\npermissions = 'memo.create'\n",
         "invalid type: string \"memo.create\", expected a sequence", "line 5, column 15"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto manifest = read_plugin_manifest(c.text);
        ASSERT_FALSE(manifest.has_value());
        const Error& error = manifest.error();
        EXPECT_EQ(error.message(), "Invalid plugin.toml");
        ASSERT_EQ(error.causes().size(), 1u);
        const std::string& cause = error.causes()[0];
        EXPECT_TRUE(cause.starts_with("TOML parse error at " + c.position + "\n")) << cause;
        EXPECT_NE(cause.find("\n" + c.reason), std::string::npos) << cause;
        // The prefix is there exactly once.
        EXPECT_EQ(error.one_line().find("Invalid plugin.toml", 1), std::string::npos) << error.one_line();
        // The bare reader gives the cause alone.
        auto bare = read_manifest_toml(c.text);
        ASSERT_FALSE(bare.has_value());
        EXPECT_EQ(bare.error().message(), cause);
        EXPECT_TRUE(bare.error().causes().empty());
    }
}

TEST(PluginManifest, ErrorShowsTheLineAndTheKey) {
    auto manifest = read_manifest_toml("id='a'\nname='A'\nversion='1'\napi_version=2\n[[settings]]\nkey='k'\nlabel='L'\nkind='Toggle'\n");
    ASSERT_FALSE(manifest.has_value());
    EXPECT_EQ(manifest.error().message(),
              "TOML parse error at line 8, column 6\n"
              "  |\n"
              "8 | kind='Toggle'\n"
              "  |      ^^^^^^^^\n"
              "unknown variant `Toggle`, expected one of `text`, `folder`, `toggle`\n"
              "for key `settings[0].kind`");
}

TEST(PluginManifest, HostileNestingAndLongLinesGiveShortErrors) {
    for (std::string text : {"x = " + std::string(100000, '[') + std::string(100000, ']') + "\n",
                             std::string(minimal) + "name2 = '" + std::string(1 << 20, 'a') + "' 5\n"}) {
        auto manifest = read_plugin_manifest(text);
        ASSERT_FALSE(manifest.has_value());
        EXPECT_LT(manifest.error().one_line().size(), 1000u) << manifest.error().one_line().substr(0, 200);
    }
    auto far = read_manifest_toml(std::string(minimal) + "title = '" + std::string(300, 'a') + "' 5\n");
    ASSERT_FALSE(far.has_value());
    const std::string& message = far.error().message();
    const std::size_t shown = message.find("\n5 | ...");
    ASSERT_NE(shown, std::string::npos) << message;
    // The marker still stands under the offending character.
    const std::size_t line_start = shown + 1;
    const std::size_t marker_line = message.find('\n', line_start) + 1;
    const std::size_t five = message.find("' 5", line_start) + 2;
    EXPECT_EQ(message.find('^', marker_line) - marker_line, five - line_start);
}

std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t k = 0; k < times; ++k) out += piece;
    return out;
}

// The TOML reader recurses once per level of tables; a file nesting tens of
// thousands of levels is refused before it reaches the reader.
TEST(PluginManifest, DeepNestingIsRefusedBeforeTheReader) {
    const std::size_t deep = 50000;
    const std::string head(minimal);
    struct Case {
        std::string name;
        std::string text;
        std::string position;  // where the 33rd level begins
    };
    const std::vector<Case> cases = {
        {"a dotted key", head + "a" + repeated(".a", deep) + " = 1\n", "line 5, column 65"},
        {"a table header", head + "[a" + repeated(".a", deep) + "]\n", "line 5, column 66"},
        {"an array-of-tables header", head + "[[a" + repeated(".a", deep) + "]]\n", "line 5, column 65"},
        {"a header with a syntax error after it", "[a" + repeated(".a", deep) + "]\nx = = 1\n", "line 1, column 66"},
        {"a dotted key inside an inline table", head + "t = { a" + repeated(".a", deep) + " = 1 }\n",
         "line 5, column 69"},
        {"nested arrays", head + "a = " + repeated("[", deep) + repeated("]", deep) + "\n", "line 5, column 37"},
        {"nested inline tables", head + "a = " + repeated("{b=", deep) + "1" + repeated("}", deep) + "\n",
         "line 5, column 99"},
        {"levels added up over a header, a key and a value",
         head + "[a" + repeated(".a", 9) + "]\nb" + repeated(".b", 9) + " = { c" + repeated(".c", 9) + " = [[[1]]] }\n",
         "line 6, column 50"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto manifest = read_plugin_manifest(c.text);
        ASSERT_FALSE(manifest.has_value());
        EXPECT_EQ(manifest.error().message(), "Invalid plugin.toml");
        ASSERT_EQ(manifest.error().causes().size(), 1u);
        const std::string& cause = manifest.error().causes()[0];
        EXPECT_TRUE(cause.starts_with("TOML parse error at " + c.position + "\n")) << cause.substr(0, 80);
        EXPECT_TRUE(cause.ends_with("\ntables and arrays nested more than 32 levels deep")) << cause.substr(0, 80);
        EXPECT_LT(cause.size(), 1000u);
    }
}

TEST(PluginManifest, NestingUpToTheLimitAndLookalikesAreRead) {
    const std::string head(minimal);
    std::string floats = "f = [";
    for (int k = 0; k < 1000; ++k) floats += std::to_string(k) + ".5, ";
    floats += "]\n";
    const std::vector<std::pair<std::string, std::string>> accepted = {
        {"a dotted key of 32 parts", head + "a" + repeated(".a", 31) + " = 1\n"},
        {"a header of 32 parts", head + "[a" + repeated(".a", 31) + "]\n"},
        {"an array-of-tables header of 31 parts", head + "[[a" + repeated(".a", 30) + "]]\n"},
        {"32 levels of arrays", head + "a = " + repeated("[", 32) + repeated("]", 32) + "\n"},
        {"a header, a key and a value of 32 levels together",
         head + "[a" + repeated(".a", 9) + "]\nb" + repeated(".b", 9) + " = { c" + repeated(".c", 9) + " = [[1]] }\n"},
        {"dots and brackets in strings, quoted keys and comments",
         head + "u = \"" + repeated("a.[{", 100) + "\"\n'" + repeated("k.", 100) + "' = 1\n\"" + repeated("q.", 100) +
             "\".x = '''\n[" + repeated("a.", 100) + "a]\n'''\nm = \"\"\"" + repeated("\\\"[{.", 100) +
             "\"\"\"\n# [" + repeated("a.", 100) + "a]\n"},
        {"many floats and dates", head + floats + "d = [1979-05-27 07:32:00.999, 1979-05-27T00:32:00.5-07:00]\n"},
        {"many shallow tables", head + [] {
             std::string t;
             for (int k = 0; k < 300; ++k) t += "[t" + std::to_string(k) + ".a.b]\nx = [{y = 1}, {z = [2.5]}]\n";
             return t;
         }()},
    };
    for (const auto& [name, text] : accepted) {
        SCOPED_TRACE(name);
        auto manifest = read_plugin_manifest(text);
        EXPECT_TRUE(manifest.has_value()) << manifest.error().one_line().substr(0, 300);
    }
    // One level more is refused.
    for (std::string text : {head + "a" + repeated(".a", 32) + " = 1\n", head + "[a" + repeated(".a", 31) + "]\nx = 1\n",
                             head + "[[a" + repeated(".a", 31) + "]]\n",
                             head + "a = " + repeated("[", 33) + repeated("]", 33) + "\n"}) {
        auto manifest = read_plugin_manifest(text);
        ASSERT_FALSE(manifest.has_value()) << text;
        EXPECT_TRUE(manifest.error().one_line().ends_with("nested more than 32 levels deep"))
            << manifest.error().one_line();
    }
}

TEST(PluginManifest, SyntaxErrorsAndDuplicateKeys) {
    for (std::string text : {std::string(minimal) + "id = 'again'\n", std::string("id = \n"), std::string("[[settings]\n")}) {
        SCOPED_TRACE(text);
        auto manifest = read_plugin_manifest(text);
        ASSERT_FALSE(manifest.has_value());
        EXPECT_EQ(manifest.error().message(), "Invalid plugin.toml");
        ASSERT_EQ(manifest.error().causes().size(), 1u);
        EXPECT_TRUE(manifest.error().causes()[0].starts_with("TOML parse error at line ")) << manifest.error().causes()[0];
    }
}

TEST(PluginManifest, BytesThatAreNotUtf8FailWithTheDecoderText) {
    struct Case {
        std::string bytes;
        std::string message;
    };
    const std::vector<Case> cases = {
        {std::string("\xff\xfei\0d\0", 6), "invalid utf-8 sequence of 1 bytes from index 0"},  // UTF-16
        {"id = '\xc3\x28'", "invalid utf-8 sequence of 1 bytes from index 6"},
        {"ab\xe2\x82", "incomplete utf-8 byte sequence from index 2"},
        {"ab\xe2\x82z", "invalid utf-8 sequence of 2 bytes from index 2"},
        {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate
        {"x\xf0\x9f\x98", "incomplete utf-8 byte sequence from index 1"},
        {"x\xf0\x9f\x98z", "invalid utf-8 sequence of 3 bytes from index 1"},
        {"\xc0\xaf", "invalid utf-8 sequence of 1 bytes from index 0"},  // overlong
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto manifest = read_plugin_manifest(c.bytes);
        ASSERT_FALSE(manifest.has_value());
        EXPECT_EQ(manifest.error().message(), c.message);
        EXPECT_TRUE(manifest.error().causes().empty());
    }
    EXPECT_EQ(utf8_decode_error("plain ascii, é, 일, 😀"), std::nullopt);
}

}  // namespace
}  // namespace plugin_manifest_test
}  // namespace dovu
