#pragma once
// A push button whose text keeps clear of its edges in any script: Fusion
// sizes a button to its text with a few pixels to spare, and a Korean label
// drawn with the CJK fallback font ends up touching the border. With
// `even_height`, its height is the same whatever the script of its text, so
// that a row of choices in Korean and English stands at one height (the CJK
// font's taller lines made a Korean choice 4 px taller than "English").

#include <QPushButton>

namespace dovu::ui {

class TextButton final : public QPushButton {
public:
    explicit TextButton(QWidget* parent = nullptr, bool even_height = false);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    QSize roomy(QSize hint) const;

    bool even_height_;
};

}  // namespace dovu::ui
