// Loading every note at opening. One thread reads the rows in rowid order
// and hands them on in batches; parse threads build the notes of each batch
// (linked paths, texts, the parsed document) while the reader goes on. A
// batch's input buffer goes back to the reader once its notes are built, so
// the bodies pass through a few reused buffers instead of one copy of all of
// them. The error reported is the one reading row by row would meet first:
// the first unreadable row in rowid order, and within it the first column in
// the order id, linked paths, body, structured, parsed body, alias, icon,
// favorite.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "document/document_json.hpp"
#include "document/markdown.hpp"
#include "platform/memory.hpp"
#include "store/store_detail.hpp"
#include "utf8/utf8.hpp"

namespace dovu::store_detail {

namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t kNoRow = std::numeric_limits<std::size_t>::max();
// A batch ends after this many rows or once its bodies reach this size.
constexpr std::size_t kBatchRows = 256;
constexpr std::size_t kBatchBytes = 512 << 10;
// An input buffer that one very large body grew is not kept for reuse.
constexpr std::size_t kKeptBufferBytes = 4 * kBatchBytes;

// ---- Linked paths ------------------------------------------------------------

// Every row of `note_paths`, read in one pass in rowid order and grouped by
// note: the same paths, in the same order, as one query per note would give.
// The texts lie in one buffer; an open-addressing table finds a note's list.
// A path row that cannot be read becomes the error of its note.
class LinkedPaths {
public:
    struct List {
        std::uint32_t first = kNone;
        std::uint32_t count = 0;
        const Error* error = nullptr;
    };

    static Result<LinkedPaths> read(const sqlite::Connection& db) {
        auto stmt = db.prepare("SELECT path, note_id FROM note_paths ORDER BY rowid");
        if (!stmt) return fail(std::move(stmt.error()));
        LinkedPaths linked;
        while (true) {
            auto more = stmt->step();
            if (!more) return fail(std::move(more.error()));
            if (!*more) break;
            // Only a 16-byte BLOB equals a bound note id; other rows belong to no note.
            auto owner = stmt->column_blob_view(1);
            if (!owner || owner->size() != 16) continue;
            Uuid::Bytes raw{};
            std::memcpy(raw.data(), owner->data(), raw.size());
            Slot& slot = linked.slot_for(Uuid::from_bytes(raw));
            if (slot.error != kNone) continue;
            auto text = read_note_path_row(*stmt);
            if (!text) {
                slot.error = static_cast<std::uint32_t>(linked.errors_.size());
                linked.errors_.push_back(std::move(text.error()));
                continue;
            }
            const auto entry = static_cast<std::uint32_t>(linked.entries_.size());
            linked.entries_.push_back({linked.bytes_.size(), static_cast<std::uint32_t>(text->size()), kNone});
            linked.bytes_.append(*text);
            if (slot.last == kNone) slot.first = entry;
            else linked.entries_[slot.last].next = entry;
            slot.last = entry;
            ++slot.count;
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
        return std::string_view(bytes_).substr(entries_[entry].offset, entries_[entry].size);
    }
    std::uint32_t next(std::uint32_t entry) const { return entries_[entry].next; }

private:
    struct Entry {
        std::size_t offset;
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

    std::string bytes_;
    std::vector<Entry> entries_;
    std::vector<Slot> slots_;
    std::size_t used_ = 0;
    std::vector<Error> errors_;
};

// ---- Batches -----------------------------------------------------------------

// A text of a row, kept in its batch's buffer.
struct TextSpan {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    bool present = false;
};

// One `notes` row as the reader takes it, before anything is built.
struct RowInput {
    Uuid id;
    LinkedPaths::List paths;
    TextSpan body;
    TextSpan alias;
    TextSpan icon;
    bool structured = false;
    bool favorite = false;
};

// A failure the reader met in the last row it handed on: a column read after
// the body. The parse thread still checks the body first.
struct LateFailure {
    Error error;
    bool before_parse;  // `structured` failed: the body is checked, not parsed
};

struct BatchInput {
    std::string bytes;  // bodies, aliases and icons of the rows
    std::vector<RowInput> rows;
    std::optional<LateFailure> late_failure;  // for the last row

    TextSpan add(std::string_view text) {
        TextSpan span{static_cast<std::uint32_t>(bytes.size()), static_cast<std::uint32_t>(text.size()), true};
        bytes.append(text);
        return span;
    }
    std::string_view view(const TextSpan& span) const { return std::string_view(bytes).substr(span.offset, span.size); }
    void clear() {
        bytes.clear();
        rows.clear();
        late_failure.reset();
    }
};

struct Batch {
    std::size_t first_row = 0;
    std::unique_ptr<BatchInput> input;
    std::vector<Note> notes;    // the rows before `error`
    std::optional<Error> error;  // the batch's first unreadable row
};

// What every thread of one load shares.
struct LoadState {
    explicit LoadState(const LinkedPaths& paths) : paths(paths) {}

    const LinkedPaths& paths;
    const char* body_name = "body";  // the column's name, for its errors

    std::mutex mutex;
    std::condition_variable work_ready;   // a batch to parse, or the end
    std::condition_variable input_freed;  // an input buffer came back
    std::deque<Batch> batches;            // in row order; elements never move
    std::size_t next_to_parse = 0;
    bool reading_done = false;
    std::vector<std::unique_ptr<BatchInput>> free_inputs;
    std::size_t inputs_made = 0;
    std::size_t max_inputs = 2;
    // The lowest row a parse thread found unreadable: nothing after it is
    // read or built any more.
    std::atomic<std::size_t> first_failed_row{kNoRow};
};

void note_failed_row(LoadState& state, std::size_t row) {
    std::size_t seen = state.first_failed_row.load(std::memory_order_relaxed);
    while (row < seen && !state.first_failed_row.compare_exchange_weak(seen, row, std::memory_order_relaxed)) {
    }
}

// The body's document, or the error of column 2 (checked after `structured`
// was read, as the reader row by row would meet them).
std::optional<Error> parse_body(const LoadState& state, std::string_view body, bool structured, Document& out) {
    if (!structured) {
        out = markdown_to_document(body);
        return std::nullopt;
    }
    auto document = document_from_json(body);
    if (!document) {
        return Error(std::string("Conversion error from type Text at index: 2, name: ") + state.body_name + ": " +
                     document.error().one_line());
    }
    out = std::move(*document);
    return std::nullopt;
}

std::optional<std::string> optional_text(const BatchInput& input, const TextSpan& span) {
    if (!span.present) return std::nullopt;
    return std::string(input.view(span));
}

// Builds the notes of one batch, up to its first unreadable row.
void build_batch(LoadState& state, Batch& batch) {
    const BatchInput& input = *batch.input;
    batch.notes.reserve(input.rows.size());
    for (std::size_t i = 0; i < input.rows.size(); ++i) {
        const std::size_t row_number = batch.first_row + i;
        // A row after one already known to fail is never reported.
        if (row_number > state.first_failed_row.load(std::memory_order_relaxed)) return;
        const RowInput& row = input.rows[i];
        const bool last = i + 1 == input.rows.size();
        const LateFailure* late = last && input.late_failure ? &*input.late_failure : nullptr;
        const std::string_view body = input.view(row.body);
        std::optional<Error> error;
        Note& note = batch.notes.emplace_back();
        if (!utf8::is_valid(body)) error = sqlite::invalid_utf8_error(2, state.body_name);
        else if (late && late->before_parse) error = late->error;
        else error = parse_body(state, body, row.structured, note.document);
        if (!error && late) error = late->error;
        if (error) {
            batch.notes.pop_back();
            batch.error = std::move(error);
            note_failed_row(state, row_number);
            return;
        }
        note.id = row.id;
        note.paths.reserve(row.paths.count);
        for (std::uint32_t e = row.paths.first; e != kNone; e = state.paths.next(e))
            note.paths.emplace_back(state.paths.text(e));
        note.alias = optional_text(input, row.alias);
        note.icon = optional_text(input, row.icon);
        note.favorite = row.favorite;
    }
}

// Takes the next queued batch, or null at the end. Called with the lock held.
Batch* take_batch(LoadState& state) {
    if (state.next_to_parse == state.batches.size()) return nullptr;
    return &state.batches[state.next_to_parse++];
}

void finish_batch(LoadState& state, Batch& batch, std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    build_batch(state, batch);
    std::unique_ptr<BatchInput> input = std::move(batch.input);
    if (input->bytes.capacity() > kKeptBufferBytes) input.reset();
    else input->clear();
    lock.lock();
    if (input) state.free_inputs.push_back(std::move(input));
    else --state.inputs_made;
    state.input_freed.notify_one();
}

void parse_thread(LoadState& state) {
    // Each thread fills its own heap with the documents it builds.
    platform::prefer_huge_pages_for_thread_heap();
    std::unique_lock lock(state.mutex);
    while (true) {
        state.work_ready.wait(lock, [&] { return state.next_to_parse < state.batches.size() || state.reading_done; });
        Batch* batch = take_batch(state);
        if (batch == nullptr) return;
        finish_batch(state, *batch, lock);
        // A full heap is followed by a new one, advised here before it fills.
        lock.unlock();
        platform::prefer_huge_pages_for_thread_heap();
        lock.lock();
    }
}

// An input buffer for the reader: a free one, a new one while fewer than the
// limit exist, or else one freed after the reader itself built a waiting
// batch (or after a parse thread finished one).
std::unique_ptr<BatchInput> acquire_input(LoadState& state) {
    std::unique_lock lock(state.mutex);
    while (true) {
        if (!state.free_inputs.empty()) {
            std::unique_ptr<BatchInput> input = std::move(state.free_inputs.back());
            state.free_inputs.pop_back();
            return input;
        }
        if (state.inputs_made < state.max_inputs) {
            ++state.inputs_made;
            lock.unlock();
            auto input = std::make_unique<BatchInput>();
            input->bytes.reserve(kBatchBytes + (64 << 10));
            input->rows.reserve(kBatchRows);
            return input;
        }
        if (Batch* batch = take_batch(state)) {
            finish_batch(state, *batch, lock);
            continue;
        }
        state.input_freed.wait(lock);
    }
}

void submit(LoadState& state, std::size_t first_row, std::unique_ptr<BatchInput> input) {
    {
        std::lock_guard lock(state.mutex);
        Batch& batch = state.batches.emplace_back();
        batch.first_row = first_row;
        batch.input = std::move(input);
    }
    state.work_ready.notify_one();
}

// The failure of a row that is not handed on: a column before the body's
// text could be taken, or the step itself.
struct EarlyFailure {
    std::size_t row;
    Error error;
};

// Reads the columns of one row in the order they are checked. A failure
// before the body leaves the row out; a later one goes with the row.
std::optional<Error> read_note_row(const sqlite::Statement& stmt, const LinkedPaths& paths, BatchInput& input) {
    auto id = read_note_id(stmt, 0);
    if (!id) return std::move(id.error());
    const LinkedPaths::List linked = paths.find(*id);
    if (linked.error) return *linked.error;
    auto body = stmt.column_text_unchecked(2);
    if (!body) return std::move(body.error());

    RowInput& row = input.rows.emplace_back();
    row.id = *id;
    row.paths = linked;
    row.body = input.add(*body);
    auto late = [&](Error error, bool before_parse) -> std::optional<Error> {
        input.late_failure = LateFailure{std::move(error), before_parse};
        return std::nullopt;
    };
    auto structured = stmt.column_bool(4);
    if (!structured) return late(std::move(structured.error()), true);
    row.structured = *structured;
    for (auto [column, span] : {std::pair{1, &row.alias}, std::pair{5, &row.icon}}) {
        if (sqlite3_column_type(stmt.handle(), column) == SQLITE_NULL) continue;
        auto text = stmt.column_text_view(column);
        if (!text) return late(std::move(text.error()), false);
        *span = input.add(*text);
    }
    auto favorite = stmt.column_bool(3);
    if (!favorite) return late(std::move(favorite.error()), false);
    row.favorite = *favorite;
    return std::nullopt;
}

// Reads every row into batches and queues them; the first failure that
// keeps a row from being handed on ends the reading.
std::optional<EarlyFailure> read_rows(sqlite::Statement& stmt, LoadState& state, std::vector<std::jthread>& threads,
                                      std::size_t max_threads) {
    std::size_t row_number = 0;
    while (true) {
        std::unique_ptr<BatchInput> input = acquire_input(state);
        const std::size_t first_row = row_number;
        std::optional<EarlyFailure> failure;
        bool ended = false;
        while (input->rows.size() < kBatchRows && input->bytes.size() < kBatchBytes) {
            auto more = stmt.step();
            if (!more) {
                failure = EarlyFailure{row_number, std::move(more.error())};
                break;
            }
            if (!*more) {
                ended = true;
                break;
            }
            if (auto error = read_note_row(stmt, state.paths, *input)) {
                failure = EarlyFailure{row_number, std::move(*error)};
                break;
            }
            ++row_number;
            if (input->late_failure) break;
        }
        const bool last = failure || ended || input->late_failure;
        if (!input->rows.empty()) {
            submit(state, first_row, std::move(input));
            // One more parse thread for every batch, up to the limit: a small
            // store starts none.
            if (threads.size() < max_threads) threads.emplace_back([&state] { parse_thread(state); });
        }
        if (last) return failure;
        // Nothing after a row known to be unreadable is needed.
        if (state.first_failed_row.load(std::memory_order_relaxed) < row_number) return std::nullopt;
    }
}

}  // namespace

Result<std::vector<Note>> load_notes(const sqlite::Connection& db) {
    // This thread's heap takes the linked paths and the note list.
    platform::prefer_huge_pages_for_thread_heap();
    auto stmt = db.prepare("SELECT id, alias, body, favorite, structured, icon FROM notes ORDER BY rowid");
    if (!stmt) return fail(std::move(stmt.error()));
    auto paths = LinkedPaths::read(db);
    if (!paths) return fail(std::move(paths.error()));

    LoadState state(*paths);
    if (const char* name = sqlite3_column_name(stmt->handle(), 2)) state.body_name = name;
    const std::size_t max_threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8) - 1;
    state.max_inputs = 2 * (max_threads + 1);
    std::vector<std::jthread> threads;
    std::optional<EarlyFailure> failure = read_rows(*stmt, state, threads, max_threads);
    {
        std::unique_lock lock(state.mutex);
        state.reading_done = true;
        state.work_ready.notify_all();
        // The reader builds waiting batches too, until none is left.
        while (Batch* batch = take_batch(state)) finish_batch(state, *batch, lock);
    }
    for (std::jthread& thread : threads) thread.join();

    std::size_t count = 0;
    for (Batch& batch : state.batches) {
        if (batch.error) return fail(std::move(*batch.error));
        count += batch.notes.size();
    }
    if (failure) return fail(std::move(failure->error));
    std::vector<Note> notes;
    notes.reserve(count);
    platform::prefer_huge_pages_for(notes.data(), count * sizeof(Note));
    for (Batch& batch : state.batches)
        for (Note& note : batch.notes) notes.push_back(std::move(note));
    return notes;
}

}  // namespace dovu::store_detail
