#pragma once
// A real host on 127.0.0.1 (port 0) with short waits, a guest joined with its
// invitation code, and the test thread playing the host's UI thread: it
// loops the request pump until the guest's call is done.

#include <gtest/gtest.h>

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "records/temp_dir.hpp"
#include "sharing/guest_exchange.hpp"
#include "sharing/hosting.hpp"
#include "sharing/request_pump.hpp"
#include "sharing/transport/invitation.hpp"
#include "sharing/transport/socket.hpp"
#include "sharing/transport/tls.hpp"
#include "store/store.hpp"

namespace dovu::test {

// Short waits for the host, so the hostile cases end quickly.
inline sharing::HostingTimeouts short_host_timeouts() {
    sharing::HostingTimeouts t;
    t.accept_poll = std::chrono::milliseconds(5);
    // Accept faults that a test scripts are met within this.
    t.idle_accept_wait = std::chrono::milliseconds(20);
    t.descriptor_backoff = std::chrono::milliseconds(20);
    t.full_grace = std::chrono::milliseconds(5);
    t.read_timeout = std::chrono::milliseconds(3'000);
    t.write_timeout = std::chrono::milliseconds(3'000);
    t.authentication_deadline = std::chrono::milliseconds(400);
    t.request_deadline = std::chrono::milliseconds(3'000);
    t.reply_wait = std::chrono::milliseconds(5'000);
    return t;
}

// Threads of this process whose name starts with `prefix` ("dovu host",
// "dovu guest req").
inline std::size_t threads_named(std::string_view prefix) {
    std::size_t n = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            const std::string name = read_all(std::filesystem::path("/proc/self/task") / entry->d_name / "comm");
            if (name.starts_with(prefix)) ++n;
        }
        ::closedir(dir);
    }
    return n;
}

// Waits (in real time, at most `limit`) until `done` holds.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(5'000)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Stands in for the request handler: List answers a Directory whose alias is
// the device's fingerprint and marks the shared state changed; Search is
// refused with a catalog text in the thread's language; anything else is
// Done. `calls` counts the requests that reached it.
inline sharing::GuestRequestAnswer stub_answer(
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>()) {
    return [calls](sharing::HostSession&, Store&, const std::optional<Uuid>&, std::string_view fingerprint, Language,
                   Request request, bool& changed) -> Result<Reply> {
        ++*calls;
        if (std::holds_alternative<request::List>(request)) {
            changed = true;
            Directory directory;
            directory.alias = std::string(fingerprint);
            return Reply{reply::Directory{directory}};
        }
        if (std::holds_alternative<request::Search>(request)) {
            return fail(std::string(translate("sharing.waiting_for_the_host_to_approve_access")));
        }
        return Reply{reply::Done{}};
    };
}

class HostHarness {
public:
    struct Options {
        sharing::HostingTimeouts timeouts = short_host_timeouts();
        std::function<sharing::AcceptAttempt(const sharing::Socket&)> accept = sharing::accept_once;
        Clock clock = Clock::system();
        std::function<void()> release_memory = [] {};
    };

    HostHarness() : HostHarness(Options{}) {}
    explicit HostHarness(Options options) {
        auto folder = std::filesystem::canonical(folder_dir.path());
        shared_folder = folder;
        auto store_opened = open_note_store(host_dir.path());
        if (!store_opened) ADD_FAILURE() << store_opened.error().one_line();
        else store.emplace(std::move(*store_opened));
        sharing::HostingOptions hosting;
        hosting.timeouts = options.timeouts;
        hosting.accept = std::move(options.accept);
        hosting.clock = std::move(options.clock);
        hosting.release_memory = std::move(options.release_memory);
        auto started = sharing::start_hosting(host_dir.path(), shared_folder, "Team notes", "127.0.0.1", 0,
                                              std::move(hosting));
        if (!started) {
            ADD_FAILURE() << started.error().one_line();
            return;
        }
        session = std::move(*started);
        guest = join(session->invitation_code());
    }

    // A guest of its own data folder joining with `code`.
    std::shared_ptr<const sharing::GuestConnection> join(const std::string& code) {
        auto parsed = sharing::parse_invitation(guest_dir.path(), code);
        if (!parsed) {
            ADD_FAILURE() << parsed.error().one_line();
            return nullptr;
        }
        return *parsed;
    }

    // Runs `call` on a thread of its own (a guest's background job) while
    // this thread pumps the host's requests, until the call is done.
    template <class F>
    auto with_pump(F call, const sharing::GuestRequestAnswer& answer) -> decltype(call()) {
        auto future = std::async(std::launch::async, std::move(call));
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (future.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
            if (std::chrono::steady_clock::now() > give_up) {
                ADD_FAILURE() << "the guest's call did not end within 60 s while the host's requests were pumped ("
                              << ended_requests.size() << " requests ended)";
                break;
            }
            auto outcome = sharing::pump_host_requests(*session, *store, std::nullopt, answer);
            changed = changed || outcome.changed;
            for (std::string& line : outcome.ended_requests) ended_requests.push_back(std::move(line));
        }
        return future.get();
    }

    Result<Reply> send(const sharing::GuestConnection& connection, Request request,
                       const sharing::GuestRequestAnswer& answer) {
        return with_pump([&, request = std::move(request)]() mutable {
            return sharing::send_guest_request(connection, std::move(request), guest_options);
        }, answer);
    }

    // Once every connection thread has ended, a good guest is answered.
    void expect_serves_next_guest() {
        EXPECT_TRUE(eventually([&] { return session->live_connections() == 0; }));
        auto reply = send(*guest, Request{request::List{}}, stub_answer());
        ASSERT_TRUE(reply.has_value()) << reply.error().one_line();
        EXPECT_TRUE(std::holds_alternative<reply::Directory>(*reply));
    }

    // A raw TCP connection to the host.
    sharing::Socket raw_connection() const {
        auto socket = sharing::connect_ipv4("127.0.0.1", session->port());
        if (!socket) {
            ADD_FAILURE() << socket.error().one_line();
            return {};
        }
        return std::move(*socket);
    }
    // A TLS connection to the host that has sent nothing yet.
    Result<sharing::TlsStream> tls_connection() const {
        return sharing::TlsStream::connect(guest->client, raw_connection());
    }

    TempDir host_dir;
    TempDir guest_dir;
    TempDir folder_dir;
    std::filesystem::path shared_folder;
    std::optional<Store> store;
    std::unique_ptr<sharing::HostSession> session;
    std::shared_ptr<const sharing::GuestConnection> guest;
    sharing::GuestExchangeOptions guest_options;
    bool changed = false;
    std::vector<std::string> ended_requests;  // the pump's lines for standard error
};

// Whether the socket's peer has closed it: a read gets 0 bytes (or a reset)
// within `limit`.
// Whether the peer closes the connection within `limit`, reading (into
// `received`) what it sends before it does: a TLS peer may send an alert
// first. More than 64 KiB is not a closing connection.
inline bool peer_closes(const sharing::Socket& socket, std::chrono::milliseconds limit, std::string& received) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (received.size() <= 65536) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd pfd{socket.fd(), POLLIN, 0};
        if (left.count() < 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return false;
        char buffer[4096];
        const ssize_t n = ::recv(socket.fd(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            return false;
        }
        received.append(buffer, static_cast<std::size_t>(n));
    }
    return false;
}

inline bool peer_closed(const sharing::Socket& socket, std::chrono::milliseconds limit) {
    pollfd pfd{socket.fd(), POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(limit.count())) <= 0) return false;
    char byte = 0;
    const ssize_t n = ::recv(socket.fd(), &byte, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

}  // namespace dovu::test
