#pragma once
// Running the real dovu on a display of the test's own (Xvfb) and driving it
// as a person does: xdotool for keys and the pointer, the X server for
// closing, `import` for what the screen shows.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "launch/child_process.hpp"
#include "platform/temp_folder.hpp"
#include "x_window.hpp"

namespace dovu::testing {

inline std::optional<std::string> find_program(const char* name) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::filesystem::path candidate = std::filesystem::path(std::string(rest.substr(0, colon))) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

// An X server of the test's own on a display number it picked itself.
struct OwnDisplay {
    std::unique_ptr<ChildProcess> server;
    std::string name;

    // The server does not reset when its last client leaves. A reset drops
    // every client that is still in its connection setup: dovu connecting
    // just as the test's xdotool client of the moment left was cut off with
    // "could not connect to display". Each reset also compiles the keymap
    // again.
    // A server that named its display is asked once more whether its socket
    // file takes a connection; one that takes none is left and another
    // server started.
    bool start(const std::string& xvfb, const std::string& screen = "1280x800x24") {
        for (int attempt = 0; attempt < 3; ++attempt) {
            server = std::make_unique<ChildProcess>(
                std::vector<std::string>{xvfb, "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"});
            auto number = server->read_line(std::chrono::seconds(20));
            if (!number || number->empty()) return false;
            name = ":" + *number;
            if (reachable(*number)) return true;
            std::fprintf(stderr, "display %s was named but takes no client; starting another\n", name.c_str());
        }
        return false;
    }

    // What the server said on its standard error so far, for a failure's
    // message when a client could not reach it.
    std::string log() const {
        const std::string said = server ? server->stderr_so_far() : std::string();
        return "the X server on " + name + (server && server->wait(std::chrono::milliseconds(0)) ? " has ended" : " runs") +
               (said.empty() ? std::string(" and said nothing") : "; it said:\n" + said);
    }

    // Whether the socket file of display `number` takes a connection (the
    // path libxcb falls back to, and the one a person's client uses).
    static bool reachable(const std::string& number) {
        const std::string path = "/tmp/.X11-unix/X" + number;
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return connected;
    }
};

// A test fixture with its own display, a data folder, and xdotool.
struct XSession : ::testing::Test {
    OwnDisplay display;
    TempFolder folder;
    std::string xdotool;

    void SetUp() override {
        const auto xvfb = find_program("Xvfb");
        if (!xvfb) GTEST_SKIP() << "Xvfb is not installed";
        const auto found = find_program("xdotool");
        ASSERT_TRUE(found) << "xdotool is not installed (scripts/setup installs it)";
        xdotool = *found;
        ASSERT_TRUE(display.start(*xvfb));
    }
    std::filesystem::path data() const { return folder.path() / "data"; }

    ChildProcess::Options environment() const {
        ChildProcess::Options options;
        options.env["DISPLAY"] = display.name;
        options.env["DOVU_DATA_DIR"] = data().string();
        options.env["QT_QPA_PLATFORM"] = std::nullopt;
        options.env["WAYLAND_DISPLAY"] = std::nullopt;
        options.env["LANGUAGE"] = std::nullopt;
        options.env["LC_ALL"] = std::nullopt;
        options.env["LANG"] = "en_US.UTF-8";
        return options;
    }
    // Runs xdotool on the test's display; its standard output's first line.
    std::optional<std::string> xdo(std::vector<std::string> args) {
        args.insert(args.begin(), xdotool);
        ChildProcess run(args, environment());
        auto line = run.read_line(std::chrono::seconds(10));
        if (run.wait(std::chrono::seconds(20)) != 0) return std::nullopt;
        return line.value_or("");
    }
    // What became of `program`, for a failure's message: its exit status
    // and all it wrote on its standard error once it has ended, else what it
    // wrote so far; and what the X server said.
    std::string state_of(ChildProcess& program) {
        const std::optional<int> status = program.wait(std::chrono::milliseconds(0));
        std::string state;
        if (!status) state = "it still runs; its standard error so far:\n" + program.stderr_so_far();
        else
            state = (*status < 0 ? std::string("it was ended by a signal") : "it ended with exit status " + std::to_string(*status)) +
                    "; its standard error:\n" + program.read_stderr(std::chrono::seconds(2));
        return state + "\n" + display.log();
    }
    // The first visible window that `xdotool search` with `search` finds,
    // once `program` shows it (bounded by time, not tries: on a loaded
    // machine one try can take seconds). A program that ends first shows
    // none: the wait stops then; the error says what became of it.
    std::expected<std::string, std::string> wait_for_window(ChildProcess& program,
                                                            std::vector<std::string> search = {"--name", "^dovu$"},
                                                            std::chrono::seconds limit = std::chrono::seconds(60)) {
        std::string what;
        for (const std::string& word : search) what += " " + word;
        search.insert(search.begin(), {"search", "--onlyvisible"});
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (program.wait(std::chrono::milliseconds(0)))
                return std::unexpected("the program ended before a window (" + what.substr(1) + ") showed; " + state_of(program));
            auto id = xdo(search);
            if (id && !id->empty()) return *id;
            if (std::chrono::steady_clock::now() >= end)
                return std::unexpected("no window (" + what.substr(1) + ") within " + std::to_string(limit.count()) + " s; " +
                                       state_of(program));
            // The pause between tries ends early when the program does.
            (void)program.wait(std::chrono::milliseconds(100));
        }
    }
    // A window that `program` maps besides `shown` (a context menu, a
    // list's popup), once it is mapped: keys sent before then would reach
    // the window below it. Bounded by time as wait_for_window.
    std::expected<std::string, std::string> wait_for_popup(ChildProcess& program, const std::string& shown,
                                                           std::chrono::seconds limit = std::chrono::seconds(30)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (program.wait(std::chrono::milliseconds(0)))
                return std::unexpected("the program ended before its popup showed; " + state_of(program));
            ChildProcess run({xdotool, "search", "--onlyvisible", "--pid", std::to_string(program.pid())},
                             environment());
            (void)run.wait(std::chrono::seconds(20));
            const std::string listed = run.read_stdout();
            std::istringstream lines(listed);
            for (std::string id; std::getline(lines, id);) {
                if (!id.empty() && id != shown) return id;
            }
            if (std::chrono::steady_clock::now() >= end)
                return std::unexpected("no popup window besides " + shown + " within " + std::to_string(limit.count()) +
                                       " s; " + state_of(program));
            // The pause between tries ends early when the program does.
            (void)program.wait(std::chrono::milliseconds(50));
        }
    }
    // Asks the window to close as a window manager's close button does.
    bool close_window(const std::string& id) { return ask_x_window_to_close(display.name, std::stoul(id)); }
};

}  // namespace dovu::testing
