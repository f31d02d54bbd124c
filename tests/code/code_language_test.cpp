/*
 * Checks how the language of a code block is resolved from a name, tied to a grammar, offered in a
 * menu and stored. Names and aliases go through code_language_from_name, and the menu tests rely
 * on the same aliases to decide which item is checked for a stored name. The choice test covers
 * the way back, from a picked item to the name that is stored. The menu labels and the number of
 * grammars are written out here, so a change to either has to be matched in these tests.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "editor/code/code_language.hpp"

using namespace dovu::code;

TEST(CodeLanguageFromName, MapsNamesAndAliases) {
    // Text is the fallback, not an error: an unknown name and an empty one both give it. Spaces
    // are not trimmed, so " python" counts as unknown.
    const std::pair<const char*, CodeLanguage> cases[] = {
        {"Python", CodeLanguage::Python},   {"PY", CodeLanguage::Python},
        {"py", CodeLanguage::Python},       {"py3", CodeLanguage::Python},
        {"golang", CodeLanguage::Go},       {"go", CodeLanguage::Go},
        {"c++", CodeLanguage::Cpp},         {"cc", CodeLanguage::Cpp},
        {"cxx", CodeLanguage::Cpp},         {"CPP", CodeLanguage::Cpp},
        {"Makefile", CodeLanguage::Make},   {"zsh", CodeLanguage::Bash},
        {"shell", CodeLanguage::Bash},      {"sh", CodeLanguage::Bash},
        {"jsx", CodeLanguage::Javascript},  {"js", CodeLanguage::Javascript},
        {"cs", CodeLanguage::Csharp},       {"csharp", CodeLanguage::Csharp},
        {"ex", CodeLanguage::Elixir},       {"md", CodeLanguage::Markdown},
        {"mdx", CodeLanguage::Markdown},    {"rb", CodeLanguage::Ruby},
        {"rs", CodeLanguage::Rust},         {"ts", CodeLanguage::Typescript},
        {"scss", CodeLanguage::Css},        {"yml", CodeLanguage::Yaml},
        {"jsonc", CodeLanguage::Json},      {"protobuf", CodeLanguage::Proto},
        {"markdown-inline", CodeLanguage::MarkdownInline},
        {"markdown_inline", CodeLanguage::MarkdownInline},
        {"ERB", CodeLanguage::Erb},         {"ejs", CodeLanguage::Ejs},
        {"text", CodeLanguage::Text},       {"", CodeLanguage::Text},
        {"cobol", CodeLanguage::Text},      {" python", CodeLanguage::Text},
        // Only A to Z are folded: a dotless capital I does not become "i".
        {"JAVA", CodeLanguage::Java},       {"JAVA\xC4\xB0", CodeLanguage::Text},
        {"\xC3\x9F", CodeLanguage::Text},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(code_language_from_name(name), expected) << name;
    }
}

TEST(CodeLanguageFromName, EveryTableNameMapsToItself) {
    // Casting the index relies on the values running from 0 to code_language_count - 1 without
    // gaps.
    for (size_t i = 0; i < code_language_count; ++i) {
        auto language = static_cast<CodeLanguage>(i);
        EXPECT_EQ(code_language_from_name(code_language_name(language)), language)
            << code_language_name(language);
    }
    // None has to lie outside the loop's range: its empty name resolves to Text, so it could not
    // map back to itself.
    EXPECT_EQ(code_language_name(CodeLanguage::None), "");
}

TEST(CodeLanguage, GrammarNames) {
    // A grammar's name can differ from the language's own: csharp is parsed by c_sharp.
    EXPECT_EQ(code_language_grammar(CodeLanguage::Csharp), "c_sharp");
    EXPECT_EQ(code_language_grammar(CodeLanguage::Ejs), "embedded_template");
    EXPECT_EQ(code_language_grammar(CodeLanguage::Erb), "embedded_template");
    EXPECT_EQ(code_language_grammar(CodeLanguage::Text), "");
    EXPECT_EQ(code_language_grammar(CodeLanguage::Rust), "rust");
    // A set, so that the embedded_template shared by ejs and erb counts once.
    std::set<std::string> grammars;
    for (size_t i = 0; i < code_language_count; ++i) {
        auto g = code_language_grammar(static_cast<CodeLanguage>(i));
        // Text has no grammar, and its empty name must not add to the count.
        if (!g.empty()) grammars.emplace(g);
    }
    EXPECT_EQ(grammars.size(), 31u);
}

TEST(CodeLanguageMenu, OrderAndChecks) {
    // The labels in alphabetical order; text and markdown_inline are languages but are not
    // offered.
    const char* expected[] = {"bash",   "c",    "cmake",      "cpp",   "csharp", "css",  "diff",  "ejs",
                              "elixir", "erb",  "go",         "graphql", "html", "java", "javascript",
                              "jsdoc",  "json", "make",       "markdown", "proto", "python", "ruby",
                              "rust",   "scala", "sql",       "swift", "toml",   "tsx",  "typescript",
                              "yaml",   "zig"};
    auto menu = code_language_menu(7, std::nullopt, "Plain text");
    // One plain text item and the 31 languages. It is an ASSERT because the lines below index into
    // the menu.
    ASSERT_EQ(menu.size(), 32u);
    EXPECT_EQ(menu[0].label, "Plain text");
    EXPECT_TRUE(menu[0].plain_text);
    EXPECT_FALSE(menu[0].language.has_value());
    for (size_t i = 0; i < 31; ++i) {
        EXPECT_EQ(menu[i + 1].label, expected[i]);
        // Plain text takes place 0, so item i + 1 matches entry i of the menu order.
        EXPECT_EQ(menu[i + 1].language, code_language_menu_order()[i]);
        EXPECT_FALSE(menu[i + 1].plain_text);
    }
    for (const auto& item : menu) EXPECT_EQ(item.block_id, 7u);

    struct Case {
        std::optional<std::string> stored;
        // Having nothing stored checks "Plain text", but a stored "text" checks nothing, as do an
        // unknown name and a language outside the menu. Aliases check their language: "PY" gives
        // python.
        const char* checked;  // label of the one checked item, or null for none
    } cases[] = {
        {std::nullopt, "Plain text"}, {std::string("PY"), "python"}, {std::string("text"), nullptr},
        {std::string("cobol"), nullptr}, {std::string("markdown_inline"), nullptr}, {std::string("c++"), "cpp"},
    };
    for (const auto& c : cases) {
        auto items = code_language_menu(1, c.stored, "Plain text");
        int checked = 0;
        for (const auto& item : items) {
            if (!item.checked) continue;
            ++checked;
            // Stops before a null label is compared when an item is checked where none should be.
            ASSERT_NE(c.checked, nullptr) << item.label;
            EXPECT_EQ(item.label, c.checked);
        }
        // The loop passes if no item is checked, and would accept the right label twice; the count
        // catches both.
        EXPECT_EQ(checked, c.checked ? 1 : 0) << c.stored.value_or("<none>");
    }
}

TEST(CodeLanguageMenu, ChoiceStoresTableName) {
    // Plain text is stored as no value, which is what makes the menu check it again; the name
    // "text" would leave every item unchecked.
    EXPECT_EQ(code_language_choice(std::nullopt), std::nullopt);
    EXPECT_EQ(code_language_choice(CodeLanguage::Csharp), "csharp");
    // The language name is stored, not the grammar's, since embedded_template could not tell ejs
    // from erb.
    EXPECT_EQ(code_language_choice(CodeLanguage::Ejs), "ejs");
}
