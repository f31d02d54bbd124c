// Comments in the real program under Xvfb, driven with real clicks and keys
// and found over AT-SPI: a comment on line 2 of a local note is posted from
// the gutter, shows in the panel and as the line's mark, and is there again
// after a restart; "#" in the editor offers the tags of the notes.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <fstream>
#include <thread>

#include "support/database_files.hpp"
#include "store/store.hpp"
#include "ui/hosting/two_programs.hpp"

// Its own names, apart from the other test files built with it.
namespace comments_end_to_end_test {

using namespace dovu::testing::two_program_names;

namespace {

constexpr const char* kInner = "DOVU_COMMENTS_END_TO_END";

std::vector<std::string> stored_comment_bodies(const fs::path& database) {
    std::vector<std::string> bodies;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 1000);
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT body FROM comments WHERE space = 'local'", -1, &stmt, nullptr) == SQLITE_OK) {
            while (sqlite3_step(stmt) == SQLITE_ROW)
                bodies.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return bodies;
}

struct CommentsEndToEndInner : dovu::testing::TwoPrograms {
    const char* inner() const override { return kInner; }

    fs::path note_file;

    // Two notes in the store before the program starts: one with tags, and
    // the note commented on.
    void seed() {
        const fs::path data = folder.path() / "data";
        fs::create_directories(data);
        auto store = open_note_store(data);
        ASSERT_TRUE(store) << store.error().one_line();
        const fs::path tags = folder.path() / "tags.md";
        note_file = folder.path() / "note.md";
        std::ofstream(tags) << "";
        std::ofstream(note_file) << "";
        auto a = create_note_for_path(*store, tags.string());
        ASSERT_TRUE(a);
        ASSERT_TRUE(save_note_document(*store, a->id,
                                       Document{{new_text_block(TextStyle::Kind::Paragraph, "#plan #plot", {}, {})}}));
        auto b = create_note_for_path(*store, note_file.string());
        ASSERT_TRUE(b);
        ASSERT_TRUE(save_note_document(*store, b->id,
                                       Document{{new_text_block(TextStyle::Kind::Paragraph, "first", {}, {}),
                                                 new_text_block(TextStyle::Kind::Paragraph, "second", {}, {})}}));
    }
    // The running program opens the note: a second start hands it the path.
    void open_note() {
        ChildProcess::Options options = environment();
        options.env["DOVU_DATA_DIR"] = host.data.string();
        ChildProcess hand_over({DOVU_BINARY_PATH, note_file.string()}, options);
        ASSERT_TRUE(hand_over.started());
        EXPECT_EQ(hand_over.wait(std::chrono::seconds(20)), 0);
    }
    // Whether line 2's gutter cell shows a mark where line 1's shows none
    // (the comment icon left of the number), with the pointer away from both.
    bool line_two_marked() {
        auto one = wait_for(host, "Line 1", "push button", std::chrono::seconds(30));
        auto two = line_two();
        if (!one || !two) return false;
        xdo({"mousemove", "1000", "700"});
        // Where the cells draw the mark: their left parts, left of the number.
        auto marks = [&](const dovu::testing::ScreenPixels& pixels) {
            std::vector<std::uint32_t> out;
            for (const AccessibleNode* cell : {&*one, &*two})
                for (int y = 3; y < 20; ++y)
                    for (int x = 2; x < 18; ++x) out.push_back(pixels.at(cell->x + x, cell->y + y));
            return out;
        };
        // The pointer's leave is taken in and painted before the look: the
        // program has answered a walk of its tree since the move (its event
        // loop has gone round), and two grabs in a row show the cells alike.
        std::optional<std::vector<std::uint32_t>> last;
        const bool settled = wait_until("the gutter to stand still after the pointer left", [&] {
            if (!line_two()) return false;
            auto pixels = dovu::testing::grab_x_screen(display.name);
            if (!pixels) return false;
            auto now = marks(*pixels);
            const bool same = last && *last == now;
            last = std::move(now);
            return same;
        }, {.limit = std::chrono::seconds(20)});
        if (!settled || !last) return false;
        const std::size_t half = last->size() / 2;
        return !std::equal(last->begin(), last->begin() + static_cast<std::ptrdiff_t>(half),
                           last->begin() + static_cast<std::ptrdiff_t>(half));
    }
    // Line 2's gutter cell, read as its line, or with its comment once it has one.
    std::optional<AccessibleNode> line_two() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            auto found = atspi.find_if(host.service, [](const AccessibleNode& n) {
                return n.role == "push button" && (n.name == "Line 2" || n.name == "Line 2, 1 comment");
            });
            if (found) return found;
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        return std::nullopt;
    }
};

TEST_F(CommentsEndToEndInner, ALineCommentStaysAfterARestartAndHashOffersTheTags) {
    ASSERT_NO_FATAL_FAILURE(seed());
    start(host, "data");
    ASSERT_NO_FATAL_FAILURE(open_note());
    auto cell = line_two();
    ASSERT_TRUE(cell) << shown(host);
    EXPECT_FALSE(line_two_marked());

    // The gutter's cell of line 2 opens the composer on that line, with the keyboard in it.
    click(host, "Line 2", "push button");
    ASSERT_TRUE(wait_for(host, en("comments.local_placeholder"))) << shown(host);
    ASSERT_TRUE(wait_for_text(host, [](const QString& n) { return n == en("collaboration.line").replace("{0}", "2"); }));
    ASSERT_TRUE(wait_for_focus(host, [](const AccessibleNode& n) { return n.name == en("comments.local_placeholder"); }))
        << "the composer does not have the keyboard; focused: " << focus_seen(host) << shown(host);
    xdo({"type", "--delay", "40", "nice line"});
    xdo({"key", "Return"});
    const QString row = en("activity.local_author") + ": nice line";
    ASSERT_TRUE(wait_for_text(host, [&](const QString& n) { return n == row; })) << shown(host);
    EXPECT_EQ(stored_comment_bodies(host.data / "collaboration.sqlite3"), std::vector<std::string>{"nice line"});
    EXPECT_TRUE(line_two_marked());

    // Restarted, the line is marked again and the Comments tab lists the comment.
    ASSERT_TRUE(close_window(host.window));
    ASSERT_EQ(host.process->wait(std::chrono::seconds(20)), 0) << host.process->read_stderr();
    host.window.clear();
    host.service.clear();
    start(host, "data");
    ASSERT_NO_FATAL_FAILURE(open_note());
    ASSERT_TRUE(wait_for(host, "Line 2, 1 comment", "push button", std::chrono::seconds(30))) << shown(host);
    EXPECT_TRUE(line_two_marked());
    click(host, en("common.comments"));
    EXPECT_TRUE(wait_for_text(host, [&](const QString& n) { return n == row; })) << shown(host);

    // "#" in the editor offers the tags of the notes.
    click(host, en("ui.outline"));
    auto first_line = wait_for(host, "Line 1", "push button");
    ASSERT_TRUE(first_line);
    // Into the first paragraph's text, right of the gutter.
    xdo({"mousemove", std::to_string(first_line->x + first_line->width + 60), std::to_string(first_line->centre_y())});
    xdo({"click", "1"});
    xdo({"key", "End"});
    xdo({"type", "--delay", "60", " #p"});
    EXPECT_TRUE(wait_for(host, "#plan")) << shown(host);
    EXPECT_TRUE(wait_for(host, "#plot")) << shown(host);
    xdo({"key", "Escape"});

    ASSERT_TRUE(close_window(host.window));
    EXPECT_EQ(host.process->wait(std::chrono::seconds(20)), 0) << host.process->read_stderr();
    host.window.clear();
}

using dovu::testing::rows_of;

// What a restore brings: the comments file as it is (through its log), with
// one more table of 300 rows, in rollback mode.
bool make_other_comments_file(const fs::path& from, const fs::path& to) {
    sqlite3* copy = dovu::testing::copy_through_log(from, to);
    std::string sql = "PRAGMA journal_mode = DELETE; BEGIN; CREATE TABLE other (x);";
    for (int i = 0; i < 300; ++i) sql += "INSERT INTO other VALUES ('other row " + std::to_string(i) + "');";
    sql += "COMMIT;";
    const bool made = copy != nullptr && sqlite3_exec(copy, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(copy);
    return made;
}

std::vector<fs::path> kept_comment_copies(const fs::path& data) {
    return dovu::testing::kept_copies_in(data, "collaboration-replaced-");
}

// Another comments file renamed over collaboration.sqlite3 after a comment
// was posted, while the program runs: closed, or killed once the window
// said where its comments are kept. The next start opens the other file as
// it was put there (the program's log never replayed onto it), and the
// posted comment is in the copy kept beside it.
struct CommentsFileReplacedInner : CommentsEndToEndInner {
    void run(bool killed) {
        ASSERT_NO_FATAL_FAILURE(seed());
        start(host, "data");
        ASSERT_NO_FATAL_FAILURE(open_note());
        ASSERT_TRUE(line_two()) << shown(host);
        click(host, "Line 2", "push button");
        ASSERT_TRUE(wait_for_focus(host, [](const AccessibleNode& n) { return n.name == en("comments.local_placeholder"); }))
            << "the composer does not have the keyboard; focused: " << focus_seen(host) << shown(host);
        xdo({"type", "--delay", "40", "nice line"});
        xdo({"key", "Return"});
        const QString row = en("activity.local_author") + ": nice line";
        ASSERT_TRUE(wait_for_text(host, [&](const QString& n) { return n == row; })) << shown(host);
        const fs::path file = host.data / "collaboration.sqlite3";
        ASSERT_EQ(stored_comment_bodies(file), std::vector<std::string>{"nice line"});

        const fs::path other = folder.path() / "other-collaboration.sqlite3";
        ASSERT_TRUE(make_other_comments_file(file, other));
        const std::vector<std::string> other_rows = rows_of(other, "SELECT x FROM other ORDER BY rowid");
        ASSERT_EQ(other_rows.size(), 300u);
        fs::rename(other, file);

        if (killed) {
            ASSERT_TRUE(wait_for_text(host, [](const QString& n) {
                return n.contains(QStringLiteral("collaboration-replaced-"));
            })) << "the window does not say where the comments are kept; it shows:" << shown(host);
            ASSERT_EQ(::kill(host.process->pid(), SIGKILL), 0);
            EXPECT_EQ(host.process->wait(std::chrono::seconds(20)), -1);
        } else {
            ASSERT_TRUE(close_window(host.window));
            ASSERT_EQ(host.process->wait(std::chrono::seconds(20)), 0) << host.process->read_stderr();
        }
        host.window.clear();
        host.service.clear();

        // Nothing of the program's is left where a start replays it.
        EXPECT_FALSE(fs::exists(host.data / "collaboration.sqlite3-wal"));
        const std::vector<fs::path> kept = kept_comment_copies(host.data);
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(rows_of(kept[0], "SELECT body FROM comments"), std::vector<std::string>{"nice line"});

        start(host, "data");
        ASSERT_NO_FATAL_FAILURE(open_note());
        ASSERT_TRUE(close_window(host.window));
        EXPECT_EQ(host.process->wait(std::chrono::seconds(20)), 0) << host.process->read_stderr();
        host.window.clear();
        EXPECT_EQ(rows_of(file, "SELECT x FROM other ORDER BY rowid"), other_rows);
        EXPECT_EQ(rows_of(file, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    }
};

TEST_F(CommentsFileReplacedInner, ClosedAfterTheRename) { run(false); }
TEST_F(CommentsFileReplacedInner, KilledOnceTheWindowSaidWhereTheCommentsAre) { run(true); }

}  // namespace

TEST(CommentsEndToEnd, TheCommentsFileRenamedOver) {
    dovu::testing::run_on_own_atspi_bus(kInner, "CommentsFileReplacedInner.*", std::chrono::seconds(330), 2);
}

TEST(CommentsEndToEnd, ACommentInTheRealProgram) {
    dovu::testing::run_on_own_atspi_bus(kInner, "CommentsEndToEndInner.*");
}

}  // namespace comments_end_to_end_test
