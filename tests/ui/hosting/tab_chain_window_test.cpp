// The keyboard alone through the pages of sharing: a host and a guest
// window of this process share a folder over loopback, and the Tab chain of
// the host's note in the shared folder (with its gutter's line buttons), its
// Admin tab, its member editor and the guest's shared note is walked in both
// directions and both languages: every stop named, every control reached.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <fstream>
#include <functional>

#include "i18n/i18n.hpp"
#include "ui/main_window.hpp"
#include "ui/text.hpp"
#include "../tab_chain.hpp"
#include "../ui_fixture.hpp"
#include "two_windows.hpp"

// Its own names, apart from the other test files built with it.
namespace tab_chain_window_test {

namespace fs = std::filesystem;
using namespace dovu;
using namespace dovu::ui;
using namespace std::chrono_literals;

namespace {

struct Window : dovu::testing::LoopbackWindow {
    template <class W>
    W* wait_for(const QString& name) {
        return wait_for_within<W>(name, 20s);
    }
    void click(const QString& name) {
        QWidget* target = wait_for<QWidget>(name);
        ASSERT_NE(target, nullptr) << name.toStdString();
        QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, target->rect().center());
        dovu::testing::settle_events();
    }
    // The window drawn again in the catalog's language of the moment, as
    // the settings page switches it.
    void retranslate() {
        QEvent changed(QEvent::LanguageChange);
        QCoreApplication::sendEvent(window.get(), &changed);
        window->view().refresh();
        dovu::testing::settle_events();
    }
};

struct HostingTabChain : dovu::testing::TwoWindows<Window> {
    void TearDown() override {
        set_ui_language(Language::English);
        dovu::testing::TwoWindows<Window>::TearDown();
    }
    // The page of `person` as it stands, from `start`, in both languages.
    // `start` names the widget to start from, in the language of the moment.
    void expect_tab_chain(Window& person, const std::function<QString()>& start, const std::string& scene) {
        for (Language language : {Language::English, Language::Korean}) {
            set_ui_language(language);
            host.retranslate();
            if (guest.window) guest.retranslate();
            const bool korean = language == Language::Korean;
            auto* from = person.wait_for<QWidget>(start());
            dovu::testing::expect_tab_chain_of(person.window.get(), from, scene + (korean ? " (Korean)" : " (English)"),
                                               korean ? dovu::testing::english_only_texts() : std::set<QString>{});
        }
        set_ui_language(Language::English);
        host.retranslate();
        if (guest.window) guest.retranslate();
    }
};

TEST_F(HostingTabChain, TheSharedPagesReachEveryControlByName) {
    const fs::path shared = fs::canonical(files.path()) / "Team";
    fs::create_directories(shared);
    std::ofstream(shared / "plan.md") << "plan\n\nsecond line\n";
    ASSERT_NO_FATAL_FAILURE(host.open(0));
    ASSERT_TRUE(host.workspace().note_actions().open_linked_note((shared / "plan.md").string()));
    ASSERT_NO_FATAL_FAILURE(
        dovu::testing::host_and_join(host, guest, shared, Permissions{true, false, true, false}, 20s));
    host.window->activateWindow();
    host.window->view().refresh();
    dovu::testing::settle_events();

    // The host's note lies in the hosted folder: its gutter has line buttons.
    ASSERT_NE(host.wait_for<QWidget>("line-number-1"), nullptr);
    const auto search = [] { return QStringLiteral("search"); };
    expect_tab_chain(host, search, "host: note in the hosted folder");

    // The Admin tab with its members, then a member's editor.
    host.click(to_qstring(translate("common.admin")));
    ASSERT_NE(host.wait_for<QWidget>("share-members-list"), nullptr);
    ASSERT_TRUE(dovu::testing::process_until([&] { return !host.sharing().members().members_shown().empty(); }, 20s));
    expect_tab_chain(host, [] { return to_qstring(translate("common.admin")); }, "host: members");
    host.click(to_qstring(host.sharing().members().members_shown()[0].id.to_string()));
    ASSERT_NE(host.wait_for<QWidget>("back-member-list"), nullptr);
    expect_tab_chain(host, [] { return QStringLiteral("back-member-list"); }, "host: member editor");

    // The guest's shared note.
    guest.window->activateWindow();
    guest.click(QStringLiteral("shared:plan.md"));
    ASSERT_NE(guest.wait_for<QWidget>("shared-note-view"), nullptr) << guest.workspace().status_line().value_or("");
    expect_tab_chain(guest, search, "guest: shared note");
}

}  // namespace

}  // namespace tab_chain_window_test
