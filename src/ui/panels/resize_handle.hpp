#pragma once
// The strip between a side panel and the centre column that the user drags
// to change the panel's width. The widget only reports the pointer; the
// drag's rules are `PanelResizer`'s.

#include <QWidget>

#include <functional>

#include "records/settings_values.hpp"

namespace dovu::ui {

class ResizeHandle : public QWidget {
    Q_OBJECT
public:
    // The strip is 7 px wide with the column-resize cursor and the object
    // name "resize-sidebar" (Left) or "resize-outline" (Right).
    explicit ResizeHandle(PanelSide side, QWidget* parent = nullptr);

    PanelSide side() const { return side_; }
    // Drawn with the accent background and the primary line while its drag
    // is active.
    void set_active(bool active);
    bool active() const { return active_; }

    // Pointer positions are x in the window's coordinates.
    std::function<void(float x)> on_press;    // left button down on the strip
    std::function<void(float x)> on_move;     // moved with the button held, once the press became a drag
    std::function<void(bool left)> on_release;  // a button went up (the strip holds the pointer until then)

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void retranslate();
    PanelSide side_;
    bool active_ = false;
    bool hovered_ = false;
    bool pressed_ = false;
    bool dragging_ = false;
    QPointF press_point_;
};

}  // namespace dovu::ui
