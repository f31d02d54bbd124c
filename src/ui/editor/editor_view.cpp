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
#include "ui/editor/gutter.hpp"
#include "ui/editor/overlays.hpp"
#include "ui/editor/search_input.hpp"
#include "ui/focus_chain.hpp"
#include "ui/focus_moves.hpp"
#include "ui/icon.hpp"
#include "ui/background.hpp"
#include "ui/editor/image_block.hpp"
#include "ui/editor/image_import.hpp"
#include "ui/outside_text.hpp"
#include "ui/text.hpp"
#include "ui/theme_apply.hpp"
#include "ui/widgets/dialogs.hpp"

namespace dovu::ui {

using editor::BlockId;
using Kind = TextStyle::Kind;

namespace {

constexpr int kRowSpacing = 4;      // 0.25 rem between rows
constexpr int kRightPadding = 16;   // 1 rem
constexpr int kBottomPadding = 24;  // 1.5 rem
constexpr int kFoldWidth = 22;
constexpr int kCheckWidth = 24;
constexpr int kCodeBarHeight = 24;
constexpr int kCodePadding = 8;

// What a block's input is read as: the name of its kind of block, as the
// command palette calls it.
std::string_view block_name_key(TextStyle style) {
    switch (style.kind) {
        case Kind::Paragraph: return "common.text";
        case Kind::Heading1: return "commands.heading_1";
        case Kind::Heading2: return "commands.heading_2";
        case Kind::Heading3: return "commands.heading_3";
        case Kind::Bullet: return "commands.bulleted_list";
        case Kind::Numbered: return "commands.numbered_list";
        case Kind::Toggle: return "commands.toggle_list";
        case Kind::Task: return "commands.checkbox";
        case Kind::Quote: return "commands.quote";
        case Kind::Code: return "commands.code";
    }
    return "common.text";
}

void hide_widget(QWidget* widget) {
    if (widget != nullptr) widget->hide();
}

void set_name(QWidget* widget, const QString& name) {
    if (widget->accessibleName() != name) widget->setAccessibleName(name);
}

QIcon svg_icon(std::string_view path, const QColor& color) { return QIcon(tinted_icon(path, color, 32)); }

QFont font_for(TextStyle style, const QFont& base) {
    const editor::Typography t = editor::typography(style);
    QFont font = base;
    if (style.kind == Kind::Code) font.setFamilies({QStringLiteral("monospace")});
    font.setPixelSize(t.size);
    font.setWeight(static_cast<QFont::Weight>(t.weight));
    return font;
}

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

// ---- BlockTextEdit -----------------------------------------------------------------------------

BlockTextEdit::BlockTextEdit(QWidget* parent) : QTextEdit(parent) {
    setFrameShape(QFrame::NoFrame);
    setAcceptRichText(false);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    document()->setDocumentMargin(0);
}

int BlockTextEdit::height_for(int width) {
    // A new text width lays the whole document out again: only when it changed.
    const int text_width = std::max(1, width);
    if (document()->textWidth() != text_width) document()->setTextWidth(text_width);
    const int height = static_cast<int>(std::ceil(document()->size().height()));
    // An empty block shows its placeholder, wrapped as Qt draws it: the row
    // is as tall as that, so no line of it is cut off.
    if (!document()->isEmpty() || placeholderText().isEmpty()) return height;
    const int margin = static_cast<int>(std::ceil(document()->documentMargin()));
    const QRect wrapped = fontMetrics().boundingRect(QRect(0, 0, std::max(1, text_width - 2 * margin), 100000),
                                                     Qt::AlignTop | Qt::TextWordWrap, placeholderText());
    return std::max(height, wrapped.height() + 2 * margin);
}

void BlockTextEdit::paintEvent(QPaintEvent* event) {
    if (owner_ != nullptr) {
        owner_->recolor(QRectF(event->rect()));
        QPainter painter(viewport());
        const QPointF scrolled(horizontalScrollBar()->value(), verticalScrollBar()->value());
        painter.translate(-scrolled);
        painter_.paint_under(painter, *document(), owner_->current_text(), QRectF(event->rect()).translated(scrolled));
    }
    QTextEdit::paintEvent(event);
}

void BlockTextEdit::insertFromMimeData(const QMimeData* source) {
    if (owner_ != nullptr && owner_->paste_file(source)) return;
    QTextEdit::insertFromMimeData(source);
}

void BlockTextEdit::inputMethodEvent(QInputMethodEvent* event) {
    const bool was = composing_;
    composing_ = !event->preeditString().isEmpty();
    QTextEdit::inputMethodEvent(event);
    composing_ = !event->preeditString().isEmpty();
    // Colours leave while a composition is under way and come back after it.
    if (was != composing_ && owner_ != nullptr) owner_->recolor();
}

void BlockTextEdit::keyPressEvent(QKeyEvent* event) {
    // Tab types a tab character here, so Ctrl+Tab and Ctrl+Shift+Tab are
    // the way out, forwards and backwards, as in Qt's own text editors.
    // QTextEdit refuses to move the focus while its text is editable: the
    // move goes to the widgets around it directly.
    const bool tab = event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab;
    if (tab && event->modifiers().testFlag(Qt::ControlModifier) && !event->modifiers().testFlag(Qt::AltModifier)) {
        const bool forward = event->key() == Qt::Key_Tab && !event->modifiers().testFlag(Qt::ShiftModifier);
        QWidget::focusNextPrevChild(forward);
        event->accept();
        return;
    }
    // An Enter the editor left to the input is a line break. QTextEdit's own
    // Enter on an empty line whose paragraph format is not the default (every
    // block has its fixed line height) only resets that format and inserts
    // nothing.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const Qt::KeyboardModifiers others = event->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
    if (enter && others == Qt::NoModifier && !isReadOnly()) {
        QTextCursor cursor = textCursor();
        cursor.insertBlock();
        setTextCursor(cursor);
        ensureCursorVisible();
        event->accept();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

void BlockTextEdit::focusInEvent(QFocusEvent* event) {
    QTextEdit::focusInEvent(event);
    if (owner_ != nullptr) owner_->report(editor::InputEvent::Focus);
}

void BlockTextEdit::focusOutEvent(QFocusEvent* event) {
    QTextEdit::focusOutEvent(event);
    composing_ = false;
    if (owner_ != nullptr) owner_->report(editor::InputEvent::Blur);
}

void BlockTextEdit::wheelEvent(QWheelEvent* event) {
    // The list scrolls, not the block.
    event->ignore();
}

// ---- QtBlockInput -----------------------------------------------------------------------------------

QtBlockInput::QtBlockInput(EditorView& view, editor::InputSetup setup)
    : view_(&view),
      id_(setup.id),
      kind_(setup.kind),
      placeholder_(std::move(setup.placeholder)),
      read_only_(setup.read_only),
      listener_(std::move(setup.listener)) {
    mirror_.assign(std::move(setup.text));
}

QtBlockInput::~QtBlockInput() { unrealize(); }

std::size_t QtBlockInput::byte_offset(int position) const {
    return widget_ ? mirror_.byte_offset(*widget_->document(), position) : 0;
}

int QtBlockInput::position_of(std::size_t byte_offset) const {
    return widget_ ? mirror_.position(*widget_->document(), byte_offset) : 0;
}

void QtBlockInput::report(editor::InputEvent event) {
    if (listener_) listener_(*this, event);
}

editor::InputSelection QtBlockInput::selection() const {
    if (widget_) {
        const QTextCursor cursor = widget_->textCursor();
        return {byte_offset(cursor.anchor()), byte_offset(cursor.position())};
    }
    return {anchor_, head_};
}

std::optional<std::pair<std::size_t, std::size_t>> QtBlockInput::composition() const {
    if (!widget_ || !widget_->composing()) return std::nullopt;
    const std::size_t caret = selection().head;
    return std::pair{caret, caret};
}

bool QtBlockInput::has_focus() const { return widget_ && widget_->hasFocus(); }

// While the window is in the background (another program or a dialog in
// front) the application's focus is elsewhere, but this input gets the keys
// back when the window returns.
bool QtBlockInput::holds_window_focus() const {
    return widget_ && (widget_->hasFocus() || widget_->window()->focusWidget() == widget_.data());
}

void QtBlockInput::apply_cursor() {
    if (!widget_) return;
    QTextCursor cursor = widget_->textCursor();
    cursor.setPosition(position_of(anchor_));
    cursor.setPosition(position_of(head_), QTextCursor::KeepAnchor);
    applying_ = true;
    widget_->setTextCursor(cursor);
    applying_ = false;
}

void QtBlockInput::set_caret(std::size_t offset) {
    anchor_ = head_ = std::min(offset, mirror_.text().size());
    if (!widget_ && view_) view_->ensure_realized(id_);
    if (!widget_) return;
    apply_cursor();
    widget_->setFocus(Qt::OtherFocusReason);
}

void QtBlockInput::select(std::size_t anchor, std::size_t head) {
    anchor_ = std::min(anchor, mirror_.text().size());
    head_ = std::min(head, mirror_.text().size());
    apply_cursor();
}

void QtBlockInput::replace_selection(std::string_view text) {
    if (widget_) {
        QTextCursor cursor = widget_->textCursor();
        cursor.insertText(to_qstring(text));
        widget_->setTextCursor(cursor);
        return;
    }
    const editor::InputSelection sel{anchor_, head_};
    std::string now = mirror_.text();
    now.replace(sel.start(), sel.end() - sel.start(), text);
    mirror_.assign(std::move(now));
    highlight_in_step_ = false;
    anchor_ = head_ = sel.start() + text.size();
    report(editor::InputEvent::Change);
}

void QtBlockInput::set_placeholder(std::string_view text) {
    placeholder_ = text;
    if (view_) view_->schedule_render();
}

void QtBlockInput::set_read_only(bool read_only) {
    read_only_ = read_only;
    if (widget_) {
        const bool locked = read_only;
        widget_->setReadOnly(locked);
        if (locked) widget_->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    }
}

std::optional<editor::CaretBounds> QtBlockInput::caret_bounds(std::size_t offset) const {
    if (!widget_ || !view_) return std::nullopt;
    QTextCursor cursor(widget_->document());
    cursor.setPosition(position_of(offset));
    const QRect rect = widget_->cursorRect(cursor);
    const QPointF top_left = view_->to_content(widget_->viewport(), rect.topLeft());
    return editor::CaretBounds{top_left.x(), top_left.y(), static_cast<double>(rect.width()),
                               static_cast<double>(rect.height())};
}

std::optional<std::size_t> QtBlockInput::offset_at(editor::Point point) const {
    if (!widget_ || !view_) return std::nullopt;
    const QPointF local = view_->from_content(widget_->viewport(), QPointF(point.x, point.y));
    const QTextCursor cursor = widget_->cursorForPosition(local.toPoint());
    return byte_offset(cursor.position());
}

BlockTextEdit* QtBlockInput::realize(QWidget* parent) {
    if (widget_) {
        if (widget_->parentWidget() != parent) widget_->setParent(parent);
        return widget_;
    }
    auto* edit = new BlockTextEdit(parent);
    // The UTF-16 copy of the text is kept only while the input has a widget.
    edit->setPlainText(to_qstring(mirror_.text()));
    mirror_.reset(mirror_.text(), *edit->document());
    widget_ = edit;
    set_read_only(read_only_);
    apply_cursor();
    edit->set_owner(this);
    QObject::connect(edit->document(), &QTextDocument::contentsChange, edit, [edit](int position, int removed, int added) {
        if (edit->owner() != nullptr) edit->owner()->widget_contents_changed(position, removed, added);
    });
    QObject::connect(edit, &QTextEdit::textChanged, edit, [edit] {
        if (edit->owner() != nullptr) edit->owner()->widget_text_changed();
    });
    QObject::connect(edit, &QTextEdit::cursorPositionChanged, edit, [edit] {
        if (edit->owner() != nullptr) edit->owner()->widget_cursor_moved();
    });
    edit->show();
    return edit;
}

void QtBlockInput::unrealize() {
    if (!widget_) return;
    BlockTextEdit* edit = widget_;
    const QTextCursor cursor = edit->textCursor();
    anchor_ = byte_offset(cursor.anchor());
    head_ = byte_offset(cursor.position());
    mirror_.assign(mirror_.text());
    edit->set_owner(nullptr);
    widget_ = nullptr;
    // Never deleted inside one of its own signals.
    edit->hide();
    edit->deleteLater();
}

void QtBlockInput::set_painting(PaintSetup setup, bool code, const std::optional<std::string>& language) {
    if (code) {
        if (!highlight_) {
            highlight_ = std::make_unique<editor::HighlightCache>(view_ ? view_->highlight_clock() : Clock::system());
            highlight_in_step_ = false;
        }
        // The text is compared only when an edit may have passed the
        // highlighter by; typing hands it each edit as it happens.
        if (!highlight_in_step_ || language != code_language_) {
            code_language_ = language;
            highlight_->update(code_language_, mirror_.text());
            highlight_in_step_ = true;
        }
    } else {
        code_language_ = language;
        highlight_.reset();
    }
    if (!widget_) return;
    if (widget_->painter().set_setup(std::move(setup))) widget_->viewport()->update();
    recolor();
}

bool QtBlockInput::paste_file(const QMimeData* source) {
    if (kind_ != editor::InputKind::Text || read_only_ || !view_ || source == nullptr || !source->hasUrls()) return false;
    for (const QUrl& url : source->urls()) {
        if (!url.isLocalFile()) continue;
        view_->import_image(id_, std::filesystem::path(url.toLocalFile().toStdString()));
        return true;
    }
    return false;
}

void QtBlockInput::recolor(std::optional<QRectF> rect) {
    if (!widget_) return;
    QRectF band = rect ? *rect : QRectF(widget_->viewport()->visibleRegion().boundingRect());
    if (band.isEmpty()) return;
    band.translate(widget_->horizontalScrollBar()->value(), widget_->verticalScrollBar()->value());
    const code::SyntaxHighlighter* highlighter = highlight_ ? highlight_->highlighter() : nullptr;
    widget_->painter().recolor(*widget_->document(), mirror_.text(), highlighter, highlight_ ? highlight_->revision() : 0,
                               widget_->composing(), band.top(), band.bottom());
}

void QtBlockInput::widget_contents_changed(int position, int removed, int added) {
    if (!widget_) return;
    // Only the characters the edit replaced are read; the highlighter is
    // handed the same bytes.
    const std::optional<editor::ChangedBytes> change = mirror_.follow(*widget_->document(), position, removed, added);
    if (!change) return;
    changed_ = true;
    if (highlight_) {
        if (highlight_in_step_) {
            highlight_->edit(*change, mirror_.text());
        } else {
            highlight_->update(code_language_, mirror_.text());
            highlight_in_step_ = true;
        }
    }
    // Recoloured now, the visible lines are laid out once with the edit
    // rather than in a pass of their own after it.
    recolor();
}

void QtBlockInput::widget_text_changed() {
    if (!widget_ || !changed_) return;
    changed_ = false;
    // The visible lines whose colours the edit changed are repainted.
    recolor();
    widget_cursor_moved();
    if (view_) view_->schedule_render();
    report(editor::InputEvent::Change);
}

void QtBlockInput::widget_cursor_moved() {
    if (!widget_ || applying_) return;
    const QTextCursor cursor = widget_->textCursor();
    anchor_ = byte_offset(cursor.anchor());
    head_ = byte_offset(cursor.position());
}

// ---- Rows --------------------------------------------------------------------------------------------

class BlockRowWidget final : public QWidget {
public:
    BlockRowWidget(EditorView& view, BlockId id, QWidget* parent)
        : QWidget(parent), view_(view), id_(id), gutter_([this](std::uint64_t line) { request_line_comment(line); }) {
        setObjectName(QStringLiteral("text-block"));
    }
    BlockId id() const { return id_; }
    // Drops what the background still does for the row (an image's decode
    // or opening).
    void drop_results() {
        if (frame_ != nullptr) frame_->drop_results();
    }
    // Brings the row up to the block and lays it out at the width; returns
    // its height.
    int update_row(editor::Editor& editor, const editor::BlockRow& row, bool hint, int width, int left);
    // Gives the lines inside the clip area [clip_top, clip_bottom) (row
    // coordinates: the part of the row the list shows) their gutter cells.
    void place_gutter(editor::Editor& editor, const editor::BlockRow& row, int clip_top, int clip_bottom);
    // The row's focus stops in the order Tab takes them, as a line is read:
    // the gutter's line buttons, the fold button, the check box, the code
    // language, the text (or an image's caption), an image's remove button.
    std::vector<QWidget*> focus_stops() const;

private:
    void update_text_row(editor::Editor& editor, const editor::BlockRow& row, const TextBlock& text,
                         QtBlockInput& input, bool hint);
    void request_line_comment(std::uint64_t line) {
        if (editor::Editor* editor = view_.editor())
            if (const auto index = editor->index_of(id_)) editor->request_line_comment(*index, line);
    }
    int update_image_row(editor::Editor& editor, const Attachment& image, BlockTextEdit* caption, QtBlockInput& input,
                         int width, int left);
    // The parts of a text row before its text. Each takes the left edge of
    // what follows it and returns it moved past its own control; one that has
    // nothing to show hides its control.
    int update_row_background(const TextBlock& text, int x);
    int update_fold_button(editor::Editor& editor, const editor::BlockRow& row, const TextBlock& text,
                           int line_height, int x);
    int update_task_box(const TextBlock& text, int x);
    int update_list_prefix(const editor::BlockRow& row, const TextBlock& text, int line_height, int x);
    // The code block's language button, at the right of its bar.
    void update_language_button(editor::Editor& editor, const TextBlock& text, int width);
    // A button that runs `action` on the row's block when clicked.
    QToolButton* new_block_button(const QString& name, QAccessible::Role role, void (editor::Editor::*action)(BlockId));
    EditorView& view_;
    BlockId id_;
    RowGutter gutter_;
    // What the gutter is placed by: an image row's one line, or the lines of
    // the text input; none before the row was laid out.
    enum class GutterLines : std::uint8_t { None, Image, Text } gutter_lines_ = GutterLines::None;
    int gutter_line_height_ = 24;
    int gutter_left_ = 0;
    QtBlockInput* attached_ = nullptr;
    std::optional<TextStyle> styled_as_;
    // The fold button's icon as last drawn: open or not, and in which colour.
    std::optional<std::pair<bool, std::uint32_t>> fold_icon_;
    QToolButton* fold_ = nullptr;
    QToolButton* check_ = nullptr;
    QLabel* prefix_ = nullptr;
    QToolButton* language_ = nullptr;
    ImageFrame* frame_ = nullptr;
    QLabel* file_name_ = nullptr;
    QToolButton* remove_ = nullptr;
};

int BlockRowWidget::update_image_row(editor::Editor& editor, const Attachment& image, BlockTextEdit* caption,
                                     QtBlockInput& input, int width, int left) {
    const BlockId id = id_;
    EditorView* editor_view = &view_;
    const bool editable = !editor.read_only();
    if (frame_ == nullptr) frame_ = new ImageFrame(view_, id, this);
    frame_->show_file(attachment_path(image, editor.attachments_dir()));
    frame_->set_editable(editable);

    // The frame at the display size, centred in its box and never wider.
    const int box = std::max(40, width - left - kRightPadding);
    const ImageSize shown = editor::shown_image_size(image, frame_->natural_size(), view_.resize_preview(id));
    int w = std::max<int>(1, shown.width);
    int h = std::max<int>(1, shown.height);
    if (w > box) {
        h = std::max(1, static_cast<int>(std::lround(static_cast<double>(h) * box / w)));
        w = box;
    }
    frame_->set_row_width(box);
    frame_->setGeometry(left + (box - w) / 2, 0, w, h);
    frame_->show();
    int y = h + 8;

    if (caption != nullptr) {
        const bool shown_caption = editable || !input.current_text().empty();
        caption->setPlaceholderText(editable ? to_qstring(input.placeholder()) : QString());
        set_name(caption, to_qstring(translate("editor.caption_placeholder")));
        // Read-only, the caption is shown as text at 0.875 rem; editable
        // again, the input takes the row's font back.
        QFont font = this->font();
        if (!editable) font.setPixelSize(14);
        if (caption->font() != font) caption->setFont(font);
        if (shown_caption) {
            const int ch = std::max(caption->height_for(box), 20);
            caption->setGeometry(left, y, box, ch);
            caption->show();
            y += ch + 8;
        } else {
            caption->hide();
        }
    }

    if (file_name_ == nullptr) {
        file_name_ = new QLabel(this);
        file_name_->setObjectName(QStringLiteral("image-name"));
    }
    QFont small = file_name_->font();
    small.setPixelSize(12);
    file_name_->setFont(small);
    QPalette muted = file_name_->palette();
    muted.setColor(QPalette::WindowText, to_qcolor(applied_theme_palette().muted));
    file_name_->setPalette(muted);
    set_outside_label(*file_name_, image.name);
    int name_width = box;
    if (editable) {
        if (remove_ == nullptr) {
            remove_ = new QToolButton(this);
            remove_->setObjectName(QString::fromStdString(editor::image_element_id("remove-image", id)));
            QObject::connect(remove_, &QToolButton::clicked, this, [editor_view, id] {
                if (editor_view->editor() != nullptr) editor_view->editor()->remove_block(id);
            });
        }
        remove_->setText(to_qstring(translate("common.remove")));
        const QSize button = remove_->sizeHint();
        name_width = std::max(0, box - button.width() - 8);
        remove_->setGeometry(left + box - button.width(), y, button.width(), button.height());
        remove_->show();
    } else if (remove_ != nullptr) {
        remove_->hide();
    }
    const int line = remove_ != nullptr && remove_->isVisible() ? remove_->height() : file_name_->sizeHint().height();
    file_name_->setGeometry(left, y, name_width, line);
    file_name_->show();
    return y + line;
}

void BlockRowWidget::update_text_row(editor::Editor& editor, const editor::BlockRow& row, const TextBlock& text,
                                     QtBlockInput& input, bool hint) {
    BlockTextEdit* edit = input.widget();
    const ThemePalette& colors = applied_theme_palette();
    const bool dark = applied_theme_is_dark();
    if (!styled_as_ || !(*styled_as_ == text.style)) {
        const editor::Typography t = editor::typography(text.style);
        edit->setFont(font_for(text.style, font()));
        QTextCursor all(edit->document());
        all.select(QTextCursor::Document);
        QTextBlockFormat format;
        format.setLineHeight(t.line_height, QTextBlockFormat::FixedHeight);
        edit->document()->setUndoRedoEnabled(false);
        all.mergeBlockFormat(format);
        edit->document()->setUndoRedoEnabled(true);
        // Code runs left to right (as the painter lays it out); the layout
        // then need not look for the direction of every line, which it does
        // for all lines of the block after each edit.
        QTextOption option = edit->document()->defaultTextOption();
        const Qt::LayoutDirection direction =
            text.style.kind == Kind::Code ? Qt::LeftToRight : Qt::LayoutDirectionAuto;
        if (option.textDirection() != direction) {
            option.setTextDirection(direction);
            edit->document()->setDefaultTextOption(option);
        }
        styled_as_ = text.style;
    }
    const QString placeholder = hint ? to_qstring(translate("editor.type_text_or_use_to_add_a_block"))
                                     : to_qstring(input.placeholder());
    if (edit->placeholderText() != placeholder) edit->setPlaceholderText(placeholder);
    set_name(edit, to_qstring(translate(block_name_key(text.style))));

    QPalette palette = edit->palette();
    palette.setColor(QPalette::Text, text.format.foreground
                                         ? to_qcolor(text_palette_rgb(*text.format.foreground, dark, false))
                                         : to_qcolor(colors.foreground));
    palette.setColor(QPalette::Base, Qt::transparent);
    if (palette != edit->palette()) edit->setPalette(palette);

    // Colour spans, syntax colours, pills and the part of the document
    // selection in this block are painted by the block's painter; none of
    // them is part of the text itself.
    const bool code = text.style.kind == Kind::Code;
    PaintSetup setup;
    setup.spans = text.colors;
    setup.default_color = text.format.foreground ? text_palette_rgb(*text.format.foreground, dark, false)
                                                 : colors.foreground;
    setup.dark = dark;
    setup.tokens = !code;
    setup.primary = colors.primary;
    setup.selection_color = QApplication::palette().color(QPalette::Highlight);
    setup.selection = editor.selected_part(row.index);
    setup.selection_continues =
        setup.selection && editor.selection().active && editor.selection().end().block > row.index;
    input.set_painting(std::move(setup), code, text.code_language);
    // The input's own selection is fainter under the painter's colours.
    const bool painted = edit->painter().paints_anything(input.current_text(), input.highlight() != nullptr &&
                                                                           input.highlight()->highlighter() != nullptr);
    QColor own = QApplication::palette().color(QPalette::Highlight);
    if (painted) own.setAlphaF(own.alphaF() * 0.62f);
    QPalette with_selection = edit->palette();
    with_selection.setColor(QPalette::Highlight, own);
    if (with_selection != edit->palette()) edit->setPalette(with_selection);
}

int BlockRowWidget::update_row(editor::Editor& editor, const editor::BlockRow& row, bool hint, int width, int left) {
    const editor::EditorBlock& view = editor.blocks()[row.index];
    auto* input = static_cast<QtBlockInput*>(view.input.get());
    if (input != attached_) {
        attached_ = input;
        styled_as_.reset();
    }
    BlockTextEdit* edit = input != nullptr ? input->realize(this) : nullptr;

    if (const Attachment* image = view.block.as_image()) {
        setObjectName(QString::fromStdString(editor::image_element_id("image-block", id_)));
        hide_widget(fold_);
        hide_widget(check_);
        hide_widget(prefix_);
        hide_widget(language_);
        setAutoFillBackground(false);
        const int height = update_image_row(editor, *image, edit, *input, width, left);
        gutter_lines_ = GutterLines::Image;
        gutter_line_height_ = 24;
        gutter_left_ = left;
        return height;
    }

    const TextBlock& text = *view.block.as_text();
    setObjectName(QStringLiteral("text-block"));
    hide_widget(frame_);
    hide_widget(file_name_);
    hide_widget(remove_);
    const editor::Typography t = editor::typography(text.style);
    const bool code = text.style.kind == Kind::Code;
    // The controls before the text, left to right, each moving the text on.
    int x = update_row_background(text, left + editor::row_indent_px(text.format.indent));
    x = update_fold_button(editor, row, text, t.line_height, x);
    x = update_task_box(text, x);
    x = update_list_prefix(row, text, t.line_height, x);
    int top = 0;
    if (code) {
        update_language_button(editor, text, width);
        top = kCodeBarHeight;
        x += kCodePadding;
    } else {
        hide_widget(language_);
    }

    int height = t.line_height;
    gutter_lines_ = GutterLines::None;
    if (edit != nullptr) {
        update_text_row(editor, row, text, *input, hint);
        const int input_width = std::max(40, width - x - kRightPadding - (code ? kCodePadding : 0));
        const int h = std::max(edit->height_for(input_width), t.line_height);
        edit->setGeometry(x, top, input_width, h);
        height = top + h + (code ? kCodePadding : 0);
        gutter_lines_ = GutterLines::Text;
        gutter_line_height_ = t.line_height;
        gutter_left_ = left;
    }
    return height;
}

QToolButton* BlockRowWidget::new_block_button(const QString& name, QAccessible::Role role,
                                              void (editor::Editor::*action)(BlockId)) {
    auto* button = new QToolButton(this);
    button->setObjectName(name);
    set_accessible_role(button, role);
    // The editor the view shows when the button is clicked.
    EditorView* editor_view = &view_;
    const BlockId id = id_;
    QObject::connect(button, &QToolButton::clicked, this, [editor_view, id, action] {
        if (editor::Editor* editor = editor_view->editor()) (editor->*action)(id);
    });
    return button;
}

int BlockRowWidget::update_row_background(const TextBlock& text, int x) {
    const ThemePalette& colors = applied_theme_palette();
    const bool dark = applied_theme_is_dark();
    // A block colour (not for code), or the code box.
    QPalette row_palette = palette();
    if (text.style.kind == Kind::Code) {
        row_palette.setColor(QPalette::Window, text.format.background
                                                   ? to_qcolor(text_palette_rgb(*text.format.background, dark, true))
                                                   : to_qcolor(colors.surface));
        setAutoFillBackground(true);
    } else if (text.format.background) {
        row_palette.setColor(QPalette::Window, to_qcolor(text_palette_rgb(*text.format.background, dark, true)));
        setAutoFillBackground(true);
        x += 8;
    } else {
        setAutoFillBackground(false);
    }
    if (row_palette != palette()) setPalette(row_palette);
    return x;
}

int BlockRowWidget::update_fold_button(editor::Editor& editor, const editor::BlockRow& row, const TextBlock& text,
                                       int line_height, int x) {
    const bool show_fold = text.is_list_like() && (text.style.kind == Kind::Toggle || row.has_children);
    if (!show_fold) {
        hide_widget(fold_);
        return x;
    }
    const ThemePalette& colors = applied_theme_palette();
    if (fold_ == nullptr) {
        fold_ = new_block_button(QStringLiteral("fold-list"), QAccessible::Button, &editor::Editor::toggle_fold);
        fold_->setAutoRaise(true);
    }
    const bool open = row.has_children && !row.collapsed;
    // Drawn from its SVG only when it shows something else.
    if (fold_icon_ != std::pair{open, colors.muted}) {
        fold_->setIcon(svg_icon(open ? "icons/chevron-down.svg" : "icons/chevron-right.svg", to_qcolor(colors.muted)));
        fold_icon_ = std::pair{open, colors.muted};
    }
    const bool enabled =
        row.has_children || (text.style.kind == Kind::Toggle && !editor.read_only() && text.format.indent < 5);
    fold_->setEnabled(enabled);
    QString tip;
    if (enabled) {
        tip = to_qstring(row.has_children ? translate(row.collapsed ? "editor.expand_sublist" : "editor.collapse_sublist")
                                          : translate("editor.add_toggle_child"));
    }
    if (fold_->toolTip() != tip) fold_->setToolTip(tip);
    // Read by what it does, also while it is disabled (and so has no tooltip).
    set_name(fold_, to_qstring(row.has_children ? translate(row.collapsed ? "editor.expand_sublist"
                                                                           : "editor.collapse_sublist")
                                                : translate("editor.add_toggle_child")));
    set_accessible_expanded(fold_, open);
    fold_->setGeometry(x, (line_height - 20) / 2, 20, 20);
    fold_->show();
    return x + kFoldWidth;
}

int BlockRowWidget::update_task_box(const TextBlock& text, int x) {
    if (!text.style.is_task()) {
        hide_widget(check_);
        return x;
    }
    const ThemePalette& colors = applied_theme_palette();
    if (check_ == nullptr)
        check_ = new_block_button(QStringLiteral("task-toggle"), QAccessible::CheckBox, &editor::Editor::toggle_task);
    const bool checked = text.style.checked;
    const QString mark = checked ? QStringLiteral("\u2713") : QString();
    if (check_->text() != mark) check_->setText(mark);
    const QString tip = to_qstring(translate(checked ? "editor.mark_as_incomplete" : "editor.mark_as_complete"));
    if (check_->toolTip() != tip) check_->setToolTip(tip);
    set_name(check_, check_->toolTip());
    set_accessible_checked(check_, checked);
    const QColor border = to_qcolor(checked ? colors.primary : colors.muted);
    const QString sheet =
        QStringLiteral("QToolButton{border:1px solid %1;border-radius:3px;background:%2;color:%3;"
                       "padding:0;font-size:12px;}QToolButton:focus{border:2px solid %4;}")
            .arg(border.name(), checked ? border.name() : QStringLiteral("transparent"),
                 to_qcolor(colors.on_primary).name(), to_qcolor(colors.primary).name());
    // A new sheet polishes the button again: only when it changed.
    if (check_->styleSheet() != sheet) check_->setStyleSheet(sheet);
    check_->setGeometry(x, 3, 18, 18);
    check_->show();
    return x + kCheckWidth;
}

int BlockRowWidget::update_list_prefix(const editor::BlockRow& row, const TextBlock& text, int line_height, int x) {
    const std::string prefix = editor::list_prefix(text.style, row.number);
    if (prefix.empty()) {
        hide_widget(prefix_);
        return x;
    }
    if (prefix_ == nullptr) {
        prefix_ = new QLabel(this);
        prefix_->setObjectName(QStringLiteral("list-prefix"));
    }
    const QFont prefix_font = font_for(text.style, font());
    if (prefix_->font() != prefix_font) prefix_->setFont(prefix_font);
    const QString prefix_text = to_qstring(prefix);
    if (prefix_->text() != prefix_text) prefix_->setText(prefix_text);
    const int w = prefix_->sizeHint().width() + 6;
    prefix_->setGeometry(x, 0, w, line_height);
    prefix_->show();
    return x + w;
}

void BlockRowWidget::update_language_button(editor::Editor& editor, const TextBlock& text, int width) {
    const BlockId id = id_;
    EditorView* editor_view = &view_;
    if (language_ == nullptr) {
        language_ = new QToolButton(this);
        // Its menu opens as a window of its own: reached through it.
        set_accessible_menu_button(language_);
        language_->setObjectName(QStringLiteral("code-language"));
        language_->setAutoRaise(true);
        language_->setPopupMode(QToolButton::InstantPopup);
        auto* menu = new QMenu(language_);
        language_->setMenu(menu);
        QObject::connect(menu, &QMenu::aboutToShow, menu, [menu, editor_view, id] {
            menu->setAccessibleName(to_qstring(translate("editor.code_language")));
            menu->clear();
            editor::Editor* ed = editor_view->editor();
            if (ed == nullptr) return;
            const auto index = ed->index_of(id);
            if (!index) return;
            const TextBlock* block = ed->blocks()[*index].block.as_text();
            if (block == nullptr) return;
            for (const code::CodeLanguageMenuItem& item :
                 code::code_language_menu(id, block->code_language, translate("editor.plain_text"))) {
                QAction* action = menu->addAction(to_qstring(item.label));
                action->setCheckable(true);
                action->setChecked(item.checked);
                const std::optional<std::string> choice = code::code_language_choice(item.language);
                QObject::connect(action, &QAction::triggered, menu, [editor_view, id, choice] {
                    if (editor_view->editor() != nullptr) editor_view->editor()->choose_code_language(id, choice);
                });
            }
        });
    }
    const QString language = text.code_language ? to_qstring(*text.code_language)
                                                : to_qstring(translate("editor.plain_text"));
    if (language_->text() != language) language_->setText(language);
    const QString language_tip = to_qstring(translate("editor.code_language"));
    if (language_->toolTip() != language_tip) language_->setToolTip(language_tip);
    language_->setEnabled(!editor.read_only());
    const int w = language_->sizeHint().width();
    language_->setGeometry(width - kRightPadding - w - kCodePadding, 0, w, kCodeBarHeight);
    language_->show();
}

std::vector<QWidget*> BlockRowWidget::focus_stops() const {
    std::vector<QWidget*> stops;
    for (const QPointer<GutterCellButton>& cell : gutter_.cells())
        if (cell) stops.push_back(cell.data());
    QWidget* text = attached_ != nullptr ? attached_->widget() : nullptr;
    for (QWidget* w : {static_cast<QWidget*>(fold_), static_cast<QWidget*>(check_), static_cast<QWidget*>(language_),
                       text, static_cast<QWidget*>(remove_)})
        if (w != nullptr) stops.push_back(w);
    std::erase_if(stops, [](const QWidget* w) { return !takes_tab_stop(w); });
    return stops;
}

void BlockRowWidget::place_gutter(editor::Editor& editor, const editor::BlockRow& row, int clip_top,
                                  int clip_bottom) {
    std::vector<GutterLine> lines;
    if (gutter_lines_ == GutterLines::Image) {
        lines.push_back({0, 0});
    } else if (gutter_lines_ == GutterLines::Text && attached_ != nullptr && attached_->widget() != nullptr) {
        lines = visible_lines_of(*attached_->widget(), clip_top, clip_bottom);
    }
    gutter_.update(editor, row, this, lines, gutter_line_height_, gutter_left_, clip_top, clip_bottom);
}

// ---- EditorView ---------------------------------------------------------------------------------------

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
                  // Cancelled, or no path: nothing happens.
                  if (!self || answer.cancelled || answer.paths.empty()) return;
                  self->import_image(target, answer.paths.front());
              });
}

void EditorView::import_image(BlockId target, const std::filesystem::path& source) {
    if (editor_ == nullptr) return;
    const std::filesystem::path folder = editor_->attachments_dir();
    import_slots_.emplace_back();
    const auto slot = std::prev(import_slots_.end());
    QPointer<EditorView> self(this);
    // Showing another editor drops the slot, and with it this result (its
    // temporary file goes with it).
    jobs_->run<Result<ImportedImage>>(
        *slot, [source, folder] { return import_image_file(source, folder); },
        [self, slot, target, folder](Result<ImportedImage> imported) {
            if (!self) return;
            self->import_slots_.erase(slot);
            editor::Editor* editor = self->editor_;
            if (editor == nullptr) return;
            if (!imported) {
                editor->set_image_error(
                    translate_with("editor.could_not_insert_the_image", {{"error", imported.error().one_line()}}));
                return;
            }
            if (!editor->can_insert_image(target)) return;
            if (auto stored = store_imported_image(*imported, folder); !stored) {
                editor->set_image_error(
                    translate_with("editor.could_not_save_the_image", {{"error", stored.error().one_line()}}));
                return;
            }
            editor->insert_image_block(target, std::move(imported->attachment));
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
    editor_->set_image_display_size(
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
        editor_->enable_block_palette();
        QPointer<EditorView> self(this);
        editor_->set_image_command([self](BlockId target) {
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

void EditorView::update_overlays() {
    if (!overlays_) overlays_ = std::make_unique<EditorOverlays>(*this);
    const int height = overlays_->update(editor_);
    // The block list starts 0.5 rem below the palette, and below the line
    // that reports a failed image import or opening.
    int top = height > 0 ? height + 8 : 0;
    const std::optional<std::string> error = editor_ != nullptr ? editor_->image_error() : std::nullopt;
    if (error) {
        if (image_error_ == nullptr) {
            image_error_ = new QLabel(this);
            image_error_->setObjectName(QStringLiteral("image-error"));
            image_error_->setWordWrap(true);
        }
        QPalette danger = image_error_->palette();
        danger.setColor(QPalette::WindowText, to_qcolor(applied_theme_palette().danger));
        image_error_->setPalette(danger);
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
    return editor::gutter_width(line_numbers, editor_ != nullptr && editor_->comment_gutter_enabled());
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
    bool handled = editor_->handle_emoji_picker_key(press);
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
            editor_->on_editor_mouse_drag(content, mouse->buttons().testFlag(Qt::LeftButton));
        } else {
            editor_->on_editor_mouse_up(mouse->button() == Qt::LeftButton);
        }
        if (render_pending_) render_now();
        return false;
    }
    return false;
}

}  // namespace dovu::ui
