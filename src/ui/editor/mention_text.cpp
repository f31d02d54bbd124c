#include "ui/editor/mention_text.hpp"

#include <QEvent>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

#include "ui/outside_text.hpp"
#include "ui/text.hpp"
#include "ui/theme_apply.hpp"

namespace dovu::ui {

MentionText::MentionText(QWidget* parent) : QWidget(parent), layout_(std::make_unique<QTextLayout>()) {
    setObjectName(QStringLiteral("mention-text"));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

MentionText::~MentionText() = default;

void MentionText::set_text(std::string text) {
    text_ = std::move(text);
    // A comment's body is a peer's text: drawn and announced as an outside
    // text, so its controls cannot cut it or turn the window's own text
    // around it. Its tags and mentions are found in what is drawn.
    shown_ = outside_text(to_qstring(text_), OutsideForm::lines);
    shown_utf8_ = to_utf8(shown_);
    highlights_ = mention_highlights(shown_utf8_);
    setAccessibleName(shown_);
    heights_.clear();
    updateGeometry();
    update();
}

std::vector<VisualLine> MentionText::lay_out(int width) const {
    // Line breaks of the text stay breaks in the layout.
    QString shown = shown_;
    shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
    layout_->setText(shown);
    layout_->setFont(font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout_->setTextOption(option);
    layout_->beginLayout();
    std::vector<VisualLine> lines;
    double y = 0;
    for (QTextLine line = layout_->createLine(); line.isValid(); line = layout_->createLine()) {
        line.setLineWidth(std::max(1, width));
        line.setPosition(QPointF(0, y));
        const std::size_t start = utf8_offset(shown_, line.textStart());
        const std::size_t end = utf8_offset(shown_, line.textStart() + line.textLength());
        lines.push_back({start, end, y, line.height()});
        y += line.height();
    }
    layout_->endLayout();
    return lines;
}

int MentionText::heightForWidth(int width) const {
    for (const auto& [at, height] : heights_)
        if (at == width) return height;
    const auto lines = lay_out(width);
    const int height = lines.empty() ? fontMetrics().height()
                                     : static_cast<int>(std::ceil(lines.back().top + lines.back().height));
    constexpr std::size_t kKept = 4;
    if (heights_.size() >= kKept) heights_.erase(heights_.begin());
    heights_.emplace_back(width, height);
    return height;
}

void MentionText::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) heights_.clear();
    QWidget::changeEvent(event);
}

QSize MentionText::sizeHint() const { return {200, heightForWidth(200)}; }

std::vector<HighlightRect> MentionText::highlight_rects() const {
    const auto lines = lay_out(width());
    return mention_highlight_rects(highlights_, lines, [&](std::size_t line, std::size_t offset) {
        return layout_->lineAt(static_cast<int>(line)).cursorToX(utf16_offset(shown_utf8_, offset));
    });
}

void MentionText::paintEvent(QPaintEvent*) {
    const ThemePalette& c = applied_theme_palette();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    for (const HighlightRect& r : highlight_rects()) {
        p.setBrush(to_qcolor(c.primary, r.opacity));
        p.drawRoundedRect(QRectF(r.x, r.y, r.width, r.height), 5, 5);
    }
    p.setPen(to_qcolor(c.foreground));
    layout_->draw(&p, QPointF(0, 0));
}

}  // namespace dovu::ui
