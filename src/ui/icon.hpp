#pragma once
// One of the program's line icons drawn in a colour at a size.

#include <QColor>
#include <QPixmap>

#include <string_view>

namespace dovu::ui {

// The icon at `path` of the assets with "currentColor" replaced by `color`;
// an empty pixmap when there is no such icon.
QPixmap tinted_icon(std::string_view path, const QColor& color, int size);

}  // namespace dovu::ui
