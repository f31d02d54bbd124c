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
//
// Then the same as a person sees it, from outside the process: the real dovu
// on an X server of this benchmark's own (Xvfb), started on a data folder
// whose note holds the text, with the note's file on the command line (as a
// file manager opens it), and real keys through XTEST:
//
// - open: from exec until the editor shows a page of text and its pixels
//   stand still for 400 ms (the last change wider than a caret), and the
//   same from the window's map (a window is mapped before it is painted).
//   Goal: within 2 s.
// - key: one key typed at the caret (the start of the note) until the
//   editor's pixels change by more than a caret. Goal: within a frame of the
//   lines of 80.
//
// Each round starts both sides in turns; the medians, their ratio and the
// spread are printed beside the goal.
//
//   bench_long_line [--only inside|window] [--window-rounds N (7)] [--keys N (3)]
//                   [--cpus LIST] [--dovu PATH] [Google Benchmark's options]
//
// --cpus starts dovu under `taskset -c LIST`.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QMimeData>
#include <QTest>
#include <QTextEdit>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "bench_support.hpp"
#include "paint_watch.hpp"
#include "launch/launch.hpp"
#include "store/store.hpp"
#include "ui/editor/editor_view.hpp"
#include "ui/workspace.hpp"
#include "x_display.hpp"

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

// ---- The whole program, from outside ------------------------------------------

// The window's first size, and where its editor begins (right of the
// sidebar).
constexpr int kWindowWidth = 1060, kWindowHeight = 720;
constexpr int kEditorX = 270;

struct WindowSide {
    fs::path file;  // the note's file, given on the command line
};

// A data folder whose store holds both notes (one paragraph per line, as
// the in-process cases have them), each with its file beside it holding
// the same text.
bool prepare_window_notes(const fs::path& folder, const fs::path& data, WindowSide& one, WindowSide& eighty) {
    fs::create_directories(data);
    auto store = open_note_store(data);
    if (!store) return false;
    for (auto [side, one_line] : {std::pair{&one, true}, std::pair{&eighty, false}}) {
        const std::string text = text_of(one_line);
        side->file = folder / (one_line ? "one line.md" : "lines of 80.md");
        std::string markdown;
        markdown.reserve(text.size() * 2);
        for (char c : text) {
            markdown.push_back(c);
            if (c == '\n') markdown.push_back('\n');
        }
        std::ofstream(side->file) << markdown;
        auto made = create_note_for_path(*store, side->file.string());
        if (!made || !save_note_document(*store, made->id, Document{blocks_of(text)})) return false;
    }
    return true;
}

struct WindowRun {
    double mapped_ms = -1;  // exec until the window's map
    double drawn_ms = -1;   // exec until the editor's pixels stood still
    std::vector<double> keys_ms;
};

// Whether a picture of the editor shows a page of text: from 2 % to half of
// its pixels dark (the page of either note has about 5 %; the note's title
// and buttons alone well under 1 %; a window not painted yet is all black).
bool shows_text(const std::vector<std::uint8_t>& pixels) {
    std::size_t dark = 0;
    for (std::size_t at = 0; at + 4 <= pixels.size(); at += 4)
        if (int(pixels[at]) + pixels[at + 1] + pixels[at + 2] < 384) ++dark;
    const std::size_t all = pixels.size() / 4;
    return all > 0 && dark * 50 >= all && dark * 2 <= all;
}

double ms_between(bench::Clock::time_point from, bench::Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// One start of dovu on `file`: until drawn, then `keys` keys typed at the
// caret, each until painted; the window closed as a window manager closes
// it. None on a failure (said on stderr).
std::optional<WindowRun> run_window(bench::MapWatcher& watcher, bench::XInput& input, std::vector<std::string> command,
                                    const std::vector<std::string>& env, const fs::path& file, int keys,
                                    std::size_t round) {
    using namespace std::chrono_literals;
    command.push_back(file.string());
    watcher.drain();
    const auto start = bench::Clock::now();
    bench::Child child = bench::spawn(command, env);
    if (child.pid <= 0) return std::nullopt;
    std::optional<WindowRun> out;
    const auto mapped = watcher.wait_for_map(120s);
    const auto origin = mapped ? watcher.window_origin() : std::nullopt;
    if (!origin) {
        std::fprintf(stderr, "dovu's window was not mapped within 120 s\n");
        bench::stop(child);
        return out;
    }
    constexpr int width = kWindowWidth - kEditorX;
    auto grab = [&] {
        return bench::grab_pixels(watcher.connection(), origin->first + kEditorX, origin->second, width, kWindowHeight);
    };
    auto changed = [&](const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
        return bench::differs_beyond_caret(a, b, width);
    };
    WindowRun run;
    run.mapped_ms = ms_between(start, *mapped);
    // Drawn: the last change wider than a caret before 400 ms without one,
    // once the editor shows the note's text (a window can stand still,
    // empty, while the note is read).
    {
        std::vector<std::uint8_t> shown = grab();
        auto drawn = *mapped;
        bool text = shows_text(shown);
        const auto limit = bench::Clock::now() + 120s;
        while ((!text || bench::Clock::now() - drawn < 400ms) && bench::Clock::now() < limit) {
            std::this_thread::sleep_for(2ms);
            std::vector<std::uint8_t> now = grab();
            if (changed(shown, now)) {
                drawn = bench::Clock::now();
                shown = std::move(now);
                text = shows_text(shown);
            }
        }
        if (bench::Clock::now() >= limit) {
            std::fprintf(stderr, "dovu's editor did not show the note and stand still within 120 s\n");
            bench::stop(child);
            return out;
        }
        run.drawn_ms = ms_between(start, drawn);
    }
    input.focus(watcher.window());
    std::this_thread::sleep_for(200ms);
    for (int k = 0; k < keys; ++k) {
        const std::vector<std::uint8_t> before = grab();
        const auto pressed = bench::Clock::now();
        if (!input.tap(static_cast<xcb_keysym_t>('a' + (round * 7 + static_cast<std::size_t>(k)) % 26))) {
            std::fprintf(stderr, "the keyboard has no letter keys\n");
            break;
        }
        std::optional<double> painted;
        while (bench::Clock::now() - pressed < 20s) {
            if (changed(before, grab())) {
                painted = ms_between(pressed, bench::Clock::now());
                break;
            }
        }
        if (!painted) {
            std::fprintf(stderr, "a key was not painted within 20 s\n");
            break;
        }
        run.keys_ms.push_back(*painted);
        // Until the editor is still again (the note saved, the caret's
        // blinking only).
        bench::wait_until_still(grab, changed, 300ms, 20s, 5ms);
    }
    if (static_cast<int>(run.keys_ms.size()) == keys) out = run;
    if (!watcher.request_close() || !bench::wait_until_gone(child, 60s))
        std::fprintf(stderr, "dovu did not end within 60 s of the close request\n");
    bench::stop(child);
    std::this_thread::sleep_for(50ms);
    watcher.drain();
    return out;
}

// A row of the table: the medians of both sides, their ratio, each side's
// spread and the goal.
void print_window_row(const char* what, const std::vector<double>& one, const std::vector<double>& eighty,
                      const char* goal) {
    if (one.empty() || eighty.empty()) {
        std::printf("%-22s no result\n", what);
        return;
    }
    auto spread = [](const std::vector<double>& v) {
        const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
        char text[64];
        std::snprintf(text, sizeof text, "%.1f-%.1f", *lo, *hi);
        return std::string(text);
    };
    const double a = bench::median(one), b = bench::median(eighty);
    std::printf("%-22s %6zu %12.1f %12.1f %8.2fx %16s %16s  %s\n", what, one.size(), a, b, a / b, spread(one).c_str(),
                spread(eighty).c_str(), goal);
}

struct WindowOptions {
    int rounds = 7;
    int keys = 3;
    std::optional<std::string> cpus;
    std::string dovu = DOVU_BINARY_PATH;
};

int run_window_cases(const WindowOptions& options) {
    const bench::TempFolder temp;
    const fs::path data = temp.path() / "data";
    WindowSide one, eighty;
    if (!prepare_window_notes(temp.path(), data, one, eighty)) {
        std::fprintf(stderr, "cannot prepare the notes\n");
        return 1;
    }
    bench::OwnServer server;
    if (!server.start()) return 1;
    bench::MapWatcher watcher(server.display);
    if (!watcher.ok()) {
        std::fprintf(stderr, "cannot watch the X server\n");
        return 1;
    }
    bench::XInput input(watcher.connection());
    if (!input.ok()) {
        std::fprintf(stderr, "the X server has no XTEST extension or keyboard map\n");
        return 1;
    }
    std::vector<std::string> env = server.env;
    bench::set_env(env, "DOVU_DATA_DIR", data.string());
    bench::set_env(env, "LANG", "en_US.UTF-8");
    bench::unset_env(env, "LANGUAGE");
    bench::unset_env(env, "LC_ALL");
    std::vector<std::string> command;
    if (options.cpus) command = {"/usr/bin/taskset", "-c", *options.cpus};
    command.push_back(options.dovu);
    std::printf("\nthe whole program: %s%s%s, %zu characters in one line against lines of %zu\n",
                options.dovu.c_str(), options.cpus ? " on cpus " : "", options.cpus ? options.cpus->c_str() : "",
                kCharacters, kLineLength);
    std::printf("load average before: %s\n", bench::load_average().c_str());
    // One start of each first, unmeasured, so that both find the page cache warm.
    (void)run_window(watcher, input, command, env, one.file, 1, 0);
    (void)run_window(watcher, input, command, env, eighty.file, 1, 0);
    std::vector<double> drawn_one, drawn_80, after_map_one, after_map_80, keys_one, keys_80;
    int status = 0;
    for (int round = 0; round < options.rounds; ++round) {
        std::optional<WindowRun> a, b;
        const auto r = static_cast<std::size_t>(round);
        bench::in_turns(r, [&] { a = run_window(watcher, input, command, env, one.file, options.keys, r); },
                        [&] { b = run_window(watcher, input, command, env, eighty.file, options.keys, r); });
        if (!a || !b) {
            std::fprintf(stderr, "round %d failed\n", round);
            status = 1;
            continue;
        }
        drawn_one.push_back(a->drawn_ms);
        drawn_80.push_back(b->drawn_ms);
        after_map_one.push_back(a->drawn_ms - a->mapped_ms);
        after_map_80.push_back(b->drawn_ms - b->mapped_ms);
        keys_one.insert(keys_one.end(), a->keys_ms.begin(), a->keys_ms.end());
        keys_80.insert(keys_80.end(), b->keys_ms.begin(), b->keys_ms.end());
    }
    std::printf("%-22s %6s %12s %12s %9s %16s %16s  %s\n", "case", "n", "one line ms", "lines/80 ms", "ratio",
                "one line spread", "lines/80 spread", "goal");
    print_window_row("open: exec to drawn", drawn_one, drawn_80, "one line within 2000 ms");
    print_window_row("open: map to drawn", after_map_one, after_map_80, "");
    print_window_row("key until painted", keys_one, keys_80, "one line within a frame (16.7 ms) of lines of 80");
    std::printf("load average after: %s\n", bench::load_average().c_str());
    std::fflush(stdout);
    if (!drawn_one.empty() && bench::median(drawn_one) > 2000) status = 1;
    return status;
}

}  // namespace

BENCHMARK(LongLinePaste)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(LongLineOpen)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(LongLineKeystroke)->Unit(benchmark::kMillisecond)->Iterations(11);

int main(int argc, char** argv) {
    // This program's own options are taken out; Google Benchmark gets the rest.
    WindowOptions window;
    std::string only;
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string_view name = argv[i];
        const bool ours = name == "--only" || name == "--window-rounds" || name == "--keys" || name == "--cpus" ||
                          name == "--dovu";
        if (!ours) {
            rest.push_back(argv[i]);
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "option %s needs a value\n", argv[i]);
            return 2;
        }
        const std::string value = argv[++i];
        if (name == "--only") only = value;
        else if (name == "--window-rounds") window.rounds = std::max(1, std::atoi(value.c_str()));
        else if (name == "--keys") window.keys = std::max(1, std::atoi(value.c_str()));
        else if (name == "--cpus") window.cpus = value;
        else window.dovu = value;
    }
    if (!only.empty() && only != "inside" && only != "window") {
        std::fprintf(stderr, "--only takes inside or window\n");
        return 2;
    }
    rest.push_back(nullptr);
    int rest_count = static_cast<int>(rest.size()) - 1;
    int status = 0;
    if (only != "window") {
        const bench::OffscreenApp app(argv[0]);
        Bench bench;
        if (!bench.make()) return 1;
        g = &bench;
        std::printf("load average before: %s\n", bench::load_average().c_str());
        status = bench::run_benchmarks(rest_count, rest.data());
        std::printf("load average after: %s\n", bench::load_average().c_str());
        g = nullptr;
    }
    if (status == 0 && only != "inside") status = run_window_cases(window);
    return status;
}
