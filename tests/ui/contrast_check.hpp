#pragma once
// What a person can read in a shown window, measured on its pixels: every
// visible text against what is painted behind it, the borders that show an
// input or a check box against what surrounds them, and the areas still in
// the other theme's colours.
//
// A text's colour is the pixel of its area farthest from the area's most
// common colour (its background): glyph stems are painted in the text's
// full colour. The thresholds are those of readable text: 4.5:1, 3:1 for
// large text (24 px, or 18.7 px bold) and for the edge of a control.

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextEdit>
#include <QWidget>

#include <map>
#include <string>
#include <vector>

#include "theme/theme.hpp"
#include "ui/layout_check.hpp"

namespace dovu::testing {

inline double contrast_ratio(QRgb a, QRgb b) { return dovu::contrast_ratio(a & 0xFFFFFFu, b & 0xFFFFFFu); }

inline QString rgb_name(QRgb c) { return QColor(c).name(); }

namespace contrast_detail {

// The most common colour of `area` in `image`, leaving out `hole`.
inline QRgb common_color(const QImage& image, const QRect& area, const QRect& hole = QRect()) {
    std::map<QRgb, int> counts;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (!hole.contains(x, y)) ++counts[image.pixel(x, y) | 0xFF000000u];
    QRgb best = 0xFF000000u;
    int most = -1;
    for (const auto& [color, n] : counts)
        if (n > most) best = color, most = n;
    return best;
}

// The colour of `area` farthest in contrast from `from`.
inline QRgb farthest_color(const QImage& image, const QRect& area, QRgb from, const QRect& hole = QRect()) {
    const QRect inside = area.intersected(image.rect());
    QRgb best = from;
    double most = 1.0;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            if (hole.contains(x, y)) continue;
            const QRgb c = image.pixel(x, y) | 0xFF000000u;
            if (const double r = contrast_ratio(c, from); r > most) best = c, most = r;
        }
    return best;
}

inline bool large_text(const QFont& font) {
    const double px = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * 96.0 / 72.0;
    return px >= 24.0 || (px >= 18.66 && font.weight() >= QFont::Bold);
}

// A widget's area in the window image, as far as it is not scrolled out of
// view.
inline QRect shown_area(const QWidget* w, const QRect& local) {
    const QRect visible = w->visibleRegion().boundingRect().intersected(local);
    if (visible.isEmpty()) return QRect();
    return QRect(w->mapTo(w->window(), visible.topLeft()), visible.size());
}

// Whether another widget stands over the middle of `area` (a popover over
// the panel it covers).
inline bool covered(const QWidget* top, const QWidget* w, const QRect& area) {
    const QWidget* at = top->childAt(area.center());
    return at != nullptr && at != w && !w->isAncestorOf(at) && !at->isAncestorOf(w);
}

inline QString shown_text(const QWidget* w) {
    if (const auto* label = qobject_cast<const QLabel*>(w)) return label->pixmap().isNull() ? label->text() : QString();
    if (const auto* button = qobject_cast<const QAbstractButton*>(w)) return button->text();
    if (const auto* line = qobject_cast<const QLineEdit*>(w))
        return line->text().isEmpty() ? line->placeholderText() : line->text();
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(w))
        return plain->toPlainText().isEmpty() ? plain->placeholderText() : plain->toPlainText();
    if (const auto* rich = qobject_cast<const QTextEdit*>(w))
        return rich->toPlainText().isEmpty() ? rich->placeholderText() : rich->toPlainText();
    return QString();
}

// Where the text of `w` is painted, in the widget's own coordinates.
inline QRect text_area(const QWidget* w) {
    if (const auto* box = qobject_cast<const QCheckBox*>(w)) {
        QStyleOptionButton option;
        option.initFrom(box);
        option.text = box->text();
        return box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
    }
    if (const auto* radio = qobject_cast<const QRadioButton*>(w)) {
        QStyleOptionButton option;
        option.initFrom(radio);
        option.text = radio->text();
        return radio->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, radio);
    }
    // Inside a button's or an input's frame.
    if (qobject_cast<const QAbstractButton*>(w) != nullptr || qobject_cast<const QLineEdit*>(w) != nullptr)
        return w->rect().adjusted(3, 3, -3, -3);
    if (const auto* area = qobject_cast<const QAbstractScrollArea*>(w))
        return area->viewport()->geometry().adjusted(1, 1, -1, -1);
    if (const auto* label = qobject_cast<const QLabel*>(w)) return label->contentsRect();
    return w->rect();
}

// The box of a check box or a radio button, in its own coordinates.
inline QRect indicator_area(const QAbstractButton* w) {
    QStyleOptionButton option;
    option.initFrom(w);
    const bool radio = qobject_cast<const QRadioButton*>(w) != nullptr;
    return w->style()->subElementRect(radio ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator, &option,
                                      w);
}

// An input whose edge is what shows that it takes text.
inline bool framed_input(const QWidget* w) {
    if (const auto* line = qobject_cast<const QLineEdit*>(w)) return line->hasFrame() && !line->isReadOnly();
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(w))
        return plain->frameShape() != QFrame::NoFrame && !plain->isReadOnly();
    if (const auto* rich = qobject_cast<const QTextEdit*>(w))
        return rich->frameShape() != QFrame::NoFrame && !rich->isReadOnly();
    return qobject_cast<const QComboBox*>(w) != nullptr;
}

}  // namespace contrast_detail


// Every visible text, check box and framed input of `top` (a window or a
// popup) in `image`, the grab of `top`.
inline std::vector<std::string> contrast_faults(const QWidget* top, const QImage& image) {
    using namespace contrast_detail;
    std::vector<std::string> faults;
    auto report = [&](const QWidget* w, const QString& what, QRgb fore, QRgb back, double ratio, double needed) {
        faults.push_back((what + QStringLiteral(" %1 on %2 is %3:1 (needs %4:1): ")
                                     .arg(rgb_name(fore), rgb_name(back))
                                     .arg(ratio, 0, 'f', 2)
                                     .arg(needed, 0, 'f', 1) +
                          widget_path(w))
                             .toStdString());
    };
    std::vector<const QWidget*> widgets{top};
    for (const QWidget* w : top->findChildren<QWidget*>()) widgets.push_back(w);
    for (const QWidget* w : widgets) {
        if (!w->isVisible() || (w != top && w->window() != top)) continue;
        const QString text = shown_text(w).trimmed();
        if (!text.isEmpty()) {
            const QRect area = shown_area(w, text_area(w));
            if (area.width() > 2 && area.height() > 2 && !covered(top, w, area)) {
                const QRgb back = common_color(image, area);
                const QRgb fore = farthest_color(image, area, back);
                const double needed = large_text(w->font()) ? 3.0 : 4.5;
                if (const double ratio = contrast_ratio(fore, back); ratio < needed)
                    report(w, QStringLiteral("text \"") + text.left(40) + QStringLiteral("\""), fore, back, ratio,
                           needed);
            }
        }
        // The rows of a list or tree.
        if (const auto* view = qobject_cast<const QAbstractItemView*>(w); view != nullptr && view->model() != nullptr) {
            const QRect port = view->viewport()->rect();
            for (int y = port.top() + 2; y < port.bottom(); y += 4) {
                const QModelIndex index = view->indexAt(QPoint(port.center().x(), y));
                if (!index.isValid() || index.data().toString().trimmed().isEmpty()) continue;
                const QRect item = view->visualRect(index).intersected(port).adjusted(2, 1, -2, -1);
                y = std::max(y, view->visualRect(index).bottom());
                const QRect area = shown_area(view->viewport(), item);
                if (area.width() < 3 || area.height() < 3) continue;
                const QRgb back = common_color(image, area);
                const QRgb fore = farthest_color(image, area, back);
                if (const double ratio = contrast_ratio(fore, back); ratio < 4.5)
                    report(w, QStringLiteral("row \"") + index.data().toString().left(40) + QStringLiteral("\""), fore,
                           back, ratio, 4.5);
            }
        }
        // The box of a check box or radio button against what is around it.
        if (qobject_cast<const QCheckBox*>(w) != nullptr || qobject_cast<const QRadioButton*>(w) != nullptr) {
            const QRect box = shown_area(w, indicator_area(static_cast<const QAbstractButton*>(w)));
            const QRect whole = shown_area(w, w->rect());
            if (box.width() > 4 && box.height() > 4 && !covered(top, w, box)) {
                const QRgb around = common_color(image, whole, box);
                const QRgb edge = farthest_color(image, box, around, box.adjusted(3, 3, -3, -3));
                if (const double ratio = contrast_ratio(edge, around); ratio < 3.0)
                    report(w, QStringLiteral("box"), edge, around, ratio, 3.0);
            }
        }
        // The edge of an input against the band around it.
        if (framed_input(w)) {
            const QRect whole = shown_area(w, w->rect());
            if (whole.width() > 6 && whole.height() > 6 && whole.size() == w->size() && !covered(top, w, whole)) {
                const QRect band = whole.adjusted(-3, -3, 3, 3);
                const QRgb around = common_color(image, band, whole);
                const QRgb edge = farthest_color(image, whole, around, whole.adjusted(3, 3, -3, -3));
                if (const double ratio = contrast_ratio(edge, around); ratio < 3.0)
                    report(w, QStringLiteral("edge of the input"), edge, around, ratio, 3.0);
            }
        }
    }
    return faults;
}

// Areas of `image` painted in a colour of the other theme: more than a few
// pixels of one such colour mean a widget kept the colours it had.
inline std::vector<std::string> other_theme_faults(const QWidget* top, const QImage& image,
                                                   const std::vector<QRgb>& other_colors) {
    std::map<QRgb, std::pair<int, QRect>> found;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y) | 0xFF000000u;
            for (QRgb other : other_colors) {
                if (c != (other | 0xFF000000u)) continue;
                auto& [n, where] = found[other];
                ++n;
                where |= QRect(x, y, 1, 1);
            }
        }
    std::vector<std::string> faults;
    for (const auto& [color, seen] : found) {
        const auto& [n, where] = seen;
        if (n < 40) continue;
        const QWidget* at = top->childAt(where.center());
        faults.push_back((QStringLiteral("%1 pixels of the other theme's %2 in %3,%4 %5x%6 (at %7)")
                              .arg(n)
                              .arg(rgb_name(color))
                              .arg(where.x())
                              .arg(where.y())
                              .arg(where.width())
                              .arg(where.height())
                              .arg(at != nullptr ? widget_path(at) : QStringLiteral("the window")))
                             .toStdString());
    }
    return faults;
}

}  // namespace dovu::testing
