#include "ui/widgets/text_button.hpp"

#include <QStyle>
#include <QStyleOptionButton>

#include <algorithm>

namespace dovu::ui {

namespace {

// The room kept between the text and each side edge.
constexpr int kSideRoom = 10;

}  // namespace

TextButton::TextButton(QWidget* parent, bool even_height) : QPushButton(parent), even_height_(even_height) {}

QSize TextButton::roomy(QSize hint) const {
    if (text().isEmpty()) return hint;
    const QFontMetrics metrics = fontMetrics();
    int width = metrics.horizontalAdvance(text()) + 2 * kSideRoom;
    if (!icon().isNull()) width += iconSize().width() + 4;
    hint.setWidth(std::max(hint.width(), width));
    if (even_height_) {
        // A line holding Latin and Hangul letters: as tall as either script.
        QStyleOptionButton option;
        initStyleOption(&option);
        const QSize line = metrics.size(Qt::TextShowMnemonic, QStringLiteral("Ag\uD55C"));
        const QSize sized = style()->sizeFromContents(QStyle::CT_PushButton, &option, line, this);
        hint.setHeight(std::max(hint.height(), sized.height()));
    }
    return hint;
}

QSize TextButton::sizeHint() const { return roomy(QPushButton::sizeHint()); }

QSize TextButton::minimumSizeHint() const { return roomy(QPushButton::minimumSizeHint()); }

}  // namespace dovu::ui
