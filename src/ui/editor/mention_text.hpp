#pragma once
// A comment body on screen: its text wrapped at the widget's width, with a
// pale rounded fill behind every #tag and @mention (the mention stronger),
// one fill per wrapped line a token touches.

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "suggestions/suggestions.hpp"

class QTextLayout;

namespace dovu::ui {

class MentionText final : public QWidget {
    Q_OBJECT
public:
    explicit MentionText(QWidget* parent = nullptr);
    ~MentionText() override;
    void set_text(std::string text);
    const std::string& text() const { return text_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    // The fills at the current width, in widget coordinates.
    std::vector<HighlightRect> highlight_rects() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Lays the text out at the width; answers the visual lines.
    std::vector<VisualLine> lay_out(int width) const;
    std::string text_;
    QString qtext_;
    std::vector<MentionHighlight> highlights_;
    std::unique_ptr<QTextLayout> layout_;
};

}  // namespace dovu::ui
