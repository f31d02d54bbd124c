/*
 * Pins down how an error carries its message, its causes and its kind, and how two text forms are
 * built from them. A failure starts as a single message; with_error_context turns that message
 * into the first cause and puts its own text in front, so the outermost context is read first.
 * one_line joins the chain on one line, while report lists it under a heading. The kind travels
 * beside the text and survives the wrapping, and a successful result passes through unchanged.
 */
#include "error/error.hpp"

#include <gtest/gtest.h>

using dovu::Error;
using dovu::Result;

namespace {
Result<int> failing(std::string msg) { return dovu::fail(std::move(msg)); }
}  // namespace

TEST(Error, MessageAloneHasNoCausedBySection) {
    Error e("Usage: dovu [path]");
    EXPECT_EQ(e.plain(), "Usage: dovu [path]");
    EXPECT_EQ(e.one_line(), "Usage: dovu [path]");
    EXPECT_EQ(e.report(), "Usage: dovu [path]");
}

TEST(Error, OneContextGivesOneUnnumberedCause) {
    auto r = dovu::with_error_context(failing("No such file or directory (os error 2)"),
                                      "Could not open the database. /x/dovu.sqlite3");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().one_line(),
              "Could not open the database. /x/dovu.sqlite3: No such file or directory (os error 2)");
    EXPECT_EQ(r.error().report(),
              "Could not open the database. /x/dovu.sqlite3\n\nCaused by:\n    No such file or directory (os error 2)");
}

TEST(Error, TwoContextsGiveNumberedCausesOutermostFirst) {
    // The inner call runs first, so its text ends up next to the original failure. The context may
    // be a string or a callable that returns one, and with two causes the report numbers them from
    // 0.
    auto r = dovu::with_error_context(dovu::with_error_context(failing("disk I/O error"), "inner"),
                                      [] { return std::string("outer"); });
    ASSERT_FALSE(r);
    ASSERT_EQ(r.error().causes().size(), 2u);
    EXPECT_EQ(r.error().one_line(), "outer: inner: disk I/O error");
    EXPECT_EQ(r.error().report(), "outer\n\nCaused by:\n    0: inner\n    1: disk I/O error");
}

TEST(Error, NumbersLineUpAndMultiLineCausesIndent) {
    std::vector<std::string> causes;
    for (int i = 0; i < 11; ++i) causes.push_back("c" + std::to_string(i));
    // Eleven causes end at index 10, so the numbers take two columns: 0 stands after five spaces,
    // 10 after four. The second line of a cause starts under its text, at 4 + 2 + 2 = 8 columns.
    causes[0] = "first\nsecond";
    Error e("top", causes);
    const std::string r = e.report();
    EXPECT_NE(r.find("\n     0: first\n        second\n     1: c1"), std::string::npos) << r;
    EXPECT_NE(r.find("\n    10: c10"), std::string::npos) << r;
}

TEST(Error, SuccessPassesThroughWithoutCallingTheContext) {
    bool called = false;
    Result<int> ok = 7;
    auto r = dovu::with_error_context(std::move(ok), [&] { called = true; return std::string("x"); });
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 7);
    EXPECT_FALSE(called);
}

// The one-line form reads as sentences: a message that ends a sentence is
// followed by its cause after a space, any other after ": ".
TEST(Error, OneLineJoinsASentenceAndItsCauseAsTwoSentences) {
    struct Case {
        std::string message;
        std::vector<std::string> causes;
        std::string expected;
    };
    // Each join looks only at the part before it: "Outer." is followed by a space, but "inner" has
    // no end mark and gets ": ". An ellipsis does not count as the end of a sentence.
    const std::vector<Case> cases = {
        {"Could not open the hosting port.", {"bind: Address already in use"},
         "Could not open the hosting port. bind: Address already in use"},
        {"Could not read the image dimensions.", {"invalid PNG header"},
         "Could not read the image dimensions. invalid PNG header"},
        {"이미지 크기를 읽을 수 없습니다.", {"invalid PNG header"}, "이미지 크기를 읽을 수 없습니다. invalid PNG header"},
        {"Replace it?", {"x"}, "Replace it? x"},
        {"Stop!", {"x"}, "Stop! x"},
        {"保存できません。", {"x"}, "保存できません。 x"},
        {"bind", {"Address already in use"}, "bind: Address already in use"},
        {"Loading…", {"x"}, "Loading…: x"},
        {"Outer.", {"inner", "disk I/O error."}, "Outer. inner: disk I/O error."},
        {"Outer.", {"Inner.", "disk I/O error"}, "Outer. Inner. disk I/O error"},
    };
    for (const Case& c : cases) EXPECT_EQ(Error(c.message, c.causes).one_line(), c.expected) << c.message;
}

TEST(Error, AKindIsKeptUnderEveryContext) {
    EXPECT_EQ(Error("plain").kind(), dovu::ErrorKind::other);
    Error timed_out("the wait ran out", dovu::ErrorKind::timed_out);
    EXPECT_EQ(timed_out.kind(), dovu::ErrorKind::timed_out);
    Error refused = Error("connect: Connection refused").with_kind(dovu::ErrorKind::refused);
    EXPECT_EQ(refused.message(), "connect: Connection refused");
    auto r = dovu::with_error_context(
        dovu::with_error_context(Result<int>(dovu::fail(std::move(refused))), "inner"), "outer");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), dovu::ErrorKind::refused);
    EXPECT_EQ(r.error().one_line(), "outer: inner: connect: Connection refused");
}
