#pragma once
// The colour a code block's highlighting gave a part of one of its lines,
// read from the line's layout as the painter draws it.

#include <QColor>
#include <QTextBlock>
#include <QTextLayout>

#include <optional>

namespace dovu::testing {

// The foreground of the format that covers [start, start + length) of a line.
inline std::optional<QColor> format_color(const QTextBlock& block, int start, int length) {
    for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
        if (range.start <= start && range.start + range.length >= start + length &&
            range.format.hasProperty(QTextFormat::ForegroundBrush))
            return range.format.foreground().color();
    }
    return std::nullopt;
}

}  // namespace dovu::testing
