// The rescue of a store whose file another program replaced, at 100,000
// notes: how long the look that finds it (the window's poll, on the UI
// thread) takes, from the moment it finds the file replaced until the store
// goes on in its kept copy. Keys typed meanwhile wait for it: the slowest
// key echo during a rescue is at least this long. Two ways the file is
// replaced: another store renamed over it (the kept copy is copied from the
// connection's pages), and another store written into it in place, as `cp`
// does (the kept copy is written from the notes held in memory). Each round
// starts from a fresh copy of one filled data folder; medians printed.
//
//   bench_rescue [--rounds N] [--notes N]

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "sample_notes.hpp"
#include "store/store.hpp"

namespace {

namespace fs = std::filesystem;
using dovu::bench::median;
using dovu::bench::time_ms;

// A file in `folder` written over `to` in place (the same file, cut and
// written again), or renamed over it.
void put_other_file(const fs::path& other, const fs::path& to, bool in_place) {
    if (in_place) {
        fs::copy_file(other, to, fs::copy_options::overwrite_existing);
    } else {
        fs::copy_file(other, to.string() + ".incoming", fs::copy_options::overwrite_existing);
        fs::rename(to.string() + ".incoming", to);
    }
}

}  // namespace

int main(int argc, char** argv) {
    using namespace dovu;
    int rounds = 5;
    int notes = 100'000;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--rounds") rounds = std::atoi(argv[i + 1]);
        if (flag == "--notes") notes = std::atoi(argv[i + 1]);
    }
    const fs::path root = fs::temp_directory_path() / ("dovu-bench-rescue-" + std::to_string(::getpid()));
    const fs::path filled = root / "filled";
    const fs::path other = root / "other";
    fs::create_directories(filled);
    fs::create_directories(other);
    std::printf("filling %d notes...\n", notes);
    if (!bench::fill_store(filled, notes)) return 1;
    // The other program's file: a small valid store.
    if (!bench::fill_store(other, 10)) return 1;

    for (const bool in_place : {false, true}) {
        std::vector<double> looks;
        for (int round = 0; round < rounds; ++round) {
            const fs::path data = root / ("round-" + std::to_string(round));
            fs::remove_all(data);
            fs::copy(filled, data, fs::copy_options::recursive);
            auto store = open_note_store(data);
            if (!store) {
                std::fprintf(stderr, "open: %s\n", store.error().one_line().c_str());
                return 1;
            }
            put_other_file(other / "dovu.sqlite3", data / "dovu.sqlite3", in_place);
            Status rescued;
            looks.push_back(time_ms([&] { rescued = check_store_in_place(*store); }));
            if (!rescued || !store_health(*store).kept) {
                std::fprintf(stderr, "the rescue failed: %s\n",
                             rescued ? "no kept copy" : rescued.error().one_line().c_str());
                return 1;
            }
            store = fail("closed");
            fs::remove_all(data);
        }
        std::printf("%-34s median %8.1f ms  slowest %8.1f ms  (%d notes, %d rounds, load %s)\n",
                    in_place ? "written into in place:" : "renamed over:", median(looks),
                    *std::max_element(looks.begin(), looks.end()), notes, rounds, bench::load_average().c_str());
    }
    fs::remove_all(root);
    return 0;
}
