// The reader: syntax, strings, numbers, records, enumerations, nesting, and
// the exact texts and positions of its failures.

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>

#include "json/fixtures.hpp"
#include "utf8/utf8.hpp"

using namespace dovu;
using namespace dovu::json;

namespace {

// The failure text, or "ok".
template <class T>
std::string outcome(std::string_view input, Input kind = Input::text) {
    // Only success or failure is reported, so a table row saying "ok" does not check the value
    // that was read.
    auto r = from_json<T>(input, kind);
    return r ? "ok" : r.error().message();
}

struct Case {
    std::string input;
    std::string expected;
};

template <class T>
void run_table(const std::vector<Case>& cases, Input kind = Input::text) {
    // EXPECT lets the remaining rows run after a mismatch, and the input is printed because the
    // rows have no other label.
    for (const auto& c : cases) EXPECT_EQ(outcome<T>(c.input, kind), c.expected) << "input: " << c.input;
}

// At the end of input the column is the number of bytes on the line so far, 0 for empty input and
// 8 for {"width" cut off there. The wording follows what was still open: an object, a list, a
// string or a value that was due. Trailing characters are placed at the first byte that is not
// whitespace, column 24 for the x after a 22-byte object and a space.
TEST(Reader, EndOfInputAndTrailingText) {
    run_table<fx::WindowSize>({
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {R"({"width")", "EOF while parsing an object at line 1 column 8"},
        {R"({"width":)", "EOF while parsing a value at line 1 column 9"},
        {R"({"width":1,)", "EOF while parsing a value at line 1 column 11"},
        {R"({"wid)", "EOF while parsing a string at line 1 column 5"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {R"({"width":1,"height":2} )" "\n", "ok"},
        {R"({"width":1,"height":2} x)", "trailing characters at line 1 column 24"},
        {R"({"width":1,"height":2}{})", "trailing characters at line 1 column 23"},
        {R"({"width":1,"height":2,})", "trailing comma at line 1 column 23"},
        {"[1,2,]", "trailing comma at line 1 column 6"},
        {"\t\r\n [1,2]", "ok"},
    });
    // A comma before the closing bracket has a message of its own, placed at the bracket. A comma
    // where the first element should be is merely not a value.
    run_table<std::vector<int>>({{"[1,]", "trailing comma at line 1 column 4"}, {"[,1]", "expected value at line 1 column 2"}});
}

// Failures point at the byte that could not be accepted: in {"port":tru} the word starts at column
// 9 and the closing brace at 12 stands where the e should be. A number cut off by another
// character is invalid, while the same number cut off by the end of input, as in 1. with nothing
// after it, is reported as end of input.
TEST(Reader, SyntaxErrors) {
    run_table<fx::HostNetwork>({
        {R"({"port":})", "expected value at line 1 column 9"},
        {R"({"port" 1})", "expected `:` at line 1 column 9"},
        {R"({"port":1 "address":null})", "expected `,` or `}` at line 1 column 11"},
        {R"({port:1})", "key must be a string at line 1 column 2"},
        {R"({,"port":1})", "key must be a string at line 1 column 2"},
        {R"({"port":tru})", "expected ident at line 1 column 12"},
        {R"({"address":nul)", "EOF while parsing a value at line 1 column 14"},
        {R"({"port":01})", "invalid number at line 1 column 10"},
        {R"({"port":1.})", "invalid number at line 1 column 11"},
        {R"({"port":1.)", "EOF while parsing a value at line 1 column 10"},
        {R"({"port":1e})", "invalid number at line 1 column 11"},
        {R"({"port":-})", "invalid number at line 1 column 10"},
        {R"({"port":+1})", "expected value at line 1 column 9"},
    });
    run_table<std::vector<int>>({{"[1 2]", "expected `,` or `]` at line 1 column 4"}});
}

TEST(Reader, PositionsCountLinesAndBytesWithinTheLine) {
    run_table<fx::WindowSize>({
        {"{\n  \"width\": 1\n}", "missing field `height` at line 3 column 1"},
        {"{\n  \"width\": 1,\n  \"width\": 2\n}", "duplicate field `width` at line 3 column 9"},
        {"{\"width\":1,\n\"height\":\n", "EOF while parsing a value at line 3 column 0"},
        {"\n", "EOF while parsing a value at line 2 column 0"},
        {"{\"w\xc3\xa9\":1,\"width\":1,\"height\":x}", "expected value at line 1 column 29"},
    });
}

// A missing field is placed at the closing brace and the first one in declared order is named, so
// {} complains about width. Scalars of the wrong type are placed at their last byte, lists and
// maps at their opening bracket. In the array form the length reported is the index of the first
// field that could not be filled: ["e","t"] gives 3 for RemoteEntry, because the folder at index 2
// takes its default and the invitation at index 3 has none.
TEST(Reader, RecordMembers) {
    run_table<fx::WindowSize>({
        {R"({"height":2,"width":1})", "ok"},
        {R"({"width":1,"height":2,"other":[{"deep":[1,"x",null,true]}]})", "ok"},
        {R"({"width":1})", "missing field `height` at line 1 column 11"},
        {R"({})", "missing field `width` at line 1 column 2"},
        {R"({"width":1,"width":2})", "duplicate field `width` at line 1 column 18"},
        {R"({"width":1,"height":2,"height":3})", "duplicate field `height` at line 1 column 30"},
        {R"({"Width":1,"width":1,"height":2})", "ok"},
        {R"([1,2])", "ok"},
        {R"([1])", "invalid length 1, expected struct WindowSize with 2 elements at line 1 column 3"},
        {R"([])", "invalid length 0, expected struct WindowSize with 2 elements at line 1 column 2"},
        {R"([1,2,3])", "trailing characters at line 1 column 6"},
        {R"("x")", "invalid type: string \"x\", expected struct WindowSize at line 1 column 3"},
        {R"(null)", "invalid type: null, expected struct WindowSize at line 1 column 4"},
        {R"({"width":null,"height":1})", "invalid type: null, expected f32 at line 1 column 13"},
        {R"({"width":"1","height":1})", "invalid type: string \"1\", expected f32 at line 1 column 12"},
        {R"({"width":[1],"height":1})", "invalid type: sequence, expected f32 at line 1 column 10"},
    });
    // The unknown name is refused at its closing quote, column 22, without looking at the value
    // behind it.
    run_table<fx::Range>({
        {R"({"start":1,"end":2})", "ok"},
        {R"({"start":1,"end":2,"x":3})", "unknown field `x`, expected `start` or `end` at line 1 column 22"},
        {R"([1])", "invalid length 1, expected struct Range at line 1 column 3"},
    });
    // Defaults in the array form: only trailing defaulted fields may be left off.
    run_table<fx::RemoteEntry>({
        {R"(["e","t",null,"i"])", "ok"},
        {R"(["e","t"])", "invalid length 3, expected struct RemoteEntry with 5 elements at line 1 column 9"},
        {R"({"endpoint":"e","title":"t","invitation":"i","folder":null})", "ok"},
        {R"({"endpoint":"e","title":"t"})", "missing field `invitation` at line 1 column 28"},
    });
    // A record with one field reads from a one-element array, so [[]] is a document with an empty
    // list of blocks. The message uses the singular "element" here.
    run_table<fx::Document>({
        {"[[]]", "ok"},
        {"[]", "invalid length 0, expected struct Document with 1 element at line 1 column 2"},
    });
}

// Member and variant names are the same names however they are written:
// escaped, or next to names that only begin or end like them, or cut off.
TEST(Reader, NamesMatchByTheirTextNotTheirSpelling) {
    struct Read {
        std::string input;
        float width, height;
    };
    for (const Read& c : std::vector<Read>{
             {R"({"w\u0069dth":1,"height":2})", 1, 2},
             {R"({"widt":5,"widthx":6,"width":1,"heigh":7,"height":2,"width2":8})", 1, 2},
             {R"({"height":2,"width":1})", 1, 2},
             {R"({"height":2,"\u0077idth":1})", 1, 2},
         }) {
        auto size = from_json<fx::WindowSize>(c.input, Input::bytes);
        ASSERT_TRUE(size) << c.input << ": " << size.error().message();
        EXPECT_EQ(size->width, c.width) << c.input;
        EXPECT_EQ(size->height, c.height) << c.input;
    }
    // The second name is spelled with an escape and is still a duplicate. Its column counts the
    // text as written: 11 bytes before it and 12 for the quoted name give 23.
    run_table<fx::WindowSize>({
        {R"({"width":1,"\u0077idth":2})", "duplicate field `width` at line 1 column 23"},
        {R"({"width)", "EOF while parsing a string at line 1 column 7"},
        {R"({"width":1,"height)", "EOF while parsing a string at line 1 column 18"},
        {R"({"width":1,"heigh"})", "expected `:` at line 1 column 19"},
    });
    run_table<fx::Range>({{R"({"start":1,"endx":2})", "unknown field `endx`, expected `start` or `end` at line 1 column 17"}});
    // A variant without data may be a string or an object with a single null member, and either
    // form may spell the name with escapes.
    for (const char* input : {R"("Amber")", R"("\u0041mber")", R"({"Amber":null})", R"({"Am\u0062er":null})"}) {
        auto color = from_json<fx::Color>(input, Input::bytes);
        ASSERT_TRUE(color) << input << ": " << color.error().message();
        EXPECT_EQ(*color, fx::Color::Amber) << input;
    }
    // One name runs past Red and one stops short of it, so neither a prefix nor an extension may
    // match.
    run_table<fx::Color>({
        {R"("Redx")", "unknown variant `Redx`, expected one of `Gray`, `Red`, `Amber` at line 1 column 6"},
        {R"("Re")", "unknown variant `Re`, expected one of `Gray`, `Red`, `Amber` at line 1 column 4"},
        {R"("Red)", "EOF while parsing a string at line 1 column 4"},
    });
}

// A failure inside a value stands when the value's own end is malformed too,
// and a record's own error is still positioned where that end was looked at.
TEST(Reader, TheFirstFailureStandsWhenTheEnclosingEndIsAlsoMalformed) {
    // The wrong bracket in the first row is at column 13, yet the failure stays with the string
    // that ended at 12. Reporting the bracket would hide the cause.
    run_table<fx::WindowSize>({
        {R"({"width":"x"])", "invalid type: string \"x\", expected f32 at line 1 column 12"},
        {R"({"width":1,"width":2])", "duplicate field `width` at line 1 column 18"},
        {R"([1]])", "invalid length 1, expected struct WindowSize with 2 elements at line 1 column 3"},
    });
    // The list goes wrong further on, but the inner record has already failed: at its brace,
    // column 12, in the first row and at its bracket, column 10, in the second.
    run_table<std::vector<fx::WindowSize>>({
        {R"([{"width":1} , 5)", "missing field `height` at line 1 column 12"},
        {R"([[1,2],[3]})", "invalid length 1, expected struct WindowSize with 2 elements at line 1 column 10"},
    });
    // With a correct bracket after "Text" the same failure is placed at 18, as VariantsWithData
    // expects. Here the brace is not accepted as the end of the list, so the position stays at the
    // closing quote, 17.
    run_table<fx::Document>(
        {{R"({"blocks":["Text"}})", "invalid type: unit variant, expected struct variant at line 1 column 17"}});
    run_table<std::map<std::string, fx::WindowSize>>(
        {{R"({"a":{"height":1}])", "missing field `width` at line 1 column 17"}});
    run_table<fx::Reply>({{R"({"Saved":1]})", "invalid type: integer `1`, expected a string at line 1 column 10"}});
}

TEST(Reader, MissingMembersTakeDefaultsOrNone) {
    // Four elements for five fields: the explicit null gives no folder and the missing last
    // element leaves favorite at its default.
    auto r = from_json_text<fx::RemoteEntry>(R"(["e","t",null,"i"])");
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->favorite);
    EXPECT_FALSE(r->folder);
    // The address has no declared default, but an optional member missing from an object reads as
    // none.
    auto h = from_json_text<fx::HostNetwork>(R"({"port":1})");
    ASSERT_TRUE(h);
    EXPECT_FALSE(h->address);
    EXPECT_EQ(outcome<fx::HostNetwork>(R"([1])"),
              "invalid type: integer `1`, expected a string at line 1 column 2");
    // The null is accepted as the address, so the array is one element short: the port at index 1
    // has no default to fall back on.
    EXPECT_EQ(outcome<fx::HostNetwork>(R"([null])"),
              "invalid length 1, expected struct HostNetwork with 2 elements at line 1 column 6");
    // Both fields left off stand at the end and have defaults, one empty and one declared as 100.
    auto a = from_json_text<fx::Attachment>(R"(["00000000-0000-0000-0000-000000000001","n"])");
    ASSERT_TRUE(a) << a.error().message();
    EXPECT_EQ(a->size_percent, 100);
    EXPECT_EQ(a->caption, "");
}

// An integer outside the range is an "invalid value", a number with a fraction or exponent an
// "invalid type", even when it is whole: 1e2 is found as 100.0. Too large an integer is quoted
// digit by digit when an integer was expected. Where a string was expected, the same kind of
// number is described as a floating point value, 1.2345678901234568e20, and -0 likewise as -0.0,
// although -0 is accepted for integer fields.
TEST(Reader, IntegerRangeAndTypeErrors) {
    // A number too large for a double, 1e400, is refused, while one too small, 1e-400, still
    // reads. Null is refused for f32 but accepted for the optional maybe field.
    run_table<fx::Scalars>({
        {R"({"u8":255})", "ok"},
        {R"({"u8":256})", "invalid value: integer `256`, expected u8 at line 1 column 9"},
        {R"({"u32":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 9"},
        {R"({"u32":1.5})", "invalid type: floating point `1.5`, expected u32 at line 1 column 10"},
        {R"({"u32":1e2})", "invalid type: floating point `100.0`, expected u32 at line 1 column 10"},
        {R"({"u32":-0})", "ok"},
        {R"({"i64":-0})", "ok"},
        {R"({"u32":"7"})", "invalid type: string \"7\", expected u32 at line 1 column 10"},
        {R"({"u32":true})", "invalid type: boolean `true`, expected u32 at line 1 column 11"},
        {R"({"u64":18446744073709551615})", "ok"},
        {R"({"u64":18446744073709551616})",
         "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 27"},
        {R"({"i64":-9223372036854775809})",
         "invalid value: integer `-9223372036854775809`, expected i64 at line 1 column 27"},
        {R"({"u64":1e2})", "invalid type: floating point `100.0`, expected u64 at line 1 column 10"},
        {R"({"names":{"a":-0}})", "invalid type: floating point `-0.0`, expected a string at line 1 column 16"},
        // Found floats switch to exponent notation outside 1e-5 .. 1e16.
        {R"({"u64":1e15})", "invalid type: floating point `1000000000000000.0`, expected u64 at line 1 column 11"},
        {R"({"u64":1e16})", "invalid type: floating point `1e16`, expected u64 at line 1 column 11"},
        {R"({"u64":-2.5e20})", "invalid type: floating point `-2.5e20`, expected u64 at line 1 column 14"},
        {R"({"u64":0.00001})", "invalid type: floating point `0.00001`, expected u64 at line 1 column 14"},
        {R"({"u64":0.0000015})", "invalid type: floating point `1.5e-6`, expected u64 at line 1 column 16"},
        {R"({"u64":0e5})", "invalid type: floating point `0.0`, expected u64 at line 1 column 10"},
        {R"({"names":{"a":123456789012345678901}})",
         "invalid type: floating point `1.2345678901234568e20`, expected a string at line 1 column 35"},
        {R"({"count":-1})", "invalid value: integer `-1`, expected usize at line 1 column 11"},
        {R"({"count":1.5})", "invalid type: floating point `1.5`, expected usize at line 1 column 12"},
        {R"({"i64":-9223372036854775808})", "ok"},
        {R"({"i64":-9999999999999999999})",
         "invalid value: integer `-9999999999999999999`, expected i64 at line 1 column 27"},
        {R"({"u64":9999999999999999999})", "ok"},
        {R"({"i64":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 26"},
        {R"({"f32":1e400})", "number out of range at line 1 column 12"},
        {R"({"f32":1e-400})", "ok"},
        {R"({"f32":null})", "invalid type: null, expected f32 at line 1 column 11"},
        {R"({"maybe":null})", "ok"},
        {R"({"flag":1})", "invalid type: integer `1`, expected a boolean at line 1 column 9"},
        {R"({"flag":"true"})", "invalid type: string \"true\", expected a boolean at line 1 column 14"},
        {R"({"names":[]})", "invalid type: sequence, expected a map at line 1 column 10"},
        {R"({"names":{1:"x"}})", "key must be a string at line 1 column 11"},
        {R"({"current":["00000000000000000000000000000000"]})",
         "invalid length 1, expected a tuple of size 2 at line 1 column 47"},
        {R"({"current":["00000000000000000000000000000000","r",1]})", "trailing characters at line 1 column 52"},
        {R"({"current":{}})", "invalid type: map, expected a tuple of size 2 at line 1 column 12"},
    });
}

// Integers as values of their own, ended by the input, by whitespace or by
// what follows them in a list: the value read, or the failure.
TEST(Reader, IntegersEndWhereTheirDigitsEnd) {
    struct Read {
        std::string input;
        std::string expected;  // the value, or the failure text
    };
    // Value and failure text share one string, so a single table can hold both kinds of row.
    auto u64 = [](std::string_view input) {
        auto v = from_json<std::uint64_t>(input, Input::bytes);
        return v ? std::to_string(*v) : v.error().message();
    };
    auto i64 = [](std::string_view input) {
        auto v = from_json<std::int64_t>(input, Input::bytes);
        return v ? std::to_string(*v) : v.error().message();
    };
    auto u8_list = [](std::string_view input) {
        auto v = from_json<std::vector<std::uint8_t>>(input, Input::bytes);
        if (!v) return v.error().message();
        std::string out;
        // std::to_string promotes the byte to int, so 255 comes out as digits and not as a
        // character.
        for (auto x : *v) out += std::to_string(x) + ";";
        return out;
    };
    // Digits may run up to the full 64-bit range. A leading zero ends the number at once, so the 1
    // of 01 is the fault, at column 2. A point or exponent turns the number into a floating point
    // value, and another character after the digits is left over as trailing text.
    for (const Read& c : std::vector<Read>{
             {"0", "0"},
             {"7", "7"},
             {" 42 ", "42"},
             {"1234567890123456789", "1234567890123456789"},
             {"12345678901234567890", "12345678901234567890"},
             {"18446744073709551615", "18446744073709551615"},
             {"01", "invalid number at line 1 column 2"},
             {"1.", "EOF while parsing a value at line 1 column 2"},
             {"1.0", "invalid type: floating point `1.0`, expected u64 at line 1 column 3"},
             {"12e", "EOF while parsing a value at line 1 column 3"},
             {"12E1", "invalid type: floating point `120.0`, expected u64 at line 1 column 4"},
             {"12x", "trailing characters at line 1 column 3"},
             {"12-", "trailing characters at line 1 column 3"},
         }) {
        EXPECT_EQ(u64(c.input), c.expected) << c.input;
    }
    EXPECT_EQ(i64("9223372036854775807"), "9223372036854775807");
    // One past the largest signed value: the 19 digits are read to the end before the range is
    // judged, hence column 19.
    EXPECT_EQ(i64("9223372036854775808"), "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19");
    EXPECT_EQ(i64("-5"), "-5");
    EXPECT_EQ(u8_list("[0,1,255,3]"), "0;1;255;3;");
    // The range failure is placed at the last digit of the element: a bracket, the 0, a comma and
    // three digits make 6.
    EXPECT_EQ(u8_list("[0,256]"), "invalid value: integer `256`, expected u8 at line 1 column 6");
    EXPECT_EQ(u8_list("[00]"), "invalid number at line 1 column 3");
    EXPECT_EQ(u8_list("[1 , 2]"), "1;2;");
}

TEST(Reader, FloatsConvertToThirtyTwoBits) {
    // 16777217 is 2^24 + 1, which a float cannot hold. It lies halfway between two floats and goes
    // to the even one, 16777216.
    auto r = from_json_text<fx::Scalars>(R"({"f32":16777217,"maybe":0.1})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->f32, 16777216.0f);
    EXPECT_EQ(*r->maybe, 0.1f);
    // 1e39 is a fine double but beyond the largest float, so it becomes infinity and not a
    // failure. The limit for "number out of range" is that of double.
    auto big = from_json_text<float>("1e39");
    ASSERT_TRUE(big);
    EXPECT_TRUE(std::isinf(*big));
}

// Every number with a fraction or an exponent reads as the double nearest to
// it, whether its digits and power of ten allow the quick exact conversion
// or need the full one.
TEST(Reader, FloatsReadAsTheNearestDouble) {
    // Chosen for the edges: 1e22 is the last power of ten a double holds exactly and 1e23 the
    // first it does not. 9007199254740993 is 2^53 + 1, halfway between two doubles. Then come the
    // largest finite, the smallest subnormal and the smallest normal value, a negative zero, and
    // digits that do not fit in 64 bits.
    std::vector<std::string> texts = {
        "0.1", "0.0", "-0.0", "1e22", "1e23", "9007199254740993.0", "9007199254740992.5", "123456789012345678901.5",
        "1.7976931348623157e308", "4.9e-324", "2.2250738585072014e-308", "0.30000000000000004", "1E+2", "5e-22",
        "5e-23", "-1234.5", "18446744073709551615.0", "18446744073709551616e-3", "0.000000000000000000000001",
    };
    // A fixed seed makes a failure repeatable. It must not be zero, since the shifts and exclusive
    // ors in next would then give zero for ever.
    std::uint64_t seed = 0x2545F4914F6CDD1Dull;
    auto next = [&] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    for (int k = 0; k < 20000; ++k) {
        // The random shift of 0 to 63 bits spreads the lengths from 1 to 20 digits; unshifted
        // values would nearly all be long.
        std::string digits = std::to_string(next() >> (next() % 64));
        // The point may fall before the first digit, between two digits or after the last, so both
        // ends are included.
        const std::size_t point = next() % (digits.size() + 1);
        std::string text = (next() % 2 ? "-" : "") + digits.substr(0, point);
        // JSON wants a digit before the point: the digits 123 with the point at 0 become 0.123.
        if (point == 0) text += "0";
        // With no digits left for the fraction, a coin toss decides between adding .0 and leaving
        // a plain integer, so both forms are tried.
        if (point < digits.size() || next() % 2) text += "." + (point < digits.size() ? digits.substr(point) : "0");
        // About a third of the numbers get an exponent, from -30 to 30.
        if (next() % 3 == 0) text += "e" + std::to_string(static_cast<int>(next() % 61) - 30);
        texts.push_back(std::move(text));
    }
    for (const auto& text : texts) {
        double expected = 0;
        // std::from_chars rounds correctly and serves as the reference. The check on its result
        // keeps a text it refuses from being compared against a leftover zero.
        ASSERT_EQ(std::from_chars(text.data(), text.data() + text.size(), expected).ec, std::errc()) << text;
        auto read = from_json_text<double>(text);
        ASSERT_TRUE(read) << text << ": " << read.error().message();
        // Compared as bits because 0.0 == -0.0 holds, which would hide a lost sign.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(*read), std::bit_cast<std::uint64_t>(expected)) << text;
    }
}

TEST(Reader, MapsKeepTheLaterOfRepeatedKeys) {
    // The second b overwrites the first, so three members leave two entries. Records differ here:
    // a repeated field is a failure there.
    auto m = from_json_text<std::map<std::string, std::string>>(R"({"b":"1","a":"2","b":"3"})");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->size(), 2u);
    EXPECT_EQ(m->at("b"), "3");
    using Catalog = std::map<std::string, std::string>;
    EXPECT_EQ(outcome<Catalog>(R"({"a":1})"),
              "invalid type: integer `1`, expected a string at line 1 column 6");
}

// The outermost list makes its room from the rest of the input: elements
// that grow or shrink along the list are all read, the spare room stays
// bounded, and lists inside it grow from a few elements.
TEST(Reader, ListRoomFollowsTheInputAndStaysBounded) {
    struct Shape {
        std::string name;
        std::vector<std::size_t> lengths;  // of the strings, in order
    };
    // Two of the shapes are completed in the loop below: an empty list stands for generated
    // lengths and a final 0 is a marker replaced by 20000 strings of length 1.
    const std::vector<Shape> shapes = {
        {"short, then one long", {1, 1, 1, 1, 1 << 20}},
        {"long, then many short", {300, 300, 300, 300, 300, 300, 300, 300, 0}},
        {"sizes changing all along", {}},
    };
    // Taken by value, since the loop fills in the lengths and the shapes are const.
    for (auto shape : shapes) {
        if (shape.lengths.empty()) {
            // Modulo the prime 97 the lengths jump about from 0 to 96 without settling, and empty
            // strings are among them.
            for (std::size_t k = 0; k < 5000; ++k) shape.lengths.push_back((k * 7919) % 97);
        } else if (shape.lengths.back() == 0) {
            shape.lengths.pop_back();
            shape.lengths.insert(shape.lengths.end(), 20000, 1);
        }
        std::vector<std::string> list;
        // The letter changes with the position, so elements that were swapped or read twice would
        // not compare equal.
        for (std::size_t k = 0; k < shape.lengths.size(); ++k) list.push_back(std::string(shape.lengths[k], 'a' + k % 26));
        const std::string text = to_json_string(list);
        auto read = from_json_text<std::vector<std::string>>(text);
        ASSERT_TRUE(read) << shape.name;
        EXPECT_EQ(*read, list) << shape.name;
        // Room beyond the elements: at most as much again as they take, or
        // twice the input's size.
        const std::size_t spare = (read->capacity() - read->size()) * sizeof(std::string);
        // The larger of two bounds applies. The first shape has five strings but over a million
        // bytes of text, so there the input's size sets the limit. The eight extra strings leave
        // room for very short inputs.
        EXPECT_LE(spare, std::max(read->size() * sizeof(std::string), 2 * text.size() + 8 * sizeof(std::string)))
            << shape.name;
    }

    std::string nested = "[";
    // Only the first list goes without a comma in front. The whole text comes to about 24,000
    // bytes.
    for (int k = 0; k < 2000; ++k) nested += k ? ",[1,2,3,4,5]" : "[1,2,3,4,5]";
    nested += "]";
    auto lists = from_json_text<std::vector<std::vector<int>>>(nested);
    ASSERT_TRUE(lists);
    ASSERT_EQ(lists->size(), 2000u);
    // Doubling from a small start holds five elements in at most 8 places. Room guessed from the
    // rest of the input would be far larger and be repeated 2000 times.
    for (const auto& inner : *lists) EXPECT_LE(inner.capacity(), 8u);
}

TEST(Reader, StringEscapesAndSurrogates) {
    struct StringCase {
        std::string input;
        std::string value_or_error;
    };
    const StringCase cases[] = {
        {R"("a\"b\\c\/d\b\f\n\r\t")", "a\"b\\c/d\b\f\n\r\t"},
        {R"("\u00e9\u00C9")", "\xc3\xa9\xc3\x89"},
        {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
        {R"("\ud800")", "unexpected end of hex escape at line 1 column 8"},
        {R"("\ud800x")", "unexpected end of hex escape at line 1 column 8"},
        {R"("\ud800\n")", "unexpected end of hex escape at line 1 column 9"},
        {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
        {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
        {R"("\x")", "invalid escape at line 1 column 3"},
        {R"("\u12g4")", "invalid escape at line 1 column 7"},
        {R"("\u12)", "EOF while parsing a string at line 1 column 5"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"\"\\", "EOF while parsing a string at line 1 column 2"},
    };
    for (const auto& c : cases) {
        auto r = from_json_text<std::string>(c.input);
        // One comparison serves success and failure, so an unexpected failure shows its message in
        // place of the value.
        EXPECT_EQ(r ? *r : r.error().message(), c.value_or_error) << c.input;
    }
}

TEST(Reader, BytesMustBeValidUtf8OnlyWhenReadFromBytes) {
    // The byte 0xff occurs nowhere in UTF-8. Read as bytes it fails at the closing quote, column
    // 4, not at the byte itself. Input::text skips the check and leaves valid UTF-8 to the caller.
    const std::string bad = "\"a\xff\"";
    EXPECT_EQ(outcome<std::string>(bad, Input::bytes), "invalid unicode code point at line 1 column 4");
    EXPECT_EQ(outcome<std::string>(bad, Input::text), "ok");
    // These three bytes encode a surrogate, which UTF-8 forbids even though the bit pattern is
    // well formed.
    EXPECT_EQ(outcome<std::string>("\"\xed\xa0\x80\"", Input::bytes), "invalid unicode code point at line 1 column 5");
    EXPECT_EQ(outcome<std::string>("\"\xc3\xa9\xf0\x9f\x98\x80\"", Input::bytes), "ok");
    // Member names are checked too.
    EXPECT_EQ(outcome<fx::WindowSize>("{\"\xc0\xaf\":1}", Input::bytes), "invalid unicode code point at line 1 column 5");
    // Covers the overload that takes raw bytes as a span instead of characters.
    std::vector<std::uint8_t> raw{'[', '1', ',', '2', ']'};
    EXPECT_TRUE(from_json_bytes<fx::WindowSize>(std::span<const std::uint8_t>(raw)));
}

// The scan checks UTF-8 as it goes, eight bytes at a time over plain runs:
// every sequence, valid or not, at every place in and around a word, with
// escapes and a closing quote nearby, is judged as the UTF-8 layer judges it.
TEST(Reader, StringsAreCheckedAsUtf8WhereverTheBytesFall) {
    // The first three are valid, with two, three and four bytes. The others are a byte that cannot
    // occur, sequences cut short, overlong forms, a surrogate, a value above U+10FFFF and a
    // continuation byte on its own.
    const std::vector<std::string> pieces = {
        "\xc3\xa9", "\xea\xb9\x80", "\xf0\x9f\x98\x80", "\xff", "\xc3", "\xe0\x80\xa0", "\xed\xa0\x80",
        "\xf4\x90\x80\x80", "\xea\xb9", "\x80", "\xc0\xaf", "\xf0\x9f\x98",
    };
    for (const auto& piece : pieces) {
        // 33 plain bytes in front are enough to put the piece at each offset of an eight-byte word
        // several times over, and on both sides of a sixteen-byte boundary.
        for (std::size_t before = 0; before <= 33; ++before) {
            for (const std::string after : {"", "x", "tail bytes", "\\n", "\\u00e9z"}) {
                const std::string body = std::string(before, 'a') + piece + after;
                const std::string input = "\"" + body + "\"";
                auto read = from_json_bytes<std::string>(input);
                // What the string stands for once its escapes are decoded.
                std::string decoded = std::string(before, 'a') + piece;
                // The doubled backslash makes this an escape in the input, so the string read must
                // hold a real newline. An escape decodes to a complete character and cannot finish
                // a sequence cut off before it, so judging the decoded text gives the same answer
                // as judging the raw bytes.
                if (after == "\\n") decoded += "\n";
                else if (after == "\\u00e9z") decoded += "\xc3\xa9z";
                else decoded += after;
                // The expected outcome comes from the UTF-8 layer and not from a hand-kept list of
                // valid pieces.
                if (utf8::is_valid(decoded)) {
                    ASSERT_TRUE(read.has_value()) << body << ": " << read.error().message();
                    EXPECT_EQ(*read, decoded);
                } else {
                    ASSERT_FALSE(read.has_value()) << body;
                    // The failure is placed at the closing quote, the last byte of the input,
                    // wherever the bad byte is.
                    EXPECT_EQ(read.error().message(),
                              "invalid unicode code point at line 1 column " + std::to_string(input.size()));
                }
                // As a list's element with more after it (the quick scan of
                // short strings sees sixteen bytes), it fails at the same place.
                const std::string list = "[" + input + R"(,"and more than sixteen bytes"])";
                // The opening bracket moves the closing quote one column on, hence 1 +
                // input.size() below.
                auto element = from_json_bytes<std::vector<std::string>>(list);
                if (read) {
                    ASSERT_TRUE(element.has_value()) << body << ": " << element.error().message();
                    EXPECT_EQ(element->front(), decoded);
                } else {
                    ASSERT_FALSE(element.has_value()) << body;
                    EXPECT_EQ(element.error().message(),
                              "invalid unicode code point at line 1 column " + std::to_string(1 + input.size()));
                }
                // Skipped, the same string fails the same way.
                const std::string member = R"({"x":)" + input + R"(,"width":1,"height":2})";
                // WindowSize has no member x, so the string is skipped. The prefix {"x": takes
                // five bytes, which gives the 5 in the column.
                EXPECT_EQ(outcome<fx::WindowSize>(member, Input::bytes),
                          read ? "ok" : "invalid unicode code point at line 1 column " + std::to_string(5 + input.size()))
                    << body;
            }
        }
    }
}

TEST(Reader, FoundStringsAreQuotedWithEscapes) {
    // The string is decoded and then escaped again for the message. The column counts the input as
    // written, 11 bytes with both quotes.
    EXPECT_EQ(outcome<std::uint8_t>(R"("a\"b\\c\n")"),
              R"(invalid type: string "a\"b\\c\n", expected u8 at line 1 column 11)");
}

// Values read into records count towards the nesting limit.
struct Nest {
    // A vector of the type still being declared is allowed as a member since C++17. With the codec
    // below, a Nest is nothing but nested lists: [[],[]] is one holding two empty ones.
    std::vector<Nest> inner;
};

}  // namespace

// Writes and reads the inner list directly, so one bracket in the text is one level of Nest. It
// has to stand in a namespace enclosing dovu::json and before the first use of the codec, which is
// why the unnamed namespace is interrupted.
template <>
struct dovu::json::Codec<Nest> {
    void write(Writer& w, const Nest& n) const { ListCodec<Nest>{}.write(w, n.inner); }
    bool read(Reader& r, Nest& n) const { return ListCodec<Nest>{}.read(r, n.inner); }
};

namespace {

TEST(Reader, NestingLimitAppliesToValuesButNotToSkippedMembers) {
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // 127 levels are the deepest accepted. One more fails at its opening bracket, the 128th byte.
    EXPECT_EQ(outcome<Nest>(nested(127)), "ok");
    EXPECT_EQ(outcome<Nest>(nested(128)), "recursion limit exceeded at line 1 column 128");
    // Objects count as well.
    EXPECT_EQ(outcome<fx::Document>(R"({"blocks":[{"Text":{"style":{"Task":{"checked":true}},"text":""}}]})"), "ok");

    // Far beyond the limit, yet accepted because the member is skipped. A skip that called itself
    // once per level would risk running out of stack here, so this also guards how skipping is
    // done.
    const std::string deep = nested(100000);
    EXPECT_EQ(outcome<fx::WindowSize>(R"({"width":1,"x":)" + deep + R"(,"height":2})"), "ok");
    std::string objects;
    // The same depth built from objects, since lists and objects have to be tracked apart to match
    // the right closing bracket.
    for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
    objects += "1";
    objects += std::string(100000, '}');
    EXPECT_EQ(outcome<fx::WindowSize>(R"({"width":1,"height":2,"x":)" + objects + "}"), "ok");
    // The 26 bytes before the brackets and the 100000 brackets give the column, and the message
    // names the innermost thing still open.
    EXPECT_EQ(outcome<fx::WindowSize>(R"({"width":1,"height":2,"x":)" + std::string(100000, '[')),
              "EOF while parsing a list at line 1 column 100026");
}

TEST(Reader, SkippedMembersMustBeWellFormed) {
    run_table<fx::WindowSize>({
        {R"({"x":[1,2,],"width":1,"height":2})", "expected value at line 1 column 11"},
        {R"({"x":{"a":1,},"width":1,"height":2})", "key must be a string at line 1 column 13"},
        {R"({"x":[1 2],"width":1,"height":2})", "expected `,` or `]` at line 1 column 9"},
        {R"({"x":{"a" 1},"width":1,"height":2})", "expected `:` at line 1 column 11"},
        {R"({"x":01,"width":1,"height":2})", "invalid number at line 1 column 7"},
        {R"({"x":"\q","width":1,"height":2})", "invalid escape at line 1 column 8"},
        {R"({"x":-,"width":1,"height":2})", "invalid number at line 1 column 7"},
        {R"({"x":1.5e+3,"y":"\ud800","width":1,"height":2})", "ok"},
        {R"({"x":tru,"width":1,"height":2})", "expected ident at line 1 column 9"},
        {R"({"x":{"a":[}],"width":1,"height":2})", "expected value at line 1 column 12"},
    });
}

// A member's value fails with the same text at the same place whether the
// member is read (HostNetwork's `address`) or skipped (WindowSize has none).
TEST(Reader, SkippedValuesFailLikeReadValues) {
    // Most cases leave the value unfinished or malformed. The literal with \x01 is split in two
    // because the b after it would otherwise be taken as a further hexadecimal digit.
    const std::vector<std::string> values = {
        "\"\xff\"", "\"ab\xe0\x80\xa0\"", "\"a\\n\xc3\"", "\"\xed\xa0\x80\"",  // invalid UTF-8
        "\"a\x01" "b\"", "\"\x1f\"",                                          // control characters
        "\"\\q\"", "\"\\u12\"", "\"\\u12g4\"", "\"abc",                     // escapes, end of input
        "1.", "1.}", "-", "-}", "1e", "1e+", "1e}", "01", "0.e1", "tru", "nul",  // numbers and words
    };
    for (Input kind : {Input::text, Input::bytes}) {
        for (const auto& v : values) {
            // The object is left open after the value. That way even the strings with invalid
            // UTF-8, which Input::text lets pass, end in a failure, and read is not "ok" for
            // either kind of input.
            const std::string read = outcome<fx::HostNetwork>(R"({"address":)" + v, kind);
            EXPECT_NE(read, "ok") << v;
            // The same text goes to a record without an address member, and the failure of the
            // reading path is the expected value for the skipping path.
            EXPECT_EQ(outcome<fx::WindowSize>(R"({"address":)" + v, kind), read) << v;
        }
    }
    // Fixed positions for a few of these, since the loop above would also pass if both paths were
    // wrong in the same way.
    run_table<fx::WindowSize>(
        {
            {"{\"x\":\"\xff\",\"width\":1,\"height\":2}", "invalid unicode code point at line 1 column 8"},
            {R"({"x":1.)", "EOF while parsing a value at line 1 column 7"},
            {R"({"x":-)", "EOF while parsing a value at line 1 column 6"},
            {R"({"x":1e+)", "EOF while parsing a value at line 1 column 8"},
            {"{\"x\":\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
        },
        Input::bytes);
}

TEST(Reader, Enumerations) {
    // A value that is neither a string nor an object is refused as "expected value" at its first
    // byte. The object form takes one member: a second one fails at column 11, the end of the
    // first value, before its name is looked at. The null is required, so even an empty object is
    // an invalid type.
    run_table<fx::Color>({
        {R"("Red")", "ok"},
        {R"({"Red":null})", "ok"},
        {R"( { "Red" : null } )", "ok"},
        {R"({"Red":1})", "invalid type: integer `1`, expected unit at line 1 column 8"},
        {R"({"Red":{}})", "invalid type: map, expected unit at line 1 column 8"},
        {R"("red")", "unknown variant `red`, expected one of `Gray`, `Red`, `Amber` at line 1 column 5"},
        {R"({"red":null})", "unknown variant `red`, expected one of `Gray`, `Red`, `Amber` at line 1 column 6"},
        {R"({"Red":null,"Gray":null})", "expected value at line 1 column 11"},
        {R"({"Red":null)", "EOF while parsing an object at line 1 column 11"},
        {R"({})", "expected value at line 1 column 2"},
        {R"({1:null})", "invalid type: integer `1`, expected variant identifier at line 1 column 2"},
        {R"(1)", "expected value at line 1 column 1"},
        {R"(null)", "expected value at line 1 column 1"},
        {R"(["Red"])", "expected value at line 1 column 1"},
        {R"()", "EOF while parsing a value at line 1 column 0"},
    });
    // The list of names changes its wording with their number: one stands alone, two are joined by
    // "or", and three are introduced by "one of". These rows cover one and two.
    run_table<fx::Side>({{R"("Up")", "unknown variant `Up`, expected `Left` or `Right` at line 1 column 4"}});
    run_table<fx::Permission>({{R"("memo")", "unknown variant `memo`, expected `memo.create` at line 1 column 6"}});
    run_table<fx::One>({{R"("b")", "unknown variant `b`, expected `a` at line 1 column 3"}});
    // The null belongs to the optional and means none; the enumeration by itself refuses it.
    run_table<std::optional<fx::Color>>({{"null", "ok"}, {R"("Gray")", "ok"}});
}

TEST(Reader, VariantsWithData) {
    // Stale has no data and takes a string or a null member. Saved needs its payload, so the bare
    // string is refused even though the name is known.
    run_table<fx::Reply>({
        {R"({"Saved":"abc"})", "ok"},
        {R"("Stale")", "ok"},
        {R"({"Stale":null})", "ok"},
        {R"({"Stale":{}})", "invalid type: map, expected unit at line 1 column 10"},
        {R"("Saved")", "invalid type: unit variant, expected newtype variant at line 1 column 7"},
        {R"({"Saved":1})", "invalid type: integer `1`, expected a string at line 1 column 10"},
        {R"({"Nope":1})", "unknown variant `Nope`, expected one of `Saved`, `Stale`, `Error` at line 1 column 7"},
    });
    // Inside a list the failure is placed after the separator has been passed: at the closing
    // bracket, 9, in the first row, and in the second behind the comma at 10 and the space at 11.
    run_table<std::vector<fx::Reply>>({
        {R"(["Saved"])", "invalid type: unit variant, expected newtype variant at line 1 column 9"},
        {R"(["Saved" , 1])", "invalid type: unit variant, expected newtype variant at line 1 column 11"},
    });
    // A struct variant reads its payload like a record, from an object or an array, but the
    // failures name TextStyle::Task instead of struct Task.
    run_table<fx::Style>({
        {R"("Task")", "invalid type: unit variant, expected struct variant at line 1 column 6"},
        {R"({"Task":{}})", "missing field `checked` at line 1 column 10"},
        {R"({"Task":[true]})", "ok"},
        {R"({"Task":[]})", "invalid length 0, expected struct variant TextStyle::Task with 1 element at line 1 column 10"},
        {R"({"Task":null})", "invalid type: null, expected struct variant TextStyle::Task at line 1 column 12"},
    });
    // A text block given as an array may stop after style and text; with the style alone the
    // length reported is 1. The second member Image is refused at column 36, the bracket closing
    // the first payload. A null format is an error although the field has a default: defaults
    // stand in for missing members, not for null ones.
    run_table<fx::Document>({
        {R"({"blocks":[{"Text":["Paragraph","x"]}]})", "ok"},
        {R"({"blocks":[{"Text":["Paragraph"]}]})",
         "invalid length 1, expected struct variant Block::Text with 5 elements at line 1 column 32"},
        {R"({"blocks":["Text"]})", "invalid type: unit variant, expected struct variant at line 1 column 18"},
        {R"({"blocks":["Image"]})", "invalid type: unit variant, expected newtype variant at line 1 column 19"},
        {R"({"blocks":[{"Text":["Paragraph","x"],"Image":{}}]})", "expected value at line 1 column 36"},
        {R"({"blocks":[{"Txt":{}}]})", "unknown variant `Txt`, expected `Text` or `Image` at line 1 column 17"},
        {R"({"blocks":[{"Text":{"style":"Paragraph","text":"","format":null}}]})",
         "invalid type: null, expected struct BlockFormat at line 1 column 63"},
        {R"({"blocks":[{"Text":{"style":"Paragraph","text":"","colors":[{"start":0,"end":1,"len":1}]}}]})",
         "unknown field `len`, expected `start` or `end` at line 1 column 84"},
    });
    auto d = from_json_text<fx::Document>(R"({"blocks":[{"Text":["Paragraph","x"]},{"Image":{"id":"{00000000-0000-0000-0000-00000000000A}","name":"n"}}]})");
    ASSERT_TRUE(d) << d.error().message();
    ASSERT_EQ(d->blocks.size(), 2u);
    EXPECT_EQ(std::get<fx::TextBlock>(d->blocks[0]).text, "x");
    // The id was given in braces with a capital A and is written back in lower case without the
    // braces.
    EXPECT_EQ(std::get<fx::ImageBlock>(d->blocks[1]).image.id.to_string(), "00000000-0000-0000-0000-00000000000a");
}

TEST(Reader, FailedReadsLeaveTheTargetUntouched) {
    // The width 5 is read without trouble before the missing height is noticed at the end. The old
    // pair must survive whole, so a half-read record may not be written into the target field by
    // field.
    fx::WindowSize w{1, 2};
    Reader r(R"({"width":5})", Input::text);
    EXPECT_FALSE(r.finish(r.value(w)));
    EXPECT_EQ(w, (fx::WindowSize{1, 2}));
}

}  // namespace

namespace {

// Damaged input never crashes the reader, and whatever it accepts writes and
// reads back to the same text.
TEST(Reader, DamagedInputIsRefusedOrReadConsistently) {
    // Touches many paths at once: both kinds of block, a struct variant, an enumeration, a null
    // optional, a surrogate pair, an id without hyphens and an unknown member x that is skipped.
    const std::string good =
        R"({"blocks":[{"Text":{"style":{"Task":{"checked":true}},"text":"a\"b\u00e9\ud83d\ude00","format":)"
        R"({"indent":2,"foreground":"Red","background":null},"colors":[{"start":0,"end":1}],"code_language":"c"}},)"
        R"({"Image":{"id":"0123456789abcdef0123456789abcdef","name":"n","caption":"c","size_percent":5}}],"x":[1e5,-0.5,{}]})";
    // If the undamaged text did not read, the rounds below would be refused for the wrong reason.
    ASSERT_TRUE(from_json_bytes<fx::Document>(good));
    std::uint64_t seed = 12345;
    auto next = [&] {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        // The low bits of such a generator repeat after short cycles, so the upper 31 are used.
        // The fixed seed gives the same 4000 damaged texts on each run.
        return seed >> 33;
    };
    // Mostly characters that mean something in JSON, so that the damage often stays nearly valid.
    // The last two bytes break UTF-8 or leave a sequence unfinished.
    const char alphabet[] = "{}[]\",:\\u0123456789eE.-+ \ntfnrlx\xff\xc3";
    int accepted = 0;
    for (int round = 0; round < 4000; ++round) {
        std::string s = good;
        int edits = 1 + static_cast<int>(next() % 3);
        for (int e = 0; e < edits; ++e) {
            // Relies on the text not being empty; the check at the end of the loop body keeps it
            // so.
            std::size_t at = next() % s.size();
            switch (next() % 3) {
                // The array ends in a terminating zero byte, which the - 1 leaves out of the
                // choice.
                case 0: s[at] = alphabet[next() % (sizeof alphabet - 1)]; break;
                // Removes one to four bytes; std::string stops at its end if fewer are left.
                case 1: s.erase(at, 1 + next() % 4); break;
                default: s.insert(at, 1, alphabet[next() % (sizeof alphabet - 1)]); break;
            }
            if (s.empty()) s = "{";
        }
        auto doc = from_json_bytes<fx::Document>(s);
        if (!doc) {
            // A refusal must carry a position, whatever the damage was.
            EXPECT_NE(doc.error().message().find(" at line "), std::string::npos) << s;
            continue;
        }
        ++accepted;
        const std::string written = to_json_string(*doc);
        auto again = from_json_bytes<fx::Document>(written);
        ASSERT_TRUE(again) << written;
        // The two written texts are compared, not the damaged input, because writing drops unknown
        // members and omitted defaults and so may rightly differ from what was read.
        EXPECT_EQ(to_json_string(*again), written);
    }
    // Without an accepted text the round trip above would not have been tested in any round.
    EXPECT_GT(accepted, 0);
}

}  // namespace
