// Rules of the source tree that no behaviour shows at once: only the
// platform layer (src/platform) calls the file system through
// std::filesystem, and only src/clock reads the system's clocks; everything
// else takes a platform function or a Clock it can be given (so tests drive
// time and a link check cannot be bypassed by a direct call). The window's
// folders include one way, the helpers at its top include one another
// without a circle, and only src/jobs fans work out over threads.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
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

// The window's folders, lowest first: a file includes only from its own
// folder or one below, so each folder can be read, tested and changed
// knowing only what lies under it. The files at the top of src/ui are the
// small helpers everything uses (texts, accessibility, the theme, ...),
// except the window's own top files, which sit above every folder (the
// Workspace's parts, in workspace/, sit right below them). Folders
// on one level are peers and do not include each other.
struct UiPlace {
    int level = -1;     // -1: a folder not placed in the order
    std::string group;  // the folder, or the helpers' or the window's
};

UiPlace ui_place(std::string_view file) {
    const std::size_t slash = file.find('/');
    if (slash == std::string_view::npos) {
        const std::string_view stem = file.substr(0, file.rfind('.'));
        // The workspace view's files (workspace_view.cpp and its parts, refresh,
        // focus and prompts files) are one view.
        const bool window = stem == "workspace" || stem == "main_window" || stem == "workspace_view" ||
                            stem.starts_with("workspace_view_") || stem == "listed_note";
        return window ? UiPlace{10, "the window's top files"} : UiPlace{0, "the helpers at the top of src/ui"};
    }
    const std::string folder(file.substr(0, slash));
    struct Level {
        const char* folder;
        int level;
    };
    static const Level order[] = {
        {"widgets", 1},  {"editor", 2},        {"panels", 3},  {"state", 4}, {"hosting", 5},
        {"comments", 6}, {"notifications", 7}, {"plugins", 7}, {"views", 8}, {"workspace", 9},
    };
    for (const Level& l : order)
        if (folder == l.folder) return UiPlace{l.level, folder};
    return UiPlace{-1, folder};
}

// Why `file` (a path below src/ui) may not include `included` (another), or
// nothing when it may.
std::string ui_include_fault(std::string_view file, std::string_view included) {
    const UiPlace from = ui_place(file);
    const UiPlace to = ui_place(included);
    if (from.level < 0) return "the folder " + from.group + " has no place in the order of the window's folders";
    if (to.level < 0) return "the folder " + to.group + " has no place in the order of the window's folders";
    if (to.level > from.level) return from.group + " includes upward from " + to.group;
    if (to.level == from.level && to.group != from.group) return from.group + " includes its peer " + to.group;
    return {};
}

TEST(LayerRules, TheWindowsFoldersIncludeOneWay) {
    const fs::path ui = fs::path(DOVU_SOURCE_DIR) / "src" / "ui";
    const std::regex include(R"(^\s*#\s*include\s*["<]ui/([^">]+)[">])");
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(ui)) {
        if (!entry.is_regular_file()) continue;
        const fs::path& path = entry.path();
        if (path.extension() != ".cpp" && path.extension() != ".hpp") continue;
        const std::string relative = path.lexically_relative(ui).generic_string();
        std::ifstream in(path);
        std::string line;
        std::smatch match;
        for (int number = 1; std::getline(in, line); ++number) {
            if (!std::regex_search(line, match, include)) continue;
            const std::string fault = ui_include_fault(relative, match[1].str());
            if (!fault.empty()) found.push_back("ui/" + relative + ":" + std::to_string(number) + ": " + fault + ": " + line);
        }
    }
    EXPECT_TRUE(found.empty()) << joined(found);
}

// The rule above refuses what it should, and lets the rest be.
TEST(LayerRules, TheFolderRuleKnowsUpFromDown) {
    struct Case {
        const char* file;
        const char* included;
        bool allowed;
    };
    const Case cases[] = {
        {"views/sidebar_view.cpp", "state/sidebar.hpp", true},
        {"hosting/shared_tree/shared_tree_rows.hpp", "state/sidebar.hpp", true},
        {"state/sidebar.cpp", "state/note_index.hpp", true},
        {"state/sidebar_row.hpp", "panels/note_lists.hpp", true},
        {"hosting/shared_tree/shared_folder_list.hpp", "state/sidebar.hpp", true},
        {"comments/comments_panel.cpp", "widgets/rows.hpp", true},
        {"widgets/rows.cpp", "theme_apply.hpp", true},
        {"text.cpp", "text.hpp", true},
        {"main_window.cpp", "views/note_view.hpp", true},
        {"main_window.hpp", "workspace.hpp", true},
        {"workspace_view.cpp", "views/sidebar_view.hpp", true},
        {"workspace_view_parts.cpp", "views/sidebar_view.hpp", true},
        {"workspace_view.hpp", "workspace.hpp", true},
        {"listed_note.cpp", "workspace.hpp", true},
        {"workspace.hpp", "workspace/path_checks.hpp", true},
        {"workspace/path_checks.hpp", "state/path_check.hpp", true},
        {"workspace/pages.cpp", "hosting/shared_tree/shared_tree_rows.hpp", true},
        {"workspace/note_actions.hpp", "workspace/note_selection.hpp", true},
        {"workspace/sidebar.cpp", "workspace.hpp", false},
        {"workspace/note_selection.cpp", "listed_note.hpp", false},
        {"views/note_view.cpp", "workspace/path_checks.hpp", false},
        {"plugins/plugin_manager.cpp", "workspace/messages.hpp", false},
        {"state/sidebar.cpp", "hosting/shared_tree/shared_tree.hpp", false},
        {"state/sidebar.cpp", "hosting/shared_tree/shared_tree_rows.hpp", false},
        {"state/listed_note.cpp", "workspace.hpp", false},
        {"panels/note_lists.cpp", "workspace.hpp", false},
        {"panels/note_tree.cpp", "state/tree_sidebar_rows.hpp", false},
        {"plugins/plugin_engine.hpp", "notifications/inbox_engine.hpp", false},
        {"views/settings_page_view.cpp", "main_window.hpp", false},
        {"views/sidebar_view.cpp", "workspace_view.hpp", false},
        {"widgets/dialogs.cpp", "views/note_view.hpp", false},
        {"editor/editor_view.cpp", "panels/layout.hpp", false},
        {"theme_apply.cpp", "editor/block_painter.hpp", false},
        {"text.cpp", "workspace.hpp", false},
        {"plugins/plugin_window.cpp", "notifications/inbox_model.hpp", false},
        {"notifications/inbox_popover.cpp", "plugins/plugin_manager.hpp", false},
        {"gadgets/clock_face.cpp", "text.hpp", false},
        {"state/sidebar.cpp", "gadgets/clock_face.hpp", false},
    };
    for (const Case& c : cases) EXPECT_EQ(ui_include_fault(c.file, c.included).empty(), c.allowed) << c.file << " -> " << c.included;
}

// The helpers at the top of src/ui, which every folder uses, include one
// another one way too: a helper (its header and its source together) never
// includes, through any chain, one that includes it back, so each can be
// read and tested on what lies under it. The circles of `includes` (file ->
// the files it includes, each named by its path without extension), each as
// "a -> b -> a".
std::vector<std::string> include_circles(const std::map<std::string, std::set<std::string>>& includes) {
    std::vector<std::string> circles;
    std::map<std::string, int> state;  // 1: on the path walked now, 2: done
    std::vector<std::string> path;
    std::function<void(const std::string&)> walk = [&](const std::string& file) {
        state[file] = 1;
        path.push_back(file);
        if (const auto at = includes.find(file); at != includes.end()) {
            for (const std::string& next : at->second) {
                if (state[next] == 1) {
                    std::string circle;
                    for (auto it = std::find(path.begin(), path.end(), next); it != path.end(); ++it) circle += *it + " -> ";
                    circles.push_back(circle + next);
                } else if (state[next] == 0) {
                    walk(next);
                }
            }
        }
        path.pop_back();
        state[file] = 2;
    };
    for (const auto& [file, included] : includes)
        if (state[file] == 0) walk(file);
    return circles;
}

TEST(LayerRules, TheHelpersAtTheTopOfTheWindowIncludeWithoutACircle) {
    const fs::path ui = fs::path(DOVU_SOURCE_DIR) / "src" / "ui";
    const std::regex include(R"(^\s*#\s*include\s*["<]ui/([^">/]+)\.[a-z]+[">])");
    auto helper = [](const std::string& file) { return ui_place(file + ".hpp").level == 0; };
    std::map<std::string, std::set<std::string>> includes;
    for (const auto& entry : fs::directory_iterator(ui)) {
        if (!entry.is_regular_file()) continue;
        const fs::path& path = entry.path();
        if (path.extension() != ".cpp" && path.extension() != ".hpp") continue;
        const std::string file = path.stem().string();
        if (!helper(file)) continue;
        std::set<std::string>& of_file = includes[file];
        std::ifstream in(path);
        std::string line;
        std::smatch match;
        while (std::getline(in, line)) {
            if (!std::regex_search(line, match, include)) continue;
            const std::string included = match[1].str();
            if (included != file && helper(included)) of_file.insert(included);
        }
    }
    EXPECT_TRUE(include_circles(includes).empty()) << joined(include_circles(includes));
}

TEST(LayerRules, TheCircleRuleFindsACircleOfAnyLength) {
    using Includes = std::map<std::string, std::set<std::string>>;
    struct Case {
        const char* what;
        Includes includes;
        std::vector<std::string> circles;
    };
    const Case cases[] = {
        {"one way", {{"text", {}}, {"outside_text", {"text"}}, {"paths_from_window", {"outside_text", "text"}}}, {}},
        {"two files", {{"outside_text", {"text"}}, {"text", {"outside_text"}}}, {"outside_text -> text -> outside_text"}},
        {"three files", {{"a", {"b"}}, {"b", {"c"}}, {"c", {"a"}}, {"d", {"a"}}}, {"a -> b -> c -> a"}},
        {"two circles", {{"a", {"b"}}, {"b", {"a"}}, {"c", {"d"}}, {"d", {"c"}}}, {"a -> b -> a", "c -> d -> c"}},
    };
    for (const Case& c : cases) EXPECT_EQ(include_circles(c.includes), c.circles) << c.what;
}

// Work spread over threads goes through src/jobs (parallel_for, Ahead,
// the background jobs), which always let the caller take part and so
// finish when the system refuses a thread. A fan-out made by hand (a
// std::async, or a row of threads started together) is what this finds;
// one long-lived thread of its own (a checkpoint writer, a host's accept
// loop, a connection's thread) is not a fan-out.
const std::regex& hand_made_fan_out() {
    static const std::regex fan_out(R"(\bstd::async\b|\bstd::(vector|array)\s*<\s*std::j?thread\s*[>,])");
    return fan_out;
}

TEST(LayerRules, OnlyTheJobsFanWorkOutOverThreads) {
    const auto found = offending_lines(hand_made_fan_out(), "jobs");
    EXPECT_TRUE(found.empty()) << joined(found);
}

TEST(LayerRules, TheFanOutRuleKnowsAFanOutFromAThreadOfItsOwn) {
    struct Case {
        const char* line;
        bool fan_out;
    };
    const Case cases[] = {
        {"auto opening = std::async(std::launch::async, open);", true},
        {"std::future<Tree> tree = std::async(build);", true},
        {"std::vector<std::jthread> helpers;", true},
        {"std::vector<std::thread> threads(count);", true},
        {"std::array<std::jthread, 4> helpers;", true},
        {"std::thread thread_;", false},
        {"std::jthread reader(std::move(read_task));", false},
        {"session->accept_thread_ = std::thread(accept_guests, std::move(accept));", false},
        {"std::thread::id owner_;", false},
        {"jobs::Ahead<PathTree> loaded_tree_;", false},
        {"jobs::parallel_for(pieces, 4, gather);", false},
        {"std::vector<std::thread::id> owners;", false},
    };
    for (const Case& c : cases) EXPECT_EQ(std::regex_search(c.line, hand_made_fan_out()), c.fan_out) << c.line;
}

// The start-up's own work ahead (the store's reading, the fonts) is the
// kind that must still be done when the system refuses a thread, so it goes
// through src/jobs too: the program's start starts no thread by hand.
const std::regex& thread_started_by_hand() {
    static const std::regex started(R"(\bstd::(j?thread|packaged_task)\b(?!::id)|\bpthread_create\b)");
    return started;
}

TEST(LayerRules, TheStartUpStartsNoThreadByHand) {
    std::vector<std::string> found;
    for (std::string& line : offending_lines(thread_started_by_hand(), "jobs"))
        if (line.starts_with("main.cpp:")) found.push_back(std::move(line));
    EXPECT_TRUE(found.empty()) << joined(found);
}

TEST(LayerRules, TheStartUpThreadRuleKnowsAThreadStartedByHand) {
    struct Case {
        const char* line;
        bool by_hand;
    };
    const Case cases[] = {
        {"std::jthread fonts([] { FcInit(); });", true},
        {"std::thread reader(std::move(read_task));", true},
        {"std::packaged_task<Result<StoredState>*()> read_task([&] {", true},
        {"pthread_create(&id, nullptr, run, nullptr);", true},
        {"jobs::Ahead<void> fonts([] { FcInit(); });", false},
        {"const std::thread::id caller = std::this_thread::get_id();", false},
        {"std::this_thread::yield();", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::regex_search(c.line, thread_started_by_hand()), c.by_hand) << c.line;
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
