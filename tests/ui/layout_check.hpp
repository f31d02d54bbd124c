#pragma once
// The geometry check of the layout tests: what of a shown window a person
// could not read or reach. For every visible widget below `root`:
// - it lies inside its visible parent (a scroll area's content may be
//   taller than the area, it scrolls; it may be wider only where the area
//   scrolls sideways);
// - a control or a text with something to show is at least one line of its
//   font tall;
// - a button shows its whole text (it is not narrower than its text), a
//   one-line label too, and a wrapping label all its lines;
// - an empty text box shows its whole placeholder, in the lines it wraps to.
// Each fault names the widget by its path of object names.

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QString>
#include <QStringList>
#include <QTextDocument>
#include <QTextEdit>
#include <QWidget>

#include <string>
#include <vector>

namespace dovu::testing {

inline QString widget_path(const QWidget* w) {
    QStringList steps;
    for (const QWidget* at = w; at != nullptr && steps.size() < 7; at = at->parentWidget())
        steps.prepend(at->objectName().isEmpty() ? QString::fromLatin1(at->metaObject()->className())
                                                 : at->objectName());
    return steps.join(QStringLiteral(" > "));
}

namespace layout_detail {

inline QString shown_text(const QWidget* w) {
    if (const auto* label = qobject_cast<const QLabel*>(w)) return label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(w)) return button->text();
    return QString();
}

// Parts of Qt's own widgets (scroll bars and their corners, a line edit's
// buttons) that Qt places itself.
inline bool placed_by_qt(const QWidget* w) {
    for (const QWidget* at = w; at != nullptr; at = at->parentWidget()) {
        if (qobject_cast<const QScrollBar*>(at) != nullptr) return true;
        const QString name = at->objectName();
        if (name.startsWith(QLatin1String("qt_scrollarea_hcontainer")) ||
            name.startsWith(QLatin1String("qt_scrollarea_vcontainer")))
            return true;
    }
    return false;
}

}  // namespace layout_detail

inline std::vector<std::string> layout_faults(const QWidget* root) {
    using namespace layout_detail;
    std::vector<std::string> faults;
    const auto fault = [&](const QWidget* w, const QString& what) {
        faults.push_back((what + QStringLiteral(": ") + widget_path(w) + QStringLiteral(" (%1x%2 at %3,%4)")
                                                                             .arg(w->width())
                                                                             .arg(w->height())
                                                                             .arg(w->x())
                                                                             .arg(w->y()))
                             .toStdString());
    };
    for (const QWidget* w : root->findChildren<QWidget*>()) {
        if (!w->isVisible() || w->isWindow() || placed_by_qt(w)) continue;
        const QWidget* parent = w->parentWidget();
        if (parent == nullptr) continue;
        // Inside the parent; a scroll area's content scrolls.
        const QRect inside = parent->rect().adjusted(-1, -1, 1, 1);
        const auto* area = parent->parentWidget() != nullptr
                               ? qobject_cast<const QAbstractScrollArea*>(parent->parentWidget())
                               : nullptr;
        const bool content = area != nullptr && area->viewport() == parent;
        if (content) {
            const bool sideways = area->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
            if (!sideways && w->width() > parent->width() + 1) fault(w, QStringLiteral("wider than its scroll area"));
        } else if (!inside.contains(w->geometry())) {
            fault(w, QStringLiteral("outside its parent ") + widget_path(parent) +
                         QStringLiteral(" (%1x%2)").arg(parent->width()).arg(parent->height()));
        }
        // At least one line tall, where it shows a text or takes input.
        const QString text = shown_text(w);
        const bool input = qobject_cast<const QLineEdit*>(w) != nullptr ||
                           qobject_cast<const QPlainTextEdit*>(w) != nullptr ||
                           qobject_cast<const QTextEdit*>(w) != nullptr || qobject_cast<const QComboBox*>(w) != nullptr;
        if ((!text.isEmpty() || input) && w->height() < w->fontMetrics().height())
            fault(w, QStringLiteral("less tall than one line"));
        // The whole text.
        if (const auto* button = qobject_cast<const QAbstractButton*>(w); button != nullptr && !text.isEmpty()) {
            QString plain = text;
            plain.remove(QLatin1Char('&'));
            int widest = 0;
            for (const QString& line : plain.split(QLatin1Char('\n')))
                widest = std::max(widest, button->fontMetrics().horizontalAdvance(line));
            if (button->width() < widest) fault(w, QStringLiteral("narrower than its text"));
        }
        if (const auto* box = qobject_cast<const QPlainTextEdit*>(w);
            box != nullptr && box->document()->isEmpty() && !box->placeholderText().isEmpty()) {
            const QWidget* view = box->viewport();
            const int margin = static_cast<int>(box->document()->documentMargin());
            const QRect needed = box->fontMetrics().boundingRect(QRect(0, 0, view->width() - 2 * margin, 1 << 16),
                                                                 Qt::TextWordWrap, box->placeholderText());
            if (needed.height() > view->height() - 2 * margin + 1) fault(w, QStringLiteral("cuts its placeholder"));
        }
        if (const auto* label = qobject_cast<const QLabel*>(w); label != nullptr && !text.isEmpty()) {
            const QRect room = label->contentsRect();
            if (label->wordWrap()) {
                if (label->maximumHeight() == QWIDGETSIZE_MAX && label->heightForWidth(label->width()) > label->height() + 2)
                    fault(w, QStringLiteral("shows not all its lines"));
            } else if (label->textFormat() == Qt::PlainText || !Qt::mightBeRichText(text)) {
                int widest = 0;
                for (const QString& line : text.split(QLatin1Char('\n')))
                    widest = std::max(widest, label->fontMetrics().horizontalAdvance(line));
                if (room.width() + 1 < widest) fault(w, QStringLiteral("narrower than its text"));
            }
        }
    }
    return faults;
}

}  // namespace dovu::testing
