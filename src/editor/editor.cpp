// The editor's state and block views, typing, and the structure edits.

#include "editor/editor.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "document/markdown.hpp"
#include "editor/code/code_language.hpp"
#include "editor/rows.hpp"
#include "i18n/i18n.hpp"
#include "unicode/unicode.hpp"
#include "utf8/utf8.hpp"

namespace dovu::editor {

using Kind = TextStyle::Kind;

// ---- Notions ------------------------------------------------------------------------

bool is_list_like(const Block& block) {
    const TextBlock* text = block.as_text();
    return text != nullptr && text->is_list_like();
}

std::uint8_t level_of(const Block& block) {
    const TextBlock* text = block.as_text();
    if (text == nullptr) return 0;
    return std::min(text->format.indent, kMaxIndent);
}

std::size_t children_count(const std::vector<const Block*>& blocks, std::size_t index, std::uint8_t level) {
    std::size_t n = 0;
    for (std::size_t j = index + 1; j < blocks.size(); ++j) {
        const Block& b = *blocks[j];
        if (!is_list_like(b) || level_of(b) <= level) break;
        ++n;
    }
    return n;
}

std::string_view placeholder_key(TextStyle style) {
    switch (style.kind) {
        case Kind::Heading1:
        case Kind::Heading2:
        case Kind::Heading3:
            return "editor.title_placeholder";
        case Kind::Quote:
            return "editor.quote_placeholder";
        case Kind::Code:
            return "editor.code_placeholder";
        default:
            return "";
    }
}

namespace {

std::string placeholder_for(const Block& block) {
    if (block.is_image()) return std::string(translate("editor.caption_placeholder"));
    const std::string_view key = placeholder_key(block.as_text()->style);
    return key.empty() ? std::string() : std::string(translate(key));
}

Block empty_paragraph(std::uint8_t indent = 0) {
    BlockFormat format;
    format.indent = indent;
    return new_text_block(Kind::Paragraph, "", format, {});
}

// The task boxes a Bullet made from "- " may still turn into.
constexpr std::array<std::string_view, 3> kTaskBoxes{"[ ] ", "[x] ", "[X] "};

// Whether `text` is the start of a task box, not yet all of it.
bool starts_a_task_box(std::string_view text) {
    return std::ranges::any_of(kTaskBoxes, [text](std::string_view box) { return text.size() < box.size() && box.starts_with(text); });
}

bool is_white_space_before(std::string_view text, std::size_t pos) {
    if (pos == 0) return false;
    return unicode::is_white_space(utf8::decode_before(text, pos).code_point);
}

}  // namespace

// ---- Subscription ---------------------------------------------------------------------

Subscription::Subscription(Subscription&& other) noexcept : editor_(other.editor_), id_(other.id_) {
    other.editor_ = nullptr;
}

Subscription& Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        reset();
        editor_ = other.editor_;
        id_ = other.id_;
        other.editor_ = nullptr;
    }
    return *this;
}

Subscription::~Subscription() { reset(); }

void Subscription::reset() {
    if (editor_ != nullptr) editor_->unsubscribe(id_);
    editor_ = nullptr;
}

// ---- Construction -------------------------------------------------------------------------

Editor::Editor(std::vector<Block> blocks, std::filesystem::path attachments_dir, EditorHost& host)
    : host_(host), attachments_dir_(std::move(attachments_dir)) {
    blocks_.reserve(std::max<std::size_t>(blocks.size(), 1));
    for (Block& block : blocks) blocks_.push_back(new_block_view(take_id(), std::move(block)));
    if (blocks_.empty()) blocks_.push_back(new_block_view(take_id(), empty_paragraph()));
}

Editor::~Editor() {
    listeners_.clear();
    gutter_.clear_listeners();
    palette_.discard();
    blocks_.clear();
    dropped_.clear();
}

InputListener Editor::listener_for(BlockId id) {
    return [this, id](BlockInput& sender, InputEvent event) { on_block_input_event(id, sender, event); };
}

EditorBlock Editor::new_block_view(BlockId id, Block block) {
    InputSetup setup;
    setup.id = id;
    setup.read_only = read_only_;
    setup.placeholder = placeholder_for(block);
    if (const TextBlock* text = block.as_text()) {
        setup.kind = InputKind::Text;
        setup.text = text->text;
    } else {
        setup.kind = InputKind::Caption;
        setup.text = block.as_image()->caption;
    }
    setup.listener = listener_for(id);
    EditorBlock view;
    view.id = id;
    view.block = std::move(block);
    view.input = host_.create_input(std::move(setup));
    return view;
}

void Editor::drop_view(EditorBlock&& view) {
    if (view.input) dropped_.push_back(std::move(view.input));
}

std::vector<Block> Editor::snapshot_blocks() const {
    std::vector<Block> out;
    out.reserve(blocks_.size());
    for (const EditorBlock& b : blocks_) out.push_back(b.block);
    return out;
}

std::vector<const Block*> Editor::block_pointers() const {
    std::vector<const Block*> out;
    out.reserve(blocks_.size());
    for (const EditorBlock& b : blocks_) out.push_back(&b.block);
    return out;
}

std::optional<std::size_t> Editor::index_of(BlockId id) const {
    for (std::size_t i = 0; i < blocks_.size(); ++i)
        if (blocks_[i].id == id) return i;
    return std::nullopt;
}

BlockInput* Editor::input_at(std::size_t index) const {
    if (index >= blocks_.size()) return nullptr;
    return blocks_[index].input.get();
}

bool Editor::busy() const {
    if (selection_.dragging()) return true;
    for (const EditorBlock& b : blocks_)
        if (b.input && b.input->composition()) return true;
    return false;
}

bool Editor::take_caret_reveal() {
    const bool was = caret_reveal_;
    caret_reveal_ = false;
    return was;
}

// ---- Change event -------------------------------------------------------------------------

Subscription Editor::subscribe_changes(std::function<void()> listener) {
    const std::uint64_t id = next_listener_id_++;
    listeners_.emplace_back(id, std::move(listener));
    return Subscription(this, id);
}

Subscription Editor::subscribe_line_comments(std::function<void(const LineCommentRequested&)> listener) {
    const std::uint64_t id = next_listener_id_++;
    gutter_.add_listener(id, std::move(listener));
    return Subscription(this, id);
}

void Editor::unsubscribe(std::uint64_t id) {
    std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
    gutter_.remove_listener(id);
}

void Editor::emit_document_changed() {
    // The person moved on: a failed image's line has had its say.
    images_.forget_error();
    // A listener may subscribe or unsubscribe while it runs.
    const auto listeners = listeners_;
    for (const auto& [id, listener] : listeners)
        if (listener) listener();
    render();
}

// ---- State and block views ----------------------------------------------------------------

void Editor::set_read_only(bool read_only) {
    if (read_only == read_only_) return;
    read_only_ = read_only;
    if (read_only) {
        suggestions_.clear();
        colors_.hide();
        colors_.forget_press();
        palette_.drop();
    }
    for (EditorBlock& b : blocks_)
        if (b.input) b.input->set_read_only(read_only);
    render();
}

void Editor::refresh_placeholders() {
    for (EditorBlock& b : blocks_)
        if (b.input) b.input->set_placeholder(placeholder_for(b.block));
    palette_.refresh_placeholders();
    render();
}

void Editor::replace_block(std::size_t index, Block block) {
    if (index >= blocks_.size()) return;
    EditorBlock view = new_block_view(blocks_[index].id, std::move(block));
    drop_view(std::move(blocks_[index]));
    blocks_[index] = std::move(view);
}

void Editor::remove_block(BlockId id) {
    if (read_only_) return;
    const auto index = index_of(id);
    if (!index) return;
    drop_view(std::move(blocks_[*index]));
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(*index));
    const bool any_text = std::ranges::any_of(blocks_, [](const EditorBlock& b) { return b.block.is_text(); });
    if (!any_text) blocks_.push_back(new_block_view(take_id(), empty_paragraph()));
    emit_document_changed();
}

void Editor::toggle_task(BlockId id) {
    if (read_only_) return;
    const auto index = index_of(id);
    if (!index) return;
    TextBlock* text = blocks_[*index].block.as_text();
    if (text == nullptr || !text->style.is_task()) return;
    text->style = TextStyle::task(!text->style.checked);
    emit_document_changed();
}

void Editor::toggle_fold(BlockId id) {
    const auto found = index_of(id);
    if (!found) return;
    const std::size_t i = *found;
    const Block& block = blocks_[i].block;
    const TextBlock* text = block.as_text();
    const auto pointers = block_pointers();
    const std::size_t children = is_list_like(block) ? children_count(pointers, i, text->format.indent) : 0;
    if (children > 0) {
        if (collapsed_.erase(id) > 0) {
            render();
            return;
        }
        if (const auto focused = focused_block_index(); focused && *focused > i && *focused <= i + children) {
            set_input_caret(i, 0);
            reveal_row(i);
        }
        collapsed_.insert(id);
        render();
        return;
    }
    if (read_only_ || text == nullptr || text->style.kind != Kind::Toggle || text->format.indent > 4) return;
    collapsed_.erase(id);
    const std::uint8_t indent = static_cast<std::uint8_t>(text->format.indent + 1);
    blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(i + 1), new_block_view(take_id(), empty_paragraph(indent)));
    place_caret(i + 1, 0);
    emit_document_changed();
}

std::optional<std::size_t> Editor::visible_row_of_block(std::size_t index) const {
    if (index >= blocks_.size()) return std::nullopt;
    if (collapsed_.empty()) return index;
    HiddenRule rule;
    std::size_t row = 0;
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
        const bool hidden = rule.hidden(blocks_[i].block, collapsed_.contains(blocks_[i].id));
        if (i == index) return hidden ? std::nullopt : std::optional<std::size_t>(row);
        if (!hidden) ++row;
    }
    return std::nullopt;
}

void Editor::set_input_caret(std::size_t index, std::size_t offset) {
    BlockInput* input = input_at(index);
    if (input == nullptr) return;
    const TextBlock* text = blocks_[index].block.as_text();
    const std::size_t length = text != nullptr ? text->text.size() : input->text().size();
    input->set_caret(std::min(offset, length));
}

void Editor::reveal_row(std::size_t index) {
    if (const auto row = visible_row_of_block(index)) host_.scroll_to_row(*row);
    caret_reveal_ = true;
}

void Editor::place_caret(std::size_t index, std::size_t offset) {
    if (index >= blocks_.size() || !blocks_[index].block.is_text() || !blocks_[index].input) return;
    set_input_caret(index, offset);
    reveal_row(index);
}

void Editor::choose_code_language(BlockId id, std::optional<std::string> language) {
    if (read_only_) return;
    const auto index = index_of(id);
    if (!index) return;
    TextBlock* text = blocks_[*index].block.as_text();
    if (text == nullptr || text->style.kind != Kind::Code) return;
    text->code_language = std::move(language);
    emit_document_changed();
}

// ---- Inputs -----------------------------------------------------------------------------------

void Editor::on_block_input_event(BlockId id, BlockInput& sender, InputEvent event) {
    switch (event) {
        case InputEvent::Change:
            on_block_input_changed(id, sender);
            break;
        case InputEvent::Focus:
            // A block taking the focus closes the palette where it stands.
            palette_.drop();
            break;
        case InputEvent::Blur:
            suggestions_.on_blur(id);
            break;
    }
}

void Editor::on_block_input_changed(BlockId id, BlockInput& sender) {
    // The editor's own edits of an input report at once; the edit that made
    // them updates the block itself.
    if (editing_input_) return;
    const auto found = index_of(id);
    if (!found) return;
    const std::size_t i = *found;
    if (blocks_[i].input.get() != &sender) return;
    if (blocks_[i].block.is_image()) {
        images_.set_caption(id, sender.text());
        return;
    }
    TextBlock* block = blocks_[i].block.as_text();
    if (block == nullptr) return;

    std::string new_text = sender.text();
    const auto composition = sender.composition();
    const std::size_t caret = std::min(composition ? composition->second : sender.selection().head, new_text.size());
    if (new_text == block->text) return;
    const std::string& old_text = block->text;

    selection_.deactivate();
    colors_.hide();
    caret_reveal_ = true;
    if (bullet_from_dash_ != id) bullet_from_dash_.reset();

    const bool code = block->style.kind == Kind::Code;

    // A single "/" typed at the start or after white space opens the palette.
    if (palette_.can_open() && !code && caret > 0 && new_text[caret - 1] == '/' &&
        new_text.size() == old_text.size() + 1 &&
        std::string_view(old_text).substr(0, caret - 1) == std::string_view(new_text).substr(0, caret - 1) &&
        std::string_view(old_text).substr(caret - 1) == std::string_view(new_text).substr(caret) &&
        (caret == 1 || is_white_space_before(new_text, caret - 1))) {
        replace_block(i, blocks_[i].block);
        suggestions_.clear();
        palette_.request(id, caret - 1);
        render();
        return;
    }

    ColorSpans spans = remap_color_spans(block->colors, old_text, new_text, caret);

    if (!code) {
        // Lines that reach a single-line block become blocks of their own.
        if (old_text.find('\n') == std::string::npos && new_text.find('\n') != std::string::npos) {
            const std::string_view before = std::string_view(new_text).substr(0, caret);
            const std::size_t target_line = static_cast<std::size_t>(std::ranges::count(before, '\n'));
            const std::size_t last = before.rfind('\n');
            const std::size_t target_column = last == std::string_view::npos ? caret : caret - last - 1;
            std::vector<std::string_view> lines;
            std::string_view rest = new_text;
            for (;;) {
                const std::size_t nl = rest.find('\n');
                if (nl == std::string_view::npos) {
                    lines.push_back(rest);
                    break;
                }
                lines.push_back(rest.substr(0, nl));
                rest.remove_prefix(nl + 1);
            }
            split_block_at_newlines(i, lines, spans, target_line, target_column);
            return;
        }
        // A Bullet that typing "- " into an empty Paragraph has just made
        // reads on as the line that was typed: "- [ ] " is a Task.
        if (bullet_from_dash_ == id) {
            bullet_from_dash_.reset();
            if (block->style.kind == Kind::Bullet && starts_a_task_box(old_text) && caret == new_text.size()) {
                if (starts_a_task_box(new_text)) {
                    bullet_from_dash_ = id;
                } else {
                    const ClassifiedLine line = classify_markdown_line("- " + new_text);
                    if (line.style.is_task()) {
                        const std::size_t box = new_text.size() - line.text.size();
                        Block converted = new_text_block(line.style, line.text, block->format,
                                                         slice_color_spans(spans, box, new_text.size()));
                        replace_block(i, std::move(converted));
                        place_caret(i, caret - box);
                        emit_document_changed();
                        return;
                    }
                }
            }
        }
        // A Markdown prefix typed into a Paragraph gives the block its style.
        if (block->style.kind == Kind::Paragraph) {
            const ClassifiedLine line = classify_markdown_line(new_text);
            if (line.style.kind != Kind::Paragraph) {
                const std::size_t prefix = new_text.size() - line.text.size();
                ColorSpans rest_spans = slice_color_spans(spans, prefix, new_text.size());
                if (line.style.kind == Kind::Bullet && line.text.empty() && new_text.starts_with('-'))
                    bullet_from_dash_ = id;
                Block converted = new_text_block(line.style, line.text, block->format, std::move(rest_spans));
                replace_block(i, std::move(converted));
                place_caret(i, caret >= prefix ? caret - prefix : 0);
                emit_document_changed();
                return;
            }
        }
        if (read_only_) {
            suggestions_.clear();
        } else {
            suggestions_.follow_text(id, new_text, caret);
        }
    }
    block->text = std::move(new_text);
    block->colors = std::move(spans);
    if (!code) block->code_language.reset();
    emit_document_changed();
}

void Editor::split_block_at_newlines(std::size_t i, const std::vector<std::string_view>& lines,
                                     const ColorSpans& spans, std::size_t target_line, std::size_t target_column) {
    if (i >= blocks_.size()) return;
    const TextBlock* source = blocks_[i].block.as_text();
    if (source == nullptr || lines.empty()) return;
    const TextStyle style = source->style;
    const BlockFormat format = source->format;
    TextStyle continuation = Kind::Paragraph;
    if (style.kind == Kind::Bullet || style.kind == Kind::Numbered || style.kind == Kind::Toggle) continuation = style;
    if (style.is_task()) continuation = TextStyle::task(false);

    std::vector<EditorBlock> views;
    views.reserve(lines.size());
    std::size_t p = 0;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        std::string_view kept = lines[k];
        if (!kept.empty() && kept.back() == '\r') kept.remove_suffix(1);
        TextStyle line_style = continuation;
        std::size_t prefix = 0;
        if (k == 0 && style.kind != Kind::Paragraph) {
            line_style = style;
        } else {
            const ClassifiedLine classified = classify_markdown_line(kept);
            if (classified.style.kind != Kind::Paragraph) {
                line_style = classified.style;
                prefix = kept.size() - classified.text.size();
            } else if (k == 0) {
                line_style = Kind::Paragraph;
            }
        }
        if (k == target_line) target_column = target_column > prefix ? target_column - prefix : 0;
        ColorSpans line_spans = slice_color_spans(spans, p + prefix, p + kept.size());
        views.push_back(new_block_view(take_id(), new_text_block(line_style, kept.substr(prefix), format,
                                                                 std::move(line_spans))));
        p += lines[k].size() + 1;
    }
    drop_view(std::move(blocks_[i]));
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(i));
    blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(i), std::make_move_iterator(views.begin()),
                   std::make_move_iterator(views.end()));
    const std::size_t target = i + target_line;
    if (target < blocks_.size() && blocks_[target].input && blocks_[target].block.is_text()) {
        set_input_caret(target, target_column);
        reveal_row(target);
    }
    emit_document_changed();
}

// ---- Input queries -------------------------------------------------------------------------

std::optional<InputSelection> Editor::input_selection_ends(std::size_t index) const {
    const BlockInput* input = input_at(index);
    if (input == nullptr || input->composition()) return std::nullopt;
    return input->selection();
}

bool Editor::input_has_plain_caret(std::size_t index) const {
    const BlockInput* input = input_at(index);
    return input != nullptr && !input->composition() && input->selection().empty();
}

bool Editor::input_not_composing(std::size_t index) const {
    const BlockInput* input = input_at(index);
    return input != nullptr && !input->composition();
}

bool Editor::offsets_on_same_line(std::size_t index, std::size_t a, std::size_t b) const {
    const BlockInput* input = input_at(index);
    if (input == nullptr) return false;
    const auto ca = input->caret_bounds(a);
    const auto cb = input->caret_bounds(b);
    return ca && cb && std::abs(ca->y - cb->y) < 0.5;
}

bool Editor::input_caret_on_edge_line(std::size_t index, bool first_line) const {
    const BlockInput* input = input_at(index);
    if (input == nullptr) return false;
    const std::string text = input->text();
    const std::size_t caret = std::min(input->selection().head, text.size());
    const std::size_t edge = first_line ? 0 : text.size();
    const std::size_t lo = std::min(caret, edge);
    const std::size_t hi = std::max(caret, edge);
    if (std::string_view(text).substr(lo, hi - lo).find('\n') != std::string_view::npos) return false;
    return offsets_on_same_line(index, caret, edge);
}

std::optional<std::size_t> Editor::next_visible_text_block(std::size_t index) const {
    HiddenRule rule;
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
        const bool hidden = rule.hidden(blocks_[i].block, collapsed_.contains(blocks_[i].id));
        if (i > index && !hidden && blocks_[i].block.is_text() && blocks_[i].input) return i;
    }
    return std::nullopt;
}

std::optional<std::size_t> Editor::previous_visible_text_block(std::size_t index) const {
    HiddenRule rule;
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < blocks_.size() && i < index; ++i) {
        const bool hidden = rule.hidden(blocks_[i].block, collapsed_.contains(blocks_[i].id));
        if (!hidden && blocks_[i].block.is_text() && blocks_[i].input) found = i;
    }
    return found;
}

// ---- Pointer ---------------------------------------------------------------------------------

void Editor::on_block_mouse_down(BlockId id, Point point, bool left_button, bool shift) {
    const auto focused = focused_block_index();
    on_block_mouse_down(id, point, left_button, shift,
                        focused ? std::optional<BlockId>(blocks_[*focused].id) : std::nullopt);
}

void Editor::on_block_mouse_down(BlockId id, Point point, bool left_button, bool shift,
                                 std::optional<BlockId> focus_at_press) {
    if (left_button) {
        selection_.press(id, point, shift, focus_at_press);
        colors_.press(id);
    }
    colors_.dismiss();
    suggestions_.dismiss();
}

void Editor::on_editor_mouse_up(bool left_button) {
    if (!left_button) return;
    if (selection_.release()) {
        colors_.forget_press();
        return;
    }
    colors_.release();
}

// ---- Structure edits -----------------------------------------------------------------------

std::optional<std::size_t> Editor::focused_block_index() const {
    for (std::size_t i = 0; i < blocks_.size(); ++i)
        if (blocks_[i].input && blocks_[i].block.is_text() && blocks_[i].input->has_focus()) return i;
    return std::nullopt;
}

void Editor::insert_paragraph_after(std::size_t index) {
    if (index >= blocks_.size()) return;
    blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(index + 1), new_block_view(take_id(), empty_paragraph()));
    place_caret(index + 1, 0);
    emit_document_changed();
}

bool Editor::join_with_next(std::size_t i) {
    if (i + 1 >= blocks_.size()) return false;
    if (!collapsed_.empty() && (!visible_row_of_block(i) || !visible_row_of_block(i + 1))) return false;
    const TextBlock* a = blocks_[i].block.as_text();
    const TextBlock* b = blocks_[i + 1].block.as_text();
    if (a == nullptr || b == nullptr) return false;
    if (a->style.kind != Kind::Code && b->style.kind == Kind::Code && b->text.find('\n') != std::string::npos)
        return false;
    TextBlock joined;
    joined.style = a->style;
    joined.format = a->format;
    joined.text = a->text + b->text;
    joined.colors = a->colors;
    append_color_spans(joined.colors, a->text.size(), b->colors);
    if (a->style.kind == Kind::Code) joined.code_language = a->code_language;
    const std::size_t junction = a->text.size();
    drop_view(std::move(blocks_[i + 1]));
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(i + 1));
    replace_block(i, Block(std::move(joined)));
    place_caret(i, junction);
    emit_document_changed();
    return true;
}

void Editor::expand_ancestors(std::size_t index) {
    std::uint8_t smallest = level_of(blocks_[index].block);
    for (std::size_t j = index; j-- > 0;) {
        if (smallest == 0) break;
        const Block& b = blocks_[j].block;
        if (!is_list_like(b)) break;
        const std::uint8_t level = level_of(b);
        if (level < smallest) {
            collapsed_.erase(blocks_[j].id);
            smallest = level;
        }
    }
}

void Editor::indent_blocks(std::size_t i, bool outdent) {
    if (i >= blocks_.size()) return;
    TextBlock* text = blocks_[i].block.as_text();
    if (text == nullptr) return;
    const auto pointers = block_pointers();
    const std::size_t children = text->is_list_like() ? children_count(pointers, i, text->format.indent) : 0;
    if (outdent) {
        if (text->format.indent == 0) return;
    } else {
        if (text->format.indent >= kMaxIndent) return;
        for (std::size_t j = i + 1; j <= i + children; ++j)
            if (blocks_[j].block.as_text()->format.indent >= kMaxIndent) return;
    }
    for (std::size_t j = i; j <= i + children; ++j) {
        TextBlock* t = blocks_[j].block.as_text();
        const std::uint8_t level = std::min(t->format.indent, kMaxIndent);
        t->format.indent = static_cast<std::uint8_t>(outdent ? level - 1 : level + 1);
    }
    if (!outdent) expand_ancestors(i);
    emit_document_changed();
}

bool Editor::split_list_item(std::size_t i) {
    if (i >= blocks_.size() || !blocks_[i].block.is_text()) return false;
    const auto ends = input_selection_ends(i);
    if (!ends) return false;
    const std::size_t a = ends->start();
    const std::size_t b = ends->end();
    auto split = split_text_block(blocks_[i].block, a, b);
    if (!split) return false;
    suggestions_.clear();

    const auto pointers = block_pointers();
    const std::uint8_t indent = blocks_[i].block.as_text()->format.indent;
    const bool has_children = children_count(pointers, i, indent) > 0;
    const std::size_t k = children_count(pointers, i, level_of(split->right));
    const BlockId id = blocks_[i].id;

    std::size_t target = 0;
    if (split->blank && !has_children) {
        // The item leaves its place first; the deeper items that follow it
        // then move up, and the new item goes after them.
        collapsed_.erase(id);
        drop_view(std::move(blocks_[i]));
        blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(i));
        target = i + k;
        blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(target), new_block_view(id, std::move(split->right)));
    } else if (a == 0 && b == 0 && !split->blank && has_children) {
        blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(i), new_block_view(take_id(), std::move(split->left)));
        target = i + 1;
    } else {
        replace_block(i, std::move(split->left));
        target = i + 1 + k;
        blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(target),
                       new_block_view(take_id(), std::move(split->right)));
    }
    place_caret(target, 0);
    emit_document_changed();
    return true;
}

bool Editor::exit_code_block(std::size_t i) {
    BlockInput* input = input_at(i);
    const TextBlock* block = i < blocks_.size() ? blocks_[i].block.as_text() : nullptr;
    if (input == nullptr || block == nullptr) return false;
    const std::string text = input->text();
    const InputSelection sel = input->selection();
    if (input->composition() || !sel.empty() || sel.head != text.size()) return false;
    const std::size_t last = text.rfind('\n');
    if (last == std::string::npos) return false;
    const std::string_view last_line = std::string_view(text).substr(last + 1);
    const std::size_t earlier = last == 0 ? std::string::npos : text.rfind('\n', last - 1);
    const std::string_view previous_line = earlier == std::string::npos
                                               ? std::string_view(text).substr(0, last)
                                               : std::string_view(text).substr(earlier + 1, last - earlier - 1);
    if (!is_blank(last_line) || !is_blank(previous_line)) return false;
    const std::size_t keep = earlier == std::string::npos ? 0 : earlier;
    TextBlock kept;
    kept.style = block->style;
    kept.format = block->format;
    kept.code_language = block->code_language;
    kept.text = text.substr(0, keep);
    kept.colors = slice_color_spans(block->colors, 0, keep);
    replace_block(i, Block(std::move(kept)));
    insert_paragraph_after(i);
    return true;
}

bool Editor::insert_line_break(std::size_t i, bool keep_in_block) {
    BlockInput* input = input_at(i);
    TextBlock* block = i < blocks_.size() ? blocks_[i].block.as_text() : nullptr;
    if (input == nullptr || block == nullptr || input->composition()) return false;
    const std::string old_text = block->text;
    editing_input_ = true;
    input->replace_selection("\n");
    editing_input_ = false;
    std::string new_text = input->text();
    const std::size_t caret = std::min(input->selection().head, new_text.size());
    ColorSpans spans = remap_color_spans(block->colors, old_text, new_text, caret);
    if (keep_in_block) {
        block->text = std::move(new_text);
        block->colors = std::move(spans);
        if (block->style.kind != Kind::Code) block->code_language.reset();
        if (const auto row = visible_row_of_block(i)) host_.scroll_to_row(*row);
        emit_document_changed();
        return true;
    }
    if (caret > 0 && new_text[caret - 1] == '\n') {
        const std::vector<std::string_view> lines = {std::string_view(new_text).substr(0, caret - 1),
                                                     std::string_view(new_text).substr(caret)};
        split_block_at_newlines(i, lines, spans, 1, 0);
    }
    return true;
}

void Editor::reset_block_style(std::size_t i) {
    if (i >= blocks_.size()) return;
    const TextBlock* block = blocks_[i].block.as_text();
    if (block == nullptr) return;
    replace_block(i, new_text_block(Kind::Paragraph, block->text, block->format, block->colors));
    place_caret(i, 0);
    emit_document_changed();
}

void Editor::scroll_caret_into_view() {
    const auto focused = focused_block_index();
    if (!focused || !visible_row_of_block(*focused)) return;
    BlockInput* input = input_at(*focused);
    const auto caret = input->caret_bounds(input->selection().head);
    if (!caret) return;
    const double top = host_.scroll_top();
    const double bottom = top + host_.viewport_height();
    double delta = 0;
    if (top - caret->y > 0) delta += top - caret->y;
    if (bottom - caret->bottom() < 0) delta += bottom - caret->bottom();
    if (delta == 0) return;
    const double next = std::clamp(top - delta, 0.0, std::max(0.0, host_.max_scroll_top()));
    host_.set_scroll_top(next);
    render();
}

// The line numbers the gutter shows count every line of the blocks above.
std::uint64_t Editor::absolute_line_number(std::size_t block, std::uint64_t line) const {
    std::uint64_t n = 1 + line;
    const std::size_t until = std::min(block, blocks_.size());
    for (std::size_t i = 0; i < until; ++i) {
        const TextBlock* text = blocks_[i].block.as_text();
        n += text == nullptr ? 1 : 1 + static_cast<std::uint64_t>(std::ranges::count(text->text, '\n'));
    }
    return n;
}

}  // namespace dovu::editor
