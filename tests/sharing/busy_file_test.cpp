// The collaboration file while another connection holds its write lock
// (the other store's opening or write, another program): openings and
// writes wait their turn within their bound instead of failing with
// "database is locked", and fail clearly, having written nothing, when the
// lock is never given up.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sharing/collaboration/comments.hpp"
#include "sharing/collaboration/inbox.hpp"
#include "sharing/collaboration_support.hpp"
#include "sharing/hosting.hpp"
#include "sharing/hosting_support.hpp"

namespace dovu {
namespace {

using namespace std::chrono_literals;

// A second connection to the file holding its write lock until told to let
// go (or for good).
class LockHolder {
public:
    explicit LockHolder(const std::filesystem::path& dir) {
        auto opened = sqlite::Connection::open((dir / sharing::kCollaborationFile).string(),
                                               SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        EXPECT_TRUE(opened.has_value());
        if (opened) db_ = std::move(*opened);
    }
    void hold() {
        // The store's checkpoint thread takes the write lock for a moment
        // when it starts the log again: the holder waits for that, as
        // another program with a busy timeout of its own would.
        ASSERT_TRUE(db_.execute("PRAGMA busy_timeout = 10000; PRAGMA journal_mode = WAL; BEGIN IMMEDIATE;").has_value());
        held_ = true;
    }
    void let_go() {
        std::lock_guard lock(mutex_);
        if (!held_) return;
        held_ = false;
        EXPECT_TRUE(db_.execute("ROLLBACK").has_value());
    }
    bool held() const {
        std::lock_guard lock(mutex_);
        return held_;
    }

private:
    sqlite::Connection db_;
    mutable std::mutex mutex_;
    bool held_ = false;
};

// A clock whose sleeps are counted: once the code under test has slept
// `release_after` in all (longer than SQLite's own 150 ms wait), the holder
// lets go. The time itself is `base`'s.
struct ReleasingClock {
    Clock clock;
    std::shared_ptr<std::atomic<long long>> slept_ms = std::make_shared<std::atomic<long long>>(0);
};

ReleasingClock releasing_clock(Clock base, LockHolder* holder, std::chrono::milliseconds release_after) {
    ReleasingClock made;
    made.clock = base;
    made.clock.sleep = [sleep = base.sleep, holder, release_after, slept = made.slept_ms](std::chrono::milliseconds ms) {
        sleep(ms);
        if (*slept += ms.count(); holder != nullptr && std::chrono::milliseconds(*slept) >= release_after) {
            holder->let_go();
        }
    };
    return made;
}

// What each write is, on a store of the space "space-a" whose fixture made
// an approved member and a root comment.
struct Write {
    const char* name;
    std::function<Status(sharing::CollaborationStore&, const Member& author, const Uuid& note, const Uuid& root)> run;
};

const Document kDocument = test::document_of({"first paragraph", "second paragraph"});

std::vector<Write> writes() {
    return {
        {"a comment on a paragraph",
         [](sharing::CollaborationStore& store, const Member& author, const Uuid& note, const Uuid&) -> Status {
             auto added = sharing::add_comment(store, author, note, kDocument, 0, std::nullopt, std::nullopt, "hello");
             if (!added) return fail(std::move(added.error()));
             return {};
         }},
        // A reply reads its parent first: its write meets the lock without
        // SQLite's own wait.
        {"a reply",
         [](sharing::CollaborationStore& store, const Member& author, const Uuid& note, const Uuid& root) -> Status {
             auto added = sharing::add_comment(store, author, note, kDocument, std::nullopt, std::nullopt, root, "yes");
             if (!added) return fail(std::move(added.error()));
             return {};
         }},
        // Every guest request registers its device: a new one is written.
        {"a new device",
         [](sharing::CollaborationStore& store, const Member&, const Uuid&, const Uuid&) -> Status {
             auto registered = sharing::register_device(store, std::string(64, 'd'));
             if (!registered) return fail(std::move(registered.error()));
             return {};
         }},
        {"a shared note's activity",
         [](sharing::CollaborationStore& store, const Member& author, const Uuid& note, const Uuid&) -> Status {
             Summary summary;
             summary.id = note;
             return sharing::record_path_activity(store, summary, author, true);
         }},
    };
}

std::int64_t rows_written(sharing::CollaborationStore& store) {
    auto stmt = store.connection().prepare(
        "SELECT (SELECT count(*) FROM comments) + (SELECT count(*) FROM devices) + (SELECT count(*) FROM activities)");
    EXPECT_TRUE(stmt.has_value());
    EXPECT_TRUE(*stmt->step());
    return *stmt->column_int64(0);
}

const Uuid kNote = platform::new_uuid_v4();

// The store of "space-a" with an approved reader (the recipient of
// activity) and a root comment of the host's on the note.
void open_with_a_reader(const std::filesystem::path& dir, const Clock& clock,
                        std::optional<sharing::CollaborationStore>& store, Member& host, Uuid& root) {
    auto opened = sharing::open_collaboration_store(dir, "space-a", "Host", clock);
    ASSERT_TRUE(opened.has_value()) << opened.error().one_line();
    store.emplace(std::move(*opened));
    auto reader = sharing::register_device(*store, std::string(64, 'a'));
    ASSERT_TRUE(reader.has_value()) << reader.error().one_line();
    ASSERT_TRUE(sharing::update_member(*store, reader->member.id, "Reader", "reader", MemberStatus::Approved,
                                       permissions_from_bits(15))
                    .has_value());
    host = *sharing::get_member(*store, sharing::kHostMemberId);
    auto comment = sharing::add_comment(*store, host, kNote, kDocument, 1, std::nullopt, std::nullopt, "root");
    ASSERT_TRUE(comment.has_value()) << comment.error().one_line();
    root = comment->id;
}

// A store of the fixture opened on a clock of its own, beside a holder of
// the file's lock that lets go after 300 ms of waiting, or never. Its parts
// are taken by a structured binding.
struct OpenedBesideAHolder {
    explicit OpenedBesideAHolder(bool lets_go_after_300ms)
        : holder(dir.path()),
          clock(releasing_clock(manual.clock(), lets_go_after_300ms ? &holder : nullptr, 300ms)) {}
    void open() { ASSERT_NO_FATAL_FAILURE(open_with_a_reader(dir.path(), clock.clock, store, host, root)); }

    test::TempDir dir;
    ManualClock manual;
    LockHolder holder;
    ReleasingClock clock;
    std::optional<sharing::CollaborationStore> store;
    Member host;
    Uuid root;
};

TEST(BusyCollaborationFile, WritesWaitForALockHeldLongerThanSqlitesOwnWait) {
    for (const Write& write : writes()) {
        SCOPED_TRACE(write.name);
        OpenedBesideAHolder opened(/*lets_go_after_300ms=*/true);
        ASSERT_NO_FATAL_FAILURE(opened.open());
        auto& [dir, manual, holder, clock, store, host, root] = opened;
        const std::int64_t before = rows_written(*store);

        ASSERT_NO_FATAL_FAILURE(holder.hold());
        const Status done = write.run(*store, host, kNote, root);
        EXPECT_TRUE(done.has_value()) << done.error().one_line();
        EXPECT_FALSE(holder.held()) << "the write did not wait for the lock";
        EXPECT_GT(rows_written(*store), before);
    }
}

TEST(BusyCollaborationFile, AWriteThatNeverGetsTheLockFailsClearlyAndWritesNothing) {
    for (const Write& write : writes()) {
        SCOPED_TRACE(write.name);
        OpenedBesideAHolder opened(/*lets_go_after_300ms=*/false);
        ASSERT_NO_FATAL_FAILURE(opened.open());
        auto& [dir, manual, holder, clock, store, host, root] = opened;
        const std::int64_t before = rows_written(*store);

        ASSERT_NO_FATAL_FAILURE(holder.hold());
        const auto started = manual.now();
        const Status done = write.run(*store, host, kNote, root);
        ASSERT_FALSE(done.has_value());
        EXPECT_EQ(done.error().kind(), ErrorKind::busy);
        EXPECT_EQ(done.error().one_line(), "database is locked");
        // The UI thread waited its bound and no longer.
        EXPECT_GE(manual.now() - started, sharing::kBusyWait);
        EXPECT_LE(manual.now() - started, 2 * sharing::kBusyWait);

        // Nothing of it is in the file; once the lock is free it is written.
        holder.let_go();
        EXPECT_EQ(rows_written(*store), before);
        const Status again = write.run(*store, host, kNote, root);
        EXPECT_TRUE(again.has_value()) << again.error().one_line();
    }
}

TEST(BusyCollaborationFile, OpeningWaitsForTheOtherConnectionAndGivesUpClearly) {
    struct Case {
        const char* name;
        bool new_file;     // the holder made the file, else a store did first
        bool lets_go;      // after 300 ms of waiting, else never
    };
    const Case cases[] = {
        {"existing file, lock given up", false, true},
        {"new file, lock given up", true, true},
        {"existing file, lock kept", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        if (!c.new_file) {
            ASSERT_TRUE(sharing::open_local_collaboration(dir.path()).has_value());
        }
        ManualClock manual;
        LockHolder holder(dir.path());
        ReleasingClock clock = releasing_clock(manual.clock(), c.lets_go ? &holder : nullptr, 300ms);
        ASSERT_NO_FATAL_FAILURE(holder.hold());
        const auto started = manual.now();
        auto store = sharing::open_collaboration_store(dir.path(), "space-b", "Host", clock.clock);
        if (c.lets_go) {
            ASSERT_TRUE(store.has_value()) << store.error().one_line();
            EXPECT_EQ(sharing::get_member(*store, sharing::kHostMemberId)->display_name, "Host");
        } else {
            ASSERT_FALSE(store.has_value());
            EXPECT_EQ(store.error().kind(), ErrorKind::busy);
            EXPECT_EQ(store.error().one_line(), "database is locked");
            EXPECT_GE(manual.now() - started, sharing::kOpeningBusyWait);
            EXPECT_LE(manual.now() - started, 2 * sharing::kOpeningBusyWait);
        }
    }
}

// Hosting starts while the window's own store (or another program) writes
// to the file: it waits instead of failing with "database is locked".
TEST(BusyCollaborationFile, HostingStartsWhileAnotherConnectionWrites) {
    test::TempDir data;
    test::TempDir folder;
    const auto shared = std::filesystem::canonical(folder.path());
    ASSERT_TRUE(sharing::open_local_collaboration(data.path()).has_value());
    LockHolder holder(data.path());
    ReleasingClock clock = releasing_clock(Clock::system(), &holder, 300ms);
    ASSERT_NO_FATAL_FAILURE(holder.hold());
    sharing::HostingOptions options;
    options.clock = clock.clock;
    auto session = sharing::start_hosting(data.path(), shared, "Team notes", "127.0.0.1", 0, options);
    ASSERT_TRUE(session.has_value()) << session.error().one_line();
    EXPECT_FALSE(holder.held());
    EXPECT_EQ(sharing::get_member((*session)->collaboration(), sharing::kHostMemberId)->display_name, "Team notes");
}

}  // namespace
}  // namespace dovu
