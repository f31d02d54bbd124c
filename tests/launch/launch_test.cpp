/*
 * Checks that one data folder gets one running instance, and that a later start passes its path on
 * as a JSON request file in the inbox. One group calls claim_instance inside the test process,
 * where a second open lock file plays the other instance and FakeClock lets the hand-over wait
 * pass without real time. Another group starts launch_probe processes, so that locks, exits and
 * waiting are real. Between them, the inbox tests list and read request files, including links,
 * FIFOs and oversized ones. The last test covers an instance that must keep its claim after
 * dovu.lock was removed.
 */
#include "launch/launch.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <regex>

#include "i18n/i18n.hpp"
#include "launch/child_process.hpp"
#include "platform/files.hpp"
#include "platform/temp_folder.hpp"
#include "support/wait_until.hpp"

namespace fs = std::filesystem;
using namespace dovu;
using namespace dovu::launch;
using dovu::testing::ChildProcess;
using dovu::testing::TempFolder;
using dovu::testing::names_in;
using dovu::testing::slurp;

namespace {

bool is_request_name(const std::string& name) {
    // Matches a lowercase version 4 UUID: the third group starts with 4, the fourth with 8, 9, a
    // or b. A temporary file left in the inbox would not match.
    static const std::regex uuid_json("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.json$");
    return std::regex_match(name, uuid_json);
}

mode_t mode_of(const fs::path& p) {
    // Zeroed first, so a failed lstat yields mode 0, which cannot equal the 0700 or 0600 the tests
    // expect. lstat describes a link itself, not its target.
    struct stat st{};
    ::lstat(p.c_str(), &st);
    // The mask drops the file type bits, so the result compares directly with a value such as
    // 0700.
    return st.st_mode & 07777;
}

// A clock that only moves when the code under test sleeps; `on_sleep` runs
// at each sleep with the number of sleeps so far.
struct FakeClock {
    std::chrono::steady_clock::time_point now{};
    int sleeps = 0;
    // Does nothing by default, so the sleep function can call it without a check.
    std::function<void(int)> on_sleep = [](int) {};
    // The returned functions hold a pointer to this object, so it must outlive the claim and stay
    // where it is.
    Clock clock() {
        return Clock{[this] { return now; },
                     [this](std::chrono::milliseconds d) {
                         // Time and count move before the hook runs, so the first call gets 1 and
                         // whatever the hook changes is seen by the code under test right after
                         // that sleep.
                         now += d;
                         ++sleeps;
                         on_sleep(sleeps);
                     },
                     [] { return std::int64_t{0}; }};
    }
};

// Another process's lock, stood in for by a second open file of dovu.lock.
platform::FileLock hold_lock(const fs::path& data) {
    // The error is dropped on purpose: if the folder could not be made, opening the lock file
    // below fails and the expectation reports it.
    std::error_code ec;
    fs::create_directories(data, ec);
    auto lock = platform::FileLock::open(data / "dovu.lock");
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot stand in a
    // function that returns one. The caller must keep the returned lock alive for as long as the
    // other instance should seem to run.
    EXPECT_TRUE(lock && *lock->try_lock_exclusive());
    return std::move(*lock);
}

}  // namespace

// ---- Data folder -------------------------------------------------------------

TEST(DataFolder, ResolutionTable) {
    using Env = std::map<std::string, std::string>;
    struct Case {
        Env env;
        std::optional<std::string> folder;  // none: the known-folders error
    };
    // With HOME alone the data folder falls back to .local/share below it. XDG_DATA_HOME alone
    // fails because the configuration folder can then be found neither from its own variable nor
    // from HOME.
    const Case cases[] = {
        {{{"DOVU_DATA_DIR", "/srv/notes"}}, "/srv/notes"},
        // Taken exactly as given, even empty or relative, and before the known folders.
        {{{"DOVU_DATA_DIR", ""}, {"HOME", "/home/u"}}, ""},
        {{{"DOVU_DATA_DIR", "rel/../x/"}}, "rel/../x/"},
        {{{"HOME", "/home/u"}}, "/home/u/.local/share/dovu/data"},
        {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/data"}}, "/data/dovu/data"},
        {{{"XDG_DATA_HOME", "/data"}, {"XDG_CONFIG_HOME", "/config"}}, "/data/dovu/data"},
        // The roaming folder must be found too, although it is not used.
        {{{"XDG_DATA_HOME", "/data"}}, std::nullopt},
        {{{"XDG_CONFIG_HOME", "/config"}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        // Looks in the row instead of the real environment, so the result does not depend on the
        // machine. A variable set to "" returns an empty string and an absent one returns nothing,
        // which the second row relies on.
        platform::EnvLookup env = [&](const char* name) -> std::optional<std::string> {
            auto it = c.env.find(name);
            if (it == c.env.end()) return std::nullopt;
            return it->second;
        };
        auto folder = resolve_data_dir(env);
        if (c.folder) {
            ASSERT_TRUE(folder) << *c.folder;
            // Compared as text, so a trailing slash or ".." that was tidied away would be noticed.
            EXPECT_EQ(folder->string(), *c.folder);
        } else {
            ASSERT_FALSE(folder);
            EXPECT_EQ(folder.error().message(), translate("launch.app_data_directory"));
            EXPECT_TRUE(folder.error().causes().empty());
        }
    }
}

// ---- Claiming the instance in one process ----------------------------------------

TEST(ClaimInstance, FirstStartCreatesThePrivateFolderAndTakesTheLock) {
    TempFolder dir;
    // Two levels are missing, so the claim has to create the parent as well.
    const fs::path data = dir / "deep" / "data";
    auto claimed = claim_instance(data, std::nullopt);
    ASSERT_TRUE(claimed) << claimed.error().one_line();
    // The result has two layers: the outer one is false on an error, the inner one is empty when
    // another instance has the folder. Tests of a hand-over therefore check the outer layer first.
    ASSERT_TRUE(claimed->has_value());
    EXPECT_EQ((*claimed)->inbox, data / "inbox");
    EXPECT_TRUE((*claimed)->lock_file.is_locked());
    EXPECT_EQ(mode_of(data), 0700u);
    EXPECT_EQ(mode_of(data / "inbox"), 0700u);
    EXPECT_TRUE(fs::is_regular_file(data / "dovu.lock"));
    EXPECT_TRUE(names_in(data / "inbox").empty());
    // While it is held a second claim gets no value, and once it ends the lock is free.
    EXPECT_FALSE(claim_instance(data, std::nullopt)->has_value());
    // Destroys the LaunchState along with its lock file, which gives the lock up.
    claimed->reset();
    EXPECT_TRUE(claim_instance(data, std::nullopt)->has_value());
}

TEST(ClaimInstance, ExistingLockFileKeepsItsContent) {
    TempFolder dir;
    fs::create_directories(dir / "inbox");
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the claim opens the file. Opening it with truncation would lose that text.
    std::ofstream(dir / "dovu.lock") << "something";
    ASSERT_TRUE(claim_instance(dir.path(), std::nullopt)->has_value());
    EXPECT_EQ(slurp(dir / "dovu.lock"), "something");
}

TEST(ClaimInstance, WithAPathAndNoOtherInstanceItsOwnRequestStays) {
    TempFolder dir;
    // The request is written although this start becomes the instance itself, so its own path
    // reaches it through the inbox like one from a later start.
    auto claimed = claim_instance(dir.path(), std::string("/notes/plan.md"));
    ASSERT_TRUE(claimed && claimed->has_value());
    auto names = names_in(dir / "inbox");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(is_request_name(names[0])) << names[0];
    EXPECT_EQ(slurp(dir / "inbox" / names[0]), "\"/notes/plan.md\"");
    EXPECT_EQ(mode_of(dir / "inbox" / names[0]), 0600u);
}

TEST(ClaimInstance, RequestHoldsTheAbsolutePathAsOneJsonString) {
    struct Case {
        std::string given;
        std::string content;
    };
    const std::string cwd = fs::current_path().string();
    // Expected contents include the JSON quotes. With /w as the current folder, the first row
    // would be "/w/relative/file.md" inside quotes.
    const Case cases[] = {
        {"relative/file.md", "\"" + cwd + "/relative/file.md\""},
        {"/a/./b/../c", "\"/a/./b/../c\""},  // not normalised, links not resolved
        {"/q\"uote\\back", "\"/q\\\"uote\\\\back\""},
        {"/tab\there\nnl\x01", "\"/tab\\there\\nnl\\u0001\""},
        {"/\xed\x95\x9c\xea\xb8\x80.md", "\"/\xed\x95\x9c\xea\xb8\x80.md\""},
    };
    for (const auto& c : cases) {
        // A new folder for each row, so the count of one below concerns this row's request alone.
        TempFolder dir;
        auto claimed = claim_instance(dir.path(), c.given);
        ASSERT_TRUE(claimed) << c.given << ": " << claimed.error().one_line();
        auto names = names_in(dir / "inbox");
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(slurp(dir / "inbox" / names[0]), c.content);
    }
}

TEST(ClaimInstance, BadPathsFailBeforeAnyRequestIsWritten) {
    struct Case {
        std::string path;
        std::string message_part;
    };
    const Case cases[] = {
        {"", "empty path"},
        {"/bad-\xff-name", "path contains invalid UTF-8 characters"},
    };
    for (const auto& c : cases) {
        TempFolder dir;
        auto claimed = claim_instance(dir.path(), c.path);
        ASSERT_FALSE(claimed);
        EXPECT_NE(claimed.error().message().find(c.message_part), std::string::npos) << claimed.error().message();
        // An empty inbox also rules out a temporary file left from a write that was started and
        // given up.
        EXPECT_TRUE(names_in(dir / "inbox").empty());
    }
}

TEST(ClaimInstance, InboxThatCannotBeMadeIsAnError) {
    TempFolder dir;
    std::ofstream(dir / "file") << "x";
    // False here means an error, not a hand-over: the data folder itself is a regular file. In the
    // second case the folder is fine, but a file occupies the name of its inbox.
    EXPECT_FALSE(claim_instance(dir / "file", std::nullopt));
    fs::create_directory(dir / "data");
    std::ofstream(dir / "data" / "inbox") << "x";
    EXPECT_FALSE(claim_instance(dir / "data", std::string("/p")));
}

TEST(ClaimInstance, WithoutAPathWhileAnotherRunsEndsAtOnce) {
    TempFolder dir;
    auto other = hold_lock(dir.path());
    FakeClock clock;
    auto claimed = claim_instance(dir.path(), std::nullopt, clock.clock());
    ASSERT_TRUE(claimed);
    EXPECT_FALSE(claimed->has_value());
    // With no path there is nothing to hand over, so no time is spent waiting for the other
    // instance.
    EXPECT_EQ(clock.sleeps, 0);
    EXPECT_TRUE(names_in(dir / "inbox").empty());
}

TEST(ClaimInstance, WaitsThreeSecondsInFortyMillisecondStepsThenLeavesTheFile) {
    TempFolder dir;
    auto other = hold_lock(dir.path());
    FakeClock clock;
    auto claimed = claim_instance(dir.path(), std::string("/p"), clock.clock());
    ASSERT_TRUE(claimed);
    EXPECT_FALSE(claimed->has_value());
    // The fake clock adds exactly what was asked for, so the count is exact: after 75 sleeps of 40
    // ms it stands at the 3000 ms limit and no further sleep follows.
    EXPECT_EQ(clock.sleeps, 75);  // 3000 ms / 40 ms
    // The request outlives the start that wrote it, so the running instance can still take it
    // later.
    auto names = names_in(dir / "inbox");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(is_request_name(names[0]));
}

TEST(ClaimInstance, EndsAsSoonAsTheRequestIsTaken) {
    TempFolder dir;
    auto other = hold_lock(dir.path());
    FakeClock clock;
    // Emptying the inbox is how a running instance shows that it took the request. It happens
    // during the third sleep, at 120 ms on the fake clock, and the claim must notice before
    // sleeping a fourth time.
    clock.on_sleep = [&](int n) {
        if (n == 3)
            for (const auto& e : fs::directory_iterator(dir / "inbox")) fs::remove(e.path());
    };
    auto claimed = claim_instance(dir.path(), std::string("/p"), clock.clock());
    ASSERT_TRUE(claimed);
    EXPECT_FALSE(claimed->has_value());
    EXPECT_EQ(clock.sleeps, 3);
}

TEST(ClaimInstance, BecomesTheInstanceWhenTheOtherEndsWhileWaiting) {
    TempFolder dir;
    auto other = hold_lock(dir.path());
    FakeClock clock;
    // Closing the file frees the lock during the fifth sleep. The claim must therefore try the
    // lock again while it waits, not just watch its request.
    clock.on_sleep = [&](int n) {
        if (n == 5) other.close();
    };
    auto claimed = claim_instance(dir.path(), std::string("/p"), clock.clock());
    ASSERT_TRUE(claimed);
    ASSERT_TRUE(claimed->has_value());
    EXPECT_EQ(clock.sleeps, 5);
    // Its own request stays for its first poll.
    auto names = names_in(dir / "inbox");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(slurp(dir / "inbox" / names[0]), "\"/p\"");
}

// dovu.lock removed while a second start waits for its hand-over: the
// running instance makes and locks a new one (giving the old one up), and
// the second finds the old file's lock free. It is a lock of a file no
// longer at its path: the second never becomes a second instance, it hands
// over to the one that holds the lock at the path.
TEST(ClaimInstance, ALockOfAFileRemovedMeanwhileDecidesNothing) {
    TempFolder dir;
    const fs::path data = dir.path();
    // A real claim instead of hold_lock, because keep_instance_lock needs the LaunchState to
    // replace the lock.
    auto first = claim_instance(data, std::nullopt);
    ASSERT_TRUE(first && first->has_value());
    FakeClock clock;
    clock.on_sleep = [&](int n) {
        if (n == 1) {
            fs::remove(data / "dovu.lock");
            // ASSERT is allowed in this lambda because it returns void; a failure leaves the
            // lambda, not the test.
            ASSERT_TRUE(keep_instance_lock(**first));
        }
        // The running instance takes the request.
        if (n == 3)
            for (const auto& e : fs::directory_iterator(data / "inbox")) fs::remove(e.path());
    };
    auto second = claim_instance(data, std::string("/p"), clock.clock());
    ASSERT_TRUE(second) << second.error().one_line();
    EXPECT_FALSE(second->has_value()) << "two instances run on one data folder";
    // The first still holds the lock at the path.
    EXPECT_TRUE(keep_instance_lock(**first));
    EXPECT_FALSE(claim_instance(data, std::nullopt)->has_value());
}

// ---- Listing the inbox ---------------------------------------------------------

std::vector<std::string> request_names(const InboxListing& listing) {
    // Keeps the order of the listing, which the sorting test compares.
    std::vector<std::string> names;
    for (const auto& r : listing.requests) names.push_back(r.name);
    return names;
}

TEST(InboxRequests, KeepsJsonNamesWithTheirTypes) {
    TempFolder dir;
    const fs::path inbox = dir / "inbox";
    fs::create_directory(inbox);
    // "..json" is kept and ".json" is not: in std::filesystem terms the first has the stem "." and
    // the extension ".json", while the second is all stem. The ending must also match in case,
    // which leaves out "d.JSON".
    for (const char* name : {"a.json", "b.c.json", ".json", "d.JSON", "e.json.tmp", ".tmpAbC123", "f.jsonx", "g",
                             "..json"})
        std::ofstream(inbox / name) << "\"/x\"";
    // Entries that are not regular files are listed with their type, so the
    // workspace can remove them without opening them.
    fs::create_directory(inbox / "folder.json");
    // The target is a regular request file, so reporting this entry as a symlink proves that the
    // type is that of the entry, not of what it points to.
    fs::create_symlink(inbox / "a.json", inbox / "link.json");
    ASSERT_EQ(::mkfifo((inbox / "fifo.json").c_str(), 0600), 0);

    auto listing = take_inbox_requests(inbox);
    ASSERT_TRUE(listing) << listing.error().one_line();
    // A map compares names and types without regard to order, which the next test checks
    // separately.
    std::map<std::string, platform::EntryType> types;
    for (const auto& r : listing->requests) types[r.name] = r.type;
    using T = platform::EntryType;
    EXPECT_EQ(types, (std::map<std::string, T>{{"..json", T::regular},
                                               {"a.json", T::regular},
                                               {"b.c.json", T::regular},
                                               {"fifo.json", T::other},
                                               {"folder.json", T::directory},
                                               {"link.json", T::symlink}}));
}

TEST(InboxRequests, OldestFirstThenPathOrder) {
    TempFolder dir;
    const fs::path inbox = dir.path();
    // name -> modification time in seconds
    const std::vector<std::pair<std::string, long>> files = {
        {"m.json", 300}, {"z.json", 100}, {"b.json", 200}, {"a.json", 200}, {"c.json", 200}, {"y.json", 50}};
    // Files are created neither in time order nor in name order, so a listing that just followed
    // creation would fail. Expected are y at 50, z at 100, then a, b and c, which share 200 and go
    // by name, and m at 300.
    for (const auto& [name, secs] : files) {
        std::ofstream(inbox / name) << "\"/x\"";
        // The first entry is the access time and the second the modification time; both get the
        // same whole second, so that a, b and c tie exactly.
        struct timespec times[2] = {{secs, 0}, {secs, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (inbox / name).c_str(), times, 0), 0);
    }
    auto listing = take_inbox_requests(inbox);
    ASSERT_TRUE(listing);
    EXPECT_EQ(request_names(*listing), (std::vector<std::string>{"y.json", "z.json", "a.json", "b.json", "c.json", "m.json"}));
}

TEST(InboxRequests, MissingInboxIsAnError) {
    TempFolder dir;
    // A missing inbox must not look like an empty one, which would hide that requests can no
    // longer arrive.
    EXPECT_FALSE(take_inbox_requests(dir / "missing"));
}

// An inbox replaced by a link to another folder is not read: the files there
// would otherwise be taken and deleted.
TEST(InboxRequests, InboxThatIsALinkIsRefused) {
    TempFolder dir;
    fs::create_directory(dir / "elsewhere");
    std::ofstream(dir / "elsewhere" / "keep.json") << "\"/x\"";
    fs::create_directory_symlink(dir / "elsewhere", dir / "inbox");
    auto listing = take_inbox_requests(dir / "inbox");
    ASSERT_FALSE(listing);
    EXPECT_NE(listing.error().one_line().find("symbolic link"), std::string::npos) << listing.error().one_line();
    // The file behind the link must survive the refused call.
    EXPECT_TRUE(fs::exists(dir / "elsewhere" / "keep.json"));
}

TEST(InboxRequests, ReadingTakesOnlySmallRegularFilesNeverThroughALink) {
    TempFolder dir;
    const fs::path inbox = dir / "inbox";
    fs::create_directory(inbox);
    std::ofstream(dir / "outside.json") << "\"/outside\"";
    fs::create_symlink(dir / "outside.json", inbox / "link.json");
    // The two quotes count towards the size: 2 plus kMaxRequestBytes - 2 is exactly the bound and
    // is still accepted. "over.json" below has one more letter and so exceeds it by a single byte.
    std::ofstream(inbox / "fits.json") << "\"" << std::string(kMaxRequestBytes - 2, 'a') << "\"";
    {
        // Sparse: the size alone is over the bound, so it must be refused
        // without being read.
        std::ofstream(inbox / "huge.json") << "\"";
        // The shift is done in uintmax_t because 3 << 30 does not fit a 32-bit int. The stream
        // above is a temporary, already closed when the file is stretched.
        fs::resize_file(inbox / "huge.json", std::uintmax_t(3) << 30);
    }
    std::ofstream(inbox / "over.json") << "\"" << std::string(kMaxRequestBytes - 1, 'a') << "\"";
    // Opening a FIFO for reading normally waits for a writer, and there is none here, so a reader
    // that did so would hang the test.
    ASSERT_EQ(::mkfifo((inbox / "fifo.json").c_str(), 0600), 0);

    auto listing = take_inbox_requests(inbox);
    ASSERT_TRUE(listing);
    std::map<std::string, Result<std::string>> read;
    // emplace stores the Result directly; operator[] would first need a default-constructed one.
    // Results are kept by name since the order of the listing does not matter here.
    for (const auto& r : listing->requests) read.emplace(r.name, read_inbox_request(listing->folder, r));
    ASSERT_TRUE(read.at("fits.json")) << read.at("fits.json").error().one_line();
    // Two bytes less than the file, because the value returned is the string without its quotes.
    EXPECT_EQ(read.at("fits.json")->size(), kMaxRequestBytes - 2);
    for (const char* name : {"huge.json", "over.json"}) {
        ASSERT_FALSE(read.at(name)) << name;
        EXPECT_EQ(read.at(name).error().one_line(),
                  translate_with("launch.the_request_file_is_too_large",
                                 {{"0", (inbox / name).string()}, {"number", "65536"}}));
    }
    // A link is not followed; a FIFO does not block the reader.
    EXPECT_FALSE(read.at("link.json"));
    EXPECT_FALSE(read.at("fifo.json"));
}

// Where the program writes in its data folder, a link is refused before
// anything is created or locked.
TEST(ClaimInstance, RefusesDataFolderEntriesThatAreLinks) {
    for (const char* entry : {"inbox", "dovu.lock", "dovu.sqlite3-wal", "dovu.sqlite3-shm"}) {
        SCOPED_TRACE(entry);
        TempFolder dir;
        fs::create_directory(dir / "data");
        fs::create_directory(dir / "target");
        // The link dangles: "thing" does not exist. Had the claim followed it and created the
        // entry, the file would appear in "target", which is why that folder is checked to be
        // empty afterwards.
        fs::create_symlink(dir / "target" / "thing", dir / "data" / entry);
        auto claimed = claim_instance(dir / "data", std::string("/p"));
        ASSERT_FALSE(claimed);
        EXPECT_EQ(claimed.error().one_line(),
                  translate_with("launch.the_data_folder_entry_is_a_link", {{"0", (dir / "data" / entry).string()}}));
        EXPECT_TRUE(fs::is_empty(dir / "target"));
    }
}

// The note store is opened where the user placed it: a link in its place is
// no reason to refuse the start.
TEST(ClaimInstance, TakesAStoreThatIsALink) {
    TempFolder dir;
    fs::create_directory(dir / "data");
    fs::create_directory(dir / "elsewhere");
    // Creates an empty file, so that the link made next has a target that exists.
    std::ofstream(dir / "elsewhere" / "notes.sqlite3").flush();
    fs::create_symlink(dir / "elsewhere" / "notes.sqlite3", dir / "data" / "dovu.sqlite3");
    auto claimed = claim_instance(dir / "data", std::nullopt);
    ASSERT_TRUE(claimed) << claimed.error().one_line();
    EXPECT_TRUE(claimed->has_value());
}

// ---- Real processes on one data folder -----------------------------------------

namespace {

struct Probe : ChildProcess {
    Probe(const fs::path& data, std::optional<std::string> path = std::nullopt, ChildProcess::Options options = {})
        : ChildProcess(args(data, path), options) {}
    // Static because it runs while the base class is still being constructed, before a Probe
    // object exists. Without a path the argument is left out entirely, since the probe would take
    // an empty one as a path.
    static std::vector<std::string> args(const fs::path& data, const std::optional<std::string>& path) {
        std::vector<std::string> a{LAUNCH_PROBE_PATH, data.string()};
        if (path) a.push_back(*path);
        return a;
    }
};

// Looks at ".json" names alone, because another process may be writing at that moment and have a
// temporary file in the inbox.
std::vector<std::string> request_files(const fs::path& inbox) {
    std::vector<std::string> out;
    for (const auto& name : names_in(inbox))
        if (name.ends_with(".json")) out.push_back(name);
    return out;
}

// Brings the test to the point where the second process has written its request, so that what
// follows acts on a start already under way.
void wait_for_request(const fs::path& inbox) {
    EXPECT_TRUE(dovu::testing::wait_until("a request file in the inbox", [&] { return !request_files(inbox).empty(); }));
}

}  // namespace

TEST(SingleInstanceProcesses, SecondWithoutAPathExitsAtOnce) {
    TempFolder dir;
    Probe first(dir.path());
    // Waiting for this line ensures that the first process holds the lock before the second
    // starts; otherwise either could win.
    ASSERT_EQ(first.read_line(), "instance");

    auto started = std::chrono::steady_clock::now();
    Probe second(dir.path());
    EXPECT_EQ(second.read_line(), "handed-over");
    // The probe exits with 0 both as the instance and after a hand-over, so the line read before
    // it is what tells the two apart.
    EXPECT_EQ(second.wait(), 0);
    // Well inside the hand-over wait: it did not wait at all.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2500));
    EXPECT_TRUE(names_in(dir / "inbox").empty());

    // The probe holds its lock in a loop that reads standard input; end of input ends that loop
    // and the process exits with 0.
    first.close_stdin();
    EXPECT_EQ(first.wait(), 0);
}

TEST(SingleInstanceProcesses, SecondWithAPathLeavesOneRequestAndGivesUp) {
    TempFolder dir;
    TempFolder work;
    Probe first(dir.path());
    ASSERT_EQ(first.read_line(), "instance");

    auto started = std::chrono::steady_clock::now();
    // The second process runs in its own folder, so the expected content below shows that the
    // relative path was resolved there and not in the folder of the test.
    Probe second(dir.path(), "notes/today.md", {.cwd = work.path().string(), .env = {}});
    EXPECT_EQ(second.read_line(), "handed-over");
    EXPECT_EQ(second.wait(), 0);
    // Nobody takes the request, since the probe merely holds the lock, so the whole wait must
    // pass. The start is measured before the process is created, which can only lengthen the
    // interval.
    EXPECT_GE(std::chrono::steady_clock::now() - started, hand_over_wait);

    auto names = names_in(dir / "inbox");
    ASSERT_EQ(names.size(), 1u);  // no temporary file left either
    EXPECT_TRUE(is_request_name(names[0])) << names[0];
    EXPECT_EQ(slurp(dir / "inbox" / names[0]), "\"" + (work / "notes/today.md").string() + "\"");
    first.close_stdin();
    EXPECT_EQ(first.wait(), 0);
}

TEST(SingleInstanceProcesses, SecondEndsOnceTheRunningInstanceTakesTheRequest) {
    TempFolder dir;
    Probe first(dir.path());
    ASSERT_EQ(first.read_line(), "instance");
    Probe second(dir.path(), "/some/file");
    wait_for_request(dir / "inbox");
    // The test plays the part of the running instance here, because the first probe never looks at
    // its inbox.
    auto listing = take_inbox_requests(dir / "inbox");
    ASSERT_TRUE(listing);
    ASSERT_EQ(listing->requests.size(), 1u);
    EXPECT_EQ(read_inbox_request(listing->folder, listing->requests.front()).value(), "/some/file");
    // Removing the file is the signal the second process waits for; reading it alone would leave
    // that process waiting.
    ASSERT_TRUE(listing->folder.remove(listing->requests.front().name));
    EXPECT_EQ(second.read_line(), "handed-over");
    EXPECT_EQ(second.wait(), 0);
    first.close_stdin();
}

TEST(SingleInstanceProcesses, SecondBecomesTheInstanceWhenTheFirstEnds) {
    TempFolder dir;
    Probe first(dir.path());
    ASSERT_EQ(first.read_line(), "instance");
    Probe second(dir.path(), "/some/file");
    wait_for_request(dir / "inbox");
    // Closed only after the request was seen. If the first ended earlier, the second could take
    // the lock straight away and the takeover during the wait would go untested.
    first.close_stdin();
    EXPECT_EQ(first.wait(), 0);
    EXPECT_EQ(second.read_line(), "instance");
    // The request must still be there after the takeover, as the new instance has to serve it
    // itself.
    auto names = request_files(dir / "inbox");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(slurp(dir / "inbox" / names[0]), "\"/some/file\"");
    second.close_stdin();
    EXPECT_EQ(second.wait(), 0);
}

TEST(SingleInstanceProcesses, KilledInstanceLeavesTheLockFree) {
    TempFolder dir;
    {
        // At the end of this block the destructor sends SIGKILL and then reaps the process, so its
        // files are closed and the lock is gone before the second probe starts.
        Probe first(dir.path());
        ASSERT_EQ(first.read_line(), "instance");
    }  // killed
    Probe second(dir.path());
    EXPECT_EQ(second.read_line(), "instance");
    second.close_stdin();
}

TEST(SingleInstanceProcesses, EmptyDataFolderMeansTheCurrentFolder) {
    TempFolder work;
    // The probe gets an empty argument for the data folder and a temporary current folder, so the
    // inbox and lock file land there and not where the tests run.
    Probe probe(fs::path(""), std::nullopt, {.cwd = work.path().string(), .env = {}});
    EXPECT_EQ(probe.read_line(), "instance");
    probe.close_stdin();
    EXPECT_EQ(probe.wait(), 0);
    EXPECT_TRUE(fs::is_directory(work / "inbox"));
    EXPECT_TRUE(fs::is_regular_file(work / "dovu.lock"));
}

// ---- Keeping the claim while running ------------------------------------------

// A removed "dovu.lock" is made again and locked, so the next start still
// finds this instance; when another process took the new one first, two
// would work on the folder: the instance is told another one took it over.
TEST(KeepInstanceLock, ARemovedLockIsTakenAgainUnlessAnotherProcessHasIt) {
    struct Case {
        const char* name;
        bool removed;
        bool taken_by_another;
        bool kept;
    };
    // The fourth combination is left out: while the lock file is in place and locked, another
    // process cannot take it.
    for (const Case c : {Case{"in place", false, false, true}, Case{"removed", true, false, true},
                         Case{"removed and taken by another", true, true, false}}) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        auto claimed = claim_instance(dir.path(), std::nullopt);
        ASSERT_TRUE(claimed && claimed->has_value());
        // Moved out of the result so that keep_instance_lock can work on a state of its own, as a
        // running program would.
        LaunchState state = std::move(**claimed);
        if (c.removed) fs::remove(dir / "dovu.lock");
        std::optional<platform::FileLock> other;
        // Must come after the removal: hold_lock then creates a new file at the path and locks
        // that, with no conflict with the lock on the old file. The optional keeps it held until
        // the end of the round.
        if (c.taken_by_another) other.emplace(hold_lock(dir.path()));

        auto kept = keep_instance_lock(state);
        EXPECT_EQ(kept.has_value(), c.kept);
        if (!c.kept) {
            // The cause named: another instance, not a folder gone.
            EXPECT_EQ(kept.error().message(), data_folder_taken_over(dir.path()).message());
            EXPECT_NE(kept.error().message(), data_folder_gone(dir.path()).message());
            // The remaining checks assume that the claim was kept, so they do not apply to this
            // row.
            continue;
        }
        // After a removal this holds only if the state now refers to the newly made file; a lock
        // on the removed one would no longer be at the path.
        EXPECT_TRUE(*state.lock_file.still_at_path());
        // A start now finds this instance running.
        auto second = claim_instance(dir.path(), std::nullopt);
        ASSERT_TRUE(second);
        EXPECT_FALSE(second->has_value());
    }
}
