/*
 * Checks JSON writing and reading driven by describe_json overloads, one for each described type.
 * An overload takes a Tag of its type and stands in that type's namespace, where
 * argument-dependent lookup can find it. Descriptions nest: Rec holds a list of Style, whose cases
 * lead on to Task and the name in Img. The tests compare whole output texts and whole error
 * messages, so field order and wording both count.
 */
#include <gtest/gtest.h>
#include "records/json/json.hpp"
namespace t {
struct WindowSize { float width = 0; float height = 0; };
inline auto describe_json(dovu::json::Tag<WindowSize>) {
    using namespace dovu::json;
    return record<WindowSize>("WindowSize", field("width", &WindowSize::width), field("height", &WindowSize::height));
}
}
TEST(Smoke, RoundTrip) {
    auto s = dovu::json::to_json(t::WindowSize{800, 600});
    ASSERT_TRUE(s);
    EXPECT_EQ(*s, R"({"width":800.0,"height":600.0})");
    auto r = dovu::json::from_json_text<t::WindowSize>(R"({"width":1})");
    ASSERT_FALSE(r);
    // The integer 1 passes for a float, so the first failure is the absent height, noticed at the
    // closing brace, which is character 11.
    EXPECT_EQ(r.error().message(), "missing field `height` at line 1 column 11");
}
namespace t {
enum class Color { Gray, Red };
inline auto describe_json(dovu::json::Tag<Color>) { return dovu::json::unit_enum<Color>("Color", {"Gray", "Red"}); }
struct Task { bool checked = false; };
inline auto describe_json(dovu::json::Tag<Task>) {
    using namespace dovu::json;
    return record<Task>("Task", field("checked", &Task::checked));
}
struct Para {};
struct Img { std::string name; };
using Style = std::variant<Para, Task, Img>;
inline auto describe_json(dovu::json::Tag<Style>) {
    using namespace dovu::json;
    // Cases pair with the alternatives of Style by position, so both lists must keep the same
    // order.
    return variant_enum<Style>("Style", unit_variant("Paragraph"), struct_variant("Task"), newtype_variant("Image", &Img::name));
}
struct Rec {
    std::optional<Color> color;
    std::vector<Style> styles;
    std::map<std::string, std::uint64_t> tags;
    std::uint8_t size = 100;
    std::optional<std::string> lang;
};
inline auto describe_json(dovu::json::Tag<Rec>) {
    using namespace dovu::json;
    return record<Rec>("Rec", field("color", &Rec::color), field("styles", &Rec::styles),
                       field("tags", &Rec::tags, map_of<std::uint64_t>(as_usize)).or_default().omit_when_empty(),
                       field("size", &Rec::size).default_value(100).omit_when_default(),
                       field("lang", &Rec::lang).or_default().omit_when_none());
}
}
TEST(Smoke, Variants) {
    t::Rec r;
    r.color = t::Color::Red;
    r.styles = {t::Para{}, t::Task{true}, t::Img{"x"}};
    auto s = dovu::json::to_json(r);
    ASSERT_TRUE(s);
    EXPECT_EQ(*s, R"({"color":"Red","styles":["Paragraph",{"Task":{"checked":true}},{"Image":"x"}]})");
    auto back = dovu::json::from_json_bytes<t::Rec>(*s);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->styles.size(), 3u);
    EXPECT_EQ(back->size, 100);
    auto bad = dovu::json::from_json_text<t::Rec>(R"({"color":"red","styles":[]})");
    ASSERT_FALSE(bad);
    // Names match by exact case, and column 14 is the closing quote of "red".
    EXPECT_EQ(bad.error().message(), "unknown variant `red`, expected `Gray` or `Red` at line 1 column 14");
}
