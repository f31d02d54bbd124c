/*
 * Translates between language values, their names, their grammar names and the entries of a
 * language menu. A block's stored name is resolved by code_language_from_name, which
 * code_language_menu uses to mark the current entry; code_language_choice turns a picked entry
 * back into the name to store. All of them rest on one name table indexed by the enum's numeric
 * value.
 */
#include "editor/code/code_language.hpp"

#include <algorithm>
#include <utility>

namespace dovu::code {
namespace {

// The order must follow CodeLanguage, since values are cast to indexes and back. Names must be
// lower case, because a looked-up name is folded before it is compared.
constexpr std::array<std::string_view, code_language_count> names = {
    "json",   "text",       "bash",  "c",          "cmake",       "csharp", "cpp",
    "css",    "diff",       "ejs",   "elixir",     "erb",         "go",     "graphql",
    "html",   "java",       "javascript", "jsdoc", "make",        "markdown",
    "markdown_inline",      "proto", "python",     "ruby",        "rust",   "scala",
    "sql",    "swift",      "toml",  "tsx",        "typescript",  "yaml",   "zig",
};

// Aliases tried before the table names.
constexpr std::pair<std::string_view, CodeLanguage> own_aliases[] = {
    {"cc", CodeLanguage::Cpp},       {"cxx", CodeLanguage::Cpp},
    {"zsh", CodeLanguage::Bash},     {"shell", CodeLanguage::Bash},
    {"jsx", CodeLanguage::Javascript}, {"py3", CodeLanguage::Python},
    {"golang", CodeLanguage::Go},
};

// Aliases looked up together with the table names.
constexpr std::pair<std::string_view, CodeLanguage> aliases[] = {
    {"sh", CodeLanguage::Bash},         {"cs", CodeLanguage::Csharp},
    {"ex", CodeLanguage::Elixir},       {"js", CodeLanguage::Javascript},
    {"md", CodeLanguage::Markdown},     {"py", CodeLanguage::Python},
    {"rb", CodeLanguage::Ruby},         {"rs", CodeLanguage::Rust},
    {"ts", CodeLanguage::Typescript},   {"c++", CodeLanguage::Cpp},
    {"scss", CodeLanguage::Css},        {"mdx", CodeLanguage::Markdown},
    {"yml", CodeLanguage::Yaml},        {"jsonc", CodeLanguage::Json},
    {"makefile", CodeLanguage::Make},   {"protobuf", CodeLanguage::Proto},
    {"markdown-inline", CodeLanguage::MarkdownInline},
};

std::array<CodeLanguage, 31> sorted_menu() {
    // 31 is the 33 names of the table less the two skipped below. A language added to the menu
    // needs a larger size here and in the functions that return this array, or the writes through
    // n would run past its end.
    std::array<CodeLanguage, 31> out{};
    size_t n = 0;
    for (size_t i = 0; i < code_language_count; ++i) {
        auto language = static_cast<CodeLanguage>(i);
        if (language == CodeLanguage::Text || language == CodeLanguage::MarkdownInline) continue;
        out[n++] = language;
    }
    // string_view compares byte by byte; a prefix sorts first.
    std::sort(out.begin(), out.end(), [](CodeLanguage a, CodeLanguage b) {
        return code_language_name(a) < code_language_name(b);
    });
    return out;
}

}  // namespace

std::string_view code_language_name(CodeLanguage language) {
    auto i = static_cast<size_t>(language);
    // A value beyond the table gives an empty view instead of reading outside it.
    return i < code_language_count ? names[i] : std::string_view{};
}

// Differs from the plain name where the grammar is called otherwise (csharp gives "c_sharp") or is
// shared, as by ejs and erb. An empty result means there is no grammar to use.
std::string_view code_language_grammar(CodeLanguage language) {
    switch (language) {
        case CodeLanguage::Text:
        case CodeLanguage::None: return {};
        case CodeLanguage::Csharp: return "c_sharp";
        case CodeLanguage::Ejs:
        case CodeLanguage::Erb: return "embedded_template";
        default: return code_language_name(language);
    }
}

// The first match wins, over three tables in turn. "C++" folds to "c++", misses the first two and
// is found as Cpp in the last. No key stands in two tables now, so the order matters only for a
// new key that repeats one. Unknown and empty names give Text.
CodeLanguage code_language_from_name(std::string_view name) {
    std::string folded(name);
    for (char& c : folded) {
        // Folds ASCII letters only, so the result does not depend on the locale; other bytes,
        // spaces included, are kept and must match exactly.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (const auto& [alias, language] : own_aliases) {
        if (folded == alias) return language;
    }
    for (size_t i = 0; i < code_language_count; ++i) {
        if (folded == names[i]) return static_cast<CodeLanguage>(i);
    }
    for (const auto& [alias, language] : aliases) {
        if (folded == alias) return language;
    }
    return CodeLanguage::Text;
}

const std::array<CodeLanguage, 31>& code_language_menu_order() {
    // Sorted once, on the first call; the language makes that initialisation happen once even when
    // threads race to it. Callers share the array by reference.
    static const std::array<CodeLanguage, 31> order = sorted_menu();
    return order;
}

std::vector<CodeLanguageMenuItem> code_language_menu(uint64_t block_id,
                                                     const std::optional<std::string>& code_language,
                                                     std::string_view plain_text_label) {
    std::optional<CodeLanguage> current;
    if (code_language) current = code_language_from_name(*code_language);

    std::vector<CodeLanguageMenuItem> items;
    items.reserve(32);
    // The plain text entry comes first and carries no language; it is the current one exactly when
    // the block stores no language name.
    items.push_back({std::string(plain_text_label), std::nullopt, true, !current.has_value(), block_id});
    for (CodeLanguage language : code_language_menu_order()) {
        // An empty optional compares unequal to every language, so a block without one marks none
        // of these entries.
        items.push_back({std::string(code_language_name(language)), language, false,
                         current == language, block_id});
    }
    return items;
}

std::optional<std::string> code_language_choice(std::optional<CodeLanguage> language) {
    // No language is stored as no name at all, which code_language_menu reads back as the plain
    // text entry. Otherwise the table name is stored, and code_language_from_name resolves it to
    // the same value.
    if (!language || *language == CodeLanguage::None) return std::nullopt;
    return std::string(code_language_name(*language));
}

}  // namespace dovu::code
