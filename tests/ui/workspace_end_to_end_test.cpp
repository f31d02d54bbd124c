// The workspace window as a person uses it, on a display of its own: three
// files handed over with `dovu FILE`, the sidebar listing them, a click that
// opens one, a deleted file warned about and relinked, and a note deleted
// through its menu. Rows and banners are found on the screen by the theme's
// colours (the selected row's accent, the warning's amber), so nothing
// depends on font sizes.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QImage>

#include <fstream>
#include <thread>

#include "document/document_json.hpp"
#include "x_session.hpp"

namespace fs = std::filesystem;
using dovu::testing::ChildProcess;
using namespace dovu;

namespace {

// The stored notes: each one's first linked path and its text.
struct StoredNote {
    std::string path;
    std::string text;
};

std::vector<StoredNote> stored_notes(const fs::path& database) {
    std::vector<StoredNote> out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 1000);
        sqlite3_stmt* stmt = nullptr;
        const char* sql =
            "SELECT (SELECT path FROM note_paths p WHERE p.note_id = n.id ORDER BY rowid LIMIT 1), n.body "
            "FROM notes n ORDER BY 1";
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK) {
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                StoredNote note;
                if (const unsigned char* p = sqlite3_column_text(stmt, 0)) note.path = reinterpret_cast<const char*>(p);
                if (const unsigned char* b = sqlite3_column_text(stmt, 1)) {
                    if (auto document = document_from_json(reinterpret_cast<const char*>(b))) {
                        for (const Block& block : document->blocks) {
                            if (const TextBlock* t = block.as_text()) note.text += t->text;
                        }
                    }
                }
                out.push_back(std::move(note));
            }
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return out;
}

// A rectangle of the screen where a colour was found.
struct Band {
    int left = 0, top = 0, right = -1, bottom = -1;
    bool found() const { return right >= left && bottom >= top; }
    int height() const { return bottom - top + 1; }
    int middle_y() const { return (top + bottom) / 2; }
};

// The bands of screen rows, top to bottom, where `rgb` fills at least `run`
// pixels side by side between x0 and x1.
std::vector<Band> find_colour_bands(const dovu::testing::ScreenPixels& image, std::uint32_t rgb, int x0, int x1,
                                    int run = 40) {
    std::vector<Band> bands;
    for (int y = 0; y < image.height; ++y) {
        int streak = 0, left = -1, right = -1;
        for (int x = std::max(0, x0); x < std::min(x1, image.width); ++x) {
            if (image.at(x, y) == rgb) {
                if (++streak >= run) {
                    if (left < 0) left = x - run + 1;
                    right = x;
                }
            } else {
                streak = 0;
            }
        }
        if (left < 0) continue;
        if (!bands.empty() && bands.back().bottom == y - 1) {
            Band& b = bands.back();
            b.bottom = y;
            b.left = std::min(b.left, left);
            b.right = std::max(b.right, right);
        } else {
            bands.push_back(Band{left, y, right, y});
        }
    }
    return bands;
}

// The lowest area of the colour: its last band joined with the bands above
// it that are at most `gap` rows away (text lines split an area into bands).
Band find_colour(const dovu::testing::ScreenPixels& image, std::uint32_t rgb, int x0, int x1, int gap = 0) {
    auto bands = find_colour_bands(image, rgb, x0, x1);
    if (bands.empty()) return Band{};
    Band area = bands.back();
    for (auto b = bands.rbegin() + 1; b != bands.rend() && area.top - b->bottom <= gap + 1; ++b) {
        area.top = b->top;
        area.left = std::min(area.left, b->left);
        area.right = std::max(area.right, b->right);
    }
    return area;
}

constexpr std::uint32_t kAccent = 0xCBD5F4;   // the selected row (light theme)
constexpr std::uint32_t kWarning = 0xFFEDB5;  // a path warning (light theme)

struct WorkspaceEndToEnd : dovu::testing::XSession {
    fs::path database() const { return data() / "dovu.sqlite3"; }
    fs::path file(const std::string& name) const { return folder.path() / "files" / name; }

    // What the screen shows now (empty when it cannot be read).
    dovu::testing::ScreenPixels screen() {
        return dovu::testing::grab_x_screen(display.name).value_or(dovu::testing::ScreenPixels{});
    }
    // Saves the screen as a PNG picture.
    void save_screen(const std::string& to) {
        const dovu::testing::ScreenPixels pixels = screen();
        QImage image(pixels.width, pixels.height, QImage::Format_RGB32);
        for (int y = 0; y < pixels.height; ++y)
            for (int x = 0; x < pixels.width; ++x) image.setPixel(x, y, pixels.at(x, y));
        image.save(QString::fromStdString(to), "PNG");
    }

    template <typename F>
    bool wait_until(F done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return done();
    }
    // Screen coordinates.
    bool click(int x, int y, const char* button = "1") {
        return xdo({"mousemove", std::to_string(x), std::to_string(y)}) && xdo({"click", button});
    }
    // The pointer off the sidebar, so no row shows its hover colour.
    void rest_pointer(const std::string& window) { xdo({"mousemove", "--window", window, "700", "600"}); }
};

TEST_F(WorkspaceEndToEnd, SidebarOpensWarnsRelinksAndDeletes) {
    fs::create_directories(file(""));
    for (const char* name : {"a.md", "b.md", "c.md"}) std::ofstream(file(name)) << "";

    // The first start becomes the running instance; the next two hand their
    // paths over to it and end.
    ChildProcess dovu({DOVU_BINARY_PATH, file("a.md").string()}, environment());
    ASSERT_TRUE(dovu.started());
    const auto window = wait_for_window(dovu);
    ASSERT_TRUE(window) << window.error();
    ASSERT_TRUE(wait_until([&] { return stored_notes(database()).size() == 1; }));

    // a.md, the only note, is the selected row; the files handed over next
    // are listed below it, one row height apart.
    rest_pointer(*window);
    Band a_row;
    ASSERT_TRUE(wait_until([&] {
        // The lowest accent band of the sidebar (the selected tab is above).
        a_row = find_colour(screen(), kAccent, 0, 400);
        return a_row.found() && a_row.height() >= 20;
    })) << "a.md's row was not drawn selected in the sidebar";
    const int row = a_row.height();

    for (const char* name : {"b.md", "c.md"}) {
        ChildProcess again({DOVU_BINARY_PATH, file(name).string()}, environment());
        EXPECT_EQ(again.wait(std::chrono::seconds(20)), 0);
    }
    ASSERT_TRUE(wait_until([&] { return stored_notes(database()).size() == 3; }));

    // c.md, opened last, becomes the selected row, two rows below a.md. The
    // store holds the note before the window has drawn it: until then the
    // screen shows an earlier selection, and rows placed from that one are
    // one or two rows off (a click there folds a folder instead).
    rest_pointer(*window);
    Band selected;
    ASSERT_TRUE(wait_until([&] {
        selected = find_colour(screen(), kAccent, 0, 400);
        return selected.found() && selected.top == a_row.top + 2 * row && selected.height() == row;
    })) << "c.md's row was not drawn selected two rows below a.md's";
    const int row_x = (selected.left + selected.right) / 2;
    const int a_y = a_row.middle_y();

    // Clicking a.md opens it: what is typed now lands in a.md's note.
    ASSERT_TRUE(click(row_x, a_y));
    ASSERT_TRUE(xdo({"type", "--delay", "40", "--", "alpha"}));
    ASSERT_TRUE(wait_until([&] {
        for (const StoredNote& n : stored_notes(database()))
            if (n.path == fs::canonical(file("a.md")).string()) return n.text == "alpha";
        return false;
    })) << "typing after the click did not reach a.md";

    // Deleting a.md's file shows the Missing warning. How soon the checks
    // run is the path checks' own test, on a test clock: on a busy machine
    // the wall clock here says nothing about the schedule.
    fs::remove(file("a.md"));
    rest_pointer(*window);
    Band warning;
    ASSERT_TRUE(wait_until(
        [&] {
            warning = find_colour(screen(), kWarning, 400, 1280, 30);
            return warning.found();
        },
        std::chrono::seconds(6)))
        << "no path warning";

    // Relinking to a new file clears it: the button at the row's right end
    // opens the picker, which takes a typed path.
    std::ofstream(file("a2.md")) << "";
    ASSERT_TRUE(click(warning.right - 30, warning.middle_y()));
    const auto picker = wait_for_window(dovu, {"--name", "^Choose a new linked path$"}, std::chrono::seconds(30));
    ASSERT_TRUE(picker) << "the relink picker did not open: " << picker.error();
    xdo({"windowfocus", "--sync", *picker});
    ASSERT_TRUE(xdo({"key", "--delay", "40", "ctrl+a"}));
    ASSERT_TRUE(xdo({"type", "--delay", "20", "--", file("a2.md").string()}));
    ASSERT_TRUE(xdo({"key", "--delay", "40", "Return"}));
    ASSERT_TRUE(wait_until([&] {
        for (const StoredNote& n : stored_notes(database()))
            if (n.text == "alpha") return n.path == fs::canonical(file("a2.md")).string();
        return false;
    })) << "the note was not relinked";
    rest_pointer(*window);
    EXPECT_TRUE(wait_until([&] { return !find_colour(screen(), kWarning, 400, 1280).found(); }))
        << "the warning stayed after relinking";

    // Deleting b.md's note through its menu: right-click its row, the last
    // entry ("Delete note"), then "Delete" in the confirmation.
    const int b_y = selected.middle_y() - row;
    ASSERT_TRUE(click(row_x, b_y, "3"));
    const auto menu = wait_for_popup(dovu, *window);
    ASSERT_TRUE(menu) << "the note's context menu did not open: " << menu.error();
    ASSERT_TRUE(xdo({"key", "--delay", "60", "Up", "Return"}));
    const auto prompt = wait_for_window(dovu, {"--name", "^Delete this note\\?$"}, std::chrono::seconds(30));
    ASSERT_TRUE(prompt) << "no confirmation: " << prompt.error();
    xdo({"windowfocus", "--sync", *prompt});
    // Cancel stands first and is the default; the next button deletes.
    ASSERT_TRUE(xdo({"key", "--delay", "60", "Tab", "Return"}));
    ASSERT_TRUE(wait_until([&] { return stored_notes(database()).size() == 2; })) << "the note was not deleted";
    for (const StoredNote& n : stored_notes(database())) EXPECT_NE(n.path, fs::canonical(file("b.md")).string());

    // What the window looks like at the end.
    if (const char* shot = std::getenv("DOVU_E2E_SCREENSHOT")) {
        // Once the rows have dropped their hover colour: two looks alike.
        rest_pointer(*window);
        dovu::testing::ScreenPixels last = screen();
        EXPECT_TRUE(wait_until([&] {
            dovu::testing::ScreenPixels now = screen();
            const bool settled = now.rgb == last.rgb;
            last = std::move(now);
            return settled;
        })) << "the window kept changing after the pointer rested";
        save_screen(shot);
    }

    ASSERT_TRUE(close_window(*window));
    EXPECT_EQ(dovu.wait(std::chrono::seconds(20)), 0);
}

}  // namespace
