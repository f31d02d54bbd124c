// Installing the sample plug-in package (reading and checking the ZIP,
// registering it in the sandboxed host, storing the package file) beside the
// least the same work needs: unzipping the same ZIP with libzip alone and one
// sandboxed host run of the same registration. The two sides alternate over
// the rounds; the medians and their ratio are reported as counters.

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "plugins/host_runner.hpp"
#include "plugins/installed.hpp"
#include "plugins/package.hpp"
#include "sample_package.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Every entry of the ZIP into memory, as a plain libzip program would.
std::map<std::string, std::string> unzip(const std::string& bytes) {
    std::map<std::string, std::string> files;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        std::string data(st.size, '\0');
        if (st.size > 0) zip_fread(file, data.data(), st.size);
        zip_fclose(file);
        files.emplace(st.name, std::move(data));
    }
    zip_discard(archive);
    zip_error_fini(&error);
    return files;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_InstallSamplePlugin(benchmark::State& state) {
    const std::string zip = dovu::test::sample_zip();
    dovu::plugins::RunnerOptions options;
    options.host = DOVU_PLUGIN_HOST_PATH;
    const fs::path dir = fs::temp_directory_path() / ("dovu-bench-install-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    auto package = dovu::plugins::read_plugin_package(zip);
    if (!package) {
        state.SkipWithError(package.error().one_line().c_str());
        return;
    }
    const dovu::Registration registration = package->registration;

    auto reference = [&] {
        auto files = unzip(zip);
        benchmark::DoNotOptimize(files);
        auto answer = dovu::plugins::exchange_with_host(registration, options);
        return answer.has_value();
    };
    auto install = [&] {
        auto read = dovu::plugins::read_plugin_package(zip);
        if (!read) return false;
        auto installed = dovu::plugins::install_plugin(std::move(*read), dir / "plugins", options);
        return installed.has_value() && !installed->load_error;
    };
    auto timed = [](auto& run, std::vector<double>& into) {
        const auto start = Clock::now();
        const bool ok = run();
        into.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        return ok;
    };

    std::vector<double> ours;
    std::vector<double> plain;
    const int rounds = static_cast<int>(state.range(0));
    for (auto _ : state) {
        // Warm both paths once, then alternate which side goes first.
        if (!reference() || !install()) {
            state.SkipWithError("a run failed");
            break;
        }
        for (int round = 0; round < rounds; ++round) {
            const bool ok = round % 2 == 0 ? timed(reference, plain) && timed(install, ours)
                                           : timed(install, ours) && timed(reference, plain);
            if (!ok) {
                state.SkipWithError("a run failed");
                break;
            }
        }
    }
    fs::remove_all(dir);
    if (ours.empty() || plain.empty()) return;
    state.counters["install_ms"] = median(ours);
    state.counters["reference_ms"] = median(plain);
    state.counters["x_reference"] = median(ours) / median(plain);
}

}  // namespace

BENCHMARK(BM_InstallSamplePlugin)->Arg(41)->Iterations(1)->Unit(benchmark::kMillisecond);

// The runner leaves SIGPIPE to the program: a host that ends without reading
// its whole request must make the write fail, not end the benchmark.
int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
