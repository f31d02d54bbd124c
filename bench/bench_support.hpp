#pragma once
// What every benchmark program here shares: timing one run of some work,
// medians, sides taking turns over interleaved rounds, the counters of a
// comparison, "--name value" options, a temporary folder, quiet child
// processes, the load average, and Google Benchmark's main.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <map>
#include <optional>
#include <ratio>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/temp_folder.hpp"

extern char** environ;

namespace dovu::bench {

// User and system time of the whole process `pid`, in milliseconds; none
// when it is gone.
inline std::optional<double> cpu_ms(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return std::nullopt;
    // The command name is in parentheses and may hold spaces: fields are
    // counted after its closing one.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // State is field 3; utime and stime fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
        if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
    }
    return static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

using SteadyClock = std::chrono::steady_clock;

// How long one run of `work` took, in units of `Period` seconds.
template <class Period, class Work>
double time_of(Work&& work) {
    const auto start = SteadyClock::now();
    work();
    return std::chrono::duration<double, Period>(SteadyClock::now() - start).count();
}

template <class Work>
double time_seconds(Work&& work) {
    return time_of<std::ratio<1>>(work);
}

template <class Work>
double time_ms(Work&& work) {
    return time_of<std::milli>(work);
}

template <class Work>
double time_us(Work&& work) {
    return time_of<std::micro>(work);
}

// The middle value (the mean of the two middle ones for an even count); 0
// when there are none.
inline double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs every side once; at turn t it is side (t + round) % n. The order turns
// from round to round, so that no side always goes first or always comes
// right after the same other side (with two sides: a, b, then b, a).
template <class... Sides>
void in_turns(std::size_t round, Sides&&... sides) {
    constexpr std::size_t n = sizeof...(Sides);
    for (std::size_t turn = 0; turn < n; ++turn) {
        const std::size_t which = (turn + round) % n;
        std::size_t index = 0;
        ((index++ == which ? (void)sides() : (void)0), ...);
    }
}

// The counters of a comparison: the median of each side and their ratio
// (ours over the reference).
inline void count_medians(benchmark::State& state, const std::string& ours_name, const std::vector<double>& ours,
                          const std::string& reference_name, const std::vector<double>& reference,
                          const std::string& ratio_name) {
    state.counters[ours_name] = median(ours);
    state.counters[reference_name] = median(reference);
    state.counters[ratio_name] = median(ours) / median(reference);
}

// Options given as "--name value" pairs, each name one of `names`. Anything
// else is reported on standard error and ends the program with status 2.
class Options {
public:
    Options(int argc, char** argv, std::initializer_list<std::string_view> names) {
        bool ok = true;
        for (int i = 1; i < argc; i += 2) {
            const std::string_view name = argv[i];
            if (std::find(names.begin(), names.end(), name) == names.end()) {
                std::fprintf(stderr, "unknown option %s\n", argv[i]);
                ok = false;
            } else if (i + 1 >= argc) {
                std::fprintf(stderr, "option %s needs a value\n", argv[i]);
                ok = false;
            } else {
                values_[std::string(name)] = argv[i + 1];
            }
        }
        if (!ok) std::exit(2);
    }

    // The value given for `name`, or none.
    std::optional<std::string> text(std::string_view name) const {
        const auto found = values_.find(std::string(name));
        if (found == values_.end()) return std::nullopt;
        return found->second;
    }

    // A count given for `name` (at least 1), or `fallback`.
    int count(std::string_view name, int fallback) const {
        const auto value = text(name);
        return value ? std::max(1, std::atoi(value->c_str())) : fallback;
    }

private:
    std::map<std::string, std::string> values_;
};

// The tests' temporary folder, for a program that cannot go on without it:
// one that cannot be made ends the program.
class TempFolder : public testing::TempFolder {
public:
    TempFolder() {
        if (path().empty()) {
            std::fprintf(stderr, "cannot make a temporary folder\n");
            std::exit(1);
        }
    }
};

// Runs `argv` (the program looked up on PATH) with standard output and error
// to /dev/null and waits for it; its exit status, or none when it could not
// be started or was ended by a signal.
inline std::optional<int> run_quietly(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int started = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) return std::nullopt;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    if (!WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
}

// The first three fields of /proc/loadavg: how busy the machine was.
inline std::string load_average() {
    std::FILE* f = std::fopen("/proc/loadavg", "r");
    if (f == nullptr) return "unknown";
    double one = 0, five = 0, fifteen = 0;
    const int got = std::fscanf(f, "%lf %lf %lf", &one, &five, &fifteen);
    std::fclose(f);
    if (got != 3) return "unknown";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", one, five, fifteen);
    return text;
}

// Google Benchmark's main, for a program that does its own set-up first;
// 1 when an argument is not one of Google Benchmark's.
inline int run_benchmarks(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace dovu::bench
