// The open note of a joined share, in the window's own code (the Workspace
// and its view, offscreen):
//
// 1. Opening a note of 5,000 blocks from the host over loopback until the
//    editor view shows it (the open handler, the request with TLS, the
//    result applied, the editor's rows laid out), beside opening the same
//    note as a local note in the same run (selected in the same Workspace,
//    laid out in the same view). Goal: a ratio of at most 1.5.
// 2. One sync result on the UI thread with that note open and one block
//    changed on the host (the listing compared, the three-way merge with the
//    editor's blocks, the editor brought up to date and laid out), beside the
//    bare three-way merge of the same three documents. Goal: a ratio of at
//    most 2 and under 16 ms.
//
// The host's requests are answered by a thread of its own, as the host's UI
// thread does. Rounds interleave the two sides and report their medians.

#include <benchmark/benchmark.h>

#include <QApplication>

#include <atomic>
#include <cstdio>
#include <thread>

#include "bench_support.hpp"
#include "launch/launch.hpp"
#include "merge/merge.hpp"
#include "sample_notes.hpp"
#include "sharing/collaboration/members.hpp"
#include "sharing/guest_exchange.hpp"
#include "sharing/guest_requests.hpp"
#include "sharing/hosting.hpp"
#include "sharing/request_pump.hpp"
#include "sharing/transport/invitation.hpp"
#include "ui/editor/editor_view.hpp"
#include "ui/main_window.hpp"

namespace {

using namespace dovu;
namespace fs = std::filesystem;

constexpr std::size_t kBlocks = 5000;

[[noreturn]] void die(const char* what, const std::string& why) {
    std::fprintf(stderr, "%s: %s\n", what, why.c_str());
    std::abort();
}

Document big_document() {
    Document doc;
    for (int n = 0; doc.blocks.size() < kBlocks; ++n) {
        for (Block& b : bench::sample_document(n).blocks) {
            if (doc.blocks.size() == kBlocks) break;
            doc.blocks.push_back(std::move(b));
        }
    }
    return doc;
}

QApplication& app() {
    static int argc = 1;
    static char name[] = "bench_shared_note";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *instance;
}

struct Share {
    bench::TempFolder temp;
    fs::path root = temp.path();
    fs::path shared;
    std::optional<Store> host_store;
    std::unique_ptr<sharing::HostSession> session;
    std::atomic<bool> stop{false};
    std::thread host_ui;

    std::unique_ptr<ui::Workspace> guest;
    std::unique_ptr<ui::WorkspaceView> view;
    Uuid local_id;
    fs::path local_path;

    Share() {
        (void)app();
        shared = root / "share";
        fs::create_directories(root / "host");
        fs::create_directories(shared);
        shared = fs::canonical(shared);
        auto opened = open_note_store(root / "host");
        if (!opened) die("host store", opened.error().one_line());
        host_store.emplace(std::move(*opened));
        std::vector<ImportedNote> notes;
        notes.push_back({shared / "big.md", std::nullopt, std::nullopt, big_document()});
        if (auto ids = import_notes(*host_store, std::move(notes)); !ids) die("import", ids.error().one_line());
        auto started = sharing::start_hosting(root / "host", shared, "Bench", "127.0.0.1", 0);
        if (!started) die("hosting", started.error().one_line());
        session = std::move(*started);

        // The guest's Workspace and view; its device an approved member.
        const fs::path data = root / "guest";
        fs::create_directories(data);
        auto connection = sharing::parse_invitation(data, session->invitation_code());
        if (!connection) die("invitation", connection.error().one_line());
        auto member = sharing::register_device(session->collaboration(), (*connection)->device->fingerprint());
        if (!member) die("device", member.error().one_line());
        if (auto approved = sharing::update_member(session->collaboration(), member->member.id, "Guest", "guest",
                                                   MemberStatus::Approved, permissions_from_bits(1 | 4));
            !approved) {
            die("approve", approved.error().one_line());
        }
        host_ui = std::thread([this] {
            while (!stop.load()) {
                (void)sharing::pump_host_requests(*session, *host_store, std::nullopt);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });

        auto store = open_note_store(data);
        if (!store) die("guest store", store.error().one_line());
        // The same note, as a local note of the guest.
        local_path = root / "local" / "big.md";
        std::vector<ImportedNote> local;
        local.push_back({local_path, std::nullopt, std::nullopt, big_document()});
        auto ids = import_notes(*store, std::move(local));
        if (!ids) die("local import", ids.error().one_line());
        local_id = ids->front();
        auto claimed = launch::claim_instance(data, std::nullopt);
        if (!claimed || !claimed->has_value()) die("claim", "the guest's data folder");
        guest = std::make_unique<ui::Workspace>(std::move(*store), std::move(**claimed), data, false,
                                                WindowSize{1060, 720});
        view = std::make_unique<ui::WorkspaceView>(*guest);
        view->resize(1060, 720);
        view->show();
        QCoreApplication::processEvents();

        ui::SharingModel& page = guest->pages().sharing_model();
        page.open_share_setup(false);
        page.set_invitation_text(session->invitation_code());
        page.submit_share_setup();
        settle();
        if (page.guest_session() == nullptr) die("join", guest->status_line().value_or("no session"));
    }
    ~Share() {
        view.reset();
        guest.reset();
        stop = true;
        host_ui.join();
    }

    // Applies results until the running request's is in, as the window's
    // event loop does.
    void settle() {
        do {
            guest->jobs().wait_idle();
            guest->jobs().drain();
        } while (guest->sharing().request_in_progress);
    }
    // What the user sees: the editor's rows laid out and painted.
    void show() {
        view->editor_view().render_now();
        QCoreApplication::processEvents();
    }

    bool open_shared() {
        guest->pages().shared_note().open_shared_note(sharing::RelativePath{"big.md"});
        settle();
        show();
        editor::Editor* shown = guest->pages().shared_note().editor();
        return shown != nullptr && view->editor_view().editor() == shown && shown->blocks().size() == kBlocks;
    }
    // The request alone, as the open's job makes it (for the report).
    bool bare_request() {
        const ui::GuestSession* s = guest->pages().sharing_model().guest_session();
        auto note = sharing::request_note(sharing::network_transport(s->connection), request::Open{{"big.md"}},
                                          s->image_folder->path());
        return note && note->document.blocks.size() == kBlocks;
    }
    bool open_local() {
        guest->selection().select_note(local_id, local_path);
        show();
        editor::Editor* shown = guest->selection().editor();
        return shown != nullptr && view->editor_view().editor() == shown && shown->blocks().size() == kBlocks;
    }
};

void BM_OpenSharedNoteRounds(benchmark::State& state) {
    Share share;
    std::vector<double> shared;
    std::vector<double> local;
    std::vector<double> request;
    std::size_t round = 0;
    for (auto _ : state) {
        bool ok = true;
        bench::in_turns(
            round++, [&] { shared.push_back(bench::time_ms([&] { ok = share.open_shared() && ok; })); },
            [&] { local.push_back(bench::time_ms([&] { ok = share.open_local() && ok; })); });
        request.push_back(bench::time_ms([&] { ok = share.bare_request() && ok; }));
        if (!ok) {
            state.SkipWithError(share.guest->status_line().value_or("an open failed").c_str());
            break;
        }
    }
    bench::count_medians(state, "shared_ms", shared, "local_ms", local, "ratio");
    // How much of the shared side is the request itself (TLS, the host's
    // answer, the note read).
    state.counters["request_ms"] = bench::median(request);
    state.SetLabel("load " + bench::load_average());
}
BENCHMARK(BM_OpenSharedNoteRounds)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_SyncTickRounds(benchmark::State& state) {
    Share share;
    if (!share.open_shared()) {
        state.SkipWithError("the open failed");
        return;
    }
    ui::SharedNoteModel& notes = share.guest->pages().shared_note();
    const Uuid session_id = share.guest->pages().sharing_model().guest_session()->session_id;
    std::vector<double> tick;
    std::vector<double> frame;
    std::vector<double> bare;
    std::size_t round = 0;
    for (auto _ : state) {
        const ui::OpenSharedNote& open = *notes.open_note();
        // The host changed one block in the middle of the note.
        ShareSnapshot snapshot;
        snapshot.directory = share.guest->pages().sharing_model().guest_session()->directory;
        SharedNote changed = open.base;
        const std::size_t at = kBlocks / 2;
        TextBlock edited;
        edited.text = "Changed on the host, round " + std::to_string(round);
        changed.document.blocks[at] = Block(std::move(edited));
        changed.revision = "round-" + std::to_string(round);
        snapshot.note = changed;
        const std::vector<Block> base = open.base.document.blocks;
        const std::vector<Block> local = open.editor->snapshot_blocks();
        const std::uint64_t serial = open.editor_serial;
        bool ok = true;
        // The job hands its result over; it is not copied on the UI thread.
        Result<sharing::SyncedSnapshot> arrived = sharing::SyncedSnapshot{snapshot.directory, std::nullopt, snapshot.note};
        bench::in_turns(
            round++,
            [&] {
                tick.push_back(bench::time_ms([&] { notes.on_sync_result(std::move(arrived), session_id, serial); }));
                // The frame that follows, on the same thread.
                frame.push_back(tick.back() + bench::time_ms([&] { share.view->editor_view().render_now(); }));
                ok = notes.open_note() && notes.open_note()->base.revision == changed.revision && ok;
            },
            [&] {
                bare.push_back(bench::time_ms([&] {
                    auto merged = merge_blocks_three_way(base, changed.document.blocks, local);
                    benchmark::DoNotOptimize(merged);
                    ok = merged.has_value() && ok;
                }));
            });
        if (!ok) {
            state.SkipWithError("a merge failed");
            break;
        }
    }
    bench::count_medians(state, "tick_ms", tick, "bare_merge_ms", bare, "ratio");
    state.counters["tick_and_frame_ms"] = bench::median(frame);
    state.SetLabel("load " + bench::load_average());
}
BENCHMARK(BM_SyncTickRounds)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

BENCHMARK_MAIN();
