#pragma once
// What a paste or a drop gives a text input: one rule for every input of the
// window. Qt hands an input whatever the clipboard or the drag holds: nothing
// at all, an empty object (no program owns the clipboard), only HTML, only
// an image, only URLs, a format of another program's own. The text inputs
// take plain text only, so each of those becomes the text a person expects,
// or nothing; none may reach Qt's own insertion, which fails on an object
// without a single format.
//
// The rule, in order:
// - plain text that is not empty is taken as it is;
// - otherwise HTML gives its text without markup, and without the object
//   replacement characters that stand for its images and other objects
//   (HTML of only an image, as a browser puts a copied picture on the
//   clipboard, gives nothing);
// - otherwise a URL list gives the entries that are well-formed absolute
//   URLs, as they were sent, one a line; an entry that is not one (a comment,
//   a blank line, a relative "file:" name, bytes that are no URL) gives
//   nothing. A note's block takes the local files of the list as images
//   instead (see QtBlockInput::paste_file), and the list's other URLs as
//   text;
// - otherwise nothing (an image, a format of its own, an empty object).
// A single-line field then holds the text as one line (one_line), and a text
// longer than the input takes is refused, never cut, and the input says so.

#include <QString>

#include <optional>
#include <string>

class QApplication;
class QMimeData;
class QWidget;

namespace dovu::ui {

// The longest text one paste or drop inserts, in characters (code points,
// a surrogate pair one). Every line pasted into a note becomes a block of
// its own; far beyond this a paste would hold the window for minutes.
inline constexpr qsizetype kMaxPastedCharacters = 1000000;

// The kinds of input the rule knows.
enum class PasteInto {
    block,  // a note's text block that took the list's local files as
            // images: only the list's other URLs are text (its plain text
            // and HTML name the same files)
    lines,  // a multi-line plain-text input
    line,   // a single-line field: the text becomes one line
};

struct PastedText {
    std::optional<QString> text;  // none: nothing to insert
    bool too_long = false;        // refused: longer than the input takes
};

// The plain text a paste or drop of `source` inserts into an input of that
// kind, at most `limit` characters long (a longer one is refused); none when
// it holds no text (no object, no format, an empty text, an image, no URL, a
// format of its own).
PastedText pasted_text(const QMimeData* source, PasteInto into, qsizetype limit = kMaxPastedCharacters);

// Whether `source` holds something pasted_text makes text of.
bool can_paste_text(const QMimeData* source, PasteInto into);

// `text` as one line: each run of line breaks inside it becomes one space,
// and the line breaks at its ends go.
QString one_line(const QString& text);

// What a refused paste says: the most characters one paste may insert
// (`room`), or, for a field that already holds text and takes no more than
// a length in all, the room that is left in it; the number grouped as the
// language writes it.
struct PasteRefusal {
    const char* key;  // the catalog's key
    std::string count;
    std::string text() const;
};
PasteRefusal paste_refusal(qsizetype room, bool room_left);

// Tells the person at `input` that a paste was refused.
void say_paste_refused(QWidget& input, const PasteRefusal& refusal);

// Makes every single-line field of the application (QLineEdit) take a paste,
// a middle click and a drop through the rule above. Called once, by the
// program's start-up.
void install_paste_rule(QApplication& app);

}  // namespace dovu::ui
