#pragma once
// A host and inputs without any window: the text lives in memory, rows are
// stacked 10 units per line and a character is 1 unit wide (by byte). Tests
// drive the editor through it; the workspace uses it while no view hosts
// its editor. Like toolkit inputs, a MemoryInput reports every change of
// its text at once, also the editor's own edits.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "editor/block_input.hpp"

namespace dovu::editor {

class Editor;
class MemoryHost;

class MemoryInput final : public BlockInput {
public:
    MemoryInput(MemoryHost& host, InputSetup setup);
    ~MemoryInput() override;

    std::string text() const override { return text_; }
    InputSelection selection() const override { return {anchor_, head_}; }
    std::optional<std::pair<std::size_t, std::size_t>> composition() const override { return composition_; }
    bool has_focus() const override;
    void set_caret(std::size_t offset) override;
    void select(std::size_t anchor, std::size_t head) override;
    void replace_selection(std::string_view text) override;
    void set_placeholder(std::string_view text) override { placeholder_ = text; }
    void set_read_only(bool read_only) override { read_only_ = read_only; }
    std::optional<CaretBounds> caret_bounds(std::size_t offset) const override;
    std::optional<std::size_t> offset_at(Point point) const override;

    // What a person does in the input (refused while read-only, as a
    // read-only toolkit input refuses typing).
    void type(std::string_view text);
    // An input-method composition. As in toolkit inputs, the marked text is
    // shown at the caret but is no part of text() until it is committed;
    // composition() is then the empty range at the caret.
    void compose(std::string_view marked);
    void commit(std::string_view text);

    BlockId id() const { return id_; }
    const std::string& placeholder() const { return placeholder_; }
    const std::string& marked() const { return marked_; }
    bool read_only() const { return read_only_; }

private:
    friend class MemoryHost;
    void report(InputEvent event);
    MemoryHost& host_;
    BlockId id_;
    std::string text_;
    std::size_t anchor_ = 0;
    std::size_t head_ = 0;
    std::optional<std::pair<std::size_t, std::size_t>> composition_;
    std::string marked_;
    std::string placeholder_;
    bool read_only_ = false;
    InputListener listener_;
};

class MemoryHost final : public EditorHost {
public:
    // The editor whose rows this host lays out (set once it exists).
    void attach(const Editor* editor) { editor_ = editor; }

    std::unique_ptr<BlockInput> create_input(InputSetup setup) override;
    void render() override { ++renders; }
    void scroll_to_row(std::size_t row) override { scrolled_rows.push_back(row); }
    std::optional<RowBounds> row_bounds(std::size_t row) const override;
    double scroll_top() const override { return scroll; }
    double viewport_height() const override { return height; }
    double max_scroll_top() const override;
    void set_scroll_top(double top) override { scroll = top; }
    void write_clipboard(std::string_view text) override { clipboard = std::string(text); }

    // The row of a block id and its top.
    std::optional<double> top_of(BlockId id) const;
    MemoryInput* focused = nullptr;
    int renders = 0;
    std::vector<std::size_t> scrolled_rows;
    double scroll = 0;
    double height = 1000;
    std::string clipboard;

private:
    friend class MemoryInput;
    void set_focus(MemoryInput* input);
    const Editor* editor_ = nullptr;
};

}  // namespace dovu::editor
