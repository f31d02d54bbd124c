#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include <string>
#include <string_view>

#include "code/grammar_table.hpp"
#include "editor/code/code_language.hpp"
#include "editor/code/highlighter.hpp"

using namespace dovu::code;

namespace {

// Runs must be ordered, must not overlap and must cover [start, end) exactly.
[[maybe_unused]] void expect_well_formed(const std::vector<HighlightRun>& runs, size_t start, size_t end) {
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.front().start, start);
    EXPECT_EQ(runs.back().end, end);
    for (size_t i = 0; i < runs.size(); ++i) {
        EXPECT_LT(runs[i].start, runs[i].end) << i;
        if (i > 0) {
            EXPECT_EQ(runs[i - 1].end, runs[i].start) << i;
            EXPECT_NE(runs[i - 1].color, runs[i].color) << "neighbours of one colour are one run";
        }
    }
}

// The colour the runs give to the first occurrence of `needle` (which must lie in one run).
[[maybe_unused]] std::optional<SyntaxColor> color_of(const std::vector<HighlightRun>& runs, std::string_view text,
                                    std::string_view needle) {
    size_t at = text.find(needle);
    EXPECT_NE(at, std::string_view::npos) << needle;
    for (const auto& run : runs) {
        if (run.start <= at && at < run.end) {
            EXPECT_LE(at + needle.size(), run.end) << needle << " is split between runs";
            return run.color;
        }
    }
    ADD_FAILURE() << needle << " not covered";
    return std::nullopt;
}

[[maybe_unused]] SyntaxColor light(std::string_view capture) { return *syntax_theme_color(SyntaxTheme::Light, capture); }

// A clock that never moves: no request runs out of time, however slow the build.
[[maybe_unused]] dovu::Clock frozen_clock() { return dovu::ManualClock().clock(); }

}  // namespace

namespace dovu::code {
// Runs print as [start, end) and colour in failure messages.
void PrintTo(const HighlightRun& run, std::ostream* out) {
    *out << "[" << run.start << ", " << run.end << ") ";
    if (run.color) {
        *out << std::hex << *run.color << std::dec;
    } else {
        *out << "plain";
    }
}
}  // namespace dovu::code

#ifdef DOVU_HAVE_GRAMMARS

TEST(Highlighter, GrammarsThatLoad) {
    // Every language of the table except plain text is highlighted: by its grammar, or
    // (cmake, diff, graphql, proto, which have no installable package) by a lexer of
    // our own.
    for (size_t i = 0; i < code_language_count; ++i) {
        auto language = static_cast<CodeLanguage>(i);
        std::string_view name = code_language_name(language);
        bool expected = language != CodeLanguage::Text;
        EXPECT_EQ(highlighting_available(name), expected) << name;
        EXPECT_EQ(SyntaxHighlighter::create(name) != nullptr, expected) << name;
    }
}

struct Sample {
    const char* language;
    const char* text;
    std::vector<std::pair<const char*, const char*>> expect;  // (piece of text, capture name or "")
};

// Checks the expected colour of each named piece of a highlighted sample.
[[maybe_unused]] static void expect_sample_colors(const Sample& sample, const std::vector<HighlightRun>& runs) {
    std::string_view text = sample.text;
    for (const auto& [piece, capture] : sample.expect) {
        std::optional<SyntaxColor> expected;
        if (*capture) expected = light(capture);
        EXPECT_EQ(color_of(runs, text, piece), expected) << piece;
    }
}

TEST(Highlighter, ColoursSamplesOfEachFamily) {
    const Sample samples[] = {
        {"json", R"({"name": "dovu", "count": 3, "ok": true, "none": null})",
         {{"\"name\"", "string"}, {"\"dovu\"", "string"}, {"3", "number"}, {"true", "constant.builtin"},
          {"null", "constant.builtin"}}},
        {"cpp", "// note\n#include <vector>\nint main() { return 42; }\n",
         {{"// note", "comment"}, {"#include", "keyword"}, {"int", "type"}, {"main", "function"},
          {"return", "keyword"}, {"42", "number"}}},
        {"python", "def greet(name):\n    return f\"hi {name}\"  # done\n",
         {{"def", "keyword"}, {"greet", "function"}, {"# done", "comment"}, {"return", "keyword"}}},
        {"rust", "fn main() {\n    let x: u32 = 5; // five\n    println!(\"{}\", x);\n}\n",
         {{"fn", "keyword"}, {"main", "function"}, {"u32", "type.builtin"}, {"// five", "comment"},
          {"\"{}\"", "string"}, {"let", "keyword"}}},
        {"markdown", "# Title\n\nSome text.\n\n```\ncode\n```\n",
         {{"Title", "text.title"}, {"Some text.", ""}}},
        {"javascript", "const a = 'x'; // c\n", {{"const", "keyword"}, {"'x'", "string"}, {"// c", "comment"}}},
        {"typescript", "let n: number = 1;\n", {{"let", "keyword"}, {"number", "type.builtin"}}},
        {"go", "package main\nfunc f() {}\n", {{"package", "keyword"}, {"func", "keyword"}}},
        {"bash", "echo \"hi\" # c\n", {{"# c", "comment"}}},
        {"yaml", "key: value # c\n", {{"# c", "comment"}}},
        {"toml", "[a]\nk = \"v\"\n", {{"\"v\"", "string"}}},
        {"html", "<p class=\"x\">hi</p>", {{"p", "tag"}, {"class", "attribute"}}},
        {"css", "a { color: red; }", {{"color", "property"}}},
        {"sql", "SELECT a FROM t;", {{"SELECT", "keyword"}, {"FROM", "keyword"}}},
    };
    for (const auto& sample : samples) {
        SCOPED_TRACE(sample.language);
        auto highlighter = SyntaxHighlighter::create(sample.language, frozen_clock());
        ASSERT_NE(highlighter, nullptr);
        std::string_view text = sample.text;
        highlighter->set_text(text);
        auto runs = highlighter->runs(0, text.size(), SyntaxTheme::Light);
        expect_well_formed(runs, 0, text.size());
        bool any_color = false;
        for (const auto& run : runs) any_color = any_color || run.color.has_value();
        EXPECT_TRUE(any_color);
        expect_sample_colors(sample, runs);
    }
}

TEST(Highlighter, InnermostCaptureWins) {
    // The escape inside the string and the interpolated name keep their own colours.
    auto highlighter = SyntaxHighlighter::create("rust");
    ASSERT_NE(highlighter, nullptr);
    std::string text = "fn f() { let s = \"a\\nb\"; }";
    highlighter->set_text(text);
    auto runs = highlighter->runs(0, text.size(), SyntaxTheme::Light);
    expect_well_formed(runs, 0, text.size());
    EXPECT_EQ(color_of(runs, text, "\\n"), light("escape"));
    EXPECT_EQ(color_of(runs, text, "\"a"), light("string"));
}

TEST(Highlighter, RangeIsClampedAndSliced) {
    auto highlighter = SyntaxHighlighter::create("cpp");
    ASSERT_NE(highlighter, nullptr);
    std::string text = "int a = 1;\nint b = 2;\n";
    highlighter->set_text(text);
    size_t second = text.find("int b");
    auto runs = highlighter->runs(second + 1, text.size() + 100, SyntaxTheme::Dark);
    expect_well_formed(runs, second + 1, text.size());
    // "nt" is the rest of the keyword, cut at the range start.
    EXPECT_EQ(runs.front().end, second + 3);
    EXPECT_EQ(runs.front().color, syntax_theme_color(SyntaxTheme::Dark, "type"));
    EXPECT_TRUE(highlighter->runs(5, 5, SyntaxTheme::Dark).empty());
    EXPECT_TRUE(highlighter->runs(50, 10, SyntaxTheme::Dark).empty());
}

TEST(Highlighter, ThemesDiffer) {
    auto highlighter = SyntaxHighlighter::create("python");
    ASSERT_NE(highlighter, nullptr);
    std::string text = "# comment\n";
    highlighter->set_text(text);
    auto l = highlighter->runs(0, text.size(), SyntaxTheme::Light);
    auto d = highlighter->runs(0, text.size(), SyntaxTheme::Dark);
    EXPECT_EQ(color_of(l, text, "# comment"), light("comment"));
    EXPECT_EQ(color_of(d, text, "# comment"), syntax_theme_color(SyntaxTheme::Dark, "comment"));
    EXPECT_NE(light("comment"), *syntax_theme_color(SyntaxTheme::Dark, "comment"));
}

TEST(Highlighter, WholeTextEditsReparse) {
    auto highlighter = SyntaxHighlighter::create("python");
    ASSERT_NE(highlighter, nullptr);
    std::string before = "x = 1\ny = 2\n";
    highlighter->set_text(before);
    // The line turns into a comment: the whole-text edit is narrowed and reparsed.
    std::string after = "x = 1\n# y = 2\n";
    highlighter->edit(whole_text_edit(before, after), after);
    EXPECT_EQ(highlighter->text(), after);
    auto runs = highlighter->runs(0, after.size(), SyntaxTheme::Light);
    expect_well_formed(runs, 0, after.size());
    EXPECT_EQ(color_of(runs, after, "# y = 2"), light("comment"));

    // The result equals a fresh parse of the same text.
    auto fresh = SyntaxHighlighter::create("python");
    fresh->set_text(after);
    EXPECT_EQ(fresh->runs(0, after.size(), SyntaxTheme::Light), runs);

    // Back again, through update(); then an edit that does not fit the texts.
    highlighter->update(before);
    EXPECT_EQ(color_of(highlighter->runs(0, before.size(), SyntaxTheme::Light), before, "1"), light("number"));
    TextEdit wrong{3, 400, 2, {}, {}, {}};
    std::string other = "def f(): pass\n";
    highlighter->edit(wrong, other);
    EXPECT_EQ(highlighter->text(), other);
    EXPECT_EQ(color_of(highlighter->runs(0, other.size(), SyntaxTheme::Light), other, "def"), light("keyword"));

    // An unchanged text and an emptied one.
    highlighter->update(other);
    highlighter->update("");
    EXPECT_TRUE(highlighter->runs(0, 10, SyntaxTheme::Light).empty());
}

TEST(Highlighter, EditRangeTakesTheChangedBytes) {
    auto highlighter = SyntaxHighlighter::create("cpp");
    ASSERT_NE(highlighter, nullptr);
    // (Exact ranges are compared with fresh parses in the random-edit test.)
    // The second line becomes a comment: [11, 11) became [11, 14).
    std::string before = "int a = 1;\nint b = 2;\n";
    std::string after = "int a = 1;\n// int b = 2;\n";
    highlighter->set_text(before);
    highlighter->edit_range(11, 11, 14, after);
    EXPECT_EQ(color_of(highlighter->runs(0, after.size(), SyntaxTheme::Light), after, "// int b = 2;"),
              light("comment"));

    // A range wider than the change, and one covering all: narrowed, same colours.
    highlighter->edit_range(0, after.size(), before.size(), before);
    EXPECT_EQ(color_of(highlighter->runs(0, before.size(), SyntaxTheme::Light), before, "2"), light("number"));

    // Ends that do not fit the two lengths make a fresh parse of the new text.
    const struct {
        size_t start, old_end, new_end;
    } wrong[] = {{5, 3, 5}, {0, 400, 2}, {0, 1, 1}, {30, 30, 31}, {2, 2, 2}};
    std::string other = "int c = 3;\n";
    for (const auto& w : wrong) {
        highlighter->set_text(before);
        highlighter->edit_range(w.start, w.old_end, w.new_end, other);
        EXPECT_EQ(highlighter->text(), other);
        EXPECT_EQ(color_of(highlighter->runs(0, other.size(), SyntaxTheme::Light), other, "3"), light("number"));
    }

    // The own lexers follow the range too.
    auto diff = SyntaxHighlighter::create("diff");
    diff->set_text(" a\n");
    diff->edit_range(0, 1, 1, "+a\n");
    EXPECT_EQ(diff->runs(0, 2, SyntaxTheme::Light).front().color, light("diff.plus"));
}

TEST(Highlighter, MultibyteTextStaysOnCharacterBoundaries) {
    auto highlighter = SyntaxHighlighter::create("python");
    ASSERT_NE(highlighter, nullptr);
    std::string text = "s = \"한글\"  # 주석\n";
    highlighter->set_text(text);
    std::string edited = "s = \"한국어\"  # 주석\n";
    highlighter->update(edited);
    auto runs = highlighter->runs(0, edited.size(), SyntaxTheme::Light);
    expect_well_formed(runs, 0, edited.size());
    for (const auto& run : runs) {
        EXPECT_NE(static_cast<unsigned char>(edited[run.start]) & 0xC0, 0x80u) << run.start;
    }
    EXPECT_EQ(color_of(runs, edited, "\"한국어\""), light("string"));
    EXPECT_EQ(color_of(runs, edited, "# 주석"), light("comment"));
}

TEST(Highlighter, EmbeddedLanguages) {
    // Inline Markdown, a fenced code block, a script inside HTML, Ruby inside ERB and
    // a raw C++ string: each embedded text is coloured by its own grammar.
    const Sample samples[] = {
        {"markdown", "# Title\n\nSome *soft* and **bold** `code`.\n\n```python\ndef f(): pass\n```\n",
         {{"Title", "text.title"}, {"soft", "text.emphasis"}, {"bold", "text.strong"}, {"code", "text.literal"},
          {"def", "keyword"}, {"Some", ""}}},
        {"html", "<script>const x = 1;</script><style>a { color: red; }</style>",
         {{"script", "tag"}, {"const", "keyword"}, {"color", "property"}}},
        {"erb", "<p><% if ok %>yes<% end %></p>", {{"if", "keyword"}, {"p", "tag"}}},
        {"ejs", "<p><% const a = 1; %></p>", {{"const", "keyword"}, {"p", "tag"}}},
    };
    for (const auto& sample : samples) {
        SCOPED_TRACE(sample.language);
        auto highlighter = SyntaxHighlighter::create(sample.language, frozen_clock());
        ASSERT_NE(highlighter, nullptr);
        std::string_view text = sample.text;
        highlighter->set_text(text);
        auto runs = highlighter->runs(0, text.size(), SyntaxTheme::Light);
        expect_well_formed(runs, 0, text.size());
        expect_sample_colors(sample, runs);
        // A range inside the text gives the same colours as the whole, asked first or
        // after it.
        size_t mid = text.size() / 2;
        auto fresh = SyntaxHighlighter::create(sample.language, frozen_clock());
        fresh->set_text(text);
        auto part = fresh->runs(mid, text.size(), SyntaxTheme::Light);
        EXPECT_EQ(fresh->runs(0, text.size(), SyntaxTheme::Light), runs);
        EXPECT_EQ(highlighter->runs(mid, text.size(), SyntaxTheme::Light), part);
        expect_well_formed(part, mid, text.size());
        for (const auto& run : part) {
            for (const auto& whole : runs) {
                if (whole.start <= run.start && run.start < whole.end) {
                    EXPECT_EQ(whole.color, run.color) << run.start;
                }
            }
        }
    }
    // Edits drop the embedded layers and find them again.
    auto highlighter = SyntaxHighlighter::create("markdown");
    std::string text = "plain *soft*\n";
    highlighter->set_text(text);
    std::string edited = "plain `soft`\n";
    highlighter->update(edited);
    EXPECT_EQ(color_of(highlighter->runs(0, edited.size(), SyntaxTheme::Light), edited, "soft"),
              light("text.literal"));
}

TEST(Highlighter, IncrementalEditsMatchFreshParses) {
    // Random edits, including broken UTF-8, NUL bytes and unbalanced brackets, given
    // in turn as the whole new text and as the changed range, and every twentieth
    // step the starting text again: after each one the runs are well formed, and
    // wherever the text parses without errors the incrementally updated highlighter
    // colours exactly like a new one. (With errors, recovery from the edited tree may
    // mark the tokens around them differently.)
    const char* pieces[] = {"int ", "x", " = ", "\"s\"", "//", "\n", "{", "}", "(", ")", "*", "`",
                            "# ", "\xED\x95\x9C", "\xFF", std::string_view("\0", 1).data(), "def ", ":", "  ",
                            "~", "[", "]", "_", "<", ">", "$", "'", "\\", "!", "-", "|", "<%", "%>", "\t"};
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    for (size_t i = 0; i < code_language_count; ++i) {
        std::string_view language = code_language_name(static_cast<CodeLanguage>(i));
        if (!highlighting_available(language)) continue;
        SCOPED_TRACE(language);
        auto highlighter = SyntaxHighlighter::create(language, frozen_clock());
        ASSERT_NE(highlighter, nullptr);
        const std::string_view grammar = code_language_grammar(static_cast<CodeLanguage>(i));
        const std::string start_text = "int main() {\n  return 0;\n}\n";
        std::string text = start_text;
        highlighter->set_text(text);
        for (int step = 0; step < 200; ++step) {
            size_t at = std::min<size_t>(text.empty() ? 0 : next(static_cast<uint32_t>(text.size() + 1)), text.size());
            size_t old_end = at, new_end = at;
            if (step % 20 == 19) {
                text = start_text;
                highlighter->update(text);
            } else if (next(3) == 0 && !text.empty()) {
                size_t length = std::min<size_t>(next(6) + 1, text.size() - at);
                text.erase(at, length);
                old_end = at + length;
            } else {
                size_t piece = next(static_cast<uint32_t>(std::size(pieces)));
                std::string insert = piece == 15 ? std::string(1, '\0') : std::string(pieces[piece]);
                text.insert(at, insert);
                new_end = at + insert.size();
            }
            if (step % 20 == 19) {
                // (updated above)
            } else if (step % 2 == 0) {
                highlighter->update(text);
            } else {
                highlighter->edit_range(at, old_end, new_end, text);
            }
            ASSERT_EQ(highlighter->text(), text);
            auto runs = highlighter->runs(0, text.size(), SyntaxTheme::Light);
            if (!text.empty()) expect_well_formed(runs, 0, text.size());
            if (grammar.empty() || !test_support::parses_without_errors(grammar, text)) continue;
            auto fresh = SyntaxHighlighter::create(language, frozen_clock());
            fresh->set_text(text);
            ASSERT_EQ(runs, fresh->runs(0, text.size(), SyntaxTheme::Light)) << "step " << step;
        }
    }
}

namespace {

// Brings a highlighter from its text to `after` the way the editor does: the bytes
// between the common start and the common end are given as the changed range.
void type_into(SyntaxHighlighter& highlighter, const std::string& after) {
    const std::string before = highlighter.text();
    size_t start = 0;
    while (start < before.size() && start < after.size() && before[start] == after[start]) ++start;
    size_t old_end = before.size(), new_end = after.size();
    while (old_end > start && new_end > start && before[old_end - 1] == after[new_end - 1]) --old_end, --new_end;
    highlighter.edit_range(start, old_end, new_end, after);
}

// Texts typed one after the other, each valid or with syntax errors.
struct TypedStep {
    std::string text;
    bool valid;
};
struct TypedCase {
    const char* what;
    std::vector<TypedStep> steps;
};

std::string insert_at(std::string text, std::string_view anchor, std::string_view piece, size_t offset = 0) {
    size_t at = text.find(anchor);
    EXPECT_NE(at, std::string::npos) << anchor;
    return text.insert(at + offset, piece);
}

std::string erase_between(std::string text, std::string_view from, std::string_view to) {
    size_t a = text.find(from), b = text.find(to, a);
    EXPECT_TRUE(a != std::string::npos && b != std::string::npos) << from << " .. " << to;
    return text.erase(a, b - a);
}

}  // namespace

TEST(Highlighter, TypingThroughSyntaxErrorsStaysIncremental) {
    // Each case is a row of texts typed one after the other into a C++ block, valid or
    // with errors as marked. After every step the runs are well formed; whenever the
    // text is valid again they are those of a fresh parse, whatever errors came before.
    std::string code;
    for (int i = 0; i < 40; ++i) {
        std::string n = std::to_string(i);
        code += "// step " + n + "\nint f" + n + "(int v) {\n    int start = " + n +
                ";\n    if (v > 2) start += v * 2; else start -= \"x\"[0];\n    return start;\n}\n";
    }
    const std::string name = "int f20(";
    const std::string body = "start;\n}\n// step 21";
    const std::string init = "int start = 20";
    const TypedCase cases[] = {
        {"typing into an identifier",
         {{insert_at(code, name, "o", 5), true}, {insert_at(code, name, "oo", 5), true}}},
        {"an operator without its operand, then taken back",
         {{insert_at(code, body, "+ ", 5), false}, {insert_at(code, body, "+ -", 5), false}, {code, true}}},
        {"an opened bracket closed again",
         {{insert_at(code, body, "("), false}, {insert_at(code, body, "(s"), false}, {insert_at(code, body, "(s)"), true}}},
        {"an open comment swallowing the rest, then closed",
         {{insert_at(code, name, "/*"), false}, {insert_at(code, name, "/* x"), false},
          {insert_at(code, name, "/* x */"), true}}},
        {"an open string, then closed",
         {{insert_at(code, init, "\"", 12), false}, {insert_at(code, init, "\"ab", 12), false},
          {insert_at(code, init, "\"ab\" + ", 12), true}}},
        {"deleting across lines, then typing the rest back",
         {{erase_between(code, "start -= \"x\"[0];\n    return start;\n}\n// step 19", "    int start = 20;"), false},
          {erase_between(code, "// step 20", "    int start = 20;"), false},
          {code, true}}},
        {"pasting a block without its end, then with it",
         {{insert_at(code, "// step 30", "int pasted(int a) {\n    return a * 2;\n"), false},
          {insert_at(code, "// step 30", "int pasted(int a) {\n    return a * 2;\n}\n"), true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto highlighter = SyntaxHighlighter::create("cpp", frozen_clock());
        ASSERT_NE(highlighter, nullptr);
        highlighter->set_text(code);
        for (size_t step = 0; step < c.steps.size(); ++step) {
            const auto& [text, valid] = c.steps[step];
            ASSERT_EQ(test_support::parses_without_errors("cpp", text), valid) << "step " << step;
            type_into(*highlighter, text);
            ASSERT_EQ(highlighter->text(), text);
            auto runs = highlighter->runs(0, text.size(), SyntaxTheme::Light);
            expect_well_formed(runs, 0, text.size());
            if (!valid) continue;
            auto fresh = SyntaxHighlighter::create("cpp", frozen_clock());
            fresh->set_text(text);
            EXPECT_EQ(runs, fresh->runs(0, text.size(), SyntaxTheme::Light)) << "step " << step;
        }
    }
}

TEST(Highlighter, ColoursOfAskedRowsFollowEditsAroundThem) {
    // The painter asks for the rows on screen after every edit. Each case edits the
    // text around such a band (before, inside, after it, across its start, or turning
    // it into a comment or a raw string from outside) and asks for the band again,
    // after every step; where the text is valid the band colours like a fresh parse.
    std::string code;
    for (int i = 0; i < 40; ++i) {
        std::string n = std::to_string(i);
        code += "// step " + n + "\nint f" + n + "(int v) {\n    return v * " + n + " + \"s\"[0];\n}\n";
    }
    const std::string band_last = "// step 25";
    const TypedCase cases[] = {
        {"a line typed before the band", {{insert_at(code, "// step 3", "int g = 0;\n"), true}}},
        {"a name changed inside the band", {{insert_at(code, "int f22(", "x", 5), true}}},
        {"a line typed after the band", {{insert_at(code, "// step 30", "int g = 0;\n"), true}}},
        {"rows deleted across the band's start",
         {{erase_between(code, "// step 18", "// step 21"), true}}},
        {"the band turned into a comment from outside it",
         {{insert_at(code, band_last, "*/\n"), false}, {insert_at(insert_at(code, band_last, "*/\n"), "// step 18", "/*\n"), true},
          {insert_at(code, band_last, "*/\n"), false}, {code, true}}},
        {"the band turned into a raw string from outside it",
         {{insert_at(code, band_last, ")cpp\";\n"), false},
          {insert_at(insert_at(code, band_last, ")cpp\";\n"), "// step 18", "const char* s = R\"cpp(\n"), true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto highlighter = SyntaxHighlighter::create("cpp", frozen_clock());
        ASSERT_NE(highlighter, nullptr);
        highlighter->set_text(code);
        auto band = [](const std::string& text) {
            size_t a = text.find("// step 20"), b = text.find("// step 25");
            if (a == std::string::npos) a = text.size() / 3;
            if (b == std::string::npos || b < a) b = a + 200;
            return std::pair{a, std::min(b, text.size())};
        };
        auto [a, b] = band(code);
        highlighter->runs(a, b, SyntaxTheme::Light);
        for (size_t step = 0; step < c.steps.size(); ++step) {
            const auto& [text, valid] = c.steps[step];
            ASSERT_EQ(test_support::parses_without_errors("cpp", text), valid) << "step " << step;
            type_into(*highlighter, text);
            std::tie(a, b) = band(text);
            auto runs = highlighter->runs(a, b, SyntaxTheme::Light);
            expect_well_formed(runs, a, b);
            if (!valid) continue;
            auto fresh = SyntaxHighlighter::create("cpp", frozen_clock());
            fresh->set_text(text);
            EXPECT_EQ(runs, fresh->runs(a, b, SyntaxTheme::Light)) << "step " << step;
        }
    }
}

TEST(Highlighter, EditsThatOnceDifferedFromFreshParses) {
    // Each pair once coloured differently after the edit than a new highlighter does:
    // inline Markdown reusing a strike-through decision and an edit inside a
    // character, which must colour like a fresh parse; and error recovery that started
    // from the old tree, which may mark the broken text differently, but must colour
    // like a fresh parse once the text is valid again (`then`).
    const struct {
        const char* language;
        std::string before, after;
        const char* then;
    } cases[] = {
        {"markdown_inline", ")~[", ")~[~", nullptr},
        {"ruby", ":*\xED\x95\x9C{//\"]~t ", ":*\xED\x95\"]~t ", nullptr},
        {"bash", "\"s\"-\xED\x95|\nd[<%\x9C\"s`<]# )<%{]]\n\n~)!>\xFF#in`t <",
         "\"s\"-\xED\x95|\nd[<%\x9C\"s`<]# )<%{]]\n\n~)!>\xFF#in`t` <", "echo \"s\" | tr a b # t\n"},
        {"zig", "$\" \t~\t)<<<%%\"]'\t//fint = : %d~) \xFF=: x\x9C", "$\" \t~\t)<<<%%\"]\t//fint = : %d~) \xFF=: x\x9C",
         "const x = 1; //fint = : %d~)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        auto edited = SyntaxHighlighter::create(c.language, frozen_clock());
        auto fresh = SyntaxHighlighter::create(c.language, frozen_clock());
        ASSERT_NE(edited, nullptr);
        edited->set_text(c.before);
        edited->update(c.after);
        fresh->set_text(c.after);
        auto runs = edited->runs(0, c.after.size(), SyntaxTheme::Light);
        expect_well_formed(runs, 0, c.after.size());
        if (c.then == nullptr) {
            EXPECT_EQ(runs, fresh->runs(0, c.after.size(), SyntaxTheme::Light));
            continue;
        }
        const std::string valid = c.then;
        ASSERT_TRUE(test_support::parses_without_errors(c.language, valid));
        edited->update(valid);
        fresh->set_text(valid);
        EXPECT_EQ(edited->runs(0, valid.size(), SyntaxTheme::Light), fresh->runs(0, valid.size(), SyntaxTheme::Light));
    }
}

TEST(Highlighter, HugeNodesUnderTextPredicates) {
    // A 300 KB documentation comment meets a regular-expression predicate of the Swift
    // query; it must neither overflow the stack nor lose its comment colour.
    auto highlighter = SyntaxHighlighter::create("swift");
    ASSERT_NE(highlighter, nullptr);
    std::string text = "/** " + std::string(300000, 'a') + " */\nlet x = 1\n";
    highlighter->set_text(text);
    auto runs = highlighter->runs(0, text.size(), SyntaxTheme::Light);
    expect_well_formed(runs, 0, text.size());
    EXPECT_EQ(runs.front().color, light("comment"));
}

TEST(Highlighter, HostileTextIsLeftPlainInsteadOfHanging) {
    // Unmatched brackets by the hundred thousand make error recovery and the queries
    // explode; the highlighter gives up on such a text (plain runs) and highlights
    // again once the text is an ordinary one.
    std::string hostile = std::string(100000, '[') + std::string(100000, '(') + std::string(50000, '>') +
                          std::string(100000, '{');
    const std::pair<const char*, const char*> cases[] = {{"json", "[1]"}, {"yaml", "a: 1 # c"}, {"cpp", "int x;"}};
    for (const auto& [language, normal] : cases) {
        SCOPED_TRACE(language);
        auto highlighter = SyntaxHighlighter::create(language);
        ASSERT_NE(highlighter, nullptr);
        highlighter->set_text(hostile);
        auto runs = highlighter->runs(0, hostile.size(), SyntaxTheme::Light);
        expect_well_formed(runs, 0, hostile.size());
        highlighter->update(hostile + "x");
        expect_well_formed(highlighter->runs(0, hostile.size() + 1, SyntaxTheme::Light), 0, hostile.size() + 1);
        auto any_colour = [](const std::vector<HighlightRun>& list) {
            return std::any_of(list.begin(), list.end(), [](const HighlightRun& r) { return r.color.has_value(); });
        };
        highlighter->update(normal);
        EXPECT_TRUE(any_colour(highlighter->runs(0, std::string_view(normal).size(), SyntaxTheme::Light)));

        // Pasted into an ordinary text as one typed edit, the reparse from the ordinary
        // tree meets the same explosion: plain where a fresh parse was, and coloured
        // again once the paste is taken back.
        const size_t at = std::string_view(normal).size();
        std::string pasted = std::string(normal) + "\n" + hostile;
        auto typed = SyntaxHighlighter::create(language);
        typed->set_text(normal);
        typed->edit_range(at, at, pasted.size(), pasted);
        auto pasted_runs = typed->runs(0, pasted.size(), SyntaxTheme::Light);
        expect_well_formed(pasted_runs, 0, pasted.size());
        if (!any_colour(runs)) {
            EXPECT_FALSE(any_colour(pasted_runs));
        }
        typed->edit_range(at, pasted.size(), at, normal);
        EXPECT_TRUE(any_colour(typed->runs(0, at, SyntaxTheme::Light)));
    }
}

TEST(Highlighter, OneDeadlineForAWholeRequest) {
    // A note with twelve hostile fenced C++ blocks. The clock moves 0.1 ms on every read,
    // so a request that checks one deadline reads it for highlight_budget and stops;
    // a budget per embedded block would run twelve times as long.
    dovu::ManualClock manual;
    dovu::Clock ticking = manual.clock();
    ticking.now = [manual]() mutable {
        manual.advance(std::chrono::microseconds(100));
        return manual.now();
    };
    std::string hostile;
    for (int i = 0; i < 1000; ++i) hostile += "{[(<";
    std::string note = "# Notes\n\n";
    for (int block = 0; block < 12; ++block) note += "```cpp\n" + hostile + "\n```\n\nsome *text*\n\n";
    auto highlighter = SyntaxHighlighter::create("markdown", ticking);
    ASSERT_NE(highlighter, nullptr);
    const auto slack = std::chrono::milliseconds(1);

    auto before = manual.now();
    highlighter->set_text(note);
    EXPECT_LE(manual.now() - before, highlight_budget + slack);

    before = manual.now();
    auto runs = highlighter->runs(0, note.size(), SyntaxTheme::Light);
    // The blocks are costly enough to need the whole budget, and get no more.
    EXPECT_GE(manual.now() - before, highlight_budget);
    EXPECT_LE(manual.now() - before, highlight_budget + slack);
    expect_well_formed(runs, 0, note.size());

    // A request that found the text too costly leaves it plain at no further cost.
    before = manual.now();
    expect_well_formed(highlighter->runs(0, note.size(), SyntaxTheme::Light), 0, note.size());
    EXPECT_LE(manual.now() - before, slack);

    // An ordinary note is highlighted again, within the clock's time.
    std::string plain_note = "# Notes\n\n```cpp\nint x = 1;\n```\n";
    highlighter->update(plain_note);
    EXPECT_EQ(color_of(highlighter->runs(0, plain_note.size(), SyntaxTheme::Light), plain_note, "int"),
              light("type"));
}

TEST(Highlighter, OwnLexersColourTheLanguagesWithoutAGrammar) {
    const Sample samples[] = {
        {"cmake", "# comment\ncmake_minimum_required(VERSION 3.25)\nIF (WIN32 AND YES)\n  set(X \"a ${B}\" 42 ${C})\n"
                  "endif()\n#[==[ block\n]] still ]==] add_library([[raw]])\n",
         {{"# comment", "comment"}, {"cmake_minimum_required", "function"}, {"3.25", "number"}, {"IF", "keyword"},
          {"WIN32", ""}, {"AND", "keyword"}, {"YES", "boolean"}, {"\"a ${B}\"", "string"}, {"42", "number"},
          {"${C}", "variable.builtin"}, {"endif", "keyword"}, {"#[==[ block\n]] still ]==]", "comment"},
          {"add_library", "function"}, {"[[raw]]", "string"}}},
        {"diff", "diff --git a/x b/x\nindex 1..2 100644\n--- a/x\n+++ b/x\n@@ -1,3 +1,3 @@ f()\n-old\n--- dashes\n+new\n"
                 "+++ pluses\n same\n\\ No newline at end of file\n",
         {{"diff --git a/x b/x", "markup.heading"}, {"index 1..2", "markup.heading"}, {"--- a/x", "markup.heading"},
          {"+++ b/x", "markup.heading"}, {"@@ -1,3 +1,3 @@ f()", "diff.delta"}, {"-old", "diff.minus"},
          {"--- dashes", "diff.minus"}, {"+new", "diff.plus"}, {"+++ pluses", "diff.plus"}, {" same", ""},
          {"\\ No newline", "comment"}}},
        {"graphql", "# c\nquery Q($id: ID = -5) @live {\n  user(id: $id, name: \"a\\\"b\", ok: true) { ...F }\n}\n"
                    "\"\"\"doc \\\"\"\" \"\" more\"\"\"\nnull\n",
         {{"# c", "comment"}, {"query", "keyword"}, {"Q", ""}, {"$id", "variable.parameter"}, {"-5", "number"},
          {"@live", "attribute"}, {"\"a\\\"b\"", "string"}, {"true", "boolean"},
          {"\"\"\"doc \\\"\"\" \"\" more\"\"\"", "string"}, {"null", "constant.builtin"}}},
        {"protobuf", "syntax = \"proto3\";\n// c\nmessage M { /* b */ repeated int32 x = 17; bool ok = 2 [default = true];"
                     " double d = 3; float f = 1.5e-3; }\n",
         {{"syntax", "keyword"}, {"\"proto3\"", "string"}, {"// c", "comment"}, {"message", "keyword"}, {"M", ""},
          {"/* b */", "comment"}, {"repeated", "keyword"}, {"int32", "type.builtin"}, {"17", "number"},
          {"true", "boolean"}, {"1.5e-3", "number"}}},
    };
    for (const auto& sample : samples) {
        SCOPED_TRACE(sample.language);
        auto highlighter = SyntaxHighlighter::create(sample.language, frozen_clock());
        ASSERT_NE(highlighter, nullptr);
        std::string_view text = sample.text;
        highlighter->set_text(text);
        auto runs = highlighter->runs(0, text.size(), SyntaxTheme::Light);
        expect_well_formed(runs, 0, text.size());
        expect_sample_colors(sample, runs);
        // A range inside the text gives the colours of the whole; an edit relexes.
        size_t mid = text.size() / 2;
        auto part = highlighter->runs(mid, text.size(), SyntaxTheme::Dark);
        expect_well_formed(part, mid, text.size());
        std::string edited = "\n" + std::string(text);
        highlighter->update(edited);
        auto shifted = highlighter->runs(1, edited.size(), SyntaxTheme::Light);
        ASSERT_EQ(shifted.size(), runs.size());
        for (size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(shifted[i].color, runs[i].color) << i;
    }
    // Unterminated strings and comments run to the end without reading past it.
    for (const char* language : {"cmake", "graphql", "proto"}) {
        for (const char* text : {"\"abc", "#[[ abc", "/* abc", "\"\"\"abc\\", "[=[", "x = 0x"}) {
            auto highlighter = SyntaxHighlighter::create(language);
            highlighter->set_text(text);
            expect_well_formed(highlighter->runs(0, std::strlen(text), SyntaxTheme::Light), 0, std::strlen(text));
        }
    }
}

#endif

TEST(Highlighter, UnknownOrUnavailableLanguagesGiveNoHighlighter) {
    for (const char* name : {"text", "", "cobol"}) {
        EXPECT_FALSE(highlighting_available(name)) << name;
        EXPECT_EQ(SyntaxHighlighter::create(name), nullptr) << name;
    }
}

TEST(Highlighter, EditPoints) {
    EXPECT_EQ(text_point_at("ab\ncd\n", 4), (TextPoint{1, 1}));
    EXPECT_EQ(text_point_at("ab\ncd\n", 6), (TextPoint{2, 0}));
    EXPECT_EQ(text_point_at("ab", 99), (TextPoint{0, 2}));
    TextEdit edit = whole_text_edit("a\nb", "xyz");
    EXPECT_EQ(edit.old_end_byte, 3u);
    EXPECT_EQ(edit.new_end_byte, 3u);
    EXPECT_EQ(edit.old_end_point, (TextPoint{1, 1}));
    EXPECT_EQ(edit.new_end_point, (TextPoint{0, 3}));
}

TEST(SyntaxTheme, CaptureNamesFallBackToTheirPrefix) {
    EXPECT_EQ(syntax_theme_color(SyntaxTheme::Light, "function.method.builtin"),
              syntax_theme_color(SyntaxTheme::Light, "function.builtin"));
    EXPECT_EQ(syntax_theme_color(SyntaxTheme::Light, "keyword.control.return"),
              syntax_theme_color(SyntaxTheme::Light, "keyword"));
    EXPECT_EQ(syntax_theme_color(SyntaxTheme::Light, "variable"), std::nullopt);
    EXPECT_EQ(syntax_theme_color(SyntaxTheme::Dark, "spell"), std::nullopt);
    EXPECT_TRUE(syntax_theme_color(SyntaxTheme::Dark, "string").has_value());
}
