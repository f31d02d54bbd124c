#include "ui/widgets/wrap_label.hpp"

#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace dovu::ui {

namespace {

// What QTextLayout lays out: the label's line breaks as the layout's own
// (it takes a "\n" for an ordinary character).
QString layout_text(const QString& text) {
    QString shown = text;
    shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return shown;
}

}  // namespace

WrapLabel::WrapLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    // Drawn here, not by QLabel's text control: it would lay the text out
    // with its own word wrap, and select by positions of that layout.
    setTextInteractionFlags(Qt::NoTextInteraction);
    setWordWrap(true);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void WrapLabel::set_most_lines(int lines) {
    if (most_lines_ == lines) return;
    most_lines_ = std::max(0, lines);
    updateGeometry();
    update();
    emit laid_out();
}

int WrapLabel::text_width(int outer) const {
    const QMargins m = contentsMargins();
    return std::max(1, outer - m.left() - m.right() - 2 * margin());
}

int WrapLabel::frame_height() const {
    const QMargins m = contentsMargins();
    return m.top() + m.bottom() + 2 * margin();
}

WrapLabel::Laid WrapLabel::lay_out(QTextLayout& layout, int width, int lines) const {
    layout.setText(layout_text(text()));
    layout.setFont(font());
    QTextOption option(alignment());
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(layoutDirection());
    layout.setTextOption(option);
    Laid laid;
    double y = 0;
    double shown_height = 0;
    double widest = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
        ++laid.lines;
        if (lines == 0 || laid.lines <= lines) {
            shown_height = y;
            widest = std::max(widest, line.naturalTextWidth());
        }
    }
    layout.endLayout();
    if (laid.lines == 0) shown_height = fontMetrics().height();
    laid.height = static_cast<int>(std::ceil(shown_height));
    laid.widest = static_cast<int>(std::ceil(widest));
    return laid;
}

int WrapLabel::line_count(int width) const {
    if (text().isEmpty()) return 0;
    QTextLayout layout;
    return lay_out(layout, text_width(width), 0).lines;
}

bool WrapLabel::cut() const { return most_lines_ > 0 && line_count(width()) > most_lines_; }

int WrapLabel::drawn_lines(const QTextLayout& layout) const {
    return most_lines_ == 0 ? layout.lineCount() : std::min(layout.lineCount(), most_lines_);
}

QStringList WrapLabel::shown_lines(int width) const {
    QStringList lines;
    if (text().isEmpty()) return lines;
    QTextLayout layout;
    lay_out(layout, text_width(width), most_lines_);
    for (int i = 0; i < drawn_lines(layout); ++i) {
        const QTextLine line = layout.lineAt(i);
        lines.append(text().mid(line.textStart(), line.textLength()));
    }
    return lines;
}

int WrapLabel::heightForWidth(int width) const {
    const QString shown = text();
    const QFont shown_font = font();
    const QMargins margins = contentsMargins();
    for (const KnownHeight& known : known_heights_)
        if (known.width == width && known.lines == most_lines_ && known.margin == margin() &&
            known.direction == layoutDirection() && known.margins == margins && known.text == shown &&
            known.font == shown_font)
            return known.height;
    QTextLayout layout;
    const int height = lay_out(layout, text_width(width), most_lines_).height + frame_height();
    constexpr std::size_t kKept = 4;
    if (known_heights_.size() >= kKept) known_heights_.erase(known_heights_.begin());
    known_heights_.push_back({width, most_lines_, shown, shown_font, margins, margin(), layoutDirection(), height});
    return height;
}

QSize WrapLabel::sizeHint() const {
    // As wide as the longest line unbroken, up to a width a layout will
    // rarely give; the height at that width.
    QTextLayout layout;
    const QMargins m = contentsMargins();
    const int frame_width = m.left() + m.right() + 2 * margin();
    const int widest = lay_out(layout, 1 << 20, 0).widest;
    const int width = std::min(widest, 80 * fontMetrics().averageCharWidth()) + frame_width;
    return QSize(width, heightForWidth(width));
}

QSize WrapLabel::minimumSizeHint() const {
    // Any width will do (the text wraps anywhere); one line tall at least.
    return QSize(fontMetrics().averageCharWidth() * 4, fontMetrics().height() + frame_height());
}

QRect WrapLabel::text_room() const { return contentsRect().adjusted(margin(), margin(), -margin(), -margin()); }

void WrapLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect room = text_room();
    QTextLayout layout;
    const Laid laid = lay_out(layout, std::max(1, room.width()), most_lines_);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    painter.setClipRect(QRect(room.topLeft(), QSize(room.width(), laid.height)));
    QList<QTextLayout::FormatRange> selection;
    const int from = std::min(anchor_, end_);
    const int to = std::max(anchor_, end_);
    if (selectable_ && to > from && selected_in_ == text()) {
        QTextLayout::FormatRange range;
        range.start = from;
        range.length = to - from;
        range.format.setBackground(palette().brush(QPalette::Highlight));
        range.format.setForeground(palette().brush(QPalette::HighlightedText));
        selection.append(range);
    }
    const int shown = drawn_lines(layout);
    if (selection.isEmpty()) {
        for (int i = 0; i < shown; ++i) layout.lineAt(i).draw(&painter, room.topLeft());
    } else {
        layout.draw(&painter, room.topLeft(), selection, QRectF(room.topLeft(), QSizeF(room.width(), laid.height)));
    }
}

void WrapLabel::set_selectable(bool selectable) {
    selectable_ = selectable;
    setFocusPolicy(selectable ? Qt::ClickFocus : Qt::NoFocus);
    setCursor(selectable ? Qt::IBeamCursor : Qt::ArrowCursor);
    select(0, 0);
}

QString WrapLabel::selected_text() const {
    // A selection made in an earlier text is none.
    if (selected_in_ != text()) return {};
    const int from = std::min(anchor_, end_);
    const int to = std::max(anchor_, end_);
    return text().mid(from, to - from);
}

void WrapLabel::select(int anchor, int end) {
    const int size = static_cast<int>(text().size());
    anchor_ = std::clamp(anchor, 0, size);
    end_ = std::clamp(end, 0, size);
    selected_in_ = text();
    update();
}

int WrapLabel::position_at(const QPoint& at) const {
    const QRect room = text_room();
    QTextLayout layout;
    lay_out(layout, std::max(1, room.width()), most_lines_);
    const QPointF inside = at - room.topLeft();
    const int shown = drawn_lines(layout);
    for (int i = 0; i < shown; ++i) {
        const QTextLine line = layout.lineAt(i);
        if (inside.y() < line.y() + line.height() || i == shown - 1) return line.xToCursor(inside.x());
    }
    return 0;
}

void WrapLabel::mousePressEvent(QMouseEvent* event) {
    if (!selectable_ || event->button() != Qt::LeftButton) return QLabel::mousePressEvent(event);
    const int at = position_at(event->position().toPoint());
    select(at, at);
    dragging_ = true;
    event->accept();
}

void WrapLabel::mouseMoveEvent(QMouseEvent* event) {
    if (!selectable_ || !dragging_) return QLabel::mouseMoveEvent(event);
    select(anchor_, position_at(event->position().toPoint()));
    event->accept();
}

void WrapLabel::mouseReleaseEvent(QMouseEvent* event) {
    if (!selectable_ || !dragging_) return QLabel::mouseReleaseEvent(event);
    dragging_ = false;
    select(anchor_, position_at(event->position().toPoint()));
    // As X11 programs do: the selection is also the primary selection.
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard != nullptr && clipboard->supportsSelection() && !selected_text().isEmpty())
        clipboard->setText(selected_text(), QClipboard::Selection);
    event->accept();
}

void WrapLabel::mouseDoubleClickEvent(QMouseEvent* event) {
    if (!selectable_) return QLabel::mouseDoubleClickEvent(event);
    select(0, static_cast<int>(text().size()));
    event->accept();
}

void WrapLabel::keyPressEvent(QKeyEvent* event) {
    if (selectable_ && event->matches(QKeySequence::Copy)) {
        const QString chosen = selected_text();
        if (QClipboard* clipboard = QGuiApplication::clipboard())
            clipboard->setText(chosen.isEmpty() ? text() : chosen);
        event->accept();
        return;
    }
    if (selectable_ && event->matches(QKeySequence::SelectAll)) {
        select(0, static_cast<int>(text().size()));
        event->accept();
        return;
    }
    QLabel::keyPressEvent(event);
}

void WrapLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    emit laid_out();
}

void WrapLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        updateGeometry();
        emit laid_out();
    }
}

}  // namespace dovu::ui
