#pragma once
// What ties the plug-in manager to the main window: its file and folder
// pickers, warning prompts, the settings dialog and the palette dialog, the
// Control+P key of the window, and the date watch (a look every 15 seconds).

#include <QObject>
#include <QPointer>
#include <QTimer>

class QWidget;

namespace dovu::ui {

class PluginManager;

inline constexpr int plugin_date_check_ms = 15'000;

class PluginWindow : public QObject {
    Q_OBJECT
public:
    // `window`: the widget the dialogs open over; the key and the dialog
    // check are those of the whole window it lies in.
    PluginWindow(PluginManager& manager, QWidget* window);
    ~PluginWindow() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool dialog_open() const;
    // The top-level window that holds `window_`.
    QWidget* top_level() const;

    PluginManager& manager_;
    QPointer<QWidget> window_;
    QTimer date_timer_;
};

}  // namespace dovu::ui
