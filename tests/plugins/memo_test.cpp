// Memo files in an approved folder: the file-name rules, creation that never
// replaces anything, links and swaps refused, the folder re-checked, and the
// file linked as a note.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "document/markdown.hpp"
#include "i18n/i18n.hpp"
#include "plugins/memo.hpp"
#include "store/store.hpp"
#include "test_support.hpp"

namespace {

using namespace dovu;
using namespace dovu::test;
namespace fs = std::filesystem;

// The failure texts are compared as whole strings, so a reworded message fails the tests. This one
// stands for every refused kind of entry below: links, a folder, a pipe, and a file swapped after
// its checks.
const std::string unsafe = "The memo must point to a regular file inside the selected folder.";
// Expected both for content passed in that is too long and for a file already on disk that is too
// long.
const std::string too_large = "The Markdown file exceeds the memo size limit.";
// Expected alone when the path leads to a different folder. When the path cannot be resolved at
// all, the cause follows it after a space.
const std::string changed = "Choose the plugin folder again. Its location or identity has changed.";

// Each test gets a fresh tree: the approved folder "memos" and, beside it, "secret.txt" as a
// target that links can point to. The process id in the path keeps test processes running at the
// same time apart.
class MemoFiles : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("dovu-memo-" + std::to_string(::getpid()));
        // Tests in one process share this path, so whatever an earlier run left there must go
        // before the tree is built.
        fs::remove_all(root_);
        fs::create_directories(root_ / "memos");
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file before anything reads it.
        std::ofstream(root_ / "secret.txt") << "outside the folder";
        auto folder = plugins::choose_approved_folder(root_ / "memos");
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with an
        // unset folder_.
        ASSERT_TRUE(folder.has_value()) << folder.error().one_line();
        folder_ = *folder;
    }
    void TearDown() override { fs::remove_all(root_); }

    // Runs the call under test on the approved folder. The hooks let a test change the disk at a
    // chosen moment inside the call; with none given, it runs undisturbed.
    Result<plugins::MemoEntry> ensure(const std::string& name, const std::string& content,
                                      const plugins::MemoHooks& hooks = {}) {
        return plugins::ensure_memo_file(folder_, name, content, hooks);
    }
    // Names in the folder, temporary files included.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(folder_.path)) out.push_back(e.path().filename().string());
        // Directory iteration has no fixed order, so the names are sorted before tests compare
        // them with a written list.
        std::sort(out.begin(), out.end());
        return out;
    }

    // Parent of everything the tests make, including folders and files they move out of "memos",
    // so one remove_all cleans up.
    fs::path root_;
    ApprovedFolder folder_;
};

TEST(MemoFileNames, Rules) {
    // The suffix must be lower-case ".md", while device names are refused in either case. What
    // counts is the part before the first dot, so "NUL.tar.md" and "prn.x.md" fail, as does "con
    // .md" with a space before the dot. Superscript digits count as port digits too.
    for (std::string bad : {"note.MD", ".md", "md", ".hidden.md", " note.md", "note.md ", "\u3000note.md", "a/b.md",
                            "a:b.md", "a\\b.md", "a*b.md", "a?b.md", "a\"b.md", "a<b.md", "a|b.md", "a\tb.md",
                            "a\x7f.md", "a\xc2\x85.md", "note.txt", "CON.md", "con.md", "NUL.tar.md", "COM1.md",
                            "lpt9.md", "LPT\u00B9.md", "com\u00B3.md", "CONIN$.md", "conout$.md", "con .md", "aux.md",
                            "prn.x.md"}) {
        EXPECT_FALSE(plugins::valid_memo_filename(bad)) << bad;
    }
    // 198 characters plus the 3 of ".md" make 201, one too many; the 197 accepted below make
    // exactly 200.
    EXPECT_FALSE(plugins::valid_memo_filename(std::string(198, 'n') + ".md"));
    // Near misses of the device names: COM10 has two digits, COM0 has a zero, and CONX and
    // con-notes only begin with a reserved word.
    for (std::string good : {"COM10.md", "CONX.md", "COM0.md", "con-notes.md", "2026-03-05.md",
                             "\xEB\xA9\x94\xEB\xAA\xA8.md", "a.b.md", "x.md"}) {
        EXPECT_TRUE(plugins::valid_memo_filename(good)) << good;
    }
    EXPECT_TRUE(plugins::valid_memo_filename(std::string(197, 'n') + ".md"));
}

TEST_F(MemoFiles, CreatesOnceAndNeverChangesAnExistingFile) {
    // The name rule is applied by the creating call itself, so a caller need not check the name
    // first.
    EXPECT_EQ(failure_of(ensure("CON.md", "x")), "Use a single Markdown filename ending in .md.");
    auto first = ensure("day.md", "# One\n");
    ASSERT_TRUE(first.has_value()) << first.error().one_line();
    EXPECT_EQ(first->path, folder_.path / "day.md");
    EXPECT_EQ(read_all(folder_.path / "day.md"), "# One\n");
    EXPECT_EQ(first->document.blocks, markdown_to_document("# One\n").blocks);

    // A second request succeeds but its content is dropped: both the file and the returned
    // document are still those of the first.
    auto second = ensure("day.md", "# Two\n");
    ASSERT_TRUE(second.has_value()) << second.error().one_line();
    EXPECT_EQ(read_all(folder_.path / "day.md"), "# One\n");
    EXPECT_EQ(second->document.blocks, first->document.blocks);

    // A user's file with byte-order marks: its own content, without them.
    std::ofstream(folder_.path / "mine.md") << "\xEF\xBB\xBF\xEF\xBB\xBF- item\n";
    auto mine = ensure("mine.md", "ignored");
    ASSERT_TRUE(mine.has_value()) << mine.error().one_line();
    EXPECT_EQ(mine->document.blocks, markdown_to_document("- item\n").blocks);
    // The marks are left out of the document only; the bytes on disk stay as the user wrote them.
    EXPECT_EQ(read_all(folder_.path / "mine.md"), "\xEF\xBB\xBF\xEF\xBB\xBF- item\n");

    // The content limit.
    EXPECT_TRUE(ensure("full.md", std::string(1024 * 1024, 'x')).has_value());
    // The limit is inclusive: 1048576 bytes pass above, 1048577 are refused.
    EXPECT_EQ(failure_of(ensure("over.md", std::string(1024 * 1024 + 1, 'x'))), too_large);
    // Neither refused request, CON.md or over.md, left a file behind, and no temporary file
    // remains.
    EXPECT_EQ(names(), (std::vector<std::string>{"day.md", "full.md", "mine.md"}));
}

TEST_F(MemoFiles, AFileThatAppearsJustBeforeTheMoveIsKept) {
    plugins::MemoHooks hooks;
    // Another program's file takes the name after the call has begun. The move must then fail to
    // replace it, and the call goes on with the file it finds.
    hooks.before_move = [&] { std::ofstream(folder_.path / "race.md") << "theirs\n"; };
    auto entry = ensure("race.md", "ours\n", hooks);
    ASSERT_TRUE(entry.has_value()) << entry.error().one_line();
    EXPECT_EQ(read_all(folder_.path / "race.md"), "theirs\n");
    EXPECT_EQ(entry->document.blocks, markdown_to_document("theirs\n").blocks);
    // The temporary file holding "ours" has been removed as well.
    EXPECT_EQ(names(), std::vector<std::string>{"race.md"});
}

TEST_F(MemoFiles, TwoRacingRequestsEndWithTheSameFile) {
    // Which thread wins is up to the scheduler, so the race is repeated under a new name each
    // round.
    for (int round = 0; round < 20; ++round) {
        const std::string name = "race" + std::to_string(round) + ".md";
        // Both start as failures, so a result that was not assigned shows up in the assertions.
        // Each thread writes only its own variable, and they are read after both joins.
        Result<plugins::MemoEntry> a = fail("not run"), b = fail("not run");
        std::thread first([&] { a = ensure(name, "# A\n"); });
        std::thread second([&] { b = ensure(name, "# B\n"); });
        first.join();
        second.join();
        ASSERT_TRUE(a.has_value()) << a.error().one_line();
        ASSERT_TRUE(b.has_value()) << b.error().one_line();
        const std::string content = read_all(folder_.path / name);
        EXPECT_TRUE(content == "# A\n" || content == "# B\n") << content;
        // Both callers must get the content that ended up on disk, including the one whose own
        // text lost.
        EXPECT_EQ(a->document.blocks, markdown_to_document(content).blocks);
        EXPECT_EQ(b->document.blocks, markdown_to_document(content).blocks);
    }
    // One file per round, so the losing request left no temporary file.
    EXPECT_EQ(names().size(), 20u);
}

TEST_F(MemoFiles, LinksFoldersAndPipesAreRefused) {
    fs::create_symlink(root_ / "secret.txt", folder_.path / "link.md");
    EXPECT_EQ(failure_of(ensure("link.md", "x")), unsafe);
    fs::create_symlink(root_ / "nowhere.txt", folder_.path / "dangling.md");
    EXPECT_EQ(failure_of(ensure("dangling.md", "x")), unsafe);
    // Opening a dangling link for creation would make its target outside the folder; this checks
    // that nothing appeared there.
    EXPECT_FALSE(fs::exists(root_ / "nowhere.txt"));
    fs::create_directory(folder_.path / "dir.md");
    EXPECT_EQ(failure_of(ensure("dir.md", "x")), unsafe);
    // Opening a pipe for reading normally waits for a writer, so a call that did so would hang
    // here instead of failing.
    ASSERT_EQ(::mkfifo((folder_.path / "pipe.md").c_str(), 0600), 0);
    EXPECT_EQ(failure_of(ensure("pipe.md", "x")), unsafe);

    // The file swapped for a link after its checks: the link is not followed.
    plugins::MemoHooks hooks;
    // swap.md does not exist yet: the call creates it, and the hook then puts a link in its place
    // before the content is read back.
    hooks.before_read = [&] {
        fs::remove(folder_.path / "swap.md");
        fs::create_symlink(root_ / "secret.txt", folder_.path / "swap.md");
    };
    EXPECT_EQ(failure_of(ensure("swap.md", "mine", hooks)), unsafe);
    // Swapped for another regular file: not the file that was checked (kept
    // aside so that its inode is not reused at once).
    hooks.before_read = [&] {
        // other.md stays a regular file under the right name, so only its identity can tell that
        // it is not the one checked.
        fs::rename(folder_.path / "other.md", root_ / "checked.md");
        fs::copy_file(root_ / "secret.txt", folder_.path / "other.md");
    };
    EXPECT_EQ(failure_of(ensure("other.md", "mine", hooks)), unsafe);
}

TEST_F(MemoFiles, ExistingFilesAreReadWithinTheLimit) {
    std::ofstream(folder_.path / "big.md") << std::string(1024 * 1024 + 1, 'x');
    // The content passed in is a single byte, so the refusal comes from the size of the file on
    // disk.
    EXPECT_EQ(failure_of(ensure("big.md", "x")), too_large);
    std::ofstream(folder_.path / "exact.md") << std::string(1024 * 1024, 'x');
    EXPECT_TRUE(ensure("exact.md", "x").has_value());
    std::ofstream(folder_.path / "latin1.md") << "caf\xe9\n";
    // The byte 0xE9 opens a multi-byte sequence in UTF-8, and the newline after it cannot continue
    // one.
    EXPECT_EQ(failure_of(ensure("latin1.md", "x")), "stream did not contain valid UTF-8");
    // Decoded before its length is compared: a cut character is a UTF-8 error.
    std::ofstream(folder_.path / "cut.md") << std::string(1024 * 1024, 'x') + "\xEB\xA9\x94";
    // The file has 1048576 + 3 bytes and is valid UTF-8 as a whole. A read that stops just past
    // the limit ends inside the last character, so the decoding error is reported and not the
    // size.
    EXPECT_EQ(failure_of(ensure("cut.md", "x")), "stream did not contain valid UTF-8");
}

TEST_F(MemoFiles, TheFolderMustStillBeTheApprovedOne) {
    fs::rename(folder_.path, root_ / "renamed");
    EXPECT_EQ(failure_of(ensure("day.md", "x")),
              changed + " Could not resolve " + folder_.path.string() + ": No such file or directory");
    // The link leads to the very folder that was approved, yet it is refused, because the path
    // itself must still be that folder.
    fs::create_directory_symlink(root_ / "renamed", folder_.path);
    EXPECT_EQ(failure_of(ensure("day.md", "x")), changed);
    // This removes only the link, so the real folder can be moved back to its old path.
    fs::remove(folder_.path);
    fs::rename(root_ / "renamed", folder_.path);
    ApprovedFolder with_identity = folder_;
    // The path is right again here, so the made-up identity in the copy is the only difference
    // left.
    with_identity.identity = "volume-1";
    EXPECT_EQ(failure_of(plugins::ensure_memo_file(with_identity, "day.md", "x")), changed);
    // Replaced between the first check and the move: nothing is moved in.
    plugins::MemoHooks hooks;
    // The first folder check has passed by now. The path then names a new, empty folder while the
    // original lives on as "moved".
    hooks.before_move = [&] {
        fs::rename(folder_.path, root_ / "moved");
        fs::create_directory(folder_.path);
    };
    EXPECT_EQ(failure_of(ensure("day.md", "x", hooks)), changed);
    EXPECT_TRUE(fs::is_empty(folder_.path));
    // The original folder must be empty too: the temporary file is cleaned up even though its
    // folder now has another path.
    EXPECT_TRUE(fs::is_empty(root_ / "moved"));

    // An existing path that is no folder cannot be approved.
    EXPECT_EQ(failure_of(plugins::choose_approved_folder(root_ / "secret.txt")), "Choose a folder\u2026");
}

TEST_F(MemoFiles, TextsFollowTheJobsLanguage) {
    auto korean = plugins::run_memo_job(folder_, "bad", "x", Language::Korean);
    EXPECT_EQ(failure_of(korean), std::string(translate_in(Language::Korean, "plugins.memo_invalid_filename")));
    // If the Korean text were missing and English were used in its place, the check above could
    // still pass; this one would not.
    EXPECT_NE(failure_of(korean), "Use a single Markdown filename ending in .md.");
    // The job's language must not stay set for the caller after it returns.
    EXPECT_FALSE(language_override().has_value());
}

TEST(MemoFolder, ResolvedFromTheRequestsFolderSetting) {
    Installed record;
    record.manifest.permissions = {Permission::memo_create};
    // One setting per outcome: "memos" is right, "name" has the wrong kind, "empty" has no stored
    // value, and "broken" stores a bare path instead of JSON.
    record.manifest.settings = {Setting{"memos", "Memos", std::nullopt, "", SettingKind::folder},
                                Setting{"name", "Name", std::nullopt, "", SettingKind::text},
                                Setting{"empty", "Empty", std::nullopt, "", SettingKind::folder},
                                Setting{"broken", "Broken", std::nullopt, "", SettingKind::folder}};
    record.settings = {{"memos", R"({"path":"/tmp/memos","identity":null})"},
                       {"name", R"({"path":"/tmp/memos","identity":null})"},
                       {"broken", "/tmp/memos"}};
    auto folder = plugins::resolve_memo_folder(record, "memos");
    ASSERT_TRUE(folder.has_value()) << folder.error().one_line();
    // Nothing here creates /tmp/memos, so resolving reads the stored setting and does not need the
    // folder to exist.
    EXPECT_EQ(folder->path, "/tmp/memos");
    const std::string required = "Choose an approved folder in the plugin settings first.";
    // "name" stores the same valid JSON as "memos", so its kind alone causes the refusal;
    // "missing" is not declared at all.
    for (const char* key : {"name", "empty", "broken", "missing"}) {
        EXPECT_EQ(failure_of(plugins::resolve_memo_folder(record, key)), required) << key;
    }
    // The same key that worked above is now refused, so the permission is checked on each request.
    record.manifest.permissions.clear();
    EXPECT_EQ(failure_of(plugins::resolve_memo_folder(record, "memos")),
              "This plugin does not have permission to create memos.");
}

TEST_F(MemoFiles, LinkedAsANoteOnce) {
    const fs::path data = root_ / "data";
    fs::create_directories(data);
    auto store = open_note_store(data);
    ASSERT_TRUE(store.has_value()) << store.error().one_line();
    auto entry = ensure("day.md", "# Day\n");
    ASSERT_TRUE(entry.has_value());
    auto first = plugins::link_memo(*store, *entry, false);
    ASSERT_TRUE(first.has_value()) << first.error().one_line();
    // Asserted, not just expected, because created[0] is read below.
    ASSERT_EQ(first->created.size(), 1u);
    EXPECT_FALSE(first->opened.has_value());
    auto again = plugins::link_memo(*store, *entry, true);
    ASSERT_TRUE(again.has_value()) << again.error().one_line();
    EXPECT_TRUE(again->created.empty());
    // With the last argument true, the memo already linked is found again and returned as the note
    // to open, under the id it got the first time.
    EXPECT_EQ(again->opened, first->created[0]);
    EXPECT_EQ(store->notes().size(), 1u);
}

}  // namespace
