#pragma once
// A key press as the editor's key hook sees it, and the keys it knows.

#include <cstdint>
#include <string>
#include <string_view>

namespace dovu::editor {

// A key press, in the names the toolkit's view gives: lower-case key names
// ("a", "/", "tab", "enter", "escape", "backspace", "delete", "up", "down",
// "left", "right", "shift", "alt", "cmd", "ctrl"), the text the key types,
// and the five modifier flags.
struct KeyPress {
    std::string key;
    std::string text;
    bool control = false;
    bool alt = false;
    bool shift = false;
    bool platform = false;
    bool function = false;

    bool no_modifiers() const { return !control && !alt && !shift && !platform && !function; }
    bool only_shift_allowed() const { return !control && !alt && !platform && !function; }
    bool ctrl_alone() const { return control && !alt && !shift && !platform && !function; }
    bool shift_alone() const { return shift && !control && !alt && !platform && !function; }
};

// The keys the editor acts on; every other key is `Other`.
enum class Key : std::uint8_t {
    Other,
    A,
    C,
    X,
    V,
    Slash,
    Tab,
    Enter,
    Escape,
    Backspace,
    Delete,
    Up,
    Down,
    Left,
    Right,
    Shift,
    Alt,
    Cmd,
    Ctrl,
};

// The key of a key name (compared exactly).
Key key_named(std::string_view name);

inline bool is_arrow(Key key) { return key == Key::Up || key == Key::Down || key == Key::Left || key == Key::Right; }
inline bool is_modifier_key(Key key) {
    return key == Key::Shift || key == Key::Alt || key == Key::Cmd || key == Key::Ctrl;
}

}  // namespace dovu::editor
