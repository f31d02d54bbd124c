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
#include "support/wait_until.hpp"
#include "../ui_fixture.hpp"
#include "../atspi_session.hpp"
#include "../x_session.hpp"
#include "../x_window.hpp"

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
        const int left = &p == &host ? 0 : 1120;
        xdo({"windowmove", p.window, std::to_string(left), "0"});
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end && p.service.isEmpty()) {
            if (auto service = atspi.application_of(p.process->pid())) p.service = *service;
            else if (p.process->wait(std::chrono::milliseconds(100))) break;  // ended: it will not come
        }
        ASSERT_FALSE(p.service.isEmpty()) << name << " (process " << p.process->pid()
                                          << ") is not on the AT-SPI bus within 60 s; the registry lists"
                                          << atspi.registered() << "; " << state_of(p);
        // The places the tree gives are where the clicks go: they count
        // once the program has taken in the move.
        ASSERT_TRUE(wait_until("the window of " + name + " to stand at x " + std::to_string(left),
                               [&] {
                                   const auto frame = main_frame(p);
                                   return frame && frame->x == left;
                               },
                               {.limit = std::chrono::seconds(30), .seen = [&] { return frame_seen(p); }}));
    }

    // The program's main window as its tree lists it (named by its title).
    std::optional<AccessibleNode> main_frame(const Program& p) {
        for (const AccessibleNode& n : atspi.windows(p.service))
            if (n.name == QStringLiteral("dovu")) return n;
        return std::nullopt;
    }
    // Whether a window of the program (the main one, or a prompt over it)
    // is the active one.
    bool window_active(const Program& p) {
        for (const AccessibleNode& n : atspi.windows(p.service))
            if (n.showing && n.active) return true;
        return false;
    }
    // Whether a window besides the main one shows (a prompt, a picker).
    bool other_window_shows(const Program& p) {
        for (const AccessibleNode& n : atspi.windows(p.service))
            if (n.showing && n.width > 0 && n.name != QStringLiteral("dovu")) return true;
        return false;
    }
    // The program's windows, for failure messages.
    std::string frame_seen(const Program& p) {
        std::string out;
        for (const AccessibleNode& n : atspi.windows(p.service))
            out += "\n  " + n.role.toStdString() + " '" + n.name.toStdString() + "' at " + std::to_string(n.x) + "," +
                   std::to_string(n.y) + (n.showing ? ", showing" : ", hidden") + (n.active ? ", active" : "");
        return out.empty() ? std::string("no window in the tree") : out;
    }

    // Whether the program still runs, and what it said when it ended.
    std::string state_of(Program& p) {
        if (!p.process) return "it was not started";
        return XSession::state_of(*p.process);
    }

    // The program's window in front, with the keyboard: once the program
    // has taken in that its window is the active one, so that what follows
    // (keys, a look at the focus) meets the window as a person finds it.
    // `settle` off: the keys that follow go to the window all the same (the
    // X server hands them to the window with the focus, after the focus
    // change), for steps that must follow the other program's keys closely.
    void front(const Program& p, bool settle = true) {
        xdo({"windowraise", p.window});
        xdo({"windowfocus", p.window});
        if (!settle) return;
        EXPECT_TRUE(wait_until("a window of the program to be active", [&] { return window_active(p); },
                               {.limit = std::chrono::seconds(20), .seen = [&] { return frame_seen(p); }}));
    }
    // A showing node that holds the keyboard focus and matches, once there.
    std::optional<AccessibleNode> wait_for_focus(const Program& p, const std::function<bool(const AccessibleNode&)>& match,
                                                 std::chrono::seconds limit = std::chrono::seconds(20)) {
        std::optional<AccessibleNode> found;
        (void)wait_until("a focused control", [&] {
            found = atspi.find_if(p.service, [&](const AccessibleNode& n) { return n.focused && match(n); });
            return found.has_value();
        }, {.limit = limit, .between = [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }});
        return found;
    }
    // The control that holds the keyboard focus, for failure messages.
    std::string focus_seen(const Program& p) {
        for (const AccessibleNode& n : atspi.nodes(p.service))
            if (n.showing && n.focused) return n.role.toStdString() + " '" + n.name.toStdString() + "'";
        return "nothing focused";
    }
    // Until an editor paragraph of the program has the keyboard.
    void wait_for_paragraph_focus(const Program& p) {
        ASSERT_TRUE(wait_for_focus(p, [](const AccessibleNode& n) { return n.role == "text" && n.name == en("common.text"); }))
            << "no paragraph of the editor has the keyboard; focused: " << focus_seen(p) << shown(p);
    }
    // Waits until the input named `name` holds exactly `text`.
    bool wait_for_input_text(const Program& p, const QString& name, const std::function<bool(const QString&)>& match,
                             std::chrono::seconds limit = std::chrono::seconds(20)) {
        return wait_until("the input to hold the text", [&] {
            const auto input = atspi.find_if(p.service, [&](const AccessibleNode& n) { return n.name == name && n.role == "text"; });
            return input && match(atspi.text_of(*input));
        }, {.limit = limit, .between = [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }});
    }
    // Waits until the clipboard of the display holds what `match` takes.
    bool wait_for_clipboard(const std::function<bool(const std::string&)>& match) {
        std::string seen;
        return wait_until("the clipboard to hold the copied text", [&] {
            const auto text = read_x_clipboard(display.name);
            seen = text.value_or("(nothing)");
            return text && match(*text);
        }, {.limit = std::chrono::seconds(20), .between = [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); },
            .seen = [&] { return seen; }});
    }
    // Answers the prompt in front: its own window has the keyboard, from
    // Cancel (the default) on; Tab moves to `answer` and space presses it.
    // Each key waits for the focus it needs, and the answer counts once the
    // main window is active again.
    void answer_prompt(const Program& p, const QString& answer) {
        // The answer's name may also be the button that opened the prompt:
        // the prompt is up once its Cancel shows.
        ASSERT_TRUE(wait_for(p, en("common.cancel"), "push button")) << "no prompt" << shown(p);
        ASSERT_TRUE(wait_for(p, answer, "push button")) << "no prompt with " << answer.toStdString() << shown(p);
        ASSERT_TRUE(wait_for_focus(p, [](const AccessibleNode& n) { return n.role == "push button" && n.name == en("common.cancel"); }))
            << "the prompt's Cancel does not have the keyboard; focused: " << focus_seen(p) << shown(p);
        xdo({"key", "Tab"});
        ASSERT_TRUE(wait_for_focus(p, [&](const AccessibleNode& n) { return n.role == "push button" && n.name == answer; }))
            << "Tab did not reach " << answer.toStdString() << "; focused: " << focus_seen(p) << shown(p);
        xdo({"key", "space"});
        ASSERT_TRUE(wait_until("the prompt to close", [&] { return !other_window_shows(p); },
                               {.limit = std::chrono::seconds(20), .seen = [&] { return frame_seen(p); }}))
            << shown(p);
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
    // A file picker the program opened, once its file name input has the
    // keyboard (typed keys go there).
    void wait_for_picker(const Program& p) {
        ASSERT_TRUE(wait_for(p, en("common.cancel"), "push button")) << "no picker" << shown(p);
        ASSERT_TRUE(wait_for_focus(p, [](const AccessibleNode& n) { return n.role == "text" && n.name != en("common.text"); }))
            << "the picker's name input does not have the keyboard; focused: " << focus_seen(p) << shown(p);
    }
    // Types `path` into the picker that opened and accepts it; done once
    // the picker has closed.
    void pick_path(const Program& p, const std::string& path) {
        ASSERT_NO_FATAL_FAILURE(wait_for_picker(p));
        // The picker fills in its folder list while the path is typed, and on
        // a busy machine a selection it makes meanwhile can rewrite the input
        // with the selected name: the path is typed again then, as a person
        // would on seeing the wrong one, and taken only once it stands there.
        const QString wanted = QString::fromStdString(path);
        QString held;
        bool typed = false;
        for (int attempt = 0; attempt < 3 && !typed; ++attempt) {
            xdo({"key", "--clearmodifiers", "ctrl+a", "BackSpace"});
            xdo({"type", "--delay", "5", path});
            typed = wait_for_focus(p, [&](const AccessibleNode& n) {
                        if (n.role != "text") return false;
                        held = atspi.text_of(n);
                        return held == wanted;
                    }, std::chrono::seconds(10)).has_value();
        }
        ASSERT_TRUE(typed) << "the picker's input holds '" << held.toStdString() << "', not " << path
                           << "; focused: " << focus_seen(p) << shown(p);
        xdo({"key", "Return"});
        // A completion list that stood over the input takes the first
        // Return: a picker still open a while later is answered again, as a
        // person would on seeing it stay.
        if (!wait_until("the picker to close", [&] { return !other_window_shows(p); },
                        {.limit = std::chrono::seconds(5)}))
            xdo({"key", "Return"});
        ASSERT_TRUE(wait_until("the picker to close", [&] { return !other_window_shows(p); },
                               {.limit = std::chrono::seconds(20), .seen = [&] { return frame_seen(p); }}))
            << shown(p);
    }
    // A control of that name once it shows and stands still: once shown, a
    // control may still move while its page settles, and a click aims at
    // where it is. Two looks in a row that find it at the same place count.
    std::optional<AccessibleNode> wait_for_steady(const Program& p, const QString& name, const QString& role = {},
                                                  std::chrono::seconds limit = std::chrono::seconds(15)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        auto node = wait_for(p, name, role, limit);
        while (node && std::chrono::steady_clock::now() < end) {
            auto again = wait_for(p, name, role, std::chrono::seconds(5));
            if (again && again->x == node->x && again->y == node->y && again->width == node->width &&
                again->height == node->height)
                return again;
            node = again;
        }
        return node;
    }
    void click(const Program& p, const QString& name, const QString& role = {}) {
        auto node = wait_for_steady(p, name, role);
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
    }
    // Clicks into the input of that name, empties it and types `text`;
    // done once the input holds it.
    void type_into(const Program& p, const QString& name, const std::string& text) {
        ASSERT_NO_FATAL_FAILURE(click(p, name));
        ASSERT_TRUE(wait_for_focus(p, [&](const AccessibleNode& n) { return n.name == name && n.role == "text"; }))
            << "the input " << name.toStdString() << " does not take the keyboard; focused: " << focus_seen(p) << shown(p);
        xdo({"key", "--clearmodifiers", "ctrl+a", "BackSpace"});
        if (!text.empty()) xdo({"type", "--delay", "5", text});
        const QString wanted = QString::fromStdString(text);
        ASSERT_TRUE(wait_for_input_text(p, name, [&](const QString& t) { return t == wanted; }))
            << "the input " << name.toStdString() << " does not hold '" << text << "'" << shown(p);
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

    // A copies its invitation code: done once the clipboard holds it.
    void copy_invitation_code() {
        click(host, en("hosting.copy_invitation_code"));
        ASSERT_TRUE(wait_for_clipboard([](const std::string& t) { return t.starts_with("dovu2."); }))
            << "A's code did not reach the clipboard" << shown(host);
    }
    // B opens the sharing page, pastes the invitation code A copied and
    // connects; it is told that it waits for approval.
    void ask_to_join() {
        click(guest, en("common.sharing"), "push button");
        click(guest, en("hosting.join_a_share"));
        click(guest, en("hosting.invitation_placeholder"));
        xdo({"key", "ctrl+v"});
        ASSERT_TRUE(wait_for_input_text(guest, en("hosting.invitation_placeholder"),
                                        [](const QString& t) { return t.startsWith(QStringLiteral("dovu2.")); }))
            << "B's invitation input does not hold the pasted code" << shown(guest);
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
        // The member's page is open once its Approve shows. A click that met
        // the list while it was drawn again (a notification arriving) is
        // lost: a person seeing nothing happen clicks the row again.
        for (int attempt = 0; attempt < 3; ++attempt) {
            ASSERT_NO_FATAL_FAILURE(click(host, open->name, "push button"));
            if (wait_for(host, en("members.approve"), "push button", std::chrono::seconds(8))) break;
        }
        ASSERT_TRUE(wait_for(host, en("members.approve"), "push button", std::chrono::seconds(1)))
            << "the pending member's page did not open" << shown(host);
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
        ASSERT_NO_FATAL_FAILURE(copy_invitation_code());

        ASSERT_NO_FATAL_FAILURE(ask_to_join());

        click(host, en("common.admin"), "page tab");
        ASSERT_TRUE(wait_for_text(host, [](const QString& t) { return t.startsWith(en("members.pending_approval")); }))
            << "no pending member on A" << shown(host);
        ASSERT_NO_FATAL_FAILURE(approve_guest(permissions));

        ASSERT_NO_FATAL_FAILURE(reconnect_guest());
    }
};

// The names a two-program test file uses, taken in by one
// `using namespace dovu::testing::two_program_names;` inside its own
// namespace (the files are compiled together, so none opens these globally).
namespace two_program_names {
namespace fs = std::filesystem;
using dovu::testing::AccessibleNode;
using dovu::testing::ChildProcess;
using dovu::testing::Program;
using dovu::testing::en;
using dovu::testing::wait_until;
using namespace dovu;
}  // namespace two_program_names

}  // namespace dovu::testing
