/*
 * Exercises atomic writes, link checks, path resolution, folder creation, listing and removal on
 * real files, each test in a temporary folder of its own. The checks look at the disk as well as
 * the returned result: contents, permission bits, and the names left in the folder, which is how a
 * forgotten temporary file shows up. Tests whose outcome depends on permission bits set the umask
 * through a scope object, since the mask belongs to the whole process and would otherwise carry
 * over into later tests.
 */
#include "platform/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/temp_folder.hpp"

namespace fs = std::filesystem;
using namespace dovu::platform;
using dovu::testing::TempFolder;
using dovu::testing::names_in;
using dovu::testing::slurp;

namespace {

// Uses lstat, so a link reports its own mode and not its target's. The mask 07777 drops the file
// type and keeps the permission, set-id and sticky bits. A failed lookup gives 0, which matches
// none of the modes expected here.
mode_t mode_of(const fs::path& p) {
    struct stat st{};
    if (::lstat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Runs the body with a given umask and puts the old one back.
struct UmaskScope {
    // umask() sets the new mask and returns the previous one in a single call, so `old` is exactly
    // what the destructor has to put back.
    explicit UmaskScope(mode_t m) : old(::umask(m)) {}
    ~UmaskScope() { ::umask(old); }
    mode_t old;
};

}  // namespace

TEST(AtomicWrite, WritesTheBytesWithExactlyTheModeGiven) {
    TempFolder dir;
    struct Case {
        mode_t umask;
        mode_t mode;
    };
    // The umask must not widen or narrow the mode asked for.
    for (Case c : {Case{022, 0600}, Case{077, 0644}, Case{0, 0600}, Case{027, 0640}}) {
        UmaskScope scope(c.umask);
        // to_string prints decimal, so umask 022 with mode 0600 gives "file-18-384". Each case
        // gets its own name, which is why four files are counted at the end.
        std::string name = "file-" + std::to_string(c.umask) + "-" + std::to_string(c.mode);
        // The length 3 is passed explicitly because the literal alone would end at its NUL byte
        // and leave just "a".
        ASSERT_TRUE(write_file_atomically(dir.path(), name, std::string("a\0b", 3), c.mode));
        EXPECT_EQ(slurp(dir / name), std::string("a\0b", 3));
        // With umask 077 a plain creation with 0644 would end up as 0600, so that case fails
        // unless the mode is set regardless of the mask.
        EXPECT_EQ(mode_of(dir / name), c.mode) << "umask " << c.umask;
    }
    // Nothing but the targets is left behind.
    EXPECT_EQ(names_in(dir.path()).size(), 4u);
}

TEST(AtomicWrite, TemporaryFileHasItsModeBeforeTheFirstByte) {
    TempFolder dir;
    // An empty mask takes no bits away, so the 0600 seen below must come from the creation itself.
    UmaskScope scope(0);
    auto temp = TempFile::create(dir.path(), 0600);
    ASSERT_TRUE(temp) << temp.error().one_line();
    const std::string name = temp->path().filename().string();
    EXPECT_EQ(name.size(), 10u);
    EXPECT_TRUE(name.starts_with(".tmp"));
    EXPECT_EQ(temp->path().parent_path(), dir.path());
    // Still empty, and already private.
    EXPECT_EQ(fs::file_size(temp->path()), 0u);
    EXPECT_EQ(mode_of(temp->path()), 0600u);
}

TEST(AtomicWrite, ReplacesOnlyWhenAllowed) {
    TempFolder dir;
    ASSERT_TRUE(write_file_atomically(dir.path(), "f", "old"));
    auto refused = write_file_atomically(dir.path(), "f", "new", 0600, Replace::never);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message().find("File exists"), std::string::npos) << refused.error().message();
    EXPECT_EQ(slurp(dir / "f"), "old");
    // The refused write must also have cleaned up: a leftover temporary file would be a second
    // name here.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"f"});

    ASSERT_TRUE(write_file_atomically(dir.path(), "f", "new", 0600, Replace::existing));
    EXPECT_EQ(slurp(dir / "f"), "new");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"f"});
}

TEST(AtomicWrite, FailedMoveRemovesTheTemporaryFile) {
    TempFolder dir;
    fs::create_directory(dir / "busy");
    fs::create_directory(dir / "busy" / "inner");
    // A non-empty folder of the target's name cannot be replaced by a file.
    for (Replace r : {Replace::existing, Replace::never}) {
        auto result = write_file_atomically(dir.path(), "busy", "bytes", 0600, r);
        EXPECT_FALSE(result);
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"busy"});
    }
}

TEST(AtomicWrite, RefusesBadNamesAndMissingFolders) {
    TempFolder dir;
    // None of these is a plain entry name: they are empty, mean the folder itself or its parent,
    // or lead into another folder.
    for (const char* name : {"", ".", "..", "a/b"}) EXPECT_FALSE(write_file_atomically(dir.path(), name, "x")) << name;
    EXPECT_FALSE(write_file_atomically(dir / "missing", "f", "x"));
    EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(AtomicWrite, DroppedTemporaryFileIsRemoved) {
    TempFolder dir;
    {
        // The inner block destroys the handle before the folder is listed; the file was written to
        // but never moved to a final name.
        auto temp = TempFile::create(dir.path());
        ASSERT_TRUE(temp);
        ASSERT_TRUE(temp->write("partial"));
    }
    EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(Paths, LinkDetection) {
    TempFolder dir;
    std::ofstream(dir / "file") << "x";
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "file", dir / "link");
    fs::create_symlink(dir / "folder", dir / "folder-link");
    fs::create_symlink(dir / "gone", dir / "dangling");
    struct Case {
        const char* name;
        bool link;
    };
    for (Case c : {Case{"file", false}, Case{"folder", false}, Case{"link", true}, Case{"folder-link", true},
                   Case{"dangling", true}, Case{"missing", false}}) {
        // The result has two layers: the call must succeed, and then its value is the answer. A
        // missing path is therefore a successful "no", not an error.
        auto r = is_link(dir / c.name);
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(*r, c.link) << c.name;
    }
    // The entry itself counts, not what it points to; a check that followed the link would report
    // false.
    EXPECT_TRUE(*path_exists(dir / "dangling"));
    EXPECT_FALSE(*path_exists(dir / "missing"));
}

TEST(Paths, AbsoluteIsLexicalAndCanonicalResolves) {
    TempFolder dir;
    fs::create_directory(dir / "real");
    fs::create_symlink(dir / "real", dir / "alias");
    EXPECT_FALSE(absolute_path(""));
    auto cwd = fs::current_path();
    EXPECT_EQ(*absolute_path("some/file"), cwd / "some/file");
    // The ".." stays because dropping "x/.." from the text could name a different file when x is a
    // link.
    EXPECT_EQ(*absolute_path("/x/../y"), fs::path("/x/../y"));
    EXPECT_EQ(*absolute_path(dir / "alias"), dir / "alias");  // the link stays
    // The expected side is canonical too, since the temporary folder's own path may run through a
    // link.
    EXPECT_EQ(*canonical_path(dir / "alias" / "." ), fs::canonical(dir / "real"));
    EXPECT_FALSE(canonical_path(dir / "missing"));
    EXPECT_FALSE(canonical_path(""));
}

TEST(Folders, CreateDirectoriesWithMode) {
    TempFolder dir;
    UmaskScope scope(022);
    ASSERT_TRUE(create_directories(dir / "a" / "b" / "c", 0700));
    // The intermediate folder must get the requested mode as well, not just the last one.
    EXPECT_EQ(mode_of(dir / "a"), 0700u);
    EXPECT_EQ(mode_of(dir / "a" / "b" / "c"), 0700u);
    // Existing folders are fine; a file in the way is not.
    EXPECT_TRUE(create_directories(dir / "a" / "b", 0700));
    std::ofstream(dir / "file") << "x";
    EXPECT_FALSE(create_directories(dir / "file" / "sub", 0700));
    // An empty path leaves nothing to create and counts as success, whereas absolute_path and
    // canonical_path refuse it.
    EXPECT_TRUE(create_directories("", 0700));
}

TEST(Folders, ListingReportsEntryTypes) {
    TempFolder dir;
    std::ofstream(dir / "file") << "x";
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "file", dir / "link");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    auto entries = list_directory(dir.path());
    ASSERT_TRUE(entries);
    std::map<std::string, EntryType> types;
    for (const auto& e : *entries) types[e.name] = e.type;
    // Comparing maps makes the order of the listing irrelevant, while any extra entry, such as
    // ".", would still fail the test.
    EXPECT_EQ(types, (std::map<std::string, EntryType>{{"fifo", EntryType::other},
                                                        {"file", EntryType::regular},
                                                        {"folder", EntryType::directory},
                                                        {"link", EntryType::symlink}}));
    EXPECT_FALSE(list_directory(dir / "missing"));
}

// A folder below an open one is opened relative to it and never through a
// link in its place.
TEST(Folders, OpeningAChildFolderRefusesLinks) {
    TempFolder dir;
    fs::create_directories(dir / "real" / "inner");
    std::ofstream(dir / "real" / "inner" / "n.md") << "x";
    fs::create_directory_symlink(dir / "real", dir / "link");
    auto top = Directory::open_no_follow(dir.path());
    ASSERT_TRUE(top);
    auto real = top->open_folder("real");
    ASSERT_TRUE(real) << real.error().one_line();
    EXPECT_EQ(real->path(), dir / "real");
    auto inner = real->open_folder("inner");
    ASSERT_TRUE(inner);
    auto bytes = inner->read_file("n.md", 100);
    // The outer result tells whether the read worked; the inner optional is empty when the file
    // exceeds the limit, here 100 bytes.
    ASSERT_TRUE(bytes && *bytes);
    EXPECT_EQ(**bytes, "x");
    EXPECT_FALSE(top->open_folder("link"));
    EXPECT_FALSE(top->open_folder("missing"));
}

TEST(Files, ReadAndRemove) {
    TempFolder dir;
    ASSERT_TRUE(write_file_atomically(dir.path(), "f", "content"));
    EXPECT_EQ(*read_file(dir / "f"), "content");
    EXPECT_TRUE(remove_file(dir / "f"));
    EXPECT_TRUE(remove_file(dir / "f"));  // already gone
    EXPECT_FALSE(read_file(dir / "f"));
    fs::create_directory(dir / "folder");
    EXPECT_FALSE(remove_file(dir / "folder"));
}


