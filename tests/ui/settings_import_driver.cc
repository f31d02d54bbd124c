// The settings page's Obsidian import driven as a person does in the real main
// window, on the display it is given (the end-to-end test starts an Xvfb for
// it): the sidebar's Settings tab, the "Import notes" section button, the
// "import-obsidian" button, and Qt's folder picker typed into with key events. Each vault given on the command line is
// imported in turn; after each one a line "status: <text>" and a line
// "notes: <count>" are printed (at the end "sidebar: <count>", the notes the
// Paths tab lists), and while the scan runs the first Importing
// text that carries a count is printed as "progress: <text>".
//
//   settings_import_driver DATA_DIR VAULT...

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QHBoxLayout>
#include <QTest>

#include <cstdio>
#include <iostream>

#include "i18n/i18n.hpp"
#include "store/preferences.hpp"
#include "store/store.hpp"
#include "ui/app_state.hpp"
#include "ui/background.hpp"
#include "ui/state/settings_page.hpp"
#include "ui/text.hpp"
#include "ui/views/settings_page_view.hpp"
#include "ui/views/sidebar_view.hpp"
#include "ui/main_window.hpp"
#include "ui/window_size.hpp"
#include "launch/launch.hpp"

using namespace dovu;
using namespace dovu::ui;

namespace {

bool wait_until(const std::function<bool()>& done, int ms = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qWait(5);
    }
    return true;
}

template <class T>
T* find(QWidget& root, const char* name) {
    T* found = root.findChild<T*>(QString::fromUtf8(name));
    if (found == nullptr) std::cerr << "no widget " << name << '\n';
    return found;
}

// Types the text into the widget one key at a time; characters outside ASCII
// (Korean folder names) go as key events carrying their text.
void type_text(QWidget* widget, const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() < 0x80) {
            QTest::keyClick(widget, static_cast<char>(c.unicode()));
        } else {
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: settings_import_driver DATA_DIR VAULT...\n";
        return 2;
    }
    QApplication app(argc, argv);
    install_widget_locale_hook();
    set_ui_language(Language::English);
    load_widget_translations();
    // The same start as the program's: the instance lock, the store, the
    // preferences, the saved size, then the one window.
    const std::filesystem::path data = argv[1];
    auto claimed = launch::claim_instance(data, std::nullopt);
    if (!claimed || !claimed->has_value()) {
        std::cerr << "could not claim the data folder\n";
        return 1;
    }
    auto store = open_note_store(data);
    if (!store) {
        std::cerr << store.error().one_line() << '\n';
        return 1;
    }
    auto preferences = load_preferences(*store);
    auto size = load_window_size(*store);
    if (!preferences || !size) return 1;
    StartupState state{*preferences, false, *size, std::move(*store), std::move(**claimed), data};
    std::unique_ptr<MainWindow> window = open_main_window(std::move(state), app);
    if (window == nullptr || !QTest::qWaitForWindowExposed(window.get())) return 1;
    Workspace& workspace = window->workspace();

    auto* tabs = find<QWidget>(*window, "sidebar-tabs");
    if (tabs == nullptr) return 1;
    auto click_tab = [&](std::string_view key) {
        auto* tab = tabs->findChild<QPushButton*>(to_qstring(translate(key)));
        if (tab == nullptr) {
            std::cerr << "no tab " << key << '\n';
            return false;
        }
        QTest::mouseClick(tab, Qt::LeftButton);
        QCoreApplication::processEvents();
        return true;
    };
    if (!click_tab("common.settings")) return 1;
    auto* section = find<QPushButton>(*window, "settings.import_notes");
    if (section == nullptr || !wait_until([&] { return section->isVisible(); })) return 1;
    QTest::mouseClick(section, Qt::LeftButton);
    auto* button = find<QPushButton>(*window, "import-obsidian");
    auto* status = find<QLabel>(*window, "import-status");
    if (button == nullptr || status == nullptr || !wait_until([&] { return button->isVisible(); })) return 1;
    auto* page = window->findChild<SettingsPageView*>();
    if (page == nullptr) return 1;

    for (int i = 2; i < argc; ++i) {
        QTest::mouseClick(button, Qt::LeftButton);
        QFileDialog* picker = nullptr;
        if (!wait_until([&] {
                picker = page->folder_picker();
                return picker != nullptr && picker->isVisible();
            })) {
            std::cerr << "no folder picker\n";
            return 1;
        }
        if (!QTest::qWaitForWindowExposed(picker)) return 1;
        auto* name = picker->findChild<QLineEdit*>("fileNameEdit");
        if (name == nullptr) {
            std::cerr << "the picker has no name input\n";
            return 1;
        }
        name->setFocus();
        // The picker fills in its folder list while the path is typed, and
        // on a busy machine a selection it makes meanwhile can rewrite the
        // input with the selected names: the path is typed again then.
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (attempt > 0) {
                QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
                QTest::keyClick(name, Qt::Key_Backspace);
                // The picker's own selection may put a name back into the
                // input at once; the events it has queued run first, and the
                // typing that follows is checked against the path all the same.
                (void)wait_until([&] { return name->text().isEmpty(); }, 2000);
            }
            type_text(name, QString::fromUtf8(argv[i]));
            // The completer's popup can still stand when Return comes, and
            // Return would then take its current entry (a sibling folder)
            // instead of the typed path.
            if (QCompleter* completer = name->completer(); completer != nullptr && completer->popup() != nullptr) {
                completer->popup()->hide();
            }
            if (name->text() == QString::fromUtf8(argv[i])) break;
        }
        if (name->text() != QString::fromUtf8(argv[i])) {
            std::cerr << "the picker's name input holds " << to_utf8(name->text()) << '\n';
            return 1;
        }
        QTest::keyClick(name, Qt::Key_Return);
        bool progress_shown = false;
        if (!wait_until([&] {
                const QString text = status->text();
                const bool importing = !button->isEnabled();
                if (!progress_shown && importing && text.contains(QRegularExpression("[0-9]"))) {
                    progress_shown = true;
                    std::cout << "progress: " << to_utf8(text) << std::endl;
                }
                return page->folder_picker() == nullptr && button->isEnabled();
            })) {
            std::cerr << "the import did not end\n";
            return 1;
        }
        std::cout << "status: " << to_utf8(status->text()) << '\n'
                  << "notes: " << workspace.store().notes().size() << std::endl;
    }

    // The linked notes in the sidebar's tree.
    if (!click_tab("ui.paths")) return 1;
    wait_until([&] { return window->view().sidebar().rows().size() > 0; }, 5000);
    std::size_t listed = 0;
    const SidebarRows& rows = window->view().sidebar().rows();
    for (std::size_t i = 0; i < rows.size(); ++i) listed += rows.row(i).holds_note ? 1 : 0;
    std::cout << "sidebar: " << listed << std::endl;
    window->close();
    return 0;
}
