#pragma once
// The host side of sharing: `start_hosting` opens the port, loads the
// folder's credentials and collaboration space and starts the thread
// "dovu host", which accepts connections without blocking (waiting for one
// until it arrives or hosting stops, which wakes the wait at once, so an
// idle host does not wake at all) and gives each one
// a thread of its own: one that served an earlier connection and waits for
// the next (at most 8 wait), or else a new one. A connection thread
// authenticates the guest within one short deadline (TLS handshake and first
// frame), queues its one request for the UI thread (request_pump.hpp) and
// writes back the reply it gets.
//
// Connections that have not yet proven themselves (token and device proof)
// are kept apart from the 8 request places: at most 64 of them at a time,
// and a proven guest takes one of the 8 places, waiting at most 25 ms for
// one to come free before it is told to reconnect. When the 64 are full, a
// newcomer displaces one of their holders rather than being turned away:
// one of the address holding the most of them, one that never spoke or that
// the host has waited for longest, never one the host owes work
// (unproven_peers.hpp). A crowd re-opening every connection the host drops,
// from one address or many, so only ever pushes its own idle connections
// out, while a guest who talks at once gets through.
//
// Proven guests share the 8 request places by member: a blocked member's
// connection is answered right after its proof, before a byte of its request
// is read; a member (all devices of no approved member count as one) that
// holds more than its share of the places while another waits for one gives
// up its oldest place still reading a request; and a request must keep
// arriving at the least pace of `kRequestFramePace`. A connection is handed
// to the host only once its peer has spoken (or a second has passed), and
// the listener's backlog is as long as the system allows, so that
// connections wait there rather than being dropped while the host works.
//
// Connection threads own shared references to everything they use, never a
// reference into the `HostSession`. Destroying the session stops hosting: the
// stop flag is set, the queue closed (waiting requests are dropped, so their
// connections end at once without a reply), the accept thread joined (the
// port is closed by then), the sockets of connections still running shut
// down, the waiting threads woken to end, and the destructor returns once no
// connection thread is left.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "clock/clock.hpp"
#include "error/error.hpp"
#include "i18n/i18n.hpp"
#include "platform/memory.hpp"
#include "records/connection.hpp"
#include "sharing/collaboration/store.hpp"
#include "sharing/host_channels.hpp"
#include "sharing/kept_listing.hpp"
#include "sharing/shared_folder.hpp"
#include "sharing/shared_notes.hpp"
#include "sharing/transport/frames.hpp"
#include "sharing/transport/socket.hpp"
#include "sharing/transport/tls.hpp"

namespace dovu::sharing {

// Connection threads of proven guests (the request places).
inline constexpr std::size_t kMaxLiveConnections = 8;
// Connections still authenticating their peer.
inline constexpr std::size_t kMaxUnprovenConnections = 64;
// Connections displaced from the unproven places whose threads have not
// ended yet.
inline constexpr std::size_t kMaxDisplacedConnections = kMaxUnprovenConnections;
// Every connection the host holds at once, and so its connection threads
// (beside those waiting for work).
inline constexpr std::size_t kMaxHostConnections =
    kMaxUnprovenConnections + kMaxLiveConnections + kMaxDisplacedConnections;
// How soon the accept thread asks again for a place for a connection when
// every holder of one is owed work.
inline constexpr std::chrono::milliseconds kAdmissionRetry{1};
// Threads kept, once their connection ended, for the connections to come.
inline constexpr std::size_t kMaxIdleConnectionThreads = kMaxLiveConnections;
// A connection whose request or reply frame was at least this large gives
// the allocator's free memory back to the system when it ends.
inline constexpr std::size_t kReleaseMemoryAfterBytes = 4 << 20;
// Errors of ended connections kept between two takes by the UI thread.
inline constexpr std::size_t kMaxEndedReports = 64;

// How often at most the UI thread reads the members' standings again for the
// connection threads (only when the collaboration store changed since).
inline constexpr std::chrono::milliseconds kStandingsRefresh{1'000};

// How long one poll answers guests at most before the window gets its turn.
inline constexpr std::chrono::milliseconds kPumpBudget{8};

// Every wait of the host, so tests can make them short.
struct HostingTimeouts {
    std::chrono::milliseconds accept_poll{25};           // longest wait for a connection between stop checks
                                                         // when stopping cannot wake the wait (and in pauses)
    std::chrono::milliseconds idle_accept_wait{60'000};  // longest wait for a connection otherwise
    std::chrono::milliseconds descriptor_backoff{500};   // sleep when descriptors ran out
    std::chrono::milliseconds full_grace{25};            // a proven guest's wait for a free request place
    std::chrono::milliseconds read_timeout = kReadTimeout;
    std::chrono::milliseconds write_timeout = kWriteTimeout;
    Clock::duration authentication_deadline = kAuthenticationFrameDeadline;  // handshake + first frame
    Clock::duration request_deadline = kFrameDeadline;
    FramePace request_pace = kRequestFramePace;          // the least pace of a request frame
    std::chrono::milliseconds reply_wait{10'000};        // for the UI thread's reply
    // The UI thread's time for the requests of one poll; the rest wait for
    // the next poll. Within a frame, with room left for the window's own
    // drawing: guests never hold up what the host's user types.
    std::chrono::milliseconds pump_budget{kPumpBudget};
};

// What one accept call gave: a connection and its peer's IPv4 address
// (0 when it has none), nothing waiting (all empty), or the system's error
// number.
struct AcceptAttempt {
    Socket socket;
    int error = 0;
    std::uint32_t address = 0;
};
// One non-blocking accept on the listener (EINTR retried).
AcceptAttempt accept_once(const Socket& listener);

// How the accept loop treats an accept error.
enum class AcceptFault {
    Retry,    // the peer's trouble (ECONNABORTED, EPROTO, network errors): accept again
    BackOff,  // out of descriptors or memory (EMFILE, ENFILE, ENOBUFS, ENOMEM): wait, then again
    Fatal,    // the listener is gone (EBADF, EINVAL, ENOTSOCK, anything unknown): hosting stops
};
AcceptFault classify_accept_error(int error);

struct HostingOptions {
    Clock clock = Clock::system();
    HostingTimeouts timeouts;
    // The accept call (tests put faults in front of the real one).
    std::function<AcceptAttempt(const Socket&)> accept = accept_once;
    // Gives free memory back to the system after a large request or reply
    // (tests count the calls).
    std::function<void()> release_memory = platform::return_free_memory;
};

// Set by the accept thread when it had to stop accepting; read by the pump.
class HostingStatus {
public:
    void stop(Error error);
    bool stopped() const { return stopped_.load(std::memory_order_acquire); }
    // The error that stopped the accept loop, when it stopped.
    std::optional<Error> error() const;

private:
    std::atomic<bool> stopped_{false};
    mutable std::mutex mutex_;
    std::optional<Error> error_;
};

namespace detail {
struct LiveConnections;
struct EndedRequests;
struct ConnectionThreads;
}

class HostSession {
public:
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;
    ~HostSession();

    const std::filesystem::path& shared_folder() const { return shared_folder_; }
    const std::string& share_name() const { return share_name_; }
    const std::string& invitation_code() const { return invitation_code_; }
    const std::string& endpoint() const { return endpoint_; }
    const std::filesystem::path& identity_path() const { return identity_path_; }
    const HostIdentity& identity() const { return identity_; }
    std::uint16_t port() const { return port_; }
    CollaborationStore& collaboration() { return collaboration_; }
    // The revisions of the notes guests asked for (UI thread only).
    NoteRevisions& note_revisions() { return note_revisions_; }
    // The listed notes' summary tags (UI thread only).
    SummaryTags& summary_tags() { return summary_tags_; }
    // The listing kept for every guest's `List` and `Synchronize` (UI
    // thread only).
    KeptListing& listing() { return listing_; }
    // Listing requests waiting for a listing newer than their arrival, in
    // their order (UI thread only). Dropped with the session, which ends
    // their connections without a reply.
    struct WaitingRequest {
        PendingRequest pending;
        std::uint64_t asked_at = 0;  // the listing's change count when it arrived
    };
    std::deque<WaitingRequest>& waiting_for_listing() { return waiting_for_listing_; }

    const HostTokenLock& token_lock() const { return *token_; }
    RequestQueue& queue() { return *queue_; }
    bool stopping() const { return stop_->load(std::memory_order_acquire); }
    // Whether the accept loop ended on an error (hosting accepts nothing more).
    const HostingStatus& status() const { return *status_; }
    // Connection threads running now, and those of them holding a request
    // place.
    std::size_t live_connections() const;
    std::size_t proven_connections() const;
    // The errors that ended connections since the last call, oldest first,
    // and how many more were not kept. The caller reports them
    // (`share_request_ended_line`).
    std::vector<Error> take_ended_requests(std::size_t& dropped);
    const Clock& clock() const { return clock_; }
    std::chrono::milliseconds pump_budget() const { return pump_budget_; }
    // Publishes the members' standings to the connection threads when the
    // collaboration store changed since they were last read, at most once
    // per `kStandingsRefresh` unless `now_anyway` (UI thread only). A
    // failure keeps the standings as they were.
    void refresh_member_standings(bool now_anyway = false);
    const MemberStandings& member_standings() const { return *standings_; }

private:
    friend Result<std::unique_ptr<HostSession>> start_hosting(const std::filesystem::path&,
                                                              const std::filesystem::path&, std::string_view,
                                                              std::string_view, std::uint16_t, HostingOptions);
    friend Status renew_invitation(HostSession& session);
    explicit HostSession(CollaborationStore collaboration) : collaboration_(std::move(collaboration)) {}

    std::filesystem::path shared_folder_;
    std::string share_name_;
    std::string invitation_code_;
    std::string endpoint_;
    std::filesystem::path identity_path_;
    HostIdentity identity_;
    CollaborationStore collaboration_;
    NoteRevisions note_revisions_;
    SummaryTags summary_tags_;
    KeptListing listing_;
    std::deque<WaitingRequest> waiting_for_listing_;
    std::shared_ptr<HostTokenLock> token_;
    std::shared_ptr<RequestQueue> queue_;
    std::shared_ptr<std::atomic<bool>> stop_;
    // Made readable when hosting stops, ending the accept thread's wait
    // (an eventfd; none when the system gave none).
    std::shared_ptr<const Socket> stop_wake_;
    std::shared_ptr<HostingStatus> status_;
    std::shared_ptr<detail::LiveConnections> live_;
    std::shared_ptr<detail::EndedRequests> ended_;
    std::shared_ptr<detail::ConnectionThreads> threads_;
    std::shared_ptr<MemberStandings> standings_ = std::make_shared<MemberStandings>();
    std::optional<CollaborationStore::Stand> standings_stand_;
    std::optional<Clock::time_point> standings_read_at_;
    Clock clock_;
    std::chrono::milliseconds pump_budget_{};
    std::thread accept_thread_;
    std::uint16_t port_ = 0;
};

// Hosts `shared_folder` (already canonical) under `share_name` for guests
// that reach this machine at `address` (a name or an IPv4 address, no port).
// The data folder holds the credentials and the collaboration database.
Result<std::unique_ptr<HostSession>> start_hosting(const std::filesystem::path& data_dir,
                                                   const std::filesystem::path& shared_folder,
                                                   std::string_view share_name, std::string_view address,
                                                   std::uint16_t port, HostingOptions options = {});

// A new token: the identity file is rewritten first, then the token object
// is replaced, so a failure leaves the old token, file and code in force.
// After it every older code, and every request checked against the old
// token (queued ones too), is refused.
Status renew_invitation(HostSession& session);

// The address this machine would use to reach the internet (a UDP socket
// connected, without sending, to 192.0.2.1:9), or "127.0.0.1".
std::string probe_local_address();

// The line that reports a connection ended by `error` ("Share request
// ended. {error}"), in the calling thread's language, with the peer's
// control characters escaped.
std::string share_request_ended_line(const Error& error);

// The texts a connection thread sends, in the guest's language.
std::string invalid_invitation_error(Language language);
std::string reconnect_error(Language language);
std::string device_authentication_error(Language language);

}  // namespace dovu::sharing
