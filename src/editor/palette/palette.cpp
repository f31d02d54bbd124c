// The slash-command palette: the command table and its filter, opening and
// closing, applying a command and the emoji picker inside it.

#include <algorithm>

#include "editor/editor.hpp"
#include "emoji/emoji.hpp"
#include "i18n/i18n.hpp"
#include "unicode/unicode.hpp"

namespace dovu::editor {

using Kind = TextStyle::Kind;
using Action = BlockCommandKind::Action;

const std::array<BlockCommand, kBlockCommandCount>& block_commands() {
    // Static, so one table serves the whole run and pointers to its entries can be kept. It holds
    // catalog keys instead of titles, which lets the texts be translated at each use.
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

bool block_command_matches(const BlockCommand& command, std::string_view lowered_query) {
    const std::vector<std::string_view> words = emoji::split_words(lowered_query);
    // Without this test an empty query would give the same answer, since all_of is true for no
    // words, but it would translate the texts first.
    if (words.empty()) return true;
    const std::string title = unicode::to_lower(translate(command.title_key));
    const std::string_view keywords = translate(command.keywords_key);
    return std::ranges::all_of(words, [&](std::string_view word) {
        return title.find(word) != std::string::npos || keywords.find(word) != std::string_view::npos ||
               command.icon.find(word) != std::string_view::npos;
    });
}

// The index of a command in this result is what the palette keeps as its selection, so the order
// must be the one shown. Search text of white space alone keeps the full table.
std::vector<const BlockCommand*> filter_block_commands(std::string_view search_text) {
    // Splitting into words drops the surrounding white space.
    const std::string query = unicode::to_lower(search_text);
    std::vector<const BlockCommand*> out;
    for (const BlockCommand& command : block_commands())
        if (block_command_matches(command, query)) out.push_back(&command);
    return out;
}

// ---- The palette of the editor -----------------------------------------------------------------

void Editor::enable_block_palette() {
    // The opener is handed a block id and looks up the index when it runs, so blocks moved in the
    // meantime do no harm. An id no longer in the document opens nothing.
    set_palette_opener([this](BlockId id, std::size_t caret) {
        if (const auto index = index_of(id)) open_block_palette(*index, caret);
    });
}

// Without a command set here, choosing Image closes the palette and does nothing more.
void Editor::set_image_command(std::function<void(BlockId)> command) { image_command_ = std::move(command); }

// An index past the end leaves an open palette as it is; otherwise the old one is dropped first,
// which keeps at most one open. The block is remembered by id, because its index may change while
// the palette is shown.
void Editor::open_block_palette(std::size_t index, std::size_t caret) {
    if (index >= blocks_.size()) return;
    drop_block_palette();
    auto palette = std::make_unique<BlockPalette>();
    palette->block = blocks_[index].id;
    palette->caret = caret;
    image_error_.reset();
    InputSetup setup;
    setup.kind = InputKind::Search;
    setup.placeholder = std::string(translate("editor.search_commands"));
    setup.listener = [this](BlockInput&, InputEvent event) { on_palette_search_event(event); };
    palette->search = host_.create_input(std::move(setup));
    palette->scroll_to = 0;
    // Taken before the move: the palette changes owner, but the input itself stays where it is.
    BlockInput* search = palette->search.get();
    // Installed before set_caret, which takes the focus: a host may report focus changes at once,
    // and the listeners then already find the palette open.
    palette_ = std::move(palette);
    search->set_caret(0);
    render();
}

void Editor::drop_block_palette() {
    if (!palette_) return;
    // The inputs may be the sender of the event that got here.
    std::unique_ptr<BlockPalette> taken = std::move(palette_);
    if (taken->picker && taken->picker->search) dropped_.push_back(std::move(taken->picker->search));
    if (taken->search) dropped_.push_back(std::move(taken->search));
    render();
}

// Drops the palette, then puts the caret back in the block it was opened for. The result is the
// block's present index and the saved caret. It is empty if no palette was open or the block is
// gone, though in the latter case the palette is dropped all the same. A block without a text
// input still gives a result, just no caret.
std::optional<std::pair<std::size_t, std::size_t>> Editor::close_block_palette() {
    if (!palette_) return std::nullopt;
    const BlockId id = palette_->block;
    const std::size_t caret = palette_->caret;
    drop_block_palette();
    const auto index = index_of(id);
    if (!index) return std::nullopt;
    if (blocks_[*index].input && blocks_[*index].block.is_text()) {
        set_input_caret(*index, caret);
        reveal_row(*index);
    }
    return std::pair{*index, caret};
}

std::vector<const BlockCommand*> Editor::palette_commands() const {
    if (!palette_ || !palette_->search) return {};
    return filter_block_commands(palette_->search->text());
}

void Editor::on_palette_search_event(InputEvent event) {
    if (event != InputEvent::Change || !palette_) return;
    // New search text means a new list, so the old selection could point at another command or
    // past the end.
    palette_->selected = 0;
    palette_->scroll_to = 0;
    render();
}

// The model works out the new results and where the list should scroll; the request is stored for
// the view, which the render lets catch up.
void Editor::on_picker_search_event(InputEvent event) {
    if (event != InputEvent::Change || !palette_ || !palette_->picker) return;
    PalettePicker& picker = *palette_->picker;
    picker.scroll = picker.model.on_search_changed(picker.search->text());
    render();
}

void Editor::apply_block_command(BlockCommandKind kind) {
    // The one command that keeps the palette open: it puts a picker with its own search input
    // inside it. The other commands close the palette first and then work on the block it belonged
    // to.
    if (kind.action == Action::Emoji) {
        if (!palette_) return;
        auto picker = std::make_unique<PalettePicker>();
        InputSetup setup;
        setup.kind = InputKind::Search;
        setup.placeholder = std::string(translate("emoji.search_placeholder"));
        setup.listener = [this](BlockInput&, InputEvent event) { on_picker_search_event(event); };
        picker->search = host_.create_input(std::move(setup));
        picker->scroll = emoji::EmojiScrollRequest{};
        // A picker that is already open gives up its input to dropped_ before the assignment below
        // destroys it, since that input may be sending the current event.
        if (palette_->picker && palette_->picker->search) dropped_.push_back(std::move(palette_->picker->search));
        BlockInput* search = picker->search.get();
        palette_->picker = std::move(picker);
        search->set_caret(0);
        render();
        return;
    }
    const auto closed = close_block_palette();
    if (!closed) return;
    const auto [index, caret] = *closed;
    // Points into the block, so it must not be used after replace_block. The tests that follow
    // come after closing: a read-only editor or a block that is not text still loses its palette.
    const TextBlock* text = blocks_[index].block.as_text();
    if (text == nullptr || read_only_) return;
    switch (kind.action) {
        case Action::Indent:
        case Action::Outdent:
            indent_blocks(index, kind.action == Action::Outdent);
            return;
        case Action::Image:
            if (image_command_) image_command_(blocks_[index].id);
            return;
        case Action::Style: {
            Block rebuilt = new_text_block(kind.style, text->text, text->format, text->colors);
            // The language is carried over only when the new style is code; for other styles it is
            // left out of the rebuilt block.
            if (kind.style.kind == Kind::Code) rebuilt.as_text()->code_language = text->code_language;
            replace_block(index, std::move(rebuilt));
            // Closing already set the caret, but in the block that has just been replaced, so it
            // is set once more.
            set_input_caret(index, caret);
            reveal_row(index);
            emit_document_changed();
            return;
        }
        // Emoji returned above; the case is here so that the switch names each action.
        case Action::Emoji:
            return;
    }
}

void Editor::on_emoji_picker_event(const emoji::EmojiPickerEvent& event) {
    if (event.kind == emoji::EmojiPickerEvent::Kind::Picked) {
        // The emoji text lives as long as the catalogue; the palette goes now.
        const std::string_view chosen = event.emoji;
        // Closing puts the caret back where the palette was opened, so the emoji lands there and
        // not in the search input.
        const auto closed = close_block_palette();
        if (!closed) return;
        BlockInput* input = input_at(closed->first);
        if (input == nullptr || !blocks_[closed->first].block.is_text() || read_only_) return;
        input->replace_selection(chosen);
        return;
    }
    if (!palette_) return;
    if (palette_->picker && palette_->picker->search) dropped_.push_back(std::move(palette_->picker->search));
    palette_->picker.reset();
    palette_->selected = 0;
    palette_->scroll_to = 0;
    // reset_palette_search: an empty search text, focused.
    BlockInput& search = *palette_->search;
    // Selects the whole text so that the replacement clears it. An empty text is left alone, which
    // avoids a Change report for nothing.
    search.select(0, search.text().size());
    if (!search.text().empty()) search.replace_selection("");
    search.set_caret(0);
    render();
}

// False leaves the key to others: there is no picker, or the model does not want the key given the
// search input's focus and composition.
bool Editor::handle_emoji_picker_key(const KeyPress& key) {
    if (!palette_ || !palette_->picker) return false;
    PalettePicker& picker = *palette_->picker;
    const emoji::EmojiPickerKeystroke stroke{key.key, key.control, key.alt, key.shift, key.platform, key.function};
    if (!emoji::EmojiPickerModel::intercepts(stroke, picker.search->has_focus(),
                                             picker.search->composition().has_value()))
        return false;
    const emoji::EmojiPickerKeyOutcome outcome = picker.model.handle_key(key.key);
    if (outcome.scroll) picker.scroll = outcome.scroll;
    if (outcome.rerender) render();
    // Last, because a picked emoji closes the palette and destroys the picker that the reference
    // above points to.
    if (outcome.event) on_emoji_picker_event(*outcome.event);
    return true;
}

// Step 6 of the key hook: the palette's keys while its search input has the
// focus. Answers whether the step decided (handled or left to the input).
bool Editor::palette_keys(const KeyPress& key, bool& handled) {
    handled = false;
    // False means the step does not apply, as when the picker is open. True with handled still
    // false means the key is for the search input.
    if (!palette_ || palette_->picker || !palette_->search->has_focus()) return false;
    const std::string_view k = key.key;
    if (k != "up" && k != "down" && k != "enter" && k != "escape") return true;
    // While text is being composed, the arrows, enter and escape belong to the input method.
    if (palette_->search->composition()) return true;
    handled = true;
    const auto rows = palette_commands();
    const std::size_t n = rows.size();
    std::size_t& s = palette_->selected;
    if (k == "up" || k == "down") {
        if (n > 0) {
            // Wraps at both ends. With n = 3, up from 0 gives (0 + 3 - 1) % 3 = 2, and down from 2
            // gives 0. Adding n first keeps the unsigned value from going below zero, and the n >
            // 0 test avoids a remainder by zero.
            s = k == "up" ? (s + n - 1) % n : (s + 1) % n;
            palette_->scroll_to = s;
            render();
        }
    } else if (k == "enter") {
        // With no match, enter does nothing but still counts as handled. Applying may destroy the
        // palette that s refers to, so s is not read afterwards.
        if (s < n) apply_block_command(rows[s]->kind);
    } else {
        close_block_palette();
    }
    return true;
}

}  // namespace dovu::editor
