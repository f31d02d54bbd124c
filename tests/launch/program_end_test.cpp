// The real dovu on a display of the test's own, typed into with real keys,
// and then asked to end by a signal or found without its data folder.

#include <gtest/gtest.h>
#include <cstdlib>
#include <algorithm>
#include <sys/stat.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "launch/child_process.hpp"
#include "platform/file_lock.hpp"
#include "platform/temp_folder.hpp"
#include "ui/x_session.hpp"

// Only where the program itself is built (not in the core-only builds).
#ifdef DOVU_BINARY_PATH

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using dovu::testing::ChildProcess;

namespace {

// The first column of the first row of `sql` on the database (with its
// log, as the running program sees it), or none while it cannot be read.
std::optional<std::string> first_value(const fs::path& database, const std::string& sql) {
    sqlite3* db = nullptr;
    std::optional<std::string> value;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 1000);
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
            const unsigned char* text = sqlite3_column_text(stmt, 0);
            value = text != nullptr ? reinterpret_cast<const char*>(text) : "";
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return value;
}

bool lock_is_free(const fs::path& data) {
    auto lock = dovu::platform::FileLock::open(data / "dovu.lock");
    if (!lock) return false;
    auto taken = lock->try_lock_exclusive();
    return taken && *taken;
}

struct ProgramOnADisplay : dovu::testing::XSession {
    fs::path database() const { return data() / "dovu.sqlite3"; }
    fs::path note() const { return folder / "note.md"; }

    // Waits by the clock until `done` holds; false after `limit`.
    template <typename F>
    bool wait_until(F done, std::chrono::milliseconds limit = 20s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (done()) return true;
            std::this_thread::sleep_for(20ms);
        }
        return done();
    }
    // The text of the one note as the running program stored it.
    std::string stored_body() { return first_value(database(), "SELECT body FROM notes").value_or(""); }

    // Starts dovu on the note, brings its window to the keyboard and types
    // `text` into the note; returns once the store holds it. The first key
    // may come before the note is open: keys are typed until one lands.
    void start_and_type(ChildProcess& dovu, const std::string& text) {
        ASSERT_TRUE(dovu.started());
        const auto window = wait_for_window(dovu);
        ASSERT_TRUE(window) << "no dovu window: " << window.error();
        xdo({"mousemove", "--window", *window, "400", "300"});
        xdo({"windowfocus", "--sync", *window});
        ASSERT_TRUE(wait_until([&] {
            xdo({"type", "--", "x"});
            return wait_until([&] { return stored_body().find("\"x") != std::string::npos; }, 500ms);
        })) << "no key reached the note";
        ASSERT_TRUE(xdo({"type", "--delay", "30", "--", text}));
        ASSERT_TRUE(wait_until([&] { return stored_body().find(text) != std::string::npos; }))
            << "the typed text was not stored; the note holds " << stored_body();
    }
};

// Each of the three signals, sent right after typing, ends the program as
// closing its window does: exit status 0, the typed text in the database
// file itself (a copy without its log holds it), the lock free.
TEST_F(ProgramOnADisplay, AnEndSignalEndsTheProgramAsClosingTheWindowDoes) {
    struct Case {
        int signal_number;
        const char* name;
    };
    for (const Case c : {Case{SIGTERM, "SIGTERM"}, Case{SIGINT, "SIGINT"}, Case{SIGHUP, "SIGHUP"}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data());
        std::ofstream(note()) << "";
        ChildProcess dovu({DOVU_BINARY_PATH, note().string()}, environment());
        const std::string text = std::string(" ended by ") + c.name;
        start_and_type(dovu, text);
        if (HasFatalFailure()) return;
        ASSERT_EQ(::kill(dovu.pid(), c.signal_number), 0);
        const auto status = dovu.wait(30s);
        ASSERT_TRUE(status) << "dovu still ran 30 s after " << c.name;
        EXPECT_EQ(*status, 0) << dovu.read_stderr();

        const fs::path copy = folder / "copy";
        fs::remove_all(copy);
        fs::create_directories(copy);
        fs::copy_file(database(), copy / "dovu.sqlite3");
        const auto body = first_value(copy / "dovu.sqlite3", "SELECT body FROM notes");
        ASSERT_TRUE(body) << "the copy of dovu.sqlite3 holds no note";
        EXPECT_NE(body->find(text), std::string::npos) << *body;
        EXPECT_EQ(first_value(copy / "dovu.sqlite3", "PRAGMA integrity_check"), "ok");
        EXPECT_TRUE(lock_is_free(data()));
    }
}

// The data folder moved away while dovu runs: what is typed after that is
// saved where the folder is now, with the rest of its store, and a new
// start (which makes a new data folder at the path) runs on it alone: the
// first instance takes none of its requests and saves nothing there.
TEST_F(ProgramOnADisplay, AfterItsDataFolderIsMovedTheProgramSavesWhereItIsNow) {
    std::ofstream(note()) << "";
    ChildProcess first({DOVU_BINARY_PATH, note().string()}, environment());
    start_and_type(first, " before");
    if (HasFatalFailure()) return;
    const fs::path moved = folder / "moved";
    fs::rename(data(), moved);
    ASSERT_TRUE(xdo({"type", "--delay", "30", "--", " after"}));

    const fs::path other = folder / "other.md";
    std::ofstream(other) << "";
    ChildProcess second({DOVU_BINARY_PATH, other.string()}, environment());
    ASSERT_TRUE(wait_until([&] {
        return first_value(database(), "SELECT count(*) FROM note_paths WHERE path = '" + fs::canonical(other).string() + "'") ==
               std::optional<std::string>("1");
    })) << "the second start did not open its own request";
    EXPECT_EQ(first_value(database(), "SELECT count(*) FROM notes"), std::optional<std::string>("1"))
        << "the first instance wrote into the new data folder";

    for (ChildProcess* dovu : {&first, &second}) {
        ASSERT_EQ(::kill(dovu->pid(), SIGTERM), 0);
        const auto status = dovu->wait(30s);
        ASSERT_TRUE(status) << "dovu still ran 30 s after SIGTERM";
        EXPECT_EQ(*status, 0) << dovu->read_stderr();
    }
    const auto body = first_value(moved / "dovu.sqlite3", "SELECT body FROM notes");
    ASSERT_TRUE(body);
    EXPECT_NE(body->find(" before"), std::string::npos) << *body;
    EXPECT_NE(body->find(" before after"), std::string::npos) << "typed after the move and not saved: " << *body;
}

// The processes that hold a lock on the file with `inode` (from
// /proc/locks: "N: FLOCK ADVISORY WRITE pid maj:min:inode ...").
std::vector<pid_t> lock_holders(ino_t inode) {
    std::vector<pid_t> holders;
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, advisory, mode, pid, file;
        if (!(fields >> number >> kind)) continue;
        if (kind == "->") continue;  // a waiter
        if (!(fields >> advisory >> mode >> pid >> file)) continue;
        const auto colon = file.rfind(':');
        if (colon == std::string::npos) continue;
        if (std::strtoull(file.c_str() + colon + 1, nullptr, 10) == inode) holders.push_back(std::atoi(pid.c_str()));
    }
    return holders;
}

// dovu.lock removed while dovu runs and a second dovu started with a path
// at about the same moment (the removal up to a tenth of a second after the
// start, when the second may have opened the old file and waits for the
// hand-over), a few times over: never two programs writing one store. The
// second either hands its path over (and ends, the first opening it), or,
// when it took the lock at the path first, runs on it alone; a start never
// runs on a lock of a file that left its path.
TEST_F(ProgramOnADisplay, ALockFileRemovedAndASecondStartAtOnceNeverMakeTwoWriters) {
    std::ofstream(note()) << "";
    ChildProcess first({DOVU_BINARY_PATH, note().string()}, environment());
    start_and_type(first, " before");
    if (HasFatalFailure()) return;
    const std::chrono::milliseconds removed_after[] = {0ms, 30ms, 60ms, 100ms, 150ms};
    for (int trial = 0; trial < 5; ++trial) {
        SCOPED_TRACE("removed " + std::to_string(removed_after[trial].count()) + " ms after the second start");
        const fs::path other = folder / ("other " + std::to_string(trial) + ".md");
        std::ofstream(other) << "";
        ChildProcess second({DOVU_BINARY_PATH, other.string()}, environment());
        ASSERT_TRUE(second.started());
        // The user's removal, at its moment (not a wait for anything).
        std::this_thread::sleep_for(removed_after[trial]);
        fs::remove(data() / "dovu.lock");
        // Settled: the second ended, or it holds the lock at the path.
        std::optional<int> ended;
        const bool settled = wait_until([&] {
            if ((ended = second.wait(0ms))) return true;
            struct stat at_path {};
            if (::stat((data() / "dovu.lock").c_str(), &at_path) != 0) return false;
            const std::vector<pid_t> holders = lock_holders(at_path.st_ino);
            return std::find(holders.begin(), holders.end(), second.pid()) != holders.end() &&
                   wait_for_window(second).has_value();
        }, 30s);
        ASSERT_TRUE(settled) << "the second start neither ended nor holds the lock at the path";
        if (ended) {
            EXPECT_EQ(*ended, 0) << second.read_stderr();
            // Handed over: the first opened its path.
            EXPECT_TRUE(wait_until([&] {
                return first_value(database(), "SELECT count(*) FROM note_paths WHERE path = '" +
                                                   fs::canonical(other).string() + "'") == std::optional<std::string>("1");
            })) << "the first did not open the path handed over";
            continue;
        }
        // The second runs on the lock at the path: the first no longer
        // holds it, and no other process does.
        struct stat at_path {};
        ASSERT_EQ(::stat((data() / "dovu.lock").c_str(), &at_path), 0);
        const std::vector<pid_t> holders = lock_holders(at_path.st_ino);
        EXPECT_EQ(holders, std::vector<pid_t>{second.pid()});
        ASSERT_EQ(::kill(second.pid(), SIGTERM), 0);
        EXPECT_TRUE(second.wait(30s).has_value());
        break;
    }
    ASSERT_EQ(::kill(first.pid(), SIGTERM), 0);
    EXPECT_TRUE(first.wait(30s).has_value());
}

// The CPU time the process `pid` has used so far, in seconds (user and
// system, from /proc), or none when it cannot be read.
std::optional<double> cpu_seconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return std::nullopt;
    // The fields after the command name (which may hold spaces) in its
    // parentheses; utime and stime are fields 14 and 15 of the line.
    const auto end = line.rfind(')');
    if (end == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(end + 2));
    std::string field;
    double ticks = 0;
    for (int n = 3; n <= 15 && fields >> field; ++n) {
        if (n >= 14) ticks += std::stod(field);
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string text;
    std::getline(in, text);
    return text;
}

// Another program holds a read snapshot of dovu.sqlite3 while keys are typed
// and for seconds after: dovu costs a small share of a core meanwhile (its
// copies into the file wait between tries instead of trying again at once),
// and soon after the reader ends the file alone, without its log, holds
// every key.
TEST_F(ProgramOnADisplay, AReaderBesideTheStoreCostsNoCoreAndTheKeysReachTheFileAfterIt) {
    std::ofstream(note()) << "";
    ChildProcess dovu({DOVU_BINARY_PATH, note().string()}, environment());
    start_and_type(dovu, " before");
    if (HasFatalFailure()) return;

    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open_v2(database().c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    struct Close {
        sqlite3* db;
        ~Close() { sqlite3_close(db); }
    } close_reader{reader};
    // A read transaction keeps its snapshot until it ends.
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM notes;", nullptr, nullptr, nullptr), SQLITE_OK);
    const std::string text = " typed beside a reader";
    ASSERT_TRUE(xdo({"type", "--delay", "30", "--", text}));
    ASSERT_TRUE(wait_until([&] { return stored_body().find(text) != std::string::npos; }))
        << "the typed text was not stored; the note holds " << stored_body();

    // The reader holds its snapshot for a few seconds more while nothing is
    // typed: the hold is the situation under test, not a wait for anything.
    const auto cpu_before = cpu_seconds(dovu.pid());
    ASSERT_TRUE(cpu_before);
    const auto held_from = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(4s);
    const auto cpu_after = cpu_seconds(dovu.pid());
    ASSERT_TRUE(cpu_after);
    const double held_for = std::chrono::duration<double>(std::chrono::steady_clock::now() - held_from).count();
    const double share = (*cpu_after - *cpu_before) / held_for;
    EXPECT_LT(share, 0.05) << "dovu used " << share * 100 << " % of a core while the reader held the file; load "
                           << load_average();

    ASSERT_EQ(sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    // The file alone: a copy of it without its log.
    const fs::path alone = folder / "alone";
    auto file_alone_holds = [&] {
        fs::remove_all(alone);
        fs::create_directories(alone);
        std::error_code ec;
        fs::copy_file(database(), alone / "dovu.sqlite3", ec);
        const auto body = first_value(alone / "dovu.sqlite3", "SELECT body FROM notes");
        return !ec && body && body->find(text) != std::string::npos;
    };
    // The copy is tried again within the checkpoints' spacing (0.75 s); the
    // rest is room for a busy machine.
    EXPECT_TRUE(wait_until(file_alone_holds, 3s)) << "3 s after the reader ended, dovu.sqlite3 alone lacked the keys";

    ASSERT_EQ(::kill(dovu.pid(), SIGTERM), 0);
    const auto status = dovu.wait(30s);
    ASSERT_TRUE(status) << "dovu still ran 30 s after SIGTERM";
    EXPECT_EQ(*status, 0) << dovu.read_stderr();
}

}  // namespace

#endif  // DOVU_BINARY_PATH
