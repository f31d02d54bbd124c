// The editor's key hook: every key press of the application reaches it
// before the focused widget; what it handles never reaches the input.

#include <cctype>

#include "editor/editor.hpp"
#include "editor/rows.hpp"
#include "records/settings_values.hpp"
#include "utf8/utf8.hpp"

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
    if (!focused) return false;
    std::optional<ColorTarget> target;
    if (selection_.active()) {
        const auto part_of = [&](std::size_t i) -> std::optional<ColorTarget> {
            const auto part = selection_.selected_part(i);
            if (!part || part->first == part->second) return std::nullopt;
            return ColorTarget{blocks_[i].id, part->first, part->second, menu};
        };
        target = part_of(*focused);
        if (!target) {
            HiddenRule rule;
            for (std::size_t i = 0; i < blocks_.size() && !target; ++i) {
                const bool hidden = rule.hidden(blocks_[i].block, collapsed_.contains(blocks_[i].id));
                if (!hidden) target = part_of(i);
            }
        }
    }
    if (!target) {
        if (const auto ends = input_selection_ends(*focused); ends && !ends->empty())
            target = ColorTarget{blocks_[*focused].id, ends->start(), ends->end(), menu};
    }
    if (!target) return false;
    color_target_ = *target;
    render();
    return true;
}

bool Editor::handle_key_down(const KeyPress& key, const Preferences* preferences) {
    // 1. Colour shortcuts.
    if (preferences != nullptr && !read_only_ && modifier_count(key) >= 2 && color_shortcut(key, *preferences))
        return true;

    // 2. Any key closes the colour toolbar.
    if (color_target_.menu != ColorMenu::Hidden) {
        color_target_.menu = ColorMenu::Hidden;
        render();
    }

    // 3. The document selection.
    const Key k = key_named(key.key);
    if (const auto focused = focused_block_index(); focused && selection_.handle_key(key, k, *focused)) return true;

    // 4. Read-only: only the arrows go on.
    if (read_only_ && !is_arrow(k)) return false;

    // The focused block may have changed (a deletion above refocuses).
    const auto f = focused_block_index();
    BlockInput* input = f ? input_at(*f) : nullptr;
    const TextBlock* text = f ? blocks_[*f].block.as_text() : nullptr;

    // 5. The suggestion list.
    if (f && input != nullptr && suggestions_.handle_key(key, k, *f)) return true;

    // 6. The slash palette, while its search field has the focus.
    if (bool handled = false; palette_.handle_key(k, handled)) return handled;

    // 7. The palette shortcut.
    if (key.ctrl_alone() && key.key == "/") {
        if (palette_.can_open() && f && text != nullptr && !input->composition()) {
            palette_.request(blocks_[*f].id, input->selection().head);
            render();
            return true;
        }
        return false;
    }

    // 8. Tab indents list items.
    if (key.key == "tab" && key.only_shift_allowed()) {
        if (f && text != nullptr && text->is_list_like() && !input->composition()) {
            indent_blocks(*f, key.shift);
            return true;
        }
    }

    // 9. Enter.
    bool enter_unhandled = false;
    if (key.key == "enter") {
        enter_unhandled = true;
        if (key.only_shift_allowed() && f && text != nullptr) {
            bool handled = false;
            if (key.shift) {
                handled = insert_line_break(*f, true);
            } else if (text->style.kind == Kind::Code) {
                handled = exit_code_block(*f);
            } else if (text->is_list_like()) {
                handled = split_list_item(*f);
            } else {
                handled = insert_line_break(*f, false);
            }
            if (handled) return true;
        }
    }

    // 10. Block edges.
    if (key.no_modifiers() && f && text != nullptr && input != nullptr) {
        if (is_arrow(k)) {
            caret_reveal_ = true;
            render();
        }
        if (!input_has_plain_caret(*f)) return false;
        const std::size_t c = input->selection().head;
        const std::size_t length = text->text.size();
        const bool to_previous =
            (key.key == "up" && (c == 0 || input_caret_on_edge_line(*f, true))) || (key.key == "left" && c == 0);
        const bool to_next = (key.key == "down" && (c == length || input_caret_on_edge_line(*f, false))) ||
                             (key.key == "right" && c == length);
        if (to_previous) {
            if (const auto previous = previous_visible_text_block(*f)) {
                place_caret(*previous, blocks_[*previous].block.as_text()->text.size());
                render();
                return true;
            }
            return false;
        }
        if (to_next) {
            if (const auto next = next_visible_text_block(*f)) {
                place_caret(*next, 0);
                render();
                return true;
            }
            return false;
        }
        if (key.key == "delete" && c == length) return join_with_next(*f);
        if (key.key == "backspace" && c == 0) {
            if (text->style.kind != Kind::Paragraph) {
                reset_block_style(*f);
                return true;
            }
            if (*f > 0) return join_with_next(*f - 1);
        }
        return false;
    }

    // 11. Ctrl+Enter leaves a code block.
    if (enter_unhandled && (key.control || key.platform) && f && text != nullptr && text->style.kind == Kind::Code) {
        insert_paragraph_after(*f);
        return true;
    }
    return false;
}

}  // namespace dovu::editor
