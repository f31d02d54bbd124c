#pragma once
// The plug-in settings form as a dialog: one row per setting (a text input,
// a switch or a folder button with the chosen folder), Save and Cancel. It
// draws a `PluginSettingsForm` and hands Save and the folder buttons to the
// `PluginManager`.

#include <QDialog>

#include <memory>
#include <vector>

class QLabel;

namespace dovu::ui {

class PluginManager;
class PluginSettingsForm;

class PluginSettingsDialog : public QDialog {
    Q_OBJECT
public:
    PluginSettingsDialog(PluginManager& manager, std::shared_ptr<PluginSettingsForm> form, QWidget* parent);
    ~PluginSettingsDialog() override;
    const std::shared_ptr<PluginSettingsForm>& form() const { return form_; }

private:
    void show_folders();

    PluginManager& manager_;
    std::shared_ptr<PluginSettingsForm> form_;
    std::vector<QLabel*> folder_labels_;  // null for rows of another kind
};

}  // namespace dovu::ui
