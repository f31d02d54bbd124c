#include "sharing/transport/tls.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <cerrno>
#include <limits>
#include <mutex>

#include "platform/files.hpp"
#include "records/base64.hpp"

namespace dovu::sharing {

// ---- Errors --------------------------------------------------------------------

namespace {

// The TLS library's description of its queued errors (the deepest first),
// or `fallback` when it queued none. The queue is emptied.
std::string tls_error_text(std::string_view fallback) {
    std::string text;
    while (unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        if (!text.empty()) text += "; ";
        text += buffer;
    }
    return text.empty() ? std::string(fallback) : text;
}

// The room of a guest connection's TLS read buffer.
constexpr long kGuestReadBuffer = 128 * 1024;

Error tls_error(std::string_view what) { return Error(std::string(what) + ": " + tls_error_text("failed")); }

using CertificatePtr = std::unique_ptr<X509, decltype(&X509_free)>;

// A DER certificate, or the library's error.
Result<CertificatePtr> certificate_from_der(std::string_view der) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    CertificatePtr certificate(d2i_X509(nullptr, &p, static_cast<long>(der.size())), X509_free);
    if (!certificate) return fail(tls_error("certificate"));
    return certificate;
}

}  // namespace

// ---- Configurations --------------------------------------------------------------

Result<TlsConfig> make_tls_config(SSL_CTX* ctx, bool server) {
    TlsConfig config;
    config.ctx_ = std::shared_ptr<SSL_CTX>(ctx, SSL_CTX_free);
    config.server_ = server;
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1) {
        return fail(tls_error("TLS versions"));
    }
    // One connection per exchange: nothing to resume.
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    // A peer that closes without close_notify ends the stream; a frame cut
    // short by it is refused by its length.
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_num_tickets(ctx, 0);
    // Each socket read takes whatever has arrived, not one record header and
    // then its body: a handshake flight or a frame costs a read or two.
    SSL_CTX_set_read_ahead(ctx, 1);
    return config;
}

Result<TlsConfig> build_server_config(std::string_view certificate_der, std::string_view private_key_der) {
    ERR_clear_error();
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr) return fail(tls_error("TLS server configuration"));
    auto config = make_tls_config(ctx, true);
    if (!config) return config;

    auto certificate = certificate_from_der(certificate_der);
    DOVU_TRY(certificate);
    if (SSL_CTX_use_certificate(ctx, certificate->get()) != 1) return fail(tls_error("certificate"));

    const auto* k = reinterpret_cast<const unsigned char*>(private_key_der.data());
    PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &k, static_cast<long>(private_key_der.size()));
    if (info == nullptr) return fail(tls_error("private key"));
    EVP_PKEY* key = EVP_PKCS82PKEY(info);
    PKCS8_PRIV_KEY_INFO_free(info);
    if (key == nullptr) return fail(tls_error("private key"));
    const int used_key = SSL_CTX_use_PrivateKey(ctx, key);
    EVP_PKEY_free(key);
    if (used_key != 1 || SSL_CTX_check_private_key(ctx) != 1) return fail(tls_error("private key"));
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    return config;
}

Result<TlsConfig> build_server_config(const HostIdentity& identity) {
    auto certificate = decode_base64url(identity.certificate);
    DOVU_TRY(certificate);
    auto key = decode_base64url(identity.private_key);
    DOVU_TRY(key);
    return build_server_config(*certificate, *key);
}

Result<TlsConfig> build_client_config(std::string_view certificate_der) {
    ERR_clear_error();
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (ctx == nullptr) return fail(tls_error("TLS client configuration"));
    auto config = make_tls_config(ctx, false);
    if (!config) return config;

    auto certificate = certificate_from_der(certificate_der);
    DOVU_TRY(certificate);
    // A store of our own: exactly this anchor, never the system's roots.
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr) return fail(tls_error("trust store"));
    if (X509_STORE_add_cert(store, certificate->get()) != 1) {
        X509_STORE_free(store);
        return fail(tls_error("trust store"));
    }
    // The pinned certificate is the whole chain.
    X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);
    SSL_CTX_set_cert_store(ctx, store);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    // A guest's replies run to megabytes (a large share's listing at every
    // sync): each socket read takes several records, not one and a piece of
    // the next that must then be moved to the front of the buffer.
    SSL_CTX_set_default_read_buffer_len(ctx, kGuestReadBuffer);
    return config;
}

// ---- The socket BIO ----------------------------------------------------------------

// Outgoing records wait in `pending` until the TLS library flushes (at the
// end of a handshake flight or an alert), the stream has written a whole
// message, or the stream is about to wait for its peer; so a message leaves
// in one send however many records it takes, and nothing waits unsent while
// its writer waits for an answer.
struct TlsStream::Impl {
    Socket socket;
    SSL* ssl = nullptr;
    Clock clock;
    std::chrono::milliseconds read_timeout{};
    std::chrono::milliseconds applied_timeout{-1};  // SO_RCVTIMEO now in force; -1: not set by the stream yet
    Clock::time_point deadline = Clock::time_point::max();
    std::string pending;
    // The library's flushes are held: the last handshake flight goes out
    // with the first message (or before the first wait for the peer).
    bool hold_flushes = false;
    bool flight_held = false;  // a finished handshake's last flight is pending
    int last_errno = 0;
    bool timed_out = false;
    bool closed = false;
    std::shared_ptr<PeerWait> wait;  // marked around each receive, when given

    ~Impl() {
        // A finished handshake whose first message never came: its last
        // flight still goes out, without waiting.
        if (flight_held && socket) (void)::send(socket.fd(), pending.data(), pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (ssl != nullptr) SSL_free(ssl);  // frees the BIO too
    }

    // Sends everything pending; false (with the error noted) when the socket
    // refuses or its write time-out passes.
    bool send_pending() {
        std::size_t sent = 0;
        while (sent < pending.size()) {
            const ssize_t n = ::send(socket.fd(), pending.data() + sent, pending.size() - sent, MSG_NOSIGNAL);
            if (n >= 0) {
                sent += static_cast<std::size_t>(n);
                continue;
            }
            if (errno == EINTR) continue;
            last_errno = errno;
            timed_out = errno == EAGAIN || errno == EWOULDBLOCK;
            pending.erase(0, sent);
            return false;
        }
        pending.clear();
        flight_held = false;
        return true;
    }
};

namespace {

using Impl = TlsStream::Impl;

// Records beyond this much are sent at once rather than gathered: a large
// message is not copied whole before it leaves.
constexpr std::size_t kGatheredBytes = 64 * 1024;

int bio_write(BIO* bio, const char* data, int size) {
    auto* impl = static_cast<Impl*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    impl->pending.append(data, static_cast<std::size_t>(size));
    if (impl->pending.size() >= kGatheredBytes && !impl->send_pending()) return -1;
    return size;
}

int bio_read(BIO* bio, char* data, int size) {
    auto* impl = static_cast<Impl*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    // Nothing of ours stays unsent while we wait for the peer.
    if (!impl->pending.empty() && !impl->send_pending()) return -1;
    for (;;) {
        // Every wait ends at the socket's time-out or the frame's deadline,
        // whichever comes first.
        std::chrono::milliseconds wait = impl->read_timeout;
        if (impl->deadline != Clock::time_point::max()) {
            const auto now = impl->clock.now();
            if (now >= impl->deadline) {
                impl->timed_out = true;
                impl->last_errno = ETIMEDOUT;
                return -1;
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(impl->deadline - now);
            if (left < wait) wait = left;
        }
        if (wait != impl->applied_timeout) {
            if (!set_read_timeout(impl->socket.fd(), wait)) {
                impl->last_errno = errno;
                return -1;
            }
            impl->applied_timeout = wait;
        }
        if (impl->wait) impl->wait->begin(impl->clock.now());
        ssize_t n = ::recv(impl->socket.fd(), data, static_cast<std::size_t>(size), 0);
        if (impl->wait) impl->wait->end();
        if (n >= 0) return static_cast<int>(n);
        if (errno == EINTR) continue;
        impl->last_errno = errno;
        impl->timed_out = errno == EAGAIN || errno == EWOULDBLOCK;
        return -1;
    }
}

long bio_ctrl(BIO* bio, int command, long, void*) {
    if (command != BIO_CTRL_FLUSH) return 0;
    auto* impl = static_cast<Impl*>(BIO_get_data(bio));
    if (impl->hold_flushes) return 1;
    return impl->send_pending() ? 1 : 0;
}

int bio_create(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

int bio_destroy(BIO*) { return 1; }

BIO_METHOD* socket_bio_method() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "dovu socket");
        if (m == nullptr) return m;
        BIO_meth_set_write(m, bio_write);
        BIO_meth_set_read(m, bio_read);
        BIO_meth_set_ctrl(m, bio_ctrl);
        BIO_meth_set_create(m, bio_create);
        BIO_meth_set_destroy(m, bio_destroy);
        return m;
    }();
    return method;
}

// The error of a failed SSL call on `impl` with return value `rc`.
Error stream_error(Impl& impl, int rc, std::string_view what) {
    const int code = SSL_get_error(impl.ssl, rc);
    if (impl.timed_out) {
        ERR_clear_error();
        return timed_out_error();
    }
    if (code == SSL_ERROR_SSL) {
        const long verify = SSL_get_verify_result(impl.ssl);
        std::string text = tls_error_text("TLS failure");
        if (verify != X509_V_OK) {
            text = std::string("certificate verification failed: ") + X509_verify_cert_error_string(verify);
        }
        return Error(std::string(what) + ": " + text);
    }
    if (code == SSL_ERROR_SYSCALL && impl.last_errno != 0) {
        ERR_clear_error();
        return platform::system_error(what, impl.last_errno);
    }
    if (code == SSL_ERROR_ZERO_RETURN) return unexpected_end_error();
    const std::string text = tls_error_text("");
    if (code == SSL_ERROR_SYSCALL) return text.empty() ? unexpected_end_error() : Error(std::string(what) + ": " + text);
    return Error(std::string(what) + ": TLS error " + std::to_string(code) + (text.empty() ? "" : ": " + text));
}

}  // namespace

// ---- The stream --------------------------------------------------------------------

TlsStream::TlsStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TlsStream::TlsStream(TlsStream&&) noexcept = default;
TlsStream& TlsStream::operator=(TlsStream&&) noexcept = default;
TlsStream::~TlsStream() = default;

namespace {

Result<std::unique_ptr<Impl>> make_stream(const TlsConfig& config, Socket socket, Clock clock,
                                          std::chrono::milliseconds read_timeout) {
    ERR_clear_error();
    auto impl = std::make_unique<Impl>();
    impl->socket = std::move(socket);
    impl->clock = std::move(clock);
    impl->read_timeout = read_timeout;
    impl->ssl = SSL_new(config.handle());
    if (impl->ssl == nullptr) return fail(tls_error("TLS connection"));
    BIO_METHOD* method = socket_bio_method();
    BIO* bio = method == nullptr ? nullptr : BIO_new(method);
    if (bio == nullptr) return fail(tls_error("TLS connection"));
    BIO_set_data(bio, impl.get());
    SSL_set_bio(impl->ssl, bio, bio);
    // The first read sets the socket's time-out (the stream's, or less when
    // a deadline is nearer).
    return impl;
}

}  // namespace

Result<TlsStream> TlsStream::accept(const TlsConfig& server, Socket socket, Clock clock,
                                    std::chrono::milliseconds read_timeout) {
    auto impl = make_stream(server, std::move(socket), std::move(clock), read_timeout);
    DOVU_TRY(impl);
    SSL_set_accept_state((*impl)->ssl);
    return TlsStream(std::move(*impl));
}

Result<TlsStream> TlsStream::connect(const TlsConfig& client, Socket socket, Clock clock,
                                     std::chrono::milliseconds read_timeout) {
    auto impl = make_stream(client, std::move(socket), std::move(clock), read_timeout);
    DOVU_TRY(impl);
    SSL* ssl = (*impl)->ssl;
    const std::string name(kServerName);
    if (SSL_set_tlsext_host_name(ssl, name.c_str()) != 1 || SSL_set1_host(ssl, name.c_str()) != 1) {
        return fail(tls_error("server name"));
    }
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    SSL_set_connect_state(ssl);
    return TlsStream(std::move(*impl));
}

const Clock& TlsStream::clock() const { return impl_->clock; }
int TlsStream::fd() const { return impl_->socket.fd(); }
void TlsStream::mark_waits(std::shared_ptr<PeerWait> wait) { impl_->wait = std::move(wait); }

std::string TlsStream::protocol_version() const { return SSL_get_version(impl_->ssl); }

Status TlsStream::handshake(Clock::time_point deadline, LastFlight last_flight) {
    Impl& impl = *impl_;
    if (SSL_is_init_finished(impl.ssl)) return {};
    ERR_clear_error();
    impl.deadline = deadline;
    impl.timed_out = false;
    impl.last_errno = 0;
    impl.hold_flushes = last_flight == LastFlight::with_first_message;
    const int rc = SSL_do_handshake(impl.ssl);
    impl.hold_flushes = false;
    impl.deadline = Clock::time_point::max();
    if (rc == 1) {
        impl.flight_held = !impl.pending.empty();
        return {};
    }
    Error error = stream_error(impl, rc, "TLS handshake");
    // An alert the library wrote for the failure still reaches the peer.
    (void)impl.send_pending();
    return fail(std::move(error));
}

Result<std::size_t> TlsStream::read_some(char* data, std::size_t size, Clock::time_point deadline) {
    Impl& impl = *impl_;
    if (size == 0) return std::size_t{0};
    ERR_clear_error();
    impl.deadline = deadline;
    impl.timed_out = false;
    impl.last_errno = 0;
    std::size_t got = 0;
    const int rc = SSL_read_ex(impl.ssl, data, size, &got);
    impl.deadline = Clock::time_point::max();
    if (rc == 1) return got;
    if (SSL_get_error(impl.ssl, rc) == SSL_ERROR_ZERO_RETURN) return std::size_t{0};
    return fail(stream_error(impl, rc, "TLS read"));
}

namespace {

Status write_records(Impl& impl, std::string_view bytes) {
    while (!bytes.empty()) {
        ERR_clear_error();
        impl.timed_out = false;
        impl.last_errno = 0;
        std::size_t written = 0;
        const int rc = SSL_write_ex(impl.ssl, bytes.data(), bytes.size(), &written);
        if (rc != 1) return fail(stream_error(impl, rc, "TLS write"));
        bytes.remove_prefix(written);
    }
    return {};
}

// Sends what is pending; the error of the send, or its time-out.
Status flush(Impl& impl, std::string_view what) {
    impl.timed_out = false;
    impl.last_errno = 0;
    if (impl.send_pending()) return {};
    if (impl.timed_out) return fail(timed_out_error());
    return fail(platform::system_error(what, impl.last_errno));
}

Status send_close_notify(Impl& impl) {
    if (impl.closed) return {};
    ERR_clear_error();
    impl.timed_out = false;
    impl.last_errno = 0;
    const int rc = SSL_shutdown(impl.ssl);
    if (rc < 0) return fail(stream_error(impl, rc, "TLS close"));
    impl.closed = true;
    return {};
}

}  // namespace

Status TlsStream::write_all(std::string_view bytes) {
    Impl& impl = *impl_;
    DOVU_TRY(write_records(impl, bytes));
    return flush(impl, "TLS write");
}

Status TlsStream::write_all_and_close(std::string_view bytes) {
    Impl& impl = *impl_;
    DOVU_TRY(write_records(impl, bytes));
    DOVU_TRY(send_close_notify(impl));
    return flush(impl, "TLS write");
}

Status TlsStream::write_pieces_and_close(std::span<const std::string_view> pieces) {
    Impl& impl = *impl_;
    for (std::string_view piece : pieces) {
        if (auto s = write_records(impl, piece); !s) return s;
    }
    if (auto s = send_close_notify(impl); !s) return s;
    return flush(impl, "TLS write");
}

bool TlsStream::close_notify_received() const { return (SSL_get_shutdown(impl_->ssl) & SSL_RECEIVED_SHUTDOWN) != 0; }

Status TlsStream::close_notify() {
    Impl& impl = *impl_;
    DOVU_TRY(send_close_notify(impl));
    return flush(impl, "TLS close");
}

Result<std::array<std::uint8_t, 32>> TlsStream::export_keying_material(std::string_view label) {
    std::array<std::uint8_t, 32> out{};
    ERR_clear_error();
    if (SSL_export_keying_material(impl_->ssl, out.data(), out.size(), label.data(), label.size(), nullptr, 0, 0) !=
        1) {
        return fail(tls_error("TLS keying material"));
    }
    return out;
}

}  // namespace dovu::sharing
