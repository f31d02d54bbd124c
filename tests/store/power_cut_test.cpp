// What a power cut or a copy of "dovu.sqlite3" alone keeps: every change is
// synced into the database file itself within a second of it, by the
// store's own thread, and the saving thread never waits for that.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "document/markdown.hpp"
#include "store/power_cut_vfs.hpp"
#include "store/store.hpp"
#include "store/store_fixture.hpp"

namespace dovu {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::PowerCutVfs;
using testing::RawDb;
using testing::TempDir;

constexpr auto kDeadline = 30s;

struct Saves : ::testing::Test {
    TempDir dir;
    ManualClock clock;
    // Made by the tests that use it; it outlives the store's connections.
    std::optional<PowerCutVfs> vfs;
    std::optional<Store> store;

    fs::path data() const { return dir.path() / "data"; }
    fs::path linked(int n) const { return dir.path() / ("note-" + std::to_string(n) + ".md"); }

    void open_store() {
        fs::create_directories(data());
        NoteStoreOptions options;
        options.clock = clock.clock();
        auto opened = open_note_store(data(), options);
        ASSERT_TRUE(opened) << opened.error().one_line();
        store.emplace(std::move(*opened));
    }
    Uuid new_note(int n) {
        testing::write_bytes(linked(n), "");
        auto created = create_note_for_path(*store, linked(n).string());
        EXPECT_TRUE(created) << created.error().one_line();
        return created ? created->id : Uuid{};
    }
    // Waits (by the real clock) until the store's thread reports every
    // commit up to `when` (on the store's clock) synced into the file.
    void wait_until_in_file(Clock::time_point when, const std::string& what) {
        const auto end = std::chrono::steady_clock::now() + kDeadline;
        std::optional<Clock::time_point> through;
        while (std::chrono::steady_clock::now() < end) {
            through = store->connection().in_file_through();
            if (through && *through >= when) return;
            std::this_thread::sleep_for(5ms);
        }
        const auto health = store->connection().checkpoint_health();
        FAIL() << "waited " << kDeadline.count() << " s for " << what << " to be synced into the file; it holds "
               << (through ? "commits up to " + std::to_string((when - *through) / 1ms) + " ms before it"
                           : std::string("no commit"))
               << "; copies begun " << (health ? health->copy_attempts : 0) << ", failed in a row "
               << (health ? health->failed_in_row : 0);
    }
};

// Steady typing into one note while new notes come, cut off at several
// moments: after the power comes back the store opens whole, and every
// change made more than a second before the cut is there.
TEST_F(Saves, APowerCutKeepsEveryChangeOlderThanASecond) {
    vfs.emplace();
    open_store();
    const Uuid typed = new_note(0);
    struct Change {
        Clock::time_point at;
        int note;             // a note made, or -1
        std::string text;     // the typed note's text, or empty
    };
    std::vector<Change> changes;
    int cuts = 0;
    for (int step = 1; step <= 60; ++step) {
        if (step % 7 == 0) {
            new_note(step);
            changes.push_back({clock.now(), step, {}});
        } else {
            const std::string text = "typed " + std::to_string(step);
            ASSERT_TRUE(save_note_document(*store, typed, markdown_to_document(text)));
            changes.push_back({clock.now(), -1, text});
        }
        // Keys every 120 ms, with a pause now and then.
        clock.advance(step % 13 == 0 ? 1500ms : 120ms);
        if (step % 10 != 0) continue;

        const Clock::time_point cut_at = clock.now();
        const Clock::time_point older = cut_at - 1s;
        std::optional<std::size_t> last_old;
        for (std::size_t i = 0; i < changes.size(); ++i)
            if (changes[i].at <= older) last_old = i;
        if (!last_old) continue;
        wait_until_in_file(changes[*last_old].at, "the change of step " + std::to_string(*last_old + 1));
        if (HasFatalFailure()) return;
        const fs::path after = dir.path() / ("after-cut-" + std::to_string(++cuts));
        vfs->cut_into(data(), after);

        SCOPED_TRACE("cut after step " + std::to_string(step));
        RawDb raw(after / "dovu.sqlite3");
        EXPECT_EQ(raw.scalar("PRAGMA integrity_check"), "ok");
        // The typed note holds its text of the last old save or a later one.
        const std::string body = raw.scalar("SELECT body FROM notes WHERE rowid = 1");
        std::optional<std::size_t> last_old_text;
        for (std::size_t i = 0; i <= *last_old; ++i)
            if (!changes[i].text.empty()) last_old_text = i;
        if (last_old_text) {
            bool found = false;
            for (std::size_t i = *last_old_text; i < changes.size() && !found; ++i)
                found = !changes[i].text.empty() && body.find("\"" + changes[i].text + "\"") != std::string::npos;
            EXPECT_TRUE(found) << "the typed note holds " << body << ", older than \"" << changes[*last_old_text].text
                               << "\"";
        }
        for (std::size_t i = 0; i <= *last_old; ++i) {
            if (changes[i].note < 0) continue;
            EXPECT_EQ(raw.scalar("SELECT count(*) FROM note_paths WHERE path = '" + linked(changes[i].note).string() + "'"),
                      "1")
                << "the note made at step " << changes[i].note;
        }
        // Opened as the program opens it, the copy loads every note.
        auto reopened = open_note_store(after);
        ASSERT_TRUE(reopened) << reopened.error().one_line();
    }
    EXPECT_GE(cuts, 5);
}

// After a burst of new notes and a second and a half of quiet, a copy of
// "dovu.sqlite3" without its log holds every one of them.
TEST_F(Saves, TheDatabaseFileAloneHoldsABurstAfterAPause) {
    open_store();
    for (int n = 1; n <= 5; ++n) {
        new_note(n);
        clock.advance(40ms);
    }
    const Clock::time_point burst_end = clock.now();
    clock.advance(1500ms);
    wait_until_in_file(burst_end - 40ms, "the burst of five notes");
    const fs::path copy = dir.path() / "copy";
    fs::create_directories(copy);
    fs::copy_file(data() / "dovu.sqlite3", copy / "dovu.sqlite3");
    ASSERT_FALSE(fs::exists(copy / "dovu.sqlite3-wal"));
    RawDb raw(copy / "dovu.sqlite3");
    EXPECT_EQ(raw.scalar("SELECT count(*) FROM notes"), "5");
    EXPECT_EQ(raw.scalar("PRAGMA integrity_check"), "ok");
}

// While the store's thread waits for the disk at each of its syncs, saves
// on the saving thread go on: none waits for a sync that is held.
TEST_F(Saves, SavesGoOnWhileTheStoresThreadWaitsForTheDisk) {
    vfs.emplace();
    vfs->watch_this_thread();
    open_store();
    const Uuid typed = new_note(0);
    ASSERT_TRUE(save_note_document(*store, typed, markdown_to_document("before")));
    const Clock::time_point before = clock.now();
    clock.advance(1s);
    wait_until_in_file(before, "the first save");

    vfs->hold_syncs_elsewhere();
    const int syncs_before = vfs->syncs_here();
    // Round n makes a save while the n-th sync of a copy is held, until a
    // copy is done with fewer syncs: a save has then been made during each
    // sync the thread makes for a copy.
    std::string last_text;
    Clock::time_point last_saved;
    for (int round = 1;; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(save_note_document(*store, typed, markdown_to_document("to copy " + std::to_string(round))));
        const Clock::time_point to_copy = clock.now();
        last_saved = to_copy;
        clock.advance(1s);
        int held = 0;
        const int holds_before = vfs->holds();
        const auto end = std::chrono::steady_clock::now() + kDeadline;
        while (true) {
            const auto through = store->connection().in_file_through();
            if (through && *through >= to_copy) break;
            ASSERT_LT(std::chrono::steady_clock::now(), end)
                << "waited for the copy of the save \"to copy " << round << "\"; " << held << " syncs held so far";
            // A sync held that was not seen yet.
            if (vfs->holds() == holds_before + held || !vfs->sync_held()) {
                std::this_thread::sleep_for(2ms);
                continue;
            }
            if (++held == round) {
                last_text = "while held " + std::to_string(round);
                auto saved = save_note_document(*store, typed, markdown_to_document(last_text));
                last_saved = clock.now();
                ASSERT_TRUE(saved) << saved.error().one_line();
                EXPECT_TRUE(vfs->sync_held()) << "the save \"" << last_text << "\" waited for the held sync";
                ASSERT_EQ(vfs->expired_holds(), 0) << "the save \"" << last_text << "\" waited for a sync of the store's thread";
            }
            vfs->let_one_sync_go();
        }
        if (held < round) break;
    }
    vfs->release_held_syncs();
    EXPECT_EQ(vfs->expired_holds(), 0) << "a sync of the store's thread was held and forgotten";
    EXPECT_EQ(vfs->syncs_here(), syncs_before) << "the saving thread synced";

    // The saves made meanwhile reach the file after their own pause.
    clock.advance(1s);
    wait_until_in_file(last_saved, "the saves made while syncs were held");
    RawDb raw(data() / "dovu.sqlite3");
    EXPECT_NE(raw.scalar("SELECT body FROM notes").find("to copy"), std::string::npos);
    if (!last_text.empty()) {
        // The last save made while a sync was held came after a later "to copy".
        EXPECT_EQ(raw.scalar("SELECT body FROM notes").find(last_text), std::string::npos);
    }
}

}  // namespace
}  // namespace dovu
