/*
 * Runs `scan_obsidian_vault`, with its helpers `is_markdown_file_name` and `vault_path_less`,
 * against real folder trees built in a temporary directory. Most tests write a small tree, scan it
 * and compare paths, documents or the error message with values spelled out in the test. For large
 * trees the expected outcome comes from `reference_scan`, a single-threaded walk of the same tree,
 * because which failure comes first depends on the order in which the system lists entries. The
 * last test passes scanned notes on to `import_notes` and checks that a second import of the same
 * vault creates nothing.
 */
#include "store/vault_scan.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <variant>

#include "document/markdown.hpp"
#include "i18n/i18n.hpp"
#include "store_fixture.hpp"
#include "utf8/utf8.hpp"

namespace fs = std::filesystem;
using namespace dovu;

namespace {

// The vault is a sub-folder of the temporary directory, not the directory itself, so a test can
// put link targets, a link to the vault or a store's data beside it without the scan meeting them.
// GoogleTest makes a new fixture object for each test, so no tree carries over.
class VaultScan : public ::testing::Test {
protected:
    void SetUp() override {
        vault = dir.path() / "vault";
        fs::create_directories(vault);
    }
    void file(const std::string& relative, const std::string& bytes = "text") {
        const fs::path p = vault / relative;
        fs::create_directories(p.parent_path());
        dovu::testing::write_bytes(p, bytes);
    }
    // A failed scan is recorded here and gives an empty list, so the caller's comparison still
    // runs and fails as well if it expected names.
    std::vector<std::string> scanned_names() {
        auto notes = scan_obsidian_vault(vault);
        EXPECT_TRUE(notes) << notes.error().one_line();
        std::vector<std::string> names;
        if (notes) {
            for (const auto& n : notes->notes) names.push_back(n.path.lexically_relative(vault).string());
        }
        return names;
    }
    dovu::testing::TempDir dir;
    fs::path vault;
};

// Builds the expected message through the translation key, so the comparison holds whatever
// wording the current language gives it.
std::string path_error(const fs::path& path) {
    return translate_with("settings.obsidian_path_error", {{"path", path.string()}});
}

// The scan done the plain way, one entry after the other on one thread: the
// folders on a stack, each listed in the order the system gives, each file
// read where the walk meets it, the first failure ending it. Gives the notes
// sorted, or the path that the failure names.
using Reference = std::variant<std::vector<ImportedNote>, fs::path>;
// The stack makes the order: a folder's own files are all checked before anything in its
// sub-folders, and the sub-folder listed last is walked first. With sub-folders listed A then B,
// everything under B comes before A, so a bad file in B is the failure returned even if A has one
// too. `folder` must exist, since `fs::canonical` throws otherwise.
Reference reference_scan(const fs::path& folder) {
    std::vector<ImportedNote> notes;
    std::vector<fs::path> stack{fs::canonical(folder)};
    while (!stack.empty()) {
        const fs::path current = stack.back();
        stack.pop_back();
        std::error_code ec;
        fs::directory_iterator it(current, ec);
        // A folder that cannot be opened counts as a failure when it is popped, not when its
        // parent lists it, so a bad file in the parent wins over it.
        if (ec) return current;
        for (const fs::directory_entry& entry : it) {
            const fs::path path = entry.path();
            const std::string name = path.filename().string();
            // The link check has to come before `is_directory`, which follows links: a link to a
            // parent folder would otherwise be walked again and again.
            if (name.starts_with('.') || entry.is_symlink()) continue;
            if (entry.is_directory()) {
                stack.push_back(path);
                continue;
            }
            // Leaves out pipes and other special files before anything opens them; opening a pipe
            // that has no writer would block.
            if (!entry.is_regular_file() || !is_markdown_file_name(name)) continue;
            if (::access(path.c_str(), R_OK) != 0) return path;
            std::string text = dovu::testing::read_bytes(path);
            // The whole text is checked, leading byte order marks included; those are valid UTF-8
            // and so do not count as malformed.
            if (utf8::first_malformed(text)) return path;
            // A view into `text`, so dropping marks copies nothing. Two marks in front of "#
            // Title" take off six bytes.
            std::string_view rest = text;
            while (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
            notes.push_back(ImportedNote{path, std::nullopt, std::nullopt, markdown_to_document(rest)});
        }
    }
    // Sorting waits until the walk is over. A failure has already returned by then, so it follows
    // walk order and not sorted order.
    std::sort(notes.begin(), notes.end(), [](const auto& a, const auto& b) { return vault_path_less(a.path, b.path); });
    return notes;
}

// Markdown of a few kinds, different for each `n`.
std::string sample_text(int n) {
    // The kinds include a byte order mark with CRLF line ends, a closed and an unclosed code
    // fence, and an empty text, which must still come out as a note. A run of 300 numbers gives 60
    // files of each kind.
    switch (n % 5) {
        case 0: return "# Note " + std::to_string(n) + "\n\nbody " + std::to_string(n);
        case 1: return "\xEF\xBB\xBF- [ ] task " + std::to_string(n) + "\r\n- [x] done\r\n";
        case 2: return "```cpp\nint x = " + std::to_string(n) + ";\n```\n> quote";
        case 3: return "";
        default: return "1. one\n2. two " + std::to_string(n) + "\n~~~\nunclosed";
    }
}

// Only what follows the last dot decides, in either case, and something must stand before that
// dot: "a.md.txt" and ".md" are both refused.
TEST(VaultScanRules, MarkdownFileNames) {
    const std::pair<const char*, bool> cases[] = {
        {"a.md", true},      {"a.MD", true},  {"a.Md", true},   {"a.mD", true},     {"a.b.md", true},
        {"a..md", true},     {".md", false},  {"md", false},    {"a.mdx", false},   {"a.m", false},
        {"a.md.txt", false}, {"a.", false},   {"한글.md", true}, {"a md", false},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(is_markdown_file_name(name), expected) << name;
}

TEST(VaultScanRules, PathsCompareComponentByComponent) {
    struct Case {
        const char* a;
        const char* b;
    };
    // Each `a` sorts before its `b`.
    const Case cases[] = {
        {"/v/a/x.md", "/v/a-b/x.md"},  // '-' is below '/' as text, not as components
        {"/v/a/z.md", "/v/a.b/a.md"},
        {"/v/a/b.md", "/v/a.md"},      // "a" is a prefix of "a.md"
        {"/v/B.md", "/v/a.md"},        // code points: upper case first
        {"/v/z.md", "/v/가.md"},
        {"/v/a", "/v/a/b"},
    };
    // Each pair is tried both ways round, so an order that calls the two equal, or each less than
    // the other, fails too.
    for (const auto& c : cases) {
        EXPECT_TRUE(vault_path_less(c.a, c.b)) << c.a << " < " << c.b;
        EXPECT_FALSE(vault_path_less(c.b, c.a)) << c.b << " < " << c.a;
    }
    // A path must not sort before itself: `std::sort` needs a strict ordering, and
    // `reference_scan` sorts with this function.
    EXPECT_FALSE(vault_path_less("/v/a.md", "/v/a.md"));
}

TEST_F(VaultScan, TakesMarkdownFilesInAnyCaseSortedByComponents) {
    file("a-b/one.md");
    file("a/two.md");
    file("a/three.MD");
    file("a/four.Md");
    file("top.md");
    file("notes.txt");
    file("md");
    file("한글 폴더/노트.md");
    // "a" comes before "a-b" as a whole component, although '-' is below '/' as a character. "md"
    // has no dot and is left out like "notes.txt".
    EXPECT_EQ(scanned_names(), (std::vector<std::string>{"a/four.Md", "a/three.MD", "a/two.md", "a-b/one.md",
                                                          "top.md", "한글 폴더/노트.md"}));
}

TEST_F(VaultScan, SkipsDotEntriesLinksAndSpecialFiles) {
    file("kept.md");
    file(".hidden.md");
    file(".obsidian/workspace.md");
    // Puts a dot folder below the top level, so the rule is checked at depth and not just in the
    // vault's root.
    file("sub/.trash/old.md");
    // The target holds a proper Markdown file, so following either link would add a name to the
    // result.
    fs::create_directories(dir.path() / "outside");
    dovu::testing::write_bytes(dir.path() / "outside" / "far.md", "far");
    fs::create_directory_symlink(dir.path() / "outside", vault / "linked-folder");
    fs::create_symlink(dir.path() / "outside" / "far.md", vault / "linked.md");
    fs::create_directory_symlink(vault, vault / "sub" / "loop");  // a link back up
    ASSERT_EQ(::mkfifo((vault / "pipe.md").c_str(), 0600), 0);    // would block a plain read
    EXPECT_EQ(scanned_names(), std::vector<std::string>{"kept.md"});
}

TEST_F(VaultScan, ConvertsTheTextWithoutLeadingByteOrderMarks) {
    const std::string bom = "\xEF\xBB\xBF";
    file("two.md", bom + bom + "# Title\nbody");
    file("inner.md", "a" + bom + "b");
    auto notes = scan_obsidian_vault(vault);
    ASSERT_TRUE(notes) << notes.error().one_line();
    // An assertion, not an expectation, because the lines below index both notes.
    ASSERT_EQ(notes->notes.size(), 2u);
    // "inner.md" sorts before "two.md", so it is note 0 although it was written second.
    EXPECT_EQ(notes->notes[0].document, markdown_to_document("a" + bom + "b"));  // only the leading ones go
    EXPECT_EQ(notes->notes[1].document, markdown_to_document("# Title\nbody"));
    EXPECT_EQ(notes->notes[1].path, fs::canonical(vault) / "two.md");
    EXPECT_FALSE(notes->notes[1].identity);
    EXPECT_FALSE(notes->notes[1].bookmark);
}

TEST_F(VaultScan, PathsAreUnderTheCanonicalFolder) {
    file("n.md");
    fs::create_directory_symlink(vault, dir.path() / "vault-link");
    // The folder asked for may itself be a link and is followed, unlike links found inside the
    // vault. The paths that come back no longer contain the link or the ".".
    auto notes = scan_obsidian_vault(dir.path() / "vault-link" / "." );
    ASSERT_TRUE(notes) << notes.error().one_line();
    ASSERT_EQ(notes->notes.size(), 1u);
    EXPECT_EQ(notes->notes[0].path, fs::canonical(vault) / "n.md");
}

TEST_F(VaultScan, FailuresNameThePath) {
    file("good.md");
    // \xC3 opens a two-byte sequence, but \x28 is "(" and not a continuation byte, so the text is
    // malformed.
    file("deep/bad.md", "ok \xC3\x28 no");
    auto notes = scan_obsidian_vault(vault);
    // One bad file fails the whole scan; "good.md" is not handed back as a partial result.
    ASSERT_FALSE(notes);
    const std::string expected =
        translate_with("settings.obsidian_path_error", {{"path", (fs::canonical(vault) / "deep" / "bad.md").string()}});
    EXPECT_EQ(notes.error().message(), expected);
    EXPECT_NE(notes.error().one_line().find("UTF-8"), std::string::npos) << notes.error().one_line();

    // A folder that does not exist has no canonical form, so the message is expected to name the
    // path as it was passed in.
    auto missing = scan_obsidian_vault(dir.path() / "nowhere");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(),
              translate_with("settings.obsidian_path_error", {{"path", (dir.path() / "nowhere").string()}}));

    // Root opens folders whatever their mode says, so there would be no failure to see.
    if (::geteuid() != 0) {
        // Takes the earlier failure away, leaving the locked folder as the only one the scan can
        // name.
        fs::remove(vault / "deep" / "bad.md");
        fs::create_directories(vault / "locked");
        fs::permissions(vault / "locked", fs::perms::none);
        auto locked = scan_obsidian_vault(vault);
        // The mode goes back before the assertions, because a failing `ASSERT` leaves the test at
        // once and the folder would stay locked.
        fs::permissions(vault / "locked", fs::perms::owner_all);
        ASSERT_FALSE(locked);
        EXPECT_EQ(locked.error().message(),
                  translate_with("settings.obsidian_path_error", {{"path", (fs::canonical(vault) / "locked").string()}}));
    }
}

// Names whose bytes are not UTF-8, of a file or of a folder above it: those
// Markdown files are counted, never read and never turned into another name.
TEST_F(VaultScan, NamesThatAreNotUtf8AreSkippedAndCounted) {
    file("good.md");
    // \xE9 would open a three-byte sequence, but "." follows. The file system must accept such
    // bytes in names for this test to build its tree.
    file("caf\xE9.md");
    file("d\xE9j\xE0/inner.md");
    file("d\xE9j\xE0/deeper/more.md");
    file("ok/na\xEFve.md");
    file("ok/fine.md");
    file("notes\xFF.txt");  // not a note: not counted
    std::atomic<std::size_t> read{0};
    auto scanned = scan_obsidian_vault(vault, &read);
    ASSERT_TRUE(scanned) << scanned.error().one_line();
    std::vector<fs::path> paths;
    for (const auto& note : scanned->notes) paths.push_back(note.path);
    const fs::path root = fs::canonical(vault);
    EXPECT_EQ(paths, (std::vector<fs::path>{root / "good.md", root / "ok" / "fine.md"}));
    // The four are "caf\xE9.md", "na\xEFve.md" and the two files below "d\xE9j\xE0". Those two
    // have good names of their own and count because of the folder above them, so the walk must
    // still go down into it.
    EXPECT_EQ(scanned->skipped_names, 4u);
    EXPECT_EQ(read.load(), 2u);
}

TEST_F(VaultScan, CountsTheFilesItRead) {
    for (int i = 0; i < 25; ++i) file("f/" + std::to_string(i) + ".md");
    file("skip.txt");
    // Atomic because the scan may read files on several threads while it adds to the count.
    std::atomic<std::size_t> read{0};
    auto notes = scan_obsidian_vault(vault, &read);
    ASSERT_TRUE(notes);
    EXPECT_EQ(read.load(), 25u);
}

// Vaults large enough to be read on several threads, in many pieces, give
// the notes and the failure that the plain walk gives: the same notes in the
// same order, and the failure that comes first in walk order, wherever the
// failing files and folders are.
TEST_F(VaultScan, ReadsAsThePlainWalkDoes) {
    const std::string bad = "bad \xC3\x28 text";
    auto many = [&](const std::string& folder, int count, int from = 0) {
        for (int i = from; i < from + count; ++i) file(folder + "/n" + std::to_string(i) + ".md", sample_text(i));
    };
    auto tree = [&] {
        many("big", 300);  // several pieces of one folder
        // Topic f holds n(f*10) to n(f*10+6) and lies in area f%3. So "area 1/topic 4" has n40 to
        // n46, and the case below that writes its n44 replaces a good file instead of adding one.
        // A change to these numbers must be carried over to the cases.
        for (int f = 0; f < 30; ++f) many("area " + std::to_string(f % 3) + "/topic " + std::to_string(f), 7, f * 10);
        many("deep/er/and/deeper", 20);
        file("top.md", "# top");
        file("notes.txt", "not markdown");
        file(".obsidian/config.md", "hidden");
    };
    struct Case {
        const char* name;
        std::function<void()> make;
        // Cases that rely on mode bits set this and are passed over when the tests run as root.
        bool needs_permissions = false;  // root reads everything
    };
    const Case cases[] = {
        {"no failure", tree},
        {"one bad file in a big folder", [&] { tree(); file("big/n150.md", bad); }},
        {"two bad files in one folder", [&] { tree(); file("big/n20.md", bad); file("big/n280.md", bad); }},
        {"bad files in several folders",
         [&] {
             tree();
             file("area 1/topic 4/n44.md", bad);
             file("deep/er/and/deeper/n3.md", bad);
             file("big/n299.md", bad);
         }},
        {"a bad file alone", [&] { file("only.md", bad); }},
        {"a folder that cannot be opened among bad files",
         [&] {
             tree();
             file("area 2/topic 5/n50.md", bad);
             fs::create_directories(vault / "area 0" / "locked");
             fs::permissions(vault / "area 0" / "locked", fs::perms::none);
         },
         true},
        {"a file that cannot be read",
         [&] {
             tree();
             fs::permissions(vault / "big" / "n7.md", fs::perms::none);
         },
         true},
    };
    for (const Case& c : cases) {
        if (c.needs_permissions && ::geteuid() == 0) continue;
        fs::remove_all(vault);
        fs::create_directories(vault);
        c.make();
        // Has to run after `make` and with nothing changed before the scan, so that both walks get
        // the same listing order and can agree on the first failure.
        const Reference expected = reference_scan(vault);
        std::atomic<std::size_t> read{0};
        auto scanned = scan_obsidian_vault(vault, &read);
        if (const fs::path* failing = std::get_if<fs::path>(&expected)) {
            ASSERT_FALSE(scanned) << c.name;
            EXPECT_EQ(scanned.error().message(), path_error(*failing)) << c.name;
        } else {
            const auto& notes = std::get<std::vector<ImportedNote>>(expected);
            ASSERT_TRUE(scanned) << c.name << ": " << scanned.error().one_line();
            ASSERT_EQ(scanned->notes.size(), notes.size()) << c.name;
            for (std::size_t i = 0; i < notes.size(); ++i) {
                EXPECT_EQ(scanned->notes[i].path, notes[i].path) << c.name << " " << i;
                EXPECT_EQ(scanned->notes[i].document, notes[i].document) << c.name << " " << notes[i].path;
            }
            // Compared only when the scan succeeds: then each note stands for exactly one file
            // read.
            EXPECT_EQ(read.load(), notes.size()) << c.name;
        }
        // Gives the owner access again, since the next round's `remove_all` could not empty a
        // locked folder.
        for (const auto& entry : fs::recursive_directory_iterator(vault, fs::directory_options::skip_permission_denied)) {
            std::error_code ec;
            fs::permissions(entry.path(), fs::perms::owner_all, ec);
        }
        std::error_code ec;
        // Names the locked folder directly as well. In cases that never made it, `ec` takes the
        // error and nothing is thrown.
        fs::permissions(vault / "area 0" / "locked", fs::perms::owner_all, ec);
    }
}

// A folder with more sub-folders than the process may hold open files at
// once is walked all the same: a folder is opened when the walk comes to it.
TEST_F(VaultScan, WalksMoreFoldersThanOpenFilesAllowed) {
    for (int i = 0; i < 300; ++i) file("f" + std::to_string(i) + "/n.md", "# " + std::to_string(i));
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit low = before;
    // Lowers only the soft limit, and never raises it, so an ordinary process may set the old
    // value again. With 128 at most, holding one descriptor for each of the 300 folders would
    // fail.
    low.rlim_cur = std::min<rlim_t>(before.rlim_cur, 128);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    auto notes = scan_obsidian_vault(vault);
    // Restored before the scan's result is checked, or a failure would leave the low limit to
    // later tests in the same process.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
    ASSERT_TRUE(notes) << notes.error().one_line();
    EXPECT_EQ(notes->notes.size(), 300u);
}

TEST_F(VaultScan, ImportingTheSameVaultTwiceSkipsEveryFile) {
    file("a.md", "# A");
    file("b/c.md", "- c");
    fs::create_directories(dir.path() / "data");
    auto store = open_note_store(dir.path() / "data");
    ASSERT_TRUE(store) << store.error().one_line();

    auto first = scan_obsidian_vault(vault);
    ASSERT_TRUE(first);
    auto created = import_notes(*store, std::move(first->notes));
    ASSERT_TRUE(created) << created.error().one_line();
    EXPECT_EQ(created->size(), 2u);
    ASSERT_EQ(store->notes().size(), 2u);
    EXPECT_EQ(store->notes()[0].alias, "a");

    auto second = scan_obsidian_vault(vault);
    ASSERT_TRUE(second);
    // Counted before the notes are moved into `import_notes`. It shows that the second scan did
    // find both files, so the zero below comes from the import skipping them.
    const std::size_t found = second->notes.size();
    auto again = import_notes(*store, std::move(second->notes));
    ASSERT_TRUE(again) << again.error().one_line();
    EXPECT_EQ(again->size(), 0u);
    EXPECT_EQ(found, 2u);
    EXPECT_EQ(store->notes().size(), 2u);
    // Reads the count from the database file itself, so it does not rest on what `store` holds in
    // memory.
    dovu::testing::RawDb raw(dir.path() / "data" / "dovu.sqlite3");
    EXPECT_EQ(raw.scalar("SELECT count(*) FROM notes"), "2");
}

}  // namespace
