// One registration of a small plug-in, end to end inside the sandbox, beside
// a plain fork/exec of the same host binary without the sandbox (which only
// answers that it is not sandboxed). The difference is the sandbox's cost;
// the counter "x_plain" is the ratio of the two, measured in the same run.

#include <benchmark/benchmark.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "platform/sandbox.hpp"
#include "plugins/host_runner.hpp"
#include "records/plugin_exchange.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double plain_seconds_per_run = 0;

dovu::Registration small_plugin() {
    dovu::Registration r;
    r.entry = "init.lua";
    r.scripts["init.lua"] =
        "local util = require('util') addCmd('hello', T('sample.hello'), function() return dovu.openSettings() end) "
        "dovu.on('ready', function() end)";
    r.scripts["util.lua"] = "return { name = 'util' }";
    return r;
}

// Starts the host without the sandbox, hands it the request and reads its answer.
void plain_run(const std::string& request) {
    auto child = dovu::platform::spawn_unsandboxed(DOVU_PLUGIN_HOST_PATH);
    if (!child) return;
    ssize_t ignored = ::write(child->input, request.data(), request.size());
    (void)ignored;
    ::close(child->input);
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(child->output, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    ::close(child->output);
    int status = 0;
    ::waitpid(child->pid, &status, 0);
    benchmark::DoNotOptimize(out);
}

void BM_PlainForkExec(benchmark::State& state) {
    const std::string request = dovu::write_registration(small_plugin());
    const auto start = Clock::now();
    for (auto _ : state) plain_run(request);
    plain_seconds_per_run =
        std::chrono::duration<double>(Clock::now() - start).count() / static_cast<double>(state.iterations());
}

void BM_SandboxedRegistration(benchmark::State& state) {
    dovu::plugins::RunnerOptions options;
    options.host = DOVU_PLUGIN_HOST_PATH;
    const dovu::Registration request = small_plugin();
    const auto start = Clock::now();
    for (auto _ : state) {
        auto r = dovu::plugins::exchange_with_host(request, options);
        if (!r) {
            state.SkipWithError(r.error().one_line().c_str());
            return;
        }
        benchmark::DoNotOptimize(r);
    }
    const double per_run =
        std::chrono::duration<double>(Clock::now() - start).count() / static_cast<double>(state.iterations());
    if (plain_seconds_per_run > 0) state.counters["x_plain"] = per_run / plain_seconds_per_run;
}

}  // namespace

BENCHMARK(BM_PlainForkExec)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_SandboxedRegistration)->Unit(benchmark::kMillisecond)->MinTime(1.0);

BENCHMARK_MAIN();
