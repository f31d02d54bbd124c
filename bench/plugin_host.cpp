// What the sandbox costs a plug-in registration, on whole processes.
//
// Each round runs, in turn:
//  - the reference: the same host program, built from the same sources with
//    its sandbox check switched off (a build made only for this benchmark),
//    started without the sandbox, doing the same registration of the same
//    plug-in over the same pipes;
//  - the sandboxed host, started by the sandbox spawn, with the same exchange
//    code as the reference;
//  - the whole exchange as the desktop program runs it (`exchange_with_host`:
//    sandbox, the request written and the answer read from one poll loop
//    that also waits for the host's end, the answer checked).
// Rounds are interleaved (each round in a turned order) so that all sides
// see the same machine; medians are printed, with the costs over the
// reference (medians of the per-round differences), the ratios and the load
// average at the end.
//
// Usage: bench_plugin_host [--rounds N]

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "platform/sandbox.hpp"
#include "plugins/host_runner.hpp"
#include "records/plugin_exchange.hpp"

namespace {

using dovu::bench::median;

dovu::Registration small_plugin() {
    dovu::Registration r;
    r.entry = "init.lua";
    r.scripts["init.lua"] =
        "local util = require('util') addCmd('hello', T('sample.hello'), function() return dovu.openSettings() end) "
        "dovu.on('ready', function() end)";
    r.scripts["util.lua"] = "return { name = 'util' }";
    return r;
}

// One exchange with a started host: the whole request in, the whole answer
// out, the process reaped. The request is far below a pipe's buffer, so
// writing it before reading cannot block.
std::string exchange(dovu::Result<dovu::platform::ChildProcess> child, const std::string& request) {
    if (!child) return "start failed: " + child.error().one_line();
    std::size_t done = 0;
    while (done < request.size()) {
        const ssize_t n = ::write(child->input, request.data() + done, request.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(child->input);
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(child->output, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    ::close(child->output);
    int status = 0;
    ::waitpid(child->pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += " (exit status " + std::to_string(status) + ")";
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    // A host that ends without reading makes a write fail instead of ending
    // this program.
    std::signal(SIGPIPE, SIG_IGN);
    const dovu::bench::Options given(argc, argv, {"--rounds"});
    const int rounds = given.count("--rounds", 41);
    const std::string request = dovu::write_registration(small_plugin());
    dovu::plugins::RunnerOptions options;
    options.host = DOVU_PLUGIN_HOST_PATH;

    // All three must give the same answer, or the comparison means nothing.
    const std::string expected = exchange(dovu::platform::spawn_unsandboxed(DOVU_REFERENCE_HOST_PATH), request);
    const std::string sandboxed = exchange(dovu::platform::spawn_sandboxed(DOVU_PLUGIN_HOST_PATH), request);
    auto whole = dovu::plugins::exchange_with_host(small_plugin(), options);
    if (expected.find("\"Registered\"") == std::string::npos || sandboxed != expected || !whole ||
        dovu::write_response(*whole) != expected) {
        std::fprintf(stderr, "the answers differ:\n  reference: %s\n  sandboxed: %s\n  exchange:  %s\n", expected.c_str(),
                     sandboxed.c_str(), whole ? dovu::write_response(*whole).c_str() : whole.error().one_line().c_str());
        return 1;
    }

    std::vector<double> reference_ms, sandboxed_ms, exchange_ms, difference_ms, runner_difference_ms;
    for (int round = 0; round < rounds; ++round) {
        bool same = true;
        double a = 0, b = 0, c = 0;
        // The three take turns at going first, so that none always runs
        // right after another.
        dovu::bench::in_turns(
            static_cast<std::size_t>(round),
            [&] {
                a = dovu::bench::time_ms([&] {
                    same &= exchange(dovu::platform::spawn_unsandboxed(DOVU_REFERENCE_HOST_PATH), request) == expected;
                });
            },
            [&] {
                b = dovu::bench::time_ms([&] {
                    same &= exchange(dovu::platform::spawn_sandboxed(DOVU_PLUGIN_HOST_PATH), request) == expected;
                });
            },
            [&] {
                c = dovu::bench::time_ms(
                    [&] { same &= dovu::plugins::exchange_with_host(small_plugin(), options).has_value(); });
            });
        if (!same) {
            std::fprintf(stderr, "round %d: an exchange failed\n", round);
            return 1;
        }
        reference_ms.push_back(a);
        sandboxed_ms.push_back(b);
        exchange_ms.push_back(c);
        difference_ms.push_back(b - a);
        runner_difference_ms.push_back(c - a);
    }
    const double reference = median(reference_ms);
    const double sandbox = median(sandboxed_ms);
    const double runner = median(exchange_ms);
    std::printf("plug-in registration, %d interleaved rounds, medians (load average %s)\n", rounds,
                dovu::bench::load_average().c_str());
    std::printf("  reference: same host, no sandbox     %8.3f ms\n", reference);
    std::printf("  sandboxed host, same exchange        %8.3f ms\n", sandbox);
    std::printf("  exchange_with_host (runner)          %8.3f ms\n", runner);
    std::printf("  sandbox cost (median of differences) %+8.3f ms\n", median(difference_ms));
    std::printf("  runner cost (median of differences)  %+8.3f ms\n", median(runner_difference_ms));
    std::printf("  ratio sandboxed / reference          %8.2f\n", sandbox / reference);
    std::printf("  ratio runner / reference             %8.2f\n", runner / reference);
    return 0;
}
