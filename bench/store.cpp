// Note store benchmarks, each beside a bare SQLite reference doing the same
// work on the same file, interleaved over rounds (medians printed):
//   opening and loading 10,000 notes (about 2 KB of document JSON each)
//     vs  opening the file and reading the same rows (every note's columns,
//         its body copied out, and every linked path), parsing nothing;
//     and vs  the same bare read the way the store reads: over as many
//         connections as the store's load uses, each with a small page
//         cache of its own and reading one rowid range, the paths over one
//         more;
//   the same load as a fresh process sees it (each side in a process of its
//   own started for one load, where every page the load fills is new, as at
//   start-up; the load under the allocator setting the program's main uses);
//   saving one changed note among them  vs  the one bare UPDATE of its body
//     (committed as the store commits: to its write-ahead log, not synced).
//
//   bench_store [--rounds N] [--notes N]
//   bench_store --fill DIR N [ordinary]
//                               (only makes a data folder of N notes in DIR,
//                                for profiling a start or a load; the sample
//                                notes, or ordinary notes of plain text)

#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "document/document_json.hpp"
#include "platform/memory.hpp"
#include "sample_notes.hpp"
#include "store/store.hpp"

namespace {

namespace fs = std::filesystem;
using dovu::bench::median;
using dovu::bench::time_ms;

struct BareRow {
    std::string id, body;
    long long favorite = 0, structured = 0;
};
struct BareRows {
    std::vector<BareRow> notes;
    std::vector<std::string> paths;
};

constexpr const char* kRangeQuery =
    "SELECT id, alias, body, favorite, structured, icon FROM notes WHERE rowid BETWEEN ? AND ? ORDER BY rowid";

void read_note_rows(sqlite3_stmt* notes, std::vector<BareRow>& rows) {
    while (sqlite3_step(notes) == SQLITE_ROW) {
        BareRow row;
        row.id.assign(static_cast<const char*>(sqlite3_column_blob(notes, 0)),
                      static_cast<std::size_t>(sqlite3_column_bytes(notes, 0)));
        row.body.assign(reinterpret_cast<const char*>(sqlite3_column_text(notes, 2)),
                        static_cast<std::size_t>(sqlite3_column_bytes(notes, 2)));
        row.favorite = sqlite3_column_int64(notes, 3);
        row.structured = sqlite3_column_int64(notes, 4);
        rows.push_back(std::move(row));
    }
}

// The reference load: the same rows, read with SQLite alone.
BareRows bare_select(const fs::path& file) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_stmt* notes = nullptr;
    sqlite3_stmt* paths = nullptr;
    sqlite3_prepare_v2(db, "SELECT id, alias, body, favorite, structured, icon FROM notes ORDER BY rowid", -1, &notes,
                       nullptr);
    sqlite3_prepare_v2(db, "SELECT note_id, path FROM note_paths ORDER BY rowid", -1, &paths, nullptr);
    BareRows out;
    read_note_rows(notes, out.notes);
    std::vector<std::string>& linked = out.paths;
    while (sqlite3_step(paths) == SQLITE_ROW) {
        linked.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(paths, 1)),
                            static_cast<std::size_t>(sqlite3_column_bytes(paths, 1)));
    }
    sqlite3_finalize(paths);
    sqlite3_finalize(notes);
    sqlite3_close_v2(db);
    return out;
}

sqlite3* open_range_reader(const fs::path& file) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_exec(db, "PRAGMA mmap_size = 0; PRAGMA cache_size = -256; BEGIN", nullptr, nullptr, nullptr);
    return db;
}

// The reference read as the store's load reads: the rowids cut into equal
// ranges, one thread per range over a connection of its own, the
// paths over one more on this thread; the rows put together in rowid order.
BareRows bare_parallel_select(const fs::path& file, unsigned threads) {
    sqlite3* db = open_range_reader(file);
    sqlite3_stmt* bounds = nullptr;
    sqlite3_prepare_v2(db, "SELECT (SELECT min(rowid) FROM notes), (SELECT max(rowid) FROM notes)", -1, &bounds,
                       nullptr);
    sqlite3_step(bounds);
    const long long first = sqlite3_column_int64(bounds, 0), last = sqlite3_column_int64(bounds, 1);
    sqlite3_finalize(bounds);
    std::vector<std::vector<BareRow>> parts(threads);
    std::vector<std::thread> readers;
    const long long width = (last - first) / threads + 1;
    for (unsigned i = 0; i < threads; ++i) {
        readers.emplace_back([&, i] {
            sqlite3* own = open_range_reader(file);
            sqlite3_stmt* notes = nullptr;
            sqlite3_prepare_v2(own, kRangeQuery, -1, &notes, nullptr);
            sqlite3_bind_int64(notes, 1, first + i * width);
            sqlite3_bind_int64(notes, 2, first + (i + 1) * width - 1);
            read_note_rows(notes, parts[i]);
            sqlite3_finalize(notes);
            sqlite3_close_v2(own);
        });
    }
    BareRows out;
    sqlite3_stmt* paths = nullptr;
    sqlite3_prepare_v2(db, "SELECT note_id, path FROM note_paths ORDER BY rowid", -1, &paths, nullptr);
    while (sqlite3_step(paths) == SQLITE_ROW) {
        out.paths.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(paths, 1)),
                               static_cast<std::size_t>(sqlite3_column_bytes(paths, 1)));
    }
    sqlite3_finalize(paths);
    for (std::thread& reader : readers) reader.join();
    sqlite3_close_v2(db);
    for (std::vector<BareRow>& part : parts)
        for (BareRow& row : part) out.notes.push_back(std::move(row));
    return out;
}

// One load in this process, for the fresh-process rounds: prints its time in
// milliseconds and ends without freeing anything, as a start never does.
int load_once(const std::string& side, const fs::path& dir, std::size_t count) {
    bool ok = false;
    double ms = 0;
    if (side == "store") {
        dovu::platform::BulkAllocationScope bulk;
        std::optional<dovu::Result<dovu::Store>> store;
        ms = time_ms([&] { store.emplace(dovu::open_note_store(dir)); });
        ok = *store && (**store).notes().size() == count;
        std::printf("%.3f\n", ms);
        std::fflush(stdout);
        std::_Exit(ok ? 0 : 1);
    }
    BareRows rows;
    const unsigned readers = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    ms = time_ms([&] {
        rows = side == "parallel" ? bare_parallel_select(dir / "dovu.sqlite3", readers) : bare_select(dir / "dovu.sqlite3");
    });
    ok = rows.notes.size() == count;
    std::printf("%.3f\n", ms);
    std::fflush(stdout);
    std::_Exit(ok ? 0 : 1);
}

// Runs this program again for one load of `side`; its printed time, or none.
std::optional<double> load_in_fresh_process(const char* self, const std::string& side, const fs::path& dir,
                                            int count) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const std::string notes = std::to_string(count);
    const std::string folder = dir.string();
    std::vector<char*> args = {const_cast<char*>(self), const_cast<char*>("--load-once"),
                               const_cast<char*>(side.c_str()), const_cast<char*>(folder.c_str()),
                               const_cast<char*>(notes.c_str()), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string out;
    char buffer[64];
    for (ssize_t n; spawned == 0 && (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
    ::close(fds[0]);
    int status = 1;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return std::atof(out.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if ((argc == 4 || (argc == 5 && std::string(argv[4]) == "ordinary")) && std::string(argv[1]) == "--fill") {
        return dovu::bench::fill_store(argv[2], std::max(0, std::atoi(argv[3])), nullptr,
                                       argc == 5 ? dovu::bench::ordinary_document : dovu::bench::sample_document)
                   ? 0
                   : 1;
    }
    if (argc == 5 && std::string(argv[1]) == "--load-once")
        return load_once(argv[2], argv[3], static_cast<std::size_t>(std::atoll(argv[4])));
    const dovu::bench::Options options(argc, argv, {"--rounds", "--notes"});
    const int rounds = options.count("--rounds", 15);
    const int count = options.count("--notes", 10'000);
    const dovu::bench::TempFolder temp;
    const fs::path& dir = temp.path();
    const fs::path file = dir / "dovu.sqlite3";
    if (!dovu::bench::fill_store(dir, count)) return 1;
    std::printf("%d notes, file %ju bytes, %d rounds\n", count, static_cast<std::uintmax_t>(fs::file_size(file)),
                rounds);

    std::printf("load average %s\n", dovu::bench::load_average().c_str());
    // As many readers as the store's load starts.
    const unsigned readers = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    int status = 0;
    auto failed = [&](const char* what) {
        status = 1;
        std::fprintf(stderr, "%s failed\n", what);
    };
    std::vector<double> ours, bare, parallel;
    (void)bare_select(file);  // the page cache is warm for both
    for (int round = 0; round < rounds; ++round) {
        // Neither side's freeing is timed: a start never frees what it loaded.
        auto run_ours = [&] {
            std::optional<dovu::Result<dovu::Store>> store;
            ours.push_back(time_ms([&] { store.emplace(dovu::open_note_store(dir)); }));
            if (!*store || (**store).notes().size() != static_cast<std::size_t>(count)) failed("a load of the store");
        };
        auto run_bare = [&] {
            BareRows rows;
            bare.push_back(time_ms([&] { rows = bare_select(file); }));
            if (rows.notes.size() != static_cast<std::size_t>(count) || rows.paths.size() != rows.notes.size())
                failed("a bare SELECT");
        };
        auto run_parallel = [&] {
            BareRows rows;
            parallel.push_back(time_ms([&] { rows = bare_parallel_select(file, readers); }));
            if (rows.notes.size() != static_cast<std::size_t>(count) || rows.paths.size() != rows.notes.size())
                failed("a bare SELECT on parallel connections");
        };
        dovu::bench::in_turns(static_cast<std::size_t>(round), run_ours, run_bare, run_parallel);
    }
    std::printf("open and load     %9.2f ms   bare SELECT %9.2f ms   ratio %.2fx\n", median(ours), median(bare),
                median(ours) / median(bare));
    std::printf("open and load     %9.2f ms   bare SELECT on %u parallel connections %9.2f ms   ratio %.2fx\n",
                median(ours), readers, median(parallel), median(ours) / median(parallel));

    // The same, each load in a fresh process.
    std::vector<double> fresh_ours, fresh_bare, fresh_parallel;
    auto fresh_load = [&](const char* side, std::vector<double>& into) {
        auto ms = load_in_fresh_process(argv[0], side, dir, count);
        if (ms) into.push_back(*ms);
        else failed(side);
    };
    for (int round = 0; round < rounds; ++round) {
        dovu::bench::in_turns(static_cast<std::size_t>(round), [&] { fresh_load("store", fresh_ours); },
                              [&] { fresh_load("bare", fresh_bare); }, [&] { fresh_load("parallel", fresh_parallel); });
    }
    if (!fresh_ours.empty() && !fresh_bare.empty())
        std::printf("fresh process     %9.2f ms   bare SELECT %9.2f ms   ratio %.2fx\n", median(fresh_ours),
                    median(fresh_bare), median(fresh_ours) / median(fresh_bare));
    if (!fresh_ours.empty() && !fresh_parallel.empty())
        std::printf("fresh process     %9.2f ms   bare SELECT on %u parallel connections %9.2f ms   ratio %.2fx\n",
                    median(fresh_ours), readers, median(fresh_parallel), median(fresh_ours) / median(fresh_parallel));

    // Saving one changed note, beside the one UPDATE it issues.
    auto store = dovu::open_note_store(dir);
    if (!store) return 1;
    const dovu::Note& target = store->notes()[static_cast<std::size_t>(count) / 2];
    const dovu::Uuid id = target.id;
    dovu::Document doc = target.document.unpack();
    dovu::Document other = doc;
    doc.blocks[1].as_text()->text.back() = '!';
    other.blocks[1].as_text()->text.back() = '.';
    const std::string json_a = dovu::document_to_json(doc);
    const std::string json_b = dovu::document_to_json(other);
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    // The bare UPDATE commits as the store does: to the write-ahead log the
    // store keeps the file in, not synced, copying nothing back at commit.
    sqlite3_exec(db, "PRAGMA synchronous = NORMAL; PRAGMA wal_autocheckpoint = 0;", nullptr, nullptr, nullptr);
    std::vector<double> save, update;
    int n = 0;
    // Which side goes first alternates per round: a durable commit's cost
    // depends on the file system's journal commit that the commit before it
    // left behind, and a fixed order lets one side always pay for both.
    for (int round = 0; round < rounds * 4; ++round) {
        const bool flip = (++n % 2) != 0;
        auto run_save = [&] {
            save.push_back(time_ms([&] {
                if (!dovu::save_note_document(*store, id, flip ? doc : other)) failed("a save");
            }));
        };
        auto run_update = [&] {
            update.push_back(time_ms([&] {
                sqlite3_stmt* stmt = nullptr;
                sqlite3_prepare_v2(db, "UPDATE notes SET body = ?, structured = 1 WHERE id = ?", -1, &stmt, nullptr);
                const std::string& json = flip ? json_a : json_b;
                sqlite3_bind_text(stmt, 1, json.data(), static_cast<int>(json.size()), SQLITE_TRANSIENT);
                sqlite3_bind_blob(stmt, 2, id.bytes().data(), 16, SQLITE_TRANSIENT);
                if (sqlite3_step(stmt) != SQLITE_DONE) failed("a bare UPDATE");
                sqlite3_finalize(stmt);
            }));
        };
        dovu::bench::in_turns(static_cast<std::size_t>(round), run_save, run_update);
    }
    sqlite3_close_v2(db);
    std::printf("save one note     %9.3f ms   bare UPDATE %9.3f ms   ratio %.2fx\n", median(save), median(update),
                median(save) / median(update));

    std::printf("load average %s\n", dovu::bench::load_average().c_str());
    return status;
}
