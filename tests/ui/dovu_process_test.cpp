// The dovu program itself, started as a real process on a fresh data folder.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "i18n/i18n.hpp"
#include "launch/child_process.hpp"
#include "platform/file_lock.hpp"
#include "platform/temp_folder.hpp"
#include "support/wait_until.hpp"

namespace fs = std::filesystem;
using dovu::testing::ChildProcess;
using dovu::testing::TempFolder;

namespace {

ChildProcess::Options environment(const fs::path& data, const char* language = "en_US.UTF-8") {
    ChildProcess::Options options;
    options.env["DOVU_DATA_DIR"] = data.string();
    options.env["QT_QPA_PLATFORM"] = "offscreen";
    options.env["LANGUAGE"] = std::nullopt;
    options.env["LC_ALL"] = std::nullopt;
    options.env["LC_MESSAGES"] = std::nullopt;
    options.env["LANG"] = language;
    return options;
}

std::vector<std::string> args(std::initializer_list<std::string> rest) {
    std::vector<std::string> a{DOVU_BINARY_PATH};
    a.insert(a.end(), rest);
    return a;
}

// Runs one SQL query on the database and returns the first column of each row.
std::vector<std::string> query(const fs::path& db_path, const char* sql) {
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return out;
    }
    sqlite3_busy_timeout(db, 1000);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK) {
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            const unsigned char* text = sqlite3_column_text(stmt, 0);
            out.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
        }
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return out;
}

bool lock_is_held(const fs::path& data) {
    auto lock = dovu::platform::FileLock::open(data / "dovu.lock");
    if (!lock) return false;
    auto taken = lock->try_lock_exclusive();
    return taken && !*taken;  // our own attempt is released as `lock` closes
}

// Waits until the instance runs: the lock is held and the store has been
// brought to its version.
::testing::AssertionResult wait_until_running(const fs::path& data) {
    return dovu::testing::wait_until(
        "the instance to hold the lock and bring its store to version 3",
        [&] {
            return lock_is_held(data) && fs::exists(data / "dovu.sqlite3") &&
                   query(data / "dovu.sqlite3", "PRAGMA user_version") == std::vector<std::string>{"3"};
        },
        {.limit = std::chrono::seconds(60), .seen = [&] {
             std::string seen = lock_is_held(data) ? "the lock held" : "the lock free";
             if (!fs::exists(data / "dovu.sqlite3")) return seen + ", no store";
             for (const std::string& version : query(data / "dovu.sqlite3", "PRAGMA user_version"))
                 seen += ", store version " + version;
             return seen;
         }});
}

}  // namespace

TEST(DovuProgram, TwoArgumentsPrintUsageAndTouchNothing) {
    struct Case {
        const char* lang;
        dovu::Language language;
    };
    for (Case c : {Case{"en_US.UTF-8", dovu::Language::English}, Case{"ko_KR.UTF-8", dovu::Language::Korean}}) {
        TempFolder dir;
        const fs::path data = dir / "data";
        ChildProcess dovu(args({"/a", "/b"}), environment(data, c.lang));
        ASSERT_EQ(dovu.wait(), 1);
        EXPECT_EQ(dovu.read_stderr(),
                  "Error: " + std::string(dovu::translate_in(c.language, "startup.usage")) + "\n");
        EXPECT_FALSE(fs::exists(data));
    }
    EXPECT_EQ(dovu::translate_in(dovu::Language::English, "startup.usage"), "Usage: dovu [path]");
}

TEST(DovuProgram, FirstStartCreatesTheStoreAndASecondStartHandsItsPathOver) {
    TempFolder dir;
    const fs::path data = dir / "data";
    ChildProcess first(args({}), environment(data));
    ASSERT_TRUE(wait_until_running(data)) << first.stderr_so_far();
    EXPECT_EQ(query(data / "dovu.sqlite3", "PRAGMA user_version"), std::vector<std::string>{"3"});

    // Without a path: ends at once, nothing handed over.
    ChildProcess plain(args({}), environment(data));
    EXPECT_EQ(plain.wait(), 0);
    EXPECT_EQ(plain.read_stderr(), "");

    // With a path: the running instance takes it and opens its note.
    const fs::path file = dir / "some file.md";
    std::ofstream(file) << "# Some file";
    // Exit code 0 says the running instance took the request within the
    // second one's own wait (how fast is no matter for a test).
    ChildProcess second(args({file.string()}), environment(data));
    EXPECT_EQ(second.wait(std::chrono::seconds(30)), 0);
    std::vector<std::string> paths;
    EXPECT_TRUE(dovu::testing::wait_until("the handed-over path to be linked", [&] {
        paths = query(data / "dovu.sqlite3", "SELECT path FROM note_paths");
        return !paths.empty();
    }));
    EXPECT_EQ(paths, std::vector<std::string>{fs::canonical(file).string()});
    std::vector<std::string> inbox;
    for (const auto& e : fs::directory_iterator(data / "inbox")) inbox.push_back(e.path().filename().string());
    EXPECT_TRUE(inbox.empty());
    EXPECT_TRUE(first.wait(std::chrono::milliseconds(0)) == std::nullopt);  // still running
}

TEST(DovuProgram, NewerDatabaseIsFatalAndLeavesTheLockFree) {
    TempFolder dir;
    const fs::path data = dir / "data";
    fs::create_directories(data);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((data / "dovu.sqlite3").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version = 4;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    ChildProcess dovu(args({}), environment(data));
    ASSERT_EQ(dovu.wait(), 1);
    const std::string err = dovu.read_stderr();
    EXPECT_TRUE(err.starts_with("Error: ")) << err;
    EXPECT_TRUE(err.ends_with("\n"));
    EXPECT_GT(err.size(), 8u);
    EXPECT_FALSE(lock_is_held(data));
    auto lock = dovu::platform::FileLock::open(data / "dovu.lock");
    ASSERT_TRUE(lock);
    EXPECT_TRUE(*lock->try_lock_exclusive());
    EXPECT_EQ(query(data / "dovu.sqlite3", "PRAGMA user_version"), std::vector<std::string>{"4"});
}

// The store is read while the window system starts; its failure is still
// the one reported, with exit code 1, also when no window could be opened.
TEST(DovuProgram, StoreFailureComesBeforeAWindowSystemFailure) {
    for (const char* platform : {"offscreen", "dovu-no-such-platform", ""}) {
        SCOPED_TRACE(platform);
        TempFolder dir;
        const fs::path data = dir / "data";
        fs::create_directories(data);
        std::ofstream(data / "dovu.sqlite3") << std::string(4096, 'x');
        auto options = environment(data);
        if (*platform != '\0') {
            options.env["QT_QPA_PLATFORM"] = platform;
        } else {
            options.env["QT_QPA_PLATFORM"] = std::nullopt;
            options.env["DISPLAY"] = std::nullopt;
            options.env["WAYLAND_DISPLAY"] = std::nullopt;
        }
        ChildProcess dovu(args({}), options);
        ASSERT_EQ(dovu.wait(), 1);
        const std::string err = dovu.read_stderr();
        EXPECT_TRUE(err.starts_with("Error: Could not open the database. " + (data / "dovu.sqlite3").string()))
            << err;
        EXPECT_NE(err.find("file is not a database"), std::string::npos) << err;
        EXPECT_EQ(err.find("dovu window"), std::string::npos) << err;
        EXPECT_FALSE(lock_is_held(data));
    }
}

// A store the program cannot write is refused at start as a folder it
// cannot write is: exit code 1, the database named with SQLite's reason, no
// window, the lock free. As root file modes bind nothing, so the file is
// made immutable there (skipped where that cannot be done).
TEST(DovuProgram, AnUnwritableStoreIsRefusedAtStart) {
    TempFolder dir;
    const fs::path data = dir / "data";
    fs::create_directories(data);
    const fs::path file = data / "dovu.sqlite3";
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        // A store of this version, as the program leaves it: opening it
        // writes nothing.
        ASSERT_EQ(sqlite3_exec(db,
                               "CREATE TABLE notes (id BLOB PRIMARY KEY NOT NULL, alias TEXT, body TEXT NOT NULL "
                               "DEFAULT '', favorite INTEGER NOT NULL DEFAULT 0 CHECK (favorite IN (0, 1)), "
                               "structured INTEGER NOT NULL DEFAULT 0, icon TEXT);"
                               "CREATE TABLE note_paths (path TEXT NOT NULL UNIQUE, note_id BLOB NOT NULL REFERENCES "
                               "notes (id) ON DELETE CASCADE, identity TEXT, bookmark BLOB);"
                               "CREATE INDEX note_paths_note_id ON note_paths (note_id);"
                               "CREATE INDEX note_paths_identity ON note_paths (identity);"
                               "CREATE TABLE settings (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL);"
                               "PRAGMA user_version = 3; PRAGMA journal_mode = WAL;",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    const std::string quoted = "'" + file.string() + "'";
    const bool as_root = ::geteuid() == 0;
    if (as_root) {
        if (std::system(("chattr +i " + quoted + " 2>/dev/null").c_str()) != 0)
            GTEST_SKIP() << "the file cannot be made immutable here, and as root its mode binds nothing";
    } else {
        ASSERT_EQ(::chmod(file.c_str(), 0400), 0);
    }
    auto options = environment(data);
    options.env["QT_QPA_PLATFORM"] = "offscreen";
    ChildProcess dovu(args({}), options);
    const auto status = dovu.wait();
    if (as_root) (void)std::system(("chattr -i " + quoted + " 2>/dev/null").c_str());
    ASSERT_EQ(status, 1);
    const std::string err = dovu.read_stderr();
    EXPECT_TRUE(err.starts_with("Error: Could not open the database. " + file.string())) << err;
    EXPECT_NE(err.find("attempt to write a readonly database"), std::string::npos) << err;
    EXPECT_EQ(err.find("dovu window"), std::string::npos) << err;
    EXPECT_FALSE(lock_is_held(data));
}

TEST(DovuProgram, EmptyPathIsFatalAndWritesNoRequest) {
    TempFolder dir;
    const fs::path data = dir / "data";
    ChildProcess dovu(args({""}), environment(data));
    ASSERT_EQ(dovu.wait(), 1);
    EXPECT_TRUE(dovu.read_stderr().starts_with("Error: "));
    EXPECT_TRUE(fs::is_empty(data / "inbox"));
}

TEST(DovuProgram, NoDisplayIsReportedAndEndsCleanly) {
    TempFolder dir;
    const fs::path data = dir / "data";
    auto options = environment(data);
    options.env["QT_QPA_PLATFORM"] = std::nullopt;
    options.env["DISPLAY"] = std::nullopt;
    options.env["WAYLAND_DISPLAY"] = std::nullopt;
    ChildProcess dovu(args({}), options);
    ASSERT_EQ(dovu.wait(), 0);
    const std::string err = dovu.read_stderr();
    EXPECT_EQ(err, "Could not open the dovu window. No display is available: neither DISPLAY nor WAYLAND_DISPLAY is "
                   "set.\n");
    EXPECT_FALSE(lock_is_held(data));
}

TEST(DovuProgram, WindowSystemThatCannotStartIsReportedAndEndsCleanly) {
    TempFolder dir;
    const fs::path data = dir / "data";
    auto options = environment(data);
    options.env["QT_QPA_PLATFORM"] = "dovu-no-such-platform";
    ChildProcess dovu(args({}), options);
    ASSERT_EQ(dovu.wait(), 0);
    const std::string err = dovu.read_stderr();
    // One line: the translated text with Qt's reasons in its one-line form.
    // What the program knows leads, translated; Qt's text follows as the detail.
    EXPECT_TRUE(err.starts_with("Could not open the dovu window. Could not connect to the display "
                                "dovu-no-such-platform. "))
        << err;
    EXPECT_TRUE(err.ends_with("\n"));
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_FALSE(lock_is_held(data));
    EXPECT_EQ(query(data / "dovu.sqlite3", "PRAGMA user_version"), std::vector<std::string>{"3"});
}
