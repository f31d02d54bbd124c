// Reading and checking plug-in packages, with ZIPs written byte by byte so
// that they can lie about sizes, methods, flags, attributes and names.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plugins/package.hpp"
#include "records/base64.hpp"
#include "sample_package.hpp"
#include "zip_writer.hpp"

namespace {

using namespace dovu;
using namespace dovu::test;
namespace fs = std::filesystem;

const std::string minimal_manifest = "id = \"sample\"\nname = \"Sample\"\nversion = \"1\"\napi_version = 1\n";

// The smallest package the tests use. The order matters: tests change the manifest as entry 0 and
// the script as entry 1.
std::vector<ZipEntry> minimal(std::string manifest = minimal_manifest) {
    return {zip_file("plugin.toml", std::move(manifest)), zip_file("init.lua", "addCmd('a', 'A')")};
}

// Builds the archive, reads it and gives the error on one line. Success gives "(accepted)", so a
// test can expect acceptance in the same way, and a wrongly accepted archive is easy to see in the
// output.
std::string failure_of(std::vector<ZipEntry> entries) {
    auto r = plugins::read_plugin_package(build_zip(entries));
    return r ? std::string("(accepted)") : r.error().one_line();
}

// Takes the list by value, so a base list can be extended several times without one case leaking
// into the next.
std::vector<ZipEntry> plus(std::vector<ZipEntry> entries, ZipEntry extra) {
    entries.push_back(std::move(extra));
    return entries;
}

// Applies a change to a copy of an entry and returns it, so a case can state its one odd field
// within an expression.
ZipEntry with(ZipEntry e, auto change) {
    change(e);
    return e;
}

TEST(PluginPackage, SamplePackageReadsAsSentToTheHost) {
    const std::string zip = sample_zip();
    auto package = plugins::read_plugin_package(zip);
    ASSERT_TRUE(package.has_value()) << package.error().one_line();
    EXPECT_EQ(package->manifest.id, "daily-memo");
    EXPECT_EQ(package->manifest.entry, "init.lua");
    ASSERT_EQ(package->manifest.settings.size(), 2u);
    EXPECT_EQ(package->manifest.settings[1].label_key, "daily-memo.open_memo");
    EXPECT_EQ(package->manifest.permissions, std::vector<Permission>{Permission::memo_create});
    // The package keeps the archive exactly as it was given, not a repacked form.
    EXPECT_EQ(package->bytes, zip);
    // Only the length of the digest is checked, not its value.
    EXPECT_EQ(package->digest.size(), 64u);
    EXPECT_EQ(package->registration.entry, "init.lua");
    EXPECT_FALSE(package->registration.invoke.has_value());
    // Keys drop the enclosing folder; the resource also drops "resources/".
    TextMap scripts = {{"init.lua", sample_init},
                       {"lib/dates.lua", sample_entries()[4].data}};
    // Both maps are compared whole, so an extra or missing script fails as well. The dates script
    // is taken by position, which ties this line to the order of sample_entries().
    EXPECT_EQ(package->registration.scripts, scripts);
    // Scripts are compared as plain text, but resources as base64.
    EXPECT_EQ(package->registration.resources,
              (TextMap{{"template.md", encode_base64(std::string("- [ ] Plan the day\n"))}}));
    EXPECT_EQ(package->catalogs.en.at("daily-memo.open_memo"), "Open the memo");
    EXPECT_EQ(package->catalogs.ko.size(), 1u);
}

TEST(PluginPackage, LayoutRules) {
    // Manifest in a folder: scripts of other top-level folders are ignored, a
    // ".lua" file below resources/ is a resource, skipped entries are no
    // candidates, and ".LUA" is no script.
    auto package = plugins::read_plugin_package(build_zip({
        zip_file("pkg/plugin.toml", minimal_manifest),
        zip_file("pkg/init.lua", "-- entry"),
        zip_file("pkg/Tool.LUA", "-- not a script"),
        zip_file("pkg/resources/sub/helper.lua", "-- data"),
        zip_file("other/extra.lua", "-- outside the root"),
        zip_file("__MACOSX/pkg/plugin.toml", "garbage"),
        zip_file("pkg/._plugin.toml", "garbage"),
        zip_file("pkg/.DS_Store", "garbage"),
        zip_file("pkg/locales/EN.json", "not json"),
    }));
    ASSERT_TRUE(package.has_value()) << package.error().one_line();
    // Of four files with Lua-like names only one is a script: "Tool.LUA" has the wrong case,
    // helper.lua is a resource, and extra.lua lies outside "pkg".
    EXPECT_EQ(package->registration.scripts, (TextMap{{"init.lua", "-- entry"}}));
    EXPECT_EQ(package->registration.resources, (TextMap{{"sub/helper.lua", encode_base64(std::string("-- data"))}}));
    // "EN.json" is no catalog because of its capitals. Had it been parsed, its content would have
    // failed the whole package, just as the garbage in the skipped entries would.
    EXPECT_TRUE(package->catalogs.en.empty());
    EXPECT_TRUE(package->catalogs.ko.empty());

    // Names around the id rule, spaces kept around the name, 12 settings.
    std::string twelve;
    // The keys k0 to k11 all differ, because a repeated key would be refused for another reason.
    for (int i = 0; i < 12; ++i) twelve += "[[settings]]\nkey = \"k" + std::to_string(i) + "\"\nlabel = \"L\"\n";
    // All the edges are tried in one manifest: doubled and trailing hyphens in the id, a version
    // of exactly 128 bytes, and API version 2, the highest accepted here.
    auto edge = plugins::read_plugin_package(build_zip(minimal(
        "id = \"a--b-\"\nname = \"  Spaced  \"\nversion = \"" + std::string(128, 'v') + "\"\napi_version = 2\n" +
        twelve)));
    ASSERT_TRUE(edge.has_value()) << edge.error().one_line();
    // The name is stored untrimmed, although a name of nothing but spaces is refused elsewhere.
    EXPECT_EQ(edge->manifest.name, "  Spaced  ");
}

TEST(PluginPackage, LimitsAreAcceptedUpToTheirValue) {
    // 256 entries, folders included.
    std::vector<ZipEntry> many = minimal();
    // The two entries of minimal() and these 254 folders make 256.
    for (int i = 0; i < 254; ++i) many.push_back(zip_folder("f" + std::to_string(i) + "/"));
    EXPECT_EQ(failure_of(many), "(accepted)");
    // The 257th entry is of a kind that is otherwise skipped, which shows that the count is taken
    // over all entries.
    many.push_back(zip_folder("__MACOSX/"));
    EXPECT_EQ(failure_of(many), "Too many files in the plugin ZIP");

    // Four files of 2 MiB are accepted together; a fifth non-empty one is not.
    std::vector<ZipEntry> big = minimal();
    // Padding with spaces keeps the script valid text while it grows to 2 MiB less 8 bytes.
    big[1].data.resize(2 * 1024 * 1024 - 8, ' ');
    big[1].method = 8;
    big[0].data = minimal_manifest;
    // These three are added at 2 MiB each, and the last is then cut so that the total comes out
    // exact. The 60 bytes of the manifest leave it 2097152 + 8 - 60 = 2097100, still within the
    // limit for one file.
    for (int i = 0; i < 3; ++i) big.push_back(zip_file("data" + std::to_string(i), std::string(2 * 1024 * 1024, 'x'), 8));
    // plugin.toml and init.lua count too: make the total exactly 8 MiB.
    big.back().data.resize(2 * 1024 * 1024 + 8 - big[0].data.size());
    auto accepted = plugins::read_plugin_package(build_zip(big));
    EXPECT_TRUE(accepted.has_value()) << accepted.error().one_line();
    // The total already stands at 8388608 bytes, so a single byte more is refused.
    EXPECT_EQ(failure_of(plus(big, zip_file("one-more", "x"))), "Uncompressed plugin files exceed the size limit");
    // An empty file adds nothing; skipped entries add nothing.
    EXPECT_EQ(failure_of(plus(big, zip_file("empty", ""))), "(accepted)");
    // Its 1000 bytes would break the total if skipped entries were counted.
    EXPECT_EQ(failure_of(plus(big, zip_file("__MACOSX/big", std::string(1000, 'x')))), "(accepted)");
}

TEST(PluginPackage, RefusalsWithTheirTexts) {
    // One refusal: a label printed when the case fails, the entries of the archive, and the full
    // one-line error expected.
    struct Case {
        const char* what;
        std::vector<ZipEntry> entries;
        std::string failure;
    };
    // One byte above what a single file may hold, and far below the limit for the total, so only
    // the limit per file can refuse it.
    const std::string two_mib_plus = std::string(2 * 1024 * 1024 + 1, 'x');
    const std::vector<Case> cases = {
        {"a path with ..", plus(minimal(), zip_file("lib/../init.lua", "x")),
         "Invalid or duplicate ZIP path: \"lib/../init.lua\""},
        {"a path with a colon", plus(minimal(), zip_file("c:init.lua", "x")),
         "Invalid or duplicate ZIP path: \"c:init.lua\""},
        {"a path with a backslash", plus(minimal(), zip_file("lib\\x.lua", "x")),
         "Invalid or duplicate ZIP path: \"lib\\\\x.lua\""},
        {"a path with a control character", plus(minimal(), zip_file("a\x7f\"b", "x")),
         "Invalid or duplicate ZIP path: \"a\\u{7f}\\\"b\""},
        {"an absolute path", plus(minimal(), zip_file("/etc/x", "x")), "Invalid or duplicate ZIP path: \"/etc/x\""},
        {"an empty piece", plus(minimal(), zip_file("a//b", "x")), "Invalid or duplicate ZIP path: \"a//b\""},
        {"a folder and a file of one name", plus(plus(minimal(), zip_folder("lib/")), zip_file("lib", "x")),
         "Invalid or duplicate ZIP path: \"lib\""},
        {"a repeated name", plus(minimal(), zip_file("init.lua", "other")),
         "Invalid or duplicate ZIP path: \"init.lua\""},
        {"a symbolic link", plus(minimal(), with(zip_file("link", "/etc/passwd"), [](ZipEntry& e) { e.unix_mode = 0120777; })),
         "Links and encrypted files are not supported in a plugin ZIP"},
        {"a linked folder", plus(minimal(), with(zip_folder("dir/"), [](ZipEntry& e) { e.unix_mode = 0120777; })),
         "Links and encrypted files are not supported in a plugin ZIP"},
        {"an encrypted entry", plus(minimal(), with(zip_file("secret", "x"), [](ZipEntry& e) { e.flags |= 1; })),
         "Links and encrypted files are not supported in a plugin ZIP"},
        {"bzip2", plus(minimal(), zip_file("packed", "x", 12)), "Unsupported ZIP compression"},
        {"an unknown method", plus(minimal(), zip_file("packed", "x", 97)), "Unsupported ZIP compression"},
        {"one file above 2 MiB", plus(minimal(), zip_file("big", two_mib_plus, 8)),
         "Uncompressed plugin files exceed the size limit"},
        {"a declared size above 2 MiB", plus(minimal(), with(zip_file("big", "x"), [](ZipEntry& e) {
             // The data is one byte long, so the declared size alone is enough for a refusal.
             e.declared_size = 2 * 1024 * 1024 + 1;
         })),
         "Uncompressed plugin files exceed the size limit"},
        {"data longer than declared", plus(minimal(), with(zip_file("short", "abcdef"), [](ZipEntry& e) {
             // Six bytes of data against five declared: the data has to be read to find this,
             // which is why the text differs from that of the size limits.
             e.declared_size = 5;
         })),
         "Invalid ZIP entry size"},
        {"no manifest", {zip_file("init.lua", "x")},
         "The ZIP must contain one plugin.toml at its root or in one enclosing folder"},
        {"two manifests", plus(minimal(), zip_file("pkg/plugin.toml", minimal_manifest)),
         "The ZIP must contain one plugin.toml at its root or in one enclosing folder"},
        {"a manifest two folders deep", {zip_file("a/b/plugin.toml", minimal_manifest), zip_file("a/b/init.lua", "")},
         "The ZIP must contain one plugin.toml at its root or in one enclosing folder"},
        {"a skipped manifest only", {zip_file("__MACOSX/plugin.toml", minimal_manifest), zip_file("init.lua", "")},
         "The ZIP must contain one plugin.toml at its root or in one enclosing folder"},
        {"a manifest that is not UTF-8", minimal("id = \"\xff\""), "invalid utf-8 sequence of 1 bytes from index 6"},
        {"an id that starts with a digit", minimal("id = \"1a\"\nname = \"N\"\nversion = \"1\"\napi_version = 1\n"),
         "Invalid plugin ID"},
        {"an id with a capital", minimal("id = \"aB\"\nname = \"N\"\nversion = \"1\"\napi_version = 1\n"),
         "Invalid plugin ID"},
        {"an id of 65 bytes",
         minimal("id = \"" + std::string(65, 'a') + "\"\nname = \"N\"\nversion = \"1\"\napi_version = 1\n"),
         "Invalid plugin ID"},
        {"API version 0", minimal("id = \"a\"\nname = \"N\"\nversion = \"1\"\napi_version = 0\n"),
         "Unsupported plugin API version: 0"},
        {"API version 3", minimal("id = \"a\"\nname = \"N\"\nversion = \"1\"\napi_version = 3\n"),
         "Unsupported plugin API version: 3"},
        {"a blank name", minimal("id = \"a\"\nname = \" \\u3000 \"\nversion = \"1\"\napi_version = 1\n"),
         "Invalid plugin name or version"},
        {"a name of 129 bytes",
         minimal("id = \"a\"\nname = \"" + std::string(127, 'n') + "\xC3\xA9\"\nversion = \"1\"\napi_version = 1\n"),
         "Invalid plugin name or version"},
        {"a version with a control character",
         minimal("id = \"a\"\nname = \"N\"\nversion = \"1\\u0085\"\napi_version = 1\n"),
         "Invalid plugin name or version"},
        {"an entry in capitals", minimal(minimal_manifest + "entry = \"init.LUA\"\n"), "Invalid plugin entry path"},
        {"an entry with ..", minimal(minimal_manifest + "entry = \"../init.lua\"\n"), "Invalid plugin entry path"},
        {"an entry with a backslash", minimal(minimal_manifest + "entry = \"lib\\\\init.lua\"\n"),
         "Invalid plugin entry path"},
        {"an entry of 3 bytes", minimal(minimal_manifest + "entry = \"lua\"\n"), "Invalid plugin entry path"},
        {"13 settings",
         minimal(minimal_manifest + [] {
             std::string s;
             // Thirteen different keys, k0 to k12, so the number of settings is at fault and not a
             // repeated key.
             for (int i = 0; i < 13; ++i) s += "[[settings]]\nkey = \"k" + std::to_string(i) + "\"\nlabel = \"L\"\n";
             return s;
         }()),
         "Invalid plugin settings"},
        {"a repeated setting key",
         minimal(minimal_manifest + "[[settings]]\nkey = \"k\"\nlabel = \"L\"\n[[settings]]\nkey = \"k\"\nlabel = \"M\"\n"),
         "Invalid plugin settings"},
        {"a toggle default True", minimal(minimal_manifest + "[[settings]]\nkey = \"k\"\nlabel = \"L\"\nkind = \"toggle\"\ndefault = \"True\"\n"),
         "Invalid plugin settings"},
        {"a folder with a default", minimal(minimal_manifest + "[[settings]]\nkey = \"k\"\nlabel = \"L\"\nkind = \"folder\"\ndefault = \"/tmp\"\n"),
         "Invalid plugin settings"},
        {"a default of 8193 bytes",
         minimal(minimal_manifest + "[[settings]]\nkey = \"k\"\nlabel = \"L\"\ndefault = \"" + std::string(8193, 'd') + "\"\n"),
         "Invalid plugin settings"},
        {"a blank label", minimal(minimal_manifest + "[[settings]]\nkey = \"k\"\nlabel = \"\"\n"),
         "Invalid plugin settings"},
        {"a catalog with a number", plus(minimal(), zip_file("locales/ko.json", R"({"a":1})")),
         "Invalid locales/ko.json: invalid type: integer `1`, expected a string at line 1 column 6"},
        {"a catalog text that is not UTF-8", plus(minimal(), zip_file("locales/ko.json", "{\"x\":\"\xc3\"}")),
         "Invalid locales/ko.json: invalid unicode code point at line 1 column 8"},
        {"a catalog key that is not UTF-8", plus(minimal(), zip_file("locales/en.json", "{\"\xed\xa0\x80\":\"x\"}")),
         "Invalid locales/en.json: invalid unicode code point at line 1 column 6"},
        {"a script that is not UTF-8", plus(minimal(), zip_file("lib/latin1.lua", "-- caf\xe9")),
         "Lua files must use UTF-8 text: incomplete utf-8 byte sequence from index 6"},
        {"no entry script", {zip_file("plugin.toml", minimal_manifest), zip_file("init.LUA", "")},
         "The plugin entry file is missing"},
        {"an entry below resources/",
         {zip_file("plugin.toml", minimal_manifest + "entry = \"resources/init.lua\"\n"),
          zip_file("resources/init.lua", "")},
         "The plugin entry file is missing"},
    };
    // Expectations, not assertions, so one failing case does not hide the rest. Positions in the
    // texts count bytes: in the manifest that is not UTF-8, six bytes stand before 0xFF, hence
    // index 6, while the JSON columns start at 1, so the number in {"a":1} is at column 6.
    for (const Case& c : cases) EXPECT_EQ(failure_of(c.entries), c.failure) << c.what;
}

TEST(PluginPackage, ChecksComeInTheirOrder) {
    // Each archive breaks two rules; the earlier check gives its text.
    ZipEntry evil = zip_file("a/../b", "abcdef", 97);
    // Bit 0 marks the entry as encrypted. Together with the path, the link mode, the unknown
    // method and the 3 MiB declared below, the entry now breaks every rule tested here, and each
    // step then mends the one just reported.
    evil.flags |= 1;
    evil.unix_mode = 0120777;
    evil.declared_size = 3 * 1024 * 1024;
    EXPECT_EQ(failure_of(plus(minimal(), evil)), "Invalid or duplicate ZIP path: \"a/../b\"");
    // With the path mended, the link and the encryption come next; both share one text.
    evil.name = "b";
    EXPECT_EQ(failure_of(plus(minimal(), evil)), "Links and encrypted files are not supported in a plugin ZIP");
    // This clears the encryption bit and leaves only the flag for UTF-8 names. The mode on the
    // next line turns the link back into a regular file, so the method is now the first thing
    // wrong.
    evil.flags = 0x0800;
    evil.unix_mode = 0100644;
    EXPECT_EQ(failure_of(plus(minimal(), evil)), "Unsupported ZIP compression");
    // Deflate is supported, which leaves the declared 3 MiB as the reason for refusal.
    evil.method = 8;
    EXPECT_EQ(failure_of(plus(minimal(), evil)), "Uncompressed plugin files exceed the size limit");
    // A folder or a skipped entry is never read, whatever it declares.
    evil.declared_size.reset();
    // The unknown method is put back: the same entry under an ordinary name was refused for it
    // above.
    evil.method = 97;
    evil.name = "__MACOSX/b";
    EXPECT_EQ(failure_of(plus(minimal(), evil)), "(accepted)");
    // Entry checks come before the manifest's: a bad manifest behind a bad entry.
    EXPECT_EQ(failure_of(plus(minimal("id = 5"), zip_file("x:y", ""))), "Invalid or duplicate ZIP path: \"x:y\"");
    // The manifest's id before its API version, before its name.
    EXPECT_EQ(failure_of(minimal("id = \"A\"\nname = \" \"\nversion = \"1\"\napi_version = 9\n")), "Invalid plugin ID");
    // The blank name is wrong here as well, but the API version is reported first.
    EXPECT_EQ(failure_of(minimal("id = \"a\"\nname = \" \"\nversion = \"1\"\napi_version = 9\n")),
              "Unsupported plugin API version: 9");
    // Catalogs before scripts: "en" first.
    auto both = plus(plus(plus(minimal(), zip_file("locales/ko.json", "[")), zip_file("locales/en.json", "1")),
                     zip_file("bad.lua", "\xff"));
    // The Korean catalog stands earlier in the archive and is broken too, and the script is not
    // UTF-8. The order of the checks is therefore fixed and does not follow the order of the
    // entries.
    EXPECT_EQ(failure_of(both), "Invalid locales/en.json: invalid type: integer `1`, expected a map at line 1 column 1");
}

TEST(PluginPackage, TheArchiveReadersOwnRefusals) {
    auto garbage = plugins::read_plugin_package("this is no zip at all");
    ASSERT_FALSE(garbage.has_value());
    // The message and its cause are checked apart here, while most tests compare the joined line.
    EXPECT_EQ(garbage.error().message(), "Invalid plugin ZIP");
    EXPECT_EQ(garbage.error().causes(), std::vector<std::string>{"Not a zip archive"});

    // A wrong CRC-32 is found when the data has been read to its end.
    EXPECT_EQ(failure_of(plus(minimal(), with(zip_file("data", "abc"), [](ZipEntry& e) { e.crc = 1; }))), "CRC error");
    // Data shorter than declared ends early.
    EXPECT_EQ(failure_of(plus(minimal(), with(zip_file("data", "abc"), [](ZipEntry& e) { e.declared_size = 10; }))),
              "Zip archive inconsistent");
    // The manifest's reader adds "Invalid plugin.toml" once, before its own text.
    auto toml = plugins::read_plugin_package(build_zip(minimal("name = \"x\"\n")));
    ASSERT_FALSE(toml.has_value());
    EXPECT_EQ(toml.error().message(), "Invalid plugin.toml");
    // Exactly one cause: a second one would mean that the heading had been added twice on the way
    // up.
    ASSERT_EQ(toml.error().causes().size(), 1u);
    // Searched for as a part, because the parser's text also holds other details around it.
    EXPECT_NE(toml.error().causes()[0].find("missing field `id`"), std::string::npos) << toml.error().causes()[0];
}

TEST(PluginPackage, AManifestNestedTooDeepIsRefusedBeforeItIsParsed) {
    // A few hundred bytes of deflated ZIP: 50,000 levels of tables.
    std::string deep = "a";
    // Gives a dotted key of 50001 parts, about 100 KB of text.
    for (int k = 0; k < 50000; ++k) deep += ".a";
    // Three ways to write the same depth: a dotted key with a value, a table header and an
    // array-of-tables header. Each must be caught, since any of them alone would build the nested
    // tables.
    for (const std::string& manifest : {minimal_manifest + deep + " = 1\n", minimal_manifest + "[" + deep + "]\n",
                                        minimal_manifest + "[[" + deep + "]]\n"}) {
        std::vector<ZipEntry> entries = minimal(manifest);
        // Only the manifest is deflated; its endless repetition is what brings the whole archive
        // below 1 KiB.
        entries[0].method = 8;
        const std::string zip = build_zip(entries);
        EXPECT_LT(zip.size(), 1024u);
        const std::string failure = failure_of(entries);
        EXPECT_TRUE(failure.starts_with("Invalid plugin.toml: TOML parse error at line 5, column ")) << failure.substr(0, 100);
        EXPECT_TRUE(failure.ends_with("tables and arrays nested more than 32 levels deep")) << failure.substr(0, 100);
    }
}

TEST(PluginPackage, ZipBombIsRefusedAtItsDeclaredSize) {
    // 64 MiB of zeros deflate to about 64 KiB; the entry declares 100 bytes.
    ZipEntry bomb = zip_file("bomb.bin", std::string(64 * 1024 * 1024, '\0'), 8);
    // The declared size is set apart from the data, so the archive claims 100 bytes while the
    // deflated stream holds 64 MiB.
    bomb.declared_size = 100;
    const std::string zip = build_zip(plus(minimal(), bomb));
    // Makes sure that the archive really is small, otherwise the test would say nothing about
    // expansion.
    ASSERT_LT(zip.size(), 1024u * 1024u);
    EXPECT_EQ(failure_of(plus(minimal(), bomb)), "Invalid ZIP entry size");
    // Declared as 2 MiB exactly, it is still stopped one byte past that.
    bomb.declared_size = 2 * 1024 * 1024;
    // 2 MiB is itself an allowed size, so the check of the declared size lets this entry through.
    // The refusal has to come from reading the data, hence the same text as above and not that of
    // the size limit.
    EXPECT_EQ(failure_of(plus(minimal(), bomb)), "Invalid ZIP entry size");
}

// Gives each test an empty folder of its own for archives on disk. These tests are about opening
// and reading a file; the content is not parsed as a ZIP.
class PluginZipFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("dovu-zip-" + std::to_string(::getpid()));
        // Removes what an interrupted run with the same process id may have left, such as a pipe
        // or a socket that could not be created a second time.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Returns the path so that the call can stand directly inside the one under test. The stream
    // is closed at the end of its statement, so all bytes are on disk by then.
    fs::path write(const std::string& name, const std::string& bytes) {
        fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    fs::path dir_;
};

TEST_F(PluginZipFile, ReadsAtMostTheLimit) {
    // A run of one letter is no archive, yet it is read without complaint: this function checks
    // the kind and size of the file and leaves the content to read_plugin_package.
    const std::string exact(8 * 1024 * 1024, 'z');
    auto read = plugins::read_plugin_zip(write("exact.zip", exact));
    ASSERT_TRUE(read.has_value()) << read.error().one_line();
    EXPECT_EQ(read->size(), exact.size());
    // One byte past 8 MiB is refused outright; the content is not cut down to the limit.
    auto over = plugins::read_plugin_zip(write("over.zip", exact + "z"));
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().one_line(), "Plugin ZIP exceeds 8 MiB");

    EXPECT_EQ(plugins::read_plugin_zip(dir_).error().one_line(), "Select a ZIP file");
    fs::create_symlink(dir_, dir_ / "folder-link");
    // The link is followed, and what it leads to is a folder, so it gets the same text as the
    // folder itself.
    EXPECT_EQ(plugins::read_plugin_zip(dir_ / "folder-link").error().one_line(), "Select a ZIP file");
    // A pipe is refused without waiting for a writer.
    ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(plugins::read_plugin_zip(dir_ / "pipe").error().one_line(), "Select a ZIP file");
    // A device is no regular file either, although it can be opened and read as empty.
    EXPECT_EQ(plugins::read_plugin_zip("/dev/null").error().one_line(), "Select a ZIP file");
    // A socket has metadata but cannot be opened.
    const fs::path socket_path = dir_ / "socket.zip";
    // Binding a Unix socket to a path creates a socket file there, which an ordinary open refuses
    // with "No such device or address".
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is a small fixed array; snprintf keeps within it and always ends it with a zero
    // byte.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(plugins::read_plugin_zip(socket_path).error().one_line(),
              "Could not open the plugin ZIP: " + socket_path.string() + ": No such device or address");
    ::close(sock);
    // A missing file fails earlier than the socket, so the text starts with the path and has no
    // "Could not open the plugin ZIP" before it.
    EXPECT_EQ(plugins::read_plugin_zip(dir_ / "missing.zip").error().one_line(),
              (dir_ / "missing.zip").string() + ": No such file or directory");
}

// Names as stored in the archive, whatever the UTF-8 flag says: no byte of
// them is decoded away before the path rule sees it.
TEST(PluginPackagePaths, EntryNamesAreTheirStoredBytes) {
    // Makes a one-byte entry whose flags are replaced, not added to, so that 0 really means no
    // UTF-8 flag.
    const auto named = [](std::string name, std::uint16_t flags) {
        ZipEntry e = zip_file(std::move(name), "x");
        e.flags = flags;
        return e;
    };
    // Like the refusal cases above, but with one entry that the loop adds to minimal().
    struct Case {
        const char* what;
        ZipEntry entry;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"a control character without the UTF-8 flag", named("a\x01" "b.lua", 0),
         "Invalid or duplicate ZIP path: \"a\\u{1}b.lua\""},
        {"an escape character without the UTF-8 flag", named("lib/\x1b[31m.lua", 0),
         "Invalid or duplicate ZIP path: \"lib/\\u{1b}[31m.lua\""},
        {"a NUL without the UTF-8 flag", named(std::string("init.lua\0evil", 13), 0),
         "Invalid or duplicate ZIP path: \"init.lua\\0evil\""},
        {"a NUL with the UTF-8 flag", named(std::string("a\0b.lua", 7), 0x0800),
         "Invalid or duplicate ZIP path: \"a\\0b.lua\""},
        {"a NUL in a folder's name", named(std::string("lib\0/", 5), 0),
         "Invalid or duplicate ZIP path: \"lib\\0\""},
        {"a byte that is no UTF-8 without the flag", named("caf\xe9.lua", 0),
         "Invalid or duplicate ZIP path: \"caf\\u{fffd}.lua\""},
        {"a C1 control character in UTF-8 without the flag", named("a\xc2\x9b.lua", 0),
         "Invalid or duplicate ZIP path: \"a\\u{9b}.lua\""},
    };
    for (const Case& c : cases) EXPECT_EQ(failure_of(plus(minimal(), c.entry)), c.failure) << c.what;

    // Data made of header-like records, each with a name overlapping the
    // next ones, is not copied name by name without end.
    std::string header("PK\x01\x02", 4);
    // 46 bytes is the fixed part of a ZIP central directory header, which begins with the
    // signature set above.
    header.resize(46, '\0');
    // The name length is stored in two bytes, low byte first: 1000 is 0x03E8, so 0xE8 goes here
    // and 0x03 into the next byte.
    header[28] = static_cast<char>(1000 & 0xFF);
    header[29] = static_cast<char>(1000 >> 8);
    std::string records;
    // 20000 records take only 920000 bytes, but each claims a name of 1000 bytes that runs over
    // the next 21 records and into another. Copying every claimed name would come to about 20 MB.
    for (int k = 0; k < 20000; ++k) records += header;
    // The real entry's name has 3 + 997 = 1000 bytes, the same length that the records inside the
    // data claim.
    EXPECT_EQ(failure_of(plus(plus(minimal(), zip_file("data", records)), named("a b" + std::string(997, 'c'), 0))),
              "Invalid plugin ZIP: too many entry names holding NUL bytes");

    // UTF-8 without the flag, and real spaces, are taken as they are.
    auto package = plugins::read_plugin_package(build_zip(
        plus(plus(minimal(), named("resources/r\xc3\xa9sum\xc3\xa9 1.md", 0)), named("a b.lua", 0x0800))));
    ASSERT_TRUE(package.has_value()) << package.error().one_line();
    // The key is the stored bytes of the name without "resources/", the same whether or not the
    // flag announces UTF-8.
    EXPECT_TRUE(package->registration.resources.contains("r\xc3\xa9sum\xc3\xa9 1.md"));
    EXPECT_TRUE(package->registration.scripts.contains("a b.lua"));
}

TEST(PluginPackagePaths, PathRule) {
    // Dots are refused only when they make up a whole piece, so "a..b" and ".hidden" pass.
    for (const char* good : {"init.lua", "a/b/c.lua", "résumé.md", "a..b", ".hidden"}) {
        EXPECT_TRUE(plugins::check_zip_entry_path(good)) << good;
    }
    // Covers empty pieces at the start, middle and end, pieces of dots alone, and the separators
    // and control characters of other systems. "a/" fails here although archives may hold folders,
    // because the closing slash is taken off before a folder's name is checked. The last entry is
    // the control character U+0085 in its two UTF-8 bytes.
    for (const char* bad : {"", "/", "a/", "/a", "a//b", ".", "..", "a/./b", "a/../b", "a:b", "a\\b", "a\tb",
                            "a\x7f", "a\xc2\x85"}) {
        EXPECT_FALSE(plugins::check_zip_entry_path(bad)) << bad;
    }
}

}  // namespace
