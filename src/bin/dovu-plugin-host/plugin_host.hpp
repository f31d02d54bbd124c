#pragma once
// The plug-in host's one run: check the sandbox, read the request, run the
// plug-in's entry script and at most one handler, and answer.

#include <functional>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "records/plugin_exchange.hpp"

namespace dovu::plugin_host {

// Everything the run may touch of the process.
struct HostIo {
    // Whether the process runs inside the plug-in sandbox.
    std::function<bool()> inside_sandbox;
    // Gives up, for the rest of the process, what the run never needs once
    // the check is done (exec, calls that take a path).
    std::function<Status()> restrict_process;
    // Reads standard input to its end, at most `limit` bytes.
    std::function<Result<std::string>(std::size_t limit)> read_input;
};

// What the process leaves behind.
struct HostRun {
    std::string output;  // standard output: the answer, or nothing
    std::string error;   // standard error
    int exit_code = 0;
};

// The answer to one request (steps after reading the input): the request
// bytes in, the `PluginResponse` out. Never fails: every failure is an
// `Error` answer.
PluginResponse respond(std::string_view request);

// The whole run.
HostRun run_plugin_host(const HostIo& io);

// Reads the calling process's standard input to its end, at most `limit` bytes.
Result<std::string> read_standard_input(std::size_t limit);

}  // namespace dovu::plugin_host
