// The editor's key hook: every key press of the application reaches it
// before the focused widget; what it handles never reaches the input. The
// colour shortcuts, the selection, the suggestion list and the palette each
// have their say first; then a table of the keys that act on the focused
// block.

#include <cctype>

#include "editor/editor.hpp"
#include "records/settings_values.hpp"

namespace dovu::editor {

using Kind = TextStyle::Kind;

Key key_named(std::string_view name) {
    static constexpr std::pair<std::string_view, Key> kNames[] = {
        {"a", Key::A},           {"c", Key::C},          {"x", Key::X},           {"v", Key::V},
        {"/", Key::Slash},       {"tab", Key::Tab},      {"enter", Key::Enter},   {"escape", Key::Escape},
        {"backspace", Key::Backspace}, {"delete", Key::Delete}, {"up", Key::Up}, {"down", Key::Down},
        {"left", Key::Left},     {"right", Key::Right},  {"shift", Key::Shift},   {"alt", Key::Alt},
        {"cmd", Key::Cmd},       {"ctrl", Key::Ctrl},
    };
    for (const auto& [n, key] : kNames)
        if (n == name) return key;
    return Key::Other;
}

namespace {

int modifier_count(const KeyPress& key) {
    return int(key.control) + int(key.alt) + int(key.shift) + int(key.platform) + int(key.function);
}

bool shortcut_matches(std::string_view shortcut, const KeyPress& key) {
    auto parsed = parse_color_shortcut(shortcut);
    if (!parsed || !parsed->has_value()) return false;
    const KeyCombination& combo = **parsed;
    const char name = static_cast<char>(std::tolower(static_cast<unsigned char>(combo.key)));
    return key.key == std::string_view(&name, 1) && combo.control == key.control && combo.alt == key.alt &&
           combo.shift == key.shift && combo.platform == key.platform && !key.function;
}

}  // namespace

bool Editor::color_shortcut(const KeyPress& key, const Preferences& preferences) {
    ColorMenu menu = ColorMenu::Hidden;
    if (shortcut_matches(preferences.foreground_shortcut, key)) {
        menu = ColorMenu::TextRow;
    } else if (shortcut_matches(preferences.background_shortcut, key)) {
        menu = ColorMenu::BackgroundRow;
    } else {
        return false;
    }
    const auto focused = focused_block_index();
    return focused && colors_.open_at_selection(menu, *focused);
}

// ---- The block keys --------------------------------------------------------------------------------

// What the keys that act on the focused block do. Each answers whether it
// handled the key; one that did not lets the key go on to the input.
struct Editor::BlockKeys {
    static std::size_t caret(const Editor& editor, std::size_t f) { return editor.input_at(f)->selection().head; }
    static std::size_t length(const Editor& editor, std::size_t f) {
        return editor.blocks_[f].block.as_text()->text.size();
    }

    // Ctrl+"/": the palette at the caret.
    static bool open_palette(Editor& editor, const KeyPress&, std::size_t f) {
        BlockInput* input = editor.input_at(f);
        if (!editor.palette_.can_open() || input->composition()) return false;
        editor.palette_.request(editor.blocks_[f].id, input->selection().head);
        editor.render();
        return true;
    }
    // Tab and Shift+Tab: a list item and its children move in or out.
    static bool indent(Editor& editor, const KeyPress& press, std::size_t f) {
        const TextBlock* text = editor.blocks_[f].block.as_text();
        if (!text->is_list_like() || !editor.input_not_composing(f)) return false;
        editor.indent_blocks(f, press.shift);
        return true;
    }
    // Enter and Shift+Enter.
    static bool enter(Editor& editor, const KeyPress& press, std::size_t f) {
        const TextBlock* text = editor.blocks_[f].block.as_text();
        if (press.shift) return editor.insert_line_break(f, true);
        if (text->style.kind == Kind::Code) return editor.exit_code_block(f);
        if (text->is_list_like()) return editor.split_list_item(f);
        return editor.insert_line_break(f, false);
    }
    // Ctrl+Enter (or the platform key): a Paragraph after a code block.
    static bool paragraph_after_code(Editor& editor, const KeyPress&, std::size_t f) {
        if (editor.blocks_[f].block.as_text()->style.kind != Kind::Code) return false;
        editor.insert_paragraph_after(f);
        return true;
    }

    // The arrows: the caret the input is about to move is scrolled into
    // view; from the block's edge it goes to the neighbouring visible block
    // (Up and Left from the start or the first visual line, Down and Right
    // from the end or the last).
    enum class Edge : std::uint8_t { Start, FirstLine, End, LastLine };
    static bool arrow(Editor& editor, std::size_t f, Edge edge) {
        editor.caret_reveal_ = true;
        editor.render();
        if (!editor.input_has_plain_caret(f)) return false;
        const std::size_t c = caret(editor, f);
        const bool backward = edge == Edge::Start || edge == Edge::FirstLine;
        bool at_edge = backward ? c == 0 : c == length(editor, f);
        if (!at_edge && (edge == Edge::FirstLine || edge == Edge::LastLine))
            at_edge = editor.input_caret_on_edge_line(f, edge == Edge::FirstLine);
        if (!at_edge) return false;
        if (backward) {
            const auto previous = editor.previous_visible_text_block(f);
            if (!previous) return false;
            editor.place_caret(*previous, editor.blocks_[*previous].block.as_text()->text.size());
        } else {
            const auto next = editor.next_visible_text_block(f);
            if (!next) return false;
            editor.place_caret(*next, 0);
        }
        editor.render();
        return true;
    }
    static bool up(Editor& editor, const KeyPress&, std::size_t f) { return arrow(editor, f, Edge::FirstLine); }
    static bool down(Editor& editor, const KeyPress&, std::size_t f) { return arrow(editor, f, Edge::LastLine); }
    static bool left(Editor& editor, const KeyPress&, std::size_t f) { return arrow(editor, f, Edge::Start); }
    static bool right(Editor& editor, const KeyPress&, std::size_t f) { return arrow(editor, f, Edge::End); }
    // Delete at the end joins the next block on.
    static bool delete_at_end(Editor& editor, const KeyPress&, std::size_t f) {
        if (!editor.input_has_plain_caret(f) || caret(editor, f) != length(editor, f)) return false;
        return editor.join_with_next(f);
    }
    // Backspace at the start: a styled block becomes a Paragraph, a
    // Paragraph joins the block above.
    static bool backspace_at_start(Editor& editor, const KeyPress&, std::size_t f) {
        if (!editor.input_has_plain_caret(f) || caret(editor, f) != 0) return false;
        if (editor.blocks_[f].block.as_text()->style.kind != Kind::Paragraph) {
            editor.reset_block_style(f);
            return true;
        }
        return f > 0 && editor.join_with_next(f - 1);
    }
};

namespace {

// Which modifiers a block key takes.
enum class Modifiers : std::uint8_t {
    None,          // all five clear
    ShiftAllowed,  // Shift or nothing
    CtrlAlone,
    CtrlOrPlatform,  // Ctrl or the platform key, others allowed
};

bool modifiers_match(Modifiers modifiers, const KeyPress& press) {
    switch (modifiers) {
        case Modifiers::None:
            return press.no_modifiers();
        case Modifiers::ShiftAllowed:
            return press.only_shift_allowed();
        case Modifiers::CtrlAlone:
            return press.ctrl_alone();
        case Modifiers::CtrlOrPlatform:
            return press.control || press.platform;
    }
    return false;
}

struct BlockKeyRule {
    Key key;
    Modifiers modifiers;
    bool (*run)(Editor&, const KeyPress&, std::size_t focused);
};

}  // namespace

bool Editor::handle_key_down(const KeyPress& press, const Preferences* preferences) {
    // The keys on the focused block, in the order they are tried; a key no
    // rule handles goes on to the input.
    static constexpr BlockKeyRule kBlockKeys[] = {
        {Key::Slash, Modifiers::CtrlAlone, &BlockKeys::open_palette},
        {Key::Tab, Modifiers::ShiftAllowed, &BlockKeys::indent},
        {Key::Enter, Modifiers::ShiftAllowed, &BlockKeys::enter},
        {Key::Up, Modifiers::None, &BlockKeys::up},
        {Key::Down, Modifiers::None, &BlockKeys::down},
        {Key::Left, Modifiers::None, &BlockKeys::left},
        {Key::Right, Modifiers::None, &BlockKeys::right},
        {Key::Delete, Modifiers::None, &BlockKeys::delete_at_end},
        {Key::Backspace, Modifiers::None, &BlockKeys::backspace_at_start},
        {Key::Enter, Modifiers::CtrlOrPlatform, &BlockKeys::paragraph_after_code},
    };

    // The colour shortcuts open the toolbar on the selected text.
    if (preferences != nullptr && !read_only_ && modifier_count(press) >= 2 && color_shortcut(press, *preferences))
        return true;
    // Any other key closes it, wherever the focus is.
    colors_.dismiss();

    const Key key = key_named(press.key);
    if (const auto focused = focused_block_index(); focused && selection_.handle_key(press, key, *focused)) return true;
    // Read-only, only the arrows go on (the input itself refuses edits).
    if (read_only_ && !is_arrow(key)) return false;

    // The focused block may have changed (a deletion above refocuses).
    const auto f = focused_block_index();
    if (f && suggestions_.handle_key(press, key, *f)) return true;
    if (bool handled = false; palette_.handle_key(key, handled)) return handled;
    if (!f) return false;
    for (const BlockKeyRule& rule : kBlockKeys)
        if (rule.key == key && modifiers_match(rule.modifiers, press) && rule.run(*this, press, *f)) return true;
    return false;
}

}  // namespace dovu::editor
