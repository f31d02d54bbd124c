#pragma once
// The plug-in settings form as a dialog: one row per setting (a text input,
// a switch or a folder button with the chosen folder), Save and Cancel. It
// draws a `PluginSettingsForm` and hands Save and the folder buttons to the
// `PluginManager`. A change of the language while it is open relabels it.

#include <QDialog>

#include <memory>
#include <vector>

class QLabel;
class QPushButton;

namespace dovu::ui {

class PluginManager;
class PluginSettingsForm;

class PluginSettingsDialog : public QDialog {
    Q_OBJECT
public:
    PluginSettingsDialog(PluginManager& manager, std::shared_ptr<PluginSettingsForm> form, QWidget* parent);
    ~PluginSettingsDialog() override;
    const std::shared_ptr<PluginSettingsForm>& form() const { return form_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void show_folders();
    // Every text of the form in the current language: the title, the rows'
    // labels (with their accessible names) and the buttons.
    void retranslate();

    PluginManager& manager_;
    std::shared_ptr<PluginSettingsForm> form_;
    std::vector<QLabel*> folder_labels_;  // null for rows of another kind
    std::vector<QLabel*> labels_;         // one per row
    std::vector<QWidget*> controls_;      // the row's input, switch or folder button
    QLabel* none_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

}  // namespace dovu::ui
