#pragma once
// A long line of a block's text laid out in pieces. Qt lays a whole
// paragraph (QTextBlock) out again after every edit in it, so a key typed
// in a line of a million characters would cost the million. Such a line is
// held in the block's document as several paragraphs of at most
// `kPieceUnits` each; the paragraph separators between them are soft
// joins: they are no part of the text (the line stays one line, with no
// line break), the next paragraph carries a mark that says so, and each
// edit then lays out one piece.
//
// A join is made where the line could break anyway when there is such a
// place near the piece's end (after a space), else between two characters;
// the row before it may end early. Joins are made where text comes in (the
// text given to the input, a paste, an insertion of the editor); typing
// lets a piece grow. Every paragraph Qt makes itself copies the mark of
// the one it splits, so every insertion of a line break goes through
// `insert_text` or `insert_line_break`, which say what each new paragraph
// is. Undo and redo bring marks back with the paragraphs.

#include <QString>
#include <QStringView>

class QTextBlock;
class QTextCursor;
class QTextDocument;

namespace dovu::ui {

// The longest piece a line is laid out in, in UTF-16 units.
inline constexpr int kPieceUnits = 4096;

// Whether the paragraph continues the line of the one before it (a soft
// join stands before it).
bool is_joined(const QTextBlock& block);
// Whether the document holds any soft join.
bool has_joins(const QTextDocument& document);

// Inserts `text` at the cursor (replacing its selection) as one edit, as
// QTextCursor::insertText would, but with each line break a paragraph of
// its own and every line that would be longer than a piece laid out in
// pieces.
void insert_text(QTextCursor& cursor, QStringView text);
// Whether the text holds a character Qt makes a paragraph break of.
bool holds_line_break(QStringView text);
// Whether a paragraph of this text (no line break in it) can be laid out in
// more than one piece: false when it is shorter than a piece or when all of
// it past the first piece is one grapheme cluster.
bool splits_into_pieces(QStringView paragraph);
// Marks the cursor's paragraph as continuing the line before it, or not.
void mark_joined(QTextCursor& cursor, bool joined);
// Enter: a line break at the cursor.
void insert_line_break(QTextCursor& cursor);

// The document position on the other side of a soft join at `position`
// (forwards: at a paragraph's end before a joined one; backwards: at a
// joined paragraph's start), repeated over empty pieces; `position` when
// no join stands there.
int across_joins(const QTextDocument& document, int position, bool forward);

}  // namespace dovu::ui
