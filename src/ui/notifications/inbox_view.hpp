#pragma once
// The sidebar's bell "open-inbox" with its unread dot, and the popover
// "notification-inbox" it opens: the title, the two lists' error lines, the
// plug-in failures and the entries ("inbox-items"), or the empty text. They
// draw the InboxModel and hand clicks back to it; nothing is decided here.

#include <QFrame>
#include <QToolButton>

#include <functional>
#include <string>
#include <vector>

class QLabel;
class QScrollArea;
class QVBoxLayout;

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

class InboxPopover final : public QFrame {
    Q_OBJECT
public:
    InboxPopover(InboxModel& model, QWidget* bell);

    // Builds the rows again when what they show changed.
    void refresh(const std::function<void(const std::string&)>& open_plugin);
    // Sizes the popover to its content, the list up to its most, and the
    // whole no taller than `available_height` (0: no bound) while the list
    // keeps about two lines; beyond that the list scrolls.
    void fit(int available_height);
    // How many times the rows were built.
    int builds() const { return builds_; }

protected:
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    InboxModel& model_;
    QWidget* bell_;
    QLabel* title_ = nullptr;
    QLabel* host_error_ = nullptr;
    QLabel* guest_error_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
    QLabel* empty_ = nullptr;
    std::vector<std::string> shown_;
    int builds_ = 0;
    int available_ = 0;
};

}  // namespace dovu::ui
