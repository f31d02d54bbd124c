// A share left idle with one guest joined, as two processes: a host that
// answers guests the way its window does (its job pool drained and its
// request pump run every 220 ms and at once when a request or a job is in,
// its own inbox read every 5 s) and a guest that does what its window does
// while nobody types (a sync every 0.9 s holding the listing it read last,
// the membership and the activity inbox every 5 s). Both are this program
// (`--peer`), each a process of its own; beside them, in the same time
// window, the reference: the same host with the same notes and nobody
// joined. Each round starts the three, waits until the guest holds the
// host's listing and the processes settled, then reads each process's CPU
// time (user and system, all threads, /proc/<pid>/stat) over the same span.
// Then the same again with the window's own guest in place of the
// engine-level one: a real dovu on a data folder of its own, on an X server
// of this benchmark's own, that joined through its sharing page (the host
// approves it as it asks) and syncs on its own timer.
// Run it pinned (taskset -c A,B), so the three share two cores as two
// windows of one machine would.
//
//   bench_share_idle [--notes N (10000)] [--seconds S (60)] [--rounds R (1)] [--settle S (5)]
//
// Prints, per round and as medians, each process's share of one core for
// either kind of guest, the load average, and the goals (host and guest at
// most 0.5 % for 10,000 notes; host 2 % and guest 3 % for 100,000).

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "jobs/background_jobs.hpp"
#include "sample_notes.hpp"
#include "share_guest.hpp"
#include "sharing/collaboration/inbox.hpp"
#include "sharing/collaboration/members.hpp"
#include "sharing/guest_exchange.hpp"
#include "sharing/guest_requests.hpp"
#include "sharing/hosting.hpp"
#include "sharing/request_pump.hpp"
#include "sharing/transport/invitation.hpp"
#include "window_guest.hpp"
#include "x_display.hpp"

extern char** environ;

namespace fs = std::filesystem;
using namespace dovu;
using Steady = std::chrono::steady_clock;

namespace {

pid_t spawn(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    return pid;
}

// ---- The host ------------------------------------------------------------------------------------

// What the host window does for its guests, without drawing: every pass
// drains the job pool and pumps the requests; a pass comes every 220 ms and
// at once on a wake-up. A device that asks to join is approved (as the host
// would on the members page), and the host's own inbox is read every 5 s.
int run_host(const fs::path& data, const fs::path& share, const fs::path& invitation_file) {
    auto opened = open_note_store(data);
    if (!opened) return 1;
    Store store = std::move(*opened);
    auto started = sharing::start_hosting(data, share, "Bench", "127.0.0.1", 0);
    if (!started) {
        std::fprintf(stderr, "hosting: %s\n", started.error().one_line().c_str());
        return 1;
    }
    std::unique_ptr<sharing::HostSession> session = std::move(*started);
    jobs::BackgroundJobs pool(2);
    std::mutex mutex;
    std::condition_variable wake;
    bool woken = false;
    auto post = [&] {
        {
            std::lock_guard lock(mutex);
            woken = true;
        }
        wake.notify_one();
    };
    pool.set_wakeup(post);
    session->queue().set_wakeup(post);
    session->listing().set_jobs(&pool, post);
    bench::write_whole_file(invitation_file, session->invitation_code());
    auto next_poll = Steady::now();
    auto next_inbox = Steady::now();
    for (;;) {
        {
            std::unique_lock lock(mutex);
            wake.wait_until(lock, next_poll, [&] { return woken; });
            woken = false;
        }
        pool.drain();
        const sharing::PumpOutcome outcome = sharing::pump_host_requests(*session, store, std::nullopt);
        if (outcome.more_work) post();
        if (outcome.changed) {
            // The host approves the guest that asked to join.
            if (auto members = sharing::list_members(session->collaboration())) {
                for (const Member& member : *members) {
                    if (member.status != MemberStatus::Pending) continue;
                    // A handle of its own: the space keeps the guests of
                    // earlier rounds.
                    const std::string handle = "guest-" + member.id.simple().substr(0, 8);
                    (void)sharing::update_member(session->collaboration(), member.id, handle, handle,
                                                 MemberStatus::Approved, permissions_from_bits(15));
                }
            }
        }
        const auto now = Steady::now();
        if (now >= next_inbox) {
            (void)sharing::list_activities(session->collaboration(), store.notes(), session->shared_folder(),
                                           Uuid::nil());
            next_inbox = now + std::chrono::seconds(5);
        }
        if (now >= next_poll) next_poll = now + std::chrono::milliseconds(220);
    }
}

// ---- The driver ------------------------------------------------------------------------------------

void make_share(const fs::path& data, const fs::path& share, int count) {
    fs::create_directories(data);
    fs::create_directories(share);
    auto store = open_note_store(data);
    if (!store) std::exit(1);
    std::vector<ImportedNote> items;
    for (int i = 0; i < count; ++i) {
        items.push_back({share / ("folder " + std::to_string(i % 100)) / ("note " + std::to_string(i) + ".md"),
                         std::nullopt, std::nullopt, bench::sample_document(i)});
    }
    if (!import_notes(*store, std::move(items))) std::exit(1);
}

struct Round {
    double host = 0, guest = 0, alone = 0;  // share of one core, %
};

void end_process(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

// The share of one core that each of `host`, `guest` and `alone` used over
// the same `seconds`, after `settle` seconds; none when one was unreadable.
std::optional<Round> measure(pid_t host, pid_t guest, pid_t alone, int settle, int seconds) {
    std::this_thread::sleep_for(std::chrono::seconds(settle));
    const auto h0 = bench::cpu_ms(host), g0 = bench::cpu_ms(guest), a0 = bench::cpu_ms(alone);
    const auto t0 = Steady::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const auto h1 = bench::cpu_ms(host), g1 = bench::cpu_ms(guest), a1 = bench::cpu_ms(alone);
    const double span = std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
    if (!h0 || !h1 || !g0 || !g1 || !a0 || !a1) return std::nullopt;
    return Round{100 * (*h1 - *h0) / span, 100 * (*g1 - *g0) / span, 100 * (*a1 - *a0) / span};
}

bool wait_for_file(const fs::path& file) {
    const auto give_up = Steady::now() + std::chrono::minutes(5);
    while (!fs::exists(file) && Steady::now() < give_up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return fs::exists(file);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string_view(argv[1]) == "--peer") {
        if (argc == 6 && std::string_view(argv[2]) == "host") return run_host(argv[3], argv[4], argv[5]);
        if (argc == 6 && std::string_view(argv[2]) == "guest") return bench::run_idle_guest(argv[3], argv[4], argv[5]);
        return 2;
    }
    const bench::Options options(argc, argv, {"--notes", "--seconds", "--rounds", "--settle"});
    const int notes = options.count("--notes", 10'000);
    const int seconds = options.count("--seconds", 60);
    const int rounds = options.count("--rounds", 1);
    const int settle = options.count("--settle", 5);
    const std::string self = fs::read_symlink("/proc/self/exe").string();

    bench::TempFolder temp;
    const fs::path root = temp.path();
    const fs::path share = fs::canonical(fs::path(root)) / "share";
    std::fprintf(stderr, "share idle: making %d notes\n", notes);
    make_share(root / "host", share, notes);
    // The reference host: the same notes in a data folder of its own.
    fs::create_directories(root / "alone");
    for (const auto& entry : fs::directory_iterator(root / "host")) {
        if (entry.is_regular_file()) fs::copy_file(entry.path(), root / "alone" / entry.path().filename());
    }

    // The window's own guest runs on an X server of this benchmark's own.
    bench::OwnServer server;
    if (!server.start()) return 1;
    bench::MapWatcher watcher(server.display);
    bench::XInput input(watcher.connection());
    if (!watcher.ok() || !input.ok()) {
        std::fprintf(stderr, "cannot drive the X server\n");
        return 1;
    }

    std::vector<Round> engine_results, window_results;
    for (int round = 0; round < rounds; ++round) {
        for (const bool window : {false, true}) {
            const char* kind = window ? "window guest" : "engine guest";
            const fs::path r = root / ("round-" + std::to_string(round) + (window ? "-window" : "-engine"));
            fs::create_directories(r / "guest");
            const pid_t host = spawn({self, "--peer", "host", (root / "host").string(), share.string(),
                                      (r / "invitation").string()});
            const pid_t alone = spawn({self, "--peer", "host", (root / "alone").string(), share.string(),
                                       (r / "unused-invitation").string()});
            pid_t guest = -1;
            std::optional<bench::WindowGuest> guest_window;
            bool joined = false;
            if (!window) {
                guest = spawn({self, "--peer", "guest", (r / "guest").string(), (r / "invitation").string(),
                               (r / "ready").string()});
                joined = wait_for_file(r / "ready");
            } else if (wait_for_file(r / "invitation")) {
                const std::optional<std::string> code = bench::read_whole_file(r / "invitation");
                if (code) {
                    guest_window = bench::WindowGuest::join(watcher, input, DOVU_BINARY_PATH, server.env, r / "guest",
                                                            *code, {0, 0});
                }
                if (guest_window) {
                    guest = guest_window->pid();
                    joined = true;
                }
            }
            if (joined) {
                if (auto got = measure(host, guest, alone, settle, seconds)) {
                    (window ? window_results : engine_results).push_back(*got);
                    std::fprintf(stderr,
                                 "round %d, %s, %d notes, load %s: host %.2f %%, guest %.2f %%, host alone %.2f %% "
                                 "of a core\n",
                                 round, kind, notes, bench::load_average().c_str(), got->host, got->guest, got->alone);
                }
            } else {
                std::fprintf(stderr, "round %d: the %s never held the host's listing\n", round, kind);
            }
            guest_window.reset();
            if (!window) end_process(guest);
            end_process(host);
            end_process(alone);
            if (!joined) return 1;
        }
    }
    const bool large = notes >= 100'000;
    for (const bool window : {false, true}) {
        std::vector<double> hosts, guests, alones;
        for (const Round& r : window ? window_results : engine_results) {
            hosts.push_back(r.host);
            guests.push_back(r.guest);
            alones.push_back(r.alone);
        }
        std::printf("share idle, %s, %d notes, %zu rounds of %d s, load %s: host %.2f %% (goal %s), guest %.2f %% "
                    "(goal %s), host alone %.2f %% of a core\n",
                    window ? "the window's own guest" : "engine-level guest", notes, hosts.size(), seconds,
                    bench::load_average().c_str(), bench::median(hosts), large ? "2 %" : "0.5 %",
                    bench::median(guests), large ? "3 %" : "0.5 %", bench::median(alones));
    }
    return 0;
}
