// The block editor with a note of 5,000 blocks of mixed styles, measured on
// real events (offscreen) beside bare Qt doing the same visible work on the
// same text:
//
// - Open: from selecting the note until the first frame of its blocks is
//   painted, beside a bare QTextEdit given the note's text as one plain
//   document until its first frame is painted.
// - Keystroke: from one typed character (a real key event) until the block
//   is repainted, including the save of the note, beside the sum of the same
//   key typed into the bare QTextEdit until its repaint and one write of the
//   note's document JSON to SQLite, committed as the store commits (to a
//   write-ahead log, not synced: it survives a kill, as the note does).
// - Keystroke on a slow disk: the same with every sync of SQLite made 50 ms
//   slower (a VFS of this benchmark's own, under both sides); a wait for the
//   disk on the keystroke's path shows on the editor's side only.
// - Keystroke while hosting: the same key in the same note while its folder
//   is hosted (one member reads it), beside the key in a second window that
//   hosts nothing. The members' activity for the host's typing follows once
//   the typing pauses; that one recording after a burst of keys is counted
//   apart (activity_after_pause_ms).
//
// Each iteration runs one round of both sides, in alternating order; the
// counters are the medians and their ratios.
//
// This is the editor view alone, without the sidebar and the outline, and a
// frame counts from the first paint of any block. What a person waits for in
// the window (the click on the sidebar row until the whole window is drawn,
// a key until it is painted and stored, in whole processes under X) is
// bench_window's.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTextEdit>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_support.hpp"
#include "paint_watch.hpp"
#include "sample_blocks.hpp"
#include "slow_disk_vfs.hpp"
#include "document/document_json.hpp"
#include "launch/launch.hpp"
#include "sharing/collaboration/members.hpp"
#include "sharing/hosting.hpp"
#include "store/store.hpp"
#include "ui/editor/editor_view.hpp"
#include "ui/workspace.hpp"

namespace fs = std::filesystem;
using namespace dovu;
using dovu::bench::SteadyClock;
using dovu::bench::PaintWatch;
using dovu::bench::ms;

namespace {

constexpr int kBlocks = bench::kLongNoteBlocks;
constexpr int kWidth = 820;
constexpr int kHeight = 700;

struct Sides {
    std::unique_ptr<ui::Workspace> workspace;
    // One window holds both sides, so that each can take the focus.
    std::unique_ptr<QWidget> window;
    ui::EditorView* view_widget = nullptr;
    QTextEdit* bare_widget = nullptr;

    Uuid big;
    Uuid empty;
    fs::path big_path;
    fs::path empty_path;
    std::string text;
    sqlite3* reference_db = nullptr;
    dovu::bench::TempFolder temp;
    fs::path folder;

    bool make() {
        folder = temp.path();
        const fs::path data = folder / "data";
        fs::create_directories(data);
        big_path = folder / "big.md";
        empty_path = folder / "empty.md";
        std::ofstream(big_path) << "";
        std::ofstream(empty_path) << "";
        auto store = open_note_store(data);
        if (!store) return false;
        auto big_note = create_note_for_path(*store, big_path.string());
        auto empty_note = create_note_for_path(*store, empty_path.string());
        if (!big_note || !empty_note) return false;
        big = big_note->id;
        empty = empty_note->id;
        big_path = big_note->path;
        empty_path = empty_note->path;
        std::vector<Block> blocks = bench::long_note_blocks();
        text = bench::plain_text(blocks);
        if (!save_note_document(*store, big, Document{std::move(blocks)})) return false;
        auto claimed = launch::claim_instance(data, std::nullopt);
        if (!claimed || !claimed->has_value()) return false;
        workspace = std::make_unique<ui::Workspace>(std::move(*store), std::move(**claimed), data, false,
                                                    WindowSize{1060, 720});
        window = std::make_unique<QWidget>();
        window->resize(2 * kWidth + 10, kHeight);
        view_widget = new ui::EditorView(window.get());
        view_widget->setGeometry(0, 0, kWidth, kHeight);
        ui::EditorView* v = view_widget;
        workspace->selection().set_editor_host(v);
        workspace->set_view_listener([this, v] { v->set_editor(workspace->selection().editor()); });
        bare_widget = new QTextEdit(window.get());
        bare_widget->setAcceptRichText(false);
        bare_widget->setGeometry(kWidth + 10, 0, kWidth, kHeight);
        window->show();
        QApplication::setActiveWindow(window.get());
        window->activateWindow();

        // The reference's own SQLite file with the note's row.
        if (sqlite3_open((folder / "reference.sqlite3").c_str(), &reference_db) != SQLITE_OK) return false;
        sqlite3_exec(reference_db,
                     "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA wal_autocheckpoint = 0;"
                     "CREATE TABLE notes (id BLOB PRIMARY KEY, body TEXT NOT NULL);"
                     "INSERT INTO notes VALUES (x'00', '');",
                     nullptr, nullptr, nullptr);
        return true;
    }
    ~Sides() {
        if (workspace) workspace->set_view_listener({});
        if (view_widget != nullptr) view_widget->set_editor(nullptr);
        workspace.reset();
        window.reset();
        if (reference_db != nullptr) sqlite3_close(reference_db);
    }
    // Hosts the note's folder with one member who reads it.
    bool host() {
        auto hosting = sharing::start_hosting(folder / "data", folder, "Bench", "127.0.0.1", 0);
        if (!hosting) return false;
        workspace->pages().sharing_model().on_hosting_started(std::move(hosting), HostNetwork{});
        sharing::HostSession* session = workspace->pages().sharing_model().host_session();
        if (session == nullptr) return false;
        auto device = sharing::register_device(session->collaboration(), std::string(64, 'a'));
        if (!device) return false;
        Permissions read;
        read.read = true;
        return sharing::update_member(session->collaboration(), device->member.id, "Kim", "kim",
                                      MemberStatus::Approved, read)
            .has_value();
    }
    // One write of the note's document JSON, as a save does it.
    void write_reference(const Document& document) {
        const std::string json = document_to_json(document);
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(reference_db, "UPDATE notes SET body = ? WHERE id = x'00'", -1, &stmt, nullptr);
        sqlite3_bind_text(stmt, 1, json.data(), static_cast<int>(json.size()), SQLITE_TRANSIENT);
        sqlite3_step(stmt);
        sqlite3_finalize(stmt);
    }
};

Sides* g_sides = nullptr;
Sides* g_hosting = nullptr;
PaintWatch* g_watch = nullptr;
bench::SlowDiskVfs* g_disk = nullptr;

double open_editor() {
    Sides& s = *g_sides;
    s.workspace->selection().select_note(s.empty, s.empty_path);
    QCoreApplication::processEvents();
    g_watch->arm(s.view_widget);
    const auto start = SteadyClock::now();
    s.workspace->selection().select_note(s.big, s.big_path);
    if (!g_watch->wait(std::chrono::seconds(20))) return -1;
    return ms(g_watch->when() - start);
}

double open_bare() {
    Sides& s = *g_sides;
    s.bare_widget->clear();
    QCoreApplication::processEvents();
    g_watch->arm(s.bare_widget);
    const auto start = SteadyClock::now();
    s.bare_widget->setPlainText(QString::fromStdString(s.text));
    if (!g_watch->wait(std::chrono::seconds(20))) return -1;
    return ms(g_watch->when() - start);
}

// The caret in a block near the top of the view, then one key.
double key_in(Sides& s) {
    QApplication::setActiveWindow(s.window.get());
    editor::Editor* ed = s.workspace->selection().editor();
    ed->place_caret(7, 3);
    s.view_widget->render_now();
    QCoreApplication::processEvents();
    QWidget* focus = QApplication::focusWidget();
    if (qobject_cast<QTextEdit*>(focus) == nullptr) return -1;
    g_watch->arm(s.view_widget);
    const auto start = SteadyClock::now();
    QTest::keyClick(focus, Qt::Key_X);
    if (!g_watch->wait(std::chrono::seconds(20))) return -1;
    return ms(g_watch->when() - start);
}

double key_editor() { return key_in(*g_sides); }
double key_hosting() { return key_in(*g_hosting); }

double key_bare() {
    Sides& s = *g_sides;
    QTextCursor cursor = s.bare_widget->textCursor();
    cursor.setPosition(600);
    s.bare_widget->setTextCursor(cursor);
    s.bare_widget->setFocus();
    QCoreApplication::processEvents();
    g_watch->arm(s.bare_widget);
    const auto start = SteadyClock::now();
    QTest::keyClick(s.bare_widget, Qt::Key_X);
    if (!g_watch->wait(std::chrono::seconds(20))) return -1;
    const double typed = ms(g_watch->when() - start);
    const Document document{s.workspace->selection().editor()->snapshot_blocks()};
    return typed + bench::time_ms([&] { s.write_reference(document); });
}

// Rounds of both sides in alternating order; the medians and their ratio.
void interleave(benchmark::State& state, double (*mine)(), double (*bare)(), const char* bare_name) {
    std::vector<double> a_times, b_times;
    std::size_t round = 0;
    for (auto _ : state) {
        double a = 0, b = 0;
        bench::in_turns(round++, [&] { a = mine(); }, [&] { b = bare(); });
        if (a < 0 || b < 0) {
            state.SkipWithError(a < 0 ? "the editor painted no frame" : "the bare text edit painted no frame");
            return;
        }
        a_times.push_back(a);
        b_times.push_back(b);
    }
    bench::count_medians(state, "editor_ms", a_times, bare_name, b_times, "ratio");
    state.counters["blocks"] = kBlocks;
}

// The same key while the note's folder is hosted and while nothing is.
void EditorKeystrokeHosting(benchmark::State& state) {
    for (Sides* s : {g_sides, g_hosting}) {
        s->workspace->selection().select_note(s->big, s->big_path);
        QApplication::setActiveWindow(s->window.get());
        QCoreApplication::processEvents();
    }
    std::vector<double> hosted, plain, recorded;
    std::size_t round = 0;
    for (auto _ : state) {
        double a = 0, b = 0;
        bench::in_turns(round++, [&] { a = key_hosting(); }, [&] { b = key_editor(); });
        if (a < 0 || b < 0) {
            state.SkipWithError("the editor painted no frame");
            return;
        }
        hosted.push_back(a);
        plain.push_back(b);
        // Every fourth key ends a burst: the pause's one recording.
        if (round % 4 == 0) {
            recorded.push_back(bench::time_ms([] { g_hosting->workspace->host_activity().record_edits(); }));
        }
    }
    bench::count_medians(state, "hosting_ms", hosted, "not_hosting_ms", plain, "ratio");
    state.counters["activity_after_pause_ms"] = bench::median(recorded);
    state.counters["blocks"] = kBlocks;
}

void EditorOpen(benchmark::State& state) { interleave(state, open_editor, open_bare, "bare_textedit_ms"); }

void EditorKeystroke(benchmark::State& state) {
    g_sides->workspace->selection().select_note(g_sides->big, g_sides->big_path);
    g_sides->bare_widget->setPlainText(QString::fromStdString(g_sides->text));
    QCoreApplication::processEvents();
    interleave(state, key_editor, key_bare, "bare_key_plus_write_ms");
}

void EditorKeystrokeSlowDisk(benchmark::State& state) {
    g_disk->set_delay(std::chrono::milliseconds(50));
    EditorKeystroke(state);
    g_disk->set_delay(std::chrono::milliseconds(0));
    state.counters["sync_delay_ms"] = 50;
}

}  // namespace

BENCHMARK(EditorOpen)->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(EditorKeystroke)->Unit(benchmark::kMillisecond)->Iterations(31);
BENCHMARK(EditorKeystrokeSlowDisk)->Unit(benchmark::kMillisecond)->Iterations(31);
BENCHMARK(EditorKeystrokeHosting)->Unit(benchmark::kMillisecond)->Iterations(32);

int main(int argc, char** argv) {
    const bench::OffscreenApp app(argv[0]);
    // Before any connection opens: every one syncs through it.
    bench::SlowDiskVfs disk;
    g_disk = &disk;
    PaintWatch watch;
    qApp->installEventFilter(&watch);
    g_watch = &watch;
    Sides sides;
    if (!sides.make()) return 1;
    g_sides = &sides;
    Sides hosting;
    if (!hosting.make() || !hosting.host()) return 1;
    g_hosting = &hosting;
    const int status = bench::run_benchmarks(argc, argv);
    g_hosting = nullptr;
    g_sides = nullptr;
    return status;
}
