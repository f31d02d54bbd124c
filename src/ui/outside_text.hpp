#pragma once
// Texts that come from outside the program — a peer's share, note, member
// and comment texts, a plug-in's names and errors, file names — are shown
// through these functions only. They make such a text safe to put into any
// plain-text label, button, row, tooltip or accessible name:
// - never markup: the result is meant for Qt::PlainText places only;
//   set_outside_label makes the label so, and set_plain_tooltip escapes the
//   text for the tooltip (which guesses rich text by itself);
// - never a mnemonic: outside_button_text doubles '&' for the widgets that
//   read one (buttons, actions, menu entries, tab titles);
// - its own direction run: a text that holds right-to-left characters or
//   direction controls is wrapped in an isolate (U+2068 … U+2069); a stray
//   closing control inside it cannot end that isolate early and one it opens
//   is closed before it, so the window's own text around it keeps its order;
// - one line where one line is meant: in the line form line breaks become
//   "⏎" and other control characters their code written out ("\x1B", NUL
//   included), and an overlong text is cut with "…". The lines form keeps
//   line breaks and tabs, writes out the other controls the same way and is
//   cut at a larger bound;
// - otherwise exactly as sent: nothing is added to it, so what a user
//   selects and copies, and what a screen reader reads, is the sender's
//   text. A long word wraps by the label that shows it (WrapLabel breaks
//   anywhere where a word does not fit), never by characters put into it.
//
// A sentence of our own that holds an outside text fills its placeholder
// with outside_part; the sentence is then shown like an outside text, so it
// is plain text too (the function is idempotent on its own results, apart
// from the cut).

#include <QString>

#include <string>
#include <string_view>

class QFontMetrics;
class QLabel;
class QWidget;

namespace dovu::ui {

enum class OutsideForm {
    line,   // a row, a title, a name: one line
    lines,  // a comment body, an error's detail: its own line breaks kept
};

// The most UTF-16 units a line-form text shows before it is cut.
inline constexpr int outside_line_limit = 1000;
// The most UTF-16 units a lines-form text shows before it is cut.
inline constexpr int outside_lines_limit = 20000;

QString outside_text(const QString& text, OutsideForm form = OutsideForm::line);
QString outside_text(std::string_view utf8, OutsideForm form = OutsideForm::line);

// outside_text in UTF-8, to fill a placeholder of a sentence of our own.
std::string outside_part(std::string_view utf8, OutsideForm form = OutsideForm::line);

// outside_text with every '&' doubled, for texts where Qt reads a mnemonic.
QString outside_button_text(std::string_view utf8);
QString outside_button_text(const QString& text);

// Shows an outside text on a label: plain-text format, no links, the text
// through outside_text.
void set_outside_label(QLabel& label, std::string_view utf8, OutsideForm form = OutsideForm::line);
void set_outside_label(QLabel& label, const QString& text, OutsideForm form = OutsideForm::line);

// An outside text cut with "…" at its end to fit `width`, its isolates
// closed again (the cut may fall inside one).
QString outside_elided(const QFontMetrics& metrics, const QString& shown, int width, int flags = 0);

// The tooltip form of a plain text: escaped, so the tooltip never takes it
// for markup, its line breaks kept. Empty for an empty text.
QString plain_tooltip(const QString& text);
// Sets a widget's tooltip to an outside text (lines form), escaped, and its
// accessible description to the same plain text (a screen reader would
// otherwise read the escaped form).
void set_plain_tooltip(QWidget& widget, const QString& text);

}  // namespace dovu::ui
