#pragma once
// The settings page of the chosen section for the centre column. It draws
// the `SettingsPage` state and hands every click to its actions; every text
// comes from the catalogs and is set again when the interface language
// changes (Qt's LanguageChange event).
#include <QWidget>

#include <array>
#include <functional>

#include "ui/state/settings_page.hpp"
#include "ui/views/settings_section_buttons.hpp"

class QFileDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTimer;
class QVBoxLayout;

namespace dovu::ui {

class PluginManager;
class PluginPageView;

class SettingsPageView : public QWidget {
    Q_OBJECT
public:
    // `show_error` puts a failed action's text on the Workspace's status line.
    SettingsPageView(SettingsPage& page, std::function<void(const Error&)> show_error, QWidget* parent = nullptr);
    ~SettingsPageView() override;

    // Draws the page's state again (section, selections, pickers, import status).
    void refresh();
    // Every text and placeholder again in the current language.
    void retranslate();

    QLineEdit& text_shortcut_input();
    QLineEdit& background_shortcut_input();
    // The plug-in section draws and drives this manager (set before the page is shown).
    void set_plugin_manager(PluginManager* manager) { plugins_ = manager; }
    // The open folder picker of the import, or null.
    QFileDialog* folder_picker() const { return picker_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    // The page's widgets are made when it is first shown (or asked for).
    void showEvent(QShowEvent* event) override;

private:
    // The stack as tall as the section shown at its width: its own height
    // comes from the pages' guesses at no particular width, and a card
    // laid out taller than its content showed an empty band.
    void fit_bodies();
    void ensure_built();
    QWidget* build_language();
    QWidget* build_theme();
    QWidget* build_shortcuts();
    QWidget* build_import();
    QWidget* build_plugins();
    void prompt_obsidian_vault();
    void pick_color(std::size_t slot);
    void report(const Status& status);

    SettingsPage& page_;
    std::function<void(const Error&)> show_error_;
    bool built_ = false;

    QLabel* title_ = nullptr;
    QPushButton* install_plugin_ = nullptr;
    QStackedWidget* bodies_ = nullptr;

    std::array<QPushButton*, 3> language_buttons_{};
    QLabel* language_help_ = nullptr;
    QPushButton* light_ = nullptr;
    QPushButton* dark_ = nullptr;
    std::array<QPushButton*, 4> pickers_{};
    QPushButton* save_theme_ = nullptr;
    QPushButton* reset_theme_ = nullptr;
    QLabel* shortcuts_help_ = nullptr;
    QLabel* text_shortcut_label_ = nullptr;
    QLabel* background_shortcut_label_ = nullptr;
    QLineEdit* text_shortcut_ = nullptr;
    QLineEdit* background_shortcut_ = nullptr;
    QPushButton* save_shortcuts_ = nullptr;
    QPushButton* import_ = nullptr;
    QLabel* import_status_ = nullptr;
    PluginManager* plugins_ = nullptr;
    PluginPageView* plugin_page_ = nullptr;
    QFileDialog* picker_ = nullptr;
    QTimer* progress_timer_ = nullptr;
};

}  // namespace dovu::ui
