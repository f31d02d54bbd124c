#include "ui/plugins/plugin_window.hpp"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QWidget>

#include "i18n/i18n.hpp"
#include "ui/plugins/palette/palette_dialog.hpp"
#include "ui/plugins/plugin_manager.hpp"
#include "ui/plugins/plugin_settings_dialog.hpp"
#include "ui/text.hpp"
#include "ui/widgets/dialogs.hpp"

namespace dovu::ui {

namespace fs = std::filesystem;

namespace {

void pick(QWidget* window, PickWhat what, const std::string& title, PluginWindowPorts::PickAnswer answer) {
    pick_path(window, what, to_qstring(title), [answer = std::move(answer)](PickedPaths picked) {
        if (picked.refused) return answer(std::unexpected(std::move(*picked.refused)));
        if (picked.cancelled || picked.paths.empty()) return answer(std::optional<fs::path>());
        answer(std::optional<fs::path>(picked.paths.back()));
    });
}

}  // namespace

PluginWindow::PluginWindow(PluginManager& manager, QWidget* window)
    : QObject(window), manager_(manager), window_(window) {
    PluginWindowPorts ports;
    ports.pick_file = [this](std::string title, PluginWindowPorts::PickAnswer answer) {
        if (window_) pick(window_, PickWhat::File, title, std::move(answer));
    };
    ports.pick_folder = [this](std::string title, PluginWindowPorts::PickAnswer answer) {
        if (window_) pick(window_, PickWhat::Folder, title, std::move(answer));
    };
    ports.ask = [this](PluginPrompt prompt, std::function<void(std::optional<std::size_t>)> done) {
        if (!window_) return done(std::nullopt);
        ask(window_, prompt.title, prompt.detail, prompt.answers,
            [done = std::move(done)](std::size_t answer) { done(answer); });
    };
    ports.show_settings_form = [this](std::shared_ptr<PluginSettingsForm> form) {
        if (!window_) return;
        auto* dialog = new PluginSettingsDialog(manager_, std::move(form), window_);
        dialog->open();
    };
    ports.show_palette = [this](std::shared_ptr<const PaletteList> list) {
        if (!window_) return;
        auto* dialog = new PaletteDialog(
            std::move(list),
            [this](const std::string& id, const std::string& name) { manager_.run_plugin_command(id, name); },
            window_);
        dialog->open();
    };
    ports.dialog_open = [this] { return dialog_open(); };
    manager_.set_window_ports(std::move(ports));

    qApp->installEventFilter(this);

    date_timer_.setSingleShot(true);
    date_timer_.setInterval(plugin_date_check_ms);
    connect(&date_timer_, &QTimer::timeout, this, [this] {
        manager_.check_local_date();
        date_timer_.start();
    });
    date_timer_.start();
}

PluginWindow::~PluginWindow() {
    qApp->removeEventFilter(this);
    manager_.set_window_ports({});
}

QWidget* PluginWindow::top_level() const { return window_ ? window_->window() : nullptr; }

bool PluginWindow::dialog_open() const {
    if (QApplication::activeModalWidget() != nullptr) return true;
    QWidget* top = top_level();
    if (!top) return false;
    for (const QDialog* dialog : top->findChildren<QDialog*>()) {
        if (dialog->isVisible()) return true;
    }
    return false;
}

bool PluginWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !window_) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr || widget->window() != top_level()) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers held = key->modifiers() & ~Qt::KeypadModifier;
    if (key->key() != Qt::Key_P || held != Qt::ControlModifier) return false;
    if (dialog_open()) return false;
    manager_.open_command_palette();
    return true;
}

}  // namespace dovu::ui
