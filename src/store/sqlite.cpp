/*
 * Wraps SQLite's C calls so that destructors release the handles and failures come back as Error
 * values. Both ways of opening go through open_with, which checks the path, opens the connection
 * and sets it up; prepare then hands out statements to be bound, stepped and read. One BusyWait
 * per connection serves both SQLite's busy callback and retry_when_busy. A statement holds the raw
 * handle and survives a move of its Connection, but a transaction points at the Connection object
 * itself, which must neither move nor end before it.
 */
#include "utf8/utf8.hpp"
#include "store/sqlite.hpp"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <utility>

#include "platform/files.hpp"
#include "store/checkpoints.hpp"

namespace dovu::sqlite {

// SQLite's message describes the latest call on the connection, so it is used only while the
// stored code still equals rc; otherwise, or without a connection, the general text for rc is
// taken. The low byte of rc is the primary code: SQLITE_BUSY_SNAPSHOT, 517, masks to 5,
// SQLITE_BUSY, and so counts as busy too.
Error error_from(sqlite3* db, int rc) {
    std::string text;
    if (db != nullptr && sqlite3_errcode(db) == rc) {
        text = sqlite3_errmsg(db);
    } else {
        text = sqlite3_errstr(rc);
    }
    // SQLite quotes names out of the file (a damaged schema's included),
    // which need not be UTF-8; the error is shown and sent as text.
    return Error(utf8::to_valid(text), (rc & 0xff) == SQLITE_BUSY ? ErrorKind::busy : ErrorKind::other);
}

Error no_rows_error() { return Error("Query returned no rows"); }

Error invalid_utf8_error(int column, const char* name) {
    return Error("Conversion error from type Text at index: " + std::to_string(column) + ", name: " +
                 (name != nullptr ? utf8::to_valid(name) : std::string("?")) + ": invalid utf-8 sequence");
}


// ---- Connection -------------------------------------------------------------

Connection::~Connection() { close(); }

void Connection::close() {
    // The last connection to the file copies the log back as it closes:
    // never into a file another program wrote into.
    const bool written_by_another = checkpoints_ && checkpoints_->written_by_another(true);
    // The question above needs the follower, so it comes before this. Keeping the log has to be
    // set before the handle closes, because closing is what would copy it back.
    stop_being_followed();
    if (written_by_another) keep_log_at_close();
    // With the v2 call, a statement that is still alive does not make the close fail: SQLite frees
    // the connection once the last statement is finalised.
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = nullptr;
}

namespace {
// Atomic because connections may be opened on several threads at once. The first serial handed out
// is 1, which leaves 0 for a connection that is not open or was moved from.
std::atomic<std::uint64_t> opened_connections{0};
}  // namespace

Connection::Connection(sqlite3* db) : db_(db), serial_(++opened_connections) {}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      serial_(std::exchange(other.serial_, 0)),
      busy_(std::move(other.busy_)),
      checkpoints_(std::move(other.checkpoints_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        // The old handle is closed before busy_ is replaced, since that handle may still hold the
        // address of the old BusyWait as its callback data.
        close();
        db_ = std::exchange(other.db_, nullptr);
        serial_ = std::exchange(other.serial_, 0);
        busy_ = std::move(other.busy_);
        checkpoints_ = std::move(other.checkpoints_);
    }
    return *this;
}

Result<Connection> Connection::open(const std::string& path, int flags) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle, and the message lives in it. The error is
        // therefore read first, and the handle is then closed so that it does not leak.
        Error e = error_from(db, rc);
        if (db != nullptr) sqlite3_close_v2(db);
        return fail(std::move(e));
    }
    // Extended result codes make the texts of constraint failures precise.
    sqlite3_extended_result_codes(db, 1);
    return Connection(db);
}

// SQLite keeps one busy handler per connection, so this time-out and the handler set by
// wait_when_busy replace each other; the later call counts.
Status Connection::busy_timeout(int milliseconds) {
    int rc = sqlite3_busy_timeout(db_, milliseconds);
    if (rc != SQLITE_OK) return fail(error_from(db_, rc));
    return {};
}

void Connection::wait_when_busy(Clock clock, std::chrono::milliseconds bound) {
    // A second call changes the existing BusyWait in place, so the address SQLite was given
    // earlier stays valid.
    if (!busy_) busy_ = std::make_unique<BusyWait>();
    busy_->clock = std::move(clock);
    busy_->bound = bound;
    // A followed connection keeps the thread's handler, which waits so.
    if (checkpoints_) {
        checkpoints_->wait_when_busy(db_, busy_.get());
        return;
    }
    sqlite3_busy_handler(db_, &Connection::on_busy, busy_.get());
}

bool Connection::wait_a_step(BusyWait& wait, int count, Clock::time_point deadline) {
    const Clock::time_point now = wait.clock.now();
    if (now >= deadline) return false;
    // Short steps first: most holders (a commit, another connection's short
    // write) let go within a few milliseconds.
    constexpr int kSteps[] = {1, 2, 5, 10, 15, 20};
    constexpr int kLast = static_cast<int>(std::size(kSteps)) - 1;
    // The count picks the step and stays at the last entry: counts 0 to 5 wait 1, 2, 5, 10, 15 and
    // 20 ms, 53 ms together, and every later one 20 ms.
    const auto step = std::chrono::milliseconds(kSteps[std::min(count, kLast)]);
    // Rounded up so that a remainder below a millisecond, such as 0.3 ms, still sleeps 1 ms;
    // rounded down it would be a sleep of zero, repeated until the deadline passed.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    wait.clock.sleep(std::min(step, left));
    return true;
}

// SQLite passes how often it has already called for the same lock, so a count of 0 starts a new
// statement deadline. The earlier deadline wins: with a bound of 1000 ms, a statement that meets a
// lock 800 ms into a retried operation waits about 200 ms more. Returning 0 makes SQLite give up
// with a busy error.
int Connection::on_busy(void* data, int count) {
    BusyWait& wait = *static_cast<BusyWait*>(data);
    if (count == 0) wait.statement_deadline = wait.clock.now() + wait.bound;
    const Clock::time_point deadline =
        wait.operation_deadline ? std::min(*wait.operation_deadline, wait.statement_deadline) : wait.statement_deadline;
    return wait_a_step(wait, count, deadline) ? 1 : 0;
}

Status Connection::execute(const char* sql) {
    char* message = nullptr;
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        // The message is copied before it is freed, as SQLite allocated it. It may be null, in
        // which case the general text for the code stands in and freeing does nothing.
        std::string text = message != nullptr ? std::string(message) : std::string(sqlite3_errstr(rc));
        sqlite3_free(message);
        return fail(Error(utf8::to_valid(text), (rc & 0xff) == SQLITE_BUSY ? ErrorKind::busy : ErrorKind::other));
    }
    return {};
}

Result<Statement> Connection::prepare(std::string_view sql) const {
    sqlite3_stmt* stmt = nullptr;
    // The length is passed along, so the view need not end in a NUL. Only the first statement in
    // the text is compiled, as the place for the remainder is null; several at once go through
    // execute.
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        if (stmt != nullptr) sqlite3_finalize(stmt);
        return fail(error_from(db_, rc));
    }
    return Statement(db_, stmt);
}

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

void Connection::keep_log_at_close() {
    if (db_ == nullptr) return;
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    // Nor does a commit copy it back meanwhile.
    sqlite3_wal_autocheckpoint(db_, 0);
}

void Connection::leave_log_at_close() {
    if (db_ != nullptr) sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

void Connection::end_background_checkpoints() { stop_being_followed(); }

std::filesystem::path Connection::log_path() const {
    const char* file = sqlite3_db_filename(db_, "main");
    // This call accepts only a name that SQLite itself handed out, since it finds the log's name
    // in memory SQLite laid out around it. A copied string must not be passed.
    const char* log = file != nullptr ? sqlite3_filename_wal(file) : nullptr;
    return log != nullptr ? std::filesystem::path(log) : std::filesystem::path();
}

std::filesystem::path Connection::log_index_path() const {
    const char* file = sqlite3_db_filename(db_, "main");
    // The index name is built by adding the suffix, so notes.db gives notes.db-shm. A database
    // without a file has an empty name and gives an empty path.
    return file != nullptr && *file != '\0' ? std::filesystem::path(std::string(file) + "-shm") : std::filesystem::path();
}

Status Connection::copy_into(Connection& into) const {
    sqlite3_backup* backup = sqlite3_backup_init(into.db_, "main", db_, "main");
    // SQLite records a failure to start the backup on the destination connection, so the error is
    // read from there and not from the source.
    if (backup == nullptr) return fail(error_from(into.db_, sqlite3_errcode(into.db_)));
    const int stepped = sqlite3_backup_step(backup, -1);
    // The backup is finished before either result is examined, because finishing releases it even
    // after a failed step. The step's error is reported first, with the general text for its code.
    const int finished = sqlite3_backup_finish(backup);
    if (stepped != SQLITE_DONE) return fail(error_from(nullptr, stepped));
    if (finished != SQLITE_OK) return fail(error_from(into.db_, finished));
    return {};
}

// Asks SQLite instead of keeping a flag, because SQLite can roll a transaction back by itself
// after some errors.
bool Connection::in_transaction() const { return db_ != nullptr && sqlite3_get_autocommit(db_) == 0; }

std::optional<ChangeStamp> Connection::change_stamp() const {
    if (db_ == nullptr || in_transaction()) return std::nullopt;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, "PRAGMA data_version", -1, &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return std::nullopt;
    }
    std::optional<ChangeStamp> stamp;
    // The data version moves when another connection commits but not for this connection's own
    // writes, so the count of its own changes is stored beside it. If this connection updates
    // three rows, only that count rises, by 3. The serial is needed because data versions of
    // different connections cannot be compared.
    if (sqlite3_step(stmt) == SQLITE_ROW) stamp = ChangeStamp{serial_, sqlite3_column_int64(stmt, 0), sqlite3_total_changes64(db_)};
    sqlite3_finalize(stmt);
    return stamp;
}

// ---- Opening and transactions ---------------------------------------------------

namespace {
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
// Spells out the combined value: 0x2 read-write, 0x4 create, 0x40 URI names and 0x8000 no mutex
// add up to 0x8046.
static_assert(kOpenFlags == 0x8046);
}  // namespace

namespace {

// What both ways of opening share: the path checked, the connection opened
// without following a link at the file's place, the time-out and pragmas.
Result<Connection> open_with(const std::filesystem::path& path, int flags, bool create, AtLink links) {
    const std::string& raw = path.native();
    // The path reaches SQLite as a C string, so a NUL inside it would cut it short and open a
    // different file.
    if (!utf8::is_valid(raw) || raw.find('\0') != std::string::npos) {
        return fail("path contains invalid UTF-8 characters");
    }
    if (links == AtLink::follow) {
        // A link is followed only to a file that is there.
        auto link = platform::is_link(path);
        DOVU_TRY(link);
        if (*link) {
            auto target = platform::path_status(path, true);
            if (!target) return fail(std::move(target.error().error));
            if (target->type != platform::EntryType::regular) return fail(raw + " is a link to something that is not a file");
            // The target is already there, so the step below that creates a missing file is
            // skipped for it.
            create = false;
        }
    }
    // Members, device keys, comments and notes are private from the file's
    // first byte: SQLite would create it with the umask's mode.
    if (create) {
        DOVU_TRY(platform::create_file_if_missing(path, 0600));
    }
    auto db = Connection::open(raw, links == AtLink::follow ? flags : flags | SQLITE_OPEN_NOFOLLOW);
    if (!db) return db;
    DOVU_TRY(db->busy_timeout(150));
    // A deleted value's cells are overwritten where that costs no page of
    // its own; its freed overflow pages are not (with SQLite's full secure
    // delete, the default here, every save of a long note wrote its old
    // pages once more as zeros: twice the note's pages per commit).
    if (auto s = db->execute("PRAGMA foreign_keys = ON; PRAGMA secure_delete = FAST;"); !s)
        return fail(std::move(s.error()));
    return db;
}

}  // namespace

Result<Connection> open_database(const std::filesystem::path& path, AtLink links) {
    return open_with(path, kOpenFlags, true, links);
}

Result<Connection> open_database_for_reading(const std::filesystem::path& path, AtLink links) {
    // Passing false for create matters: otherwise a missing file would first be made empty, and
    // would then open as an empty database instead of failing.
    return open_with(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, false, links);
}

Result<Transaction> Transaction::begin(Connection& db, Kind kind) {
    // An immediate transaction takes the write lock here, so a busy database shows up before any
    // work is done. A deferred one takes its locks at its first read or write, and a later
    // statement may fail as busy. SQLite does not nest BEGIN, so a second one on the same
    // connection fails.
    if (auto s = db.execute(kind == Kind::immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED"); !s) {
        return fail(std::move(s.error()));
    }
    return Transaction(db);
}

Transaction::~Transaction() {
    // The check skips a rollback that would only fail, as when SQLite has already ended the
    // transaction itself.
    if (db_ != nullptr && db_->in_transaction()) (void)db_->execute("ROLLBACK");
}

Status Transaction::commit() {
    if (db_ == nullptr) return fail("The transaction has already ended");
    auto s = db_->execute("COMMIT");
    // Only a successful commit lets go of the connection. After a failed one, such as a busy one,
    // the caller may commit again, and otherwise the destructor rolls back.
    if (s) db_ = nullptr;
    return s;
}

// ---- Statement --------------------------------------------------------------

Statement::~Statement() {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        // The statement held so far is finalised first, as its handle would be lost once
        // overwritten.
        if (stmt_ != nullptr) sqlite3_finalize(stmt_);
        db_ = std::exchange(other.db_, nullptr);
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}

namespace {
Status check_bind(sqlite3* db, int rc) {
    if (rc != SQLITE_OK) return fail(error_from(db, rc));
    return {};
}
}  // namespace

Status Statement::bind_text(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's text may go
    // away before the statement runs.
    return check_bind(db_, sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Status Statement::bind_blob(int index, std::span<const std::uint8_t> bytes) {
    // A zero-length blob still binds as a BLOB, never as NULL.
    static const std::uint8_t empty = 0;
    // SQLite binds NULL for a null pointer whatever the length, and an empty span may have one.
    // The static byte only supplies an address; with size 0 it is not read.
    const void* data = bytes.empty() ? static_cast<const void*>(&empty) : bytes.data();
    return check_bind(db_, sqlite3_bind_blob64(stmt_, index, data, bytes.size(), SQLITE_TRANSIENT));
}

Status Statement::bind_int64(int index, std::int64_t value) {
    return check_bind(db_, sqlite3_bind_int64(stmt_, index, value));
}

Status Statement::bind_null(int index) { return check_bind(db_, sqlite3_bind_null(stmt_, index)); }

Status Statement::bind_optional_text(int index, std::optional<std::string_view> text) {
    return text ? bind_text(index, *text) : bind_null(index);
}

Status Statement::bind_optional_blob(int index, const std::optional<std::vector<std::uint8_t>>& bytes) {
    return bytes ? bind_blob(index, *bytes) : bind_null(index);
}

Result<bool> Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // Statements prepared with the v2 call return the precise error code from the step itself, so
    // no reset is needed to learn it.
    return fail(error_from(db_, rc));
}

// Steps until SQLite reports the end, because outside a transaction a write is committed only when
// its statement finishes. Rows that come anyway are dropped.
Status Statement::run() {
    while (true) {
        auto row = step();
        DOVU_TRY(row);
        if (!*row) return {};
    }
}

Status Statement::reset() {
    sqlite3_clear_bindings(stmt_);
    // SQLite returns the error of the last step again here. A failure therefore need not mean that
    // the reset itself failed: the statement is reset all the same.
    int rc = sqlite3_reset(stmt_);
    if (rc != SQLITE_OK) return fail(error_from(db_, rc));
    return {};
}

namespace {
const char* type_name(int type) {
    switch (type) {
        case SQLITE_INTEGER: return "Integer";
        case SQLITE_FLOAT: return "Real";
        case SQLITE_TEXT: return "Text";
        case SQLITE_BLOB: return "Blob";
        default: return "Null";
    }
}
}  // namespace

// Must run before a text or blob read of the column, which may convert the value and so change the
// type reported. A NULL in column 2 gives: Invalid column type Null at index: 2, name: value
// (expected Text).
Error Statement::conversion_error(int column, std::string_view wanted) const {
    const char* name = sqlite3_column_name(stmt_, column);
    std::string text = "Invalid column type ";
    text += type_name(sqlite3_column_type(stmt_, column));
    text += " at index: " + std::to_string(column);
    text += ", name: ";
    text += name != nullptr ? utf8::to_valid(name) : "?";
    text += " (expected ";
    text += wanted;
    text += ")";
    return Error(std::move(text));
}

Result<std::span<const std::uint8_t>> Statement::column_blob_view(int column) const {
    // The type is checked first because SQLite would otherwise convert: a number would come back
    // as the bytes of its text.
    if (sqlite3_column_type(stmt_, column) != SQLITE_BLOB) return fail(conversion_error(column, "Blob"));
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
    int size = sqlite3_column_bytes(stmt_, column);
    // SQLite gives a null pointer for a zero-length blob, which is a valid empty value here and
    // not an error.
    if (data == nullptr || size <= 0) return std::span<const std::uint8_t>{};
    return std::span<const std::uint8_t>(data, static_cast<std::size_t>(size));
}

Result<std::vector<std::uint8_t>> Statement::column_blob(int column) const {
    auto bytes = column_blob_view(column);
    DOVU_TRY(bytes);
    return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

Result<std::optional<std::vector<std::uint8_t>>> Statement::column_optional_blob(int column) const {
    // NULL is tested first, since column_blob refuses it. An empty optional thus means NULL, while
    // a zero-length blob gives an empty vector.
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::optional<std::vector<std::uint8_t>>{};
    auto bytes = column_blob(column);
    DOVU_TRY(bytes);
    return std::optional<std::vector<std::uint8_t>>(std::move(*bytes));
}

Result<std::string_view> Statement::column_text_unchecked(int column) const {
    if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) return fail(conversion_error(column, "Text"));
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    // Asked after the text was fetched, so that it counts the UTF-8 bytes of that form. Taking the
    // length from here also keeps any NUL inside the text.
    int size = sqlite3_column_bytes(stmt_, column);
    return (data == nullptr || size <= 0) ? std::string_view() : std::string_view(data, static_cast<size_t>(size));
}

Result<std::string_view> Statement::column_text_view(int column) const {
    auto text = column_text_unchecked(column);
    // A type error from the unchecked read passes through unchanged; only text that was read is
    // checked for UTF-8.
    if (text && !utf8::is_valid(*text)) return fail(invalid_utf8_error(column, sqlite3_column_name(stmt_, column)));
    return text;
}

Result<std::string> Statement::column_text(int column) const {
    auto text = column_text_view(column);
    DOVU_TRY(text);
    return std::string(*text);
}

Result<std::optional<std::string>> Statement::column_optional_text(int column) const {
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::optional<std::string>{};
    auto text = column_text(column);
    DOVU_TRY(text);
    return std::optional<std::string>(std::move(*text));
}

Result<std::int64_t> Statement::column_int64(int column) const {
    // Nothing is converted: a REAL 1.0 or a TEXT 1 is refused, where SQLite's own reader would
    // return 1. column_bool gets the same strictness through this method.
    if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) return fail(conversion_error(column, "Integer"));
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

Result<bool> Statement::column_bool(int column) const {
    auto value = column_int64(column);
    DOVU_TRY(value);
    return *value != 0;
}

}  // namespace dovu::sqlite
