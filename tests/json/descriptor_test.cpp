// The descriptor features other records lean on: projections, custom codecs,
// omit predicates, declared defaults, top-level plain values.

#include <gtest/gtest.h>

#include "json/fixtures.hpp"

using namespace dovu;
using namespace dovu::json;

namespace {

// A byte field carried as hexadecimal text by a codec of its own.
struct Blob {
    std::vector<std::uint8_t> bytes;
    // describe_json below does not name this member, so the 7 that the first test puts here
    // appears in neither expected text.
    int hidden = 0;
    std::string label;
};

// A byte becomes two lowercase digits, high half first: 0xde gives digits[13] and digits[14],
// "de". The fixed width of two lets read_hex split the text again without separators.
void write_hex(Writer& w, const std::vector<std::uint8_t>& v) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (auto b : v) {
        s.push_back(digits[b >> 4]);
        s.push_back(digits[b & 15]);
    }
    w.string(s);
}

bool read_hex(Reader& r, std::vector<std::uint8_t>& v) {
    std::string s;
    if (!r.read_string(s)) return false;
    // Checked once the whole string has been read, so the failure is placed at the closing quote,
    // column 14 for {"bytes":"abc"}. The loop below takes two characters at a time and relies on
    // the even length.
    if (s.size() % 2 != 0) return r.error_here("odd number of hexadecimal digits");
    v.clear();
    for (std::size_t i = 0; i < s.size(); i += 2) v.push_back(static_cast<std::uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
    return true;
}

// The label is reached through a function returning a reference instead of a member pointer. Its
// default and its omission test name the same text, "none", so leaving it out on writing and
// filling it in on reading cancel out. Changing one without the other would make a round trip
// alter the label.
auto describe_json(Tag<Blob>) {
    return record<Blob>("Blob", field("bytes", &Blob::bytes, custom<std::vector<std::uint8_t>>(write_hex, read_hex)),
                        field_of<std::string>("label", [](auto& b) -> auto& { return b.label; })
                            .default_value("none")
                            .omit_if([](const std::string& s) { return s == "none"; }));
}

TEST(Descriptors, CustomCodecsAndProjections) {
    Blob b{{0xde, 0xad}, 7, "none"};
    EXPECT_EQ(to_json_string(b), R"({"bytes":"dead"})");
    b.label = "x";
    EXPECT_EQ(to_json_string(b), R"({"bytes":"dead","label":"x"})");
    auto back = from_json_text<Blob>(R"({"bytes":"0aff"})");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->bytes, (std::vector<std::uint8_t>{0x0a, 0xff}));
    EXPECT_EQ(back->label, "none");
    EXPECT_EQ(from_json_text<Blob>(R"({"bytes":"abc"})").error().message(),
              "odd number of hexadecimal digits at line 1 column 14");
}

TEST(Descriptors, TopLevelPlainValues) {
    auto catalog = from_json_bytes<std::map<std::string, std::string>>(R"({"app.title":"dovu","a":"b"})");
    ASSERT_TRUE(catalog);
    EXPECT_EQ(catalog->at("app.title"), "dovu");
    auto list = from_json_text<std::vector<fx::RemoteEntry>>(R"([{"endpoint":"h:1","title":"t","invitation":"i"}])");
    ASSERT_TRUE(list);
    EXPECT_EQ(to_json_string(*list), R"([{"endpoint":"h:1","title":"t","invitation":"i","favorite":false}])");
    auto text = from_json_bytes<std::string>(" \"/home/me\" \n");
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "/home/me");
}

TEST(Descriptors, ReaderAndWriterPrimitivesForHandWrittenCodecs) {
    std::string out;
    Writer w(out);
    w.begin_object();
    w.key("list");
    w.begin_array();
    w.u64(1);
    w.value(std::string("two"));
    w.null_value();
    w.end_array();
    w.key("n");
    w.i64(-3);
    w.end_object();
    EXPECT_EQ(out, R"({"list":[1,"two",null],"n":-3})");

    Reader r(out, Input::bytes);
    std::vector<std::string> seen;
    // The callback walks the object itself, and the order of calls matters: next_key, then
    // value_follows to get past the colon, then something that consumes the value, before the next
    // key is asked for. A false `more` is the normal end of the object, while a false return
    // reports a failure.
    auto st = r.finish(r.read_object("a map", [&](ObjectAccess& o) -> bool {
        for (;;) {
            std::string_view key;
            bool more = false;
            if (!o.next_key(key, more)) return false;
            if (!more) return true;
            seen.emplace_back(key);
            if (!o.value_follows()) return false;
            if (!r.skip_value()) return false;
        }
    }));
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(seen, (std::vector<std::string>{"list", "n"}));
}

}  // namespace

namespace {

TEST(Descriptors, PlainValues) {
    // The key b comes twice and the later value wins, so the array is replaced by false. The
    // members are written in key order, a before b, not in the order they were read.
    auto v = dovu::json::from_json_bytes<Value>(R"( {"b":[1,-2,0.5,"x",null,true],"a":{},"b":false} )");
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_EQ(to_json_string(*v), R"({"a":{},"b":false})");
    // The two integers are the largest unsigned and the smallest signed 64-bit values. A detour
    // through double would lose their last digits.
    auto list = from_json_text<Value>(R"([18446744073709551615,-9223372036854775808,1e+300,"\u00e9"])");
    ASSERT_TRUE(list);
    EXPECT_EQ(to_json_string(*list), "[18446744073709551615,-9223372036854775808,1e+300,\"\xc3\xa9\"]");
    // The limit trips on the 128th opening bracket, hence column 128, before a closing bracket is
    // seen.
    EXPECT_EQ(from_json_text<Value>(std::string(128, '[') + std::string(128, ']')).error().message(),
              "recursion limit exceeded at line 1 column 128");
    EXPECT_EQ(from_json_text<Value>("[1,]").error().message(), "trailing comma at line 1 column 4");
    EXPECT_EQ(from_json_text<Value>("").error().message(), "EOF while parsing a value at line 1 column 0");
}

}  // namespace

namespace {

// Alternatives that are the payload themselves, two of the same type. A
// variant of standard types alone has no namespace of ours for the lookup of
// describe_json, so it is described by specialising Describe.
using Answer = std::variant<std::string, std::monostate, std::string, std::optional<fx::Side>>;

}  // namespace

// An explicit specialisation has to stand in a namespace enclosing dovu::json, which is why the
// unnamed namespace is closed around it, and it must be declared before the first use that would
// instantiate Describe<Answer>.
template <>
struct dovu::json::Describe<Answer> {
    static auto describe() {
        // The names pair with the alternatives by position. Alternatives 0 and 2 are both strings,
        // so their order alone tells Saved from Error.
        return variant_enum<Answer>("Answer", newtype_variant("Saved"), unit_variant("Done"), newtype_variant("Error"),
                                    newtype_variant("Invoked"));
    }
};

namespace {

TEST(Descriptors, NewtypeVariantsHoldingTheAlternativeItself) {
    // Built by index because std::string occurs twice in Answer, which rules out choosing the
    // alternative by type.
    std::vector<Answer> all{Answer(std::in_place_index<0>, "r1"), Answer(std::in_place_index<1>),
                            Answer(std::in_place_index<2>, "bad \"x\"\n"), Answer(std::in_place_index<3>),
                            Answer(std::in_place_index<3>, fx::Side::Right)};
    const std::string text = to_json_string(all);
    EXPECT_EQ(text, R"([{"Saved":"r1"},"Done",{"Error":"bad \"x\"\n"},{"Invoked":null},{"Invoked":"Right"}])");
    auto back = from_json_bytes<std::vector<Answer>>(text);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, all);
    EXPECT_EQ(back->at(2).index(), 2u);
    EXPECT_EQ(from_json_text<Answer>(R"({"Invoked":{"Right":null}})").value(), Answer(std::in_place_index<3>, fx::Side::Right));
    EXPECT_EQ(from_json_text<Answer>(R"("Error")").error().message(),
              "invalid type: unit variant, expected newtype variant at line 1 column 7");
    EXPECT_EQ(from_json_text<Answer>(R"("Nope")").error().message(),
              "unknown variant `Nope`, expected one of `Saved`, `Done`, `Error`, `Invoked` at line 1 column 6");
}

}  // namespace
