#pragma once
// The block editor of one note, as a plain model: the blocks with their ids
// and inputs, the collapsed set and the hidden rule, the document selection
// across blocks, the key handler, typing (Markdown line prefixes, pasted
// lines), the structure edits of Enter / Backspace / Delete / Tab, applying a
// synced document and choosing a code block's language.
//
// The model never draws. It creates one `BlockInput` per block through its
// `EditorHost` and asks the host to render after every change; the Qt view
// (ui/editor) implements both. Tests drive it with `MemoryHost`.
//
// Every editing operation ends by emitting the change event (listeners added
// with `subscribe_changes`) and asking for a render. Operations that find no
// block for an id, or an image where a text block is needed, do nothing.
// Indexes are positions in `blocks()`; an index past the end given by a
// caller is a broken contract (the operations below ignore it).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "document/document.hpp"
#include "editor/block_input.hpp"
#include "editor/document_selection/selection_model.hpp"
#include "editor/gutter/gutter.hpp"
#include "editor/image_blocks/image_blocks.hpp"
#include "editor/jumps/jumps.hpp"
#include "editor/keys.hpp"
#include "editor/palette/palette_model.hpp"
#include "editor/selection_colors/selection_colors.hpp"
#include "editor/suggestions/suggestion_model.hpp"

namespace dovu {
struct Preferences;
}

namespace dovu::editor {

// ---- Notions over a block list --------------------------------------------------

inline constexpr std::uint8_t kMaxIndent = 5;

// A text block whose indent is above 0 or whose style is a list style.
bool is_list_like(const Block& block);
// min(indent, 5) for a text block; 0 for an image block.
std::uint8_t level_of(const Block& block);
// The blocks directly after `index` that are text blocks deeper than
// `level`, up to the first image or the first block that is not deeper.
// Only list-like blocks count as deeper (a block that is not list-like has
// level 0). Returns how many there are.
std::size_t children_count(const std::vector<const Block*>& blocks, std::size_t index, std::uint8_t level);

// The placeholder key of a text block's style ("" for none).
std::string_view placeholder_key(TextStyle style);

// ---- State ------------------------------------------------------------------------

struct EditorBlock {
    BlockId id = 0;
    Block block;
    // The text input of a text block, or the caption input of an image block.
    std::unique_ptr<BlockInput> input;
};

// Dropping it ends the subscription; it must not outlive its editor.
class Subscription {
public:
    Subscription() = default;
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&& other) noexcept;
    ~Subscription();
    void reset();

private:
    friend class Editor;
    Subscription(class Editor* editor, std::uint64_t id) : editor_(editor), id_(id) {}
    class Editor* editor_ = nullptr;
    std::uint64_t id_ = 0;
};

class Editor {
public:
    // Builds the views of the blocks (ids 0, 1, 2, ... in order); a note
    // without blocks opens as one empty Paragraph. The host must outlive the
    // editor.
    Editor(std::vector<Block> blocks, std::filesystem::path attachments_dir, EditorHost& host);
    ~Editor();
    Editor(const Editor&) = delete;
    Editor& operator=(const Editor&) = delete;

    // ---- Reading ---------------------------------------------------------------
    const std::vector<EditorBlock>& blocks() const { return blocks_; }
    // A copy of every block in order: the note's current document.
    std::vector<Block> snapshot_blocks() const;
    std::optional<std::size_t> index_of(BlockId id) const;
    bool read_only() const { return read_only_; }
    const DocumentSelection& selection() const { return selection_.state(); }
    const std::set<BlockId>& collapsed() const { return collapsed_; }
    bool is_collapsed(BlockId id) const { return collapsed_.contains(id); }
    const std::optional<BlockSuggestion>& suggestion() const { return suggestions_.open_list(); }
    const ColorTarget& color_target() const { return colors_.target(); }
    const std::filesystem::path& attachments_dir() const { return attachments_dir_; }
    BlockId next_block_id() const { return next_block_id_; }
    // Whether an input-method composition or a pointer drag is under way.
    bool busy() const;
    // The caret-reveal request: set when a command moved the caret into a
    // block; `take_caret_reveal` (the next render) clears it.
    bool caret_reveal_requested() const { return caret_reveal_; }
    bool take_caret_reveal();

    // ---- Change event ------------------------------------------------------------
    Subscription subscribe_changes(std::function<void()> listener);
    void emit_document_changed();

    // ---- State and block views -------------------------------------------------------
    void set_read_only(bool read_only);
    // Re-translates every placeholder (after the interface language changed).
    void refresh_placeholders();
    // Replaces the block at index by a new view under the same id.
    void replace_block(std::size_t index, Block block);
    void remove_block(BlockId id);
    void toggle_fold(BlockId id);
    void toggle_task(BlockId id);
    // The row of a block among the visible blocks; none when it is hidden.
    std::optional<std::size_t> visible_row_of_block(std::size_t index) const;
    // A collapsed caret at the offset of block index, focused and revealed.
    void place_caret(std::size_t index, std::size_t offset);
    // Sets (or with none clears) a Code block's language.
    void choose_code_language(BlockId id, std::optional<std::string> language);

    // ---- Image blocks (editor/image_blocks): captions, sizes, placing an image,
    // the line reporting a failed import ---------------------------------------------------
    ImageBlocks& image_blocks() { return images_; }
    const ImageBlocks& image_blocks() const { return images_; }

    // ---- Inputs (the events of each block's input arrive here) ----------------------
    void on_block_input_event(BlockId id, BlockInput& sender, InputEvent event);
    void on_block_input_changed(BlockId id, BlockInput& sender);
    // Replaces block index by one block per line (see the source for the rules).
    void split_block_at_newlines(std::size_t index, const std::vector<std::string_view>& lines,
                                 const ColorSpans& spans, std::size_t target_line, std::size_t target_column);

    // ---- #tag and @mention list (editor/suggestions): its vocabulary, accepting,
    // dismissing ----------------------------------------------------------------------------------
    SuggestionModel& suggestions() { return suggestions_; }
    const SuggestionModel& suggestions() const { return suggestions_; }

    // ---- Structure edits ---------------------------------------------------------------
    std::optional<std::size_t> focused_block_index() const;
    void insert_paragraph_after(std::size_t index);
    bool join_with_next(std::size_t index);
    void indent_blocks(std::size_t index, bool outdent);
    bool split_list_item(std::size_t index);
    bool exit_code_block(std::size_t index);
    bool insert_line_break(std::size_t index, bool keep_in_block);
    void reset_block_style(std::size_t index);
    // Scrolls so that the focused block's caret is visible (the frame after
    // a render that took the caret-reveal request).
    void scroll_caret_into_view();

    // ---- Keys ----------------------------------------------------------------------------
    // The application-wide key hook: true when the key was handled and must
    // not reach the focused input. `preferences` may be null.
    bool handle_key_down(const KeyPress& key, const Preferences* preferences);

    // ---- Document selection (editor/document_selection) ---------------------------------------
    SelectionModel& document_selection() { return selection_; }
    const SelectionModel& document_selection() const { return selection_; }
    // A press in a block's row, of any button. `focus_at_press` is the
    // block whose input held the keyboard focus when the press began: a
    // Shift+click extends from that input's selection. A toolkit that moves
    // the focus to the pressed input before it delivers the press names the
    // block that had it (none when no block input had it); the four-argument
    // form takes the block focused now.
    void on_block_mouse_down(BlockId id, Point point, bool left_button, bool shift);
    void on_block_mouse_down(BlockId id, Point point, bool left_button, bool shift,
                             std::optional<BlockId> focus_at_press);
    // The release of a button: ends a drag; a release in the block last
    // pressed that leaves a selection in its input opens the colour toolbar.
    void on_editor_mouse_up(bool left_button);

    // ---- Visible blocks ---------------------------------------------------------------------------
    std::optional<std::size_t> next_visible_text_block(std::size_t index) const;
    std::optional<std::size_t> previous_visible_text_block(std::size_t index) const;

    // ---- Colours on selected text (editor/selection_colors): applying a colour,
    // the toolbar's rows ----------------------------------------------------------------------------
    ColorToolbarModel& color_toolbar() { return colors_; }
    const ColorToolbarModel& color_toolbar() const { return colors_; }

    // ---- Slash-command palette (editor/palette): its opener, opening, commands,
    // the emoji picker --------------------------------------------------------------------------------
    PaletteModel& slash_palette() { return palette_; }
    const PaletteModel& slash_palette() const { return palette_; }
    const BlockPalette* palette() const { return palette_.open_palette(); }
    BlockPalette* palette() { return palette_.open_palette(); }

    // ---- Gutter (editor/gutter), line numbers and jumps (editor/jumps) -----------------------
    // 1 + line + the lines of every block before `block` (clamped).
    std::uint64_t absolute_line_number(std::size_t block, std::uint64_t line) const;
    void set_comment_markers(bool comment_gutter, bool adding_allowed, std::vector<CommentMarker> markers) {
        if (gutter_.set(comment_gutter, adding_allowed, std::move(markers))) render();
    }
    // Whether it shows, a line's marker, a click asking for a line comment.
    CommentGutter& comment_gutter() { return gutter_; }
    const CommentGutter& comment_gutter() const { return gutter_; }
    Subscription subscribe_line_comments(std::function<void(const LineCommentRequested&)> listener);
    // Jumps to a line, a block or a #tag (editor/jumps).
    Jumps& jumps() { return jumps_; }
    const Jumps& jumps() const { return jumps_; }

    // ---- Sync (synced_document.cpp) ----------------------------------------------------------
    // Puts a new list of blocks in place, keeping the views (and so focus
    // and caret) of blocks that did not change. Only the blocks that changed
    // are copied.
    void apply_synced_document(const std::vector<Block>& blocks);

    // ---- Housekeeping ------------------------------------------------------------------------
    // Inputs dropped by edits are kept until the caller is out of their
    // event handlers; the view empties the list once it is safe.
    void release_dropped_inputs() { dropped_.clear(); }

private:
    friend class Subscription;
    // The keys that act on the focused block (keys.cpp).
    struct BlockKeys;
    friend class SelectionModel;
    friend class PaletteModel;
    friend class SuggestionModel;
    friend class ColorToolbarModel;
    friend class ImageBlocks;
    friend class Jumps;
    EditorBlock new_block_view(BlockId id, Block block);
    BlockId take_id() { return next_block_id_++; }
    void drop_view(EditorBlock&& view);
    void set_input_caret(std::size_t index, std::size_t offset);
    void reveal_row(std::size_t index);
    void render() { host_.render(); }
    std::vector<const Block*> block_pointers() const;
    std::optional<InputSelection> input_selection_ends(std::size_t index) const;
    bool input_has_plain_caret(std::size_t index) const;
    bool input_not_composing(std::size_t index) const;
    bool input_caret_on_edge_line(std::size_t index, bool first_line) const;
    bool offsets_on_same_line(std::size_t index, std::size_t a, std::size_t b) const;
    void expand_ancestors(std::size_t index);
    bool color_shortcut(const KeyPress& key, const Preferences& preferences);
    void unsubscribe(std::uint64_t id);
    BlockInput* input_at(std::size_t index) const;
    InputListener listener_for(BlockId id);

    EditorHost& host_;
    std::vector<EditorBlock> blocks_;
    std::filesystem::path attachments_dir_;
    SelectionModel selection_{*this};
    SuggestionModel suggestions_{*this};
    ColorToolbarModel colors_{*this};
    std::set<BlockId> collapsed_;
    BlockId next_block_id_ = 0;
    bool read_only_ = false;
    bool caret_reveal_ = false;
    ImageBlocks images_{*this};
    PaletteModel palette_{*this};
    CommentGutter gutter_;
    Jumps jumps_{*this};

    // The Bullet that typing "- " into an empty Paragraph made, while its
    // text may still become a task box ("[ ] ", "[x] ").
    std::optional<BlockId> bullet_from_dash_;

    // Set while the editor itself edits an input's text: the input reports
    // that edit at once (as Qt's signals do), and it must not be taken for
    // typing.
    bool editing_input_ = false;
    std::vector<std::unique_ptr<BlockInput>> dropped_;

    std::uint64_t next_listener_id_ = 1;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> listeners_;
};

}  // namespace dovu::editor
