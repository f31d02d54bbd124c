#pragma once
// The settings page's five section buttons for the sidebar. They draw the
// `SettingsPage` state and hand every click to it.

#include <QWidget>

#include <array>

#include "ui/state/settings_page.hpp"

class QPushButton;

namespace dovu::ui {

// The sidebar's list of the five sections; the current one is checked.
class SettingsSectionButtons : public QWidget {
    Q_OBJECT
public:
    SettingsSectionButtons(SettingsPage& page, QWidget* parent = nullptr);
    // Draws the page's state again.
    void refresh();

protected:
    void changeEvent(QEvent* event) override;

private:
    SettingsPage& page_;
    std::array<QPushButton*, 5> buttons_{};
};

}  // namespace dovu::ui
