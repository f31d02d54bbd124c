#include "store/vault_scan.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "document/markdown.hpp"
#include "i18n/i18n.hpp"
#include "store_fixture.hpp"

namespace fs = std::filesystem;
using namespace dovu;

namespace {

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
    std::vector<std::string> scanned_names() {
        auto notes = scan_obsidian_vault(vault);
        EXPECT_TRUE(notes) << notes.error().one_line();
        std::vector<std::string> names;
        if (notes) {
            for (const auto& n : *notes) names.push_back(n.path.lexically_relative(vault).string());
        }
        return names;
    }
    dovu::testing::TempDir dir;
    fs::path vault;
};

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
    for (const auto& c : cases) {
        EXPECT_TRUE(vault_path_less(c.a, c.b)) << c.a << " < " << c.b;
        EXPECT_FALSE(vault_path_less(c.b, c.a)) << c.b << " < " << c.a;
    }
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
    EXPECT_EQ(scanned_names(), (std::vector<std::string>{"a/four.Md", "a/three.MD", "a/two.md", "a-b/one.md",
                                                          "top.md", "한글 폴더/노트.md"}));
}

TEST_F(VaultScan, SkipsDotEntriesLinksAndSpecialFiles) {
    file("kept.md");
    file(".hidden.md");
    file(".obsidian/workspace.md");
    file("sub/.trash/old.md");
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
    ASSERT_EQ(notes->size(), 2u);
    EXPECT_EQ((*notes)[0].document, markdown_to_document("a" + bom + "b"));  // only the leading ones go
    EXPECT_EQ((*notes)[1].document, markdown_to_document("# Title\nbody"));
    EXPECT_EQ((*notes)[1].path, fs::canonical(vault) / "two.md");
    EXPECT_FALSE((*notes)[1].identity);
    EXPECT_FALSE((*notes)[1].bookmark);
}

TEST_F(VaultScan, PathsAreUnderTheCanonicalFolder) {
    file("n.md");
    fs::create_directory_symlink(vault, dir.path() / "vault-link");
    auto notes = scan_obsidian_vault(dir.path() / "vault-link" / "." );
    ASSERT_TRUE(notes) << notes.error().one_line();
    ASSERT_EQ(notes->size(), 1u);
    EXPECT_EQ((*notes)[0].path, fs::canonical(vault) / "n.md");
}

TEST_F(VaultScan, FailuresNameThePath) {
    file("good.md");
    file("deep/bad.md", "ok \xC3\x28 no");
    auto notes = scan_obsidian_vault(vault);
    ASSERT_FALSE(notes);
    const std::string expected =
        translate_with("settings.obsidian_path_error", {{"path", (fs::canonical(vault) / "deep" / "bad.md").string()}});
    EXPECT_EQ(notes.error().message(), expected);
    EXPECT_NE(notes.error().one_line().find("UTF-8"), std::string::npos) << notes.error().one_line();

    auto missing = scan_obsidian_vault(dir.path() / "nowhere");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(),
              translate_with("settings.obsidian_path_error", {{"path", (dir.path() / "nowhere").string()}}));

    if (::geteuid() != 0) {
        fs::remove(vault / "deep" / "bad.md");
        fs::create_directories(vault / "locked");
        fs::permissions(vault / "locked", fs::perms::none);
        auto locked = scan_obsidian_vault(vault);
        fs::permissions(vault / "locked", fs::perms::owner_all);
        ASSERT_FALSE(locked);
        EXPECT_EQ(locked.error().message(),
                  translate_with("settings.obsidian_path_error", {{"path", (fs::canonical(vault) / "locked").string()}}));
    }
}

TEST_F(VaultScan, CountsTheFilesItRead) {
    for (int i = 0; i < 25; ++i) file("f/" + std::to_string(i) + ".md");
    file("skip.txt");
    std::atomic<std::size_t> read{0};
    auto notes = scan_obsidian_vault(vault, &read);
    ASSERT_TRUE(notes);
    EXPECT_EQ(read.load(), 25u);
}

TEST_F(VaultScan, ImportingTheSameVaultTwiceSkipsEveryFile) {
    file("a.md", "# A");
    file("b/c.md", "- c");
    fs::create_directories(dir.path() / "data");
    auto store = open_note_store(dir.path() / "data");
    ASSERT_TRUE(store) << store.error().one_line();

    auto first = scan_obsidian_vault(vault);
    ASSERT_TRUE(first);
    auto created = import_notes(*store, std::move(*first));
    ASSERT_TRUE(created) << created.error().one_line();
    EXPECT_EQ(created->size(), 2u);
    ASSERT_EQ(store->notes().size(), 2u);
    EXPECT_EQ(store->notes()[0].alias, "a");

    auto second = scan_obsidian_vault(vault);
    ASSERT_TRUE(second);
    const std::size_t found = second->size();
    auto again = import_notes(*store, std::move(*second));
    ASSERT_TRUE(again) << again.error().one_line();
    EXPECT_EQ(again->size(), 0u);
    EXPECT_EQ(found, 2u);
    EXPECT_EQ(store->notes().size(), 2u);
    dovu::testing::RawDb raw(dir.path() / "data" / "dovu.sqlite3");
    EXPECT_EQ(raw.scalar("SELECT count(*) FROM notes"), "2");
}

}  // namespace
