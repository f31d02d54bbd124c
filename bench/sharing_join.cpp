// Joining a share of 1,000 notes over loopback from the sharing page, as a
// guest sees it: from the join form's Connect (the page's submit handler)
// until the guest holds the host's listing (the join's result applied on
// the guest's UI thread when the job pool wakes it, as the window's event
// loop does, the recent connection written), beside the engine's own bare
// join in the same run: the code parsed, the membership asked for, one List.
// Both sides talk to the same running host, whose requests are answered the
// way the host's window answers them (its 220 ms poll, and at once when a
// request is queued). Rounds interleave the two sides; printed are the
// medians, their ratio, the quartiles of each side and the load average.
// The goal is a ratio of at most 1.2.

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "bench_support.hpp"
#include "sample_notes.hpp"
#include "sharing/collaboration/members.hpp"
#include "sharing/guest_exchange.hpp"
#include "sharing/guest_requests.hpp"
#include "sharing/hosting.hpp"
#include "sharing/request_pump.hpp"
#include "sharing/transport/invitation.hpp"
#include "ui/hosting/sharing_model.hpp"
#include "window_pump.hpp"

namespace {

using namespace dovu;

constexpr int kNotes = 1000;

[[noreturn]] void die(const char* what, const std::string& why) {
    std::fprintf(stderr, "%s: %s\n", what, why.c_str());
    std::abort();
}

struct Share {
    bench::TempFolder temp;
    std::filesystem::path root = temp.path();
    std::optional<Store> host_store;
    std::unique_ptr<sharing::HostSession> session;
    std::optional<bench::WindowPump> host_window;

    // The guest's side: its data folder, store and the page's model.
    std::optional<Store> guest_store;
    ui::WorkspaceSharing flags;
    ui::StatusLine status;
    std::unique_ptr<jobs::BackgroundJobs> jobs;
    std::unique_ptr<ui::SharingModel> page;
    // The guest's UI thread: woken by the job pool, as the window's event
    // loop is by its queued call.
    std::mutex woken_mutex;
    std::condition_variable woken;
    bool results_waiting = false;

    Share() {
        const auto folder = root / "share";
        std::filesystem::create_directories(root / "host");
        std::filesystem::create_directories(folder);
        auto opened = open_note_store(root / "host");
        if (!opened) die("host store", opened.error().one_line());
        host_store.emplace(std::move(*opened));
        std::vector<ImportedNote> notes;
        for (int i = 0; i < kNotes; ++i) {
            notes.push_back({std::filesystem::canonical(folder) / ("area " + std::to_string(i % 20)) /
                                 ("note " + std::to_string(i) + ".md"),
                             std::nullopt, std::nullopt, bench::sample_document(i)});
        }
        if (auto ids = import_notes(*host_store, std::move(notes)); !ids) die("import", ids.error().one_line());
        auto started = sharing::start_hosting(root / "host", std::filesystem::canonical(folder), "Bench", "127.0.0.1", 0);
        if (!started) die("hosting", started.error().one_line());
        session = std::move(*started);
        // The guest's device is an approved member with read permission.
        std::filesystem::create_directories(root / "guest");
        auto connection = sharing::parse_invitation(root / "guest", session->invitation_code());
        if (!connection) die("invitation", connection.error().one_line());
        auto member = sharing::register_device(session->collaboration(), (*connection)->device->fingerprint());
        if (!member) die("device", member.error().one_line());
        if (auto approved = sharing::update_member(session->collaboration(), member->member.id, "Guest", "guest",
                                                   MemberStatus::Approved, permissions_from_bits(1));
            !approved) {
            die("approve", approved.error().one_line());
        }
        host_window.emplace(*session, *host_store);

        auto guest = open_note_store(root / "guest");
        if (!guest) die("guest store", guest.error().one_line());
        guest_store.emplace(std::move(*guest));
        jobs = std::make_unique<jobs::BackgroundJobs>(2);
        jobs->set_wakeup([this] {
            {
                std::lock_guard lock(woken_mutex);
                results_waiting = true;
            }
            woken.notify_one();
        });
        ui::SharingContext context;
        context.store = &*guest_store;
        context.data_dir = root / "guest";
        context.flags = &flags;
        context.status_line = &status;
        context.jobs = jobs.get();
        page = std::make_unique<ui::SharingModel>(std::move(context), ui::SharingEngine::real(root / "guest"));
    }
    ~Share() {
        jobs.reset();
        page.reset();
        host_window.reset();
    }

    // The page: Connect, then the result applied when the job pool wakes
    // the guest's UI thread.
    bool join_from_page() {
        page->open_share_setup(false);
        page->set_invitation_text(session->invitation_code());
        page->submit_share_setup();
        while (flags.request_in_progress) {
            {
                std::unique_lock lock(woken_mutex);
                woken.wait(lock, [this] { return results_waiting; });
                results_waiting = false;
            }
            jobs->drain();
        }
        const bool held = page->guest_session() != nullptr &&
                          page->guest_session()->directory.notes.size() == static_cast<std::size_t>(kNotes);
        if (!held) std::fprintf(stderr, "page join: %s\n", status.value_or("no listing").c_str());
        return held;
    }

    // The engine alone: parse, membership, List.
    bool bare_join() {
        auto connection = sharing::parse_invitation(root / "guest", session->invitation_code());
        if (!connection) return false;
        auto member = sharing::fetch_membership(**connection);
        if (!member || !*member) return false;
        auto listing = sharing::request_list(sharing::network_transport(*connection));
        return listing && listing->notes.size() == static_cast<std::size_t>(kNotes);
    }
};

void BM_JoinFromThePageRounds(benchmark::State& state) {
    Share share;
    std::vector<double> page;
    std::vector<double> bare;
    std::size_t round = 0;
    for (auto _ : state) {
        bool ok = true;
        bench::in_turns(
            round++,
            [&] {
                page.push_back(bench::time_ms([&] { ok = share.join_from_page() && ok; }));
                // Leaving (and the image folder's removal) is not part of the join.
                share.page->leave_shared_session();
            },
            [&] { bare.push_back(bench::time_ms([&] { ok = share.bare_join() && ok; })); });
        if (!ok) {
            state.SkipWithError("a join failed");
            break;
        }
    }
    bench::count_medians(state, "page_ms", page, "bare_ms", bare, "ratio");
    std::fprintf(stderr,
                 "rounds %zu, load %s: median page join %.2f ms (q1-q3 %s), median bare join %.2f ms (q1-q3 %s), "
                 "ratio %.2f (goal 1.2); host passes: %zu woken, %zu by the poll\n",
                 page.size(), bench::load_average().c_str(), bench::median(page), bench::quartiles(page).c_str(),
                 bench::median(bare), bench::quartiles(bare).c_str(), bench::median(page) / bench::median(bare),
                 share.host_window->woken_passes(), share.host_window->timed_passes());
}
BENCHMARK(BM_JoinFromThePageRounds)->Unit(benchmark::kMillisecond)->Iterations(100);

}  // namespace

BENCHMARK_MAIN();
