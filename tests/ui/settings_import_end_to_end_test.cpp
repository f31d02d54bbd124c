// The Obsidian import through the settings page of the real main window on a
// display of the test's own (Xvfb): a vault of a few hundred Markdown files in nested folders (Korean
// names, a link, a dot folder, other files) imported through the page's
// button and Qt's folder picker typed into with key events, imported again
// (everything skipped), then a second vault with one file that is not UTF-8,
// which fails naming the file and adds nothing; the sidebar then lists the
// imported notes.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "launch/child_process.hpp"
#include "platform/temp_folder.hpp"

namespace fs = std::filesystem;
using dovu::testing::ChildProcess;
using dovu::testing::TempFolder;

namespace {

// Tries three fixed folders in order, without consulting PATH, and returns the first Xvfb this
// process may execute. An empty result makes the test skip rather than fail.
std::optional<std::string> find_xvfb() {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        const fs::path candidate = fs::path(dir) / "Xvfb";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return std::nullopt;
}

// The count starts at -1 and keeps that value when opening, preparing or stepping fails, so a
// failed query can't pass for a real count of 0. Opening read-only also keeps a missing database
// from being created.
int count_rows(const fs::path& database, const char* sql) {
    int count = -1;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
            count = sqlite3_column_int(stmt, 0);
        // The statement goes before the connection, because sqlite3_close refuses while one is
        // still open. Finalizing null after a failed prepare does nothing.
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return count;
}

// The stream is a temporary, so the file is flushed and closed by the end of the statement, before
// the driver can read it.
void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(SettingsImportEndToEnd, VaultsImportedThroughThePageAndThePicker) {
    const auto xvfb = find_xvfb();
    if (!xvfb) GTEST_SKIP() << "Xvfb is not installed";
    // With -displayfd 1 the server picks a free display itself and writes its number to stdout,
    // where read_line waits for it.
    ChildProcess server({*xvfb, "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"});
    const auto number = server.read_line(std::chrono::seconds(20));
    ASSERT_TRUE(number && !number->empty());

    TempFolder folder;
    const fs::path data = folder.path() / "data";
    fs::create_directories(data);
    const fs::path vault = folder.path() / "볼트";
    int expected = 0;
    for (int a = 0; a < 6; ++a) {
        for (int b = 0; b < 5; ++b) {
            const fs::path dir = vault / ("폴더 " + std::to_string(a)) / ("sub-" + std::to_string(b));
            // Counts 6 * 5 * 10 = 300 notes. In each folder n = 0, 3, 6 and 9 get ".MD", so the
            // total only holds if the extension matches in either case.
            for (int n = 0; n < 10; ++n, ++expected)
                write(dir / ("노트 " + std::to_string(n) + (n % 3 == 0 ? ".MD" : ".md")), "# Note " + std::to_string(n));
        }
    }
    // None of the entries from here to the link are added to expected. Following the link would
    // reach the 50 notes of its target a second time.
    write(vault / ".obsidian" / "workspace.md", "hidden");
    write(vault / "attachments" / "image.png", "png");
    write(vault / "outside-not-walked.txt", "x");
    fs::create_directory_symlink(vault / "폴더 0", vault / "link to 0");
    const fs::path broken = folder.path() / "broken vault";
    write(broken / "good.md", "fine");
    // 0xC3 opens a two-byte sequence and 0x28 can't continue it. The valid good.md beside it shows
    // that a failed import keeps nothing, not even readable files.
    write(broken / "deep" / "bad.md", "\xC3\x28 not UTF-8");

    ChildProcess::Options options;
    options.env["DISPLAY"] = ":" + *number;
    options.env["QT_QPA_PLATFORM"] = "xcb";
    options.env["WAYLAND_DISPLAY"] = std::nullopt;
    options.env["LANG"] = "en_US.UTF-8";
    // The same vault is passed twice, so the second run meets only notes that are already linked.
    ChildProcess driver({SETTINGS_IMPORT_DRIVER_PATH, data.string(), vault.string(), vault.string(), broken.string()},
                        options);
    const auto exit_code = driver.wait(std::chrono::seconds(120));
    const std::string out = driver.read_stdout();
    ASSERT_EQ(exit_code, 0) << out << driver.read_stderr();

    std::vector<std::string> status;
    std::vector<std::string> notes;
    std::string sidebar;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        // Each substr offset is the length of its prefix: 8, 7 and 9. Progress lines match none of
        // them and are dropped.
        if (line.starts_with("status: ")) status.push_back(line.substr(8));
        if (line.starts_with("notes: ")) notes.push_back(line.substr(7));
        if (line.starts_with("sidebar: ")) sidebar = line.substr(9);
    }
    const std::string n = std::to_string(expected);
    ASSERT_EQ(status.size(), 3u) << out;
    EXPECT_EQ(status[0], "Imported " + n + " notes. Skipped 0 already linked notes.");
    EXPECT_EQ(status[1], "Imported 0 notes. Skipped " + n + " already linked notes.");
    // The message is expected to carry the resolved path, which differs from the plain one if the
    // temporary folder lies behind a link.
    const std::string bad = (fs::canonical(broken) / "deep" / "bad.md").string();
    EXPECT_TRUE(status[2].starts_with("Could not import Obsidian notes. Could not read " + bad + ". ")) << status[2];
    EXPECT_EQ(notes, (std::vector<std::string>{n, n, n}));
    EXPECT_EQ(sidebar, n);
    const fs::path database = data / "dovu.sqlite3";
    EXPECT_EQ(count_rows(database, "SELECT count(*) FROM notes"), expected);
    EXPECT_EQ(count_rows(database, "SELECT count(*) FROM note_paths WHERE path LIKE '%/.obsidian/%' "
                                   "OR path LIKE '%/link to 0/%' OR path LIKE '%broken vault%'"),
              0);
}

}  // namespace
