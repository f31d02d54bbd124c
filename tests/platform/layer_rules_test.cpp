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

TEST(LayerRules, OnlyTheClockReadsTheSystemsClocks) {
    const std::regex read(R"((steady_clock|system_clock|high_resolution_clock)::now\b|this_thread::sleep_)");
    const auto found = offending_lines(read, "clock");
    EXPECT_TRUE(found.empty()) << joined(found);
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
