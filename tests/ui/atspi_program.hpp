#pragma once
// One dovu on the test's own display, inside the D-Bus session and AT-SPI
// bus that `run_on_own_atspi_bus` starts, read where a screen reader reads
// it: a fixture for the tests that the session runs.

#include <gtest/gtest.h>

#include <QString>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "atspi_session.hpp"
#include "hosting/atspi_client.hpp"
#include "ui_fixture.hpp"
#include "x_session.hpp"

namespace dovu::testing {

// Until `condition` holds, looked at every 100 ms for at most `limit`.
template <class F>
bool eventually(F&& condition, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return condition();
}

struct AtSpiProgram : XSession {
    AtSpiClient atspi;
    std::unique_ptr<ChildProcess> process;
    QString service;
    std::string window;

    // The tests run only in the session their outer test starts with
    // `inner` set; elsewhere they are skipped.
    void set_up_on_bus(const char* inner) {
        if (std::getenv(inner) == nullptr) GTEST_SKIP() << "run by its outer test on an AT-SPI bus of its own";
        XSession::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        (void)qt_app();
        ASSERT_TRUE(atspi.connect()) << "no AT-SPI bus: " << atspi.last_error();
    }
    // Starts dovu with `args`; returns once its window shows and its
    // accessibility tree is on the bus.
    void start_program(std::vector<std::string> args) {
        ChildProcess::Options options = environment();
        options.env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
        options.env["QT_ACCESSIBILITY"] = "1";
        args.insert(args.begin(), DOVU_BINARY_PATH);
        process = std::make_unique<ChildProcess>(args, options);
        ASSERT_TRUE(process->started());
        window.clear();
        service.clear();
        const auto mapped =
            wait_for_window(*process, {"--all", "--pid", std::to_string(process->pid()), "--name", "^dovu$"});
        ASSERT_TRUE(mapped) << "dovu shows no window: " << mapped.error();
        window = *mapped;
        // A program that ended will not come.
        ASSERT_TRUE(eventually([&] {
            if (auto found = atspi.application_of(process->pid())) service = *found;
            return !service.isEmpty() || process->wait(std::chrono::milliseconds(0)).has_value();
        }, std::chrono::seconds(60)) && !service.isEmpty())
            << "dovu is not on the AT-SPI bus: " << atspi.last_error() << "; " << state_of(*process);
    }
    // The controls and texts the window shows, for a failure's message.
    std::string shown() {
        std::string out;
        for (const AccessibleNode& n : atspi.nodes(service))
            if (n.showing && !n.name.isEmpty()) out += "\n  " + n.role.toStdString() + " '" + n.name.toStdString() + "'";
        return out;
    }
};

}  // namespace dovu::testing
