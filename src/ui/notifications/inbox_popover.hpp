#pragma once
// The popover "notification-inbox" the bell opens: the title, the two lists'
// error lines, the plug-in failures and the entries ("inbox-items"), or the
// empty text. It draws the InboxModel and hands clicks back to it.

#include <QFrame>

#include <functional>
#include <string>
#include <vector>

class QKeyEvent;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace dovu::ui {

class InboxModel;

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
    // The keyboard's stops while the popover is open: the bell, then the
    // rows from top to bottom.
    std::vector<QWidget*> focus_stops() const;
    // Tab, Shift+Tab, Down and Up walk those stops; true when `key` did.
    bool walk_by_key(const QKeyEvent& key);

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
