// The settings page's Obsidian import driven as a person does, on the display
// it is given (the end-to-end test starts an Xvfb for it): the sidebar's
// "Import notes" section button, the "import-obsidian" button, and Qt's folder
// picker typed into with key events. Each vault given on the command line is
// imported in turn; after each one a line "status: <text>" and a line
// "notes: <count>" are printed, and while the scan runs the first Importing
// text that carries a count is printed as "progress: <text>".
//
//   settings_import_driver DATA_DIR VAULT...

#include <QApplication>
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
#include "ui/views/settings_page.hpp"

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
    auto store = open_note_store(argv[1]);
    if (!store) {
        std::cerr << store.error().one_line() << '\n';
        return 1;
    }
    auto preferences = load_preferences(*store);
    set_app_preferences(preferences ? *preferences : default_preferences());

    QWidget window;
    window.setWindowTitle("dovu settings");
    window.resize(1000, 700);
    // The pool goes before the window it drains on.
    auto jobs = std::make_unique<jobs::BackgroundJobs>(2);
    apply_results_on(&window, *jobs);
    SettingsPageView* view = nullptr;
    SettingsSectionButtons* sections = nullptr;
    SettingsPage::Hooks hooks;
    hooks.changed = [&] {
        if (view != nullptr) view->refresh();
        if (sections != nullptr) sections->refresh();
    };
    SettingsPage page(*store, *jobs, false, hooks);
    auto* row = new QHBoxLayout(&window);
    sections = new SettingsSectionButtons(page, &window);
    view = new SettingsPageView(page, [](const Error& e) { std::cerr << e.one_line() << '\n'; }, &window);
    row->addWidget(sections);
    row->addWidget(view, 1);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) return 1;

    auto* section = find<QPushButton>(window, "settings.import_notes");
    if (section == nullptr) return 1;
    QTest::mouseClick(section, Qt::LeftButton);
    if (view->objectName() != "settings.import_notes") {
        std::cerr << "the section was not shown\n";
        return 1;
    }
    auto* status = find<QLabel>(window, "import-status");
    auto* button = find<QPushButton>(window, "import-obsidian");
    if (status == nullptr || button == nullptr) return 1;

    for (int i = 2; i < argc; ++i) {
        QTest::mouseClick(button, Qt::LeftButton);
        QFileDialog* picker = nullptr;
        if (!wait_until([&] {
                picker = view->folder_picker();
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
        type_text(name, QString::fromUtf8(argv[i]));
        QTest::keyClick(name, Qt::Key_Return);
        bool progress_shown = false;
        if (!wait_until([&] {
                const QString text = status->text();
                if (!progress_shown && page.import_status().state == ObsidianImport::State::Importing &&
                    text.contains(QRegularExpression("[0-9]"))) {
                    progress_shown = true;
                    std::cout << "progress: " << to_utf8(text) << std::endl;
                }
                return page.import_status().state != ObsidianImport::State::Importing;
            })) {
            std::cerr << "the import did not end\n";
            return 1;
        }
        std::cout << "status: " << to_utf8(status->text()) << '\n'
                  << "notes: " << store->notes().size() << std::endl;
    }
    jobs.reset();
    return 0;
}
