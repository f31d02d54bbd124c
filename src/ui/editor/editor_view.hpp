#pragma once
// The block editor on screen: the scrolling "document-blocks" list that
// draws an `editor::Editor`'s rows and gives every block its input. It keeps
// no editing logic: keys, pointer presses, drags and typing are handed to
// the model, which answers by asking for a render.
//
// A note may hold thousands of blocks, so only the rows near the viewport
// (and the row holding the focus) have widgets; the others are kept as
// cached heights. An input whose row has no widget keeps its text and caret
// in memory and gets its widget as soon as it is focused or scrolled into
// view.

#include <QAbstractScrollArea>
#include <QEvent>
#include <QPointer>
#include <QTextEdit>

#include <filesystem>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "clock/clock.hpp"
#include "editor/block_input.hpp"
#include "editor/colored_input/highlight_cache.hpp"
#include "editor/editor.hpp"
#include "editor/images/images.hpp"
#include "editor/rows.hpp"
#include "jobs/background_jobs.hpp"
#include "ui/editor/painter.hpp"
#include "ui/editor/text_mirror.hpp"

class QLabel;
class QToolButton;

namespace dovu::ui {

class EditorView;
class EditorOverlays;
class QtBlockInput;

// The text input of one block: a frameless QTextEdit that grows with its
// text. Its owner (the block's input) may be gone while Qt still holds the
// widget; then it reports nothing.
class BlockTextEdit final : public QTextEdit {
    Q_OBJECT
public:
    explicit BlockTextEdit(QWidget* parent);
    void set_owner(QtBlockInput* owner) { owner_ = owner; }
    QtBlockInput* owner() const { return owner_; }
    bool composing() const { return composing_; }
    // The height the text needs at the given width.
    int height_for(int width);
    // The colours of the text and what is painted under it.
    BlockPainter& painter() { return painter_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    QtBlockInput* owner_ = nullptr;
    bool composing_ = false;
    BlockPainter painter_;
};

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
    editor::BlockId id() const { return id_; }
    editor::InputKind kind() const { return kind_; }
    const std::string& placeholder() const { return placeholder_; }
    bool read_only() const { return read_only_; }
    BlockTextEdit* widget() const { return widget_.data(); }
    // Gives the input its widget inside `parent` (the block's row).
    BlockTextEdit* realize(QWidget* parent);
    // Takes the widget away, keeping text and caret.
    void unrealize();

    // How the block is painted: its colours, pills and selection part, and
    // for a Code block (`code`) its language, which the highlighter follows.
    void set_painting(PaintSetup setup, bool code, const std::optional<std::string>& language);
    // Gives the visible lines of the widget their colours (rect: the part of
    // the widget's viewport to bring up to date; none: all that is visible).
    void recolor(std::optional<QRectF> rect = std::nullopt);
    const editor::HighlightCache* highlight() const { return highlight_.get(); }
    // A pasted file becomes an image import for this block; false when the
    // paste is no file (or this input takes none).
    bool paste_file(const QMimeData* source);

    // From the widget: the document's contentsChange, then its textChanged.
    void widget_contents_changed(int position, int removed, int added);
    void widget_text_changed();
    void widget_cursor_moved();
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
    std::unique_ptr<editor::HighlightCache> highlight_;
    // The highlighter has followed every change of the text.
    bool highlight_in_step_ = false;
    std::optional<std::string> code_language_;
};

// One row of the list.
class BlockRowWidget;

class EditorView final : public QAbstractScrollArea, public editor::EditorHost {
    Q_OBJECT
public:
    explicit EditorView(QWidget* parent = nullptr);
    ~EditorView() override;

    // The editor to show; null shows nothing. The editor must be built with
    // this view as its host and outlive its time here (set another or null
    // before dropping it).
    void set_editor(editor::Editor* editor);
    editor::Editor* editor() const { return editor_; }

    // ---- EditorHost ----------------------------------------------------------------------
    std::unique_ptr<editor::BlockInput> create_input(editor::InputSetup setup) override;
    void render() override;
    void scroll_to_row(std::size_t row) override;
    std::optional<editor::RowBounds> row_bounds(std::size_t row) const override;
    double scroll_top() const override;
    double viewport_height() const override;
    double max_scroll_top() const override;
    void set_scroll_top(double top) override;
    void scroll_row_to_top(std::size_t row) override;
    void write_clipboard(std::string_view text) override;

    // Lays the rows out now (a render otherwise waits for the event loop).
    void render_now();
    // Content coordinates from and to a widget's own.
    QPointF to_content(const QWidget* widget, QPointF point) const;
    QPointF from_content(const QWidget* widget, QPointF point) const;
    // A focused input needs its widget now.
    void ensure_realized(editor::BlockId id);
    void schedule_render();
    // The row widget of a block, while it has one.
    QWidget* row_widget(editor::BlockId id) const;
    std::size_t realized_rows() const { return rows_by_id_.size(); }

    // Shows, places or hides the palette, the colour toolbar and the
    // suggestion list for the editor's state (part of every render).
    void update_overlays();
    EditorOverlays& overlays() { return *overlays_; }

    // The clock that times each highlighting request (tests freeze it).
    void set_highlight_clock(Clock clock) { highlight_clock_ = std::move(clock); }
    const Clock& highlight_clock() const { return highlight_clock_; }

    // ---- Images -------------------------------------------------------------------------
    // The view's background jobs (decoding, importing, opening images).
    jobs::BackgroundJobs& jobs() { return *jobs_; }
    // Lets the user pick an image file and imports it for block `target`.
    void choose_image(editor::BlockId target);
    // Imports the image file at `source` for block `target` in the
    // background; the outcome is placed (or reported) when it arrives.
    void import_image(editor::BlockId target, const std::filesystem::path& source);
    // A resize from a handle of image block `id`: the press (pointer in
    // global coordinates, the frame's size and its row's width), the moves
    // and the release.
    void start_image_resize(editor::BlockId id, editor::ResizeSide side, QPointF pointer, QSize frame, int row_width);
    void update_image_resize(QPointF pointer);
    void finish_image_resize(QPointF pointer);
    // The size shown while a resize of block `id` is dragged.
    std::optional<ImageSize> resize_preview(editor::BlockId id) const;
    // A resize handle of an image is held.
    bool resizing_image() const { return resize_.has_value(); }

    // The key and pointer hook for the whole application.
    bool filter_event(QObject* watched, QEvent* event);

    // The keyboard focus to the stop after (or before) the one it is on, in
    // the order of the blocks; entering from outside (no stop focused) it
    // goes to the first stop, or the last one backwards. Rows far from the
    // screen get their widgets when the focus comes to them. When the move
    // passes the last (or first) stop the focus leaves the list for the
    // window's next Tab stop. False when there is nowhere to go.
    bool move_focus(bool forward);
    // The keyboard focus into the text of the block that has the caret, else
    // of the first block shown; false when no block has a text input.
    bool focus_text();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    // The list is one stop in the window's Tab order, whose own stops come in
    // the blocks' order (see move_focus).
    bool focusNextPrevChild(bool next) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    struct Slot {
        editor::BlockId id = 0;
        std::size_t index = 0;
        double top = 0;
        double height = 0;
    };
    struct CachedHeight {
        double height = 0;
        int width = 0;
        std::size_t text_size = 0;
        bool measured = false;
    };
    // Lays the rows out: up to three rounds, while measured heights move
    // rows near the viewport that have no widget yet.
    void layout_pass(std::optional<editor::BlockId> force);
    // The steps of one round. Every row's place from the cached heights
    // (estimated where none was measured at this width and text size).
    void place_slots(const editor::RowPlan& plan, int width);
    // The rows that get widgets: those whose slots meet [from, to], the
    // focused one and the forced one, in order.
    std::vector<std::size_t> wanted_rows(double from, double to, std::optional<editor::BlockId> force) const;
    // Rows no longer wanted give up their widgets and their inputs' widgets.
    void release_unwanted_rows(const std::vector<std::size_t>& wanted);
    // Brings the wanted rows' widgets up to their blocks and measures them;
    // true when a measured height differs from the one the slot assumed.
    bool update_wanted_rows(const editor::RowPlan& plan, const std::vector<std::size_t>& wanted, int width);
    // The slots' tops again from the heights now cached.
    void restack_slots();
    void place_wanted_rows(const editor::RowPlan& plan, const std::vector<std::size_t>& wanted, int width,
                           double view_top, double view_height);
    bool rows_without_widget_near(double from, double to) const;
    double estimate_height(const Block& block, int width) const;
    int content_left() const;
    BlockRowWidget* find_row(const QWidget* widget) const;
    // The stops of row `row` (a slot index), with the row's widget made
    // where it has none.
    std::vector<QWidget*> stops_of_row(std::size_t row);
    bool handle_key(QKeyEvent* event);
    editor::Editor* editor_ = nullptr;
    std::vector<Slot> slots_;
    std::unordered_map<editor::BlockId, std::size_t> slot_of_;
    std::unordered_map<editor::BlockId, BlockRowWidget*> rows_by_id_;
    std::unordered_map<editor::BlockId, CachedHeight> heights_;
    double total_height_ = 0;
    bool render_pending_ = false;
    bool in_layout_ = false;
    bool relayout_again_ = false;
    class EventHook;
    std::unique_ptr<EventHook> hook_;
    // The key event last decided.
    struct KeyDecision {
        const QEvent* event = nullptr;
        QEvent::Type type = QEvent::None;
        int key = 0;
        int modifiers = 0;
        bool handled = false;
    } key_decision_;
    std::unique_ptr<EditorOverlays> overlays_;
    int palette_height_ = 0;

    Clock highlight_clock_ = Clock::system();
    std::unique_ptr<jobs::BackgroundJobs> jobs_;
    std::list<jobs::JobSlot> import_slots_;
    std::optional<editor::ImageResize> resize_;
    QLabel* image_error_ = nullptr;
    // The block whose input a pointer press has just taken the focus from:
    // Qt moves the focus before it delivers the press.
    std::optional<editor::BlockId> focus_before_press_;
    const QEvent* seen_mouse_ = nullptr;
    int seen_mouse_type_ = 0;
    quint64 seen_mouse_time_ = 0;
};

}  // namespace dovu::ui
