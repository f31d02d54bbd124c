#pragma once
// Two real dovu programs on one Xvfb display, each with its own data folder,
// driven as two people would: real pointer clicks and keys through xdotool,
// the controls found where a screen reader finds them (the AT-SPI tree each
// program publishes). The fixture runs only inside the process that
// `run_on_own_atspi_bus` starts with `inner` set in its environment.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <vector>

#include "atspi_client.hpp"
#include "i18n/i18n.hpp"
#include "../ui_fixture.hpp"
#include "../atspi_session.hpp"
#include "../x_session.hpp"

namespace dovu::testing {

inline QString en(std::string_view key) {
    return QString::fromStdString(std::string(translate_in(Language::English, key)));
}

struct Program {
    std::unique_ptr<ChildProcess> process;
    QString service;
    std::string window;
    std::filesystem::path data;
};

struct TwoPrograms : XSession {
    AtSpiClient atspi;
    Program host;
    Program guest;

    // The environment variable that marks the inner run.
    virtual const char* inner() const = 0;

    void SetUp() override {
        if (std::getenv(inner()) == nullptr) GTEST_SKIP() << "run on its own AT-SPI bus by its outer test";
        const auto xvfb = find_program("Xvfb");
        const auto found = find_program("xdotool");
        ASSERT_TRUE(xvfb && found);
        xdotool = *found;
        // Room for the two windows side by side.
        ASSERT_TRUE(display.start(*xvfb, "2200x800x24"));
        (void)qt_app();
        ASSERT_TRUE(atspi.connect()) << "no AT-SPI bus: " << atspi.last_error();
    }
    void TearDown() override {
        for (Program* p : {&guest, &host}) {
            if (p->process && p->process->started() && !p->window.empty()) close_window(p->window);
        }
    }

    // Starts the program with the data folder `name` (made when missing).
    void start(Program& p, const std::string& name) {
        p.data = folder.path() / name;
        ChildProcess::Options options = environment();
        options.env["DOVU_DATA_DIR"] = p.data.string();
        options.env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
        options.env["QT_ACCESSIBILITY"] = "1";
        p.process = std::make_unique<ChildProcess>(std::vector<std::string>{DOVU_BINARY_PATH}, options);
        ASSERT_TRUE(p.process->started());
        const auto window = wait_for_window(*p.process, {"--all", "--pid", std::to_string(p.process->pid()), "--name", "^dovu$"});
        ASSERT_TRUE(window) << name << " shows no window: " << window.error();
        p.window = *window;
        xdo({"windowmove", p.window, &p == &host ? "0" : "1120", "0"});
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end && p.service.isEmpty()) {
            if (auto service = atspi.application_of(p.process->pid())) p.service = *service;
            else if (p.process->wait(std::chrono::milliseconds(100))) break;  // ended: it will not come
        }
        ASSERT_FALSE(p.service.isEmpty()) << name << " (process " << p.process->pid()
                                          << ") is not on the AT-SPI bus within 60 s; the registry lists"
                                          << atspi.registered() << "; " << state_of(p);
    }

    // Whether the program still runs, and what it said when it ended.
    std::string state_of(Program& p) {
        if (!p.process) return "it was not started";
        return XSession::state_of(*p.process);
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
    // Waits until a control (not a plain text) of that name is enabled.
    bool wait_for_enabled(const Program& p, const QString& name, std::chrono::seconds limit = std::chrono::seconds(30)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            auto found = atspi.find_if(p.service, [&](const AccessibleNode& n) {
                return n.name == name && n.role != "label" && n.enabled;
            });
            if (found) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        return false;
    }
    // Waits until the check box of that name shows checked.
    bool wait_for_checked(const Program& p, const QString& name, std::chrono::seconds limit = std::chrono::seconds(20)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            auto found = atspi.find_if(p.service, [&](const AccessibleNode& n) {
                return n.name == name && n.role == "check box" && n.checked;
            });
            if (found) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        return false;
    }
    // Waits until no showing node of that name and role is left.
    bool wait_until_gone(const Program& p, const QString& name, const QString& role,
                         std::chrono::seconds limit = std::chrono::seconds(20)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            auto found = atspi.find_if(p.service, [&](const AccessibleNode& n) {
                return n.showing && n.name == name && n.role == role;
            });
            if (!found) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        return false;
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
        // A button greyed out while a request of the program runs (a sync, a
        // poll of the inbox) takes no click: wait, as a person would.
        const auto enabled_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (node && !node->enabled && std::chrono::steady_clock::now() < enabled_by) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            node = wait_for(p, name, role, std::chrono::seconds(5));
        }
        if (!node || !node->enabled) FAIL() << "the control " << name.toStdString() << " stays disabled; showing:" << shown(p);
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
    // Closes both windows; each program ends with exit code 0.
    void close_both() {
        for (Program* p : {&guest, &host}) {
            ASSERT_TRUE(close_window(p->window));
            const auto code = p->process->wait(std::chrono::seconds(20));
            ASSERT_TRUE(code.has_value()) << "still running";
            EXPECT_EQ(*code, 0) << p->process->read_stderr();
            p->window.clear();
        }
    }

    // B opens the sharing page, pastes the invitation code A copied and
    // connects; it is told that it waits for approval.
    void ask_to_join() {
        click(guest, en("common.sharing"), "push button");
        click(guest, en("hosting.join_a_share"));
        click(guest, en("hosting.invitation_placeholder"));
        xdo({"key", "ctrl+v"});
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        click(guest, en("common.connect"));
        ASSERT_TRUE(wait_for_text(guest, [](const QString& t) { return t == en("members.pending_approval"); }))
            << "B was not told it waits for approval" << shown(guest);
    }
    // On A's members page (already open), A opens the member that is not A
    // and approves it with read and the permissions whose check boxes are named.
    void approve_guest(const std::vector<QString>& permissions) {
        // The pending line can show a moment before the member's own row.
        std::optional<AccessibleNode> open;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            open = atspi.find_if(host.service, [](const AccessibleNode& n) {
                return n.role == "push button" && n.name.startsWith(en("common.admin") + " ") &&
                       !n.name.contains(QStringLiteral("@host"));
            });
            if (open || std::chrono::steady_clock::now() >= end) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        ASSERT_TRUE(open) << "no row of the pending member on A" << shown(host);
        click(host, open->name, "push button");
        // Each box checked before the approval is sent: a click that missed
        // it (the editor still settling) would approve without it.
        for (const QString& permission : permissions) {
            click(host, permission, "check box");
            ASSERT_TRUE(wait_for_checked(host, permission)) << permission.toStdString() << " is not checked" << shown(host);
        }
        click(host, en("members.approve"));
    }
    // B reconnects and is in.
    void reconnect_guest() {
        click(guest, en("hosting.reconnect"));
        ASSERT_TRUE(wait_for_text(guest, [](const QString& t) { return t.startsWith(en("hosting.connected_to").left(10)); }))
            << "B did not join" << shown(guest);
    }
    // A hosts `shared` on loopback; B pastes the code and waits; A approves
    // B with read and the permissions whose check boxes are named; B
    // reconnects and is in.
    void host_and_join(const std::filesystem::path& shared, const std::vector<QString>& permissions) {
        click(host, en("common.sharing"), "push button");
        click(host, en("hosting.start_hosting"));
        type_into(host, en("hosting.host_folder_placeholder"), shared.string());
        click(host, en("hosting.address_and_port_settings"));
        type_into(host, en("hosting.address_placeholder"), "127.0.0.1");
        type_into(host, en("hosting.port_placeholder"), "0");
        click(host, en("hosting.start_sharing"));
        ASSERT_TRUE(wait_for(host, en("hosting.copy_invitation_code"))) << "hosting did not start" << shown(host);
        click(host, en("hosting.copy_invitation_code"));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));

        ASSERT_NO_FATAL_FAILURE(ask_to_join());

        click(host, en("common.admin"), "page tab");
        ASSERT_TRUE(wait_for_text(host, [](const QString& t) { return t.startsWith(en("members.pending_approval")); }))
            << "no pending member on A" << shown(host);
        ASSERT_NO_FATAL_FAILURE(approve_guest(permissions));

        ASSERT_NO_FATAL_FAILURE(reconnect_guest());
    }
};

// Runs the tests matching `filter` of this program in a process of its own
// with a D-Bus session and an AT-SPI bus of its own, `inner` set, and
// checks that its one test passed.
inline void run_on_own_atspi_bus(const char* inner, const std::string& filter,
                                 std::chrono::seconds limit = std::chrono::seconds(240)) {
    const auto session = find_atspi_session();
    if (!session || !find_program("Xvfb") || !find_program("xdotool"))
        GTEST_SKIP() << "needs dbus-run-session, gdbus, Xvfb, xdotool and the AT-SPI bus launcher";
    TempFolder scratch;
    const std::filesystem::path output = scratch.path() / "output.txt";
    ChildProcess::Options options;
    options.env["QT_QPA_PLATFORM"] = "offscreen";
    options.env[inner] = "1";
    options.env["OUTPUT"] = output.string();
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    ChildProcess run(in_atspi_session(*session, {self, "--gtest_filter=" + filter}), options);
    const auto code = run.wait(limit);
    std::ifstream in(output);
    const std::string report((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(code.has_value()) << "still running\n" << report;
    EXPECT_EQ(*code, 0) << report << run.read_stderr();
    EXPECT_NE(report.find("[  PASSED  ] 1 test"), std::string::npos) << report;
}

// The names a two-program test file uses, taken in by one
// `using namespace dovu::testing::two_program_names;` inside its own
// namespace (the files are compiled together, so none opens these globally).
namespace two_program_names {
namespace fs = std::filesystem;
using dovu::testing::AccessibleNode;
using dovu::testing::ChildProcess;
using dovu::testing::Program;
using dovu::testing::en;
using namespace dovu;
}  // namespace two_program_names

}  // namespace dovu::testing
