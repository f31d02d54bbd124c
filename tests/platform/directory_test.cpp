// The folder handle's own refusal of links: each operation of `Directory`
// on an entry that is a symbolic link acts on the link itself or fails, and
// never reaches the link's target, whatever the callers check afterwards.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <optional>
#include <string>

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

// The listing without times tells every kind of entry as the full listing
// does, a link to a folder included (a link is never taken for its target).
TEST(DirectoryHandle, ListingWithoutTimesGivesTheSameTypes) {
    Linked t;
    std::ofstream(t.inside / "file") << "x";
    fs::create_directory(t.inside / "folder");
    fs::create_symlink(t.root / "nowhere", t.inside / "dangling");
    ASSERT_EQ(::mkfifo((t.inside / "fifo").c_str(), 0600), 0);
    const Directory dir = t.open();
    auto full = dir.list();
    auto quick = dir.list_without_times();
    ASSERT_TRUE(full && quick);
    std::map<std::string, EntryType> full_types, quick_types;
    for (const DirEntry& e : *full) full_types[e.name] = e.type;
    for (const DirEntry& e : *quick) {
        quick_types[e.name] = e.type;
        EXPECT_EQ(e.modified_ns, 0) << e.name;
    }
    EXPECT_EQ(quick_types, full_types);
    EXPECT_EQ(quick_types, (std::map<std::string, EntryType>{{"dangling", EntryType::symlink},
                                                              {"fifo", EntryType::other},
                                                              {"file", EntryType::regular},
                                                              {"file-link", EntryType::symlink},
                                                              {"folder", EntryType::directory},
                                                              {"folder-link", EntryType::symlink}}));
}

// Reading into a buffer the caller keeps: the buffer holds exactly the file
// afterwards, whatever it held before, and the refusals are those of
// read_file (which reads through it).
TEST(DirectoryHandle, ReadingIntoAKeptBufferGivesExactlyTheFile) {
    Linked t;
    std::ofstream(t.inside / "small") << "abc";
    std::ofstream(t.inside / "empty");
    const std::string big(200'000, 'b');
    std::ofstream(t.inside / "big") << big;
    ASSERT_EQ(::mkfifo((t.inside / "pipe").c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::size_t max;
        std::optional<std::string> content;  // none: too large
        const char* error = nullptr;         // the start of the error, when it fails
    };
    const Case cases[] = {
        {"big", 1'000'000, big},
        {"small", 1'000'000, "abc"},
        {"empty", 1'000'000, ""},
        {"small", 3, "abc"},
        {"small", 2, std::nullopt},
        {"big", 199'999, std::nullopt},
        {"file-link", 100, std::nullopt, "Could not open"},
        {"pipe", 100, std::nullopt, nullptr},
        {"missing", 100, std::nullopt, "Could not open"},
    };
    const Directory dir = t.open();
    std::string buffer = "left over from an earlier file, longer than some";
    for (const Case& c : cases) {
        auto read = dir.read_file_into(c.name, buffer, c.max);
        auto whole = dir.read_file(c.name, c.max);
        const bool fails = c.error != nullptr || std::string_view(c.name) == "pipe";
        ASSERT_EQ(read.has_value(), !fails) << c.name;
        ASSERT_EQ(whole.has_value(), !fails) << c.name;
        if (fails) {
            EXPECT_EQ(read.error().one_line(), whole.error().one_line()) << c.name;
            const std::string expected = c.error ? c.error : (t.inside / "pipe").string() + " is not a regular file";
            EXPECT_TRUE(read.error().one_line().starts_with(expected)) << read.error().one_line();
            continue;
        }
        EXPECT_EQ(*read, c.content.has_value()) << c.name;
        EXPECT_EQ(*whole, c.content) << c.name;
        EXPECT_EQ(buffer, c.content.value_or("")) << c.name << " " << c.max;
    }
}

}  // namespace
