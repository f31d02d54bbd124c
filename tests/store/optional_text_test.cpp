#include "store/optional_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace dovu {
namespace {

// A note's alias and icon are kept in this type; everything that reads them
// was written against std::optional<std::string>, so the two must agree.
TEST(OptionalText, AgreesWithTheOptionalItStandsFor) {
    // Kept in place up to 14 bytes, beyond on the heap.
    const std::vector<std::optional<std::string>> values = {
        std::nullopt, std::string(), std::string("Plans"), std::string("🌱"), std::string(14, 'x'),
        std::string(15, 'x'), std::string(40, 'x'), std::string("x\0y", 3)};
    for (const auto& a : values) {
        const OptionalText text(a);
        EXPECT_EQ(text.has_value(), a.has_value());
        EXPECT_EQ(static_cast<std::optional<std::string>>(text), a);
        EXPECT_EQ(text.value_or("-"), a.value_or("-"));
        for (const auto& b : values) {
            EXPECT_EQ(text == OptionalText(b), a == b) << text << " against " << OptionalText(b);
            EXPECT_EQ(text == b, a == b);
        }
        EXPECT_EQ(text == std::nullopt, !a.has_value());
        EXPECT_EQ(text == "Plans", a == std::optional<std::string>("Plans"));
    }
    EXPECT_THROW((void)OptionalText().value(), std::bad_optional_access);
}

// Copies are texts of their own: a note copied for a thread and then
// renamed leaves the copy as it was.
TEST(OptionalText, ACopyIsATextOfItsOwn) {
    OptionalText alias("Plans");
    OptionalText copy = alias;
    alias = "Plans for the whole of May";
    EXPECT_EQ(copy, "Plans");
    EXPECT_EQ(alias, "Plans for the whole of May");

    copy = alias;
    alias.reset();
    EXPECT_EQ(copy, "Plans for the whole of May");
    EXPECT_FALSE(alias.has_value());

    OptionalText moved = std::move(copy);
    EXPECT_EQ(moved, "Plans for the whole of May");
    EXPECT_FALSE(copy.has_value());  // NOLINT: what a move leaves is part of the type
    alias = std::nullopt;
    EXPECT_EQ(alias, std::nullopt);
    alias.emplace("Again");
    EXPECT_EQ(*alias, "Again");
}

}  // namespace
}  // namespace dovu
