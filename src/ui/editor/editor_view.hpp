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
#include "ui/editor/block_painter.hpp"
#include "ui/editor/text_mirror.hpp"
#include "ui/editor/block_text_edit.hpp"
#include "ui/editor/qt_block_input.hpp"

class QLabel;
class QToolButton;

namespace dovu::ui {

class EditorOverlays;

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
    // Imports the files of a paste or drop for block `target`, in order: each
    // image placed after the one before it, the caret as `caret` says, and
    // the files skipped (not images, names refused) said on the error line.
    void import_images(editor::BlockId target, std::vector<Result<std::filesystem::path>> sources,
                       editor::ImageBlocks::Caret caret);
    // An image that cannot be imported before its import starts (its name
    // was refused): said on the image error line.
    void refuse_image(const Error& error);
    // A paste or drop too long to insert: said on the same line.
    void refuse_paste();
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
    // The line over the blocks in the new language.
    void changeEvent(QEvent* event) override;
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
