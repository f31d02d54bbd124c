#include <gtest/gtest.h>

#include <string>

#include "document/markdown.hpp"

namespace dovu {
namespace {

using K = TextStyle::Kind;

struct Expected {
    TextStyle style;
    std::string text;
    std::optional<std::string> language = std::nullopt;
};

void expect_blocks(const Document& doc, const std::vector<Expected>& expected, const std::string& name) {
    ASSERT_EQ(doc.blocks.size(), expected.size()) << name;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const TextBlock* block = doc.blocks[i].as_text();
        ASSERT_NE(block, nullptr) << name;
        EXPECT_EQ(block->style, expected[i].style) << name << " block " << i;
        EXPECT_EQ(block->text, expected[i].text) << name << " block " << i;
        EXPECT_EQ(block->code_language, expected[i].language) << name << " block " << i;
        EXPECT_EQ(block->format, BlockFormat{}) << name;
        EXPECT_TRUE(block->colors.empty()) << name;
    }
}

TEST(ClassifyMarkdownLine, Prefixes) {
    struct Case {
        const char* line;
        TextStyle style;
        const char* text;
    };
    const Case cases[] = {
        {"- [ ] buy", TextStyle::task(false), "buy"},
        {"- [x] done", TextStyle::task(true), "done"},
        {"- [X] done", TextStyle::task(true), "done"},
        {"- [ ] ", TextStyle::task(false), ""},
        {"- [ ]", K::Bullet, "[ ]"},
        {"# Title", K::Heading1, "Title"},
        {"## Sub", K::Heading2, "Sub"},
        {"### Third", K::Heading3, "Third"},
        {"#### Four", K::Paragraph, "#### Four"},
        {"#tag", K::Paragraph, "#tag"},
        {"- item", K::Bullet, "item"},
        {"* item", K::Bullet, "item"},
        {"> quoted", K::Quote, "quoted"},
        {"12. milk", K::Numbered, "milk"},
        {"1.5. x", K::Paragraph, "1.5. x"},
        {"1) x", K::Paragraph, "1) x"},
        {". x", K::Paragraph, ". x"},
        {"3.x 4. y", K::Paragraph, "3.x 4. y"},
        {"  - indented", K::Paragraph, "  - indented"},
        {"", K::Paragraph, ""},
    };
    for (const Case& c : cases) {
        const ClassifiedLine got = classify_markdown_line(c.line);
        EXPECT_EQ(got.style, c.style) << c.line;
        EXPECT_EQ(got.text, c.text) << c.line;
    }
}

TEST(MarkdownToDocument, Conversion) {
    struct Case {
        const char* name;
        std::string markdown;
        std::vector<Expected> blocks;
    };
    const std::vector<Case> cases = {
        {"empty text", "", {{K::Paragraph, ""}}},
        {"trailing line feed", "# A\n", {{K::Heading1, "A"}, {K::Paragraph, ""}}},
        {"carriage returns", "- a\r\n> b\r\nc\r\r\n", {{K::Bullet, "a"}, {K::Quote, "b"}, {K::Paragraph, "c\r"}, {K::Paragraph, ""}}},
        {"fence with info string", "```diff extra\n+a\n-b\n```", {{K::Code, "+a\n-b", "diff"}}},
        {"fence info after white space", "~~~   rust  \nx\n~~~", {{K::Code, "x", "rust"}}},
        {"fence without body", "```\n```\nafter", {{K::Code, "", std::nullopt}, {K::Paragraph, "after"}}},
        {"blank info string", "``` \t\n```", {{K::Code, "", std::nullopt}}},
        {"indented fence strips its indentation", "  ```\n a\n   b\nc\n  ```", {{K::Code, "a\n b\nc"}}},
        {"four backticks not closed by three", "````\na\n```\n`````", {{K::Code, "a\n```"}}},
        {"closing fence may have trailing white space", "```\na\n```  \xe3\x80\x80\nb",
         {{K::Code, "a"}, {K::Paragraph, "b"}}},
        {"closing fence with text is a body line", "```\n``` x\n```", {{K::Code, "``` x"}}},
        {"tilde not closed by backticks", "~~~\na\n```", {{K::Paragraph, "~~~"}, {K::Paragraph, "a"}, {K::Paragraph, "```"}}},
        {"backtick in info string is no fence", "```a`b\nx\n```", {{K::Paragraph, "```a`b"}, {K::Paragraph, "x"}, {K::Paragraph, "```"}}},
        {"tilde info may hold backticks", "~~~a`b\nx\n~~~", {{K::Code, "x", "a`b"}}},
        {"fence indented by four is a paragraph", "    ```\nx\n```", {{K::Paragraph, "    ```"}, {K::Paragraph, "x"}, {K::Paragraph, "```"}}},
        {"tab before a fence", "\t```\nx\n```", {{K::Paragraph, "\t```"}, {K::Paragraph, "x"}, {K::Paragraph, "```"}}},
        {"unclosed fence", "```py\n# a\n- b", {{K::Paragraph, "```py"}, {K::Heading1, "a"}, {K::Bullet, "b"}}},
        {"unclosed fence, a later fence opens", "````\n```\nx\n```", {{K::Paragraph, "````"}, {K::Code, "x"}}},
        {"closing fence indented by four is a body line", "```\n    ```\n```", {{K::Code, "    ```"}}},
        {"body lines are not classified", "```\n# h\n- [ ] t\n```", {{K::Code, "# h\n- [ ] t"}}},
        {"only spaces is a paragraph", "   ", {{K::Paragraph, "   "}}},
    };
    for (const Case& c : cases) expect_blocks(markdown_to_document(c.markdown), c.blocks, c.name);
}

TEST(MarkdownToDocument, ManyUnclosedFencesStayLinear) {
    // Each line opens a fence that nothing closes; a naive search would look
    // at every later line for each of them.
    std::string text;
    const int lines = 200000;
    for (int i = 0; i < lines; ++i) text += "```x\n";
    const Document doc = markdown_to_document(text);
    ASSERT_EQ(doc.blocks.size(), static_cast<std::size_t>(lines) + 1);
    EXPECT_EQ(doc.blocks.front().as_text()->text, "```x");
}

TEST(NextFenceLine, StripsUpToTheIndent) {
    EXPECT_EQ(next_fence_line("    a", 2), "  a");
    EXPECT_EQ(next_fence_line(" a", 3), "a");
    EXPECT_EQ(next_fence_line("\t a", 3), "\t a");
}

}  // namespace
}  // namespace dovu
