#pragma once
// What a paste or a drop gives a text input. Qt hands an input whatever the
// clipboard or the drag holds: nothing at all, an empty object (no program
// owns the clipboard), only HTML, only an image, only file URLs, a format of
// another program's own. The text inputs take plain text only, so each of
// those becomes the text a person expects, or nothing; none may reach Qt's
// own insertion, which fails on an object without a single format.

#include <QString>

#include <optional>

class QMimeData;

namespace dovu::ui {

// The longest text one paste or drop inserts, in UTF-16 units. Every line
// pasted into a note becomes a block of its own; far beyond this a paste
// would hold the window for minutes.
inline constexpr qsizetype kMaxPastedUnits = 1000000;

struct PastedText {
    std::optional<QString> text;  // none: nothing to insert
    bool too_long = false;        // refused: more than kMaxPastedUnits
};

// The plain text a paste or drop of `source` inserts; none when it holds no
// text (no object, no format, an empty text, an image, only URLs, a format
// of its own) or too much of it. HTML alone gives its text without markup.
PastedText pasted_text(const QMimeData* source);

// Whether `source` holds something pasted_text makes text of.
bool can_paste_text(const QMimeData* source);

}  // namespace dovu::ui
