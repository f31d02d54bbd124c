#pragma once
// Putting the theme colours onto Qt: the application palette built from the
// theme roles, and the roles kept at hand for the views that draw themselves.

#include <QPalette>

#include <functional>

#include "records/settings_values.hpp"
#include "theme/theme.hpp"

class QApplication;
class QWidget;

namespace dovu::ui {

// The palette of the mode: the style's defaults for the mode with the theme's
// roles written over them.
QPalette theme_qpalette(bool dark, const Preferences* preferences);

// A theme colour as a Qt colour (the role's opacity as alpha).
QColor to_qcolor(std::uint32_t rgb, float opacity = 1.0f);

// Applies the mode and the colours (with the overrides of the application-wide
// preferences, when set) to the application, and redraws `window` when one is
// given. The application's style is Fusion.
void apply_theme(bool dark, QWidget* window, QApplication& app);

// Makes now the icons the style leaves for their first use (the line edits'
// clear button), so that their first showing does not wait for them.
void prepare_deferred_icons();

// The palette of the theme applied last (the light built-in one before that).
const ThemePalette& applied_theme_palette();
// The text and edge colours of that palette (theme_inks).
const ThemeInks& applied_theme_inks();
bool applied_theme_is_dark();

// What a widget's own colours say, kept in the colours of the theme applied
// last: they change with every later apply_theme for as long as it lives.
enum class Tone {
    Muted,       // secondary text
    Danger,      // an error, a destructive action
    Primary,     // accent text
    AccentFill,  // a highlighted card or row: the soft accent behind it
};
void set_tone(QWidget* widget, Tone tone);

// Runs `apply` now and again after every later apply_theme, for as long as
// `widget` lives: a widget that draws with theme colours of its own (a
// palette role, a style sheet) takes the new ones at once.
void follow_theme(QWidget* widget, std::function<void()> apply);

}  // namespace dovu::ui

namespace dovu::ui {

// Sets a widget's style sheet only when it differs (a new sheet re-polishes
// the widget and its children).
void restyle(QWidget* widget, const QString& sheet);

}  // namespace dovu::ui

class QPainter;
class QRect;

namespace dovu::ui {

// The accent fill of a selected row, with rounded corners.
void fill_highlight(QPainter& painter, const QRect& rect, double radius);
// The fainter fill of a row under the pointer (or the keyboard's focus),
// apart from a selected one's.
void fill_hover(QPainter& painter, const QRect& rect, double radius);
QColor hover_fill();
// The bar in the accent ink that marks a chosen tab, section or row along
// one edge of `rect` (a left or right edge is the start of the line in
// `direction`).
void draw_chosen_bar(QPainter& painter, const QRect& rect, Qt::Edge edge, Qt::LayoutDirection direction);

}  // namespace dovu::ui
