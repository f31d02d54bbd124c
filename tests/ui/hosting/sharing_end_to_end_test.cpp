// Two real dovu programs on one Xvfb display, each with its own data folder,
// share a folder as two people would: real pointer clicks and keys through
// xdotool, the controls found where a screen reader finds them (the AT-SPI
// tree each program publishes). The host hosts a folder chosen in the
// picker and copies the code; the guest pastes it, connects and waits for
// approval; the host approves it with read and edit on its members page;
// the guest reconnects and holds the listing, remembered in a private
// remote-history.json; the host renews the code and the guest's saved code
// fails; the host stops hosting; both close cleanly.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "platform/files.hpp"
#include "records/remote_history.hpp"
#include "two_programs.hpp"

// Its own names, apart from the other test files built with it.
namespace sharing_end_to_end_test {

using namespace dovu::testing::two_program_names;

namespace {

constexpr const char* kInner = "DOVU_SHARING_END_TO_END";

struct SharingEndToEndInner : dovu::testing::TwoPrograms {
    const char* inner() const override { return kInner; }
};

TEST_F(SharingEndToEndInner, HostAndGuestShareAFolder) {
    const fs::path shared = fs::canonical(folder.path()) / "Team";
    fs::create_directories(shared);
    start(host, "host-data");
    start(guest, "guest-data");

    // The host: the sharing page from the sidebar, a folder from the picker,
    // loopback and a port the system picks.
    click(host, en("common.sharing"), "push button");
    click(host, en("hosting.start_hosting"));
    // On a busy machine the picker fills in its list while the path is
    // typed, and a selection it makes meanwhile can take the place of the
    // typed path (the folder above it, say): the folder is chosen again then,
    // as a person would on seeing the wrong one in the form.
    QString chosen;
    for (int attempt = 0; attempt < 3 && chosen != QString::fromStdString(shared.string()); ++attempt) {
        // The share's name comes from the first folder chosen.
        if (attempt > 0) type_into(host, en("hosting.alias_placeholder"), "");
        click(host, en("common.choose_folder"));
        ASSERT_NO_FATAL_FAILURE(pick_path(host, shared.string()));
        if (auto input = wait_for(host, en("hosting.host_folder_placeholder"))) chosen = atspi.text_of(*input);
    }
    ASSERT_EQ(chosen.toStdString(), shared.string()) << "the picker did not give the folder" << shown(host);
    click(host, en("hosting.address_and_port_settings"));
    type_into(host, en("hosting.address_placeholder"), "127.0.0.1");
    {
        auto input = wait_for(host, en("hosting.address_placeholder"));
        ASSERT_TRUE(input);
        ASSERT_EQ(atspi.text_of(*input).toStdString(), "127.0.0.1");
    }
    type_into(host, en("hosting.port_placeholder"), "0");
    click(host, en("hosting.start_sharing"));
    ASSERT_TRUE(wait_for(host, en("hosting.copy_invitation_code"))) << "hosting did not start";
    ASSERT_NO_FATAL_FAILURE(copy_invitation_code());
    // The guest pastes the code and is told to wait for approval.
    ASSERT_NO_FATAL_FAILURE(ask_to_join());

    // The host's members page lists it as pending; approved with read and edit.
    click(host, en("common.admin"), "page tab");
    auto row = wait_for_text(host, [](const QString& t) { return t.startsWith(en("members.pending_approval")); });
    ASSERT_TRUE(row) << "no pending member on the host" << shown(host);
    ASSERT_NO_FATAL_FAILURE(approve_guest({en("common.edit")}));

    // The guest reconnects and holds the listing.
    click(guest, en("hosting.reconnect"));
    ASSERT_TRUE(wait_for_text(guest, [](const QString& t) { return t.startsWith(en("hosting.connected_to").left(10)); }))
        << "the guest did not join" << shown(guest);
    const fs::path history = guest.data / "remote-history.json";
    auto entries = read_recent_connections(platform::read_file(history).value_or(""));
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->size(), 1u);
    struct stat st{};
    ASSERT_EQ(::stat(history.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The host renews the code: the guest's saved one fails.
    // The sidebar's button says that sharing is active; choosing the Admin
    // tab closed the sharing page, and the button opens it again.
    ASSERT_TRUE(wait_for(host, en("hosting.sharing_active"), "push button"));
    EXPECT_FALSE(wait_for(host, en("hosting.renew_invitation_code"), {}, std::chrono::seconds(1)))
        << "the sharing page is still open beside the Admin tab" << shown(host);
    click(host, en("hosting.sharing_active"), "push button");
    click(host, en("hosting.renew_invitation_code"));
    // The prompt's own window takes the keyboard: from Cancel (its default)
    // to Renew, and press it.
    ASSERT_NO_FATAL_FAILURE(answer_prompt(host, en("hosting.renew")));
    {
        auto still = wait_for(host, en("hosting.renew"), "push button", std::chrono::seconds(1));
        ASSERT_FALSE(still) << "the renew prompt is still open at " << still->x << "," << still->y << " "
                            << still->width << "x" << still->height << shown(host);
    }
    click(guest, en("hosting.disconnect"));
    click(guest, en("hosting.join_a_share"));
    auto recent = wait_for_text(guest, [](const QString& t) { return t.startsWith(QStringLiteral("Team ")); });
    ASSERT_TRUE(recent) << "no recent connection" << shown(guest);
    click(guest, recent->name);
    click(guest, en("common.connect"));
    ASSERT_TRUE(wait_for_text(guest, [](const QString& t) {
        return t.startsWith(en("hosting.could_not_connect_with_the_saved_code_check").left(30));
    })) << "the saved code did not fail as it should" << shown(guest);

    // The host stops hosting; both close cleanly.
    click(host, en("hosting.stop_hosting"));
    ASSERT_TRUE(wait_for(host, en("hosting.start_hosting")));
    close_both();
}

}  // namespace

// The test above, in a process of its own with a D-Bus session and an AT-SPI
// bus of its own, told that a screen reader wants it.
TEST(SharingEndToEnd, TwoProgramsOnOneDisplay) {
    dovu::testing::run_on_own_atspi_bus(kInner, "SharingEndToEndInner.*");
}

}  // namespace sharing_end_to_end_test
