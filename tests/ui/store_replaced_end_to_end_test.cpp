// A sync client (or a restore) renames another valid store over
// dovu.sqlite3 while a person types in the real dovu, on a display of the
// test's own, or writes it into dovu.sqlite3 where it lies (`cp`, `rsync
// --inplace`): the program is then closed through its window, or killed two
// seconds after, and started again. The next start finds the file
// that was put in place with every one of its notes; what dovu held, with
// what was typed after the rename, is in the copy it kept; and the window
// said so (read where a screen reader reads it, on an AT-SPI bus of the
// test's own).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sqlite3.h>

#include <fstream>
#include <thread>

#include "support/database_files.hpp"
#include "atspi_program.hpp"

// Its own names, apart from the other test files built with it.
namespace store_replaced_end_to_end_test {

namespace fs = std::filesystem;
using dovu::testing::AccessibleNode;
using namespace dovu;
using namespace std::chrono_literals;

namespace {

constexpr const char* kInner = "DOVU_STORE_REPLACED_END_TO_END";

using Rows = std::vector<std::vector<std::string>>;

// Every note of a store file (id and body), read without changing the file
// or its log.
Rows notes_of(const fs::path& file) {
    Rows rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT hex(id), body FROM notes ORDER BY id", -1, &stmt, nullptr) == SQLITE_OK) {
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                std::vector<std::string> row;
                for (int i = 0; i < 2; ++i) {
                    const unsigned char* text = sqlite3_column_text(stmt, i);
                    row.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
                }
                rows.push_back(std::move(row));
            }
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return rows;
}

bool exec(sqlite3* db, const std::string& sql) {
    char* message = nullptr;
    const bool done = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK;
    if (!done) ADD_FAILURE() << sql << ": " << (message != nullptr ? message : "?");
    sqlite3_free(message);
    return done;
}

// What a sync client brings: the store as it was copied elsewhere (through
// its log, as `sqlite3 .backup` copies it), with 300 more notes written
// there, in rollback mode.
bool make_other_store(const fs::path& from, const fs::path& to) {
    sqlite3* copy = dovu::testing::copy_through_log(from, to);
    bool made = copy != nullptr && exec(copy, "PRAGMA journal_mode = DELETE");
    for (int i = 0; made && i < 300; ++i)
        made = exec(copy, "INSERT INTO notes (id, body) VALUES (randomblob(16), 'other note " + std::to_string(i) + "')");
    sqlite3_close(copy);
    return made;
}

// The copies dovu kept in the data folder.
std::vector<fs::path> kept_copies(const fs::path& data) { return dovu::testing::kept_copies_in(data, "dovu-replaced-"); }

// The body of the one note of a store holding `text`.
bool holds_text(const Rows& rows, const std::string& text) {
    for (const auto& row : rows)
        if (row[1].find(text) != std::string::npos) return true;
    return false;
}

using dovu::testing::eventually;

enum class Ending { closed, killed };

// How the other store takes dovu.sqlite3's place.
enum class Put { renamed, copied_in_place, rsynced_in_place };

// Runs a program of the system and waits for it; its exit code.
int run_command(const std::vector<std::string>& args) {
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        std::vector<char*> argv;
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct StoreReplacedEndToEndInner : dovu::testing::AtSpiProgram {
    void SetUp() override { set_up_on_bus(kInner); }
    void TearDown() override {
        if (process && process->started() && !process->wait(0ms)) ::kill(process->pid(), SIGKILL);
    }

    fs::path database() const { return data() / "dovu.sqlite3"; }

    void start(std::vector<std::string> args) {
        start_program(std::move(args));
        if (HasFatalFailure()) return;
        xdo({"mousemove", "--window", window, "500", "300"});
        xdo({"windowfocus", "--sync", window});
    }
    void close_and_wait() {
        ASSERT_TRUE(close_window(window));
        const auto code = process->wait(30s);
        ASSERT_TRUE(code.has_value()) << "still running after its window was closed; " << shown();
        EXPECT_EQ(*code, 0) << process->read_stderr();
    }
    // Types into the note until the store at `file` holds the text.
    ::testing::AssertionResult type_into_note(const std::string& text, const fs::path& file) {
        if (!xdo({"type", "--delay", "40", "--", text})) return ::testing::AssertionFailure() << "xdotool failed";
        if (eventually([&] { return holds_text(notes_of(file), text); })) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << file << " does not hold \"" << text << "\"; the window shows:" << shown();
    }

    void run(Put put, Ending ending) {
        const fs::path note = folder.path() / "note.md";
        std::ofstream(note) << "";
        ASSERT_NO_FATAL_FAILURE(start({note.string()}));
        ASSERT_TRUE(eventually([&] { return notes_of(database()).size() == 1; }, 60s)) << state_of(*process);
        ASSERT_TRUE(type_into_note("before", database()));

        // Made elsewhere from the store as it is, with 300 more notes, and
        // renamed over it as a sync client does, or written into it where it
        // lies as a restore does.
        // A restore comes long after the last key: what was typed is in the
        // file itself by then (dovu's own copy into it is over).
        if (put != Put::renamed) {
            const fs::path alone = folder.path() / "file-alone.sqlite3";
            ASSERT_TRUE(eventually([&] {
                std::error_code ec;
                fs::copy_file(database(), alone, fs::copy_options::overwrite_existing, ec);
                return !ec && holds_text(notes_of(alone), "before");
            })) << "what was typed did not reach dovu.sqlite3 itself";
        }
        const fs::path other = folder.path() / "other.sqlite3";
        ASSERT_TRUE(make_other_store(database(), other));
        const Rows expected = notes_of(other);
        ASSERT_EQ(expected.size(), 301u);
        switch (put) {
            case Put::renamed:
                fs::rename(other, database());
                break;
            case Put::copied_in_place:
                ASSERT_EQ(run_command({"cp", other.string(), database().string()}), 0);
                break;
            case Put::rsynced_in_place:
                ASSERT_EQ(run_command({"rsync", "--inplace", "--times", other.string(), database().string()}), 0);
                break;
        }
        const auto renamed = std::chrono::steady_clock::now();

        // What is typed after goes into the copy dovu keeps.
        ASSERT_TRUE(xdo({"type", "--delay", "40", "--", " after"}));
        const auto typed = std::chrono::steady_clock::now();
        if (ending == Ending::killed) {
            // Two seconds after the rename; on a busy machine, when the keys
            // themselves took longer, a second after the last one.
            std::this_thread::sleep_until(std::max(renamed + 2s, typed + 1s));
            ASSERT_EQ(::kill(process->pid(), SIGKILL), 0);
            EXPECT_EQ(process->wait(20s), -1);
        } else {
            ASSERT_TRUE(eventually([&] {
                const auto kept = kept_copies(data());
                return kept.size() == 1 && holds_text(notes_of(kept[0]), "before after");
            })) << "no kept copy holds the text typed after the rename; the window shows:" << shown();
            // The window names the replacement and where the notes are.
            const auto kept = kept_copies(data());
            ASSERT_EQ(kept.size(), 1u);
            const QString replaced =
                put == Put::renamed ? QStringLiteral("Another program replaced") : QStringLiteral("Another program wrote into");
            const QString kept_name = QString::fromStdString(kept[0].filename().string());
            EXPECT_TRUE(eventually([&] {
                return atspi.find_if(service, [&](const AccessibleNode& n) {
                    return n.showing && n.name.contains(replaced) && n.name.contains(kept_name) &&
                           n.name.contains(QStringLiteral("dovu.sqlite3"));
                }).has_value();
            })) << "the window does not say that dovu.sqlite3 was replaced; it shows:" << shown();
            ASSERT_NO_FATAL_FAILURE(close_and_wait());
        }

        // Nothing of dovu's is left where a start would take it for the new
        // file's, which holds every one of its notes, unchanged.
        EXPECT_TRUE(notes_of(database()) == expected) << notes_of(database()).size() << " notes in dovu.sqlite3";
        const auto kept = kept_copies(data());
        ASSERT_EQ(kept.size(), 1u);
        // Closed, the kept copy is one file.
        if (ending == Ending::closed) {
            for (const char* beside : {"-wal", "-shm", "-journal"})
                EXPECT_FALSE(fs::exists(kept[0].string() + beside)) << beside << " left beside " << kept[0];
        }
        const Rows held = notes_of(kept[0]);
        ASSERT_EQ(held.size(), 1u);
        EXPECT_TRUE(holds_text(held, "before after")) << held[0][1];

        // The next start opens the file at the path as it was put there.
        ASSERT_NO_FATAL_FAILURE(start({}));
        ASSERT_TRUE(eventually([&] {
            const Rows now = notes_of(database());
            return now == expected;
        }, 10s)) << notes_of(database()).size() << " notes in dovu.sqlite3 after the next start";
        ASSERT_NO_FATAL_FAILURE(close_and_wait());
        EXPECT_TRUE(notes_of(database()) == expected) << notes_of(database()).size() << " notes in dovu.sqlite3";
    }
};

// The data folder renamed away while dovu types, another folder perhaps
// put in its place: the window says where the folder is now, what is typed
// afterwards is saved there, the close ends the program, and the next start
// there finds every word; nothing is written into the folder put in the old
// place.
struct FolderMovedEndToEndInner : StoreReplacedEndToEndInner {
    void run_moved(bool other_folder_put_there) {
        const fs::path note = folder.path() / "note.md";
        std::ofstream(note) << "";
        ASSERT_NO_FATAL_FAILURE(start({note.string()}));
        ASSERT_TRUE(eventually([&] { return notes_of(database()).size() == 1; }, 60s)) << state_of(*process);
        ASSERT_TRUE(type_into_note("before", database()));
        const fs::path moved = folder.path() / "moved-data";
        fs::rename(data(), moved);
        if (other_folder_put_there) {
            fs::create_directories(data());
            std::ofstream(data() / "other.txt") << "another folder";
        }
        ASSERT_TRUE(type_into_note(" after", moved / "dovu.sqlite3"));
        const QString named = QString::fromStdString(moved.filename().string());
        EXPECT_TRUE(eventually([&] {
            return atspi.find_if(service, [&](const AccessibleNode& n) {
                return n.showing && n.name.contains(QStringLiteral("was moved to")) && n.name.contains(named);
            }).has_value();
        })) << "the window does not say where the data folder is now; it shows:" << shown();
        ASSERT_TRUE(close_window(window));
        const auto code = process->wait(10s);
        ASSERT_TRUE(code.has_value()) << "still running 10 s after its window was closed; " << shown();
        EXPECT_EQ(*code, 0) << process->read_stderr();
        EXPECT_TRUE(holds_text(notes_of(moved / "dovu.sqlite3"), "before after"));
        if (other_folder_put_there) {
            EXPECT_FALSE(fs::exists(data() / "dovu.sqlite3-wal"));
            EXPECT_FALSE(fs::exists(data() / "dovu.sqlite3"));
        }
    }
};

TEST_F(FolderMovedEndToEndInner, FolderMovedThenClosed) { run_moved(false); }
TEST_F(FolderMovedEndToEndInner, AnotherFolderPutInItsPlaceThenClosed) { run_moved(true); }

TEST_F(StoreReplacedEndToEndInner, ClosedByItsWindow) { run(Put::renamed, Ending::closed); }
TEST_F(StoreReplacedEndToEndInner, KilledTwoSecondsAfterTheRename) { run(Put::renamed, Ending::killed); }
TEST_F(StoreReplacedEndToEndInner, InPlaceCopiedThenClosed) { run(Put::copied_in_place, Ending::closed); }
TEST_F(StoreReplacedEndToEndInner, InPlaceCopiedThenKilled) { run(Put::copied_in_place, Ending::killed); }
TEST_F(StoreReplacedEndToEndInner, InPlaceRsyncedThenClosed) { run(Put::rsynced_in_place, Ending::closed); }
TEST_F(StoreReplacedEndToEndInner, InPlaceRsyncedThenKilled) { run(Put::rsynced_in_place, Ending::killed); }

}  // namespace

// The tests above, in a process of their own with a D-Bus session and an
// AT-SPI bus of their own, told that a screen reader wants it.
TEST(StoreReplacedEndToEnd, InTheRealWindow) {
    // Within the time CTest gives the test, so that its own report comes out.
    dovu::testing::run_on_own_atspi_bus(kInner, "StoreReplacedEndToEndInner.*:-*InPlace*", std::chrono::seconds(330), 2);
}

// The data folder moved while dovu types.
TEST(StoreReplacedEndToEnd, DataFolderMoved) {
    dovu::testing::run_on_own_atspi_bus(kInner, "FolderMovedEndToEndInner.*", std::chrono::seconds(330), 2);
}

// The same with the other store written into dovu.sqlite3 where it lies.
TEST(StoreReplacedEndToEnd, WrittenIntoInPlace) {
    dovu::testing::run_on_own_atspi_bus(kInner, "StoreReplacedEndToEndInner.*InPlace*", std::chrono::seconds(330), 4);
}

}  // namespace store_replaced_end_to_end_test
