/*
 * Stands in for a window toolkit: inputs edit a string in memory, and a host works out their
 * geometry from the editor's blocks. An edit changes the text, collapses the selection and calls
 * the listener before it returns, so a listener runs inside the caller's own call. Focus is a
 * single pointer in the host, which set_caret moves and has_focus compares. Row positions come
 * from a row plan built anew for each question, so they follow the blocks' text, and there are
 * none until an editor is attached.
 */
#include "editor/memory_input.hpp"

#include <algorithm>
#include <cmath>

#include "editor/editor.hpp"
#include "editor/rows.hpp"
#include "utf8/utf8.hpp"

namespace dovu::editor {

namespace {

constexpr double kLine = 10;

// Clamps to the end of the text, then steps back to the start of a character, so that no offset
// splits a UTF-8 sequence: in a text of one two-byte character, offset 1 becomes 0.
std::size_t snap(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    while (offset > 0 && !utf8::is_char_boundary(text, offset)) --offset;
    return offset;
}

std::size_t lines_of(std::string_view text) { return 1 + static_cast<std::size_t>(std::ranges::count(text, '\n')); }

}  // namespace

MemoryInput::MemoryInput(MemoryHost& host, InputSetup setup)
    : host_(host),
      id_(setup.id),
      text_(std::move(setup.text)),
      placeholder_(std::move(setup.placeholder)),
      read_only_(setup.read_only),
      listener_(std::move(setup.listener)) {}

// Clears the host's focus pointer without reporting Blur, so the pointer does not outlive the
// input. The host has to live longer than its inputs, because this reads it.
MemoryInput::~MemoryInput() {
    if (host_.focused == this) host_.focused = nullptr;
}

void MemoryInput::report(InputEvent event) {
    if (listener_) listener_(*this, event);
}

bool MemoryInput::has_focus() const { return host_.focused == this; }

void MemoryInput::set_caret(std::size_t offset) {
    anchor_ = head_ = snap(text_, offset);
    host_.set_focus(this);
}

void MemoryInput::select(std::size_t anchor, std::size_t head) {
    anchor_ = snap(text_, anchor);
    head_ = snap(text_, head);
}

// Does not look at read_only_, so the editor's own edits pass; type and commit test it first. The
// selection may run backwards, hence min and max. State is complete before the report, because the
// listener may read it.
void MemoryInput::replace_selection(std::string_view text) {
    const std::size_t start = std::min(anchor_, head_);
    const std::size_t end = std::max(anchor_, head_);
    text_.replace(start, end - start, text);
    anchor_ = head_ = start + text.size();
    composition_.reset();
    report(InputEvent::Change);
}

void MemoryInput::type(std::string_view text) {
    if (read_only_) return;
    replace_selection(text);
}

// Later calls find composition_ set and only swap marked_, so text_ stays unchanged until commit.
void MemoryInput::compose(std::string_view marked) {
    if (read_only_) return;
    if (!composition_) {
        // The marked text replaces the selection once composing starts.
        const std::size_t start = std::min(anchor_, head_);
        text_.erase(start, std::max(anchor_, head_) - start);
        anchor_ = head_ = start;
    }
    marked_ = marked;
    composition_ = std::pair{head_, head_};
    report(InputEvent::Change);
}

void MemoryInput::commit(std::string_view text) {
    if (read_only_) return;
    composition_.reset();
    marked_.clear();
    replace_selection(text);
}

// In "ab\ncd", offset 4 has one line break before it and its line starts at 3: x is 1 and y is 10
// below the block's top.
std::optional<CaretBounds> MemoryInput::caret_bounds(std::size_t offset) const {
    const auto top = host_.top_of(id_);
    if (!top) return std::nullopt;
    offset = std::min(offset, text_.size());
    const std::string_view before = std::string_view(text_).substr(0, offset);
    const std::size_t line = static_cast<std::size_t>(std::ranges::count(before, '\n'));
    const std::size_t line_start = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
    return CaretBounds{static_cast<double>(offset - line_start), *top + kLine * static_cast<double>(line), 1, kLine};
}

std::optional<std::size_t> MemoryInput::offset_at(Point point) const {
    const auto top = host_.top_of(id_);
    if (!top) return std::nullopt;
    const double rel = (point.y - *top) / kLine;
    const std::size_t lines = lines_of(text_);
    // A point above the block counts as its first line, tested before the cast because a negative
    // double does not fit size_t. Below the block it is the last line: with two lines and rel 2.5,
    // min(1, 2) gives 1.
    const std::size_t line = rel < 0 ? 0 : std::min(lines - 1, static_cast<std::size_t>(rel));
    std::size_t start = 0;
    for (std::size_t k = 0; k < line; ++k) start = text_.find('\n', start) + 1;
    std::size_t end = text_.find('\n', start);
    if (end == std::string::npos) end = text_.size();
    const double column = std::max(0.0, std::round(point.x));
    return snap(text_, std::min(end, start + static_cast<std::size_t>(column)));
}

std::unique_ptr<BlockInput> MemoryHost::create_input(InputSetup setup) {
    return std::make_unique<MemoryInput>(*this, std::move(setup));
}

void MemoryHost::set_focus(MemoryInput* input) {
    if (focused == input) return;
    MemoryInput* previous = focused;
    // Moved before the reports, so that has_focus already answers false in the Blur listener of
    // the old input.
    focused = input;
    if (previous != nullptr) previous->report(InputEvent::Blur);
    if (input != nullptr) input->report(InputEvent::Focus);
}

std::optional<RowBounds> MemoryHost::row_bounds(std::size_t row) const {
    if (editor_ == nullptr) return std::nullopt;
    const RowPlan plan = build_rows(*editor_);
    double top = 0;
    for (std::size_t r = 0; r < plan.rows.size(); ++r) {
        const Block& block = editor_->blocks()[plan.rows[r].index].block;
        // A text block is as high as its lines, another block one line. After a row of one line, a
        // row of three spans 10 to 40.
        const double h = kLine * static_cast<double>(block.is_text() ? lines_of(block.as_text()->text) : 1);
        if (r == row) return RowBounds{top, top + h};
        top += h;
    }
    return std::nullopt;
}

std::optional<double> MemoryHost::top_of(BlockId id) const {
    if (editor_ == nullptr) return std::nullopt;
    const RowPlan plan = build_rows(*editor_);
    double top = 0;
    for (const BlockRow& row : plan.rows) {
        const Block& block = editor_->blocks()[row.index].block;
        if (row.id == id) return top;
        top += kLine * static_cast<double>(block.is_text() ? lines_of(block.as_text()->text) : 1);
    }
    return std::nullopt;
}

double MemoryHost::max_scroll_top() const {
    if (editor_ == nullptr) return 0;
    double total = 0;
    for (const BlockRow& row : build_rows(*editor_).rows) {
        const Block& block = editor_->blocks()[row.index].block;
        total += kLine * static_cast<double>(block.is_text() ? lines_of(block.as_text()->text) : 1);
    }
    // Content shorter than the viewport cannot scroll; 120 lines in a height of 1000 leave 200.
    return std::max(0.0, total - height);
}

}  // namespace dovu::editor
