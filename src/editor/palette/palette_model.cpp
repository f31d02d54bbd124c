// The slash-command palette of the editor: opening and closing, its keys,
// applying a command and the emoji picker inside it.

#include "editor/palette/palette_model.hpp"

#include "editor/editor.hpp"
#include "i18n/i18n.hpp"

namespace dovu::editor {

using Kind = TextStyle::Kind;
using Action = BlockCommandKind::Action;

PaletteModel::~PaletteModel() = default;

void PaletteModel::enable() {
    // The lambda holds this model by pointer and must not be called once the model is gone. It
    // takes an id and finds the index at the time of the call, so a removed block opens nothing.
    set_opener([this](BlockId id, std::size_t caret) {
        if (const auto index = editor_.index_of(id)) open(*index, caret);
    });
}

// True says that an opener was there and ran, not that a palette is now open: the opener may find
// no block for the id.
bool PaletteModel::request(BlockId id, std::size_t caret) {
    if (!opener_) return false;
    opener_(id, caret);
    return true;
}

// The inputs may be the sender of the event that got here: they are kept
// until the editor's caller is out of their handlers.
void PaletteModel::drop_input(std::unique_ptr<BlockInput> input) {
    // Null is accepted, so drop can pass on its inputs without testing them.
    if (input) editor_.dropped_.push_back(std::move(input));
}

// An out-of-range index returns before drop and so leaves an open palette alone. The saved id and
// caret are what close needs later to find its way back, even if blocks were added or removed
// above.
void PaletteModel::open(std::size_t index, std::size_t caret) {
    if (index >= editor_.blocks().size()) return;
    drop();
    auto palette = std::make_unique<BlockPalette>();
    palette->block = editor_.blocks()[index].id;
    palette->caret = caret;
    editor_.image_blocks().forget_error();
    InputSetup setup;
    setup.kind = InputKind::Search;
    setup.placeholder = std::string(translate("editor.search_commands"));
    setup.listener = [this](BlockInput&, InputEvent event) { on_search_event(event); };
    palette->search = editor_.host_.create_input(std::move(setup));
    palette->scroll_to = 0;
    BlockInput* search = palette->search.get();
    // The model owns the palette before the search input takes the focus, so event handlers called
    // from set_caret see open_ set. The raw pointer stays good, as the move hands over the palette
    // without moving the input.
    open_ = std::move(palette);
    search->set_caret(0);
    editor_.render();
}

void PaletteModel::drop() {
    if (!open_) return;
    // Taking the palette out first leaves open_ null for the render at the end. The inputs go to
    // the editor's dropped list; the rest of the palette dies with this local.
    std::unique_ptr<BlockPalette> taken = std::move(open_);
    if (taken->picker) drop_input(std::move(taken->picker->search));
    drop_input(std::move(taken->search));
    editor_.render();
}

// Gives the block's current index with the saved caret, which apply and on_emoji_picker_event use
// as their target. Nothing comes back if no palette was open or its block has been removed;
// callers then stop.
std::optional<std::pair<std::size_t, std::size_t>> PaletteModel::close() {
    if (!open_) return std::nullopt;
    const BlockId id = open_->block;
    const std::size_t caret = open_->caret;
    drop();
    // Looked up by id only after the drop, so the index is fresh when it is used.
    const auto index = editor_.index_of(id);
    if (!index) return std::nullopt;
    const EditorBlock& view = editor_.blocks()[*index];
    if (view.input && view.block.is_text()) {
        editor_.set_input_caret(*index, caret);
        editor_.reveal_row(*index);
    }
    return std::pair{*index, caret};
}

std::vector<const BlockCommand*> PaletteModel::commands() const {
    if (!open_ || !open_->search) return {};
    return filter_block_commands(open_->search->text());
}

void PaletteModel::on_search_event(InputEvent event) {
    // Focus and blur reports come through the same listener and must not reset the selection.
    if (event != InputEvent::Change || !open_) return;
    open_->selected = 0;
    open_->scroll_to = 0;
    editor_.render();
}

void PaletteModel::on_picker_search_event(InputEvent event) {
    if (event != InputEvent::Change || !open_ || !open_->picker) return;
    PalettePicker& picker = *open_->picker;
    picker.scroll = picker.model.on_search_changed(picker.search->text());
    editor_.render();
}

// The placeholders were translated when the inputs were created, so open inputs need them set
// again. The search text and the selection are not touched.
void PaletteModel::refresh_placeholders() {
    if (!open_) return;
    open_->search->set_placeholder(translate("editor.search_commands"));
    if (open_->picker) open_->picker->search->set_placeholder(translate("emoji.search_placeholder"));
}

// Emoji swaps a picker into the open palette and returns. Anything else closes the palette, and
// only then edits the block, at the index that close reports. If the block is gone, not text, or
// the editor is read-only, the palette is closed and nothing is changed.
void PaletteModel::apply(BlockCommandKind kind) {
    if (kind.action == Action::Emoji) {
        if (!open_) return;
        auto picker = std::make_unique<PalettePicker>();
        InputSetup setup;
        setup.kind = InputKind::Search;
        setup.placeholder = std::string(translate("emoji.search_placeholder"));
        setup.listener = [this](BlockInput&, InputEvent event) { on_picker_search_event(event); };
        picker->search = editor_.host_.create_input(std::move(setup));
        picker->scroll = emoji::EmojiScrollRequest{};
        // The old picker's input is saved here, because the assignment two lines down destroys the
        // old picker.
        if (open_->picker) drop_input(std::move(open_->picker->search));
        BlockInput* search = picker->search.get();
        open_->picker = std::move(picker);
        search->set_caret(0);
        editor_.render();
        return;
    }
    const auto closed = close();
    if (!closed) return;
    const auto [index, caret] = *closed;
    const TextBlock* text = editor_.blocks()[index].block.as_text();
    if (text == nullptr || editor_.read_only()) return;
    switch (kind.action) {
        case Action::Indent:
        case Action::Outdent:
            editor_.indent_blocks(index, kind.action == Action::Outdent);
            return;
        case Action::Image:
            if (image_command_) image_command_(editor_.blocks()[index].id);
            return;
        case Action::Style: {
            // Builds the new block from the old one's text, format and colors before
            // replace_block, after which the text pointer is no longer good.
            Block rebuilt = new_text_block(kind.style, text->text, text->format, text->colors);
            if (kind.style.kind == Kind::Code) rebuilt.as_text()->code_language = text->code_language;
            editor_.replace_block(index, std::move(rebuilt));
            // Caret and scrolling follow the replacement, since what close did applied to the
            // former block. The change is announced last, when the block and caret are in place.
            editor_.set_input_caret(index, caret);
            editor_.reveal_row(index);
            editor_.emit_document_changed();
            return;
        }
        case Action::Emoji:
            return;
    }
}

void PaletteModel::on_emoji_picker_event(const emoji::EmojiPickerEvent& event) {
    if (event.kind == emoji::EmojiPickerEvent::Kind::Picked) {
        // The emoji text lives as long as the catalogue; the palette goes now.
        const std::string_view chosen = event.emoji;
        const auto closed = close();
        if (!closed) return;
        BlockInput* input = editor_.input_at(closed->first);
        // The caret was restored by close under the same conditions, an input and a text block, so
        // the replacement below happens at the saved place.
        if (input == nullptr || !editor_.blocks()[closed->first].block.is_text() || editor_.read_only()) return;
        input->replace_selection(chosen);
        return;
    }
    // An event other than Picked leads back to the command list: the picker goes, its input is
    // kept for the caller, and the list starts again at the top with an empty search.
    if (!open_) return;
    if (open_->picker) drop_input(std::move(open_->picker->search));
    open_->picker.reset();
    open_->selected = 0;
    open_->scroll_to = 0;
    // An empty search text, focused.
    BlockInput& search = *open_->search;
    search.select(0, search.text().size());
    // A host may report this Change at once; the handler then finds no picker and resets the
    // selection to the 0 it already has.
    if (!search.text().empty()) search.replace_selection("");
    search.set_caret(0);
    editor_.render();
}

bool PaletteModel::handle_picker_key(const KeyPress& press) {
    if (!open_ || !open_->picker) return false;
    PalettePicker& picker = *open_->picker;
    const emoji::EmojiPickerKeystroke stroke{press.key, press.control, press.alt, press.shift, press.platform,
                                             press.function};
    if (!emoji::EmojiPickerModel::intercepts(stroke, picker.search->has_focus(),
                                             picker.search->composition().has_value()))
        return false;
    const emoji::EmojiPickerKeyOutcome outcome = picker.model.handle_key(press.key);
    if (outcome.scroll) picker.scroll = outcome.scroll;
    if (outcome.rerender) editor_.render();
    // Must stay after the last use of picker: the event may close the palette or remove the
    // picker, and the reference dies with it.
    if (outcome.event) on_emoji_picker_event(*outcome.event);
    return true;
}

bool PaletteModel::handle_key(Key key, bool& handled) {
    handled = false;
    // With the picker open or the focus elsewhere, the answer is false and the key is free for
    // other steps. From here on the answer is true, and handled tells whether the palette used the
    // key or leaves it to the search input.
    if (!open_ || open_->picker || !open_->search->has_focus()) return false;
    if (key != Key::Up && key != Key::Down && key != Key::Enter && key != Key::Escape) return true;
    if (open_->search->composition()) return true;
    handled = true;
    const auto rows = commands();
    const std::size_t n = rows.size();
    std::size_t& s = open_->selected;
    if (key == Key::Up || key == Key::Down) {
        if (n > 0) {
            // Up from the first of 14 commands gives (0 + 13) % 14 = 13, the last one; down from
            // there returns to 0. An empty list moves nothing, yet the key stays handled.
            s = key == Key::Up ? (s + n - 1) % n : (s + 1) % n;
            open_->scroll_to = s;
            editor_.render();
        }
    } else if (key == Key::Enter) {
        // The kind is passed by value and rows is a local list of pointers into the static table,
        // so closing the palette inside apply does not disturb them.
        if (s < n) apply(rows[s]->kind);
    } else {
        close();
    }
    return true;
}

}  // namespace dovu::editor
