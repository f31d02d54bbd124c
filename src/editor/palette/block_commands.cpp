// The slash-command palette: the command table and its filter.

#include <algorithm>

#include "editor/palette/block_commands.hpp"
#include "emoji/emoji.hpp"
#include "i18n/i18n.hpp"
#include "unicode/unicode.hpp"

namespace dovu::editor {

using Kind = TextStyle::Kind;
using Action = BlockCommandKind::Action;

const std::array<BlockCommand, kBlockCommandCount>& block_commands() {
    // The array's length is fixed by kBlockCommandCount: an entry too many does not compile, while
    // one too few would leave an empty command at the end. Change both together.
    static constexpr std::array<BlockCommand, kBlockCommandCount> table{{
        {"common.text", "\u00b6", "commands.text_paragraph_keywords", BlockCommandKind::text_style(Kind::Paragraph)},
        {"commands.checkbox", "\u2611", "editor.checkbox_keywords", BlockCommandKind::text_style(TextStyle::task(false))},
        {"commands.toggle_list", "\u25b8", "commands.toggle_list_keywords", BlockCommandKind::text_style(Kind::Toggle)},
        {"commands.indent", "\u21e5", "commands.indent_nest_keywords", BlockCommandKind::of(Action::Indent)},
        {"commands.outdent", "\u21e4", "editor.outdent_keywords", BlockCommandKind::of(Action::Outdent)},
        {"common.emoji", "\u263a", "editor.emoji_keywords", BlockCommandKind::of(Action::Emoji)},
        {"commands.heading_1", "H1", "commands.h1_heading_title_keywords", BlockCommandKind::text_style(Kind::Heading1)},
        {"commands.heading_2", "H2", "commands.h2_heading_title_keywords", BlockCommandKind::text_style(Kind::Heading2)},
        {"commands.heading_3", "H3", "commands.h3_heading_title_keywords", BlockCommandKind::text_style(Kind::Heading3)},
        {"commands.bulleted_list", "\u2022", "commands.bullet_list_keywords", BlockCommandKind::text_style(Kind::Bullet)},
        {"commands.numbered_list", "1.", "commands.numbered_list_keywords", BlockCommandKind::text_style(Kind::Numbered)},
        {"commands.quote", "\u275d", "commands.quote_keywords", BlockCommandKind::text_style(Kind::Quote)},
        {"commands.code", "</>", "commands.code_keywords", BlockCommandKind::text_style(Kind::Code)},
        {"common.image", "\u25a7", "commands.image_photo_keywords", BlockCommandKind::of(Action::Image)},
    }};
    return table;
}

// Words are tested one by one, and each may be found in a different field, so their order in the
// query does not matter. Matching is by substring, not by whole word.
bool block_command_matches(const BlockCommand& command, std::string_view lowered_query) {
    const std::vector<std::string_view> words = emoji::split_words(lowered_query);
    if (words.empty()) return true;
    const std::string title = unicode::to_lower(translate(command.title_key));
    const std::string_view keywords = translate(command.keywords_key);
    return std::ranges::all_of(words, [&](std::string_view word) {
        // The icon is compared in its own case against a lower-cased word: "1." finds the numbered
        // list by its icon, but "h1" does not equal the icon "H1" and has to be found in the title
        // or the keywords.
        return title.find(word) != std::string::npos || keywords.find(word) != std::string_view::npos ||
               command.icon.find(word) != std::string_view::npos;
    });
}

// Lower-cases the query once for the whole table, as block_command_matches expects. The pointers
// refer to the static table, so they stay valid after the caller drops the vector or changes the
// search text. A search that matches nothing gives an empty vector, which callers have to allow
// for.
std::vector<const BlockCommand*> filter_block_commands(std::string_view search_text) {
    // Splitting into words drops the surrounding white space.
    const std::string query = unicode::to_lower(search_text);
    std::vector<const BlockCommand*> out;
    for (const BlockCommand& command : block_commands())
        if (block_command_matches(command, query)) out.push_back(&command);
    return out;
}

}  // namespace dovu::editor
