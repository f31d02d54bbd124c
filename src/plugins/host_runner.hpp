#pragma once
// Runs the plug-in host for one request: the request goes to the host's
// standard input while its output is collected, both from one `poll` loop on
// the calling thread that also watches for the host's end; the host gets 3
// seconds inside the sandbox, and its answer is checked (exit code, size,
// form) before it is used. Nothing of the run survives it: the process is
// reaped and every pipe end is closed before the exchange returns.
//
// The calling program ignores SIGPIPE (once, in its `main`): the host may end
// without reading its whole request, and the writer must then see EPIPE.

#include <chrono>
#include <filesystem>
#include <string_view>
#include <functional>

#include "clock/clock.hpp"
#include "error/error.hpp"
#include "records/plugin_exchange.hpp"

namespace dovu::plugins {

struct RunnerOptions {
    std::filesystem::path host;  // the host program
    std::chrono::milliseconds deadline{3000};
    std::chrono::milliseconds poll{10};
    std::chrono::milliseconds kill_wait{1000};
    Clock clock = Clock::system();  // the wait loop's time; tests give their own
};

// "dovu-plugin-host" beside the running program.
// The runner's fixed text for a host still running at its deadline, the same
// for registrations, commands and events.
inline constexpr std::string_view host_timed_out_text = "Plugin loading timed out";

Result<std::filesystem::path> default_host_path();

// One exchange. Gives `Registered` or `Invoked`; an `Error` answer becomes a
// failure whose message is the host's text.
Result<PluginResponse> exchange_with_host(const Registration& request, const RunnerOptions& options);
Result<PluginResponse> exchange_with_host(const Registration& request);

// The same from an already written request (the size check included).
Result<PluginResponse> exchange_request_text(std::string request, const RunnerOptions& options);

// Ends a child process: SIGKILL, then waits for it up to `wait` on `clock`,
// then for as long as it takes, so that no process is left behind.
void kill_host_process(pid_t pid, std::chrono::milliseconds wait, const Clock& clock = Clock::system());

}  // namespace dovu::plugins
