#include "ui/widgets/elided_label.hpp"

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

// A row's text is often a peer's or a file's (a note's, a member's name):
// shown as an outside text, one line, its tooltip escaped.
ElidedLabel::ElidedLabel(const QString& text, QWidget* parent)
    : QLabel(parent), full_(outside_text(text, OutsideForm::line)) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    show_whole_text();
    elide();
}

void ElidedLabel::show_whole_text() {
    // The tooltip is rich text (to keep its spaces); a screen reader reads
    // the same whole text plain (it falls back on the tooltip otherwise).
    setToolTip(plain_tooltip(full_));
    setAccessibleDescription(full_);
}

void ElidedLabel::set_full_text(const QString& text) {
    full_ = outside_text(text, OutsideForm::line);
    show_whole_text();
    elide();
}

QSize ElidedLabel::minimumSizeHint() const { return QSize(0, QLabel::minimumSizeHint().height()); }

QSize ElidedLabel::sizeHint() const {
    const QSize shown = QLabel::sizeHint();
    const QFontMetrics metrics = fontMetrics();
    return {shown.width() + metrics.horizontalAdvance(full_) - metrics.horizontalAdvance(text()), shown.height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::elide() {
    // The room inside the label's margins.
    const int available = width() > 0 ? contentsRect().width() : fontMetrics().horizontalAdvance(full_);
    setText(outside_elided(fontMetrics(), full_, available));
}

}  // namespace dovu::ui
