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

#include <fstream>
#include <iterator>
#include <thread>

#include "atspi_client.hpp"
#include "i18n/i18n.hpp"
#include "platform/files.hpp"
#include "records/remote_history.hpp"
#include "../ui_fixture.hpp"
#include "../atspi_session.hpp"
#include "../x_session.hpp"

namespace fs = std::filesystem;
using dovu::testing::AccessibleNode;
using dovu::testing::ChildProcess;
using namespace dovu;

namespace {

constexpr const char* kInner = "DOVU_SHARING_END_TO_END";

QString en(std::string_view key) { return QString::fromStdString(std::string(translate_in(Language::English, key))); }

struct Program {
    std::unique_ptr<ChildProcess> process;
    QString service;
    std::string window;
    fs::path data;
};

struct SharingEndToEndInner : dovu::testing::XSession {
    dovu::testing::AtSpiClient atspi;
    Program host;
    Program guest;

    void SetUp() override {
        if (std::getenv(kInner) == nullptr) GTEST_SKIP() << "run by SharingEndToEnd on its own AT-SPI bus";
        const auto xvfb = dovu::testing::find_program("Xvfb");
        const auto found = dovu::testing::find_program("xdotool");
        ASSERT_TRUE(xvfb && found);
        xdotool = *found;
        // Room for the two windows side by side.
        ASSERT_TRUE(display.start(*xvfb, "2200x800x24"));
        (void)dovu::testing::qt_app();
        ASSERT_TRUE(atspi.connect()) << "no AT-SPI bus";
    }
    void TearDown() override {
        for (Program* p : {&guest, &host}) {
            if (p->process && p->process->started() && !p->window.empty()) close_window(p->window);
        }
    }

    void start(Program& p, const std::string& name) {
        p.data = folder.path() / name;
        ChildProcess::Options options = environment();
        options.env["DOVU_DATA_DIR"] = p.data.string();
        options.env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
        options.env["QT_ACCESSIBILITY"] = "1";
        p.process = std::make_unique<ChildProcess>(std::vector<std::string>{DOVU_BINARY_PATH}, options);
        ASSERT_TRUE(p.process->started());
        for (int i = 0; i < 200 && p.window.empty(); ++i) {
            auto id = xdo({"search", "--all", "--onlyvisible", "--pid", std::to_string(p.process->pid()), "--name", "^dovu$"});
            if (id && !id->empty()) p.window = *id;
            else std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_FALSE(p.window.empty()) << name << " shows no window";
        xdo({"windowmove", p.window, &p == &host ? "0" : "1120", "0"});
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        for (int i = 0; i < 200 && p.service.isEmpty(); ++i) {
            if (auto service = atspi.application_of(p.process->pid())) p.service = *service;
            else std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_FALSE(p.service.isEmpty()) << name << " is not on the AT-SPI bus";
    }

    // The program's window in front, with the keyboard.
    void front(const Program& p) {
        xdo({"windowraise", p.window});
        xdo({"windowfocus", p.window});
    }
    // A control (not a plain text) of that name, once it shows.
    std::optional<AccessibleNode> wait_for(const Program& p, const QString& name, const QString& role = {},
                                           std::chrono::seconds limit = std::chrono::seconds(15)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            auto found = atspi.find_if(p.service, [&](const AccessibleNode& n) {
                if (n.name != name) return false;
                return role.isEmpty() ? n.role != "label" : n.role == role;
            });
            if (found) return found;
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        return std::nullopt;
    }
    std::optional<AccessibleNode> wait_for_text(const Program& p, const std::function<bool(const QString&)>& match,
                                                std::chrono::seconds limit = std::chrono::seconds(20)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            auto found = atspi.find_if(p.service, [&](const AccessibleNode& n) { return match(n.name); });
            if (found) return found;
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        return std::nullopt;
    }
    // What the program shows, for failure messages.
    std::string shown(const Program& p) {
        std::string out;
        for (const AccessibleNode& n : atspi.nodes(p.service))
            if (n.showing && !n.name.isEmpty()) out += "\n  " + n.role.toStdString() + " '" + n.name.toStdString() + "'";
        return out;
    }
    void click(const Program& p, const QString& name, const QString& role = {}) {
        auto node = wait_for(p, name, role);
        // Once shown, a control may still move while its page settles.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (node) node = wait_for(p, name, role);
        if (!node) FAIL() << "no control named " << name.toStdString() << "; showing:" << shown(p);
        front(p);
        const int x = node->role == "check box" ? node->x + 8 : node->centre_x();
        ASSERT_TRUE(xdo({"mousemove", std::to_string(x), std::to_string(node->centre_y())}));
        ASSERT_TRUE(xdo({"click", "1"}));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // Clicks into the input of that name, empties it and types `text`.
    void type_into(const Program& p, const QString& name, const std::string& text) {
        click(p, name);
        xdo({"key", "--clearmodifiers", "ctrl+a", "BackSpace"});
        if (!text.empty()) xdo({"type", "--delay", "5", text});
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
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
    click(host, en("common.choose_folder"));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    xdo({"type", "--delay", "5", shared.string()});
    xdo({"key", "Return"});
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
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
    click(host, en("hosting.copy_invitation_code"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The guest pastes the code and is told to wait for approval.
    click(guest, en("common.sharing"), "push button");
    click(guest, en("hosting.join_a_share"));
    click(guest, en("hosting.invitation_placeholder"));
    xdo({"key", "ctrl+v"});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    {
        auto input = wait_for(guest, en("hosting.invitation_placeholder"));
        ASSERT_TRUE(input);
        const QString pasted = atspi.text_of(*input);
        ASSERT_TRUE(pasted.startsWith(QStringLiteral("dovu2."))) << "pasted: '" << pasted.toStdString() << "'";
    }
    click(guest, en("common.connect"));
    ASSERT_TRUE(wait_for_text(guest, [](const QString& t) { return t == en("members.pending_approval"); }))
        << "the guest was not told it waits for approval" << shown(guest);

    // The host's members page lists it as pending; approved with read and edit.
    click(host, en("common.admin"), "page tab");
    auto row = wait_for_text(host, [](const QString& t) { return t.startsWith(en("members.pending_approval")); });
    ASSERT_TRUE(row) << "no pending member on the host" << shown(host);
    auto open = atspi.find_if(host.service, [](const AccessibleNode& n) {
        return n.role == "push button" && n.name.startsWith(en("common.admin") + " ") &&
               !n.name.contains(QStringLiteral("@host"));
    });
    ASSERT_TRUE(open);
    click(host, open->name, "push button");
    click(host, en("common.edit"), "check box");
    click(host, en("members.approve"));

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
    // The sidebar's button says that sharing is active; the page is still open.
    ASSERT_TRUE(wait_for(host, en("hosting.sharing_active"), "push button"));
    click(host, en("hosting.renew_invitation_code"));
    // The prompt's own window takes the keyboard: from Cancel (its default)
    // to Renew, and press it.
    ASSERT_TRUE(wait_for(host, en("hosting.renew"), "push button"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    xdo({"key", "Tab"});
    xdo({"key", "space"});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    {
        auto still = wait_for(host, en("hosting.renew"), "push button", std::chrono::seconds(1));
        ASSERT_FALSE(still) << "the renew prompt is still open at " << still->x << "," << still->y << " "
                            << still->width << "x" << still->height << shown(host);
    }
    click(guest, en("hosting.disconnect"));
    click(guest, en("hosting.join_a_share"));
    auto recent = wait_for_text(guest, [](const QString& t) { return t.startsWith(QStringLiteral("Team ")); });
    ASSERT_TRUE(recent) << "no recent connection";
    click(guest, recent->name);
    click(guest, en("common.connect"));
    ASSERT_TRUE(wait_for_text(guest, [](const QString& t) {
        return t.startsWith(en("hosting.could_not_connect_with_the_saved_code_check").left(30));
    })) << "the saved code did not fail as it should" << shown(guest);

    // The host stops hosting; both close cleanly.
    click(host, en("hosting.stop_hosting"));
    ASSERT_TRUE(wait_for(host, en("hosting.start_hosting")));
    for (Program* p : {&guest, &host}) {
        ASSERT_TRUE(close_window(p->window));
        const auto code = p->process->wait(std::chrono::seconds(20));
        ASSERT_TRUE(code.has_value()) << "still running";
        EXPECT_EQ(*code, 0) << p->process->read_stderr();
        p->window.clear();
    }
}

}  // namespace

// The test above, in a process of its own with a D-Bus session and an AT-SPI
// bus of its own, told that a screen reader wants it.
TEST(SharingEndToEnd, TwoProgramsOnOneDisplay) {
    const auto session = dovu::testing::find_atspi_session();
    if (!session || !dovu::testing::find_program("Xvfb") || !dovu::testing::find_program("xdotool"))
        GTEST_SKIP() << "needs dbus-run-session, gdbus, Xvfb, xdotool and the AT-SPI bus launcher";
    dovu::testing::TempFolder scratch;
    const fs::path output = scratch.path() / "output.txt";
    ChildProcess::Options options;
    options.env["QT_QPA_PLATFORM"] = "offscreen";
    options.env[kInner] = "1";
    options.env["OUTPUT"] = output.string();
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    ChildProcess run(dovu::testing::in_atspi_session(*session, {self, "--gtest_filter=SharingEndToEndInner.*"}),
                     options);
    const auto code = run.wait(std::chrono::seconds(240));
    std::ifstream in(output);
    const std::string report((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(code.has_value()) << "still running\n" << report;
    EXPECT_EQ(*code, 0) << report << run.read_stderr();
    EXPECT_NE(report.find("[  PASSED  ] 1 test"), std::string::npos) << report;
}
