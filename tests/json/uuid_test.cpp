// Uuid text forms and the JSON reading of UUIDs.

#include <gtest/gtest.h>

#include <unordered_set>

#include "json/json.hpp"

using namespace dovu;

namespace {

// Five texts cover four layouts: bare digits, hyphenated, braced and URN, the last with its prefix
// in either case. Whatever the input looks like, the output is the lower-case hyphenated form.
TEST(Uuid, ReadsTheFourLayouts) {
    const char* expected = "67e55044-10b1-426f-9247-bb680e5fe0c8";
    for (const char* text : {"67e5504410b1426f9247bb680e5fe0c8", "67e55044-10b1-426f-9247-bb680e5fe0c8",
                             "{67E55044-10B1-426F-9247-BB680E5FE0C8}", "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
                             "URN:UUID:67E55044-10b1-426f-9247-bb680e5fe0c8"}) {
        auto id = Uuid::parse(text);
        ASSERT_TRUE(id) << text << ": " << id.error().message();
        EXPECT_EQ(id->to_string(), expected);
        // The text becomes a std::string first because a literal and a char pointer cannot be
        // added.
        auto json = json::from_json_text<Uuid>("\"" + std::string(text) + "\"");
        ASSERT_TRUE(json);
        EXPECT_EQ(json::to_json_string(*json), "\"" + std::string(expected) + "\"");
    }
    // Escapes are decoded first, also where the text is 36 bytes long, and
    // the written layout reads the same as a list's element.
    for (const char* text : {R"("67e55044-10b1-426f-9247-bb680e5fe0\u0063\u0038")", R"("67e55044\u002d10b1-426f-9247-bb680e5fe0c8")"}) {
        auto json = json::from_json_bytes<Uuid>(text);
        ASSERT_TRUE(json) << text << ": " << json.error().message();
        EXPECT_EQ(json->to_string(), expected);
    }
    auto list = json::from_json_bytes<std::vector<Uuid>>(
        R"(["67e55044-10b1-426f-9247-bb680e5fe0c8","67E55044-10B1-426F-9247-BB680E5FE0C8"])");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].to_string(), expected);
    EXPECT_EQ((*list)[1].to_string(), expected);
}

// Braces and the URN prefix are accepted only around the hyphenated form, not around 32 bare
// digits. The text ending in a hyphen has the right length, 36, and the right number of hyphens,
// but the last one is misplaced.
TEST(Uuid, RefusesOtherTexts) {
    for (const char* text : {"", "67e55044", "67e55044-10b1-426f-9247-bb680e5fe0c", "67e55044_10b1_426f_9247_bb680e5fe0c8",
                             "67e5504410b1426f9247bb680e5fe0cg", "(67e55044-10b1-426f-9247-bb680e5fe0c8)",
                             "67e55044-10b1-426f-9247bb680e5fe0c8-", "urn:uuid:67e5504410b1426f9247bb680e5fe0c8",
                             "{67e5504410b1426f9247bb680e5fe0c8}", "67e55044-10b1-426f-9247-bb680e5fe0c8 "}) {
        EXPECT_FALSE(Uuid::parse(text)) << text;
    }
    // Character positions in messages count from 1: the g is the last of 32 characters.
    EXPECT_EQ(Uuid::parse("67e5504410b1426f9247bb680e5fe0cg").error().message(),
              "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `g` at 32");
    // Groups count from 0, so group 4 is the fifth and last one, here one digit short.
    EXPECT_EQ(Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c").error().message(),
              "invalid group length in group 4: expected 12, found 11");
}

// Every byte value in every digit place of both digit layouts: exactly the
// hex digits of either case are taken, each for its own value.
TEST(Uuid, EveryDigitPlaceTakesExactlyTheHexDigits) {
    const std::string hyphenated = "00000000-0000-0000-0000-000000000000";
    const std::string simple(32, '0');
    for (const std::string& layout : {hyphenated, simple}) {
        std::size_t digit = 0;  // the place among the 32 digits
        for (std::size_t place = 0; place < layout.size(); ++place) {
            // Hyphens are passed over without advancing digit, so digit runs from 0 to 31 in both
            // layouts while place also counts the hyphens.
            if (layout[place] == '-') continue;
            for (int c = 0; c < 256; ++c) {
                std::string text = layout;
                // The string carries its own length, so byte 0 is tried like any other value and
                // does not cut the text short.
                text[place] = static_cast<char>(c);
                const int value = c >= '0' && c <= '9'   ? c - '0'
                                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                         : -1;
                auto id = Uuid::parse(text);
                // A hyphen put in a digit place has value -1 as well and must be refused.
                ASSERT_EQ(id.has_value(), value >= 0) << text;
                if (!id) continue;
                Uuid::Bytes expected{};
                // Two digits make a byte, the even one filling the high half. With 'a' at place 9
                // of the hyphenated layout, digit is 8, so byte 4 becomes 10 << 4, which is 0xa0,
                // and all other bytes stay zero.
                expected[digit / 2] = static_cast<std::uint8_t>(digit % 2 ? value : value << 4);
                ASSERT_EQ(id->bytes(), expected) << text;
            }
            ++digit;
        }
    }
}

TEST(Uuid, JsonErrors) {
    auto bad = json::from_json_text<Uuid>(R"("xyz")");
    ASSERT_FALSE(bad);
    // Two positions appear here: the first is the character within the UUID text, the second is
    // where the JSON string ends, its closing quote at column 5.
    EXPECT_EQ(bad.error().message(),
              "UUID parsing failed: invalid character: expected an optional prefix of `urn:uuid:` followed by "
              "[0-9a-fA-F-], found `x` at 1 at line 1 column 5");
    // 36 bytes between the quotes that are no UUID: the cause names the first
    // character that cannot occur, as for any other text.
    auto escaped = json::from_json_text<std::vector<Uuid>>(R"(["67e55044-10b1-426f-9247-bb680e5fe\"c8"])");
    ASSERT_FALSE(escaped);
    // The escaped quote is one character once decoded, the 34th, but two in the source. The column
    // counts source characters: the bracket, the opening quote and 37 characters of content put
    // the closing quote at 40.
    EXPECT_EQ(escaped.error().message(),
              "UUID parsing failed: invalid character: expected an optional prefix of `urn:uuid:` followed by "
              "[0-9a-fA-F-], found `\"` at 34 at line 1 column 40");
    auto num = json::from_json_text<Uuid>("5");
    ASSERT_FALSE(num);
    // A value of the wrong JSON type is reported without the "UUID parsing failed" prefix, as no
    // UUID text was ever parsed.
    EXPECT_EQ(num.error().message(), "invalid type: integer `5`, expected a formatted UUID string at line 1 column 1");
}

TEST(Uuid, ValueSemantics) {
    Uuid::Bytes b{};
    // Setting only the last byte shows the byte order: it supplies the last two digits of the
    // text, and the value sorts just after the nil UUID.
    b[15] = 1;
    Uuid one(b);
    EXPECT_TRUE(Uuid().is_nil());
    EXPECT_FALSE(one.is_nil());
    EXPECT_LT(Uuid(), one);
    EXPECT_EQ(one.simple(), "00000000000000000000000000000001");
    std::unordered_set<Uuid> set{one, Uuid(), one};
    // The repeated value collapses, which needs hashing and equality to agree.
    EXPECT_EQ(set.size(), 2u);
    EXPECT_EQ(Uuid::from_span(std::span<const std::uint8_t>(b.data(), 16)), one);
    // A span one byte short of 16 gives an empty result instead of a padded UUID.
    EXPECT_FALSE(Uuid::from_span(std::span<const std::uint8_t>(b.data(), 15)));
}

}  // namespace
