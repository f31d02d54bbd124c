// Installed plug-ins with the real host in its sandbox: the sample package
// from its ZIP to a memo note, the stored list, the package file's digest,
// and what an install leaves behind when it fails.

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "document/markdown.hpp"
#include "platform/files.hpp"
#include "plugins/installed.hpp"
#include "plugins/memo.hpp"
#include "plugins/registration.hpp"
#include "records/plugin_exchange.hpp"
#include "sample_package.hpp"
#include "store/store.hpp"
#include "test_support.hpp"

namespace {

using namespace dovu;
using namespace dovu::test;
using namespace std::chrono;
namespace fs = std::filesystem;

// Gives a test its own data directory with an open note store, and removes both afterwards. The
// plug-ins folder is only named here, not created, so a test that needs it gets it through the
// code under test. RunnerOptions point at the real host, which means an install in these tests
// runs the package's Lua in the sandbox.
class InstalledStore : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time apart. Tests within one
        // process reuse the same path, and an id can come round again after a crashed run, so the
        // directory is cleared before it is made.
        data_ = fs::temp_directory_path() / ("dovu-installed-" + std::to_string(::getpid()));
        fs::remove_all(data_);
        fs::create_directories(data_);
        plugins_ = data_ / "plugins";
        options_.host = DOVU_PLUGIN_HOST_PATH;
        auto store = open_note_store(data_);
        // A fatal failure here skips the test body but not TearDown, which then finds store_
        // empty; resetting an empty optional does nothing.
        ASSERT_TRUE(store.has_value()) << store.error().one_line();
        store_.emplace(std::move(*store));
    }
    void TearDown() override {
        // The store goes first, so that its files are not deleted while it is still using them.
        store_.reset();
        fs::remove_all(data_);
    }

    // Reads a ZIP that the test expects to be valid. The check is EXPECT because ASSERT needs a
    // function returning void; after a failure the caller goes on with an empty package and the
    // test is already marked as failed.
    plugins::PluginPackage package(const std::string& zip) {
        auto p = plugins::read_plugin_package(zip);
        EXPECT_TRUE(p.has_value()) << p.error().one_line();
        return p ? std::move(*p) : plugins::PluginPackage{};
    }

    // The store refuses every further write of a setting.
    void refuse_setting_writes() {
        // A second connection is enough: triggers belong to the database's schema, so they also
        // fire for writes made through the store's own connection. They last until the fixture
        // deletes the database.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(store_->database_path().c_str(), &db), SQLITE_OK);
        // Waits up to ten seconds for a lock held by the store's connection instead of failing at
        // once with SQLITE_BUSY.
        sqlite3_busy_timeout(db, 10000);
        // Inserts and updates each need a trigger, since replacing a stored setting may take
        // either form. RAISE(ABORT) undoes the statement and hands its text to the writer as the
        // error message, which lets a test recognise this failure.
        ASSERT_EQ(sqlite3_exec(db,
                               "CREATE TRIGGER refuse_insert BEFORE INSERT ON settings BEGIN SELECT RAISE(ABORT, "
                               "'refused'); END; CREATE TRIGGER refuse_update BEFORE UPDATE ON settings BEGIN "
                               "SELECT RAISE(ABORT, 'refused'); END;",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }

    fs::path data_;
    fs::path plugins_;
    plugins::RunnerOptions options_;
    // Optional because opening can fail and happens in SetUp, and because TearDown must end the
    // store's life before the fixture's own members are destroyed.
    std::optional<Store> store_;
};

// Follows one package through the whole chain, each step fed by the result of the one before:
// read, install, commit, reload, invoke, write the memo, link it as a note.
TEST_F(InstalledStore, SamplePackageFromItsZipToAMemoNote) {
    const fs::path chosen = data_ / "daily-memo.zip";
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is read below.
    std::ofstream(chosen, std::ios::binary) << sample_zip();
    auto bytes = plugins::read_plugin_zip(chosen);
    ASSERT_TRUE(bytes.has_value()) << bytes.error().one_line();
    auto read = plugins::read_plugin_package(std::move(*bytes));
    ASSERT_TRUE(read.has_value()) << read.error().one_line();
    // Copied now because the package is moved into the install.
    const std::string digest = read->digest;

    auto installed = plugins::install_plugin(std::move(*read), plugins_, options_);
    ASSERT_TRUE(installed.has_value()) << installed.error().one_line();
    // An install has two levels of failure: the outer result for the package itself, and
    // load_error for a registration that went wrong although the package was installed. Both must
    // be clear here.
    ASSERT_FALSE(installed->load_error.has_value()) << *installed->load_error;
    const Installed& record = installed->installed;
    // Writing the record's exports back as an answer checks names, descriptions, flags and order
    // in one comparison.
    EXPECT_EQ(write_response(Registered{Exports{record.commands, record.events}}),
              R"({"Registered":{"commands":[{"name":"new-daily-memo","description":{"Key":"daily-memo.new_memo"},)"
              R"("runnable":true},{"name":"memo-settings","description":{"Text":"Daily memo settings"},)"
              R"("runnable":true}],"events":["date_changed"]}})");
    EXPECT_TRUE(record.enabled);
    EXPECT_TRUE(record.settings.empty());
    EXPECT_EQ(record.digest, digest);
    // The package is kept under its digest, with the ZIP's bytes unchanged; later loads compare
    // the file with that digest.
    EXPECT_EQ(read_all(plugins_ / (digest + ".zip")), sample_zip());

    // The list goes through the settings table and comes back byte for byte.
    auto list = plugins::commit_installed_plugin(*store_, {}, std::move(*installed), plugins_);
    ASSERT_TRUE(list.has_value()) << list.error().one_line();
    auto stored = get_setting(*store_, "installed-plugins");
    // The outer value says that the read worked, the inner one that the setting exists.
    ASSERT_TRUE(stored.has_value() && stored->has_value());
    EXPECT_EQ(**stored, write_installed_plugins(*list));
    auto loaded = plugins::load_installed_plugins(*store_);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().one_line();
    EXPECT_EQ(*loaded, *list);
    // Writing the loaded list again must give the stored text, so reading and writing lose nothing
    // between them.
    EXPECT_EQ(write_installed_plugins(*loaded), **stored);

    // The user approves a folder for the folder setting.
    const fs::path memos = data_ / "memos";
    fs::create_directories(memos);
    // A copy: the folder approved below is set on this record alone and does not reach the stored
    // list.
    Installed plugin = loaded->at("daily-memo");
    auto folder = plugins::choose_approved_folder(memos);
    ASSERT_TRUE(folder.has_value()) << folder.error().one_line();
    // The approval is stored as text under the setting's key. The plug-in's answer below names
    // just that key, "memo-folder", and not the path behind it.
    plugin.settings["memo-folder"] = *write_approved_folder(*folder);

    // The date is passed in rather than taken from the clock, so the file name and heading are
    // fixed: 5 March 2026 gives "2026-03-05.md".
    auto action = plugins::invoke_plugin(plugin, plugins_, CommandTarget{"new-daily-memo"},
                                         year_month_day{2026y, March, 5d}, options_);
    ASSERT_TRUE(action.has_value()) << action.error().one_line();
    EXPECT_EQ(write_response(Invoked{*action}),
              R"({"Invoked":{"EnsureMemo":{"folder":"memo-folder","filename":"2026-03-05.md",)"
              R"("content":"# 2026-03-05\n\n- [ ] Plan the day\n","open":true}}})");

    // The event answers with the same memo; the load job registers again.
    auto event = plugins::invoke_plugin(plugin, plugins_, EventTarget{PluginEvent::date_changed},
                                        year_month_day{2026y, March, 5d}, options_);
    ASSERT_TRUE(event.has_value()) << event.error().one_line();
    EXPECT_EQ(*event, *action);
    auto reloaded = plugins::load_plugin(plugin, plugins_, options_);
    ASSERT_TRUE(reloaded.has_value()) << reloaded.error().one_line();
    EXPECT_EQ(reloaded->commands, plugin.commands);

    // A reference into action, which therefore has to outlive the uses below. The first star opens
    // the result, the second the optional action.
    const MemoRequest& memo = std::get<EnsureMemo>(**action).memo;
    // The key from the answer is looked up in the plug-in's settings, so the directory written to
    // is the one approved above.
    auto approved = plugins::resolve_memo_folder(plugin, memo.folder);
    ASSERT_TRUE(approved.has_value()) << approved.error().one_line();
    auto entry = plugins::ensure_memo_file(*approved, memo.filename, memo.content);
    ASSERT_TRUE(entry.has_value()) << entry.error().one_line();
    // Checked before the link step, which takes the entry by move.
    EXPECT_EQ(entry->path, folder->path / "2026-03-05.md");
    EXPECT_EQ(read_all(entry->path), memo.content);
    auto link = plugins::link_memo(*store_, std::move(*entry), memo.open);
    ASSERT_TRUE(link.has_value()) << link.error().one_line();
    ASSERT_EQ(link->created.size(), 1u);
    // The memo asks to be opened, so the note just created is also the one reported as opened.
    EXPECT_EQ(link->opened, link->created[0]);
    const Note* note = note_by_path(store_->notes(), folder->path / "2026-03-05.md");
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->id, link->created[0]);
    EXPECT_EQ(note->document.blocks(), markdown_to_document(memo.content).blocks);
}

// Whatever the reader lets through is stored with the installed plug-in, and
// one record that cannot be read back loses the whole list: each package here
// is either refused or installed, stored and read back unchanged.
TEST_F(InstalledStore, EveryAcceptedPackageReadsBackFromTheStore) {
    // The id is left out because each case puts its own in front.
    const std::string head = "name = \"N\"\nversion = \"1\"\napi_version = 1\n";
    // One package to try: a description for failure messages and the parts in which it differs
    // from a plain valid package.
    struct Case {
        const char* what;
        std::string manifest_rest;  // after id, name, version and api_version
        std::string en;             // locales/en.json, none when empty
        std::string ko;
    };
    // Order matters, as the ids p0 to p7 follow it. The first five hold bytes that are not valid
    // UTF-8: a lone lead byte (twice), an encoded surrogate, a two-byte form of "/", and a
    // continuation byte with no lead. The last three are valid UTF-8 with awkward content such as
    // NUL, escape and direction-override characters. The literal "\x80" "b" is split because a hex
    // escape would otherwise take the b as a further digit.
    const std::vector<Case> cases = {
        {"catalog text cut inside a character", "", "", "{\"x\":\"\xc3\"}"},
        {"catalog key cut inside a character", "", "{\"\xc3\":\"x\"}", ""},
        {"catalog text with a surrogate", "", "{\"x\":\"\xed\xa0\x80\"}", ""},
        {"catalog text with an overlong slash", "", "{\"x\":\"\xc0\xaf\"}", ""},
        {"catalog text with a stray continuation byte", "", "", "{\"x\":\"a\x80" "b\"}"},
        {"catalog escapes", "", R"({"nul":"a\u0000b","esc":"\u001b[31m","pair":"\ud83d\ude00","q":"\"\\"})", ""},
        {"catalog of non-ASCII keys and texts", "", "",
         "{\"\xEC\x83\x88\":\"\xF0\x9F\x98\x80\",\"k\":\"\xE2\x80\xAE\"}"},
        {"setting texts the checks do not look at",
         "[[settings]]\nkey = \"k\"\nlabel = \"L\"\nlabel_key = \"a\\u0000\\u001b\\u0085\"\n"
         "default = \"line\\nbreak\\u007f\\U0001F600\"\n",
         "", ""},
    };
    InstalledPlugins list;
    int n = 0;
    for (const Case& c : cases) {
        // Counted before the package is read, so a refused case still uses up its number and the
        // ids below stay tied to their cases.
        const std::string id = "p" + std::to_string(n++);
        std::vector<ZipEntry> entries = {zip_file("plugin.toml", "id = \"" + id + "\"\n" + head + c.manifest_rest),
                                         zip_file("init.lua", "addCmd('a', 'A')")};
        // An empty text leaves the catalog out of the ZIP altogether, rather than adding an empty
        // file.
        if (!c.en.empty()) entries.push_back(zip_file("locales/en.json", c.en));
        if (!c.ko.empty()) entries.push_back(zip_file("locales/ko.json", c.ko));
        auto read = plugins::read_plugin_package(build_zip(entries));
        if (!read) continue;  // refused: nothing is stored
        auto installed = plugins::install_plugin(std::move(*read), plugins_, options_);
        ASSERT_TRUE(installed.has_value()) << c.what << ": " << installed.error().one_line();
        // The current list goes in and the extended one comes out. Since the list grows, each
        // reload also reads back the cases accepted earlier.
        auto next = plugins::commit_installed_plugin(*store_, list, std::move(*installed), plugins_);
        ASSERT_TRUE(next.has_value()) << c.what << ": " << next.error().one_line();
        list = std::move(*next);
        auto loaded = plugins::load_installed_plugins(*store_);
        ASSERT_TRUE(loaded.has_value()) << c.what << ": " << loaded.error().one_line();
        EXPECT_EQ(*loaded, list) << c.what;
    }
    // The cases that are valid text are installed, not all refused.
    EXPECT_TRUE(list.contains("p5") && list.contains("p6") && list.contains("p7"));
    EXPECT_FALSE(list.contains("p0") || list.contains("p1") || list.contains("p2"));
}

// Tells the stages apart by their error texts: a bad digest, a missing file, a changed file and a
// host that cannot be started each report differently.
TEST_F(InstalledStore, AChangedPackageIsRefusedBeforeAnyHostStarts) {
    auto installed = plugins::install_plugin(package(sample_zip()), plugins_, options_);
    ASSERT_TRUE(installed.has_value()) << installed.error().one_line();
    const Installed record = installed->installed;
    const fs::path file = plugins_ / (record.digest + ".zip");

    // A runner that cannot start a host: any spawn would fail differently.
    plugins::RunnerOptions nowhere;
    nowhere.host = "/nonexistent/dovu-plugin-host";
    auto invoke = [&](const Installed& r) {
        return failure_of(plugins::invoke_plugin(r, plugins_, EventTarget{PluginEvent::date_changed},
                                                 year_month_day{2026y, January, 1d}, nowhere));
    };
    // The baseline: with an intact package the call gets as far as starting the host. Any other
    // message below therefore comes from a check made earlier.
    EXPECT_EQ(invoke(record), "Could not start the isolated LuaJIT plugin host: /nonexistent/dovu-plugin-host: No "
                              "such file or directory");

    std::string bytes = read_all(file);
    // One flipped bit in the middle keeps the length the same, so the change shows in the content
    // alone.
    bytes[bytes.size() / 2] ^= 0x01;
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    EXPECT_EQ(invoke(record), "The approved plugin ZIP has changed");
    EXPECT_EQ(failure_of(plugins::load_installed_package(record, plugins_)), "The approved plugin ZIP has changed");
    EXPECT_EQ(failure_of(plugins::load_plugin(record, plugins_, nowhere)), "The approved plugin ZIP has changed");

    // The same digest in upper case, with the original bytes in a file of that name. It passes as
    // a checksum, but the comparison with the computed digest is case-sensitive, so the package
    // counts as changed.
    Installed upper = record;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& c : upper.digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    fs::rename(file, plugins_ / (upper.digest + ".zip"));
    std::ofstream(plugins_ / (upper.digest + ".zip"), std::ios::binary | std::ios::trunc) << sample_zip();
    EXPECT_EQ(invoke(upper), "The approved plugin ZIP has changed");

    // One digest is a character short, 63 instead of 64; the other has the right length but starts
    // with "g", which is no hex digit. Both are refused while the path is being formed, before a
    // file is looked for.
    for (std::string digest : {record.digest.substr(1), "g" + record.digest.substr(1)}) {
        Installed bad = record;
        bad.digest = digest;
        EXPECT_EQ(failure_of(plugins::installed_zip_path(plugins_, bad)), "Invalid installed plugin checksum");
        EXPECT_EQ(invoke(bad), "Invalid installed plugin checksum");
    }
    // The rename above took the file away from its lower-case name, so the untouched record now
    // fails on reading.
    EXPECT_EQ(invoke(record), file.string() + ": No such file or directory");
}

TEST_F(InstalledStore, ThePluginsFolderMustBeARealDirectory) {
    ASSERT_TRUE(plugins::ensure_plugins_dir(plugins_).has_value());
    EXPECT_TRUE(fs::is_directory(plugins_));
    const fs::path link = data_ / "linked";
    fs::create_directory_symlink(plugins_, link);
    // The link leads to a real directory and is refused all the same: the location itself is
    // examined, not what it points to.
    EXPECT_EQ(failure_of(plugins::ensure_plugins_dir(link)), "The plugins location must be a directory");
    auto install = plugins::install_plugin(package(sample_zip()), link, options_);
    EXPECT_EQ(failure_of(install), "The plugins location must be a directory");
    std::ofstream(data_ / "file") << "x";
    EXPECT_FALSE(plugins::ensure_plugins_dir(data_ / "file").has_value());
}

TEST_F(InstalledStore, AFailedInstallLeavesNoPackageFileBehind) {
    // A registration that fails still installs, with its text.
    std::vector<ZipEntry> broken = sample_entries();
    // Level 0 makes Lua leave the source position out of the message, so the error text begins
    // with plain "boom".
    broken[2].data = "error('boom', 0)";
    auto failed = plugins::install_plugin(package(build_zip(broken)), plugins_, options_);
    ASSERT_TRUE(failed.has_value()) << failed.error().one_line();
    ASSERT_TRUE(failed->load_error.has_value());
    // Only the first 19 characters, the length of "runtime error: boom", are compared, so text
    // that follows them does not matter.
    EXPECT_EQ(failed->load_error->substr(0, 19), "runtime error: boom");
    EXPECT_TRUE(failed->installed.commands.empty());
    // The path is worked out before the result is moved into the commit; the other file paths in
    // this test are taken early for the same reason.
    const fs::path failed_file = plugins_ / (failed->installed.digest + ".zip");
    EXPECT_TRUE(fs::exists(failed_file));

    // Installed first with a stored setting.
    auto first = plugins::install_plugin(package(sample_zip()), plugins_, options_);
    ASSERT_TRUE(first.has_value());
    // One key that survives the reinstall below and one, "gone", that does not.
    first->installed.settings = {{"open-memo", "false"}, {"gone", "x"}};
    const fs::path first_file = plugins_ / (first->installed.digest + ".zip");
    auto list = plugins::commit_installed_plugin(*store_, {}, std::move(*first), plugins_);
    ASSERT_TRUE(list.has_value()) << list.error().one_line();

    // An update whose registration failed keeps the old version and removes
    // its own package file.
    auto update = plugins::commit_installed_plugin(*store_, *list, std::move(*failed), plugins_);
    EXPECT_EQ(failure_of(update).substr(0, 19), "runtime error: boom");
    // The broken package has different bytes and so a different digest, which lets its file go
    // without touching the installed version's.
    EXPECT_FALSE(fs::exists(failed_file));
    EXPECT_TRUE(fs::exists(first_file));

    // The same package again shares its file; settings of the same key and
    // kind carry over.
    auto again = plugins::install_plugin(package(sample_zip()), plugins_, options_);
    ASSERT_TRUE(again.has_value());
    auto relisted = plugins::commit_installed_plugin(*store_, *list, std::move(*again), plugins_);
    ASSERT_TRUE(relisted.has_value()) << relisted.error().one_line();
    // "open-memo" keeps its stored value and "gone" is dropped.
    EXPECT_EQ(relisted->at("daily-memo").settings, (TextMap{{"open-memo", "false"}}));
    // Old and new record name the same file here, so clearing up after the replaced version must
    // not delete it.
    EXPECT_TRUE(fs::exists(first_file));

    // A newer version whose list cannot be stored: its file goes again, the
    // old one stays.
    std::vector<ZipEntry> newer = sample_entries();
    // The version is changed in place, five characters for five. That is enough to give the
    // package another digest and a file of its own beside the old one.
    newer[1].data = std::string(sample_manifest).replace(std::string(sample_manifest).find("1.2.0"), 5, "1.3.0");
    auto next = plugins::install_plugin(package(build_zip(newer)), plugins_, options_);
    ASSERT_TRUE(next.has_value());
    const fs::path next_file = plugins_ / (next->installed.digest + ".zip");
    ASSERT_TRUE(fs::exists(next_file));
    // Placed after the last commit that has to succeed, because no setting can be written from
    // here on.
    refuse_setting_writes();
    auto refused = plugins::commit_installed_plugin(*store_, *relisted, std::move(*next), plugins_);
    // The trigger's own text in the error shows that the commit failed at the write and not at
    // some earlier check.
    EXPECT_NE(failure_of(refused).find("refused"), std::string::npos) << failure_of(refused);
    EXPECT_FALSE(fs::exists(next_file));
    EXPECT_TRUE(fs::exists(first_file));
    auto kept = plugins::load_installed_plugins(*store_);
    ASSERT_TRUE(kept.has_value());
    // The stored list is still the one from before the attempt, matching the package file that
    // stayed.
    EXPECT_EQ(*kept, *relisted);
}

// What an install killed half-way leaves in the plugins folder, found when
// the folder is opened next time: its temporary file, or a package file that
// no record names.
TEST_F(InstalledStore, OpeningThePluginsFolderSweepsWhatAnInterruptedInstallLeft) {
    auto first = plugins::install_plugin(package(sample_zip()), plugins_, options_);
    ASSERT_TRUE(first.has_value()) << first.error().one_line();
    const Installed record = first->installed;
    auto list = plugins::commit_installed_plugin(*store_, {}, std::move(*first), plugins_);
    ASSERT_TRUE(list.has_value()) << list.error().one_line();
    // A record naming its file with an upper-case digest keeps it, in either case.
    Installed upper = record;
    upper.manifest.id = "upper";
    upper.digest = std::string(64, 'E');
    // Added to the list in memory only; the sweep judges by the list it is handed, not by what the
    // store holds.
    list->emplace("upper", upper);
    for (const std::string& digest : {std::string(64, 'E'), std::string(64, 'e')})
        std::ofstream(plugins_ / (digest + ".zip")) << "named";

    // An install that ended after its package file was moved into place.
    std::vector<ZipEntry> newer = sample_entries();
    newer[1].data = std::string(sample_manifest).replace(std::string(sample_manifest).find("1.2.0"), 5, "1.3.0");
    // Installed but not committed, which is the state left by a stop between the two steps: the
    // file is in place and no record names it.
    auto orphan = plugins::install_plugin(package(build_zip(newer)), plugins_, options_);
    ASSERT_TRUE(orphan.has_value()) << orphan.error().one_line();
    const std::string orphan_name = orphan->installed.digest + ".zip";
    // One that ended while its temporary file was being written: the file of
    // a real write, kept by a second link while the write removes its own.
    std::string temp_name;
    {
        // The scope ends the TempFile's life and with it the file's original name.
        auto temp = platform::TempFile::create(plugins_);
        ASSERT_TRUE(temp.has_value()) << temp.error().one_line();
        ASSERT_TRUE(temp->write(std::string(1 << 20, 'z')).has_value());
        temp_name = temp->path().filename().string();
        // The second link lies outside the plug-ins folder because the original name is still
        // taken there. Once the scope has ended, the same data is linked back under that name.
        fs::create_hard_link(temp->path(), data_ / "kept");
    }
    fs::create_hard_link(data_ / "kept", plugins_ / temp_name);
    fs::remove(data_ / "kept");

    // Not ours, or not files: all of them stay, and so do the links' targets.
    const fs::path outside = data_ / "outside";
    std::ofstream(outside) << "outside";
    // Each name misses a pattern by one detail. A temporary name is ".tmp" and six letters or
    // digits: here are five, seven, one with a hyphen and one without the dot. A package name is
    // 64 hex digits and ".zip": here are 63 digits, an extra suffix, an upper-case extension and a
    // "g".
    const std::vector<std::string> others = {
        ".tmpAbC12", ".tmpAbC1234", ".tmp-bC123", "tmpAbC1234", "notes.txt", std::string(63, 'b') + ".zip",
        std::string(64, 'b') + ".zip.bak", std::string(64, 'b') + ".ZIP", std::string(64, 'g') + ".zip"};
    for (const std::string& name : others) std::ofstream(plugins_ / name) << "not ours";
    // These names do fit the patterns, so it is their kind that must save them: the first two
    // become directories, the last two symbolic links.
    const std::vector<std::string> no_files = {std::string(64, 'c') + ".zip", ".tmpDir001", std::string(64, 'd') + ".zip",
                                               ".tmpLink01"};
    fs::create_directory(plugins_ / no_files[0]);
    fs::create_directory(plugins_ / no_files[1]);
    fs::create_symlink(outside, plugins_ / no_files[2]);
    fs::create_symlink(outside, plugins_ / no_files[3]);

    // Whole seconds since the epoch, read after the files were written. The sweep takes the time
    // as an argument, so the test can make files old without touching their timestamps.
    const std::int64_t now = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    // Written in this second: an install of this program may be under way.
    auto fresh = plugins::open_plugins_dir(plugins_, &*list, now);
    ASSERT_TRUE(fresh.has_value()) << fresh.error().one_line();
    // Nothing goes although the orphan and the temporary file both qualify by name: they are too
    // recent.
    EXPECT_TRUE(fresh->removed.empty());

    // The stored list could not be read: only the temporary file goes.
    const std::int64_t later = now + 3600;
    // Without a list an orphan cannot be told from a package that is in use, so package files are
    // left alone.
    auto blind = plugins::open_plugins_dir(plugins_, nullptr, later);
    ASSERT_TRUE(blind.has_value()) << blind.error().one_line();
    EXPECT_EQ(blind->removed, std::vector<std::string>{temp_name});
    EXPECT_TRUE(fs::exists(plugins_ / orphan_name));

    auto swept = plugins::open_plugins_dir(plugins_, &*list, later);
    ASSERT_TRUE(swept.has_value()) << swept.error().one_line();
    // The temporary file went in the previous sweep, which leaves the orphan as the one removal.
    EXPECT_EQ(swept->removed, std::vector<std::string>{orphan_name});
    EXPECT_TRUE(swept->failures.empty());
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(plugins_)) left.push_back(entry.path().filename().string());
    std::vector<std::string> expected = others;
    expected.insert(expected.end(), no_files.begin(), no_files.end());
    for (const std::string& digest : {record.digest, std::string(64, 'E'), std::string(64, 'e')})
        expected.push_back(digest + ".zip");
    // Directory iteration has no defined order, so both sides are sorted before they are compared.
    std::sort(left.begin(), left.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
    EXPECT_EQ(read_all(outside), "outside");
    EXPECT_TRUE(plugins::load_installed_package(record, plugins_).has_value());
}

TEST_F(InstalledStore, ASweepThatFailsDoesNotStopTheOpening) {
    ASSERT_TRUE(plugins::ensure_plugins_dir(plugins_).has_value());
    std::ofstream(plugins_ / ".tmpAbC123") << "left";
    // No descriptor is left to open the folder with.
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    // dup returns the lowest free descriptor number, so all numbers below it are in use. With the
    // soft limit set to that number no new descriptor can be had: if it is 7, the limit allows 0
    // to 6, and those are taken.
    const int lowest_free = ::dup(0);
    ASSERT_GE(lowest_free, 0);
    ::close(lowest_free);
    rlimit tight = before;
    tight.rlim_cur = static_cast<rlim_t>(lowest_free);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    // The largest 32-bit time lies far enough ahead for the leftover file to count as old, so its
    // age cannot be what keeps it.
    auto opened = plugins::open_plugins_dir(plugins_, nullptr, std::numeric_limits<std::int32_t>::max());
    // Restored before the result is examined, because a failed assertion would otherwise leave the
    // process unable to open files for the tests that follow.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
    ASSERT_TRUE(opened.has_value()) << opened.error().one_line();
    EXPECT_TRUE(opened->removed.empty());
    // The sweep's failure is reported beside a successful opening, not in place of it.
    ASSERT_EQ(opened->failures.size(), 1u);
    EXPECT_NE(opened->failures[0].one_line().find("Too many open files"), std::string::npos)
        << opened->failures[0].one_line();
    EXPECT_TRUE(fs::exists(plugins_ / ".tmpAbC123"));
    // A folder that cannot be made still fails the opening.
    std::ofstream(data_ / "file") << "x";
    // Here the location is a regular file, so the opening fails before any sweep and the time
    // given does not matter.
    EXPECT_FALSE(plugins::open_plugins_dir(data_ / "file", nullptr, 0).has_value());
}

TEST(PluginAnswers, TheAnswerMustBeOfTheKindAskedFor) {
    // Each function is given the other one's kind of answer.
    EXPECT_EQ(failure_of(plugins::registration_exports(Invoked{})), "Expected plugin command registrations");
    EXPECT_EQ(failure_of(plugins::invocation_action(Registered{})), "Expected a plugin command action");
    Exports exports;
    // Fills the list to exactly 128 commands, c0 to c127, which is still accepted; the 129th added
    // below is refused.
    for (int i = 0; i < 128; ++i) exports.commands.push_back(Command{"c" + std::to_string(i), {}, true});
    auto accepted = plugins::registration_exports(Registered{exports});
    ASSERT_TRUE(accepted.has_value());
    EXPECT_EQ(accepted->commands.size(), 128u);
    exports.commands.push_back(Command{"one-more", {}, false});
    EXPECT_EQ(failure_of(plugins::registration_exports(Registered{exports})), "Plugin registered too many commands");
    // An answer without an action is valid and means that the plug-in wants nothing done, so it
    // comes back as an empty optional and not as an error.
    auto none = plugins::invocation_action(Invoked{});
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
}

TEST(PluginAnswers, SettingValuesAndTheDate) {
    Installed record;
    // The defaults, used where the record stores no value: "name" and "open" have none stored and
    // yield "Ada" and true.
    record.manifest.settings = {
        Setting{"name", "Name", std::nullopt, "Ada", SettingKind::text},
        Setting{"open", "Open", std::nullopt, "true", SettingKind::toggle},
        Setting{"loud", "Loud", std::nullopt, "false", SettingKind::toggle},
        Setting{"inbox", "Inbox", std::nullopt, "", SettingKind::folder},
        Setting{"archive", "Archive", std::nullopt, "", SettingKind::folder},
        Setting{"other", "Other", std::nullopt, "", SettingKind::folder},
    };
    // "True" with a capital does not switch a toggle on. A folder counts as chosen when its stored
    // text can be read as an approval, even for a path like this one; text that cannot be read
    // counts as not chosen and raises no error.
    record.settings = {{"loud", "True"},
                       {"inbox", R"({"path":"/nowhere/removed","identity":null})"},
                       {"archive", "not json"},
                       {"undeclared", "x"}};
    // The undeclared key is absent, as a request carries declared settings alone, and folders
    // appear as a yes or no without their path.
    const std::map<std::string, SettingValue> expected = {
        {"name", TextSetting{"Ada"}},        {"open", ToggleSetting{true}},     {"loud", ToggleSetting{false}},
        {"inbox", FolderSetting{true}},      {"archive", FolderSetting{false}}, {"other", FolderSetting{false}},
    };
    EXPECT_EQ(plugins::request_setting_values(record), expected);
    // A direct lookup does return a stored value that the manifest does not declare. Failing that
    // it falls back to the default, and an unset folder with an empty default gives no value.
    EXPECT_EQ(plugins::setting_value(record, "undeclared"), "x");
    EXPECT_EQ(plugins::setting_value(record, "other"), std::nullopt);
    EXPECT_EQ(plugins::setting_value(record, "name"), "Ada");

    EXPECT_EQ(plugins::local_date_text(year_month_day{2026y, March, 5d}), "2026-03-05");
    // Years below 1000 are padded to four digits.
    EXPECT_EQ(plugins::local_date_text(year_month_day{year{999}, December, 31d}), "0999-12-31");
}

}  // namespace
