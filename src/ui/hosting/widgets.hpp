#pragma once
// Small building blocks of the sharing and members views: buttons and
// inputs named by their element id, muted and error lines, and a helper that
// puts a catalog text on a control together with its accessible name.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <string>
#include <string_view>

class QLayout;

namespace dovu::ui {

// A push button with `id` as its objectName; its text comes later.
QPushButton* sharing_button(const char* id, QWidget* parent);
// A single-line input with `id` as its objectName.
QLineEdit* sharing_input(const char* id, QWidget* parent);
// A plain-text label that wraps; muted ones in the theme's muted colour and
// smaller, error ones in its danger colour (a WrapLabel: a long word of a
// peer's error wraps too).
QLabel* plain_label(QWidget* parent, const char* id = nullptr);
QLabel* muted_label(QWidget* parent, const char* id = nullptr);
// A plain, selectable label whose long words (a peer's share name without
// a space, a long path) break anywhere rather than widen the page; muted in
// the secondary text colour.
QLabel* wrapping_label(QWidget* parent, const char* id = nullptr, bool muted = false);
QLabel* error_label(QWidget* parent, const char* id = nullptr);

// The translated text of `key` as the button's text and accessible name.
void set_button_text(QAbstractButton* button, std::string_view key);
void set_button_label(QAbstractButton* button, const std::string& text);
// The label's text, set only when it differs.
void set_label_text(QLabel* label, const std::string& text);
// The input's text, only when it differs (the caret stays otherwise; a field
// without the focus shows the new text from its start); the
// placeholder (and accessible name) from `placeholder_key`.
void set_input(QLineEdit* input, const std::string& text, std::string_view placeholder_key);
// Deletes every widget and sub-layout of `layout` (later, as a click handler
// may be running inside one of them).
void clear_layout(QLayout* layout);

}  // namespace dovu::ui
