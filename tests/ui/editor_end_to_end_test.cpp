// dovu as a person uses it: started on a display of its own (Xvfb), typed
// into with real key events (xdotool), closed through the window system or
// killed, and started again.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <set>
#include <thread>

#include "document/document_json.hpp"
#include "x_session.hpp"
#include "support/wait_until.hpp"

namespace fs = std::filesystem;
using dovu::testing::ChildProcess;
using namespace dovu;
using Kind = TextStyle::Kind;

namespace {

// How many notes the store holds (0 while it cannot be read).
int note_count(const fs::path& database) {
    int count = 0;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 1000);
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM notes", -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            count = sqlite3_column_int(stmt, 0);
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return count;
}

std::vector<Block> stored_blocks(const fs::path& database) {
    std::vector<Block> blocks;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 1000);
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT body FROM notes", -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW) {
            const unsigned char* text = sqlite3_column_text(stmt, 0);
            if (auto document = document_from_json(text ? reinterpret_cast<const char*>(text) : ""))
                blocks = std::move(document->blocks);
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return blocks;
}

Block text_block(TextStyle style, std::string text) { return new_text_block(style, text, {}, {}); }

struct EndToEnd : dovu::testing::XSession {
    // The program has taken its path from the inbox and opened the note.
    ::testing::AssertionResult wait_for_note() {
        auto stored = dovu::testing::wait_until(
            "the program to store the note of the handed-over path",
            [&] { return note_count(data() / "dovu.sqlite3") == 1; },
            {.limit = std::chrono::seconds(60),
             .seen = [&] { return std::to_string(note_count(data() / "dovu.sqlite3")) + " notes"; }});
        if (!stored) return stored;
        // The window shows it a moment after it is stored: once a caret
        // blinks, its text has the keyboard and typed keys go there.
        return wait_for_blinking_caret();
    }
    // Until the screen goes back and forth between two pictures, as it does
    // while a caret blinks (and does not while nothing has the keyboard).
    ::testing::AssertionResult wait_for_blinking_caret() {
        using namespace std::chrono;
        std::deque<std::pair<steady_clock::time_point, std::size_t>> seen;
        std::size_t pictures = 0;
        return dovu::testing::wait_until(
            "a caret to blink in the window",
            [&] {
                const auto now = steady_clock::now();
                seen.emplace_back(now, screen_digest());
                while (now - seen.front().first > milliseconds(2500)) seen.pop_front();
                std::set<std::size_t> distinct;
                int changes = 0;
                for (std::size_t i = 0; i < seen.size(); ++i) {
                    distinct.insert(seen[i].second);
                    if (i > 0 && seen[i].second != seen[i - 1].second) ++changes;
                }
                pictures = distinct.size();
                // On, off, on: two pictures, the first one back again.
                return distinct.size() == 2 && !distinct.contains(0) && changes >= 2;
            },
            {.limit = seconds(60),
             .between = [] { std::this_thread::sleep_for(milliseconds(50)); },
             .seen = [&] { return std::to_string(pictures) + " pictures over the last look"; }});
    }
    ::testing::AssertionResult wait_for_blocks(const std::vector<Block>& expected) {
        return dovu::testing::wait_until(
            "the stored note to hold the typed blocks",
            [&] { return stored_blocks(data() / "dovu.sqlite3") == expected; },
            {.seen = [&] { return std::to_string(stored_blocks(data() / "dovu.sqlite3").size()) + " blocks stored"; }});
    }
    // A digest of what the screen shows now (0 when it cannot be read).
    std::size_t screen_digest() {
        auto pixels = dovu::testing::grab_x_screen(display.name);
        if (!pixels) return 0;
        std::size_t h = 1469598103934665603ull;
        for (std::uint32_t p : pixels->rgb) h = (h ^ p) * 1099511628211ull;
        return h;
    }
    // Waits until the screen has settled on pictures none of which is in
    // `before`: over the last second it showed at most two (the caret
    // blinks). Those pictures, or none after a minute.
    std::optional<std::set<std::size_t>> wait_until_settled(const std::set<std::size_t>& before) {
        using namespace std::chrono;
        std::deque<std::pair<steady_clock::time_point, std::size_t>> seen;
        const auto start = steady_clock::now();
        while (steady_clock::now() - start < seconds(60)) {
            const auto now = steady_clock::now();
            seen.emplace_back(now, screen_digest());
            while (now - seen.front().first > seconds(1)) seen.pop_front();
            std::set<std::size_t> pictures;
            for (const auto& [when, digest] : seen) pictures.insert(digest);
            const bool left = std::none_of(pictures.begin(), pictures.end(),
                                           [&](std::size_t p) { return p == 0 || before.contains(p); });
            if (now - start >= seconds(1) && pictures.size() <= 2 && left) return pictures;
            std::this_thread::sleep_for(milliseconds(50));
        }
        return std::nullopt;
    }
    // Starts dovu on the note and waits until its window shows the note
    // with the pointer resting over it, so that the keys go to it also where
    // the display's focus follows the pointer.
    std::optional<std::string> start_on(ChildProcess& dovu) {
        if (!dovu.started()) return std::nullopt;
        auto window = wait_for_window(dovu);
        if (!window) {
            ADD_FAILURE() << "no dovu window on " << display.name << ": " << window.error();
            return std::nullopt;
        }
        xdo({"mousemove", "--window", *window, "400", "300"});
        xdo({"windowfocus", "--sync", *window});
        if (!wait_for_note()) return std::nullopt;
        return *window;
    }
};

TEST_F(EndToEnd, TypedBlocksAreStoredAndShownAgainAfterARestart) {
    const fs::path note = folder.path() / "note.md";
    std::ofstream(note) << "";
    const std::vector<Block> expected{text_block(Kind::Heading1, "Title"), text_block(Kind::Bullet, "one"),
                                      text_block(Kind::Bullet, "two")};
    {
        ChildProcess dovu({DOVU_BINARY_PATH, note.string()}, environment());
        const auto window = start_on(dovu);
        ASSERT_TRUE(window);
        ASSERT_TRUE(xdo({"type", "--delay", "40", "--", "# Title"}));
        ASSERT_TRUE(xdo({"key", "--delay", "40", "Return"}));
        ASSERT_TRUE(xdo({"type", "--delay", "40", "--", "- one"}));
        ASSERT_TRUE(xdo({"key", "--delay", "40", "Return"}));
        ASSERT_TRUE(xdo({"type", "--delay", "40", "--", "two"}));
        EXPECT_TRUE(wait_for_blocks(expected)) << dovu.stderr_so_far();
        ASSERT_TRUE(close_window(*window));
        EXPECT_EQ(dovu.wait(std::chrono::seconds(20)), 0);
    }
    EXPECT_EQ(stored_blocks(data() / "dovu.sqlite3"), expected);

    // The next start shows the same blocks: the caret starts in the title,
    // and what is typed there lands in it.
    ChildProcess dovu({DOVU_BINARY_PATH, note.string()}, environment());
    const auto window = start_on(dovu);
    ASSERT_TRUE(window);
    ASSERT_TRUE(xdo({"key", "--delay", "40", "End"}));
    ASSERT_TRUE(xdo({"type", "--delay", "40", "--", "!"}));
    std::vector<Block> again = expected;
    again[0] = text_block(Kind::Heading1, "Title!");
    EXPECT_TRUE(wait_for_blocks(again));
    ASSERT_TRUE(close_window(*window));
    EXPECT_EQ(dovu.wait(std::chrono::seconds(20)), 0);
}

// What the window shows as typed is stored the moment it shows: killed
// right after, with no chance to save at exit, the program leaves it in the
// file, and the next start shows it.
TEST_F(EndToEnd, TextTheWindowShowsSurvivesAKill) {
    const fs::path note = folder.path() / "note.md";
    std::ofstream(note) << "";
    {
        ChildProcess dovu({DOVU_BINARY_PATH, note.string()}, environment());
        const auto window = start_on(dovu);
        ASSERT_TRUE(window);
        // The caret's blinking must not pass for the text: both pictures of
        // the empty note are left behind once the text shows.
        const auto empty = wait_until_settled({});
        ASSERT_TRUE(empty);
        ASSERT_TRUE(xdo({"type", "--delay", "40", "--", "kept after a kill"}));
        ASSERT_TRUE(wait_until_settled(*empty));
        ASSERT_EQ(::kill(dovu.pid(), SIGKILL), 0);
        EXPECT_EQ(dovu.wait(std::chrono::seconds(20)), -1);
    }
    EXPECT_EQ(stored_blocks(data() / "dovu.sqlite3"),
              (std::vector<Block>{text_block(Kind::Paragraph, "kept after a kill")}));

    ChildProcess dovu({DOVU_BINARY_PATH, note.string()}, environment());
    const auto window = start_on(dovu);
    ASSERT_TRUE(window);
    ASSERT_TRUE(xdo({"key", "--delay", "40", "End"}));
    ASSERT_TRUE(xdo({"type", "--delay", "40", "--", "!"}));
    EXPECT_TRUE(wait_for_blocks({text_block(Kind::Paragraph, "kept after a kill!")}));
    ASSERT_TRUE(close_window(*window));
    EXPECT_EQ(dovu.wait(std::chrono::seconds(20)), 0);
}

TEST_F(EndToEnd, TheSlashPaletteAndTheEmojiPickerInTheWindow) {
    const fs::path note = folder.path() / "note.md";
    std::ofstream(note) << "";
    ChildProcess dovu({DOVU_BINARY_PATH, note.string()}, environment());
    const auto window = start_on(dovu);
    ASSERT_TRUE(window);
    ASSERT_TRUE(xdo({"type", "--delay", "60", "--", "/h1"}));
    ASSERT_TRUE(xdo({"key", "--delay", "60", "Return"}));
    ASSERT_TRUE(xdo({"type", "--delay", "40", "--", "Plan "}));
    ASSERT_TRUE(xdo({"key", "--delay", "60", "ctrl+slash"}));
    ASSERT_TRUE(xdo({"type", "--delay", "60", "--", "emoji"}));
    ASSERT_TRUE(xdo({"key", "--delay", "60", "Return"}));
    ASSERT_TRUE(xdo({"type", "--delay", "60", "--", "grinning face with big"}));
    ASSERT_TRUE(xdo({"key", "--delay", "60", "Return"}));
    EXPECT_TRUE(wait_for_blocks({text_block(Kind::Heading1, "Plan \U0001F603")})) << dovu.stderr_so_far();
    ASSERT_TRUE(close_window(*window));
    EXPECT_EQ(dovu.wait(std::chrono::seconds(20)), 0);
}

// On a display where nothing was ever copied there is no clipboard owner and
// no primary selection: every way of pasting finds nothing, and the note
// keeps its text and takes the next key.
TEST_F(EndToEnd, PastingFromAnEmptyClipboardKeepsTheProgramAndTheNote) {
    const fs::path note = folder.path() / "note.md";
    std::ofstream(note) << "";
    ChildProcess dovu({DOVU_BINARY_PATH, note.string()}, environment());
    const auto window = start_on(dovu);
    ASSERT_TRUE(window);
    ASSERT_TRUE(xdo({"type", "--delay", "40", "--", "kept"}));
    ASSERT_TRUE(wait_for_blocks({text_block(Kind::Paragraph, "kept")})) << dovu.stderr_so_far();
    const struct {
        const char* how;
        std::vector<std::string> xdotool;
    } pastes[] = {
        {"Ctrl+V", {"key", "--delay", "40", "ctrl+v"}},
        {"Shift+Insert", {"key", "--delay", "40", "shift+Insert"}},
        {"a middle click", {"click", "2"}},
    };
    std::string typed = "kept";
    for (const auto& paste : pastes) {
        SCOPED_TRACE(paste.how);
        ASSERT_TRUE(xdo(paste.xdotool));
        // The key after the paste lands in the note: the program took the
        // paste and is still there.
        ASSERT_TRUE(xdo({"key", "--delay", "40", "End"}));
        ASSERT_TRUE(xdo({"type", "--delay", "40", "--", "!"}));
        typed += "!";
        ASSERT_TRUE(wait_for_blocks({text_block(Kind::Paragraph, typed)})) << state_of(dovu);
    }
    ASSERT_TRUE(close_window(*window));
    EXPECT_EQ(dovu.wait(std::chrono::seconds(20)), 0) << state_of(dovu);
}

}  // namespace
