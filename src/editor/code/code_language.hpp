#pragma once
// The fixed set of code-block languages, the mapping of a stored language name onto
// it, and the model of the code-language menu.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dovu::code {

// Stored in documents by name, never by number. Text is plain text (never
// highlighted); None is a block without a language.
enum class CodeLanguage : uint8_t {
    Json = 0,
    Text,
    Bash,
    C,
    Cmake,
    Csharp,
    Cpp,
    Css,
    Diff,
    Ejs,
    Elixir,
    Erb,
    Go,
    Graphql,
    Html,
    Java,
    Javascript,
    Jsdoc,
    Make,
    Markdown,
    MarkdownInline,
    Proto,
    Python,
    Ruby,
    Rust,
    Scala,
    Sql,
    Swift,
    Toml,
    Tsx,
    Typescript,
    Yaml,
    Zig,
    None,
};

inline constexpr size_t code_language_count = 33;  // languages, without None

// The lower-case table name ("json", "csharp", "markdown_inline"); empty for None.
std::string_view code_language_name(CodeLanguage language);

// The tree-sitter grammar that highlights the language ("c_sharp" for csharp,
// "embedded_template" for ejs and erb); empty for Text and None.
std::string_view code_language_grammar(CodeLanguage language);

// Maps any stored name onto the set: case-insensitive for A to Z only, with the
// usual aliases ("py", "c++", "yml", ...). Unknown and empty names are Text; never None.
CodeLanguage code_language_from_name(std::string_view name);

// The 31 languages of the menu (all but text and markdown_inline), sorted by name.
const std::array<CodeLanguage, 31>& code_language_menu_order();

// One entry of the code-language menu.
struct CodeLanguageMenuItem {
    std::string label;                    // "Plain text" (translated) or the table name
    std::optional<CodeLanguage> language;  // none for the plain-text item
    bool plain_text = false;
    bool checked = false;
    uint64_t block_id = 0;  // the Code block the menu was opened for
};

// The menu of a Code block: the plain-text item (checked when the block has no
// language at all), then the 31 languages sorted by name, the block's current one
// checked.
std::vector<CodeLanguageMenuItem> code_language_menu(uint64_t block_id,
                                                     const std::optional<std::string>& code_language,
                                                     std::string_view plain_text_label);

// The text a choice of the menu stores in the block's code_language: none for the
// plain-text item, else the language's table name.
std::optional<std::string> code_language_choice(std::optional<CodeLanguage> language);

}  // namespace dovu::code
