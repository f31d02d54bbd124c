#pragma once
// What the palette panel and the emoji picker it switches to share: the
// frame's style and the header's search field.

#include <QString>

#include "editor/block_input.hpp"

class QHBoxLayout;
class QWidget;

namespace dovu::ui {

// The style sheet of a palette frame named `name` in the applied theme.
QString frame_style(const QString& name);

// The colour of muted text in the applied theme, as a style sheet.
QString muted_style();

// Puts the field of a search input into a header row (once).
QWidget* take_search_field(QHBoxLayout* header, QWidget* current, editor::BlockInput* input);

}  // namespace dovu::ui
