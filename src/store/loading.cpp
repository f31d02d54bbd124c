// Loading every note at opening. The rows are split by rowid into ranges
// that a few threads read and build at once, each over a read-only
// connection of its own; the opening thread reads too. The readers copy the
// file's pages into a small page cache each instead of mapping the file:
// a mapping sets a page-table entry for every page of the file and takes
// them all down again at closing, which on virtual machines whose page
// tables the hypervisor keeps costs more than the copies (a 430 MB store of
// 100,000 notes loaded in about two thirds of the time). The readers see
// exactly what the main connection sees: it holds the write lock from
// before it reads the rowid bounds until every reader has begun its read
// transaction, so nothing can be committed in between (the readers check
// that they see the same last rowid, too). The linked paths
// are read first, in rowid pieces of their own shared out the same way; the
// thread that reads the last piece joins them, and each thread gives its
// notes their paths once they are joined. Where the lock cannot be had
// (another program is writing) or the store is small, the main connection
// reads every row itself, in one read transaction.
//
// The error reported is the one reading row by row would meet first: the
// first unreadable row in rowid order, and within it the first column in
// the order id, linked paths, body, structured, parsed body, alias, icon,
// favorite.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "document/document_json.hpp"
#include "document/markdown.hpp"
#include "jobs/parallel.hpp"
#include "platform/memory.hpp"
#include "store/store_detail.hpp"
#include "utf8/utf8.hpp"

namespace dovu::store_detail {

namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
constexpr std::int64_t kNoRow = std::numeric_limits<std::int64_t>::max();
// Below this many rowids the main connection reads the rows itself: opening
// readers would cost more than they save.
constexpr std::uint64_t kParallelRowids = 2048;
constexpr unsigned kMaxReaders = 8;
// Ranges per reader: a reader that is done takes the next range, so ranges
// that hold fewer rows (holes left by deleted notes) even out. They are
// short because the load ends when its slowest thread is done with its last
// one: at 100,000 notes a range of 1/64 of the rows took some 50 ms to
// build, which the other threads spent waiting.
constexpr std::uint64_t kRangesPerReader = 32;
constexpr std::uint64_t kMinRangeRowids = 64;
// Pieces of the linked paths per reading thread.
constexpr std::uint64_t kPiecesPerThread = 2;
// Each reader reads the file once, front to back within its ranges: a page
// is seldom wanted again once its rows are read, so a small cache (of about
// 64 pages, room for the tree's upper levels) does, and its pages are
// reused instead of each reader filling fresh memory with copies.
constexpr const char* kReaderCache = "PRAGMA mmap_size = 0; PRAGMA cache_size = -256;";
constexpr std::string_view kRangeQuery =
    "SELECT id, alias, body, favorite, structured, icon, rowid FROM notes WHERE rowid BETWEEN ?1 AND ?2 "
    "ORDER BY rowid";
constexpr int kRowidColumn = 6;

// ---- Linked paths ------------------------------------------------------------

constexpr std::string_view kPathRangeQuery =
    "SELECT path, note_id FROM note_paths WHERE rowid BETWEEN ?1 AND ?2 ORDER BY rowid";

// The rows of `note_paths` with rowids [first, last], as read in rowid order:
// each row's note and its text (or why the text cannot be read).
struct PathPiece {
    struct Row {
        Uuid note;
        std::size_t offset;  // in `bytes`
        std::uint32_t size;
        std::uint32_t error;  // index into `errors`, or kNone
    };
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::vector<Row> rows;
    std::string bytes;
    std::vector<Error> errors;
    std::optional<Error> failure;  // a failed step: no row after it was read
};

// Reads one piece with the path range query `stmt`.
void read_path_piece(sqlite::Statement& stmt, PathPiece& piece) {
    auto failed = [&](Error error) { piece.failure = std::move(error); };
    if (auto s = stmt.reset(); !s) return failed(std::move(s.error()));
    if (auto s = stmt.bind_int64(1, piece.first); !s) return failed(std::move(s.error()));
    if (auto s = stmt.bind_int64(2, piece.last); !s) return failed(std::move(s.error()));
    while (true) {
        auto more = stmt.step();
        if (!more) return failed(std::move(more.error()));
        if (!*more) break;
        // Only a 16-byte BLOB equals a bound note id; other rows belong to no note.
        auto owner = stmt.column_blob_view(1);
        if (!owner || owner->size() != 16) continue;
        Uuid::Bytes raw{};
        std::memcpy(raw.data(), owner->data(), raw.size());
        PathPiece::Row row{Uuid::from_bytes(raw), piece.bytes.size(), 0, kNone};
        auto text = read_note_path_row(stmt);
        if (text) {
            row.size = static_cast<std::uint32_t>(text->size());
            piece.bytes.append(*text);
        } else {
            row.error = static_cast<std::uint32_t>(piece.errors.size());
            piece.errors.push_back(std::move(text.error()));
        }
        piece.rows.push_back(row);
    }
    (void)stmt.reset();
}

// Every row of `note_paths`, grouped by note: the same paths, in the same
// order, as one query per note would give. The rows are read in rowid
// pieces (on several threads); the texts stay in the pieces' buffers and an
// open-addressing table finds a note's list. A path row that cannot be read
// becomes the error of its note.
class LinkedPaths {
public:
    struct List {
        std::uint32_t first = kNone;
        std::uint32_t count = 0;
        const Error* error = nullptr;
    };

    // The pieces in rowid order, covering the table; the first failed one
    // fails the whole.
    static Result<LinkedPaths> join(std::vector<PathPiece>& pieces) {
        LinkedPaths linked;
        std::size_t rows = 0;
        for (PathPiece& piece : pieces) {
            if (piece.failure) return fail(std::move(*piece.failure));
            rows += piece.rows.size();
        }
        linked.entries_.reserve(rows);
        linked.reserve_slots(rows);
        for (std::size_t p = 0; p < pieces.size(); ++p) {
            PathPiece& piece = pieces[p];
            for (const PathPiece::Row& row : piece.rows) {
                Slot& slot = linked.slot_for(row.note);
                if (slot.error != kNone) continue;
                if (row.error != kNone) {
                    slot.error = static_cast<std::uint32_t>(linked.errors_.size());
                    linked.errors_.push_back(std::move(piece.errors[row.error]));
                    continue;
                }
                const auto entry = static_cast<std::uint32_t>(linked.entries_.size());
                linked.entries_.push_back({row.offset, static_cast<std::uint32_t>(p), row.size, kNone});
                if (slot.last == kNone) slot.first = entry;
                else linked.entries_[slot.last].next = entry;
                slot.last = entry;
                ++slot.count;
            }
            piece.rows = {};
            piece.errors = {};
            linked.bytes_.push_back(std::move(piece.bytes));
        }
        return linked;
    }

    List find(const Uuid& id) const {
        if (slots_.empty()) return {};
        for (std::size_t i = hash(id) & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
            const Slot& slot = slots_[i];
            if (!slot.used) return {};
            if (slot.id == id) return {slot.first, slot.count, slot.error != kNone ? &errors_[slot.error] : nullptr};
        }
    }

    std::string_view text(std::uint32_t entry) const {
        const Entry& e = entries_[entry];
        return std::string_view(bytes_[e.piece]).substr(e.offset, e.size);
    }
    std::uint32_t next(std::uint32_t entry) const { return entries_[entry].next; }

private:
    struct Entry {
        std::size_t offset;
        std::uint32_t piece;
        std::uint32_t size;
        std::uint32_t next;  // the note's next path, or kNone
    };
    struct Slot {
        Uuid id;
        std::uint32_t first = kNone;
        std::uint32_t last = kNone;
        std::uint32_t count = 0;
        std::uint32_t error = kNone;  // index into errors_
        bool used = false;
    };

    static std::size_t hash(const Uuid& id) {
        std::uint64_t a = 0, b = 0;
        std::memcpy(&a, id.bytes().data(), 8);
        std::memcpy(&b, id.bytes().data() + 8, 8);
        std::uint64_t h = a ^ (b * 0x9E3779B97F4A7C15ull);
        h ^= h >> 31;
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 29;
        return static_cast<std::size_t>(h);
    }

    // Room for `count` notes without growing (at most half the slots used).
    void reserve_slots(std::size_t count) {
        std::size_t size = 64;
        while (size < 2 * (count + 1)) size *= 2;
        slots_.resize(size);
    }

    Slot& slot_for(const Uuid& id) {
        if ((used_ + 1) * 2 > slots_.size()) grow();
        for (std::size_t i = hash(id) & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
            Slot& slot = slots_[i];
            if (slot.used && slot.id == id) return slot;
            if (!slot.used) {
                slot.used = true;
                slot.id = id;
                ++used_;
                return slot;
            }
        }
    }

    void grow() {
        std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(std::max<std::size_t>(64, slots_.size() * 2)));
        for (const Slot& slot : old) {
            if (!slot.used) continue;
            for (std::size_t i = hash(slot.id) & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
                if (!slots_[i].used) {
                    slots_[i] = slot;
                    break;
                }
            }
        }
    }

    std::vector<std::string> bytes_;  // the pieces' texts
    std::vector<Entry> entries_;
    std::vector<Slot> slots_;
    std::size_t used_ = 0;
    std::vector<Error> errors_;
};

// ---- Ranges ------------------------------------------------------------------

// The rows of rowids [first, last] and what reading them gave.
struct Range {
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::vector<Note> notes;  // the rows before `failure`, in rowid order
    struct Failure {
        std::optional<Uuid> id;  // when read: its paths come before the failing column
        Error error;
    };
    std::optional<Failure> failure;  // the range's first unreadable row or failed step
};

// What the threads of one load share.
struct LoadState {
    // The linked paths, read first: `pieces_left` counts those not yet read;
    // the thread that reads the last one joins them into `paths`.
    std::vector<PathPiece> pieces;
    std::atomic<std::size_t> next_piece{0};
    std::atomic<std::size_t> pieces_left{0};
    std::vector<Range> ranges;
    std::atomic<std::size_t> next_range{0};
    // The lowest rowid known to fail: no row after it is needed.
    std::atomic<std::int64_t> first_failed{kNoRow};
    std::int64_t last_rowid = 0;  // as the main connection sees it
    std::string body_name = "body";  // the column's name, for its errors

    std::mutex mutex;
    std::condition_variable changed;
    std::size_t readers_starting = 0;  // not yet in their read transaction, nor given up
    // Set once, before `paths_done`; read only after it.
    std::optional<Result<LinkedPaths>> paths;
    std::atomic<bool> paths_done{false};
};

void note_failed_row(LoadState& state, std::int64_t rowid) {
    std::int64_t seen = state.first_failed.load(std::memory_order_relaxed);
    while (rowid < seen && !state.first_failed.compare_exchange_weak(seen, rowid, std::memory_order_relaxed)) {
    }
}

// The columns of one row but its linked paths, in the order they are
// checked; the error of the first that cannot be read.
std::optional<Error> read_note_row(const sqlite::Statement& stmt, const char* body_name, Note& note, bool& has_id) {
    auto id = read_note_id(stmt, 0);
    if (!id) return std::move(id.error());
    note.id = *id;
    has_id = true;
    auto body = stmt.column_text_unchecked(2);
    if (!body) return std::move(body.error());
    if (!utf8::is_valid(*body)) return sqlite::invalid_utf8_error(2, body_name);
    auto structured = stmt.column_bool(4);
    if (!structured) return std::move(structured.error());
    if (*structured) {
        auto document = packed_document_from_json(*body);
        if (!document) {
            return Error(std::string("Conversion error from type Text at index: 2, name: ") + body_name + ": " +
                         document.error().one_line());
        }
        note.document = std::move(*document);
    } else {
        note.document = markdown_to_document(*body);
    }
    for (auto [column, text] : {std::pair{1, &note.alias}, std::pair{5, &note.icon}}) {
        auto value = stmt.column_optional_text(column);
        if (!value) return std::move(value.error());
        *text = std::move(*value);
    }
    auto favorite = stmt.column_bool(3);
    if (!favorite) return std::move(favorite.error());
    note.favorite = *favorite;
    return std::nullopt;
}

// Reads one range with the range query `stmt`, up to its first unreadable
// row or the first row after one known to fail.
void read_range(sqlite::Statement& stmt, LoadState& state, Range& range) {
    auto failed = [&](std::int64_t rowid, std::optional<Uuid> id, Error error) {
        range.failure = Range::Failure{id, std::move(error)};
        note_failed_row(state, rowid);
    };
    if (range.first > state.first_failed.load(std::memory_order_relaxed)) return;
    if (auto s = stmt.reset(); !s) return failed(range.first, std::nullopt, std::move(s.error()));
    if (auto s = stmt.bind_int64(1, range.first); !s) return failed(range.first, std::nullopt, std::move(s.error()));
    if (auto s = stmt.bind_int64(2, range.last); !s) return failed(range.first, std::nullopt, std::move(s.error()));
    // Dense rowids give exactly this many rows.
    range.notes.reserve(std::min<std::uint64_t>(static_cast<std::uint64_t>(range.last) - static_cast<std::uint64_t>(range.first) + 1, 4096));
    std::int64_t next_rowid = range.first;  // a failed step fails at or after it
    while (true) {
        auto more = stmt.step();
        if (!more) return failed(next_rowid, std::nullopt, std::move(more.error()));
        if (!*more) break;
        const std::int64_t rowid = sqlite3_column_int64(stmt.handle(), kRowidColumn);
        if (rowid > state.first_failed.load(std::memory_order_relaxed)) break;
        next_rowid = rowid == kNoRow ? rowid : rowid + 1;
        Note& note = range.notes.emplace_back();
        bool has_id = false;
        if (auto error = read_note_row(stmt, state.body_name.c_str(), note, has_id)) {
            std::optional<Uuid> id;
            if (has_id) id = note.id;
            range.notes.pop_back();
            return failed(rowid, id, std::move(*error));
        }
    }
    (void)stmt.reset();  // ends the statement's hold on the pages
}

// Gives each note of the range its linked paths. An unreadable path row
// comes before any other failure of its note, and ends the range there.
void attach_paths(const LinkedPaths& paths, Range& range) {
    for (std::size_t i = 0; i < range.notes.size(); ++i) {
        Note& note = range.notes[i];
        const LinkedPaths::List list = paths.find(note.id);
        if (list.error) {
            range.failure = Range::Failure{note.id, *list.error};
            range.notes.erase(range.notes.begin() + static_cast<std::ptrdiff_t>(i), range.notes.end());
            return;
        }
        note.paths.reserve(list.count);
        for (std::uint32_t e = list.first; e != kNone; e = paths.next(e)) note.paths.emplace_back(paths.text(e));
    }
    if (range.failure && range.failure->id) {
        if (const Error* error = paths.find(*range.failure->id).error) range.failure->error = *error;
    }
}

void publish_paths(LoadState& state, Result<LinkedPaths> paths) {
    {
        std::lock_guard lock(state.mutex);
        state.paths.emplace(std::move(paths));
        state.paths_done.store(true, std::memory_order_release);
    }
    state.changed.notify_all();
}

void wait_for_paths(LoadState& state) {
    std::unique_lock lock(state.mutex);
    state.changed.wait(lock, [&] { return state.paths_done.load(std::memory_order_relaxed); });
}

// Gives the ranges their paths (none when the paths could not be read: the
// load fails with that).
void attach_all(LoadState& state, std::vector<Range*>& ranges) {
    if (*state.paths)
        for (Range* range : ranges) attach_paths(**state.paths, *range);
    ranges.clear();
}

// The statements a thread reads with: the range queries of the notes and
// of their paths.
struct Queries {
    sqlite::Statement notes;
    sqlite::Statement paths;
};

Result<Queries> prepare_queries(const sqlite::Connection& db) {
    auto notes = db.prepare(kRangeQuery);
    DOVU_TRY(notes);
    auto paths = db.prepare(kPathRangeQuery);
    DOVU_TRY(paths);
    return Queries{std::move(*notes), std::move(*paths)};
}

// Takes pieces of the paths, then ranges of notes, until none is left. A
// range read after the paths were joined gets its paths at once, while its
// notes are still in the cache; returns the ranges read before.
std::vector<Range*> read_share(Queries& queries, LoadState& state) {
    for (std::size_t i; (i = state.next_piece.fetch_add(1, std::memory_order_relaxed)) < state.pieces.size();) {
        read_path_piece(queries.paths, state.pieces[i]);
        if (state.pieces_left.fetch_sub(1, std::memory_order_acq_rel) == 1)
            publish_paths(state, LinkedPaths::join(state.pieces));
    }
    std::vector<Range*> waiting;
    for (std::size_t i; (i = state.next_range.fetch_add(1, std::memory_order_relaxed)) < state.ranges.size();) {
        read_range(queries.notes, state, state.ranges[i]);
        waiting.push_back(&state.ranges[i]);
        if (state.paths_done.load(std::memory_order_acquire)) attach_all(state, waiting);
        // A full heap is followed by a new one, advised here before it fills.
        platform::prefer_huge_pages_for_thread_heap();
    }
    return waiting;
}

// ---- Readers ------------------------------------------------------------------

// A reader's connection, in its read transaction, with its range queries.
struct Reader {
    sqlite::Connection db;
    Queries queries;  // finalised before the connection closes
};

Result<Reader> open_reader(const std::filesystem::path& file, std::int64_t last_rowid) {
    Reader reader;
    auto db = sqlite::open_database_for_reading(file, sqlite::AtLink::follow);
    DOVU_TRY(db);
    reader.db = std::move(*db);
    DOVU_TRY(reader.db.execute(kReaderCache));
    // A read transaction that lasts as long as the reader's connection, not a
    // write of several statements: nothing is committed or rolled back, it
    // ends when the read-only connection closes. A Transaction would hold
    // the address of `reader.db`, which moves with the reader on return.
    DOVU_TRY(reader.db.execute("BEGIN DEFERRED"));
    // The first read begins the transaction; it must see the main
    // connection's rows.
    auto check = reader.db.prepare("SELECT max(rowid) FROM notes");
    DOVU_TRY(check);
    auto row = check->step();
    DOVU_TRY(row);
    if (!*row || sqlite3_column_int64(check->handle(), 0) != last_rowid) return fail("The notes changed meanwhile.");
    auto queries = prepare_queries(reader.db);
    DOVU_TRY(queries);
    reader.queries = std::move(*queries);
    return reader;
}

void reader_thread(LoadState& state, const std::filesystem::path& file) {
    // Each thread fills its own heap with the notes it builds.
    platform::prefer_huge_pages_for_thread_heap();
    // A reader that cannot start leaves its share to the others (or to the
    // main connection, when none could).
    auto reader = open_reader(file, state.last_rowid);
    {
        std::lock_guard lock(state.mutex);
        --state.readers_starting;
    }
    state.changed.notify_all();
    if (!reader) return;
    std::vector<Range*> waiting = read_share(reader->queries, state);
    // Closed before waiting for the paths: its cache is given back.
    reader = fail("The reader is closed.");
    if (waiting.empty()) return;
    wait_for_paths(state);
    attach_all(state, waiting);
}

struct RowidBounds {
    std::int64_t first;
    std::int64_t last;
};

// The lowest and highest rowid of `table`, or none when it has no row. Two
// queries: SQLite finds a lone min() or max() at one end of the table, while
// both in one query would scan it.
Result<std::optional<RowidBounds>> read_rowid_bounds(const sqlite::Connection& db, std::string_view table) {
    auto stmt = db.prepare("SELECT (SELECT min(rowid) FROM " + std::string(table) + "), (SELECT max(rowid) FROM " +
                           std::string(table) + ")");
    DOVU_TRY(stmt);
    auto row = stmt->step();
    DOVU_TRY(row);
    if (!*row || sqlite3_column_type(stmt->handle(), 0) == SQLITE_NULL) return std::optional<RowidBounds>{};
    return std::optional<RowidBounds>(
        RowidBounds{sqlite3_column_int64(stmt->handle(), 0), sqlite3_column_int64(stmt->handle(), 1)});
}

// `count` ranges (or pieces) of about equal width covering [bounds.first,
// bounds.last].
template <class Part>
std::vector<Part> split(RowidBounds bounds, std::uint64_t count) {
    const std::uint64_t span = static_cast<std::uint64_t>(bounds.last) - static_cast<std::uint64_t>(bounds.first);
    const std::uint64_t width = span / count;
    std::vector<Part> ranges(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        ranges[i].first = static_cast<std::int64_t>(static_cast<std::uint64_t>(bounds.first) + i * width);
        ranges[i].last = i + 1 == count ? bounds.last
                                        : static_cast<std::int64_t>(static_cast<std::uint64_t>(bounds.first) +
                                                                    (i + 1) * width - 1);
    }
    return ranges;
}

// Reads every note (see load_notes).
Result<std::vector<Note>> read_all_notes(sqlite::Connection& db, const std::filesystem::path& file) {
    // This thread's heap takes the linked paths and the note list.
    platform::prefer_huge_pages_for_thread_heap();
    // While this connection holds the write lock, no commit comes between
    // what it reads and what the readers read.
    std::optional<sqlite::Transaction> transaction;
    bool lock_held = false;
    if (db.in_transaction()) {
        // The caller's transaction (one that changed the schema) is seen by
        // this connection alone: it reads every row itself.
    } else if (auto locked = sqlite::Transaction::begin(db, sqlite::Transaction::Kind::immediate)) {
        transaction.emplace(std::move(*locked));
        lock_held = true;
    } else if (auto read = sqlite::Transaction::begin(db)) {
        transaction.emplace(std::move(*read));
    } else {
        return fail(std::move(read.error()));
    }
    auto own_queries = prepare_queries(db);
    DOVU_TRY(own_queries);
    auto bounds = read_rowid_bounds(db, "notes");
    DOVU_TRY(bounds);
    auto path_bounds = read_rowid_bounds(db, "note_paths");
    DOVU_TRY(path_bounds);

    LoadState state;
    if (const char* name = sqlite3_column_name(own_queries->notes.handle(), 2)) state.body_name = name;
    unsigned readers = 0;
    if (*bounds) {
        const std::uint64_t rowids =
            static_cast<std::uint64_t>((*bounds)->last) - static_cast<std::uint64_t>((*bounds)->first);
        if (lock_held && rowids >= kParallelRowids)
            readers = static_cast<unsigned>(jobs::processors_clamped(1, kMaxReaders));
        const std::uint64_t count =
            readers == 0 ? 1 : std::clamp<std::uint64_t>(rowids / kMinRangeRowids, 1, readers * kRangesPerReader);
        state.ranges = split<Range>(**bounds, count);
        state.last_rowid = (*bounds)->last;
    }
    if (*path_bounds) {
        // A few pieces per thread (this one reads too), so that they all
        // begin with the paths and end them at about the same time.
        const std::uint64_t rowids =
            static_cast<std::uint64_t>((*path_bounds)->last) - static_cast<std::uint64_t>((*path_bounds)->first);
        const std::uint64_t count =
            readers == 0 ? 1 : std::clamp<std::uint64_t>(rowids / kMinRangeRowids, 1, (readers + 1) * kPiecesPerThread);
        state.pieces = split<PathPiece>(**path_bounds, count);
    }
    state.pieces_left = state.pieces.size();
    if (state.pieces.empty()) publish_paths(state, LinkedPaths::join(state.pieces));

    jobs::HelperThreads threads;
    state.readers_starting = readers;
    if (const std::size_t started = threads.start(readers, [&state, &file](std::size_t) { reader_thread(state, file); });
        started < readers) {
        std::lock_guard lock(state.mutex);
        state.readers_starting -= static_cast<unsigned>(readers - started);
    }

    // The write lock is kept until every reader is in its snapshot.
    auto end_transaction = [&] {
        {
            std::unique_lock lock(state.mutex);
            state.changed.wait(lock, [&] { return state.readers_starting == 0; });
        }
        *own_queries = Queries();
        transaction.reset();
    };
    // This thread takes its share too: over a reader's connection in the
    // same snapshot, once the lock is given up, or else over this connection,
    // before.
    std::optional<Reader> own_reader;
    if (readers > 0) {
        if (auto opened = open_reader(file, state.last_rowid)) own_reader.emplace(std::move(*opened));
    }
    std::vector<Range*> waiting;
    if (own_reader) {
        end_transaction();
        waiting = read_share(own_reader->queries, state);
        own_reader.reset();
    } else {
        waiting = read_share(*own_queries, state);
        end_transaction();
    }
    wait_for_paths(state);
    attach_all(state, waiting);
    threads.join();
    if (!*state.paths) return fail(std::move(state.paths->error()));

    std::size_t count = 0;
    for (Range& range : state.ranges) {
        count += range.notes.size();
        if (range.failure) return fail(std::move(range.failure->error));
    }
    std::vector<Note> notes;
    notes.reserve(count);
    platform::prefer_huge_pages_for(notes.data(), count * sizeof(Note));
    for (Range& range : state.ranges) {
        for (Note& note : range.notes) notes.push_back(std::move(note));
        std::vector<Note>().swap(range.notes);
    }
    return notes;
}

}  // namespace

Result<std::vector<Note>> load_notes(sqlite::Connection& db, const std::filesystem::path& file) {
    auto notes = read_all_notes(db, file);
    // The ranges' lists, the linked paths read apart, the readers' build
    // buffers and connections are gone now: their memory goes back to the
    // system at once, instead of staying resident beside everything the
    // window makes until the start's work is done.
    platform::return_free_memory();
    return notes;
}

}  // namespace dovu::store_detail
