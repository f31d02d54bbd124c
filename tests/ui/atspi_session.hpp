#pragma once
// Runs a program in a D-Bus session of its own whose AT-SPI bus is started
// and told a screen reader wants it (what the desktop does when one starts),
// so that Qt's AT-SPI bridge switches accessibility on by itself.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "x_session.hpp"

namespace dovu::testing {

struct AtSpiSession {
    std::string dbus_run_session;
    std::string launcher;  // the AT-SPI bus launcher
};

// None when dbus-run-session, gdbus or the bus launcher is missing.
inline std::optional<AtSpiSession> find_atspi_session() {
    const auto session = find_program("dbus-run-session");
    if (!session || !find_program("gdbus")) return std::nullopt;
    for (const char* candidate : {"/usr/libexec/at-spi-bus-launcher", "/usr/lib/at-spi2-core/at-spi-bus-launcher"}) {
        if (::access(candidate, X_OK) == 0) return AtSpiSession{*session, candidate};
    }
    return std::nullopt;
}

// The command line that runs `command` inside such a session, its output
// written to the file the environment's OUTPUT names. It exits with 90 or 91
// when the session gave no AT-SPI bus to switch on.
inline std::vector<std::string> in_atspi_session(const AtSpiSession& found, std::vector<std::string> command) {
    // Each session gets a runtime folder of its own: the bus launcher puts
    // its socket there, and two sessions at once must not meet in one. It is
    // made before the session's bus daemon starts, so that a launcher the
    // daemon activates itself (when the one started here is slow to take its
    // name on a busy machine) has it too; without it that launcher put its
    // socket in ~/.cache/at-spi/bus, shared by every session at once, and a
    // program of one test could land on another test's bus, or find it gone.
    static const std::string outer = R"(
XDG_RUNTIME_DIR=$(mktemp -d) || exit 90
export XDG_RUNTIME_DIR
"$@"
code=$?
rm -rf "$XDG_RUNTIME_DIR"
exit $code
)";
    static const std::string script = R"(
"$1" --launch-immediately >/dev/null 2>&1 &
shift
tries=0
until gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method org.a11y.Bus.GetAddress >/dev/null 2>&1; do
  tries=$((tries + 1)); [ "$tries" -gt 200 ] && exit 90; sleep 0.05
done
tries=0
until gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
  --method org.freedesktop.DBus.Properties.Set org.a11y.Status IsEnabled "<true>" >/dev/null 2>&1; do
  tries=$((tries + 1)); [ "$tries" -gt 200 ] && exit 91; sleep 0.05
done
exec "$@" >"$OUTPUT" 2>&1
)";
    std::vector<std::string> args{"/bin/sh", "-c", outer, "sh", found.dbus_run_session, "--", "/bin/sh", "-c", script,
                                  "sh", found.launcher};
    args.insert(args.end(), command.begin(), command.end());
    return args;
}

// Runs the tests matching `filter` of this program in a process of its own
// with a D-Bus session and an AT-SPI bus of its own, `inner` set, and
// checks that its `tests` tests passed.
inline void run_on_own_atspi_bus(const char* inner, const std::string& filter,
                                 std::chrono::seconds limit = std::chrono::seconds(240), int tests = 1) {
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
    const std::string passed = "[  PASSED  ] " + std::to_string(tests) + (tests == 1 ? " test." : " tests.");
    EXPECT_NE(report.find(passed), std::string::npos) << report;
}

}  // namespace dovu::testing
