#pragma once
// The sidebar's bell "open-inbox" with its unread dot, which opens the
// popover "notification-inbox". It draws the InboxModel and hands clicks
// back to it; nothing is decided here.

#include <QToolButton>

#include <functional>
#include <string>

#include "ui/notifications/inbox_popover.hpp"

class QLabel;

namespace dovu::ui {

class InboxModel;
class InboxPopover;

class InboxButton final : public QToolButton {
    Q_OBJECT
public:
    InboxButton(InboxModel& model, QWidget* parent = nullptr);
    ~InboxButton() override;

    // Draws the model again: the label and dot, and the popover's state and rows.
    void refresh();
    InboxPopover& popover() { return *popover_; }
    // A plug-in's failure line was clicked (its id).
    void set_plugin_opener(std::function<void(const std::string&)> open) { open_plugin_ = std::move(open); }

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void apply_colors();
    void place_popover();

    InboxModel& model_;
    QLabel* dot_ = nullptr;
    InboxPopover* popover_ = nullptr;
    std::function<void(const std::string&)> open_plugin_;
};

}  // namespace dovu::ui
