#include "sharing/hosting.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/files.hpp"
#include "platform/memory.hpp"
#include "sharing/transport/credentials.hpp"
#include "sharing/transport/device_identity.hpp"
#include "sharing/transport/invitation.hpp"
#include "unicode/unicode.hpp"
#include "utf8/utf8.hpp"

namespace dovu::sharing {

namespace detail {

// The connection threads alive, and their sockets so that stopping can
// interrupt them. A thread takes its socket out of the set before it closes
// it, so a shut-down never reaches a descriptor number that was reused.
//
// A thread starts among the unproven ones (TLS handshake, first frame,
// device proof) and takes one of the 8 request places only once its guest
// has shown the current token and proved its device, so peers that never
// prove themselves cannot keep a proven guest out.
struct LiveConnections {
    std::mutex mutex;
    std::condition_variable idle;
    std::size_t unproven = 0;
    std::size_t proven = 0;
    std::set<int> sockets;
    bool shutting_down = false;

    // A place for one more unproven connection, or none.
    bool try_add_unproven() {
        std::lock_guard lock(mutex);
        if (unproven >= kMaxUnprovenConnections) return false;
        ++unproven;
        return true;
    }
    // Moves a proven connection into one of the request places, waiting at
    // most `wait` on `clock` for one to come free when all 8 are taken.
    bool try_prove(const Clock& clock, std::chrono::milliseconds wait) {
        const Clock::time_point deadline = clock.now() + wait;
        for (;;) {
            {
                std::lock_guard lock(mutex);
                if (proven < kMaxLiveConnections) {
                    --unproven;
                    ++proven;
                    return true;
                }
                if (shutting_down) return false;
            }
            const Clock::time_point now = clock.now();
            if (now >= deadline) return false;
            clock.sleep(std::min(std::chrono::ceil<std::chrono::milliseconds>(deadline - now),
                                 std::chrono::milliseconds(2)));
        }
    }
    void remove(bool was_proven) {
        {
            std::lock_guard lock(mutex);
            --(was_proven ? proven : unproven);
        }
        idle.notify_all();
    }
    std::size_t alive() {
        std::lock_guard lock(mutex);
        return unproven + proven;
    }
    std::size_t alive_proven() {
        std::lock_guard lock(mutex);
        return proven;
    }
    bool add_socket(int fd) {
        std::lock_guard lock(mutex);
        if (shutting_down) return false;
        sockets.insert(fd);
        return true;
    }
    void remove_socket(int fd) {
        std::lock_guard lock(mutex);
        sockets.erase(fd);
    }
    void shut_down_all() {
        std::lock_guard lock(mutex);
        shutting_down = true;
        for (int fd : sockets) ::shutdown(fd, SHUT_RDWR);
    }
    void wait_until_idle() {
        std::unique_lock lock(mutex);
        idle.wait(lock, [this] { return unproven + proven == 0; });
    }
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
    std::deque<Socket> waiting;
    std::size_t idle = 0;
    std::size_t threads = 0;
    bool stopping = false;

    // Gives `socket` to a waiting thread; false, the socket untouched, when
    // none is free for it.
    bool hand_over(Socket& socket) {
        {
            std::lock_guard lock(mutex);
            if (stopping || idle <= waiting.size()) return false;
            waiting.push_back(std::move(socket));
        }
        work.notify_one();
        return true;
    }
    // A thread that has served a connection: its next socket, or none when
    // it is to end (enough threads wait already, or hosting stops).
    std::optional<Socket> next() {
        std::unique_lock lock(mutex);
        if (stopping || idle >= kMaxIdleConnectionThreads) return std::nullopt;
        ++idle;
        work.wait(lock, [this] { return stopping || !waiting.empty(); });
        --idle;
        // A socket handed over is always served, also while stopping: it
        // holds a place among the live connections.
        if (waiting.empty()) return std::nullopt;
        Socket socket = std::move(waiting.front());
        waiting.pop_front();
        return socket;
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
    Clock clock;
    HostingTimeouts timeouts;
    std::function<void()> release_memory;
};

struct AcceptContext {
    Socket listener;
    std::shared_ptr<const ConnectionContext> connection;
    std::shared_ptr<ConnectionThreads> threads;
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<HostingStatus> status;
    std::function<AcceptAttempt(const Socket&)> accept;
};

// Linux keeps thread names to 15 bytes.
void name_this_thread(const char* name) { (void)::pthread_setname_np(::pthread_self(), name); }

std::string text_in(Language language, std::string_view key) {
    LanguageOverrideScope scope(language);
    return std::string(translate(key));
}

// The socket's place in the live set, given up before the socket closes
// (declared after the stream that owns the socket, so it ends first).
class SocketRegistration {
public:
    SocketRegistration(LiveConnections& live, int fd) : live_(live), fd_(fd), added_(live.add_socket(fd)) {}
    ~SocketRegistration() {
        if (added_) live_.remove_socket(fd_);
    }
    explicit operator bool() const { return added_; }

private:
    LiveConnections& live_;
    int fd_;
    bool added_;
};

struct Outcome {
    std::optional<Reply> reply;  // written back when present
    std::optional<Error> error;  // the connection ends without a reply
};

Outcome refuse(std::string text) { return Outcome{Reply{reply::Error{std::move(text)}}, std::nullopt}; }
Outcome broken(Error error) { return Outcome{std::nullopt, std::move(error)}; }

// Steps up to the reply: the stream is open and the handshake not yet done.
// One deadline covers the handshake and the first frame. `proven` is set once
// the connection holds one of the request places.
Outcome authenticate_and_wait(const ConnectionContext& context, TlsStream& stream, bool& proven,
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

    // A proven guest; it waits briefly for a request place (a guest's next
    // request often arrives while the thread of its last one is closing).
    if (!context.live->try_prove(context.clock, context.timeouts.full_grace)) return refuse(reconnect_error(language));
    proven = true;

    Result<Request> request = [&]() -> Result<Request> {
        auto bytes = read_frame(stream, kFrameLimit, context.timeouts.request_deadline);
        if (!bytes) return fail(std::move(bytes.error()));
        request_bytes = bytes->size();
        return read_request(*bytes);
    }();
    if (!request) return broken(std::move(request.error()));

    ReplyChannel channel = make_reply_channel();
    PendingRequest pending{std::move(*request), std::move(**verified), std::move(token), language,
                           std::move(channel.sender)};
    if (!context.queue->offer(std::move(pending))) return refuse(reconnect_error(language));

    auto reply = channel.receiver.wait(context.clock, context.timeouts.reply_wait);
    if (!reply) return broken(Error("the host gave no reply in time"));
    return Outcome{std::move(*reply), std::nullopt};
}

struct Served {
    bool proven = false;          // the connection ended holding a request place
    std::size_t largest_frame = 0;  // the request's or the reply's bytes
};

Served serve_guest_connection(const ConnectionContext& context, Socket socket) {
    Served served;
    bool& proven = served.proven;
    std::optional<TlsStream> stream;  // owns the socket once made; ends last
    SocketRegistration registration(*context.live, socket.fd());
    if (!registration) return served;  // hosting is stopping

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
        outcome = authenticate_and_wait(context, *stream, proven, served.largest_frame);
    }
    if (outcome.reply) {
        std::string frame = begin_frame();
        write_reply(*outcome.reply, frame);
        outcome.reply.reset();
        served.largest_frame = std::max(served.largest_frame, frame.size() - 4);
        // The reply and close_notify leave together.
        Status written = seal_frame(frame);
        if (written) written = stream->write_all_and_close(frame);
        if (!written) outcome.error = std::move(written.error());
    }
    if (outcome.error) context.ended->add(std::move(*outcome.error));
    // The TLS state is dropped with the stream; on the error path no
    // close_notify was sent.
    return served;
}

// Serves `socket`, then the connections handed over while it waits. Each
// connection ends by subtracting it from the live count; the thread ends by
// leaving the thread count, after everything else it held is released.
void run_connections(std::shared_ptr<const ConnectionContext> context, std::shared_ptr<ConnectionThreads> threads,
                     Socket socket) {
    name_this_thread("dovu guest req");
    std::shared_ptr<LiveConnections> live = context->live;
    for (;;) {
        const Served served = serve_guest_connection(*context, std::move(socket));
        // Pages of a large request or reply go back to the system once its
        // buffers are gone, instead of staying with the host for good.
        if (served.largest_frame >= kReleaseMemoryAfterBytes && context->release_memory) context->release_memory();
        live->remove(served.proven);
        std::optional<Socket> next = threads->next();
        if (!next) break;
        socket = std::move(*next);
    }
    context.reset();
    live.reset();
    threads->ended();
}

// Waits at most `limit` for a connection to arrive on the listener: an
// arriving guest is taken at once, and the stop flag is still read at least
// every `limit`.
void wait_for_connection(const Socket& listener, std::chrono::milliseconds limit) {
    pollfd pfd{listener.fd(), POLLIN, 0};
    (void)::poll(&pfd, 1, static_cast<int>(std::max<std::int64_t>(1, limit.count())));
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

void accept_guests(std::shared_ptr<AcceptContext> context) {
    name_this_thread("dovu host");
    const HostingTimeouts& timeouts = context->connection->timeouts;
    while (!context->stop->load(std::memory_order_acquire)) {
        AcceptAttempt attempt = context->accept(context->listener);
        if (attempt.socket) {
            // Beyond the unproven places a connection is closed at once.
            if (!context->connection->live->try_add_unproven()) continue;
            if (context->threads->hand_over(attempt.socket)) continue;
            context->threads->started();
            try {
                std::thread(run_connections, context->connection, context->threads, std::move(attempt.socket)).detach();
            } catch (const std::system_error&) {
                context->threads->ended();
                context->connection->live->remove(false);  // the socket was closed with the attempt
            }
            continue;
        }
        if (attempt.error == 0) {
            wait_for_connection(context->listener, timeouts.accept_poll);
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
        Socket socket(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
        if (socket) return AcceptAttempt{std::move(socket), 0};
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
    if (auto s = check_share_name(share_name); !s) return fail(std::move(s.error()));
    if (auto s = check_address(address); !s) return fail(std::move(s.error()));
    const std::string_view bind = address == "127.0.0.1" || address == "localhost" ? "127.0.0.1" : "0.0.0.0";

    auto listener = with_error_context(listen_tcp(bind, port, true),
                                       [] { return translate("transport.could_not_open_the_hosting_port"); });
    if (!listener) return fail(std::move(listener.error()));
    auto actual_port = local_port(*listener);
    if (!actual_port) return fail(std::move(actual_port.error()));
    std::string endpoint = std::string(address) + ":" + std::to_string(*actual_port);

    auto identity_path = host_identity_path(data_dir, shared_folder);
    Result<HostIdentity> identity = identity_path ? load_or_create_host_identity(*identity_path)
                                                  : Result<HostIdentity>(fail(std::move(identity_path.error())));
    identity = with_error_context(std::move(identity),
                                  [] { return translate("transport.could_not_load_the_sharing_credentials"); });
    if (!identity) return fail(std::move(identity.error()));
    auto server = with_error_context(build_server_config(*identity),
                                     [] { return translate("transport.could_not_read_the_sharing_certificate"); });
    if (!server) return fail(std::move(server.error()));
    std::string code = encode_invitation(endpoint, identity->certificate, identity->token);
    auto token = std::make_shared<HostTokenLock>(identity->token);

    auto collaboration = open_host_collaboration(data_dir, shared_folder, share_name, options.clock);
    if (!collaboration) return fail(std::move(collaboration.error()));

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
    session->status_ = std::make_shared<HostingStatus>();
    session->live_ = std::make_shared<LiveConnections>();
    session->ended_ = std::make_shared<EndedRequests>();
    session->threads_ = std::make_shared<ConnectionThreads>();
    session->clock_ = options.clock;
    session->pump_budget_ = options.timeouts.pump_budget;
    session->port_ = *actual_port;

    auto connection = std::make_shared<ConnectionContext>(ConnectionContext{
        std::move(*server), session->token_, session->queue_, session->live_, session->ended_, options.clock,
        options.timeouts, std::move(options.release_memory)});
    auto accept = std::make_shared<AcceptContext>(AcceptContext{std::move(*listener), std::move(connection),
                                                                session->threads_, session->stop_, session->status_,
                                                                std::move(options.accept)});
    try {
        session->accept_thread_ = std::thread(accept_guests, std::move(accept));
    } catch (const std::system_error& e) {
        return fail(platform::system_error("thread", e.code().value()));
    }
    return session;
}

HostSession::~HostSession() {
    if (stop_) stop_->store(true, std::memory_order_release);
    if (queue_) queue_->close();
    if (accept_thread_.joinable()) accept_thread_.join();
    if (live_) {
        live_->shut_down_all();
        live_->wait_until_idle();
    }
    if (threads_) threads_->stop_and_wait();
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
    if (auto s = save_host_identity(session.identity_path_, renewed); !s) return s;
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
