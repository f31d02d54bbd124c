// Importing an Obsidian vault of 10,000 Markdown files of about 2 KB in
// nested folders, from the walk until the batch is stored in a fresh note
// store, beside two references over the same files, interleaved over rounds
// (medians printed):
//   `cat` of every file to /dev/null (one process, started with posix_spawn);
//   one bare SQLite transaction inserting the same bodies into a fresh file.
// The ratio is to the larger of the two.
//
//   bench_vault_import [--rounds N] [--files N]

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "store/store.hpp"
#include "store/vault_scan.hpp"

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

bool bare_insert(const fs::path& file, const std::vector<std::string>& bodies) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK)
        return false;
    bool ok = sqlite3_exec(db, "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT NOT NULL)", nullptr, nullptr,
                           nullptr) == SQLITE_OK;
    ok = ok && sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* stmt = nullptr;
    ok = ok && sqlite3_prepare_v2(db, "INSERT INTO notes (body) VALUES (?)", -1, &stmt, nullptr) == SQLITE_OK;
    for (const std::string& body : bodies) {
        if (!ok) break;
        sqlite3_reset(stmt);
        sqlite3_bind_text(stmt, 1, body.data(), static_cast<int>(body.size()), SQLITE_STATIC);
        ok = sqlite3_step(stmt) == SQLITE_DONE;
    }
    sqlite3_finalize(stmt);
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close_v2(db);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const dovu::bench::Options options(argc, argv, {"--rounds", "--files"});
    const int rounds = options.count("--rounds", 9);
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
    std::printf("%d files, %zu bytes of Markdown, %d rounds\n", count, bytes, rounds);

    int status = 0;
    std::vector<double> ours, cat, bare, scans;
    (void)run_cat(files);  // the page cache is warm for every side
    for (int round = 0; round < rounds; ++round) {
        const fs::path data = dir / ("data-" + std::to_string(round));
        fs::create_directories(data);
        auto store = dovu::open_note_store(data);
        if (!store) return 1;
        auto run_ours = [&] {
            ours.push_back(time_ms([&] {
                std::optional<dovu::Result<std::vector<dovu::ImportedNote>>> scan_result;
                scans.push_back(time_ms([&] { scan_result.emplace(dovu::scan_obsidian_vault(vault)); }));
                auto& scanned = *scan_result;
                if (!scanned) {
                    status = 1;
                    return;
                }
                auto created = dovu::import_notes(*store, std::move(*scanned));
                if (!created || created->size() != static_cast<std::size_t>(count)) status = 1;
            }));
        };
        auto run_cat_side = [&] { cat.push_back(time_ms([&] { if (!run_cat(files)) status = 1; })); };
        const fs::path bare_file = dir / ("bare-" + std::to_string(round) + ".sqlite3");
        auto run_bare = [&] { bare.push_back(time_ms([&] { if (!bare_insert(bare_file, bodies)) status = 1; })); };
        dovu::bench::in_turns(static_cast<std::size_t>(round), run_ours, run_cat_side, run_bare);
        std::error_code ec;
        fs::remove_all(data, ec);
        fs::remove(bare_file, ec);
    }
    const double reference = std::max(median(cat), median(bare));
    std::printf("import vault      %9.2f ms (of which the walk, reading and Markdown %.2f ms)\n"
                "cat to /dev/null  %9.2f ms\nbare SQLite batch %9.2f ms\n"
                "ratio to the larger reference %.2fx (goal 1.5), load %s\n",
                median(ours), median(scans), median(cat), median(bare), median(ours) / reference,
                dovu::bench::load_average().c_str());

    if (status != 0) std::fprintf(stderr, "a run failed\n");
    return status;
}
