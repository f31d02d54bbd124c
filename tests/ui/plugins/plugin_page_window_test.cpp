// The plug-in page in the real window, offscreen: an install refused
// ("Select a plugin ZIP") is said in the language of the moment, through a
// live switch and back, and its one line takes one line's height.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "i18n/i18n.hpp"
#include "store/preferences.hpp"
#include "ui/app_state.hpp"
#include "ui/main_window.hpp"
#include "ui/plugins/plugin_manager.hpp"
#include "ui/text.hpp"
#include "ui/ui_fixture.hpp"

// Its own names, apart from the other test files built with it.
namespace plugin_page_window_test {

using namespace dovu;
using namespace dovu::ui;

namespace {

struct PluginPageWindow : ::testing::Test {
    dovu::testing::DataFolder folder;
    std::unique_ptr<MainWindow> window;

    void SetUp() override {
        QApplication& app = dovu::testing::qt_app();
        StartupState state{default_preferences(), false, WindowSize{1060, 720}, folder.open_store(), folder.claim(),
                           folder.data()};
        window = open_main_window(std::move(state), app);
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        settle();
    }
    void TearDown() override {
        window.reset();
        set_ui_language(Language::English);
    }
    static void settle() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    // The language as the settings page switches it: every widget at once.
    void switch_to(Language language) {
        set_ui_language(language);
        QEvent changed(QEvent::LanguageChange);
        QCoreApplication::sendEvent(window.get(), &changed);
        settle();
        window->view().refresh();
        settle();
    }
    QLabel* error_line() {
        for (QLabel* label : window->findChildren<QLabel*>(QStringLiteral("plugin-page-error")))
            if (label->isVisible()) return label;
        return nullptr;
    }
};

TEST_F(PluginPageWindow, ARefusedInstallIsSaidInTheLanguageOfTheMomentOnOneLine) {
    window->workspace().sidebar().select_sidebar_tab(SidebarTab::Settings);
    window->view().refresh();
    settle();
    auto* section = window->findChild<QPushButton*>(QStringLiteral("plugins.title"));
    ASSERT_NE(section, nullptr);
    QTest::mouseClick(section, Qt::LeftButton);
    settle();
    // The picker answers with a file that is no ZIP.
    PluginManager& manager = window->workspace().pages().plugin_manager();
    PluginWindowPorts ports;
    ports.pick_file = [](std::string, PluginWindowPorts::PickAnswer done) {
        done(std::optional<std::filesystem::path>("/tmp/plugin.txt"));
    };
    manager.set_window_ports(std::move(ports));
    manager.pick_plugin_zip();
    settle();
    window->view().refresh();
    settle();

    const auto expected = [] {
        return to_qstring(translate_with("plugins.install_failed", {{"error", translate("plugins.select_zip")}}));
    };
    for (Language language : {Language::English, Language::Korean, Language::English}) {
        SCOPED_TRACE(language == Language::Korean ? "Korean" : "English");
        switch_to(language);
        QLabel* line = error_line();
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->text(), expected());
        EXPECT_EQ(line->accessibleName(), expected());
        // One line of text is one line tall, not the few lines it may grow to.
        EXPECT_LE(line->height(), line->fontMetrics().lineSpacing() + 8) << line->text().toStdString();
        EXPECT_GE(line->height(), line->heightForWidth(line->width())) << "cut";
    }
    EXPECT_TRUE(expected().startsWith(QStringLiteral("Could not install the plugin.")));
}

}  // namespace

}  // namespace plugin_page_window_test
