#include "ui/editor/editor_view.hpp"

#include <QAbstractTextDocumentLayout>
#include <QPaintEvent>
#include <QApplication>
#include <QClipboard>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QUrl>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cmath>

#include "editor/code/code_language.hpp"
#include "editor/rows.hpp"
#include "i18n/i18n.hpp"
#include "theme/theme.hpp"
#include "ui/accessibility.hpp"
#include "ui/app_state.hpp"
#include "ui/editor/row_gutter.hpp"
#include "ui/editor/overlays.hpp"
#include "ui/editor/qt_search_input.hpp"
#include "ui/focus_chain.hpp"
#include "ui/focus_moves.hpp"
#include "ui/icon.hpp"
#include "ui/background.hpp"
#include "ui/editor/image_frame.hpp"
#include "ui/editor/image_import.hpp"
#include "ui/outside_text.hpp"
#include "ui/paste.hpp"
#include "ui/text.hpp"
#include "ui/theme_apply.hpp"
#include "ui/widgets/dialogs.hpp"

#include "ui/editor/block_row_widget.hpp"

namespace dovu::ui {

using editor::BlockId;
using Kind = TextStyle::Kind;

namespace {

constexpr int kRowSpacing = 4;      // 0.25 rem between rows
constexpr int kBottomPadding = 24;  // 1.5 rem

std::string key_name(int key) {
    switch (key) {
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            return "tab";
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return "enter";
        case Qt::Key_Escape:
            return "escape";
        case Qt::Key_Backspace:
            return "backspace";
        case Qt::Key_Delete:
            return "delete";
        case Qt::Key_Up:
            return "up";
        case Qt::Key_Down:
            return "down";
        case Qt::Key_Left:
            return "left";
        case Qt::Key_Right:
            return "right";
        case Qt::Key_Shift:
            return "shift";
        case Qt::Key_Alt:
            return "alt";
        case Qt::Key_Meta:
            return "cmd";
        case Qt::Key_Control:
            return "ctrl";
        case Qt::Key_Slash:
            return "/";
        default:
            break;
    }
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return std::string(1, static_cast<char>('a' + (key - Qt::Key_A)));
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return std::string(1, static_cast<char>('0' + (key - Qt::Key_0)));
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35) return "f" + std::to_string(key - Qt::Key_F1 + 1);
    if (key > 0x20 && key < 0x7f) return std::string(1, static_cast<char>(key));
    return "unknown";
}

}  // namespace

class EditorView::EventHook final : public QObject {
public:
    explicit EventHook(EditorView& view) : view_(view) {}
    bool eventFilter(QObject* watched, QEvent* event) override { return view_.filter_event(watched, event); }

private:
    EditorView& view_;
};

EditorView::EditorView(QWidget* parent) : QAbstractScrollArea(parent) {
    setObjectName(QStringLiteral("document-blocks"));
    // Read as a plain widget, so that the palette and the image error line
    // over the list are among its children (a scroll area's own interface
    // lists only its viewport and scroll bars).
    set_accessible_role(this, QAccessible::Client);
    // The blocks take the focus; a click on the list or on a tool over it
    // leaves it where it is. Tab reaches the list at its place in the
    // window's order, and the list hands the focus to its first (or last)
    // stop.
    setFocusPolicy(Qt::TabFocus);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(24);
    jobs_ = std::make_unique<jobs::BackgroundJobs>(2);
    apply_results_on(this, *jobs_);
    // The hook sees every key from the view's start, so that a key that
    // opened a note on its way (Enter in the new-note form) is known as
    // not the editor's when it travels on to the widgets around the form.
    hook_ = std::make_unique<EventHook>(*this);
    qApp->installEventFilter(hook_.get());
}

EditorView::~EditorView() {
    // Running jobs end before the widgets their results would reach.
    jobs_.reset();
    hook_.reset();
    editor_ = nullptr;
}

// ---- Images ----------------------------------------------------------------------------------------

void EditorView::choose_image(BlockId target) {
    QPointer<EditorView> self(this);
    pick_path(this, PickWhat::File, to_qstring(translate("editor.choose_an_image_to_insert")),
              [self, target](PickedPaths answer) {
                  if (!self) return;
                  if (answer.refused) return self->refuse_image(*answer.refused);
                  // Cancelled, or no path: nothing happens.
                  if (answer.cancelled || answer.paths.empty()) return;
                  self->import_image(target, answer.paths.front());
              });
}

void EditorView::refuse_image(const Error& error) {
    if (editor_ == nullptr) return;
    editor_->image_blocks().set_error("editor.could_not_insert_the_image", {{"error", error.one_line()}});
}

void EditorView::refuse_paste() {
    if (editor_ == nullptr) return;
    const PasteRefusal refusal = paste_refusal(kMaxPastedCharacters, false);
    editor_->image_blocks().set_error(refusal.key, {{"count", refusal.count}});
}

void EditorView::import_image(BlockId target, const std::filesystem::path& source) {
    import_images(target, {Result<std::filesystem::path>(source)}, editor::ImageBlocks::Caret::after_image);
}

void EditorView::import_images(BlockId target, std::vector<Result<std::filesystem::path>> sources,
                               editor::ImageBlocks::Caret caret) {
    if (editor_ == nullptr || sources.empty()) return;
    const std::filesystem::path folder = editor_->attachments_dir();
    import_slots_.emplace_back();
    const auto slot = std::prev(import_slots_.end());
    QPointer<EditorView> self(this);
    // Showing another editor drops the slot, and with it this result (its
    // temporary files go with it).
    using Imported = std::vector<Result<ImportedImage>>;
    jobs_->run<Result<Imported>>(
        *slot, [sources = std::move(sources), folder]() -> Result<Imported> { return import_image_files(sources, folder); },
        [self, slot, target, folder, caret](Result<Imported> done) {
            if (!self) return;
            // The job fails only by an exception, which is the import's failure.
            Imported imported;
            if (done) imported = std::move(*done);
            else imported.push_back(std::unexpected(std::move(done.error())));
            self->import_slots_.erase(slot);
            editor::Editor* editor = self->editor_;
            if (editor == nullptr) return;
            // Each image goes after the one before it, in the list's order;
            // what could not be placed is said once, after the others.
            std::vector<Error> skipped;
            std::optional<Error> not_saved;
            BlockId after = target;
            for (Result<ImportedImage>& image : imported) {
                if (!image) {
                    skipped.push_back(std::move(image.error()));
                    continue;
                }
                if (!editor->image_blocks().can_insert(after)) return;
                if (auto stored = store_imported_image(*image, folder); !stored) {
                    not_saved = std::move(stored.error());
                    continue;
                }
                if (auto placed = editor->image_blocks().insert(after, std::move(image->attachment), caret)) after = *placed;
            }
            // Kept as the texts' keys, so that the line follows the language.
            if (const std::optional<std::string> reason = skipped_images_reason(skipped)) {
                std::vector<std::pair<std::string, std::string>> values{{"error", *reason}};
                editor->image_blocks().set_error("editor.could_not_insert_the_image", std::move(values));
            } else if (not_saved) {
                editor->image_blocks().set_error("editor.could_not_save_the_image",
                                                 {{"error", not_saved->one_line()}});
            }
        });
}

void EditorView::start_image_resize(BlockId id, editor::ResizeSide side, QPointF pointer, QSize frame, int row_width) {
    if (editor_ == nullptr || editor_->read_only()) return;
    resize_ = editor::ImageResize{id,
                                  static_cast<float>(pointer.x()),
                                  static_cast<float>(pointer.y()),
                                  static_cast<float>(frame.width()),
                                  static_cast<float>(frame.height()),
                                  static_cast<float>(row_width),
                                  side,
                                  std::nullopt};
}

void EditorView::update_image_resize(QPointF pointer) {
    if (!resize_) return;
    const ImageSize size =
        editor::image_resize_size(*resize_, static_cast<float>(pointer.x()), static_cast<float>(pointer.y()));
    if (resize_->preview == size) return;
    resize_->preview = size;
    render_now();
}

void EditorView::finish_image_resize(QPointF pointer) {
    if (!resize_) return;
    const editor::ImageResize done = *resize_;
    resize_.reset();
    schedule_render();
    if (!done.preview || editor_ == nullptr) return;
    editor_->image_blocks().set_display_size(
        done.block, editor::image_resize_size(done, static_cast<float>(pointer.x()), static_cast<float>(pointer.y())));
}

std::optional<ImageSize> EditorView::resize_preview(BlockId id) const {
    if (resize_ && resize_->block == id) return resize_->preview;
    return std::nullopt;
}

void EditorView::set_editor(editor::Editor* editor) {
    if (editor == editor_) return;
    editor_ = editor;
    // What the background still does for the editor shown until now is
    // dropped when it ends (a new editor may even have the old one's
    // address, so results are told apart by their slots alone).
    import_slots_.clear();
    for (auto& [id, row] : rows_by_id_) {
        row->drop_results();
        row->hide();
        row->deleteLater();
    }
    rows_by_id_.clear();
    heights_.clear();
    slots_.clear();
    slot_of_.clear();
    verticalScrollBar()->setValue(0);
    if (editor_ != nullptr) {
        editor_->slash_palette().enable();
        QPointer<EditorView> self(this);
        editor_->slash_palette().set_image_command([self](BlockId target) {
            if (self) self->choose_image(target);
        });
    }
    schedule_render();
}

std::unique_ptr<editor::BlockInput> EditorView::create_input(editor::InputSetup setup) {
    if (setup.kind == editor::InputKind::Search) return std::make_unique<QtSearchInput>(*this, std::move(setup));
    return std::make_unique<QtBlockInput>(*this, std::move(setup));
}

void EditorView::schedule_render() {
    if (render_pending_) return;
    render_pending_ = true;
    QTimer::singleShot(0, this, [this] {
        if (render_pending_) render_now();
    });
}

void EditorView::render() { schedule_render(); }

void EditorView::render_now() {
    render_pending_ = false;
    // A read-only editor has no resize in progress.
    if (resize_ && (editor_ == nullptr || editor_->read_only())) resize_.reset();
    layout_pass(std::nullopt);
    update_overlays();
    if (editor_ != nullptr) {
        // Inputs dropped by the edits that led here are out of their
        // handlers by now.
        editor_->release_dropped_inputs();
        if (editor_->take_caret_reveal()) {
            QPointer<EditorView> self(this);
            QTimer::singleShot(0, this, [self] {
                if (self && self->editor_ != nullptr) self->editor_->scroll_caret_into_view();
            });
        }
    }
}

void EditorView::ensure_realized(BlockId id) { layout_pass(id); }

void EditorView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) update_overlays();
}

void EditorView::update_overlays() {
    if (!overlays_) overlays_ = std::make_unique<EditorOverlays>(*this);
    const int height = overlays_->update(editor_);
    // The block list starts 0.5 rem below the palette, and below the line
    // that reports a failed image import or opening.
    int top = height > 0 ? height + 8 : 0;
    const std::optional<std::string> error = editor_ != nullptr ? editor_->image_blocks().error() : std::nullopt;
    if (error) {
        if (image_error_ == nullptr) {
            image_error_ = new QLabel(this);
            image_error_->setObjectName(QStringLiteral("image-error"));
            image_error_->setWordWrap(true);
        }
        set_tone(image_error_, Tone::Danger);
        set_outside_label(*image_error_, *error, OutsideForm::lines);
        const int w = std::max(40, width() - 16);
        const int h = image_error_->heightForWidth(w);
        image_error_->setGeometry(8, top + 4, w, h);
        image_error_->show();
        top += h + 8;
    } else if (image_error_ != nullptr) {
        image_error_->hide();
    }
    if (top != palette_height_) {
        palette_height_ = top;
        setViewportMargins(0, top, 0, 0);
    }
}

int EditorView::content_left() const {
    const Preferences* preferences = app_preferences();
    const bool line_numbers = preferences == nullptr || preferences->line_numbers;
    return editor::gutter_width(line_numbers, editor_ != nullptr && editor_->comment_gutter().enabled());
}

double EditorView::estimate_height(const Block& block, int width) const {
    const TextBlock* text = block.as_text();
    if (text == nullptr) return 240;
    const editor::Typography t = editor::typography(text->style);
    const double char_width = t.size * 0.55;
    const double usable = std::max(40.0, width - content_left() - editor::row_indent_px(text->format.indent) - 60.0);
    const std::size_t per_line = std::max<std::size_t>(1, static_cast<std::size_t>(usable / char_width));
    std::size_t lines = 0;
    std::size_t run = 0;
    for (char c : text->text) {
        if (c == '\n') {
            lines += 1 + run / per_line;
            run = 0;
        } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++run;
        }
    }
    lines += 1 + run / per_line;
    double h = static_cast<double>(lines) * t.line_height;
    if (text->style.kind == Kind::Code) h += kCodeBarHeight + kCodePadding;
    return h;
}

void EditorView::layout_pass(std::optional<BlockId> force) {
    if (in_layout_) {
        relayout_again_ = true;
        return;
    }
    in_layout_ = true;
    if (editor_ == nullptr) {
        in_layout_ = false;
        return;
    }
    for (int round = 0; round < 3; ++round) {
        relayout_again_ = false;
        const editor::RowPlan plan = editor::build_rows(*editor_);
        const int width = viewport()->width();
        place_slots(plan, width);

        // Rows within a quarter screen of the viewport, the focused one and
        // the forced one have widgets.
        const double view_top = verticalScrollBar()->value();
        const double view_height = viewport()->height();
        const double from = view_top - view_height / 4;
        const double to = view_top + view_height * 5 / 4;
        const std::vector<std::size_t> wanted = wanted_rows(from, to, force);
        release_unwanted_rows(wanted);
        const bool moved = update_wanted_rows(plan, wanted, width);
        if (moved) restack_slots();
        place_wanted_rows(plan, wanted, width, view_top, view_height);
        const int maximum = std::max(0, static_cast<int>(std::ceil(total_height_ - view_height)));
        verticalScrollBar()->setPageStep(std::max(1, static_cast<int>(view_height)));
        verticalScrollBar()->setRange(0, maximum);
        if (relayout_again_) continue;
        if (!moved) break;
        // Measured heights moved the rows: another pass only when other
        // rows come near the viewport.
        if (!rows_without_widget_near(from, to)) break;
    }
    in_layout_ = false;
}

void EditorView::place_slots(const editor::RowPlan& plan, int width) {
    const auto& blocks = editor_->blocks();
    // Typing changes no row: the rows' places by id stand as they are.
    const bool same_rows = slots_.size() == plan.rows.size() &&
                           std::equal(slots_.begin(), slots_.end(), plan.rows.begin(),
                                      [](const Slot& s, const editor::BlockRow& r) { return s.id == r.id; });
    slots_.resize(plan.rows.size());
    if (!same_rows) {
        slot_of_.clear();
        slot_of_.reserve(plan.rows.size());
    }
    double top = 0;
    for (std::size_t r = 0; r < plan.rows.size(); ++r) {
        const editor::BlockRow& row = plan.rows[r];
        const Block& block = blocks[row.index].block;
        CachedHeight& cached = heights_[row.id];
        const std::size_t size = block.is_text() ? block.as_text()->text.size() : 0;
        // A height is estimated once per text size and width; a row with a
        // widget measures its own (in `update_wanted_rows`), so its last
        // measure stands until then and its text is not walked.
        if (cached.width != width || cached.text_size != size) {
            if (!(cached.measured && cached.width == width && rows_by_id_.contains(row.id))) {
                cached.height = estimate_height(block, width);
                cached.measured = false;
            }
            cached.width = width;
            cached.text_size = size;
        }
        slots_[r] = Slot{row.id, row.index, top, cached.height};
        if (!same_rows) slot_of_[row.id] = r;
        top += cached.height + kRowSpacing;
    }
    total_height_ = top + kBottomPadding;
}

std::vector<std::size_t> EditorView::wanted_rows(double from, double to, std::optional<BlockId> force) const {
    // The row holding the focus keeps its widgets, whichever of its stops
    // has it.
    std::optional<BlockId> focused;
    if (auto* edit = qobject_cast<BlockTextEdit*>(window()->focusWidget()); edit && edit->owner())
        focused = edit->owner()->id();
    else if (const BlockRowWidget* row = find_row(window()->focusWidget()))
        focused = row->id();
    std::vector<std::size_t> wanted;
    for (std::size_t r = 0; r < slots_.size(); ++r) {
        const Slot& s = slots_[r];
        const bool near = s.top + s.height >= from && s.top <= to;
        if (near || focused == s.id || force == s.id) wanted.push_back(r);
    }
    return wanted;
}

void EditorView::release_unwanted_rows(const std::vector<std::size_t>& wanted) {
    const auto& blocks = editor_->blocks();
    // The focused row is always wanted, so it keeps its widget.
    for (auto it = rows_by_id_.begin(); it != rows_by_id_.end();) {
        const auto slot = slot_of_.find(it->first);
        const bool keep = slot != slot_of_.end() && std::ranges::binary_search(wanted, slot->second);
        if (keep) {
            ++it;
            continue;
        }
        const auto index =
            slot != slot_of_.end() ? std::optional(slots_[slot->second].index) : editor_->index_of(it->first);
        if (index) {
            if (auto* input = static_cast<QtBlockInput*>(blocks[*index].input.get())) input->unrealize();
        }
        it->second->hide();
        it->second->deleteLater();
        it = rows_by_id_.erase(it);
    }
}

bool EditorView::update_wanted_rows(const editor::RowPlan& plan, const std::vector<std::size_t>& wanted, int width) {
    const int left = content_left();
    bool moved = false;
    for (std::size_t r : wanted) {
        const Slot& s = slots_[r];
        BlockRowWidget*& row = rows_by_id_[s.id];
        if (row == nullptr) row = new BlockRowWidget(*this, s.id, viewport());
        const int h = row->update_row(*editor_, plan.rows[r], plan.show_empty_hint, width, left);
        CachedHeight& cached = heights_[s.id];
        if (std::abs(cached.height - h) > 0.5) moved = true;
        cached.height = h;
        cached.measured = true;
    }
    return moved;
}

void EditorView::restack_slots() {
    double top = 0;
    for (Slot& s : slots_) {
        s.top = top;
        s.height = heights_[s.id].height;
        top += s.height + kRowSpacing;
    }
    total_height_ = top + kBottomPadding;
}

void EditorView::place_wanted_rows(const editor::RowPlan& plan, const std::vector<std::size_t>& wanted, int width,
                                   double view_top, double view_height) {
    for (std::size_t r : wanted) {
        const Slot& s = slots_[r];
        BlockRowWidget* row = rows_by_id_[s.id];
        const int y = static_cast<int>(std::lround(s.top - view_top));
        row->setGeometry(0, y, width, static_cast<int>(std::lround(s.height)));
        row->show();
        // Cells only where the list shows the row.
        row->place_gutter(*editor_, plan.rows[r], -y, static_cast<int>(view_height) - y);
    }
}

bool EditorView::rows_without_widget_near(double from, double to) const {
    for (const Slot& s : slots_) {
        const bool near = s.top + s.height >= from && s.top <= to;
        if (near && !rows_by_id_.contains(s.id)) return true;
    }
    return false;
}

void EditorView::scroll_to_row(std::size_t row) {
    if (render_pending_) render_now();
    if (row >= slots_.size()) return;
    const Slot& s = slots_[row];
    const double top = scroll_top();
    const double height = viewport_height();
    if (s.top < top) {
        set_scroll_top(s.top);
    } else if (s.top + s.height > top + height) {
        set_scroll_top(std::min(s.top, s.top + s.height - height));
    }
}

std::optional<editor::RowBounds> EditorView::row_bounds(std::size_t row) const {
    if (row >= slots_.size()) return std::nullopt;
    return editor::RowBounds{slots_[row].top, slots_[row].top + slots_[row].height};
}

double EditorView::scroll_top() const { return verticalScrollBar()->value(); }
double EditorView::viewport_height() const { return viewport()->height(); }
double EditorView::max_scroll_top() const { return verticalScrollBar()->maximum(); }

void EditorView::set_scroll_top(double top) {
    const int value = static_cast<int>(std::lround(top));
    if (value > verticalScrollBar()->maximum()) verticalScrollBar()->setRange(0, value);
    verticalScrollBar()->setValue(value);
}

void EditorView::scroll_row_to_top(std::size_t row) {
    if (render_pending_) render_now();
    editor::EditorHost::scroll_row_to_top(row);
}

void EditorView::write_clipboard(std::string_view text) { QGuiApplication::clipboard()->setText(to_qstring(text)); }

QPointF EditorView::to_content(const QWidget* widget, QPointF point) const {
    const QPointF in_viewport = viewport()->mapFromGlobal(widget->mapToGlobal(point));
    return {in_viewport.x(), in_viewport.y() + scroll_top()};
}

QPointF EditorView::from_content(const QWidget* widget, QPointF point) const {
    const QPointF in_viewport(point.x(), point.y() - scroll_top());
    return widget->mapFromGlobal(viewport()->mapToGlobal(in_viewport));
}

QWidget* EditorView::row_widget(BlockId id) const {
    const auto it = rows_by_id_.find(id);
    return it == rows_by_id_.end() ? nullptr : it->second;
}

BlockRowWidget* EditorView::find_row(const QWidget* widget) const {
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        if (w->parentWidget() == viewport()) {
            for (const auto& [id, row] : rows_by_id_)
                if (row == w) return row;
            return nullptr;
        }
    }
    return nullptr;
}

std::vector<QWidget*> EditorView::stops_of_row(std::size_t row) {
    if (row >= slots_.size()) return {};
    const BlockId id = slots_[row].id;
    // Brought on screen, so that its gutter has its line buttons too.
    scroll_to_row(row);
    if (!rows_by_id_.contains(id)) layout_pass(id);
    const auto it = rows_by_id_.find(id);
    return it != rows_by_id_.end() ? it->second->focus_stops() : std::vector<QWidget*>{};
}

bool EditorView::move_focus(bool forward) {
    if (render_pending_) render_now();
    std::optional<FocusStop> from;
    QWidget* focus = QApplication::focusWidget();
    if (focus != nullptr && isAncestorOf(focus)) {
        if (BlockRowWidget* row = find_row(focus)) {
            if (const auto slot = slot_of_.find(row->id()); slot != slot_of_.end()) {
                const std::vector<QWidget*> stops = row->focus_stops();
                const auto at = std::find(stops.begin(), stops.end(), focus);
                // A widget of the row that is not a stop: the moves start
                // from the row's end (backwards, its last stop comes next).
                const std::size_t stop =
                    at != stops.end() ? static_cast<std::size_t>(at - stops.begin()) : stops.size();
                from = FocusStop{slot->second, stop};
            }
        }
    }
    // A row far from the screen is counted by what its block shows; once
    // the focus comes to it, by its widgets.
    std::unordered_map<std::size_t, std::size_t> counted;
    const bool editable = editor_ != nullptr && !editor_->read_only();
    auto count = [&](std::size_t row) -> std::size_t {
        if (const auto c = counted.find(row); c != counted.end()) return c->second;
        const auto it = rows_by_id_.find(slots_[row].id);
        if (it != rows_by_id_.end()) return counted[row] = it->second->focus_stops().size();
        // A text input (read-only ones take the focus too), or an editable
        // image's caption.
        const Block& block = editor_->blocks()[slots_[row].index].block;
        return block.is_text() || editable ? 1 : 0;
    };
    if (editor_ != nullptr) {
        for (;;) {
            const std::optional<FocusStop> next = step_focus(slots_.size(), count, from, forward);
            if (!next) break;
            std::vector<QWidget*> stops = stops_of_row(next->row);
            counted[next->row] = stops.size();
            if (stops.empty()) continue;  // counted again, now as it is
            // Within the row the counted stops are its widgets' own; a row
            // entered is entered at its first stop, or its last backwards.
            const bool same_row = from && from->row == next->row;
            const std::size_t stop =
                same_row ? std::min(next->stop, stops.size() - 1) : (forward ? 0 : stops.size() - 1);
            stops[stop]->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    // Past the list's ends: on to the window's next stop outside it.
    QWidget* beside = tab_stop_beside(this, forward, this);
    if (beside == nullptr || beside == this) return false;
    beside->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

bool EditorView::focusNextPrevChild(bool next) {
    // Qt also asks when the focused widget is hidden (a row given up, a
    // block removed): that is no move of the user's, and the editor places
    // its caret itself.
    QWidget* focus = QApplication::focusWidget();
    if (focus != nullptr && !focus->isVisibleTo(window())) return QAbstractScrollArea::focusNextPrevChild(next);
    return move_focus(next);
}

void EditorView::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    // The list's own place in the Tab order hands the focus to its stops.
    if (event->reason() == Qt::BacktabFocusReason) {
        move_focus(false);
    } else if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::OtherFocusReason) {
        move_focus(true);
    }
}

bool EditorView::focus_text() {
    if (editor_ == nullptr) return false;
    if (render_pending_) render_now();
    std::optional<std::size_t> row;
    if (const auto focused = editor_->focused_block_index()) {
        if (const auto slot = slot_of_.find(editor_->blocks()[*focused].id); slot != slot_of_.end())
            row = slot->second;
    }
    // Else the first row whose bottom is below the top of the list.
    if (!row) {
        const double top = scroll_top();
        for (std::size_t r = 0; r < slots_.size() && !row; ++r)
            if (slots_[r].top + slots_[r].height > top) row = r;
    }
    if (!row) return false;
    for (std::size_t r = *row; r < slots_.size(); ++r) {
        auto* input = static_cast<QtBlockInput*>(editor_->blocks()[slots_[r].index].input.get());
        if (input == nullptr) continue;
        if (input->widget() == nullptr) layout_pass(slots_[r].id);
        if (BlockTextEdit* edit = input->widget()) {
            scroll_to_row(r);
            edit->setFocus(Qt::ShortcutFocusReason);
            return true;
        }
    }
    return false;
}

void EditorView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    schedule_render();
}

void EditorView::scrollContentsBy(int, int) { render_now(); }

bool EditorView::handle_key(QKeyEvent* event) {
    editor::KeyPress press;
    press.key = key_name(event->key());
    press.text = to_utf8(event->text());
    const Qt::KeyboardModifiers mods = event->modifiers();
    press.control = mods.testFlag(Qt::ControlModifier);
    press.alt = mods.testFlag(Qt::AltModifier);
    press.shift = mods.testFlag(Qt::ShiftModifier) || event->key() == Qt::Key_Backtab;
    press.platform = mods.testFlag(Qt::MetaModifier);
    QPointer<EditorView> self(this);
    // The emoji picker's interception comes first while it is shown.
    bool handled = editor_->slash_palette().handle_picker_key(press);
    if (!handled && self) handled = editor_->handle_key_down(press, app_preferences());
    if (self && render_pending_) render_now();
    return handled;
}

bool EditorView::filter_event(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::KeyRelease) {
        key_decision_ = {};
        return false;
    }
    if (type == QEvent::ShortcutOverride || type == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Keys of another window (a dialog) are not the editor's.
        if (QWidget* focus = QApplication::focusWidget(); focus != nullptr && focus->window() != window()) return false;
        // Qt shows one event to the filter once per widget it travels
        // through; it is decided once. A ShortcutOverride comes first and
        // decides for the KeyPress that follows it.
        if (key_decision_.event == event && key_decision_.type == type) {
            if (type == QEvent::ShortcutOverride && key_decision_.handled) event->accept();
            return key_decision_.handled;
        }
        bool handled = false;
        if (editor_ == nullptr) {
            // Not the editor's, also when a note opens while it travels on.
        } else if (type == QEvent::KeyPress && key_decision_.type == QEvent::ShortcutOverride &&
            key_decision_.key == key->key() && key_decision_.modifiers == static_cast<int>(key->modifiers())) {
            handled = key_decision_.handled;
        } else {
            handled = handle_key(key);
        }
        key_decision_ = {event, type, key->key(), static_cast<int>(key->modifiers()), handled};
        if (type == QEvent::ShortcutOverride && handled) event->accept();
        return handled;
    }
    if (editor_ == nullptr) return false;
    if (type == QEvent::FocusOut) {
        // A press moves the focus before the press itself is delivered.
        auto* edit = qobject_cast<BlockTextEdit*>(watched);
        if (edit != nullptr && edit->owner() != nullptr &&
            static_cast<QFocusEvent*>(event)->reason() == Qt::MouseFocusReason)
            focus_before_press_ = edit->owner()->id();
        return false;
    }
    // The press that makes a double-click reaches widgets only as the
    // double-click event: it is a press like any other.
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick || type == QEvent::MouseMove ||
        type == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const quint64 time = mouse->timestamp();
        if (seen_mouse_ == event && seen_mouse_type_ == type && seen_mouse_time_ == time) return false;
        seen_mouse_ = event;
        seen_mouse_type_ = type;
        seen_mouse_time_ = time;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget == nullptr) return false;
        // A gutter cell is a button beside the text, not a place in it.
        if (qobject_cast<GutterCellButton*>(widget) != nullptr) return false;
        const QPointF global = mouse->globalPosition();
        const QPointF in_viewport = viewport()->mapFromGlobal(global);
        const editor::Point content{in_viewport.x(), in_viewport.y() + scroll_top()};
        if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) {
            // The block that held the focus when the press began: the one
            // the press took it from, else the one that still holds it.
            std::optional<BlockId> focus_at_press = std::exchange(focus_before_press_, std::nullopt);
            if (!focus_at_press) {
                if (const auto focused = editor_->focused_block_index())
                    focus_at_press = editor_->blocks()[*focused].id;
            }
            if (BlockRowWidget* row = find_row(widget)) {
                editor_->on_block_mouse_down(row->id(), content, mouse->button() == Qt::LeftButton,
                                             mouse->modifiers().testFlag(Qt::ShiftModifier), focus_at_press);
            }
        } else if (type == QEvent::MouseMove) {
            editor_->document_selection().drag(content, mouse->buttons().testFlag(Qt::LeftButton));
        } else {
            editor_->on_editor_mouse_up(mouse->button() == Qt::LeftButton);
        }
        if (render_pending_) render_now();
        return false;
    }
    return false;
}

}  // namespace dovu::ui
