/*
 * Pins down the exact text and the exact error messages of the URL-safe and the standard base64
 * functions. The tables run both directions for known pairs, then feed each decoder text that its
 * encoder would not produce. Decoding is expected to be strict, so that one byte string has one
 * accepted spelling per alphabet.
 */
#include "records/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dovu {
namespace {

struct RoundTrip {
    std::string bytes;
    std::string url;
    std::string standard;
};

TEST(Base64, EncodesAndDecodesBothAlphabets) {
    // The rows cover each remainder of the length modulo 3. The bytes fb ff bf split into the
    // six-bit values 62, 63, 62, 63, the two places where the alphabets differ. Explicit lengths
    // keep the zero byte in the last row.
    const std::vector<RoundTrip> cases = {
        {"", "", ""},
        {"f", "Zg", "Zg=="},
        {"fo", "Zm8", "Zm8="},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg", "Zm9vYg=="},
        {"fooba", "Zm9vYmE", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
        {std::string("\xfb\xff\xbf", 3), "-_-_", "+/+/"},
        {std::string("\0\x01\xfe", 3), "AAH-", "AAH+"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(encode_base64url(c.bytes), c.url);
        EXPECT_EQ(encode_base64(c.bytes), c.standard);
        ASSERT_TRUE(decode_base64url(c.url).has_value());
        EXPECT_EQ(*decode_base64url(c.url), c.bytes);
        ASSERT_TRUE(decode_base64(c.standard).has_value());
        EXPECT_EQ(*decode_base64(c.standard), c.bytes);
    }
}

TEST(Base64, KeyAndSignatureLengths) {
    const std::string key(32, '\x5a');
    const std::string signature(64, '\xa5');
    // 32 bytes are ten groups of three, giving 40 characters, and two spare bytes that take 3
    // more: 43. Likewise 64 bytes give 84 + 2 = 86.
    EXPECT_EQ(encode_base64url(key).size(), 43u);
    EXPECT_EQ(encode_base64url(signature).size(), 86u);
    EXPECT_EQ(encode_base64url(key).find('='), std::string::npos);
}

struct Refusal {
    std::string text;
    std::string message;
};

TEST(Base64, UrlSafeRefusesEverythingItNeverWrites) {
    // A length of 4n+1 can't occur, so five characters fail on length before the newline is looked
    // at. In "Zh" the h is 100001, but one byte uses just its top two bits, and the other four
    // must be zero.
    const std::vector<Refusal> cases = {
        {"Zg==", "unexpected base64 padding at offset 2"},
        {"Zm8=", "unexpected base64 padding at offset 3"},
        {"Zm+v", "invalid base64 character at offset 2"},
        {"Zm/v", "invalid base64 character at offset 2"},
        {"Zm9v\n", "invalid base64 length"},
        {"Zm 9", "invalid base64 character at offset 2"},
        {"Zm9vY", "invalid base64 length"},
        {"Zh", "invalid last base64 character at offset 1"},   // "f" with a stray bit
        {"Zm9", "invalid last base64 character at offset 2"},  // "fo" with a stray bit
        {"Zm\xc3\xa9", "invalid base64 character at offset 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto decoded = decode_base64url(c.text);
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error().message(), c.message);
    }
}

TEST(Base64, StandardRefusesNonCanonicalPadding) {
    // Here the length must be a multiple of four, and that is checked first: "Zg===" fails on
    // length, "Z===" on its padding.
    const std::vector<Refusal> cases = {
        {"Zg", "invalid base64 length"},
        {"Zg=", "invalid base64 length"},
        {"Zm8", "invalid base64 length"},
        {"Zg===", "invalid base64 length"},
        {"Z===", "unexpected base64 padding at offset 1"},
        {"====", "unexpected base64 padding at offset 0"},
        {"Zg==Zg==", "unexpected base64 padding at offset 2"},
        {"Zm=v", "unexpected base64 padding at offset 2"},
        {"Zh==", "invalid last base64 character at offset 1"},
        {"Zm9=", "invalid last base64 character at offset 2"},
        {"Zm-v", "invalid base64 character at offset 2"},
        {"Zm_v", "invalid base64 character at offset 2"},
        {"Zm9v\r\n", "invalid base64 length"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto decoded = decode_base64(c.text);
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error().message(), c.message);
    }
}

TEST(Base64, LargeInputRoundTrips) {
    std::string bytes;
    // 37 is odd, so each full run of 256 steps yields all byte values, and i >> 8 shifts the
    // pattern from run to run. The length leaves one byte over after the groups of three.
    for (int i = 0; i < 100000; ++i) bytes.push_back(static_cast<char>(i * 37 + (i >> 8)));
    EXPECT_EQ(*decode_base64(encode_base64(bytes)), bytes);
    EXPECT_EQ(*decode_base64url(encode_base64url(bytes)), bytes);
}

}  // namespace
}  // namespace dovu
