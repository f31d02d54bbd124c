#pragma once
// A plain-text label whose lines break between words and, where one word is
// longer than the line (a fingerprint, a path, a plug-in's long token),
// anywhere inside it. QLabel's own word wrap lets such a word run past its
// edge; putting break characters into the text instead would change what
// the user copies and what a screen reader reads. The label's text() stays
// exactly what it was given.
//
// With a line limit it draws at most that many lines and says whether more
// follow at its width (`cut`), so the widget around it can offer the rest.
//
// A selectable one (an error a user may want to quote) is selected with
// the mouse as a label's text is: a drag selects, a double click selects
// everything, Ctrl+C copies the selection (or, with none, the whole text)
// and Ctrl+A selects all.

#include <QLabel>
#include <QFont>
#include <QMargins>

#include <vector>
#include <QStringList>

class QTextLayout;

namespace dovu::ui {

class WrapLabel : public QLabel {
    Q_OBJECT
public:
    explicit WrapLabel(QWidget* parent = nullptr);

    void set_selectable(bool selectable);
    // The selected part of the text (empty when nothing is selected).
    QString selected_text() const;

    // At most `lines` lines drawn; 0 for all of them.
    void set_most_lines(int lines);
    int most_lines() const { return most_lines_; }
    // The lines the whole text takes at `width` (the label's outer width).
    int line_count(int width) const;
    // Whether lines of the text are left out at the current width.
    bool cut() const;
    // The part of the text on each line drawn at `width` (the label's outer
    // width), in order: without a line limit they are the whole text.
    QStringList shown_lines(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // The label was resized, or its font or line limit changed: `cut` may
    // have changed. (QLabel::setText is not virtual: who sets a new text
    // asks `cut` again.)
    void laid_out();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Lays the text out at `width` (of the text itself); gives the height of
    // the first `lines` lines (all when 0) and the number of lines.
    struct Laid {
        int height = 0;
        int lines = 0;
        int widest = 0;
    };
    Laid lay_out(QTextLayout& layout, int width, int lines) const;
    // The heights asked for lately with all that makes them: a list's
    // layout asks every row again at each change of the list, and laying a
    // text out shapes it anew.
    struct KnownHeight {
        int width = 0;
        int lines = 0;
        QString text;
        QFont font;
        QMargins margins;
        int margin = 0;
        Qt::LayoutDirection direction = Qt::LeftToRight;
        int height = 0;
    };
    mutable std::vector<KnownHeight> known_heights_;
    // The lines of `layout` that are drawn (all, or up to the line limit).
    int drawn_lines(const QTextLayout& layout) const;
    int text_width(int outer) const;
    int frame_height() const;
    QRect text_room() const;
    // The position in the text under `at` (widget coordinates).
    int position_at(const QPoint& at) const;
    void select(int anchor, int end);

    int most_lines_ = 0;
    bool selectable_ = false;
    bool dragging_ = false;
    int anchor_ = 0;
    int end_ = 0;
    QString selected_in_;  // the text the selection was made in
};

}  // namespace dovu::ui
