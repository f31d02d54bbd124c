// The compact writer: floats, escaping, integers, maps, paths, omitted members.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/fixtures.hpp"

using namespace dovu;
using namespace dovu::json;

namespace {

// Starts from an empty string because append_f32 adds to what it is given, so the result is the
// text of the number alone.
std::string f32_text(float v) {
    std::string out;
    append_f32(out, v);
    return out;
}

TEST(Writer, FloatsTakeTheShortestFormLaidOutByExponent) {
    struct Case {
        float value;
        const char* text;
    };
    // The rows sit on both sides of each change of layout: 1e12f is written out in full while
    // 1e13f takes an exponent, and 0.000001f stays plain while 1e-7f does not. 123456789.0f has no
    // exact float; the nearest is 123456792, whose shortest distinguishing digits are 12345679,
    // and a zero fills the last place.
    const Case cases[] = {
        {1e13f, "1e+13"},
        {1.5e13f, "1.5e+13"},
        {0.1f, "0.1"},
        {100.0f, "100.0"},
        {1e-7f, "1e-7"},
        {-0.0f, "-0.0"},
        {0.0f, "0.0"},
        {800.0f, "800.0"},
        {0.5f, "0.5"},
        {12.25f, "12.25"},
        {0.000001f, "0.000001"},
        {1e12f, "1000000000000.0"},
        {-2.5f, "-2.5"},
        {1060.0f, "1060.0"},
        {123456789.0f, "123456790.0"},
        {std::numeric_limits<float>::max(), "3.4028235e+38"},
        {std::numeric_limits<float>::denorm_min(), "1e-45"},
        {1.25e-7f, "1.25e-7"},
        {std::nanf(""), "null"},
        {std::numeric_limits<float>::infinity(), "null"},
        {-std::numeric_limits<float>::infinity(), "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(f32_text(c.value), c.text) << c.text;
}

TEST(Writer, FloatsReadBackToTheSameValue) {
    // The comparison is exact, so the text must carry enough digits to pick out one float.
    // 3.4028235e38f and 1e-45f are the largest and the smallest positive values.
    for (float v : {0.1f, 1e13f, 3.4028235e38f, 1e-45f, 123.456f, -7.0e-5f, 65504.0f}) {
        auto back = from_json_text<float>(f32_text(v));
        ASSERT_TRUE(back) << back.error().message();
        EXPECT_EQ(*back, v);
    }
}

TEST(Writer, StringsEscapeOnlyQuoteBackslashAndControlCharacters) {
    struct Case {
        std::string in;
        std::string out;
    };
    // The NUL row passes a length of 1, since a plain literal would end at the NUL and give an
    // empty string. DEL, the slash and multi-byte UTF-8 must come out unchanged.
    const Case cases[] = {
        {"a\tb\"c\x1f", R"("a\tb\"c\u001f")"},
        {"\\", R"("\\")"},
        {"\b\f\n\r", R"("\b\f\n\r")"},
        {std::string("\0", 1), R"("\u0000")"},
        {"\x1b", R"("\u001b")"},
        {"/ \x7f \xc3\xa9 \xed\x95\x9c", "\"/ \x7f \xc3\xa9 \xed\x95\x9c\""},
        {"", R"("")"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_json_string(c.in), c.out);
}

TEST(Writer, IntegersBooleansAndOptionalNone) {
    // The lowest int64 has no positive counterpart in its own type, so a writer that simply
    // negated it would overflow.
    EXPECT_EQ(to_json_string(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(to_json_string(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
    // std::uint8_t is a character type in practice; this row shows that it is written as a number,
    // not as a NUL character.
    EXPECT_EQ(to_json_string(std::uint8_t{0}), "0");
    EXPECT_EQ(to_json_string(true), "true");
    fx::HostNetwork h;
    h.port = 40751;
    // An unset address is written as null here, unlike the members that are left out altogether in
    // the omitted-members test.
    EXPECT_EQ(to_json_string(h), R"({"address":null,"port":40751})");
}

TEST(Writer, MapsInByteOrderOfKeys) {
    // Byte order puts "B" (0x42) before "a" (0x61), and a key before a longer one that it begins.
    std::map<std::string, std::string> m{{"b", "1"}, {"ab", "2"}, {"a", "3"}, {"B", "4"}};
    EXPECT_EQ(to_json_string(m), R"({"B":"4","a":"3","ab":"2","b":"1"})");
    EXPECT_EQ(to_json_string(std::map<std::string, int>{}), "{}");
    EXPECT_EQ(to_json_string(std::vector<int>{}), "[]");
}

TEST(Writer, OmittedMembersTakeTheirCommaAlong) {
    fx::TextBlock t;
    t.text = "";
    fx::Document d{{fx::Block{t}}};
    EXPECT_EQ(to_json_string(d), R"({"blocks":[{"Text":{"style":"Paragraph","text":""}}]})");

    // One member of format that differs from its default brings out the whole object, indent 0 and
    // null foreground included. A size_percent of 0 is written as well, because it was set.
    t.style = fx::Task{true};
    t.format.background = fx::Color::Amber;
    t.code_language = "rust";
    fx::Attachment a;
    a.size_percent = 0;
    d.blocks = {fx::Block{t}, fx::Block{fx::ImageBlock{a}}};
    EXPECT_EQ(to_json_string(d),
              R"({"blocks":[{"Text":{"style":{"Task":{"checked":true}},"text":"","format":{"indent":0,"foreground":null,)"
              R"("background":"Amber"},"code_language":"rust"}},{"Image":{"id":"00000000-0000-0000-0000-000000000000",)"
              R"("name":"","size_percent":0}}]})");
    EXPECT_EQ(to_json_string(fx::Document{}), R"({"blocks":[]})");
}

TEST(Writer, PathsMustBeValidUtf8) {
    std::filesystem::path good("/home/\xec\x95\x88/notes");
    auto ok = to_json(good);
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, "\"/home/\xec\x95\x88/notes\"");

    std::filesystem::path bad(std::string("/tmp/\xff\xfe"));
    // The bad path comes second, so its error has to travel out through the vector after a good
    // element was already accepted.
    auto r = to_json(std::vector<std::filesystem::path>{good, bad});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "path contains invalid UTF-8 characters");
}

TEST(Writer, AppendsToABufferAlreadyBeingFilled) {
    std::string out = "prefix:";
    ASSERT_TRUE(write_json(out, fx::WindowSize{1060, 720}));
    EXPECT_EQ(out, R"(prefix:{"width":1060.0,"height":720.0})");
}

TEST(Writer, WrittenTextReadsBackAndWritesTheSameBytes) {
    fx::TextBlock t;
    t.text = "line\n\"quoted\" \xf0\x9f\x98\x80";
    t.spans = {fx::Range{0, 4}, fx::Range{5, 11}};
    t.format.indent = 2;
    fx::Document d{{fx::Block{t}, fx::Block{fx::ImageBlock{fx::Attachment{Uuid::parse("0123456789abcdef0123456789ABCDEF").value(), "a.png", "cap", 50}}}}};
    std::string first = to_json_string(d);
    auto back = from_json_bytes<fx::Document>(first);
    ASSERT_TRUE(back) << back.error().message();
    // Comparing text with text means that a member changed or lost in reading shows up as a
    // difference in bytes.
    EXPECT_EQ(to_json_string(*back), first);
}

}  // namespace
