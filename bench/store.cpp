// Note store benchmarks, each beside a bare SQLite reference in the same run:
//   open+load of 10,000 notes (~2 KB body each)  vs  SELECT of the same rows
//   saving one changed note among them            vs  one bare UPDATE of its body
// The ratios printed at the end show the overhead of our own code.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "document/document_json.hpp"
#include "store/store.hpp"

namespace {

namespace fs = std::filesystem;
constexpr int kNotes = 10000;

// A document whose JSON is about 2 KB: a heading, paragraphs, a task list,
// a code block and some colour spans.
dovu::Document sample_document(int n) {
    using namespace dovu;
    Document doc;
    auto text = [](TextStyle style, std::string t) {
        TextBlock b;
        b.style = style;
        b.text = std::move(t);
        return Block(std::move(b));
    };
    doc.blocks.push_back(text(TextStyle::Kind::Heading1, "Meeting notes " + std::to_string(n)));
    for (int i = 0; i < 6; ++i) {
        TextBlock p;
        p.text = "Paragraph " + std::to_string(i) +
                 " talks about the plan for the next release, the open questions and who follows up on them.";
        p.colors.push_back(ColorSpan{Range{0, 9}, TextColors{PaletteColor::Red, std::nullopt}});
        p.colors.push_back(ColorSpan{Range{20, 30}, TextColors{std::nullopt, PaletteColor::Blue}});
        doc.blocks.push_back(std::move(p));
    }
    for (int i = 0; i < 5; ++i) doc.blocks.push_back(text(TextStyle::task(i % 2 == 0), "Follow-up item #" + std::to_string(i)));
    TextBlock code;
    code.style = TextStyle::Kind::Code;
    code.text = "for (int i = 0; i < n; ++i) {\n    total += values[i];\n}\nreturn total;";
    code.code_language = "cpp";
    doc.blocks.push_back(std::move(code));
    return doc;
}

struct Fixture {
    fs::path dir;
    fs::path file;
    Fixture() {
        char pattern[] = "/tmp/dovu-bench-store-XXXXXX";
        dir = ::mkdtemp(pattern);
        file = dir / "dovu.sqlite3";
        auto store = dovu::open_note_store(dir);
        if (!store) std::abort();
        std::vector<dovu::ImportedNote> items;
        items.reserve(kNotes);
        for (int i = 0; i < kNotes; ++i) {
            items.push_back({dir / "vault" / ("note " + std::to_string(i) + ".md"), std::nullopt, std::nullopt,
                             sample_document(i)});
        }
        auto ids = dovu::import_notes(*store, std::move(items));
        if (!ids || ids->size() != kNotes) std::abort();
        std::fprintf(stderr, "fixture: %d notes, body of note 0: %zu bytes, file %ju bytes\n", kNotes,
                     dovu::document_to_json(store->notes()[0].document).size(),
                     static_cast<std::uintmax_t>(fs::file_size(file)));
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_OpenAndLoadAllNotes(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        auto store = dovu::open_note_store(f.dir);
        if (!store || store->notes().size() != kNotes) state.SkipWithError("open failed");
        benchmark::DoNotOptimize(store);
    }
}
BENCHMARK(BM_OpenAndLoadAllNotes)->Unit(benchmark::kMillisecond);

// Reference: open the file and read the same rows (each note's columns and
// its linked paths) with the same two statements, parsing nothing.
void BM_BareSqliteSelect(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(f.file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        sqlite3_stmt* notes = nullptr;
        sqlite3_stmt* paths = nullptr;
        sqlite3_prepare_v2(db, "SELECT id, alias, body, favorite, structured, icon FROM notes ORDER BY rowid", -1,
                           &notes, nullptr);
        sqlite3_prepare_v2(db, "SELECT path FROM note_paths WHERE note_id = ? ORDER BY rowid", -1, &paths, nullptr);
        std::vector<std::string> bodies;
        bodies.reserve(kNotes);
        while (sqlite3_step(notes) == SQLITE_ROW) {
            sqlite3_reset(paths);
            sqlite3_bind_blob(paths, 1, sqlite3_column_blob(notes, 0), sqlite3_column_bytes(notes, 0), SQLITE_TRANSIENT);
            while (sqlite3_step(paths) == SQLITE_ROW) {
                benchmark::DoNotOptimize(std::string(reinterpret_cast<const char*>(sqlite3_column_text(paths, 0))));
            }
            bodies.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(notes, 2)),
                                static_cast<size_t>(sqlite3_column_bytes(notes, 2)));
        }
        sqlite3_finalize(paths);
        sqlite3_finalize(notes);
        sqlite3_close_v2(db);
        if (bodies.size() != kNotes) state.SkipWithError("select failed");
        benchmark::DoNotOptimize(bodies);
    }
}
BENCHMARK(BM_BareSqliteSelect)->Unit(benchmark::kMillisecond);

void BM_SaveOneChangedNote(benchmark::State& state) {
    Fixture& f = fixture();
    auto store = dovu::open_note_store(f.dir);
    if (!store) {
        state.SkipWithError("open failed");
        return;
    }
    const dovu::Note& target = store->notes()[kNotes / 2];
    const dovu::Uuid id = target.id;
    dovu::Document doc = target.document;
    int n = 0;
    for (auto _ : state) {
        doc.blocks[1].as_text()->text.back() = (++n % 2) ? '!' : '.';
        auto saved = dovu::save_note_document(*store, id, doc);
        if (!saved) state.SkipWithError("save failed");
    }
}
BENCHMARK(BM_SaveOneChangedNote)->Unit(benchmark::kMillisecond);

// Reference: the one UPDATE that saving issues, with ready-made JSON.
void BM_BareSqliteUpdate(benchmark::State& state) {
    Fixture& f = fixture();
    auto store = dovu::open_note_store(f.dir);
    if (!store) {
        state.SkipWithError("open failed");
        return;
    }
    const dovu::Note& target = store->notes()[kNotes / 2];
    dovu::Document doc = target.document;
    doc.blocks[1].as_text()->text.back() = '!';
    const std::string json_a = dovu::document_to_json(doc);
    doc.blocks[1].as_text()->text.back() = '.';
    const std::string json_b = dovu::document_to_json(doc);
    sqlite3* db = nullptr;
    sqlite3_open_v2(f.file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    int n = 0;
    for (auto _ : state) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, "UPDATE notes SET body = ?, structured = 1 WHERE id = ?", -1, &stmt, nullptr);
        const std::string& json = (++n % 2) ? json_a : json_b;
        sqlite3_bind_text(stmt, 1, json.data(), static_cast<int>(json.size()), SQLITE_TRANSIENT);
        sqlite3_bind_blob(stmt, 2, target.id.bytes().data(), 16, SQLITE_TRANSIENT);
        if (sqlite3_step(stmt) != SQLITE_DONE) state.SkipWithError("update failed");
        sqlite3_finalize(stmt);
    }
    sqlite3_close_v2(db);
}
BENCHMARK(BM_BareSqliteUpdate)->Unit(benchmark::kMillisecond);

// Prints the usual table and remembers each benchmark's mean real time.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) times[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [&](const char* ours, const char* reference) {
        auto a = reporter.times.find(ours);
        auto b = reporter.times.find(reference);
        if (a == reporter.times.end() || b == reporter.times.end() || b->second <= 0) return;
        std::printf("ratio %s / %s = %.2f\n", ours, reference, a->second / b->second);
    };
    ratio("BM_OpenAndLoadAllNotes", "BM_BareSqliteSelect");
    ratio("BM_SaveOneChangedNote", "BM_BareSqliteUpdate");
    benchmark::Shutdown();
    return 0;
}
