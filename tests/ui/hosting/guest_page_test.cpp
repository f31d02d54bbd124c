// The guest's sharing page in a window, over a share the test hands it as a
// join's result (no host behind it): its state line says one thing at a
// time (connected, or why syncing paused and what to do), in the language of
// the moment, and a host's name of any length stays inside the page.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>

#include "i18n/i18n.hpp"
#include "sharing/transport/invitation.hpp"
#include "ui/hosting/shared_note/shared_note_model.hpp"
#include "ui/hosting/sharing_model.hpp"
#include "ui/main_window.hpp"
#include "ui/outside_text.hpp"
#include "ui/text.hpp"
#include "../layout_check.hpp"
#include "../ui_fixture.hpp"
#include "two_windows.hpp"

// Its own names, apart from the other test files built with it.
namespace guest_page_test {

using namespace dovu;
using namespace dovu::ui;

namespace {

struct GuestPage : ::testing::Test {
    dovu::testing::LoopbackWindow guest;
    Uuid session_id = Uuid::parse("5a5a5a5a-0000-4000-8000-000000000001").value();

    void SetUp() override {
        (void)dovu::testing::qt_app();
        set_ui_language(Language::English);
    }
    void TearDown() override {
        guest.window.reset();
        set_ui_language(Language::English);
    }

    // The window joined to a share named `alias` that syncs by request only
    // (nothing runs by itself against the made-up host).
    void join(const std::string& alias) {
        ASSERT_NO_FATAL_FAILURE(guest.open(0));
        GuestSession session;
        session.directory.alias = alias;
        auto connection = std::make_shared<sharing::GuestConnection>();
        connection->invitation.endpoint = "127.0.0.1:9";
        session.connection = std::move(connection);
        session.session_id = session_id;
        guest.sharing().on_share_joined(JoinOutcome{JoinOutcome::Joined{std::move(session)}}, "code");
        ASSERT_NE(guest.sharing().guest_session(), nullptr) << guest.workspace().status_line().value_or("");
        if (!guest.workspace().sharing().sharing_page_open) guest.workspace().pages().toggle_sharing_page();
        redraw();
    }
    void redraw() {
        for (int i = 0; i < 2; ++i) {
            guest.window->view().refresh();
            dovu::testing::settle_events();
        }
    }
    void retranslate() {
        QEvent changed(QEvent::LanguageChange);
        QCoreApplication::sendEvent(guest.window.get(), &changed);
        redraw();
    }
    // The texts of the window's visible labels.
    std::vector<std::string> shown_texts() {
        std::vector<std::string> texts;
        for (QLabel* label : guest.window->findChildren<QLabel*>())
            if (label->isVisible() && !label->text().isEmpty()) texts.push_back(to_utf8(label->text()));
        return texts;
    }
    // A guest request's failure as the status line tells it.
    static std::string text_of_failure(const std::string& cause) {
        return Error(cause).with_context(std::string(translate("transport.could_not_connect_to_the_host"))).one_line();
    }
    int count_holding(const std::string& part) {
        int n = 0;
        for (const std::string& text : shown_texts()) n += text.find(part) != std::string::npos ? 1 : 0;
        return n;
    }
};

// The host renewed its code (or stopped): the next sync fails. The page
// still names the share it is connected to, and says once, in sentences,
// that syncing paused, why and what to do, and says it again in Korean after
// a switch; with the page closed, the column says it instead, and a failure
// of the same cause on the status line is not said a second time.
TEST_F(GuestPage, APausedSyncIsOneNoticeInSentencesBelowTheSharesName) {
    const std::string alias = "\xED\x8C\x80 \xEB\x85\xB8\xED\x8A\xB8";  // 팀 노트
    ASSERT_NO_FATAL_FAILURE(join(alias));
    const auto connected = [&] { return translate_with("hosting.connected_to", {{"0", outside_part(alias)}}); };
    EXPECT_EQ(count_holding(connected()), 1) << "the joined share's state before any failure";

    struct Cause {
        std::string told;      // as the sync failed with it
        std::string sentence;  // as the notice says it
    };
    const Cause causes[] = {
        {"the connection timed out", "The connection timed out."},
        {"TLS handshake: certificate verification failed: self-signed certificate",
         "TLS handshake: certificate verification failed: self-signed certificate."},
        {std::string(translate_in(Language::English, "sharing.invalid_invitation")),
         std::string(translate_in(Language::English, "sharing.invalid_invitation"))},
    };
    for (const Cause& cause : causes) {
        SCOPED_TRACE(cause.told);
        guest.workspace().pages().shared_note().on_sync_result(fail(cause.told), session_id, std::nullopt);
        for (Language language : {Language::English, Language::Korean}) {
            SCOPED_TRACE(language == Language::Korean ? "Korean" : "English");
            set_ui_language(language);
            retranslate();
            const std::string paused = translate_with("sync.sync_paused", {{"error", cause.sentence}});
            const std::string what_to_do(translate("sync.check_that_the_host_is_still_sharing_ask"));
            EXPECT_EQ(count_holding(connected()), 1) << "the share's name while syncing is paused";
            EXPECT_EQ(count_holding(paused), 1) << "the paused sync, said once";
            EXPECT_EQ(count_holding(what_to_do), 1) << "what the person can do";
            QLabel* state = guest.find<QLabel>(QStringLiteral("guest-sync-paused"));
            ASSERT_NE(state, nullptr);
            EXPECT_TRUE(state->isVisible());
            EXPECT_EQ(to_utf8(state->text()), paused + " " + what_to_do);
        }
        set_ui_language(Language::English);
        retranslate();
    }
    // The page closed: the centre column says it, once, also while the
    // status line holds a failure of the same cause.
    const std::string cause = "the connection timed out";
    guest.workspace().pages().shared_note().on_sync_result(fail(cause), session_id, std::nullopt);
    guest.workspace().pages().toggle_sharing_page();
    guest.workspace().set_status_line(text_of_failure(cause));
    redraw();
    EXPECT_EQ(count_holding("The connection timed out."), 1);
    EXPECT_EQ(count_holding(cause), 0) << "the same failure on the status line too";
    QLabel* alone = guest.find<QLabel>(QStringLiteral("sync-status"));
    ASSERT_NE(alone, nullptr);
    EXPECT_EQ(to_utf8(alone->text()), guest.workspace().pages().shared_note().paused_sync_line().value_or(""));
    // Another failure is said as ever.
    guest.workspace().set_status_line(std::string(translate("hosting.choose_a_folder_to_share")));
    redraw();
    EXPECT_EQ(count_holding(std::string(translate("hosting.choose_a_folder_to_share"))), 1);
}

// A host may name its share with a million characters and no space: the
// page stays inside the window at both sizes, its Close button whole and in
// view, the name wrapped rather than widening the page.
TEST_F(GuestPage, AMillionCharacterShareNameStaysInsideThePage) {
    ASSERT_NO_FATAL_FAILURE(join(std::string(1'000'000, 'S')));
    for (const QSize size : {QSize(800, 600), QSize(1060, 720)}) {
        for (Language language : {Language::English, Language::Korean}) {
            const std::string scene = std::to_string(size.width()) + "x" + std::to_string(size.height()) +
                                      (language == Language::Korean ? ", Korean" : ", English");
            SCOPED_TRACE(scene);
            set_ui_language(language);
            retranslate();
            guest.window->resize(size);
            redraw();
            ASSERT_EQ(guest.window->size(), size);
            for (const std::string& fault : dovu::testing::layout_faults(guest.window.get())) ADD_FAILURE() << fault;
            QWidget* close = guest.find<QWidget>(QStringLiteral("close-sharing"));
            ASSERT_NE(close, nullptr);
            const QRect in_window(close->mapTo(guest.window.get(), QPoint(0, 0)), close->size());
            EXPECT_TRUE(guest.window->rect().contains(in_window))
                << "the Close button at " << in_window.x() << "," << in_window.y() << " " << in_window.width() << "x"
                << in_window.height();
            QWidget* page = guest.find<QWidget>(QStringLiteral("sharing-page"));
            ASSERT_NE(page, nullptr);
            EXPECT_LE(page->mapTo(guest.window.get(), QPoint(page->width(), 0)).x(), size.width())
                << "the page runs past the window's edge";
        }
    }
}

}  // namespace

}  // namespace guest_page_test
