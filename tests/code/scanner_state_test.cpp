// The external scanners' serialised states against the runtime's buffer: texts nested
// deeper than a scanner was written for must never make it write past the buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "editor/code/highlighter.hpp"

#include "code/grammar_table.hpp"

#ifdef DOVU_HAVE_GRAMMARS
// The runtime's own definition of a language, to watch its scanner.
#include <parser.h>
#endif

using namespace dovu::code;

// The sql scanner (a dependency) loses its dollar-quote tag when the parser restores
// an older state over it: a few bytes per dollar-quoted string, left to its authors.
// (add_char is the scanner's own helper; the scanner is built without frame pointers,
// so its allocations show no deeper frame.)
extern "C" const char* __lsan_default_suppressions() {
    return "leak:tree_sitter_sql_external_scanner_deserialize\nleak:tree_sitter_sql_external_scanner_scan\n"
           "leak:add_char\n";
}

namespace {

std::string repeat(std::string_view piece, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += piece;
    return out;
}

}  // namespace

TEST(ScannerState, MarkdownBoundFollowsTheWidestContainerPrefix) {
    const struct {
        std::string text;
        size_t widest;
    } cases[] = {
        {"", 0},
        {"plain text that is long but has no container prefix at all", 0},
        {"> > quote\n", 4},
        {"- item\n  - nested\n", 4},
        {"\t\t- x", 10},                   // a tab counts as up to 4 columns
        {"12. x\n", 4},
        {"a\r>>>>>>>> x", 9},              // a carriage return ends a line too
        {"x >>>>>>>>>>", 0},               // markers after text open nothing
        {repeat(">", 256) + " x", 257},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        EXPECT_EQ(scanner_state_bound("markdown", c.text), 5 + 4 * (c.widest + 1));
    }
    EXPECT_EQ(scanner_state_bound("yaml", repeat("- ", 254)), std::nullopt);
    EXPECT_EQ(scanner_state_bound("json", "[]"), std::nullopt);
}

#ifdef DOVU_HAVE_GRAMMARS

namespace {

// Every line one level deeper than the last, each level one more space.
std::string staircase(std::string_view line, size_t levels) {
    std::string out;
    for (size_t i = 0; i < levels; ++i) out += std::string(i, ' ') + std::string(line) + "\n";
    return out;
}

bool any_colour(const std::vector<HighlightRun>& runs) {
    return std::any_of(runs.begin(), runs.end(), [](const HighlightRun& r) { return r.color.has_value(); });
}

// A copy of a language whose scanner reports the longest state it serialises.
unsigned (*watched_serialize)(void*, char*) = nullptr;
unsigned longest_state = 0;

unsigned watching_serialize(void* payload, char* buffer) {
    unsigned length = watched_serialize(payload, buffer);
    longest_state = std::max(longest_state, length);
    return length;
}

// The longest scanner state of a parse of `text` (a plain parse, without the
// highlighter's guard: only for texts within the runtime's buffer).
unsigned longest_state_of(const TSLanguage* language, std::string_view text) {
    TSLanguage watched{};
    // Languages of ABI 14 end before the name.
    size_t size = ts_language_abi_version(language) >= 15 ? sizeof(TSLanguage) : offsetof(TSLanguage, name);
    std::memcpy(&watched, language, size);
    watched_serialize = language->external_scanner.serialize;
    watched.external_scanner.serialize = watching_serialize;
    longest_state = 0;
    TSParser* parser = ts_parser_new();
    EXPECT_TRUE(ts_parser_set_language(parser, &watched));
    // Error recovery of some grammars explodes on random text: each parse stops after a
    // fixed amount of work (counted, so every run measures the same).
    uint32_t checks = 0;
    TSParseOptions options{&checks, [](TSParseState* state) { return ++*static_cast<uint32_t*>(state->payload) > 2000; }};
    TSInput input{&text, [](void* payload, uint32_t byte, TSPoint, uint32_t* read) -> const char* {
                      auto* t = static_cast<std::string_view*>(payload);
                      if (byte >= t->size()) {
                          *read = 0;
                          return "";
                      }
                      *read = static_cast<uint32_t>(t->size() - byte);
                      return t->data() + byte;
                  },
                  TSInputEncodingUTF8, nullptr};
    TSTree* tree = ts_parser_parse_with_options(parser, nullptr, input, options);
    if (tree) ts_tree_delete(tree);
    ts_parser_delete(parser);
    return longest_state;
}

// Deep nesting of each kind a scanner keeps a stack for, with the grammar it is for.
std::vector<std::pair<std::string, std::string>> deep_texts() {
    return {
        {"markdown", repeat(">", 1000) + " x"},  // block quotes
        {"markdown", repeat("- ", 510) + "x"},   // list items
        {"markdown", repeat(">", 1020) + " x"},
        {"markdown", repeat("\t", 200) + "- x"},
        {"markdown", staircase("- x", 700)},
        {"markdown", "- a\n" + repeat("\t", 120) + "- b\n"},
        {"yaml", repeat("- ", 254)},
        {"yaml", repeat("- ", 600) + "x"},
        {"yaml", staircase("a:", 700)},  // mappings
        {"python", staircase("if a:", 700)},  // indents
        {"python", staircase("if a:", 511) + std::string(511, ' ') + "f\"{f\"{f\"{x}\"}\"}\"\n"},
        {"python", repeat("f\"{", 300)},  // string delimiters
        {"html", repeat("<div>", 600)},  // tags
        {"html", repeat("<my-element-with-a-long-name>", 200)},
        {"ruby", repeat("%w(", 300) + repeat("\"#{", 300)},  // literals
        {"ruby", repeat("<<A\n", 300) + repeat("<<-\"LONG_HEREDOC_WORD\"\n", 100)},
        {"c_sharp", repeat("$\"{", 300) + repeat("$$\"\"\"{{", 200)},  // interpolations
        {"bash", repeat("cat <<EOF$x\n", 300)},  // heredocs
        {"sql", "$" + std::string(2000, 't') + "$ body"},  // dollar-quoted tag
        {"scala", staircase("def f =", 700)},  // indents
        {"cpp", "R\"" + std::string(40, 'd') + "(x"},  // raw string delimiter
        {"rust", "r" + std::string(300, '#') + "\"x"},
        {"swift", repeat("#", 600) + "\"x"},
    };
}

// Random texts from the characters the scanners look at.
std::vector<std::string> random_texts(size_t count) {
    const char* pieces[] = {">", "> ", "- ", "* ", "+ ", "1. ", "2) ", "\t", " ", "  ", "    ", "\n", "\r\n", "\r",
                            "a", "x: ", "? ", "#", "```", "`", "[", "]", "{", "}", "(", ")", "<a>", "</a>", "<",
                            "\"", "'", "$", "f\"{", "<<A\n", "A\n", "%w(", "#{", "=", "|", "if a:\n", "***", "_"};
    uint32_t seed = 20251216;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    std::vector<std::string> texts;
    for (size_t i = 0; i < count; ++i) {
        std::string text;
        size_t length = 1 + next(400);
        for (size_t j = 0; j < length; ++j) text += pieces[next(static_cast<uint32_t>(std::size(pieces)))];
        texts.push_back(std::move(text));
    }
    return texts;
}

}  // namespace

TEST(ScannerState, EveryScannerStaysInsideTheBuffer) {
    // Measures, for every grammar with an external scanner, the longest state it
    // serialises for deep and random texts. The scanners that bound themselves stop
    // at most two bytes past the 1,024 they were written for; the markdown scanner
    // stays below the bound the highlighter checks before parsing.
    std::vector<std::string> random = random_texts(150);
    for (size_t g = 0; g < dovu_grammar_table_size; ++g) {
        const DovuGrammar& entry = dovu_grammar_table[g];
        const TSLanguage* language = entry.language();
        if (!language->external_scanner.serialize) continue;
        std::vector<std::string> texts = random;
        for (auto& [grammar, text] : deep_texts()) {
            if (grammar == entry.name) texts.push_back(text);
        }
        SCOPED_TRACE(entry.name);
        unsigned longest = 0;
        double per_byte = 0;
        for (const std::string& text : texts) {
            std::optional<size_t> bound = scanner_state_bound(entry.name, text);
            // Only texts that cannot pass the runtime's buffer even unguarded.
            if (bound && *bound > DOVU_SCANNER_BUFFER_SIZE) continue;
            unsigned length = longest_state_of(language, text);
            longest = std::max(longest, length);
            per_byte = std::max(per_byte, static_cast<double>(length) / static_cast<double>(text.size()));
            if (bound) {
                EXPECT_LE(length, *bound) << text.substr(0, 60);
            } else {
                EXPECT_LE(length, scanner_state_limit + 2) << text.substr(0, 60);
            }
        }
        std::printf("scanner %-18s longest state %5u bytes, at most %.2f bytes per byte of text\n", entry.name,
                    longest, per_byte);
    }
}

TEST(ScannerState, DeepNestingNeverCrashesTheHighlighter) {
    // The two texts that once wrote past the buffer, the deepest nesting each grammar
    // still highlights, and deeper ones, alone and as code blocks inside Markdown.
    const struct {
        const char* language;
        std::string text;
        bool coloured;
    } cases[] = {
        {"md", repeat(">", 256) + " x", false},
        {"yml", repeat("- ", 254), true},
        {"md", repeat(">", 252) + " x", true},   // prefix 253, bound 5 + 4 * 254 = 1,021: the deepest kept
        {"md", repeat(">", 253) + " x", false},  // 1,025: plain
        {"md", repeat("- ", 126) + "x", true},
        {"md", repeat("- ", 127) + "x", false},
        {"md", "# Title\n\n" + repeat(">", 300) + " x\n", false},
        {"md", "# Title\n\n```md\n" + repeat(">", 300) + " x\n```\n", false},
        {"md", "# Title\n\n```md\n" + repeat(">", 200) + " x\n```\n", true},
        // The prefix of a code line counts too: the whole Markdown text stays plain.
        {"md", "```yml\n" + repeat("- ", 254) + "\n```\n", false},
        {"md", "---\n" + repeat("- ", 300) + "\n---\n", false},
        {"yml", repeat("- ", 5000), true},
        {"yml", staircase("a:", 2000), true},
        {"python", staircase("if a:", 700), true},
        {"python", staircase("if a:", 511) + std::string(511, ' ') + "f\"{f\"{f\"{x}\"}\"}\"\n", true},
        {"html", repeat("<my-element-with-a-long-name>", 300), true},
        {"ruby", repeat("%w(", 300), false},
        {"csharp", repeat("$\"{", 300), false},
        {"bash", repeat("cat <<EOF$x\n", 300), false},
        {"scala", staircase("def f =", 700), true},
        {"sql", "$" + std::string(2000, 't') + "$ body", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.language) + ": " + c.text.substr(0, 40));
        // A clock that never moves: the outcome must not depend on the build's speed.
        auto highlighter = SyntaxHighlighter::create(c.language, dovu::ManualClock().clock());
        ASSERT_NE(highlighter, nullptr);
        highlighter->set_text(c.text);
        auto runs = highlighter->runs(0, c.text.size(), SyntaxTheme::Light);
        ASSERT_FALSE(runs.empty());
        EXPECT_EQ(runs.front().start, 0u);
        EXPECT_EQ(runs.back().end, c.text.size());
        if (c.coloured) {
            EXPECT_TRUE(any_colour(runs));
        } else if (std::string_view(c.language) == "md") {
            EXPECT_FALSE(any_colour(runs));
        }
        // Edits in and out of the deep part follow it without crashing.
        std::string edited = c.text;
        edited.insert(edited.size() / 2, "> ");
        highlighter->update(edited);
        highlighter->runs(0, edited.size(), SyntaxTheme::Dark);
        highlighter->update("x\n");
        highlighter->update(c.text);
        EXPECT_EQ(highlighter->runs(0, c.text.size(), SyntaxTheme::Light), runs);
    }
}

#endif
