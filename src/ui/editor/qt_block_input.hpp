#pragma once
// One block's input of the editor on screen, as the model sees it, and the
// widget it has while its row is shown.

#include <QPointer>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "editor/block_input.hpp"
#include "editor/colored_input/highlight_cache.hpp"
#include "ui/editor/block_text_edit.hpp"
#include "ui/editor/block_painter.hpp"
#include "ui/editor/text_mirror.hpp"

class QMimeData;

namespace dovu::ui {

class EditorView;

// One block's input as the model sees it (see editor/block_input.hpp).
class QtBlockInput final : public editor::BlockInput {
public:
    QtBlockInput(EditorView& view, editor::InputSetup setup);
    ~QtBlockInput() override;

    std::string text() const override { return mirror_.text(); }
    editor::InputSelection selection() const override;
    std::optional<std::pair<std::size_t, std::size_t>> composition() const override;
    bool has_focus() const override;
    bool holds_window_focus() const override;
    void set_caret(std::size_t offset) override;
    void select(std::size_t anchor, std::size_t head) override;
    void replace_selection(std::string_view text) override;
    void set_placeholder(std::string_view text) override;
    void set_read_only(bool read_only) override;
    std::optional<editor::CaretBounds> caret_bounds(std::size_t offset) const override;
    std::optional<std::size_t> offset_at(editor::Point point) const override;

    const std::string& current_text() const { return mirror_.text(); }
    const TextMirror& mirror() const { return mirror_; }
    editor::BlockId id() const { return id_; }
    editor::InputKind kind() const { return kind_; }
    const std::string& placeholder() const { return placeholder_; }
    bool read_only() const { return read_only_; }
    BlockTextEdit* widget() const { return widget_.data(); }
    // Gives the input its widget inside `parent` (the block's row); a new
    // widget is empty until give_text.
    BlockTextEdit* realize(QWidget* parent);
    // Gives a new widget its text once the row has given it its font, line
    // height and width: each of those lays out again all the text a widget
    // holds, so the text is laid out once. Nothing for a widget that has it.
    void give_text(int width);
    // Takes the widget away, keeping text and caret.
    void unrealize();

    // How the block is painted: its colours, pills and selection part, and
    // for a Code block (`code`) its language, which the highlighter follows.
    void set_painting(PaintSetup setup, bool code, const std::optional<std::string>& language);
    // Gives the visible lines of the widget their colours (rect: the part of
    // the widget's viewport to bring up to date; none: all that is visible).
    void recolor(std::optional<QRectF> rect = std::nullopt);
    const editor::HighlightCache* highlight() const { return highlight_.get(); }
    // A pasted file becomes an image import for this block (a name that is
    // not UTF-8 is refused on the image error line); false when the paste
    // is no file (or this input takes none).
    bool paste_file(const QMimeData& source);
    // Whether a paste or drop of `source` would be a file for paste_file.
    bool takes_file(const QMimeData& source) const;
    // A paste too long to insert: said on the editor's error line.
    void refuse_paste();

    // From the widget: the document's contentsChange, then its textChanged.
    void widget_contents_changed(int position, int removed, int added);
    void widget_text_changed();
    void widget_cursor_moved();
    // Gives the paragraph at `position` back the mark its separator had
    // before an edit of Qt's moved it (see TextMirror::take_mend), in the
    // edit's own undo step.
    void mend_join(int position);
    // Lays the paragraph at `position` out in pieces again when an edit made
    // it longer than a piece may grow, in the edit's own undo step.
    void repiece(int position);
    void report(editor::InputEvent event);

private:
    void apply_cursor();
    std::size_t byte_offset(int position) const;
    int position_of(std::size_t byte_offset) const;
    QPointer<EditorView> view_;
    editor::BlockId id_;
    editor::InputKind kind_;
    TextMirror mirror_;
    // A change of the text not yet reported (between the document's
    // contentsChange and its textChanged).
    bool changed_ = false;
    std::size_t anchor_ = 0;
    std::size_t head_ = 0;
    std::string placeholder_;
    bool read_only_ = false;
    editor::InputListener listener_;
    QPointer<BlockTextEdit> widget_;
    bool applying_ = false;
    // Whether the widget was given its text.
    bool given_ = false;
    std::unique_ptr<editor::HighlightCache> highlight_;
    // The highlighter has followed every change of the text.
    bool highlight_in_step_ = false;
    std::optional<std::string> code_language_;
};

}  // namespace dovu::ui
