#include "ui/widgets/elided_lines.hpp"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QStyle>

#include "i18n/i18n.hpp"
#include "ui/accessibility.hpp"
#include "ui/outside_text.hpp"
#include "ui/text.hpp"
#include "ui/theme_apply.hpp"

namespace dovu::ui {

ElidedLines::ElidedLines(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLines::set_lines(const QStringList& lines) {
    lines_.clear();
    for (const QString& line : lines) lines_ << outside_text(line, OutsideForm::line);
    // The tooltip is rich text (to keep its spaces); a screen reader reads
    // the same lines plain (it falls back on the tooltip otherwise).
    const QString whole = lines_.join(QLatin1Char('\n'));
    setToolTip(plain_tooltip(whole));
    setAccessibleDescription(whole);
    elide();
}

QSize ElidedLines::minimumSizeHint() const { return QSize(0, QLabel::minimumSizeHint().height()); }

QSize ElidedLines::sizeHint() const { return QSize(0, QLabel::sizeHint().height()); }

void ElidedLines::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLines::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) elide();
}

void ElidedLines::elide() {
    const int available = contentsRect().width();
    QStringList shown;
    for (const QString& line : lines_)
        shown << (available > 0 ? outside_elided(fontMetrics(), line, available) : line);
    const QString text = shown.join(QLatin1Char('\n'));
    if (text != this->text()) setText(text);
}

}  // namespace dovu::ui
