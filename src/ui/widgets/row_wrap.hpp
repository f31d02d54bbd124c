#pragma once
// The row breaking of a text input's document, chosen so that laying out a
// line costs its length however long its words are (see
// editor/long_words.hpp): at word boundaries, breaking inside a word that
// does not fit, while every word is short; anywhere while a long one is in
// the text. A change of mode lays the document out again, so it is made
// only when the text crosses the line.

class QString;
class QTextDocument;

namespace dovu::ui {

bool wraps_anywhere(const QTextDocument& document);
void set_wraps_anywhere(QTextDocument& document, bool anywhere);

// Before `text` is inserted (a paste): breaks anywhere at once when the
// text holds a long word, so the insertion is laid out once, not again
// when the mode changes after it.
void prepare_insertion(QTextDocument& document, const QString& text);

// Keeps the mode of an input without a UTF-8 copy of its text in step with
// it: connected to the document's contentsChange, which Qt emits before it
// lays the change out.
void follow_long_words(QTextDocument& document, int position, int added);

}  // namespace dovu::ui
