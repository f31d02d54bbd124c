#include "sharing/hosting.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <algorithm>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/files.hpp"
#include "platform/memory.hpp"
#include "sharing/collaboration/members.hpp"
#include "sharing/transport/credentials.hpp"
#include "sharing/transport/device_identity.hpp"
#include "sharing/transport/invitation.hpp"
#include "sharing/unproven_peers.hpp"
#include "unicode/unicode.hpp"
#include "utf8/utf8.hpp"

namespace dovu::sharing {

namespace detail {

// The connections the host holds, from their admission by the accept thread
// until their thread is done with them, with their sockets so that stopping
// can interrupt them. A thread gives up its socket here before it closes it,
// so neither a shut-down nor a look at a peer's activity reaches a
// descriptor number that was reused.
//
// A connection starts among the unproven ones (TLS handshake, first frame,
// device proof) and takes one of the 8 request places only once its guest
// has shown the current token and proved its device, so peers that never
// prove themselves cannot keep a proven guest out. When the unproven places
// are full a newcomer displaces one of their holders (unproven_peers.hpp):
// its socket is shut down and reset, its thread ends at once, and until it
// has, it counts among the displaced (bounded too, so a crowd cannot pile up
// threads faster than they end).
struct LiveConnections {
    enum class State { unproven, proven, displaced };
    struct Place {
        std::uint64_t ticket = 0;
        int fd = -1;  // -1 once the thread is about to close the socket
        std::uint32_t address = 0;
        State state = State::unproven;
        std::shared_ptr<PeerWait> wait;  // marked by the connection's TLS stream
        // Once proven: the member whose device it is, none for a device of
        // no approved member (all of those share the places as one), and
        // whether its request is still being read (then the host owes it
        // nothing yet, and it may be closed for another member's).
        std::optional<Uuid> party;
        bool reading = false;
    };
    enum class Admission { admitted, wait, refused };

    std::mutex mutex;
    std::condition_variable idle;
    std::vector<Place> places;  // in admission order
    std::uint64_t last_ticket = 0;
    std::size_t unproven = 0;
    std::size_t proven = 0;
    std::size_t displaced = 0;
    bool shutting_down = false;

    // The accept thread's: a place for the connection on `fd` from
    // `address` (its ticket in `ticket`, the mark of its waits in `wait`),
    // displacing a holder when the unproven places are full; `wait` when none
    // can be displaced now (the caller keeps the socket and asks again),
    // `refused` when hosting stops.
    Admission admit(int fd, std::uint32_t address, Clock::time_point now, std::uint64_t& ticket,
                    std::shared_ptr<PeerWait>& wait) {
        std::lock_guard lock(mutex);
        if (shutting_down) return Admission::refused;
        if (places.size() >= kMaxHostConnections) return Admission::wait;
        if (unproven >= kMaxUnprovenConnections) {
            if (displaced >= kMaxDisplacedConnections) return Admission::wait;
            std::vector<std::uint32_t> holders;
            std::vector<Place*> holding;
            for (Place& place : places) {
                if (place.state != State::unproven || place.fd < 0) continue;
                holders.push_back(place.address);
                holding.push_back(&place);
            }
            const std::optional<std::size_t> chosen = choose_displaced(holders, address, [&](std::size_t i) {
                PeerActivity activity = peer_activity(holding[i]->fd);
                if (const auto since = holding[i]->wait->since()) {
                    activity.waited =
                        std::chrono::floor<std::chrono::milliseconds>(std::max(now - *since, Clock::duration{}));
                }
                return activity;
            });
            if (!chosen) return Admission::wait;
            displace(*holding[*chosen]);
        }
        ticket = ++last_ticket;
        wait = std::make_shared<PeerWait>();
        places.push_back(Place{ticket, fd, address, State::unproven, wait, std::nullopt, false});
        ++unproven;
        return Admission::admitted;
    }
    // Ends a holder's connection: reset rather than closed in order, so
    // that the host keeps no state of it (no TIME_WAIT) once its thread
    // closes the socket.
    void displace(Place& place) {
        place.state = State::displaced;
        --unproven;
        ++displaced;
        reset(place.fd);
    }
    static void reset(int fd) {
        const linger reset{1, 0};
        (void)::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        (void)::shutdown(fd, SHUT_RDWR);
    }
    // The request of a proven connection is in: the host owes it an answer
    // now. False when the connection was displaced meanwhile.
    bool request_read(std::uint64_t ticket) {
        std::lock_guard lock(mutex);
        Place* place = find(ticket);
        if (place == nullptr || place->state != State::proven) return false;
        place->reading = false;
        return true;
    }
    Place* find(std::uint64_t ticket) {
        for (Place& place : places) {
            if (place.ticket == ticket) return &place;
        }
        return nullptr;
    }
    // When all 8 request places are taken and `party` holds fewer than its
    // share of them (8 over the number of parties holding places, itself
    // included), the oldest place still reading its request of a party that
    // holds more than its share; none otherwise.
    Place* over_share(const std::optional<Uuid>& party) {
        std::vector<std::pair<std::optional<Uuid>, std::size_t>> held;
        auto count = [&](const std::optional<Uuid>& of) -> std::size_t& {
            for (auto& [who, n] : held) {
                if (who == of) return n;
            }
            return held.emplace_back(of, 0).second;
        };
        (void)count(party);
        for (const Place& place : places) {
            if (place.state == State::proven) ++count(place.party);
        }
        const std::size_t share = std::max<std::size_t>(1, kMaxLiveConnections / held.size());
        if (count(party) >= share) return nullptr;
        // The party holding the most, then its oldest place it may lose.
        std::vector<std::pair<std::optional<Uuid>, std::size_t>> over;
        for (const auto& entry : held) {
            if (entry.second > share) over.push_back(entry);
        }
        std::stable_sort(over.begin(), over.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        for (const auto& [who, n] : over) {
            for (Place& place : places) {
                if (place.state == State::proven && place.party == who && place.reading && place.fd >= 0) return &place;
            }
        }
        return nullptr;
    }
    // Moves a proven connection of `party` into one of the request places,
    // waiting at most `wait` on `clock` for one to come free when all 8 are
    // taken; a party holding more than its share gives up its oldest place
    // still reading a request for it. False when there is none, or the
    // connection was displaced meanwhile.
    bool try_prove(std::uint64_t ticket, const std::optional<Uuid>& party, const Clock& clock,
                   std::chrono::milliseconds wait) {
        const Clock::time_point deadline = clock.now() + wait;
        for (;;) {
            {
                std::lock_guard lock(mutex);
                Place* place = find(ticket);
                if (place == nullptr || place->state != State::unproven || shutting_down) return false;
                if (proven >= kMaxLiveConnections) {
                    if (Place* holder = over_share(party)) {
                        // `place` stays valid: nothing is added or removed.
                        holder->state = State::displaced;
                        --proven;
                        ++displaced;
                        reset(holder->fd);
                    }
                }
                if (proven < kMaxLiveConnections) {
                    place->state = State::proven;
                    place->party = party;
                    place->reading = true;
                    --unproven;
                    ++proven;
                    return true;
                }
            }
            const Clock::time_point now = clock.now();
            if (now >= deadline) return false;
            clock.sleep(std::min(std::chrono::ceil<std::chrono::milliseconds>(deadline - now),
                                 std::chrono::milliseconds(2)));
        }
    }
    // The thread is about to close the connection's socket.
    void release_socket(std::uint64_t ticket) {
        std::lock_guard lock(mutex);
        if (Place* place = find(ticket)) place->fd = -1;
    }
    bool was_displaced(std::uint64_t ticket) {
        std::lock_guard lock(mutex);
        const Place* place = find(ticket);
        return place != nullptr && place->state == State::displaced;
    }
    // The thread is done with the connection.
    void finish(std::uint64_t ticket) {
        {
            std::lock_guard lock(mutex);
            for (auto at = places.begin(); at != places.end(); ++at) {
                if (at->ticket != ticket) continue;
                --(at->state == State::unproven ? unproven : at->state == State::proven ? proven : displaced);
                places.erase(at);
                break;
            }
        }
        idle.notify_all();
    }
    std::size_t alive() {
        std::lock_guard lock(mutex);
        return places.size();
    }
    std::size_t alive_proven() {
        std::lock_guard lock(mutex);
        return proven;
    }
    void shut_down_all() {
        std::lock_guard lock(mutex);
        shutting_down = true;
        for (const Place& place : places) {
            if (place.fd >= 0) ::shutdown(place.fd, SHUT_RDWR);
        }
    }
    void wait_until_idle() {
        std::unique_lock lock(mutex);
        idle.wait(lock, [this] { return places.empty(); });
    }
};

// A connection given a place, on its way to the thread that serves it.
struct AdmittedConnection {
    Socket socket;
    std::uint64_t ticket = 0;
    std::shared_ptr<PeerWait> wait;
};

// The errors that ended connections, kept for the UI thread to report (at
// most `kMaxEndedReports` between two takes; a flood of broken connections
// cannot fill the host's memory with them).
struct EndedRequests {
    std::mutex mutex;
    std::vector<Error> errors;
    std::size_t dropped = 0;

    void add(Error error) {
        std::lock_guard lock(mutex);
        if (errors.size() < kMaxEndedReports) {
            errors.push_back(std::move(error));
        } else {
            ++dropped;
        }
    }
    std::vector<Error> take(std::size_t& dropped_out) {
        std::lock_guard lock(mutex);
        dropped_out = dropped;
        dropped = 0;
        return std::exchange(errors, {});
    }
};

// The connection threads themselves. A thread that has served its
// connection waits for the next one (at most `kMaxIdleConnectionThreads` of
// them wait), so a guest is mostly served by a thread that is only woken, not
// started: a new thread waits for its first turn on a busy machine far
// longer than a woken one. The limits on connections stay with
// `LiveConnections`; a waiting thread serves none.
struct ConnectionThreads {
    std::mutex mutex;
    std::condition_variable work;  // a socket waits, or hosting stops
    std::condition_variable gone;  // a thread ended
    std::deque<AdmittedConnection> waiting;
    std::size_t idle = 0;
    std::size_t threads = 0;
    bool stopping = false;

    // Gives `connection` to a waiting thread; false, the connection
    // untouched, when none is free for it.
    bool hand_over(AdmittedConnection& connection) {
        {
            std::lock_guard lock(mutex);
            if (stopping || idle <= waiting.size()) return false;
            waiting.push_back(std::move(connection));
        }
        work.notify_one();
        return true;
    }
    // A thread that has served a connection: its next socket, or none when
    // it is to end (enough threads wait already, or hosting stops).
    std::optional<AdmittedConnection> next() {
        std::unique_lock lock(mutex);
        if (stopping || idle >= kMaxIdleConnectionThreads) return std::nullopt;
        ++idle;
        work.wait(lock, [this] { return stopping || !waiting.empty(); });
        --idle;
        // A socket handed over is always served, also while stopping: it
        // holds a place among the live connections.
        if (waiting.empty()) return std::nullopt;
        AdmittedConnection connection = std::move(waiting.front());
        waiting.pop_front();
        return connection;
    }
    void started() {
        std::lock_guard lock(mutex);
        ++threads;
    }
    void ended() {
        {
            std::lock_guard lock(mutex);
            --threads;
        }
        gone.notify_all();
    }
    // Wakes the waiting threads to end and returns once every thread ended.
    void stop_and_wait() {
        std::unique_lock lock(mutex);
        stopping = true;
        work.notify_all();
        gone.wait(lock, [this] { return threads == 0; });
    }
};

}  // namespace detail

namespace {

using detail::AdmittedConnection;
using detail::ConnectionThreads;
using detail::EndedRequests;
using detail::LiveConnections;

// What a connection thread shares with the host; every member is its own.
struct ConnectionContext {
    TlsConfig server;
    std::shared_ptr<HostTokenLock> token;
    std::shared_ptr<RequestQueue> queue;
    std::shared_ptr<LiveConnections> live;
    std::shared_ptr<EndedRequests> ended;
    std::shared_ptr<const MemberStandings> standings;
    Clock clock;
    HostingTimeouts timeouts;
    std::function<void()> release_memory;
};

struct AcceptContext {
    Socket listener;
    std::shared_ptr<const ConnectionContext> connection;
    std::shared_ptr<ConnectionThreads> threads;
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<const Socket> stop_wake;  // readable once hosting stops; may be empty
    std::shared_ptr<HostingStatus> status;
    std::function<AcceptAttempt(const Socket&)> accept;
};

// Linux keeps thread names to 15 bytes. A thread is named by the thread
// that starts it, so that the name is there as soon as the thread is.
void name_thread(std::thread& thread, const char* name) { (void)::pthread_setname_np(thread.native_handle(), name); }

std::string text_in(Language language, std::string_view key) {
    LanguageOverrideScope scope(language);
    return std::string(translate(key));
}

// Gives up the connection's socket in the live set before the socket closes
// (declared after the stream that owns the socket, so it ends first).
class SocketRelease {
public:
    SocketRelease(LiveConnections& live, std::uint64_t ticket) : live_(live), ticket_(ticket) {}
    ~SocketRelease() { live_.release_socket(ticket_); }
    SocketRelease(const SocketRelease&) = delete;
    SocketRelease& operator=(const SocketRelease&) = delete;

private:
    LiveConnections& live_;
    std::uint64_t ticket_;
};

struct Outcome {
    std::optional<HostReply> reply;  // written back when present
    std::optional<Error> error;  // the connection ends without a reply
};

Outcome refuse(std::string text) { return Outcome{Reply{reply::Error{std::move(text)}}, std::nullopt}; }
Outcome broken(Error error) { return Outcome{std::nullopt, std::move(error)}; }

// Steps up to the reply: the stream is open and the handshake not yet done.
// One deadline covers the handshake and the first frame; once the guest has
// proven itself, the connection `ticket` takes one of the request places.
Outcome authenticate_and_wait(const ConnectionContext& context, std::uint64_t ticket, TlsStream& stream,
                              std::size_t& request_bytes) {
    auto frame = read_authentication_frame(stream, context.timeouts.authentication_deadline);
    if (!frame) return broken(std::move(frame.error()));
    auto authentication = read_authentication(*frame);
    if (!authentication) return broken(std::move(authentication.error()));

    const Language language =
        authentication->language ? language_from_tag(*authentication->language) : current_language();

    HostToken token = context.token->current();
    if (!token_matches(authentication->token, *token)) return refuse(invalid_invitation_error(language));

    auto verified = verify_device_proof(stream, authentication->public_key, authentication->signature);
    if (!verified) return broken(std::move(verified.error()));
    if (!*verified) return refuse(device_authentication_error(language));

    // A blocked member is answered without a word of its request read: it
    // holds no request place at all.
    const std::optional<MemberStandings::Standing> standing = context.standings->find(**verified);
    if (standing && standing->status == MemberStatus::Banned) {
        return refuse(text_in(language, "sharing.this_member_is_blocked"));
    }
    std::optional<Uuid> party;
    if (standing && standing->status == MemberStatus::Approved) party = standing->member;

    // A proven guest; it waits briefly for a request place (a guest's next
    // request often arrives while the thread of its last one is closing).
    if (!context.live->try_prove(ticket, party, context.clock, context.timeouts.full_grace)) {
        return refuse(reconnect_error(language));
    }

    Result<Request> request = read_request_frame(stream, context.timeouts.request_deadline, &request_bytes,
                                                 context.timeouts.request_pace);
    if (!request) return broken(std::move(request.error()));
    if (!context.live->request_read(ticket)) return broken(Error("the connection was closed for another member's"));

    ReplyChannel channel = make_reply_channel();
    PendingRequest pending{std::move(*request), std::move(**verified), std::move(token), language,
                           std::move(channel.sender)};
    if (!context.queue->offer(std::move(pending))) return refuse(reconnect_error(language));

    auto reply = channel.receiver.wait(context.clock, context.timeouts.reply_wait);
    if (!reply) return broken(Error("the host gave no reply in time"));
    return Outcome{std::move(*reply), std::nullopt};
}

struct Served {
    std::size_t largest_frame = 0;  // the request's or the reply's bytes
};

Served serve_guest_connection(const ConnectionContext& context, AdmittedConnection connection) {
    Served served;
    const std::uint64_t ticket = connection.ticket;
    Socket socket = std::move(connection.socket);
    std::shared_ptr<PeerWait> wait = std::move(connection.wait);
    std::optional<TlsStream> stream;  // owns the socket once made; ends last
    SocketRelease release(*context.live, ticket);

    Outcome outcome;
    if (auto s = apply_connection_settings(socket.fd(), context.timeouts.read_timeout,
                                           context.timeouts.write_timeout);
        !s) {
        outcome = broken(std::move(s.error()));
    } else if (auto made = TlsStream::accept(context.server, std::move(socket), context.clock,
                                             context.timeouts.read_timeout);
               !made) {
        outcome = broken(std::move(made.error()));
    } else {
        stream.emplace(std::move(*made));
        stream->mark_waits(std::move(wait));
        outcome = authenticate_and_wait(context, ticket, *stream, served.largest_frame);
    }
    if (outcome.reply) {
        Result<ReplyFrame> frame = reply_frame(*outcome.reply);
        outcome.reply.reset();
        Status written;
        if (frame) {
            // Only what this thread wrote itself counts: a kept listing is
            // the host's, shared, and outlives the connection.
            served.largest_frame = std::max(served.largest_frame, frame->head.size() + frame->tail.size());
            // The reply and close_notify leave together.
            const std::string_view listing = frame->listing ? std::string_view(*frame->listing) : std::string_view();
            const std::string_view pieces[] = {frame->head, listing, frame->tail};
            written = stream->write_pieces_and_close(pieces);
        } else {
            written = fail(std::move(frame.error()));
        }
        if (!written) outcome.error = std::move(written.error());
    }
    // A displaced connection ended because the host ended it: nothing to
    // report (a crowd would fill the reports with it).
    if (outcome.error && !context.live->was_displaced(ticket)) context.ended->add(std::move(*outcome.error));
    // The TLS state is dropped with the stream; on the error path no
    // close_notify was sent.
    return served;
}

// Serves `connection`, then those handed over while it waits. Each
// connection ends by leaving the live connections; the thread ends by
// leaving the thread count, after everything else it held is released.
void run_connections(std::shared_ptr<const ConnectionContext> context, std::shared_ptr<ConnectionThreads> threads,
                     AdmittedConnection connection) {
    std::shared_ptr<LiveConnections> live = context->live;
    for (;;) {
        const std::uint64_t ticket = connection.ticket;
        const Served served = serve_guest_connection(*context, std::move(connection));
        // Pages of a large request or reply go back to the system once its
        // buffers are gone, instead of staying with the host for good.
        if (served.largest_frame >= kReleaseMemoryAfterBytes && context->release_memory) context->release_memory();
        live->finish(ticket);
        std::optional<AdmittedConnection> next = threads->next();
        if (!next) break;
        connection = std::move(*next);
    }
    context.reset();
    live.reset();
    threads->ended();
}

// Waits for a connection to arrive on the listener: an arriving guest is
// taken at once, and so is the end of hosting, which makes the stop signal
// readable. Without one the stop flag is read every poll interval.
void wait_for_connection(const AcceptContext& context) {
    const HostingTimeouts& timeouts = context.connection->timeouts;
    const bool wakes = context.stop_wake && *context.stop_wake;
    pollfd pfds[2] = {{context.listener.fd(), POLLIN, 0}, {wakes ? context.stop_wake->fd() : -1, POLLIN, 0}};
    const std::chrono::milliseconds limit = wakes ? timeouts.idle_accept_wait : timeouts.accept_poll;
    (void)::poll(pfds, 2, static_cast<int>(std::max<std::int64_t>(1, limit.count())));
}

// Sleeps `total` in slices of the poll interval, returning early when
// hosting stops.
void pause(const AcceptContext& context, std::chrono::milliseconds total) {
    const Clock& clock = context.connection->clock;
    const auto slice = context.connection->timeouts.accept_poll;
    const Clock::time_point until = clock.now() + total;
    while (!context.stop->load(std::memory_order_acquire)) {
        const Clock::time_point now = clock.now();
        if (now >= until) return;
        clock.sleep(std::min(slice, std::chrono::ceil<std::chrono::milliseconds>(until - now)));
    }
}

// Starts a connection thread for `connection`; when none can start, the
// connection is closed and its place given back.
void start_connection_thread(const AcceptContext& context, AdmittedConnection connection) {
    const std::uint64_t ticket = connection.ticket;
    context.threads->started();
    try {
        std::thread thread(run_connections, context.connection, context.threads, std::move(connection));
        name_thread(thread, "dovu guest req");
        thread.detach();
    } catch (const std::system_error&) {
        // The socket closed with the thread's arguments; only this thread
        // looks at the sockets of places, so no one saw its number meanwhile.
        context.threads->ended();
        context.connection->live->release_socket(ticket);
        context.connection->live->finish(ticket);
    }
}

void accept_guests(std::shared_ptr<AcceptContext> context) {
    const HostingTimeouts& timeouts = context->connection->timeouts;
    const Clock& clock = context->connection->clock;
    LiveConnections& live = *context->connection->live;
    // A connection accepted while no place could be made for it: it waits
    // here, and nothing more is accepted (the rest wait in the listener's
    // backlog) until it has one.
    std::optional<AcceptAttempt> held;
    while (!context->stop->load(std::memory_order_acquire)) {
        AcceptAttempt attempt = held ? std::move(*std::exchange(held, std::nullopt)) : context->accept(context->listener);
        if (attempt.socket) {
            std::uint64_t ticket = 0;
            std::shared_ptr<PeerWait> wait;
            switch (live.admit(attempt.socket.fd(), attempt.address, clock.now(), ticket, wait)) {
                case LiveConnections::Admission::refused:
                    continue;
                case LiveConnections::Admission::wait:
                    held.emplace(std::move(attempt));
                    clock.sleep(kAdmissionRetry);
                    continue;
                case LiveConnections::Admission::admitted:
                    break;
            }
            AdmittedConnection connection{std::move(attempt.socket), ticket, std::move(wait)};
            if (context->threads->hand_over(connection)) continue;
            start_connection_thread(*context, std::move(connection));
            continue;
        }
        if (attempt.error == 0) {
            wait_for_connection(*context);
            continue;
        }
        switch (classify_accept_error(attempt.error)) {
            case AcceptFault::Retry:
                continue;
            case AcceptFault::BackOff:
                pause(*context, timeouts.descriptor_backoff);
                continue;
            case AcceptFault::Fatal:
                context->status->stop(platform::system_error("accept", attempt.error));
                break;
        }
        break;
    }
    context->listener.close();
}

Status check_share_name(std::string_view name) {
    std::size_t characters = 0;
    if (utf8::is_valid(name)) {
        for (std::size_t at = 0; at < name.size(); at += utf8::decode_at(name, at).length) ++characters;
    }
    if (characters < 1 || characters > 80) return fail(std::string(translate("transport.enter_a_share_name_of_1_to_80")));
    return {};
}

Status check_address(std::string_view address) {
    bool ok = !address.empty() && address.size() <= 253 && utf8::is_valid(address);
    for (std::size_t at = 0; ok && at < address.size();) {
        const utf8::Decoded c = utf8::decode_at(address, at);
        if (c.code_point == '/' || c.code_point == ':' || c.code_point == '\\' || unicode::is_white_space(c.code_point)) {
            ok = false;
        }
        at += c.length;
    }
    if (!ok) return fail(std::string(translate("transport.enter_an_ipv4_address_or_domain_name_for")));
    return {};
}

}  // namespace

AcceptAttempt accept_once(const Socket& listener) {
    for (;;) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        Socket socket(::accept4(listener.fd(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC));
        if (socket) {
            const bool ipv4 = length >= sizeof peer && peer.sin_family == AF_INET;
            return AcceptAttempt{std::move(socket), 0, ipv4 ? ntohl(peer.sin_addr.s_addr) : 0};
        }
        const int error = errno;
        if (error == EINTR) continue;
        if (error == EAGAIN || error == EWOULDBLOCK) return AcceptAttempt{};
        return AcceptAttempt{Socket(), error};
    }
}

AcceptFault classify_accept_error(int error) {
    switch (error) {
        // A connection that died in the backlog, or the network's trouble
        // with one peer (accept(2) asks to treat these like EAGAIN).
        case ECONNABORTED:
        case EPROTO:
        case EPERM:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
        case ETIMEDOUT:
        case EINTR:
            return AcceptFault::Retry;
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
            return AcceptFault::BackOff;
        default:
            return AcceptFault::Fatal;
    }
}

void HostingStatus::stop(Error error) {
    {
        std::lock_guard lock(mutex_);
        error_ = std::move(error);
    }
    stopped_.store(true, std::memory_order_release);
}

std::optional<Error> HostingStatus::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

std::string invalid_invitation_error(Language language) { return text_in(language, "sharing.invalid_invitation"); }
std::string reconnect_error(Language language) { return text_in(language, "transport.reconnect_to_the_host"); }
std::string device_authentication_error(Language language) {
    return text_in(language, "transport.device_authentication_failed");
}

Result<std::unique_ptr<HostSession>> start_hosting(const std::filesystem::path& data_dir,
                                                   const std::filesystem::path& shared_folder,
                                                   std::string_view share_name, std::string_view address,
                                                   std::uint16_t port, HostingOptions options) {
    DOVU_TRY(check_share_name(share_name));
    DOVU_TRY(check_address(address));
    const std::string_view bind = address == "127.0.0.1" || address == "localhost" ? "127.0.0.1" : "0.0.0.0";

    // A backlog as long as the system allows: connections that wait there
    // while the host is busy are not dropped (a dropped one would be tried
    // again only a second later), and a crowd's cannot push a guest's out.
    auto listener = with_error_context(listen_tcp(bind, port, true, SOMAXCONN),
                                       [] { return translate("transport.could_not_open_the_hosting_port"); });
    DOVU_TRY(listener);
    // A guest speaks first (its TLS hello), so a connection is handed over
    // only once it has: one that says nothing waits in the system, costing
    // no place, and a guest's never looks silent for the moment before its
    // hello arrives. After a second the system hands over the silent too.
    const int defer_seconds = 1;
    (void)::setsockopt(listener->fd(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer_seconds, sizeof defer_seconds);
    auto actual_port = local_port(*listener);
    DOVU_TRY(actual_port);
    std::string endpoint = std::string(address) + ":" + std::to_string(*actual_port);

    auto identity_path = host_identity_path(data_dir, shared_folder);
    Result<HostIdentity> identity = identity_path ? load_or_create_host_identity(*identity_path)
                                                  : Result<HostIdentity>(fail(std::move(identity_path.error())));
    identity = with_error_context(std::move(identity),
                                  [] { return translate("transport.could_not_load_the_sharing_credentials"); });
    DOVU_TRY(identity);
    auto server = with_error_context(build_server_config(*identity),
                                     [] { return translate("transport.could_not_read_the_sharing_certificate"); });
    DOVU_TRY(server);
    std::string code = encode_invitation(endpoint, identity->certificate, identity->token);
    auto token = std::make_shared<HostTokenLock>(identity->token);

    auto collaboration = open_host_collaboration(data_dir, shared_folder, share_name, options.clock);
    DOVU_TRY(collaboration);

    std::unique_ptr<HostSession> session(new HostSession(std::move(*collaboration)));
    session->shared_folder_ = shared_folder;
    session->share_name_ = std::string(share_name);
    session->invitation_code_ = std::move(code);
    session->endpoint_ = std::move(endpoint);
    session->identity_path_ = std::move(*identity_path);
    session->identity_ = std::move(*identity);
    session->token_ = std::move(token);
    session->queue_ = std::make_shared<RequestQueue>(kRequestQueueCapacity);
    session->stop_ = std::make_shared<std::atomic<bool>>(false);
    session->stop_wake_ = std::make_shared<const Socket>(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    session->status_ = std::make_shared<HostingStatus>();
    session->live_ = std::make_shared<LiveConnections>();
    session->ended_ = std::make_shared<EndedRequests>();
    session->threads_ = std::make_shared<ConnectionThreads>();
    session->clock_ = options.clock;
    session->pump_budget_ = options.timeouts.pump_budget;
    session->port_ = *actual_port;
    session->refresh_member_standings(true);

    auto connection = std::make_shared<ConnectionContext>(ConnectionContext{
        std::move(*server), session->token_, session->queue_, session->live_, session->ended_, session->standings_,
        options.clock, options.timeouts, std::move(options.release_memory)});
    auto accept = std::make_shared<AcceptContext>(AcceptContext{std::move(*listener), std::move(connection),
                                                                session->threads_, session->stop_, session->stop_wake_,
                                                                session->status_,
                                                                std::move(options.accept)});
    try {
        session->accept_thread_ = std::thread(accept_guests, std::move(accept));
        name_thread(session->accept_thread_, "dovu host");
    } catch (const std::system_error& e) {
        return fail(platform::system_error("thread", e.code().value()));
    }
    return session;
}

HostSession::~HostSession() {
    if (stop_) stop_->store(true, std::memory_order_release);
    if (stop_wake_ && *stop_wake_) {
        const std::uint64_t one = 1;
        (void)!::write(stop_wake_->fd(), &one, sizeof one);
    }
    if (queue_) queue_->close();
    // As the queued ones: their connections end at once, without a reply.
    waiting_for_listing_.clear();
    if (accept_thread_.joinable()) accept_thread_.join();
    if (live_) {
        live_->shut_down_all();
        live_->wait_until_idle();
    }
    if (threads_) threads_->stop_and_wait();
}

void HostSession::refresh_member_standings(bool now_anyway) {
    const Clock::time_point now = clock_.now();
    if (!now_anyway && standings_read_at_ && now - *standings_read_at_ < kStandingsRefresh) return;
    standings_read_at_ = now;
    auto stand = collaboration_.stand();
    if (!stand || !*stand) return;  // inside a transaction: next time
    if (standings_stand_ == **stand) return;
    auto members = list_members(collaboration_);
    if (!members) return;
    MemberStandings::ByFingerprint standings;
    for (const Member& member : *members) {
        for (const Device& device : member.devices) {
            standings.insert_or_assign(device.fingerprint, MemberStandings::Standing{member.id, member.status});
        }
    }
    standings_->replace(std::move(standings));
    standings_stand_ = **stand;
}

std::size_t HostSession::live_connections() const { return live_ ? live_->alive() : 0; }
std::size_t HostSession::proven_connections() const { return live_ ? live_->alive_proven() : 0; }

std::vector<Error> HostSession::take_ended_requests(std::size_t& dropped) {
    dropped = 0;
    return ended_ ? ended_->take(dropped) : std::vector<Error>{};
}

std::string share_request_ended_line(const Error& error) {
    return translate_with("transport.share_request_ended", {{"error", utf8::escape_control_characters(error.message())}});
}

Status renew_invitation(HostSession& session) {
    HostIdentity renewed = session.identity_;
    renewed.token = new_host_token();
    std::string code = encode_invitation(session.endpoint_, renewed.certificate, renewed.token);
    if (!session.identity_path_.has_parent_path()) {
        return fail(std::string(translate("transport.no_folder_is_available_to_store_the_sharing")));
    }
    DOVU_TRY(save_host_identity(session.identity_path_, renewed));
    session.token_->replace(renewed.token);
    session.identity_ = std::move(renewed);
    session.invitation_code_ = std::move(code);
    return {};
}

std::string probe_local_address() {
    const std::string fallback = "127.0.0.1";
    Socket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socket) return fallback;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) return fallback;
    sockaddr_in documentation{};
    documentation.sin_family = AF_INET;
    documentation.sin_port = htons(9);
    if (::inet_pton(AF_INET, "192.0.2.1", &documentation.sin_addr) != 1) return fallback;
    if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&documentation), sizeof documentation) != 0) {
        return fallback;
    }
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&local), &length) != 0) return fallback;
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) == nullptr) return fallback;
    return text;
}

}  // namespace dovu::sharing
