#include "ui/editor/block_text_edit.hpp"

#include <QAbstractTextDocumentLayout>
#include <QPaintEvent>
#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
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
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>
#include <cmath>

#include "editor/code/code_language.hpp"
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
#include "ui/paste.hpp"
#include "ui/text.hpp"
#include "ui/theme_apply.hpp"
#include "ui/widgets/dialogs.hpp"
#include "ui/widgets/row_wrap.hpp"

#include "ui/editor/qt_block_input.hpp"

namespace dovu::ui {

namespace {

// Word moves of a line in pieces: Qt's word moves and deletions stop at the
// start and end of a paragraph, so they are made on a copy of the pieces
// around the caret as one paragraph, exactly as in one line, and mapped
// back. The copy is widened until the answer lies clear of its edges (the
// word boundaries there need what stands around them) or they are the
// line's own.
enum class WordOp : std::uint8_t { Previous, Next, UnderCursor };

struct WordAnswer {
    int anchor = 0;
    int position = 0;
};

WordAnswer word_in_line(const QTextDocument& document, int position, WordOp op) {
    constexpr int kContext = 64;
    const QTextBlock block = document.findBlock(position);
    int back = 1;
    int ahead = 1;
    while (true) {
        QTextBlock first = block;
        for (int i = 0; i < back && is_joined(first) && first.previous().isValid(); ++i) first = first.previous();
        QTextBlock last = block;
        for (int i = 0; i < ahead && is_joined(last.next()); ++i) last = last.next();
        QString text;
        std::vector<std::pair<QTextBlock, int>> pieces;  // each copied piece and where it starts in the copy
        for (QTextBlock piece = first;; piece = piece.next()) {
            pieces.emplace_back(piece, static_cast<int>(text.size()));
            text += piece.text();
            if (piece == last) break;
        }
        int at = 0;
        for (const auto& [piece, start] : pieces)
            if (piece == block) at = start + (position - block.position());
        QTextDocument copy;
        QTextCursor cursor(&copy);
        cursor.insertText(text);
        cursor.setPosition(at);
        switch (op) {
            case WordOp::Previous: cursor.movePosition(QTextCursor::PreviousWord); break;
            case WordOp::Next: cursor.movePosition(QTextCursor::NextWord); break;
            case WordOp::UnderCursor: cursor.select(QTextCursor::WordUnderCursor); break;
        }
        const int low = std::min(cursor.anchor(), cursor.position());
        const int high = std::max(cursor.anchor(), cursor.position());
        // The line's first piece (or the document's first paragraph, even
        // while it still carries a mark an edit gave it) and its last.
        const bool line_start = !is_joined(first) || !first.previous().isValid();
        const bool line_end = !is_joined(last.next());
        const bool clear_before = line_start || low >= kContext;
        const bool clear_after = line_end || high <= text.size() - kContext;
        if ((clear_before && clear_after) || (line_start && line_end)) {
            // A copy offset where two pieces meet is the later one's start
            // when it lies before the caret, else the earlier one's end, so
            // that a deletion takes no join it need not take.
            const auto to_document = [&](int copied) {
                const bool later = copied < at;
                for (std::size_t k = 0; k < pieces.size(); ++k) {
                    const auto& [piece, start] = pieces[k];
                    const int end = start + piece.length() - 1;
                    if (copied < start || copied > end) continue;
                    if (copied == end && later && k + 1 < pieces.size()) continue;
                    return piece.position() + (copied - start);
                }
                return position;
            };
            return {to_document(cursor.anchor()), to_document(cursor.position())};
        }
        if (!clear_before) back *= 2;
        if (!clear_after) ahead *= 2;
    }
}

// Whether a word move from `position` leaves the line (at its start going
// back, at its end going on): Qt's own move between paragraphs.
bool leaves_line(const QTextDocument& document, int position, bool forward) {
    const QTextBlock block = document.findBlock(position);
    if (forward) return position == block.position() + block.length() - 1 && !is_joined(block.next());
    return position == block.position() && (!is_joined(block) || !block.previous().isValid());
}

}  // namespace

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

namespace {

// Qt's text layout takes a document without a page height as one page of
// 8,388,607 px; a text taller than that it breaks onto page after page and
// never finishes (a heading of 900,000 characters in a row 59 px wide is
// 12,500,000 px tall). Its positions hold up to 33,554,431 px: the page is
// set a little shorter than that, and a text is kept shorter still (a
// widget is at most 16,777,215 px tall) by the width it is laid out at.
constexpr double kPageHeight = 33'000'000;
constexpr double kTallestText = 16'000'000;

}  // namespace

int BlockTextEdit::layout_width(int width, qsizetype units) const {
    width = std::max(1, width);
    const double em = QFontMetricsF(font()).height();
    const QTextBlockFormat format = document()->begin().blockFormat();
    const double line =
        format.lineHeightType() == QTextBlockFormat::FixedHeight ? std::max(em, format.lineHeight()) : em;
    // Counted in steps, so that typing does not change the width (and lay
    // all the text out again) at every key.
    constexpr qsizetype kStep = 65536;
    const double counted = static_cast<double>((std::max<qsizetype>(units, 1) + kStep - 1) / kStep * kStep);
    // A row holds at least one character: a text that short fits at any width.
    if (counted * line <= kTallestText) return width;
    // Every row but the last of a line is filled to within a character of
    // the width, and a character is hardly ever wider than the font is
    // high: at most units * em / (width - 2 em) rows.
    const double needed = 2 * em + counted * em * line / kTallestText;
    return std::max(width, static_cast<int>(std::ceil(needed)));
}

void BlockTextEdit::set_layout_width(int width) {
    // A new page size lays the whole document out again: only when it changed.
    const QSizeF page(std::max(1, width), kPageHeight);
    if (document()->pageSize() != page) document()->setPageSize(page);
}

int BlockTextEdit::height_for(int width) {
    const int text_width = std::max(1, width);
    set_layout_width(text_width);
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
        painter_.paint_under(painter, *document(), owner_->mirror(), QRectF(event->rect()).translated(scrolled));
    }
    QTextEdit::paintEvent(event);
}

bool BlockTextEdit::canInsertFromMimeData(const QMimeData* source) const {
    if (source != nullptr && owner_ != nullptr && owner_->takes_file(*source)) return true;
    return can_paste_text(source, PasteInto::lines);
}

// Qt's own insertion is never reached: it fails on an object without a
// single format, which is what an empty clipboard gives. Local files of a
// URL list are images; the list's other URLs are text, as in every input.
void BlockTextEdit::insertFromMimeData(const QMimeData* source) {
    if (isReadOnly() || source == nullptr) return;
    const bool files = owner_ != nullptr && owner_->paste_file(*source);
    const PastedText pasted = pasted_text(source, files ? PasteInto::block : PasteInto::lines);
    if (pasted.too_long && owner_ != nullptr) owner_->refuse_paste();
    if (pasted.text) {
        prepare_insertion(*document(), *pasted.text);
        QTextCursor cursor = textCursor();
        insert_text(cursor, *pasted.text);
        setTextCursor(cursor);
        ensureCursorVisible();
    }
}

// A copy of the selection's text: with a long line in pieces, the text
// itself, which has no line break where a piece ends.
QMimeData* BlockTextEdit::createMimeDataFromSelection() const {
    if (owner_ == nullptr || !has_joins(*document())) return QTextEdit::createMimeDataFromSelection();
    const QTextCursor cursor = textCursor();
    const std::size_t start = owner_->mirror().byte_offset(*document(), cursor.selectionStart());
    const std::size_t end = owner_->mirror().byte_offset(*document(), cursor.selectionEnd());
    auto* data = new QMimeData;
    data->setText(to_qstring(std::string_view(owner_->current_text()).substr(start, end - start)));
    return data;
}

void BlockTextEdit::inputMethodEvent(QInputMethodEvent* event) {
    const bool was = composing_;
    composing_ = !event->preeditString().isEmpty();
    if (!isReadOnly() && holds_line_break(event->commitString())) {
        // A committed line break is made as every other one is (see
        // text_pieces.hpp): the rest of the event first, then the text.
        QInputMethodEvent rest(event->preeditString(), event->attributes());
        rest.setCommitString(QString(), event->replacementStart(), event->replacementLength());
        QTextEdit::inputMethodEvent(&rest);
        QTextCursor cursor = textCursor();
        insert_text(cursor, event->commitString());
        setTextCursor(cursor);
    } else {
        QTextEdit::inputMethodEvent(event);
    }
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
        insert_line_break(cursor);
        setTextCursor(cursor);
        ensureCursorVisible();
        event->accept();
        return;
    }
    if (key_at_join(event)) {
        event->accept();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

bool BlockTextEdit::key_at_join(QKeyEvent* event) {
    QTextDocument& document = *this->document();
    if (!has_joins(document)) return false;
    QTextCursor cursor = textCursor();
    const bool rtl = cursor.block().textDirection() == Qt::RightToLeft;
    // Deletes are made here, as Qt makes them, so that one deletes a
    // character of the text and not a join, and a piece left empty takes
    // its join with it in the same step.
    const bool backspace = event->key() == Qt::Key_Backspace && (event->modifiers() & ~Qt::ShiftModifier) == 0;
    const bool start_of_word = event->matches(QKeySequence::DeleteStartOfWord);
    const bool end_of_word = event->matches(QKeySequence::DeleteEndOfWord);
    const bool forward_delete = event->matches(QKeySequence::Delete);
    if (backspace || start_of_word || end_of_word || forward_delete) {
        if (isReadOnly()) return false;
        cursor.beginEditBlock();
        if (!cursor.hasSelection()) {
            const bool back = backspace || start_of_word;
            cursor.setPosition(across_joins(document, cursor.position(), !back));
            if (backspace) {
                cursor.deletePreviousChar();
            } else if (forward_delete) {
                cursor.deleteChar();
            } else if (leaves_line(document, cursor.position(), !back)) {
                cursor.movePosition(back ? QTextCursor::PreviousWord : QTextCursor::NextWord, QTextCursor::KeepAnchor);
                cursor.removeSelectedText();
            } else {
                const int caret = textCursor().position();
                const WordAnswer word = word_in_line(document, caret, back ? WordOp::Previous : WordOp::Next);
                cursor.setPosition(caret);
                cursor.setPosition(word.position, QTextCursor::KeepAnchor);
                cursor.removeSelectedText();
            }
        } else {
            cursor.removeSelectedText();
        }
        // Qt gives the paragraph a deletion ends in the mark of the piece it
        // ended in (from a line's first piece into a later one, it would now
        // stand joined to the line before): it gets back the mark of the
        // separator before it, which the deletion left as it was, before the
        // empty piece below is taken for one after a join.
        const auto keep_mark = [&] {
            const QTextBlock block = cursor.block();
            if (owner_ == nullptr || !block.isValid()) return;
            const std::optional<bool> joined =
                block.position() == 0 ? std::optional<bool>(false) : owner_->mirror().joined_at(block.position());
            if (joined && *joined != is_joined(block)) mark_joined(cursor, *joined);
        };
        keep_mark();
        const QTextBlock block = cursor.block();
        if (block.length() == 1 && is_joined(block))
            cursor.deletePreviousChar();
        else if (block.length() == 1 && is_joined(block.next()))
            cursor.deleteChar();
        keep_mark();
        cursor.endEditBlock();
        setTextCursor(cursor);
        ensureCursorVisible();
        return true;
    }
    // Moves step over a join first, so that each key moves by a character
    // (or word) of the text; Qt then makes the move itself.
    struct Move {
        QKeySequence::StandardKey key;
        bool left;
        bool select;
    };
    static constexpr Move kMoves[] = {
        {QKeySequence::MoveToPreviousChar, true, false}, {QKeySequence::MoveToNextChar, false, false},
        {QKeySequence::SelectPreviousChar, true, true},  {QKeySequence::SelectNextChar, false, true},
    };
    struct WordMove {
        QKeySequence::StandardKey key;
        bool left;
        bool select;
    };
    static constexpr WordMove kWordMoves[] = {
        {QKeySequence::MoveToPreviousWord, true, false},
        {QKeySequence::MoveToNextWord, false, false},
        {QKeySequence::SelectPreviousWord, true, true},
        {QKeySequence::SelectNextWord, false, true},
    };
    for (const WordMove& move : kWordMoves) {
        if (!event->matches(move.key)) continue;
        const bool forward = move.left == rtl;
        if (leaves_line(document, cursor.position(), forward)) return false;
        const WordAnswer word = word_in_line(document, cursor.position(), forward ? WordOp::Next : WordOp::Previous);
        cursor.setPosition(word.position, move.select ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor);
        setTextCursor(cursor);
        ensureCursorVisible();
        return true;
    }
    for (const Move& move : kMoves) {
        if (!event->matches(move.key)) continue;
        if (cursor.hasSelection() && !move.select) return false;
        const bool forward = move.left == rtl;
        const int across = across_joins(document, cursor.position(), forward);
        if (across != cursor.position()) {
            cursor.setPosition(across, move.select ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor);
            setTextCursor(cursor);
        }
        return false;
    }
    return false;
}

void BlockTextEdit::mouseDoubleClickEvent(QMouseEvent* event) {
    QTextEdit::mouseDoubleClickEvent(event);
    // The word Qt selected ends at a join: the whole word of the line.
    if (event->button() != Qt::LeftButton || !has_joins(*document())) return;
    QTextCursor cursor = textCursor();
    if (!cursor.hasSelection()) return;
    const QTextBlock start = document()->findBlock(cursor.selectionStart());
    const QTextBlock end = document()->findBlock(cursor.selectionEnd());
    const bool at_join = (cursor.selectionStart() == start.position() && is_joined(start)) ||
                         (cursor.selectionEnd() == end.position() + end.length() - 1 && is_joined(end.next()));
    if (!at_join) return;
    const int hit = cursorForPosition(event->position().toPoint()).position();
    const WordAnswer word = word_in_line(*document(), hit, WordOp::UnderCursor);
    cursor.setPosition(word.anchor);
    cursor.setPosition(word.position, QTextCursor::KeepAnchor);
    setTextCursor(cursor);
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

void BlockTextEdit::resizeEvent(QResizeEvent*) {
    // The row gives the document its width before the widget its geometry
    // (height_for): Qt's own handling would lay all the text out again at
    // the width it already has, and without the page height the layout
    // needs (see kPageHeight). The scroll ranges follow the new size.
    set_layout_width(viewport()->width());
    QMetaObject::invokeMethod(this, "_q_adjustScrollbars", Qt::DirectConnection);
}

void BlockTextEdit::wheelEvent(QWheelEvent* event) {
    // The list scrolls, not the block.
    event->ignore();
}

}  // namespace dovu::ui
