/*
 * Checks the conversion of Markdown to document blocks at three levels: sorting a single line by
 * its prefix, taking the indentation off a fenced line, and converting a whole text. The whole
 * conversion is held against hand-written tables, run on a very long text of unclosed fences, and
 * compared on random texts with plain_conversion, a simple second implementation. That one calls
 * classify_markdown_line and next_fence_line itself, so a mistake in either would show on both
 * sides of the comparison; only their own tables pin them down.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "document/markdown.hpp"

namespace dovu {
namespace {

using K = TextStyle::Kind;

struct Expected {
    TextStyle style;
    std::string text;
    std::optional<std::string> language = std::nullopt;
};

// The count is checked first and ends the function, since the loop uses the same index for both
// lists. ASSERT returns from this helper only, so the caller still goes on to its next case.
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
    // A prefix counts only with its trailing space: "- [ ] " is an empty task, but "- [ ]" fails
    // as a task, still matches "- " and so becomes a bullet with the text "[ ]". A line with no
    // matching prefix stays whole as a paragraph, leading spaces included.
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
    // What follows the last line feed is a line even when empty, so "# A\n" gives two blocks and
    // "" gives one. One carriage return before a line feed belongs to the line end; a second one
    // stays in the text, as in "c\r\r\n".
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
    // Searching all later lines from each of 200000 lines would take about 20 billion line checks.
    // No time is measured, so a quadratic search shows only as a very long run. The extra block
    // expected below is the empty line after the last line feed.
    const int lines = 200000;
    for (int i = 0; i < lines; ++i) text += "```x\n";
    const Document doc = markdown_to_document(text);
    ASSERT_EQ(doc.blocks.size(), static_cast<std::size_t>(lines) + 1);
    EXPECT_EQ(doc.blocks.front().as_text()->text, "```x");
}

// The conversion written out the plain way, line by line, each opening
// fence searching every later line for its closing one (quadratic, and
// only for ASCII white space (a carriage return is white space too), which is
// all the texts below hold).
Document plain_conversion(const std::string& text) {
    std::vector<std::string> lines;
    // Leaves the loop only after storing the piece behind the last line feed, so "a\n" gives "a"
    // and "". The last line loses a trailing carriage return too, even with no line feed after it.
    for (std::size_t pos = 0;;) {
        const std::size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    // ch stays 0 for a line that is no fence. An opening has a nonzero ch, so such a line can
    // never match as its closing.
    struct Fence {
        char ch = 0;
        std::size_t run = 0, indent = 0;
        std::string rest;
    };
    auto fence = [](const std::string& line) {
        Fence f;
        std::size_t spaces = 0;
        while (spaces < line.size() && line[spaces] == ' ') ++spaces;
        // Three leading spaces are the most a fence may have. A tab is not counted as a space, so
        // a line starting with one fails on the character test.
        if (spaces > 3 || spaces == line.size() || (line[spaces] != '`' && line[spaces] != '~')) return f;
        std::size_t end = spaces;
        while (end < line.size() && line[end] == line[spaces]) ++end;
        if (end - spaces < 3) return f;
        return Fence{line[spaces], end - spaces, spaces, line.substr(end)};
    };
    const char* white = " \t\r\v\f";
    auto blank = [&](const std::string& t) { return t.find_first_not_of(white) == std::string::npos; };
    Document doc;
    for (std::size_t j = 0; j < lines.size(); ++j) {
        const Fence open = fence(lines[j]);
        // lines.size() means that no closing line was found; the search loop also ends as soon as
        // close differs from it.
        std::size_t close = lines.size();
        if (open.ch != 0 && !(open.ch == '`' && open.rest.find('`') != std::string::npos)) {
            for (std::size_t p = j + 1; p < lines.size() && close == lines.size(); ++p) {
                const Fence f = fence(lines[p]);
                // A closing fence needs the same character, a run at least as long and nothing but
                // white space behind it: "````" is not closed by "```" but is by "`````".
                if (f.ch == open.ch && f.run >= open.run && blank(f.rest)) close = p;
            }
        }
        if (close < lines.size()) {
            TextBlock code;
            code.style = K::Code;
            // Line feeds go between body lines and not after the last one, so no body line and a
            // single empty one both give an empty text.
            for (std::size_t k = j + 1; k < close; ++k) {
                if (k > j + 1) code.text += '\n';
                code.text += next_fence_line(lines[k], open.indent);
            }
            // The language is the first word of the info string: " diff extra" gives "diff". When
            // no white space follows the word, npos - word is still more than what is left, and
            // substr stops at the end.
            const std::size_t word = open.rest.find_first_not_of(white);
            if (word != std::string::npos)
                code.code_language = open.rest.substr(word, open.rest.find_first_of(white, word) - word);
            doc.blocks.emplace_back(std::move(code));
            // The loop's own increment then moves past the closing line, which gives no block of
            // its own.
            j = close;
            continue;
        }
        // An opening fence without a closing one comes here as well. Only that line is used up, so
        // the next line may open a fence itself.
        const ClassifiedLine c = classify_markdown_line(lines[j]);
        TextBlock block;
        block.style = c.style;
        block.text = std::string(c.text);
        doc.blocks.emplace_back(std::move(block));
    }
    return doc;
}

// Texts made of lines of every kind that matters to fences (openings and
// closings of both characters and several lengths and indents, info strings
// with and without backticks, blank and white lines, carriage returns), in
// random order: the conversion gives what the plain one gives.
TEST(MarkdownToDocument, ConvertsAsThePlainLineByLineWayDoes) {
    const std::vector<std::string> pieces = {
        "```", "````", "~~~", "~~~~~", "```cpp", "``` diff extra", "```a`b", "   ```", "    ```", "  ~~~ x",
        "``` ", "~~~\t", "``", "# title", "- [ ] task", "- item", "1. one", "> quote", "", "   ", "text",
        "  indented", "\tcode", "```\r", "x\r",
    };
    // The standard defines the numbers mt19937 gives for a seed, so every run builds the same
    // texts. Plain % keeps it that way, where a library distribution could differ between
    // implementations.
    std::mt19937 random(7);
    for (int round = 0; round < 4000; ++round) {
        std::string text;
        const int count = static_cast<int>(random() % 12);
        for (int i = 0; i < count; ++i) {
            text += pieces[random() % pieces.size()];
            // Lines before the last always get a line end and the last one gets it half the time,
            // so texts with and without a final line feed both occur. A count of 0 leaves the text
            // empty.
            if (i + 1 < count || random() % 2) text += random() % 5 == 0 ? "\r\n" : "\n";
        }
        const Document expected = plain_conversion(text);
        const Document got = markdown_to_document(text);
        ASSERT_EQ(got, expected) << "text: " << ::testing::PrintToString(text);
    }
}

// The second argument is an upper limit: with 2, four spaces become two; with 3, a single space
// just goes. A tab ends the stripping, so the space behind it stays.
TEST(NextFenceLine, StripsUpToTheIndent) {
    EXPECT_EQ(next_fence_line("    a", 2), "  a");
    EXPECT_EQ(next_fence_line(" a", 3), "a");
    EXPECT_EQ(next_fence_line("\t a", 3), "\t a");
}

}  // namespace
}  // namespace dovu
