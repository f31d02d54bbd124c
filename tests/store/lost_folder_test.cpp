// A data folder taken away while the store is open: removed, moved, or its
// database file replaced. From then on the store takes no change, says why,
// and stays so.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "document/markdown.hpp"
#include "i18n/i18n.hpp"
#include "store/store.hpp"
#include "store/store_fixture.hpp"

namespace dovu {
namespace {

namespace fs = std::filesystem;
using testing::RawDb;
using testing::TempDir;

// The file at the path is the opened one only when both its device and its
// inode are the same: either alone repeats on another file.
TEST(LostDataFolder, TheOpenedFileIsKnownByItsDeviceAndItsInode) {
    const platform::FileIdentity opened{.device = 2049, .inode = 131'077};
    struct Case {
        const char* name;
        std::optional<platform::FileIdentity> found;
        bool same;
    };
    const Case cases[] = {
        {"the same file", platform::FileIdentity{.device = 2049, .inode = 131'077}, true},
        {"another inode on the same device", platform::FileIdentity{.device = 2049, .inode = 131'078}, false},
        {"the same inode number on another device", platform::FileIdentity{.device = 2050, .inode = 131'077}, false},
        {"another file on another device", platform::FileIdentity{.device = 64'768, .inode = 12}, false},
        {"nothing at the path", std::nullopt, false},
    };
    for (const Case& c : cases) EXPECT_EQ(still_the_opened_file(opened, c.found), c.same) << c.name;
}

TEST(LostDataFolder, TheStoreTakesNoChangeOnceItsFileIsNoLongerAtItsPath) {
    struct Case {
        const char* name;
        // Takes the folder away; returns where the opened file is now, if
        // anywhere.
        std::function<std::optional<fs::path>(const fs::path& data)> take_away;
    };
    const Case cases[] = {
        {"the folder removed",
         [](const fs::path& data) -> std::optional<fs::path> {
             fs::remove_all(data);
             return std::nullopt;
         }},
        {"the folder moved",
         [](const fs::path& data) -> std::optional<fs::path> {
             fs::rename(data, data.parent_path() / "moved");
             return data.parent_path() / "moved" / "dovu.sqlite3";
         }},
        {"the file replaced by another",
         [](const fs::path& data) -> std::optional<fs::path> {
             fs::rename(data / "dovu.sqlite3", data.parent_path() / "old.sqlite3");
             fs::rename(data / "dovu.sqlite3-wal", data.parent_path() / "old.sqlite3-wal");
             fs::rename(data / "dovu.sqlite3-shm", data.parent_path() / "old.sqlite3-shm");
             RawDb(data / "dovu.sqlite3").exec("CREATE TABLE other (x)");
             return data.parent_path() / "old.sqlite3";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path data = dir.path() / "data";
        fs::create_directories(data);
        testing::write_bytes(dir.path() / "a.md", "");
        auto store = open_note_store(data);
        ASSERT_TRUE(store) << store.error().one_line();
        auto created = create_note_for_path(*store, (dir.path() / "a.md").string());
        ASSERT_TRUE(created) << created.error().one_line();
        ASSERT_TRUE(save_note_document(*store, created->id, markdown_to_document("before")));
        ASSERT_TRUE(check_store_in_place(*store));

        const auto now_at = c.take_away(data);
        const std::string why = translate_with("launch.the_data_folder_was_removed_or_moved", {{"0", display_path(data)}});
        // A save is refused before anyone looked, and says why afterwards.
        auto saved = save_note_document(*store, created->id, markdown_to_document("after"));
        EXPECT_FALSE(saved);
        auto in_place = check_store_in_place(*store);
        ASSERT_FALSE(in_place);
        EXPECT_EQ(in_place.error().message(), why);
        EXPECT_FALSE(put_setting(*store, "k", "v"));
        // The loaded note is as last saved.
        EXPECT_EQ(note_by_id(*store, created->id)->document, markdown_to_document("before"));
        if (now_at) {
            RawDb raw(*now_at);
            EXPECT_EQ(raw.scalar("SELECT count(*) FROM notes WHERE body LIKE '%after%'"), "0");
            EXPECT_EQ(raw.scalar("SELECT count(*) FROM settings"), "0");
        }
    }
}

// Once lost, always lost: the folder put back does not make the store take
// changes again (what it holds in memory may be older than the file).
TEST(LostDataFolder, AFolderPutBackStaysLost) {
    TempDir dir;
    const fs::path data = dir.path() / "data";
    fs::create_directories(data);
    auto store = open_note_store(data);
    ASSERT_TRUE(store) << store.error().one_line();
    fs::rename(data, dir.path() / "away");
    EXPECT_FALSE(check_store_in_place(*store));
    fs::rename(dir.path() / "away", data);
    EXPECT_FALSE(check_store_in_place(*store));
    EXPECT_FALSE(put_setting(*store, "k", "v"));
}

}  // namespace
}  // namespace dovu
