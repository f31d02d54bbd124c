// Paths the window takes in: a name whose bytes are not UTF-8 is refused
// with the hand-over's error, decided on the real bytes, never after Qt's
// lossy decoding has made another name of it.

#include <gtest/gtest.h>

#include <QFile>
#include <QMimeData>

#include <fstream>
#include <string>
#include <vector>

#include "platform/temp_folder.hpp"
#include "ui/paths_from_window.hpp"
#include "ui/text.hpp"
#include "ui/widgets/dialogs.hpp"
#include "ui_fixture.hpp"

// Its own names, apart from the other test files built with it.
namespace paths_from_window_test {

namespace fs = std::filesystem;
using namespace dovu;
using namespace dovu::ui;

namespace {

constexpr const char* kRefusal = "path contains invalid UTF-8 characters";

// The name Qt shows for a name on disk.
QString as_qt_shows(const fs::path& path) { return QFile::decodeName(QByteArray(path.c_str())); }

// The refusal's text for a path, as the window shows it.
std::string refusal_of(const fs::path& path) { return invalid_path_error(path.string()).one_line(); }

TEST(PathsFromTheWindow, UrlListsAreReadFromTheirBytes) {
    struct Row {
        const char* what;
        std::string list;
        std::vector<std::string> paths;  // "!" + shown path: refused
    };
    const std::vector<Row> rows = {
        {"a plain file URL", "file:///tmp/a.png\r\n", {"/tmp/a.png"}},
        {"percent-encoded UTF-8 and a space", "file:///tmp/caf%C3%A9%20x.png", {"/tmp/caf\xC3\xA9 x.png"}},
        {"localhost and an empty host", "file://localhost/a\nfile:///b\n", {"/a", "/b"}},
        {"a Latin-1 byte", "file:///tmp/caf%E9.png\r\n", {"!/tmp/caf\xEF\xBF\xBD.png"}},
        {"comments, other schemes and hosts are passed over",
         "# a comment\r\nhttps://example.com/x.png\r\nfile://elsewhere/x.png\r\n\r\nfile:///kept\r\n",
         {"/kept"}},
        {"a query and a fragment are no part of the path", "file:///tmp/q.png?x=1#y", {"/tmp/q.png"}},
        {"nothing but text", "", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        QMimeData data;
        data.setData(QStringLiteral("text/uri-list"), QByteArray(row.list.data(), static_cast<qsizetype>(row.list.size())));
        std::vector<std::string> got;
        for (const auto& path : local_files_of(data))
            got.push_back(path ? path->string() : "!" + path.error().message());
        EXPECT_EQ(got, row.paths);
    }
}

// A name as Qt's picker gives it: taken when the file system holds no entry
// of invalid UTF-8 that Qt shows the same way; refused when it does.
TEST(PathsFromTheWindow, APickedNameIsCheckedAgainstTheNamesOnDisk) {
    dovu::testing::TempFolder dir;
    struct Row {
        const char* what;
        std::vector<std::string> on_disk;  // relative names created first
        std::string chosen;                // the name on disk the user chose
        bool refused;
    };
    const std::vector<Row> rows = {
        {"a plain name", {"plain.md"}, "plain.md", false},
        {"a Latin-1 name", {"caf\xE9.md"}, "caf\xE9.md", true},
        {"a real U+FFFD in the name", {"real\xEF\xBF\xBD.md"}, "real\xEF\xBF\xBD.md", false},
        {"U+FFFD beside the Latin-1 name it stands for", {"both\xEF\xBF\xBD.md", "both\xE9.md"}, "both\xEF\xBF\xBD.md", true},
        {"a file below a Latin-1 folder", {"d\xE9j\xE0/x.md"}, "d\xE9j\xE0/x.md", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        for (const std::string& name : row.on_disk) {
            fs::create_directories((dir / name).parent_path());
            std::ofstream(dir / name) << "x";
        }
        const QString shown = as_qt_shows(dir / row.chosen);
        auto path = path_from_window(shown);
        if (row.refused) {
            ASSERT_FALSE(path) << path->string();
            EXPECT_EQ(path.error().one_line(), to_utf8(shown) + ": " + kRefusal);
        } else {
            ASSERT_TRUE(path) << path.error().one_line();
            EXPECT_EQ(path->native(), (dir / row.chosen).native());
        }
    }
    EXPECT_EQ(path_from_bytes("/tmp/ok").value(), fs::path("/tmp/ok"));
    EXPECT_EQ(path_from_bytes("/tmp/caf\xE9").error().one_line(), refusal_of("/tmp/caf\xEF\xBF\xBD"));
}

// Qt's own picker with the Latin-1 name and the name Qt shows for it both
// on disk: the choice is refused, and no path is answered.
TEST(PathsFromTheWindow, ThePickerRefusesANameThatIsNotUtf8) {
    dovu::testing::qt_app();
    dovu::testing::TempFolder dir;
    const fs::path latin1 = dir / "plan\xE9.md";
    std::ofstream(latin1) << "chosen";
    std::ofstream(dir / "plan\xEF\xBF\xBD.md") << "not chosen";
    std::optional<PickedPaths> answer;
    PathPicker* picker = pick_path(nullptr, PickWhat::File, "x", [&](PickedPaths a) { answer = std::move(a); });
    picker->setDirectory(to_qstring(dir.path().string()));
    picker->selectFile(as_qt_shows(latin1));
    picker->accept();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->paths.empty());
    ASSERT_TRUE(answer->refused);
    EXPECT_EQ(answer->refused->one_line(), to_utf8(as_qt_shows(latin1)) + ": " + kRefusal);
}

}  // namespace

}  // namespace paths_from_window_test
