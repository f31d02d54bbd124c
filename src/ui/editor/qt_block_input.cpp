#include "ui/editor/qt_block_input.hpp"

#include <QAbstractTextDocumentLayout>
#include <QPaintEvent>
#include <QApplication>
#include <QClipboard>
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
#include "editor/long_words.hpp"
#include "editor/rows.hpp"
#include "i18n/i18n.hpp"
#include "theme/theme.hpp"
#include "ui/accessibility.hpp"
#include "ui/app_state.hpp"
#include "ui/editor/row_gutter.hpp"
#include "ui/editor/text_pieces.hpp"
#include "ui/editor/overlays.hpp"
#include "ui/editor/qt_search_input.hpp"
#include "ui/icon.hpp"
#include "ui/background.hpp"
#include "ui/editor/image_frame.hpp"
#include "ui/editor/image_import.hpp"
#include "ui/outside_text.hpp"
#include "ui/paths_from_window.hpp"
#include "ui/text.hpp"
#include "ui/theme_apply.hpp"
#include "ui/widgets/dialogs.hpp"
#include "ui/widgets/row_wrap.hpp"

#include "ui/editor/editor_view.hpp"

namespace dovu::ui {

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
        insert_text(cursor, to_qstring(text));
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
    widget_ = edit;
    given_ = false;
    set_read_only(read_only_);
    edit->set_owner(this);
    edit->show();
    return edit;
}

void QtBlockInput::give_text(int width) {
    BlockTextEdit* edit = widget_;
    if (edit == nullptr || given_) return;
    given_ = true;
    QTextDocument& document = *edit->document();
    // The rows break as the text needs before it is first laid out.
    set_wraps_anywhere(document, editor::has_long_word(mirror_.text()));
    // At the row's width already: a widget whose width changes lays its
    // text out again. The document will hold the text, a separator for
    // each piece and its closing one.
    const QString text = to_qstring(mirror_.text());
    width = edit->layout_width(width, text.size() + text.size() / kPieceUnits + 1);
    if (edit->width() != width) edit->resize(width, std::max(1, edit->height()));
    edit->set_layout_width(width);
    // Inserted into the empty line, the text keeps the line format the row
    // gave it (a long line in pieces); nothing of it is for undo.
    document.setUndoRedoEnabled(false);
    QTextCursor start(&document);
    insert_text(start, text);
    document.setUndoRedoEnabled(true);
    // The UTF-16 copy of the text is kept only while the input has a widget.
    mirror_.reset(mirror_.text(), document);
    apply_cursor();
    QObject::connect(&document, &QTextDocument::contentsChange, edit, [edit](int position, int removed, int added) {
        if (edit->owner() != nullptr) edit->owner()->widget_contents_changed(position, removed, added);
    });
    QObject::connect(edit, &QTextEdit::textChanged, edit, [edit] {
        if (edit->owner() != nullptr) edit->owner()->widget_text_changed();
    });
    QObject::connect(edit, &QTextEdit::cursorPositionChanged, edit, [edit] {
        if (edit->owner() != nullptr) edit->owner()->widget_cursor_moved();
    });
    QObject::connect(edit, &QTextEdit::selectionChanged, edit, [edit] {
        if (edit->owner() != nullptr) edit->owner()->widget_cursor_moved();
    });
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

bool QtBlockInput::takes_file(const QMimeData& source) const {
    return kind_ == editor::InputKind::Text && !read_only_ && view_ && source.hasFormat(QStringLiteral("text/uri-list")) &&
           !local_files_of(source).empty();
}

void QtBlockInput::refuse_paste() {
    if (view_) view_->refuse_paste();
}

bool QtBlockInput::paste_file(const QMimeData& source) {
    if (kind_ != editor::InputKind::Text || read_only_ || !view_) return false;
    std::vector<Result<std::filesystem::path>> files = local_files_of(source);
    if (files.empty()) return false;
    // The person goes on where they pasted: the images go after the block.
    view_->import_images(id_, std::move(files), editor::ImageBlocks::Caret::stays);
    return true;
}

void QtBlockInput::recolor(std::optional<QRectF> rect) {
    if (!widget_) return;
    QRectF band = rect ? *rect : QRectF(widget_->viewport()->visibleRegion().boundingRect());
    if (band.isEmpty()) return;
    band.translate(widget_->horizontalScrollBar()->value(), widget_->verticalScrollBar()->value());
    const code::SyntaxHighlighter* highlighter = highlight_ ? highlight_->highlighter() : nullptr;
    widget_->painter().recolor(*widget_->document(), mirror_, highlighter, highlight_ ? highlight_->revision() : 0,
                               widget_->composing(), band.top(), band.bottom());
}

void QtBlockInput::widget_contents_changed(int position, int removed, int added) {
    if (!widget_) return;
    // Only the characters the edit replaced are read; the highlighter is
    // handed the same bytes.
    const std::optional<editor::ChangedBytes> change = mirror_.follow(*widget_->document(), position, removed, added);
    // The same for the first paragraph, which no join stands before.
    std::optional<int> mend = mirror_.take_mend();
    if (!mend && is_joined(widget_->document()->begin())) mend = 0;
    if (const std::optional<int> at = mend) {
        // Not inside the document's own signal.
        BlockTextEdit* edit = widget_;
        QTimer::singleShot(0, edit, [edit, at = *at] {
            if (edit->owner() != nullptr) edit->owner()->mend_join(at);
        });
    }
    // An edit that made a paragraph of the document longer than a piece may
    // grow (a deletion across a join puts two pieces together) lays it out
    // in pieces again, in the edit's own undo step.
    // So does one that left a piece empty (Qt's own cut of a whole piece):
    // its join goes, as no row stands where the text has none.
    if (const QTextBlock block = widget_->document()->findBlock(position);
        block.isValid() && ((block.length() - 1 > 2 * kPieceUnits && splits_into_pieces(block.text())) ||
                            (block.length() == 1 && (is_joined(block) || is_joined(block.next()))))) {
        BlockTextEdit* edit = widget_;
        QTimer::singleShot(0, edit, [edit, at = block.position()] {
            if (edit->owner() != nullptr) edit->owner()->repiece(at);
        });
    }
    if (!change) return;
    changed_ = true;
    // Qt lays the edit out after this signal: the rows break as the new text
    // needs before that. While they break anywhere a long word is looked for
    // in the whole text (the first one found ends the search); otherwise
    // only the edit can have made one.
    QTextDocument& document = *widget_->document();
    set_wraps_anywhere(document, wraps_anywhere(document)
                                     ? editor::has_long_word(mirror_.text())
                                     : editor::has_long_word_near(mirror_.text(), change->start, change->new_end));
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

void QtBlockInput::mend_join(int position) {
    if (!widget_) return;
    QTextDocument& document = *widget_->document();
    // An undone step brings its own marks back.
    if (document.availableRedoSteps() > 0) return;
    const QTextBlock block = document.findBlock(position);
    const std::optional<bool> joined = position == 0 ? std::optional<bool>(false) : mirror_.joined_at(position);
    if (!block.isValid() || block.position() != position || !joined || *joined == is_joined(block)) return;
    QTextCursor cursor(block);
    cursor.joinPreviousEditBlock();
    mark_joined(cursor, *joined);
    cursor.endEditBlock();
}

void QtBlockInput::repiece(int position) {
    if (!widget_) return;
    QTextDocument& document = *widget_->document();
    // A new step after an undone one would drop the steps to redo.
    if (document.availableRedoSteps() > 0) return;
    const QTextBlock block = document.findBlock(position);
    if (!block.isValid() || block.position() != position) return;
    if (block.length() == 1 && (is_joined(block) || is_joined(block.next()))) {
        QTextCursor cursor(&document);
        cursor.joinPreviousEditBlock();
        cursor.setPosition(position);
        if (is_joined(block))
            cursor.deletePreviousChar();
        else
            cursor.deleteChar();
        cursor.endEditBlock();
        return;
    }
    // A paragraph that is one cluster past its first piece stays whole: laid
    // out again it would come back the same, and ask for this again.
    if (block.length() - 1 <= 2 * kPieceUnits || !splits_into_pieces(block.text())) return;
    const int start = block.position();
    const int length = block.length() - 1;
    const QString text = block.text();
    const QTextCursor caret = widget_->textCursor();
    // Where a position inside the paragraph is once it is in pieces.
    const auto moved = [&](int at) {
        if (at < start || at > start + length) return at;
        int offset = at - start;
        QTextBlock piece = document.findBlock(start);
        while (piece.isValid() && offset > piece.length() - 1 && is_joined(piece.next())) {
            offset -= piece.length() - 1;
            piece = piece.next();
        }
        return piece.position() + offset;
    };
    const int count_before = document.characterCount();
    QTextCursor cursor(&document);
    cursor.joinPreviousEditBlock();
    cursor.setPosition(start);
    cursor.setPosition(start + length, QTextCursor::KeepAnchor);
    insert_text(cursor, text);
    cursor.endEditBlock();
    // Positions after the paragraph move by the joins made.
    const int joins = document.characterCount() - count_before;
    const auto mapped = [&](int at) { return at > start + length ? at + joins : moved(at); };
    QTextCursor restored(&document);
    restored.setPosition(mapped(caret.anchor()));
    restored.setPosition(mapped(caret.position()), QTextCursor::KeepAnchor);
    widget_->setTextCursor(restored);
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
    QTextCursor cursor = widget_->textCursor();
    // A caret or selection end between the halves of a surrogate pair
    // (from wherever it was set: a screen reader's offset counted in
    // characters lands there) goes before the pair: an edit there would
    // leave half a character in the text.
    const QTextDocument& document = *widget_->document();
    const auto whole = [&document](int position) {
        return position > 0 && document.characterAt(position).isLowSurrogate() &&
                       document.characterAt(position - 1).isHighSurrogate()
                   ? position - 1
                   : position;
    };
    if (const int anchor = whole(cursor.anchor()), position = whole(cursor.position());
        anchor != cursor.anchor() || position != cursor.position()) {
        cursor.setPosition(anchor);
        cursor.setPosition(position, QTextCursor::KeepAnchor);
        applying_ = true;
        widget_->setTextCursor(cursor);
        applying_ = false;
    }
    anchor_ = byte_offset(cursor.anchor());
    head_ = byte_offset(cursor.position());
}

}  // namespace dovu::ui
