#pragma once
// A comment body on screen: its text wrapped at the widget's width, with a
// pale rounded fill behind every #tag and @mention (the mention stronger),
// one fill per wrapped line a token touches. A body is a peer's text: it is
// drawn in its outside form (controls written out, direction isolated).

#include <QWidget>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "suggestions/suggestions.hpp"

class QTextLayout;

namespace dovu::ui {

class MentionText final : public QWidget {
    Q_OBJECT
public:
    explicit MentionText(QWidget* parent = nullptr);
    ~MentionText() override;
    // The body as sent; what is drawn is its outside form.
    void set_text(std::string text);
    const std::string& text() const { return text_; }
    // What the widget draws (and a screen reader is told).
    const QString& shown_text() const { return shown_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    // The fills at the current width, in widget coordinates.
    std::vector<HighlightRect> highlight_rects() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Lays the text out at the width; answers the visual lines.
    std::vector<VisualLine> lay_out(int width) const;
    std::string text_;
    // The outside form of the body, and the same in UTF-8 (the offsets of
    // the fills are offsets in it).
    QString shown_;
    std::string shown_utf8_;
    std::vector<MentionHighlight> highlights_;
    std::unique_ptr<QTextLayout> layout_;
    // The heights asked for lately, by width, until the text or the font
    // changes: a list's layout asks every row again at each change of the
    // list, and laying a text out shapes it anew.
    mutable std::vector<std::pair<int, int>> heights_;
};

}  // namespace dovu::ui
