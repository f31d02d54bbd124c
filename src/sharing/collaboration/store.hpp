#pragma once
// The collaboration database "collaboration.sqlite3": members and their
// devices, comments with their paragraph and line anchors, mention
// notifications and the activity feed, for every space in one file. A
// `CollaborationStore` is one connection bound to one space: "local" (the
// user's comments on unshared notes) or the hex SHA-256 of a hosted folder's
// path. Every operation works on its own space's rows only.

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

#include "clock/clock.hpp"
#include "error/error.hpp"
#include "json/uuid.hpp"
#include "records/sharing_records.hpp"
#include "store/sqlite.hpp"
#include "store/store.hpp"

namespace dovu::sharing {

inline constexpr std::string_view kCollaborationFile = "collaboration.sqlite3";
inline constexpr std::string_view kLocalSpace = "local";
// The host member's id in every space: the nil UUID.
inline constexpr Uuid kHostMemberId = Uuid::nil();
// How long an operation of an open store waits, in all, for a lock the
// file's other connection (or another program) holds: the store is used on
// the UI thread, which must stay responsive. Opening, on a background
// thread, waits longer.
inline constexpr std::chrono::milliseconds kBusyWait{500};
inline constexpr std::chrono::milliseconds kOpeningBusyWait{5'000};

// A statement the store keeps prepared, lent out for one use. When the lease
// ends the statement is reset and its bindings cleared. A statement already
// lent out is lent again as a fresh one of its own.
class StatementLease {
public:
    StatementLease(StatementLease&& other) noexcept;
    StatementLease& operator=(StatementLease&&) = delete;
    StatementLease(const StatementLease&) = delete;
    StatementLease& operator=(const StatementLease&) = delete;
    ~StatementLease();

    sqlite::Statement& operator*() const { return *statement_; }
    sqlite::Statement* operator->() const { return statement_; }

private:
    friend class CollaborationStore;
    StatementLease(sqlite::Statement& kept, bool& lent) : statement_(&kept), lent_(&lent) {}
    explicit StatementLease(sqlite::Statement own);
    std::optional<sqlite::Statement> own_;
    sqlite::Statement* statement_ = nullptr;
    bool* lent_ = nullptr;
};

class CollaborationStore {
public:
    CollaborationStore(CollaborationStore&&) noexcept = default;
    CollaborationStore& operator=(CollaborationStore&&) noexcept = default;
    // Takes the log away from a file that is no longer the one opened (see
    // `check_file_in_place`) before the connection closes.
    ~CollaborationStore();

    // Whether the comments file is still the one this store opened, as its
    // thread last wrote it. Once another program replaced it, removed it or
    // wrote into it, every commit is refused; here the connection's log and
    // its index then leave the names where a start would replay them onto
    // the file now at the path, what the connection held is kept in a file
    // of its own beside it ("collaboration-replaced-…"), and this fails for
    // good with the text that says so and where (a step that failed is
    // tried again after a while, and said meanwhile).
    Status check_file_in_place();

    const std::string& space() const { return space_; }
    sqlite::Connection& connection() { return db_; }
    const sqlite::Connection& connection() const { return db_; }
    // The statement of `sql`, prepared on its first use and kept for the
    // next ones (the statements of every guest request).
    Result<StatementLease> statement(std::string_view sql);
    // The wall clock `last_seen` is read from.
    const Clock& clock() const { return clock_; }

    // Where the file stands as this connection sees it: equal stands mean
    // that nothing was written in between, neither by this connection nor
    // committed by any other. None inside a transaction.
    struct Stand {
        std::int64_t others = 0;  // "PRAGMA data_version"
        std::int64_t own = 0;     // rows this connection changed
        friend bool operator==(const Stand&, const Stand&) = default;
    };
    Result<std::optional<Stand>> stand();

    // The member of the device registered last, as read while the file stood
    // at `stand` (members.cpp keeps it).
    struct RegisteredMemo {
        std::string fingerprint;
        Stand stand;
        Member member;
    };
    std::optional<RegisteredMemo>& registered_memo() { return registered_memo_; }

    // Lines about writes that failed without failing their caller (a shared
    // activity that could not be recorded), for the owner of standard error;
    // taking them empties the list.
    void keep_notice(std::string line) { notices_.push_back(std::move(line)); }
    std::vector<std::string> take_notices() {
        std::vector<std::string> taken;
        taken.swap(notices_);
        return taken;
    }

private:
    CollaborationStore(std::string space, sqlite::Connection db, Clock clock)
        : space_(std::move(space)), db_(std::move(db)), clock_(std::move(clock)) {}
    friend Result<CollaborationStore> open_collaboration_store(const std::filesystem::path&, std::string_view,
                                                               std::string_view, Clock);
    struct Kept {
        sqlite::Statement statement;
        bool lent = false;
    };
    std::string space_;
    sqlite::Connection db_;
    // After the connection, so the statements are finalised first.
    std::map<std::string, Kept, std::less<>> statements_;
    Clock clock_;
    std::vector<std::string> notices_;
    std::optional<RegisteredMemo> registered_memo_;
    // The watch of the file (on the heap: the commit hook keeps its
    // address), what became of it once lost, and when a failed rescue is
    // tried again.
    std::unique_ptr<StoreFileWatch> watch_;
    std::optional<std::string> lost_text_;
    bool rescued_ = false;
    std::optional<Clock::time_point> rescue_again_at_;
};

// Creates the data folder (0700) when missing, opens or creates the file,
// creates missing tables and indexes, adds missing columns of older files
// and inserts the space's host member (kept when present), all in one
// deferred transaction that a failure rolls back.
Result<CollaborationStore> open_collaboration_store(const std::filesystem::path& data_dir, std::string_view space,
                                                    std::string_view host_display_name,
                                                    Clock clock = Clock::system());
// The space of a hosted folder: lower-case hex SHA-256 of the path's bytes.
Result<std::string> hosted_space(const std::filesystem::path& shared_folder);
// The hosted folder's store; the host member is named after the share.
Result<CollaborationStore> open_host_collaboration(const std::filesystem::path& data_dir,
                                                   const std::filesystem::path& shared_folder,
                                                   std::string_view share_name, Clock clock = Clock::system());
// The space "local"; the host member is "activity.local_author" in the
// calling thread's language.
Result<CollaborationStore> open_local_collaboration(const std::filesystem::path& data_dir,
                                                    Clock clock = Clock::system());

}  // namespace dovu::sharing
