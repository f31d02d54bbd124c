// A line of 1,000,000 characters without a break opportunity in the block
// editor (offscreen, the real workspace and editor view, saving to the real
// store), beside the same 1,000,000 characters in lines of 80:
//
// - Paste: Ctrl+V of the text at the end of a paragraph, then one key typed,
//   until the block is painted (shown_ms) and until the typed key is in the
//   store's file (stored_ms). Goal: both within 2 s.
// - Open: from selecting a note that holds the text until its blocks are
//   painted. Goal: within 2 s.
// - Keystroke: one key typed near the start of the text until the block is
//   repainted (the note saved on the way). Goal: within a frame, 16 ms.
//
// Each iteration runs one round of both sides, in alternating order; the
// counters are the medians, their ratio and the goal.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QMimeData>
#include <QTest>
#include <QTextEdit>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_support.hpp"
#include "paint_watch.hpp"
#include "launch/launch.hpp"
#include "store/store.hpp"
#include "ui/editor/editor_view.hpp"
#include "ui/workspace.hpp"

namespace fs = std::filesystem;
using namespace dovu;

namespace {

constexpr std::size_t kCharacters = 1'000'000;
constexpr std::size_t kLineLength = 80;
constexpr int kWidth = 820;
constexpr int kHeight = 700;

// The text as one line, or as lines of 80 (the same characters: the line
// breaks stand in for some of them).
std::string text_of(bool one_line) {
    std::string text;
    text.reserve(kCharacters);
    for (std::size_t i = 0; i < kCharacters; ++i)
        text.push_back(!one_line && i % (kLineLength + 1) == kLineLength ? '\n' : 'w');
    return text;
}

// The blocks a note holding the text has: one per line.
std::vector<Block> blocks_of(const std::string& text) {
    std::vector<Block> blocks;
    std::size_t start = 0;
    while (true) {
        const std::size_t nl = text.find('\n', start);
        blocks.push_back(new_text_block(TextStyle(TextStyle::Kind::Paragraph),
                                        text.substr(start, nl == std::string::npos ? std::string::npos : nl - start),
                                        {}, {}));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return blocks;
}

struct Side {
    std::string text;
    Uuid pasted;  // a paragraph "ab" that the text is pasted into
    fs::path pasted_path;
    Uuid holding;  // a note that holds the text
    fs::path holding_path;
};

struct Bench {
    dovu::bench::TempFolder temp;
    fs::path data;
    std::unique_ptr<ui::Workspace> workspace;
    std::unique_ptr<QWidget> window;
    ui::EditorView* view = nullptr;
    Uuid empty;
    fs::path empty_path;
    Side line;
    Side lines;
    sqlite3* reader = nullptr;
    bench::PaintWatch watch;

    bool make() {
        data = temp.path() / "data";
        fs::create_directories(data);
        auto store = open_note_store(data);
        if (!store) return false;
        auto note = [&](const std::string& name, Uuid& id, fs::path& path) {
            std::ofstream(temp.path() / name) << "";
            auto made = create_note_for_path(*store, (temp.path() / name).string());
            if (!made) return false;
            id = made->id;
            path = made->path;
            return true;
        };
        if (!note("empty.md", empty, empty_path)) return false;
        int n = 0;
        for (auto [side, one] : {std::pair{&line, true}, std::pair{&lines, false}}) {
            side->text = text_of(one);
            if (!note("pasted" + std::to_string(n) + ".md", side->pasted, side->pasted_path) ||
                !note("holding" + std::to_string(n) + ".md", side->holding, side->holding_path))
                return false;
            if (!save_note_document(*store, side->holding, Document{blocks_of(side->text)})) return false;
            ++n;
        }
        auto claimed = launch::claim_instance(data, std::nullopt);
        if (!claimed || !claimed->has_value()) return false;
        workspace = std::make_unique<ui::Workspace>(std::move(*store), std::move(**claimed), data, false,
                                                    WindowSize{1060, 720});
        window = std::make_unique<QWidget>();
        window->resize(kWidth, kHeight);
        view = new ui::EditorView(window.get());
        view->setGeometry(0, 0, kWidth, kHeight);
        ui::EditorView* v = view;
        workspace->selection().set_editor_host(v);
        workspace->set_view_listener([this, v] { v->set_editor(workspace->selection().editor()); });
        window->show();
        QApplication::setActiveWindow(window.get());
        qApp->installEventFilter(&watch);
        return sqlite3_open_v2((data / "dovu.sqlite3").c_str(), &reader, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK;
    }
    ~Bench() {
        if (workspace) workspace->set_view_listener({});
        if (view != nullptr) view->set_editor(nullptr);
        workspace.reset();
        window.reset();
        if (reader != nullptr) sqlite3_close(reader);
    }
    void select(const Uuid& id, const fs::path& path) {
        workspace->selection().select_note(id, path);
        QCoreApplication::processEvents();
    }
    // Whether the note's stored body holds `marker`, read from the file by a
    // connection of its own.
    bool stored_holds(const Uuid& id, const std::string& marker) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(reader, "SELECT instr(body, ?) > 0 FROM notes WHERE id = ?", -1, &stmt, nullptr);
        sqlite3_bind_text(stmt, 1, marker.data(), static_cast<int>(marker.size()), SQLITE_TRANSIENT);
        sqlite3_bind_blob(stmt, 2, id.bytes().data(), static_cast<int>(id.bytes().size()), SQLITE_TRANSIENT);
        const bool holds = sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_int(stmt, 0) == 1;
        sqlite3_finalize(stmt);
        return holds;
    }
    QWidget* caret_in(std::size_t block, std::size_t offset) {
        QApplication::setActiveWindow(window.get());
        workspace->selection().editor()->place_caret(block, offset);
        view->render_now();
        QCoreApplication::processEvents();
        QWidget* focus = QApplication::focusWidget();
        return qobject_cast<QTextEdit*>(focus) != nullptr ? focus : nullptr;
    }
};

Bench* g = nullptr;

struct PasteTimes {
    double shown = -1;
    double stored = -1;
};

PasteTimes paste(Side& side, std::size_t round) {
    g->select(g->empty, g->empty_path);
    if (!save_note_document(g->workspace->store(), side.pasted,
                            Document{{new_text_block(TextStyle(TextStyle::Kind::Paragraph), "ab", {}, {})}}))
        return {};
    g->select(side.pasted, side.pasted_path);
    QWidget* focus = g->caret_in(0, 2);
    if (focus == nullptr) return {};
    auto* data = new QMimeData;
    data->setText(QString::fromStdString(side.text));
    QGuiApplication::clipboard()->setMimeData(data);
    QCoreApplication::processEvents();
    // A key of its own each round, so that the store is read for this one.
    const char key = static_cast<char>('a' + round % 26);
    const std::string marker = std::string("ww") + key;
    g->watch.arm(g->view);
    const auto start = bench::SteadyClock::now();
    QTest::keyClick(focus, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClicks(QApplication::focusWidget(), QString(QChar(key)));
    PasteTimes times;
    if (!g->watch.wait(std::chrono::seconds(120))) return times;
    times.shown = bench::ms(g->watch.when() - start);
    QElapsedTimer limit;
    limit.start();
    while (!g->stored_holds(side.pasted, marker)) {
        if (limit.elapsed() > 20'000) {
            const std::string& now = g->workspace->selection().editor()->blocks().back().block.as_text()->text;
            std::fprintf(stderr, "not stored: the editor's last block ends with \"%s\"\n",
                         now.substr(now.size() - std::min<std::size_t>(now.size(), 12)).c_str());
            return times;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    times.stored = bench::ms(bench::SteadyClock::now() - start);
    return times;
}

double open(Side& side) {
    g->select(g->empty, g->empty_path);
    g->watch.arm(g->view);
    const auto start = bench::SteadyClock::now();
    g->workspace->selection().select_note(side.holding, side.holding_path);
    if (!g->watch.wait(std::chrono::seconds(120))) return -1;
    return bench::ms(g->watch.when() - start);
}

// The note that holds the text is selected (as a person has it open), then
// one key near its start.
double key(Side& side) {
    g->select(side.holding, side.holding_path);
    QWidget* focus = g->caret_in(0, 3);
    if (focus == nullptr) return -1;
    g->watch.arm(g->view);
    const auto start = bench::SteadyClock::now();
    QTest::keyClick(focus, Qt::Key_X);
    if (!g->watch.wait(std::chrono::seconds(120))) return -1;
    return bench::ms(g->watch.when() - start);
}

void count(benchmark::State& state, const std::string& what, const std::vector<double>& one,
           const std::vector<double>& eighty, double goal) {
    bench::count_medians(state, what + "_one_line_ms", one, what + "_lines_of_80_ms", eighty, what + "_ratio");
    state.counters[what + "_goal_ms"] = goal;
}

void LongLinePaste(benchmark::State& state) {
    std::vector<double> shown_one, shown_80, stored_one, stored_80;
    std::size_t round = 0;
    for (auto _ : state) {
        PasteTimes a, b;
        bench::in_turns(round, [&] { a = paste(g->line, round); }, [&] { b = paste(g->lines, round); });
        ++round;
        if (a.stored < 0 || b.stored < 0) {
            state.SkipWithError("a paste was not shown and stored within 120 s");
            return;
        }
        shown_one.push_back(a.shown);
        shown_80.push_back(b.shown);
        stored_one.push_back(a.stored);
        stored_80.push_back(b.stored);
    }
    count(state, "shown", shown_one, shown_80, 2000);
    count(state, "stored", stored_one, stored_80, 2000);
    state.counters["characters"] = kCharacters;
}

// Rounds of one measure on both sides in alternating order.
void compare(benchmark::State& state, double (*measure)(Side&), const std::string& what, double goal,
             const char* failure) {
    std::vector<double> one, eighty;
    std::size_t round = 0;
    for (auto _ : state) {
        double a = 0, b = 0;
        bench::in_turns(round++, [&] { a = measure(g->line); }, [&] { b = measure(g->lines); });
        if (a < 0 || b < 0) {
            state.SkipWithError(failure);
            return;
        }
        one.push_back(a);
        eighty.push_back(b);
    }
    count(state, what, one, eighty, goal);
}

void LongLineOpen(benchmark::State& state) {
    compare(state, open, "open", 2000, "a note was not painted within 120 s");
}

void LongLineKeystroke(benchmark::State& state) {
    compare(state, key, "key", 16, "a key was not painted within 120 s");
}

}  // namespace

BENCHMARK(LongLinePaste)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(LongLineOpen)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(LongLineKeystroke)->Unit(benchmark::kMillisecond)->Iterations(11);

int main(int argc, char** argv) {
    const bench::OffscreenApp app(argv[0]);
    Bench bench;
    if (!bench.make()) return 1;
    g = &bench;
    std::printf("load average before: %s\n", bench::load_average().c_str());
    const int status = bench::run_benchmarks(argc, argv);
    std::printf("load average after: %s\n", bench::load_average().c_str());
    g = nullptr;
    return status;
}
