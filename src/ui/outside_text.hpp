#pragma once
// Texts that come from outside the program — a peer's share, note, member
// and comment texts, a plug-in's names and errors, file names — are shown
// through these functions only. They make such a text safe to put into any
// plain-text label, button, row, tooltip or accessible name:
// - never markup: the result is meant for Qt::PlainText places only, and
//   set_outside_label makes the label so;
// - never a mnemonic: outside_button_text doubles '&' for the widgets that
//   read one (buttons, actions, menu entries, tab titles);
// - its own direction run: a text that holds right-to-left characters or
//   direction controls is wrapped in an isolate (U+2068 … U+2069), and a
//   stray closing control inside it cannot end that isolate early, so the
//   window's own text around it keeps its order;
// - one line where one line is meant: in the line form line breaks become
//   "⏎" and other control characters their visible pictures (NUL included),
//   and an overlong text is cut with "…".

#include <QString>

#include <string_view>

class QLabel;

namespace dovu::ui {

enum class OutsideForm {
    line,   // a row, a title, a name: one line
    lines,  // a comment body, an error's detail: its own line breaks kept
};

// The most UTF-16 units a line-form text shows before it is cut.
inline constexpr int outside_line_limit = 1000;

QString outside_text(const QString& text, OutsideForm form = OutsideForm::line);
QString outside_text(std::string_view utf8, OutsideForm form = OutsideForm::line);

// outside_text with every '&' doubled, for texts where Qt reads a mnemonic.
QString outside_button_text(std::string_view utf8);

// Shows an outside text on a label: plain-text format, no links, the text
// through outside_text.
void set_outside_label(QLabel& label, std::string_view utf8, OutsideForm form = OutsideForm::line);

}  // namespace dovu::ui
