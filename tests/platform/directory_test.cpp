// The folder handle's own refusal of links: each operation of `Directory`
// on an entry that is a symbolic link acts on the link itself or fails, and
// never reaches the link's target, whatever the callers check afterwards.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>

#include "platform/files.hpp"
#include "platform/temp_folder.hpp"

namespace fs = std::filesystem;
using namespace dovu::platform;
using dovu::testing::TempFolder;
using dovu::testing::names_in;
using dovu::testing::slurp;

namespace {

// A folder "inside" holding a link "file-link" to the file "secret" and a
// link "folder-link" to the folder "elsewhere", both outside it.
struct Linked {
    TempFolder root;
    fs::path inside = root / "inside";
    fs::path secret = root / "secret";
    fs::path elsewhere = root / "elsewhere";
    Linked() {
        fs::create_directories(inside);
        fs::create_directories(elsewhere);
        std::ofstream(secret) << "not for you";
        std::ofstream(elsewhere / "n.md") << "x";
        fs::create_symlink(secret, inside / "file-link");
        fs::create_directory_symlink(elsewhere, inside / "folder-link");
    }
    Directory open() const {
        auto dir = Directory::open_no_follow(inside);
        EXPECT_TRUE(dir.has_value()) << dir.error().one_line();
        return std::move(*dir);
    }
};

TEST(DirectoryHandle, OpeningAFileRefusesALinkInItsPlace) {
    Linked t;
    const Directory dir = t.open();
    auto opened = dir.open_file("file-link");
    ASSERT_FALSE(opened.has_value()) << "the link's target was opened";
    EXPECT_TRUE(opened.error().refused_link);
    std::ofstream(t.inside / "plain") << "mine";
    auto plain = dir.open_file("plain");
    ASSERT_TRUE(plain.has_value()) << plain.error().error.one_line();
    EXPECT_EQ(*plain->read_up_to(100), "mine");
    EXPECT_FALSE(dir.open_file("missing").error().refused_link);
}

TEST(DirectoryHandle, ReadingAFileRefusesALinkInItsPlace) {
    Linked t;
    EXPECT_FALSE(t.open().read_file("file-link", 1000).has_value());
}

TEST(DirectoryHandle, OpeningAFolderRefusesALinkInItsPlace) {
    Linked t;
    const Directory dir = t.open();
    EXPECT_FALSE(dir.open_folder("folder-link").has_value());
    EXPECT_FALSE(Directory::open_no_follow(t.inside / "folder-link").has_value());
}

TEST(DirectoryHandle, StatusAndRemovalAreOfTheLinkItself) {
    Linked t;
    const Directory dir = t.open();
    auto status = dir.entry_status("file-link");
    ASSERT_TRUE(status.has_value() && status->has_value());
    EXPECT_EQ((*status)->type, EntryType::symlink);
    ASSERT_TRUE(dir.remove("file-link").has_value());
    EXPECT_FALSE(fs::is_symlink(t.inside / "file-link"));
    EXPECT_EQ(slurp(t.secret), "not for you");
}

TEST(DirectoryHandle, CreatingANewFileNeverWritesThroughALink) {
    Linked t;
    const Directory dir = t.open();
    auto created = dir.create_new_file("file-link", "overwritten", 0600, {});
    ASSERT_TRUE(created.has_value()) << created.error().one_line();
    EXPECT_FALSE(*created) << "the name was taken";
    EXPECT_EQ(slurp(t.secret), "not for you");
    EXPECT_TRUE(fs::is_symlink(t.inside / "file-link"));
    EXPECT_EQ(names_in(t.inside).size(), 2u) << "no temporary file stays";
}

// A pipe in the place of a file is opened without waiting for a writer.
TEST(DirectoryHandle, OpeningAPipeDoesNotBlock) {
    Linked t;
    ASSERT_EQ(::mkfifo((t.inside / "pipe").c_str(), 0600), 0);
    auto opened = t.open().open_file("pipe");
    ASSERT_TRUE(opened.has_value());
    auto status = opened->status();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->type, EntryType::other);
}

}  // namespace
