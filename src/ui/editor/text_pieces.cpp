#include "ui/editor/text_pieces.hpp"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVariant>

#include <algorithm>
#include <vector>

#include "ui/text.hpp"

namespace dovu::ui {

namespace {

// The mark of a paragraph that continues the line before it.
constexpr int kJoinedProperty = QTextFormat::UserProperty + 0x4a4f;
// Set on a document once a join was made in it.
constexpr const char* kPiecedProperty = "dovu_pieced";

// What QTextCursor::insertText takes for a paragraph break: of the line
// breaks (is_line_break) the line feed, the carriage return and the
// paragraph separator, and the marks of its own frames. It keeps the other
// line breaks (a line separator, a vertical tab, a form feed, a next-line
// character) as characters inside the paragraph, so they count towards its
// length.
bool breaks_line(QChar c) {
    switch (c.unicode()) {
        case u'\n':
        case u'\r':
        case QChar::ParagraphSeparator:
        case 0xfdd0:
        case 0xfdd1:
            return true;
        default:
            return false;
    }
}

bool is_space(QChar c) { return c == u' ' || c == u'\t' || c == QChar::LineSeparator || c == QChar::Nbsp; }

// The grapheme-cluster boundaries of line[from, reach), `from` being one,
// relative to `from`; the last is the slice's end (a boundary only if the
// line ends there). Whether a position is a boundary depends on the
// characters before it and on the one character after it, so every other
// boundary found in the slice is one of the line.
std::vector<int> boundaries_from(QStringView line, qsizetype from, qsizetype reach) {
    // The slice ends with whole characters.
    if (reach < line.size() && line[reach - 1].isHighSurrogate() && line[reach].isLowSurrogate()) ++reach;
    return grapheme_boundaries(line.sliced(from, reach - from));
}

// Where the piece of `line` that starts at `from` (a grapheme-cluster
// boundary) ends, at most `room` units on: after the last space in its last
// quarter, else at the last grapheme-cluster boundary (never inside a
// cluster, so never inside a surrogate pair). A cluster longer than the room
// (a letter with thousands of combining marks) makes the piece longer.
qsizetype piece_end(QStringView line, qsizetype from, qsizetype room) {
    const qsizetype end = std::min(line.size(), from + room);
    if (end >= line.size()) return line.size();
    // The boundaries up to `end` and the character after it.
    std::vector<int> bounds = boundaries_from(line, from, std::min(line.size(), end + 2));
    bounds.pop_back();
    while (!bounds.empty() && from + bounds.back() > end) bounds.pop_back();
    const qsizetype quarter = from + room - room / 4;
    for (auto it = bounds.rbegin(); it != bounds.rend() && from + *it > quarter; ++it)
        if (is_space(line[from + *it - 1])) return from + *it;
    if (bounds.size() > 1) return from + bounds.back();
    // One cluster runs past the room: the piece ends where the cluster does,
    // looked for in spans that double.
    for (qsizetype reach = end + 2;; reach = std::min(line.size(), from + 2 * (reach - from))) {
        reach = std::min(line.size(), reach);
        const std::vector<int> found = boundaries_from(line, from, reach);
        if (found.size() > 2 || reach >= line.size()) return from + found[1];
    }
}

// Where a join may stand in `line`, inserted at the cursor into a piece
// that is full already: at its start, unless the line goes on with the
// cluster of the character before the cursor (combining marks pasted after
// a letter), else after the first of its own clusters.
qsizetype first_join(const QTextCursor& cursor, QStringView line) {
    if (line.isEmpty() || cursor.positionInBlock() == 0) return 0;
    // The characters before the cursor that a cluster boundary can depend on.
    const QString held = cursor.block().text();
    qsizetype from = std::max<qsizetype>(0, cursor.positionInBlock() - 32);
    if (from > 0 && held[from].isLowSurrogate()) --from;
    const QString before = held.sliced(from, cursor.positionInBlock() - from);
    const qsizetype reach = std::min<qsizetype>(line.size(), 8);
    const std::vector<int> bounds = grapheme_boundaries(before + line.first(reach).toString());
    if (std::ranges::binary_search(bounds, static_cast<int>(before.size()))) return 0;
    return piece_end(line, 0, 1);
}

}  // namespace

bool is_joined(const QTextBlock& block) {
    return block.isValid() && block.blockFormat().boolProperty(kJoinedProperty);
}

bool has_joins(const QTextDocument& document) {
    if (!document.property(kPiecedProperty).toBool()) return false;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        if (is_joined(block)) return true;
    return false;
}

namespace {

// A line break at the cursor; at a soft join, the join becomes the line
// break (else an empty piece would stand before or after it, an empty row
// where the text has none).
void break_line(QTextCursor& cursor, const QTextBlockFormat& line_format) {
    const QTextBlock block = cursor.block();
    if (cursor.atBlockEnd() && is_joined(block.next())) cursor.setPosition(block.next().position());
    if (cursor.atBlockStart() && is_joined(cursor.block())) cursor.deletePreviousChar();
    cursor.insertBlock(line_format);
}

}  // namespace

void insert_text(QTextCursor& cursor, QStringView text) {
    QTextDocument* document = cursor.document();
    if (document == nullptr) return;
    cursor.beginEditBlock();
    if (cursor.hasSelection()) cursor.removeSelectedText();
    QTextBlockFormat line_format = cursor.blockFormat();
    line_format.clearProperty(kJoinedProperty);
    QTextBlockFormat joined_format = line_format;
    joined_format.setProperty(kJoinedProperty, true);
    // The piece the insertion starts in already holds what stands before
    // the cursor; the last line inserted goes on with what stands after it.
    qsizetype before = cursor.positionInBlock();
    const qsizetype after = cursor.block().length() - 1 - before;
    qsizetype start = 0;
    while (true) {
        qsizetype end = start;
        while (end < text.size() && !breaks_line(text[end])) ++end;
        const bool last = end >= text.size();
        const QStringView line = text.sliced(start, end - start);
        qsizetype at = 0;
        // A piece may grow to twice its length before it is split, so that
        // a short insertion into a piece that typing made long adds no join.
        while (before + (line.size() - at) + (last ? after : 0) > 2 * qsizetype(kPieceUnits) &&
               line.size() - at > 0) {
            const qsizetype room = std::max<qsizetype>(kPieceUnits - before, 0);
            const qsizetype cut = room > 0 ? piece_end(line, at, room) : at > 0 ? at : first_join(cursor, line);
            // The rest of the line is one cluster (or goes on with the
            // cluster before it): it stays in the piece, with no empty piece
            // after it.
            if (cut >= line.size()) break;
            if (cut > at) cursor.insertText(line.sliced(at, cut - at).toString());
            cursor.insertBlock(joined_format);
            document->setProperty(kPiecedProperty, true);
            before = 0;
            at = cut;
        }
        if (at < line.size()) cursor.insertText(line.sliced(at).toString());
        before += line.size() - at;
        if (last) break;
        // "\r\n" is one line break, as Qt takes it.
        if (text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n') ++end;
        break_line(cursor, line_format);
        before = 0;
        start = end + 1;
    }
    cursor.endEditBlock();
}

bool holds_line_break(QStringView text) { return std::ranges::any_of(text, breaks_line); }

bool splits_into_pieces(QStringView paragraph) {
    return paragraph.size() > kPieceUnits && piece_end(paragraph, 0, kPieceUnits) < paragraph.size();
}

void mark_joined(QTextCursor& cursor, bool joined) {
    QTextBlockFormat format = cursor.blockFormat();
    if (joined)
        format.setProperty(kJoinedProperty, true);
    else
        format.clearProperty(kJoinedProperty);
    cursor.setBlockFormat(format);
}

void insert_line_break(QTextCursor& cursor) {
    QTextBlockFormat format = cursor.blockFormat();
    format.clearProperty(kJoinedProperty);
    cursor.beginEditBlock();
    break_line(cursor, format);
    cursor.endEditBlock();
}

int across_joins(const QTextDocument& document, int position, bool forward) {
    QTextBlock block = document.findBlock(position);
    if (forward) {
        while (block.isValid() && position == block.position() + block.length() - 1 && is_joined(block.next())) {
            block = block.next();
            position = block.position();
        }
    } else {
        while (block.isValid() && position == block.position() && is_joined(block) && block.previous().isValid()) {
            block = block.previous();
            position = block.position() + block.length() - 1;
        }
    }
    return position;
}

}  // namespace dovu::ui
