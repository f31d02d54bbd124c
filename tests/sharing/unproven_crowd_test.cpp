// A crowd of peers that hold no invitation code, connecting to a real host
// over loopback and re-opening every connection the host drops, as fast as
// they can, while a guest holding the code asks the host ten times. The
// guest must be answered (at least 9 of 10 times), the host's connection
// threads stay bounded, and once the crowd is gone the host holds no
// connection and no descriptor more than before.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sharing/hosting_support.hpp"
#include "sharing/support.hpp"

namespace dovu {
namespace unproven_crowd_test {
namespace {

using test::eventually;
using test::HostHarness;
using Steady = std::chrono::steady_clock;

// Every test traffic stays on the loopback network.
std::string crowd_address(int addresses, int index) {
    if (addresses <= 1) return "127.0.0.1";  // the guest's own address
    return "127.1." + std::to_string(index % addresses / 250) + "." + std::to_string(1 + index % addresses % 250);
}

// A TCP socket bound to `source` and connecting, without waiting, to
// 127.0.0.1:`port`; an empty socket when the system refuses one now.
sharing::Socket start_connect(const std::string& source, std::uint16_t port) {
    sharing::Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket) return socket;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
    if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return {};
    sockaddr_in host{};
    host.sin_family = AF_INET;
    host.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &host.sin_addr);
    if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&host), sizeof host) != 0 && errno != EINPROGRESS) {
        return {};
    }
    return socket;
}

// The same, connected within `limit`, or an empty socket.
sharing::Socket connect_within(const std::string& source, std::uint16_t port, std::chrono::milliseconds limit) {
    sharing::Socket socket = start_connect(source, port);
    if (!socket) return socket;
    pollfd p{socket.fd(), POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    if (::poll(&p, 1, static_cast<int>(limit.count())) != 1 ||
        ::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        return {};
    }
    return socket;
}

// Whether the host has closed or reset the connection (read without waiting).
bool dropped(int fd) {
    char buffer[512];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0) return true;
        if (n > 0) continue;  // a TLS alert, say: read on to the end
        return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
    }
}

// The crowd's connections are opened again as soon as they drop; its threads
// run until `stop` or until they have made `limit` connections between them.
struct CrowdCounters {
    std::atomic<bool> stop{false};
    std::atomic<long> connects{0};
    long limit = 0;
    bool more() const { return !stop.load() && connects.load() < limit; }
};

// `count` silent connections on one thread: connected, never a byte sent.
void run_silent_crowd(std::uint16_t port, int count, int addresses, CrowdCounters& counters) {
    std::vector<sharing::Socket> sockets(static_cast<std::size_t>(count));
    std::vector<pollfd> polled;
    std::vector<std::size_t> slot_of;  // polled[k] is sockets[slot_of[k]]
    while (counters.more()) {
        polled.clear();
        slot_of.clear();
        for (std::size_t i = 0; i < sockets.size() && counters.more(); ++i) {
            sharing::Socket& socket = sockets[i];
            if (!socket) {
                socket = start_connect(crowd_address(addresses, static_cast<int>(i)), port);
                if (socket) ++counters.connects;
            }
            if (socket) {
                polled.push_back(pollfd{socket.fd(), POLLIN, 0});
                slot_of.push_back(i);
            }
        }
        if (polled.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the system is out of sockets for a moment
            continue;
        }
        if (::poll(polled.data(), polled.size(), 20) <= 0) continue;
        for (std::size_t k = 0; k < polled.size(); ++k) {
            if (polled[k].revents != 0 && dropped(polled[k].fd)) sockets[slot_of[k]].close();
        }
    }
}

// `count` TLS connections over `threads` threads: each finishes its
// handshake and then sends nothing more. (They trust the host's certificate,
// which is no secret; the invitation's token is what they lack.)
void run_tls_crowd(std::uint16_t port, int count, int addresses, const sharing::TlsConfig& client, int index,
                   int threads, CrowdCounters& counters) {
    std::vector<std::optional<sharing::TlsStream>> streams;
    std::vector<int> slots;
    for (int i = index; i < count; i += threads) slots.push_back(i);
    streams.resize(slots.size());
    std::vector<pollfd> polled;
    std::vector<std::size_t> slot_of;  // polled[k] is streams[slot_of[k]]
    while (counters.more()) {
        polled.clear();
        slot_of.clear();
        for (std::size_t s = 0; s < slots.size() && counters.more(); ++s) {
            if (!streams[s]) {
                sharing::Socket socket =
                    connect_within(crowd_address(addresses, slots[s]), port, std::chrono::milliseconds(1'000));
                if (!socket || !sharing::apply_connection_settings(socket.fd(), std::chrono::milliseconds(1'000),
                                                                   std::chrono::milliseconds(1'000))) {
                    continue;
                }
                ++counters.connects;
                auto stream = sharing::TlsStream::connect(client, std::move(socket), Clock::system(),
                                                          std::chrono::milliseconds(1'000));
                if (!stream || !stream->handshake(Clock::system().now() + std::chrono::seconds(1))) continue;
                streams[s].emplace(std::move(*stream));
            }
            polled.push_back(pollfd{streams[s]->fd(), POLLIN, 0});
            slot_of.push_back(s);
        }
        if (polled.empty() || ::poll(polled.data(), polled.size(), 10) <= 0) continue;
        for (std::size_t k = 0; k < polled.size(); ++k) {
            if (polled[k].revents != 0 && dropped(polled[k].fd)) streams[slot_of[k]].reset();
        }
    }
}

// What each open descriptor is ("socket:[…]", a file's path, …), but for
// the files under `own_folders`: the databases and logs of the host's and
// the guest's data folders, which the program opens for its own work when
// it comes to it (a checkpoint thread opens a log at its first copy, at any
// moment), not for a connection.
std::vector<std::string> open_descriptors(const std::vector<std::filesystem::path>& own_folders) {
    std::vector<std::string> out;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(dir);
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) continue;
            char target[512];
            const std::string link = std::string("/proc/self/fd/") + entry->d_name;
            const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
            const std::string what = n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "?";
            const bool own_file = std::any_of(own_folders.begin(), own_folders.end(), [&](const auto& folder) {
                const std::string prefix = folder.string() + "/";
                return what.compare(0, prefix.size(), prefix) == 0;
            });
            if (own_file) continue;
            out.push_back(std::string(entry->d_name) + " " + what);
        }
        ::closedir(dir);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string listed(const std::vector<std::string>& descriptors) {
    std::string out;
    for (const std::string& d : descriptors) out += "\n  " + d;
    return out;
}

// Room for the crowd's descriptors beside the host's.
void raise_descriptor_limit(rlim_t wanted) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= wanted) return;
    limit.rlim_cur = std::min(wanted, limit.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

enum class Kind { silent, idle_tls };

struct Crowd {
    const char* name;
    Kind kind;
    int connections;
    int addresses;  // 1: the guest's own address, 127.0.0.1
};

void PrintTo(const Crowd& crowd, std::ostream* out) { *out << crowd.name; }

class UnprovenCrowd : public ::testing::TestWithParam<Crowd> {};

TEST_P(UnprovenCrowd, CannotKeepAGuestWithTheCodeFromBeingAnswered) {
    const Crowd crowd = GetParam();
    raise_descriptor_limit(static_cast<rlim_t>(crowd.connections) * 2 + 1'024);
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    ASSERT_GE(limit.rlim_cur, static_cast<rlim_t>(crowd.connections) + 512)
        << "too few descriptors for the crowd: " << limit.rlim_cur;

    // The host's own waits, as the program runs them.
    HostHarness::Options options;
    options.timeouts = sharing::HostingTimeouts{};
    HostHarness h(options);
    ASSERT_TRUE(h.session);
    // One request before the crowd comes, so that what the guest and the
    // host keep open for good (the TLS library's files, say) is counted in.
    auto first = h.send(*h.guest, Request{request::List{}}, test::stub_answer());
    ASSERT_TRUE(first.has_value()) << first.error().one_line();
    ASSERT_TRUE(eventually([&] { return h.session->live_connections() == 0; }, std::chrono::seconds(10)))
        << "the first request's connection did not end: " << h.session->live_connections();
    // What the crowd leaves is counted, not the program's own files.
    const std::vector<std::filesystem::path> own_folders{std::filesystem::canonical(h.host_dir.path()),
                                                         std::filesystem::canonical(h.guest_dir.path())};
    const std::vector<std::string> descriptors_before = open_descriptors(own_folders);

    CrowdCounters counters;
    counters.limit = 2'000'000;  // far more than the guest's ten requests take; a bound all the same
    std::vector<std::thread> crowd_threads;
    if (crowd.kind == Kind::silent) {
        crowd_threads.emplace_back(run_silent_crowd, h.session->port(), crowd.connections, crowd.addresses,
                                   std::ref(counters));
    } else {
        constexpr int kThreads = 4;
        for (int t = 0; t < kThreads; ++t) {
            crowd_threads.emplace_back(run_tls_crowd, h.session->port(), crowd.connections, crowd.addresses,
                                       std::cref(h.guest->client), t, kThreads, std::ref(counters));
        }
    }
    struct StopCrowd {
        CrowdCounters& counters;
        std::vector<std::thread>& threads;
        void now() {
            counters.stop = true;
            for (auto& thread : threads) {
                if (thread.joinable()) thread.join();
            }
        }
        ~StopCrowd() { now(); }
    } stop_crowd{counters, crowd_threads};

    // Before the guest asks, the crowd holds the host's places for unproven
    // peers (all of them, or every connection it has), and the host has been
    // dropping its connections and the crowd opening them again (each one
    // once, on the average).
    const std::size_t held = std::min<std::size_t>(static_cast<std::size_t>(crowd.connections),
                                                   sharing::kMaxUnprovenConnections);
    ASSERT_TRUE(eventually(
        [&] { return h.session->live_connections() >= held && counters.connects >= 2L * crowd.connections; },
        std::chrono::seconds(60)))
        << "the crowd held " << h.session->live_connections() << " places after " << counters.connects
        << " connects";

    // The host's connections stay bounded while the crowd presses on.
    std::atomic<bool> sampling{true};
    std::atomic<std::size_t> most_connections{0};
    std::atomic<std::size_t> most_threads{0};
    std::thread sampler([&] {
        while (sampling.load()) {
            most_connections = std::max(most_connections.load(), h.session->live_connections());
            most_threads = std::max(most_threads.load(), test::threads_named("dovu guest req"));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });

    const long connects_before = counters.connects.load();
    int answered = 0;
    std::vector<long> milliseconds;
    std::string failures;
    for (int i = 0; i < 10; ++i) {
        const auto start = Steady::now();
        auto reply = h.send(*h.guest, Request{request::List{}}, test::stub_answer());
        milliseconds.push_back(
            std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start).count());
        if (reply && std::holds_alternative<reply::Directory>(*reply)) {
            ++answered;
        } else {
            failures += (reply ? std::string("another reply") : reply.error().one_line()) + "; ";
        }
    }
    const long crowd_connects = counters.connects.load() - connects_before;
    sampling = false;
    sampler.join();
    stop_crowd.now();

    std::string times;
    for (long ms : milliseconds) times += std::to_string(ms) + " ";
    std::printf("[ crowd %s ] answered %d of 10; ms per request: %s; the crowd connected %ld times meanwhile; "
                "at most %zu connections and %zu connection threads on the host; failures: %s\n",
                crowd.name, answered, times.c_str(), crowd_connects, most_connections.load(), most_threads.load(),
                failures.empty() ? "none" : failures.c_str());
    EXPECT_GE(answered, 9) << failures;
    EXPECT_LE(most_connections.load(), sharing::kMaxHostConnections);
    EXPECT_LE(most_threads.load(), sharing::kMaxHostConnections + sharing::kMaxIdleConnectionThreads);

    // Once the crowd is gone the host lets go of everything it held for it.
    EXPECT_TRUE(eventually([&] { return h.session->live_connections() == 0; }, std::chrono::seconds(30)))
        << h.session->live_connections() << " connections still held";
    EXPECT_TRUE(eventually([&] { return open_descriptors(own_folders).size() <= descriptors_before.size(); },
                           std::chrono::seconds(30)))
        << "descriptors open:" << listed(open_descriptors(own_folders))
        << "\nbefore the crowd came:" << listed(descriptors_before);
    h.expect_serves_next_guest();
}

// Which of `sockets` the host closes or resets, waiting on them (not
// polling) until `wanted` of them are or `deadline` passes.
std::vector<bool> closed_by_host(const std::vector<const sharing::Socket*>& sockets, std::size_t wanted,
                                 Steady::time_point deadline) {
    std::vector<bool> closed(sockets.size(), false);
    std::size_t count = 0;
    while (count < wanted) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
        if (left.count() <= 0) break;
        std::vector<pollfd> open;
        std::vector<std::size_t> which;
        for (std::size_t i = 0; i < sockets.size(); ++i) {
            if (closed[i]) continue;
            open.push_back(pollfd{sockets[i]->fd(), POLLIN, 0});
            which.push_back(i);
        }
        if (::poll(open.data(), open.size(), static_cast<int>(left.count())) <= 0) continue;
        for (std::size_t j = 0; j < open.size(); ++j) {
            if (open[j].revents == 0 || !dropped(open[j].fd)) continue;
            closed[which[j]] = true;
            ++count;
        }
    }
    return closed;
}

// A flood from one address fills every place for unproven peers and keeps
// coming; each newcomer displaces one of the flood's own connections, never
// the one connection another address holds, though it is the oldest and has
// never sent a byte either.
TEST(UnprovenPeersFairShare, AFloodFromOneAddressNeverDisplacesTheOneConnectionOfAnother) {
    HostHarness::Options options;
    // Longer than the test: no held connection ends but by displacement.
    options.timeouts.authentication_deadline = std::chrono::milliseconds(60'000);
    options.timeouts.read_timeout = std::chrono::milliseconds(60'000);
    HostHarness h(options);
    ASSERT_TRUE(h.session);
    const std::uint16_t port = h.session->port();
    const auto connect_limit = std::chrono::milliseconds(10'000);

    sharing::Socket lone = connect_within("127.2.0.1", port, connect_limit);
    ASSERT_TRUE(lone) << "the lone peer could not connect";
    // The host takes connections in the order they were made, the lone one
    // first. The flood fills the other places; the listener's backlog holds
    // no more than the places, so the rest come once the host holds these.
    std::vector<sharing::Socket> flood;
    auto connect_flood = [&](std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            flood.push_back(connect_within("127.1.0.1", port, connect_limit));
            if (!flood.back()) ADD_FAILURE() << "flood connection " << flood.size() << " could not connect";
            // The start of a handshake record, so that the flood has spoken
            // and the lone peer is the first a choice blind to addresses
            // would take.
            const std::string header("\x16\x03\x01\x02\x00", 5);
            (void)::send(flood.back().fd(), header.data(), header.size(), MSG_NOSIGNAL);
        }
    };
    connect_flood(sharing::kMaxUnprovenConnections - 1);
    ASSERT_TRUE(eventually([&] { return h.session->live_connections() == sharing::kMaxUnprovenConnections; },
                           connect_limit))
        << "the host did not take in the first " << sharing::kMaxUnprovenConnections << " connections: "
        << h.session->live_connections();
    constexpr std::size_t extra = 40;
    connect_flood(extra);
    // Each of the extra ones displaced a holder when it was taken in.
    std::vector<const sharing::Socket*> watched{&lone};
    for (const sharing::Socket& socket : flood) watched.push_back(&socket);
    const std::vector<bool> closed = closed_by_host(watched, extra, Steady::now() + std::chrono::seconds(60));
    const auto closed_count = std::count(closed.begin(), closed.end(), true);
    ASSERT_GE(closed_count, static_cast<long>(extra)) << "the host did not displace a holder for every newcomer";
    EXPECT_FALSE(closed[0]) << "the flood displaced the other address's one connection";
    EXPECT_FALSE(dropped(lone.fd())) << "the other address's one connection was closed";
}

INSTANTIATE_TEST_SUITE_P(
    Crowds, UnprovenCrowd,
    ::testing::Values(Crowd{"Silent70", Kind::silent, 70, 1}, Crowd{"Silent200", Kind::silent, 200, 1},
                      Crowd{"Silent1000", Kind::silent, 1'000, 1},
                      Crowd{"Silent1000From50Addresses", Kind::silent, 1'000, 50},
                      Crowd{"IdleTls500", Kind::idle_tls, 500, 1},
                      Crowd{"IdleTls500From50Addresses", Kind::idle_tls, 500, 50}),
    [](const ::testing::TestParamInfo<Crowd>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace unproven_crowd_test
}  // namespace dovu
