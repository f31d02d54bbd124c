// Installing the sample plug-in package (reading and checking the ZIP,
// registering it in the sandboxed host, storing the package file) beside the
// least the same work needs: unzipping the same ZIP with libzip alone and one
// sandboxed host run of the same registration. And the reading and checking
// alone beside the plain unzip, where the host's start-up does not hide it.
// The two sides alternate over the rounds; the medians and their ratio are
// reported as counters.

#include <benchmark/benchmark.h>

#include <zip.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "plugins/host_runner.hpp"
#include "plugins/installed.hpp"
#include "plugins/package.hpp"
#include "sample_package.hpp"

namespace {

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

void BM_InstallSamplePlugin(benchmark::State& state) {
    const std::string zip = dovu::test::sample_zip();
    dovu::plugins::RunnerOptions options;
    options.host = DOVU_PLUGIN_HOST_PATH;
    const dovu::bench::TempFolder temp;
    const fs::path& dir = temp.path();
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
    bool ok = true;
    auto timed = [&ok](auto& run, std::vector<double>& into) {
        if (ok) into.push_back(dovu::bench::time_ms([&] { ok = run(); }));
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
            dovu::bench::in_turns(static_cast<std::size_t>(round), [&] { timed(reference, plain); },
                                  [&] { timed(install, ours); });
            if (!ok) {
                state.SkipWithError("a run failed");
                break;
            }
        }
    }
    if (ours.empty() || plain.empty()) return;
    dovu::bench::count_medians(state, "install_ms", ours, "reference_ms", plain, "x_reference");
}

// Reading and checking the sample package against unzipping it with libzip
// alone; each timed run reads the package `batch` times.
void BM_ReadSamplePackage(benchmark::State& state) {
    const std::string zip = dovu::test::sample_zip();
    constexpr int batch = 200;
    bool ok = true;
    auto reference = [&] {
        for (int i = 0; i < batch; ++i) {
            auto files = unzip(zip);
            benchmark::DoNotOptimize(files);
        }
    };
    auto read = [&] {
        for (int i = 0; i < batch; ++i) {
            auto package = dovu::plugins::read_plugin_package(zip);
            ok = ok && package.has_value();
            benchmark::DoNotOptimize(package);
        }
    };
    std::vector<double> ours;
    std::vector<double> plain;
    const int rounds = static_cast<int>(state.range(0));
    for (auto _ : state) {
        reference();
        read();
        for (int round = 0; round < rounds; ++round) {
            dovu::bench::in_turns(static_cast<std::size_t>(round),
                                  [&] { plain.push_back(dovu::bench::time_us(reference) / batch); },
                                  [&] { ours.push_back(dovu::bench::time_us(read) / batch); });
        }
    }
    if (!ok) {
        state.SkipWithError("the sample package was refused");
        return;
    }
    dovu::bench::count_medians(state, "read_us", ours, "unzip_us", plain, "x_reference");
}

}  // namespace

BENCHMARK(BM_InstallSamplePlugin)->Arg(41)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadSamplePackage)->Arg(31)->Iterations(1)->Unit(benchmark::kMillisecond);

// The runner leaves SIGPIPE to the program: a host that ends without reading
// its whole request must make the write fail, not end the benchmark.
int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    return dovu::bench::run_benchmarks(argc, argv);
}
