#pragma once

#include <QFrame>

namespace dovu::ui {

// A row of a list: a horizontal strip with a faint background under the
// pointer and, when selected, the accent background with the chosen bar at
// its start (theme_apply.hpp). A left
// click (or Enter / Space while it has the keyboard focus) reports
// `activated`; a right click reports `menu_requested` at the pointer.
class ListRow final : public QFrame {
    Q_OBJECT
public:
    // `element_id` becomes the objectName, `accessible_name` what a screen
    // reader reads.
    ListRow(const QString& element_id, const QString& accessible_name, QWidget* parent = nullptr);
    void set_selected(bool selected);
    bool selected() const { return selected_; }

signals:
    void activated();
    void menu_requested(QPoint global_position);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool selected_ = false;
    bool pressed_ = false;
};

}  // namespace dovu::ui
