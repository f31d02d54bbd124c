// Two rules of the source tree that no behaviour shows at once: only the
// platform layer (src/platform) calls the file system through
// std::filesystem, and only src/clock reads the system's clocks; everything
// else takes a platform function or a Clock it can be given (so tests drive
// time and a link check cannot be bypassed by a direct call).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// "file:line: text" for every line of the program's sources outside `allowed`
// (a folder below src/) that matches `pattern`.
std::vector<std::string> offending_lines(const std::regex& pattern, const std::string& allowed) {
    const fs::path src = fs::path(DOVU_SOURCE_DIR) / "src";
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        if (!entry.is_regular_file()) continue;
        const fs::path& path = entry.path();
        if (path.extension() != ".cpp" && path.extension() != ".hpp") continue;
        const std::string relative = path.lexically_relative(src).generic_string();
        if (relative.starts_with(allowed + "/")) continue;
        std::ifstream in(path);
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            const std::string code = line.substr(0, line.find("//"));
            if (std::regex_search(code, pattern)) found.push_back(relative + ":" + std::to_string(number) + ": " + line);
        }
    }
    return found;
}

std::string joined(const std::vector<std::string>& lines) {
    std::ostringstream out;
    for (const std::string& line : lines) out << line << '\n';
    return out.str();
}

TEST(LayerRules, OnlyThePlatformLayerCallsTheFileSystemThroughStdFilesystem) {
    const std::regex call(
        R"((std::filesystem|\bfs)::(exists|is_regular_file|is_directory|is_symlink|canonical|weakly_canonical|)"
        R"(remove|remove_all|rename|create_directory|create_directories|read_symlink|directory_iterator|)"
        R"(recursive_directory_iterator|status|symlink_status|file_size|last_write_time|current_path|copy|)"
        R"(copy_file|permissions|equivalent|resize_file|create_symlink|create_hard_link)\b)");
    const auto found = offending_lines(call, "platform");
    EXPECT_TRUE(found.empty()) << joined(found);
}

// Every way of reading the time: the standard clocks, C's and POSIX's calls
// and Qt's current times and timers.
const std::regex& clock_read() {
    static const std::regex read(
        R"(\w*clock::now\b|this_thread::sleep_|(^|[^\w.>:])(std::|::)?time\s*\(\s*(nullptr|NULL|0|&\s*\w+)\s*\)|)"
        R"((^|[^\w:])(std::|::)clock\s*\(\s*\)|)"
        R"(\b(gettimeofday|clock_gettime|timespec_get|ftime)\s*\(|)"
        R"(\bQ(Date|Time|DateTime)::current\w*|\bQElapsedTimer\b|\bQDeadlineTimer\b)");
    return read;
}

TEST(LayerRules, OnlyTheClockReadsTheSystemsClocks) {
    const auto found = offending_lines(clock_read(), "clock");
    EXPECT_TRUE(found.empty()) << joined(found);
}

// The rule above finds what it should, and not what only looks like it.
TEST(LayerRules, TheClockRuleKnowsTheWaysOfReadingTheTime) {
    struct Case {
        const char* line;
        bool read;
    };
    const Case cases[] = {
        {"auto t = std::chrono::steady_clock::now();", true},
        {"auto t = std::chrono::system_clock::now();", true},
        {"auto t = std::chrono::utc_clock::now();", true},
        {"auto t = fs::file_time_type::clock::now();", true},
        {"std::this_thread::sleep_for(ms);", true},
        {"const std::time_t now = std::time(nullptr);", true},
        {"return time(NULL);", true},
        {"::time(&now);", true},
        {"auto ticks = std::clock();", true},
        {"gettimeofday(&tv, nullptr);", true},
        {"clock_gettime(CLOCK_MONOTONIC, &ts);", true},
        {"auto now = QDateTime::currentDateTime();", true},
        {"auto ms = QDateTime::currentMSecsSinceEpoch();", true},
        {"QElapsedTimer timer;", true},
        {"const Clock& clock = session.clock();", false},
        {"const Clock& clock() const { return clock_; }", false},
        {"deadline = stream.clock().now() + limit;", false},
        {"allow(SCMP_SYS(clock_gettime));", false},
        {"std::int64_t now = store.clock().unix_seconds();", false},
        {"std::string local_time_text(std::int64_t unix_seconds);", false},
        {"localtime_r(&when, &local);", false},
        {"auto t = modified_time(path);", false},
    };
    for (const Case& c : cases) EXPECT_EQ(std::regex_search(c.line, clock_read()), c.read) << c.line;
}

TEST(LayerRules, CoreCodeLeavesStandardErrorToItsCallers) {
    // The window and main own the program's output; the plug-in host owns its
    // own. Core code returns what it has to tell. The one exception is a fault
    // of the build or the system that stops the program on the spot.
    const std::regex write(R"(\bstderr\b|std::cerr\b|std::clog\b|std::cout\b)");
    std::vector<std::string> found;
    for (std::string& line : offending_lines(write, "ui")) {
        const bool own_output = line.starts_with("bin/") || line.starts_with("main.cpp:");
        const bool stops_here = line.starts_with("platform/random.cpp:") || line.starts_with("i18n/i18n.cpp:");
        if (!own_output && !stops_here) found.push_back(std::move(line));
    }
    EXPECT_TRUE(found.empty()) << joined(found);
}

}  // namespace
