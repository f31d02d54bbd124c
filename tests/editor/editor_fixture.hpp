/*
 * Builds blocks with one-call helpers, turns strings into key presses and drives an Editor
 * attached to a MemoryHost. A test calls make first, because the editor pointer is null until
 * then. It places the caret with focus, sends keys through press or deliver, and compares texts,
 * kinds and indents with what it expects. The changes counter ties these together: it goes up with
 * each change the editor reports, so a test can also prove that nothing was edited.
 */
#pragma once
// An editor over the in-memory host, with short ways to build blocks, press
// keys and look at the result.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "editor/editor.hpp"
#include "editor/memory_input.hpp"

namespace dovu::editor::testing {

using Kind = TextStyle::Kind;

inline Block text_block(TextStyle style, std::string text, std::uint8_t indent = 0) {
    BlockFormat format;
    format.indent = indent;
    return new_text_block(style, text, format, {});
}
inline Block para(std::string text, std::uint8_t indent = 0) { return text_block(Kind::Paragraph, std::move(text), indent); }
inline Block bullet(std::string text, std::uint8_t indent = 0) { return text_block(Kind::Bullet, std::move(text), indent); }
inline Block numbered(std::string text, std::uint8_t indent = 0) {
    return text_block(Kind::Numbered, std::move(text), indent);
}
inline Block toggle(std::string text, std::uint8_t indent = 0) { return text_block(Kind::Toggle, std::move(text), indent); }
inline Block task(std::string text, bool checked, std::uint8_t indent = 0) {
    return text_block(TextStyle::task(checked), std::move(text), indent);
}
inline Block code(std::string text) { return text_block(Kind::Code, std::move(text)); }
inline Block image(std::string caption) {
    Attachment a;
    a.name = "pic.png";
    a.caption = std::move(caption);
    return Block(std::move(a));
}

// "ctrl+shift+a" style names.
inline KeyPress key(std::string setup, std::string text = {}) {
    KeyPress k;
    // Each pass strips one modifier from the front: "ctrl+shift+a" sets control, then shift, and
    // leaves "a" as the key. A modifier name not listed here is dropped without an error.
    for (;;) {
        const auto plus = setup.find('+');
        // A plus in last place is the key itself, so "ctrl++" gives control with the key "+".
        if (plus == std::string::npos || plus + 1 == setup.size()) break;
        const std::string mod = setup.substr(0, plus);
        if (mod == "ctrl") k.control = true;
        if (mod == "shift") k.shift = true;
        if (mod == "alt") k.alt = true;
        if (mod == "cmd") k.platform = true;
        setup = setup.substr(plus + 1);
    }
    k.key = setup;
    k.text = std::move(text);
    return k;
}

struct EditorFixture : ::testing::Test {
    MemoryHost host;
    std::unique_ptr<Editor> editor;
    Subscription changes_subscription;
    int changes = 0;

    // May be called several times in one test. The old subscription goes before the editor it came
    // from, and the new one starts after construction, so only later changes are counted.
    void make(std::vector<Block> blocks) {
        changes_subscription.reset();
        editor.reset();
        changes = 0;
        editor = std::make_unique<Editor>(std::move(blocks), "", host);
        host.attach(editor.get());
        changes_subscription = editor->subscribe_changes([this] { ++changes; });
    }
    void TearDown() override {
        changes_subscription.reset();
        editor.reset();
    }
    // The cast is unchecked and needs a MemoryInput view at i; at() throws when i is out of range.
    MemoryInput& input(std::size_t i) { return static_cast<MemoryInput&>(*editor->blocks().at(i).input); }
    const TextBlock& text_of(std::size_t i) { return *editor->blocks().at(i).block.as_text(); }
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (const auto& b : editor->blocks())
            out.push_back(b.block.is_text() ? b.block.as_text()->text : "[image:" + b.block.as_image()->caption + "]");
        return out;
    }
    // An image reports Paragraph here, so tell the two apart with texts or with indents, which
    // gives -1.
    std::vector<Kind> kinds() {
        std::vector<Kind> out;
        for (const auto& b : editor->blocks()) out.push_back(b.block.is_text() ? b.block.as_text()->style.kind : Kind::Paragraph);
        return out;
    }
    std::vector<int> indents() {
        std::vector<int> out;
        for (const auto& b : editor->blocks()) out.push_back(b.block.is_text() ? b.block.as_text()->format.indent : -1);
        return out;
    }
    // Tests rely on set_caret to make block i the focused one too.
    void focus(std::size_t i, std::size_t offset) { input(i).set_caret(offset); }
    bool press(const KeyPress& k) { return editor->handle_key_down(k, nullptr); }
    // A key as the application delivers it: the hook first, then the input
    // when the hook left it alone.
    void deliver(const KeyPress& k) {
        if (press(k)) return;
        auto f = editor->focused_block_index();
        if (!f) return;
        MemoryInput& in = input(*f);
        if (k.key == "enter" && k.no_modifiers()) in.type("\n");
        else if (!k.text.empty()) in.type(k.text);
    }
    // 999 stands for no focus: comparisons fail on it, and caret_offset then throws from at().
    std::size_t caret_block() { return editor->focused_block_index().value_or(999); }
    std::size_t caret_offset() { return input(caret_block()).selection().head; }
};

}  // namespace dovu::editor::testing
