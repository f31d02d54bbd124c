// Importing an Obsidian vault of 10,000 Markdown files of about 2 KB in
// nested folders, from the walk until the batch is stored in a fresh note
// store, beside references over the same files, interleaved over rounds
// (medians printed). The import is timed twice: as the settings page makes
// it (from the import button's folder being chosen, through the scan on the
// page's job pool, until the page says the notes were added), and as the
// plain calls of the core. The reference of the first is the same work by
// plain means, one after the other in this process:
//   one walk of the vault, reading every Markdown file, then one bare SQLite
//   transaction inserting what the import stores (each note's document JSON
//   and its path) into a fresh file with the note store's journal.
// Kept beside it, so that figures stay comparable with earlier runs:
//   `cat` of every file to /dev/null (one process, started with posix_spawn);
//   one bare SQLite transaction inserting the Markdown bodies into a fresh
//   file with SQLite's default journal;
//   one bare SQLite transaction inserting what the import stores: each
//   note's document JSON (about twice the Markdown's bytes) and its path,
//   in a fresh file with the note store's journal (write-ahead log,
//   synchronous NORMAL).
// Those ratios are to the larger of `cat` and each bare batch.
//
// Then the memory a process keeps once the import is done (resident, in
// processes of their own, interleaved over rounds): the import as the
// window makes it (the vault scanned on a thread of its own, the notes
// stored, the scan's memory given back to the system), the same import that
// keeps what the scan left free, and the reference: a process that only
// opens the store the import made, as a restart does.
//
//   bench_vault_import [--rounds N] [--files N] [--memory-rounds N]

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "document/document_json.hpp"
#include "platform/memory.hpp"
#include "store/store.hpp"
#include "store/vault_scan.hpp"
#include "ui/app_state.hpp"
#include "ui/state/settings_page.hpp"

namespace {

namespace fs = std::filesystem;
using dovu::bench::median;
using dovu::bench::time_ms;

// About 2 KB of Markdown: a heading, paragraphs, a task list, a code block.
std::string sample_markdown(int n) {
    std::string text = "# Meeting notes " + std::to_string(n) + "\n\n";
    for (int i = 0; i < 17; ++i)
        text += "Paragraph " + std::to_string(i) +
                " talks about the plan for the next release, the open questions and who follows up on them. #work\n\n";
    for (int i = 0; i < 5; ++i) text += std::string(i % 2 ? "- [x] " : "- [ ] ") + "Follow-up item " + std::to_string(i) + "\n";
    text += "\n```cpp\nfor (int i = 0; i < n; ++i) {\n    total += values[i];\n}\n```\n";
    return text;
}

// `cat` of every file, its output to /dev/null.
bool run_cat(const std::vector<std::string>& files) {
    std::vector<std::string> argv = {"cat"};
    argv.insert(argv.end(), files.begin(), files.end());
    return dovu::bench::run_quietly(argv) == 0;
}

// One transaction inserting the bodies (with the paths when given) into a
// fresh file; `store_journal` sets the note store's journal first.
bool bare_insert(const fs::path& file, const std::vector<std::string>& bodies, const std::vector<std::string>* paths,
                 bool store_journal) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK)
        return false;
    // The store copies the log back into the file on a thread of its own,
    // after the batch: here the log is not copied back at the commit nor at
    // closing either, and the copying stays out of both sides.
    bool ok = !store_journal ||
              (sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA wal_autocheckpoint = 0",
                            nullptr, nullptr, nullptr) == SQLITE_OK &&
               sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr) == SQLITE_OK);
    ok = ok && sqlite3_exec(db,
                            paths ? "CREATE TABLE notes (id INTEGER PRIMARY KEY, path TEXT NOT NULL, body TEXT NOT NULL)"
                                  : "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT NOT NULL)",
                            nullptr, nullptr, nullptr) == SQLITE_OK;
    ok = ok && sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* stmt = nullptr;
    ok = ok && sqlite3_prepare_v2(db, paths ? "INSERT INTO notes (body, path) VALUES (?, ?)" : "INSERT INTO notes (body) VALUES (?)",
                                  -1, &stmt, nullptr) == SQLITE_OK;
    for (std::size_t i = 0; i < bodies.size() && ok; ++i) {
        sqlite3_reset(stmt);
        sqlite3_bind_text(stmt, 1, bodies[i].data(), static_cast<int>(bodies[i].size()), SQLITE_STATIC);
        if (paths)
            sqlite3_bind_text(stmt, 2, (*paths)[i].data(), static_cast<int>((*paths)[i].size()), SQLITE_STATIC);
        ok = sqlite3_step(stmt) == SQLITE_DONE;
    }
    sqlite3_finalize(stmt);
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close_v2(db);
    return ok;
}

// The reference of the import through the settings page: one walk of the
// vault reading every Markdown file, then one transaction inserting the
// documents' JSON and paths as the store keeps them.
bool walk_read_insert(const fs::path& vault, const fs::path& file, const std::vector<std::string>& json_bodies,
                      const std::vector<std::string>& paths) {
    std::vector<std::string> read;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(vault, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file(ec) || it->path().extension() != ".md") continue;
        std::ifstream in(it->path(), std::ios::binary);
        read.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (ec || read.size() != json_bodies.size()) return false;
    return bare_insert(file, json_bodies, &paths, true);
}

// The import as the settings page makes it, into the store in `data`: the
// folder chosen, the scan on the page's pool, the batch applied on this
// thread; the milliseconds until the page said the notes were added (none on
// failure).
std::optional<double> import_through_page(const fs::path& vault, const fs::path& data, int count) {
    auto store = dovu::open_note_store(data);
    if (!store) return std::nullopt;
    dovu::jobs::BackgroundJobs jobs{2};
    std::size_t imported = 0;
    dovu::ui::SettingsPage::Hooks hooks;
    hooks.apply_theme = [](bool) {};
    hooks.retranslate = [] {};
    hooks.set_status = [](std::optional<std::string>) {};
    hooks.notes_imported = [&](const std::vector<dovu::Uuid>& ids) { imported = ids.size(); };
    hooks.changed = [] {};
    hooks.section_left = [] {};
    hooks.system_language = [] { return dovu::Language::English; };
    dovu::ui::SettingsPage page(*store, jobs, false, std::move(hooks));
    std::optional<double> ms;
    const double taken = time_ms([&] {
        if (!page.begin_import()) return;
        page.folder_chosen(vault);
        jobs.wait_idle();
        jobs.drain();
    });
    if (imported == static_cast<std::size_t>(count)) ms = taken;
    return ms;
}

// The resident memory of this process in MB.
double own_resident_mb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) return static_cast<double>(std::strtoul(line.c_str() + 6, nullptr, 10)) / 1024.0;
    }
    return 0;
}

// Runs `work` in a child process and gives back the number it returns
// (negative on failure).
template <class Work>
double in_child(Work&& work) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        ::close(fds[0]);
        const double value = work();
        (void)!::write(fds[1], &value, sizeof value);
        ::_exit(0);
    }
    ::close(fds[1]);
    double value = -1;
    if (::read(fds[0], &value, sizeof value) != static_cast<ssize_t>(sizeof value)) value = -1;
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return value;
}

// Imports `vault` into a fresh store in `data` as the window does and gives
// the resident memory after it; with `give_back` the scan's memory is given
// back to the system first.
double import_and_measure(const fs::path& vault, const fs::path& data, bool give_back, int count) {
    auto store = dovu::open_note_store(data);
    if (!store) return -1;
    std::optional<dovu::Result<dovu::ScannedVault>> scanned;
    std::thread([&] { scanned.emplace(dovu::scan_obsidian_vault(vault)); }).join();
    if (!*scanned) return -1;
    auto created = dovu::import_notes(*store, std::move((*scanned)->notes));
    if (!created || created->size() != static_cast<std::size_t>(count)) return -1;
    scanned.reset();
    if (give_back) dovu::platform::return_free_memory();
    return own_resident_mb();
}

}  // namespace

int main(int argc, char** argv) {
    const dovu::bench::Options options(argc, argv, {"--rounds", "--files", "--memory-rounds"});
    const int memory_rounds = options.count("--memory-rounds", 10);
    const int rounds = options.count("--rounds", 11);
    const int count = options.count("--files", 10'000);
    const dovu::bench::TempFolder temp;
    const fs::path& dir = temp.path();
    const fs::path vault = dir / "vault";
    std::vector<std::string> files;
    std::vector<std::string> bodies;
    std::size_t bytes = 0;
    for (int i = 0; i < count; ++i) {
        const fs::path folder = vault / ("area " + std::to_string(i % 10)) / ("topic " + std::to_string(i / 10 % 10));
        fs::create_directories(folder);
        const fs::path file = folder / ("note " + std::to_string(i) + ".md");
        bodies.push_back(sample_markdown(i));
        std::ofstream(file, std::ios::binary) << bodies.back();
        bytes += bodies.back().size();
        files.push_back(file.string());
    }
    // What the import stores for each file: the document's JSON and the
    // canonical path, in the order of the import.
    std::vector<std::string> json_bodies;
    std::vector<std::string> paths;
    std::size_t json_bytes = 0;
    {
        auto scanned = dovu::scan_obsidian_vault(vault);
        if (!scanned) return 1;
        for (const dovu::ImportedNote& note : scanned->notes) {
            json_bodies.push_back(dovu::document_to_json(note.document));
            json_bytes += json_bodies.back().size();
            paths.push_back(note.path.string());
        }
    }
    std::printf("%d files, %zu bytes of Markdown, %zu bytes of document JSON, %d rounds\n", count, bytes, json_bytes,
                rounds);

    int status = 0;
    dovu::ui::set_app_preferences(dovu::default_preferences());
    std::vector<double> ours, cat, bare, bare_json, scans, batches, page, walked;
    (void)run_cat(files);  // the page cache is warm for every side
    for (int round = 0; round < rounds; ++round) {
        const fs::path data = dir / ("data-" + std::to_string(round));
        fs::create_directories(data);
        auto run_ours = [&] {
            // The store is closed before the next side starts, so that its
            // copying of the log into the file runs while nothing is timed.
            auto store = dovu::open_note_store(data);
            if (!store) {
                status = 1;
                return;
            }
            ours.push_back(time_ms([&] {
                std::optional<dovu::Result<dovu::ScannedVault>> scan_result;
                scans.push_back(time_ms([&] { scan_result.emplace(dovu::scan_obsidian_vault(vault)); }));
                auto& scanned = *scan_result;
                if (!scanned) {
                    status = 1;
                    return;
                }
                batches.push_back(time_ms([&] {
                    auto created = dovu::import_notes(*store, std::move(scanned->notes));
                    if (!created || created->size() != static_cast<std::size_t>(count)) status = 1;
                }));
            }));
        };
        auto run_cat_side = [&] { cat.push_back(time_ms([&] { if (!run_cat(files)) status = 1; })); };
        const fs::path bare_file = dir / ("bare-" + std::to_string(round) + ".sqlite3");
        auto run_bare = [&] {
            bare.push_back(time_ms([&] { if (!bare_insert(bare_file, bodies, nullptr, false)) status = 1; }));
        };
        const fs::path json_file = dir / ("bare-json-" + std::to_string(round) + ".sqlite3");
        auto run_bare_json = [&] {
            bare_json.push_back(time_ms([&] { if (!bare_insert(json_file, json_bodies, &paths, true)) status = 1; }));
        };
        const fs::path page_data = dir / ("page-data-" + std::to_string(round));
        fs::create_directories(page_data);
        auto run_page = [&] {
            if (auto ms = import_through_page(vault, page_data, count)) page.push_back(*ms);
            else status = 1;
        };
        const fs::path walked_file = dir / ("walked-" + std::to_string(round) + ".sqlite3");
        auto run_walked = [&] {
            walked.push_back(time_ms([&] { if (!walk_read_insert(vault, walked_file, json_bodies, paths)) status = 1; }));
        };
        dovu::bench::in_turns(static_cast<std::size_t>(round), run_page, run_walked, run_ours, run_cat_side, run_bare,
                              run_bare_json);
        std::error_code ec;
        fs::remove_all(data, ec);
        fs::remove_all(page_data, ec);
        for (const fs::path& file : {bare_file, json_file, walked_file}) {
            for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(file.string() + suffix, ec);
        }
    }
    const double markdown_reference = std::max(median(cat), median(bare));
    const double json_reference = std::max(median(cat), median(bare_json));
    std::printf("import through the settings page      %9.2f ms\n"
                "one walk, read and insert transaction %9.2f ms (the same files read, the same JSON and paths "
                "inserted with the store's journal)\n"
                "ratio to the walk, read and insert    %9.2fx (goal 1.5)\n",
                median(page), median(walked), median(page) / median(walked));
    std::printf("import vault, the core's calls        %9.2f ms (of which the walk, reading and Markdown %.2f ms, "
                "the batch %.2f ms)\n"
                "cat to /dev/null                      %9.2f ms\n"
                "bare SQLite batch, Markdown bodies    %9.2f ms\n"
                "bare SQLite batch, JSON and paths     %9.2f ms (the store's journal)\n"
                "ratio to the larger of cat and the JSON batch     %.2fx (goal 1.5)\n"
                "ratio to the larger of cat and the Markdown batch %.2fx\n"
                "load %s\n",
                median(ours), median(scans), median(batches), median(cat), median(bare), median(bare_json), median(ours) / json_reference,
                median(ours) / markdown_reference, dovu::bench::load_average().c_str());

    std::vector<double> given_back, kept, restarted;
    for (int round = 0; round < memory_rounds; ++round) {
        const fs::path data = dir / ("memory-" + std::to_string(round));
        const fs::path other = dir / ("memory-kept-" + std::to_string(round));
        fs::create_directories(data);
        fs::create_directories(other);
        auto side_given_back = [&] { given_back.push_back(in_child([&] { return import_and_measure(vault, data, true, count); })); };
        auto side_kept = [&] { kept.push_back(in_child([&] { return import_and_measure(vault, other, false, count); })); };
        dovu::bench::in_turns(static_cast<std::size_t>(round), side_given_back, side_kept);
        restarted.push_back(in_child([&] {
            // As the window does once its start's work is done.
            auto store = dovu::open_note_store(data);
            dovu::platform::return_free_memory();
            return store && store->notes().size() == static_cast<std::size_t>(count) ? own_resident_mb() : -1.0;
        }));
        std::error_code ec;
        fs::remove_all(data, ec);
        fs::remove_all(other, ec);
    }
    for (const auto* side : {&given_back, &kept, &restarted})
        for (double v : *side)
            if (v < 0) status = 1;
    if (memory_rounds > 0) {
        std::printf("memory kept after the import (median of %d rounds): %.1f MB; keeping what the scan left free "
                    "%.1f MB; a restart on the same store %.1f MB; ratio %.2fx (keeping: %.2fx; goal 1.2)\n"
                    "load %s\n",
                    memory_rounds, median(given_back), median(kept), median(restarted),
                    median(given_back) / median(restarted), median(kept) / median(restarted),
                    dovu::bench::load_average().c_str());
    }

    if (status != 0) std::fprintf(stderr, "a run failed\n");
    return status;
}
