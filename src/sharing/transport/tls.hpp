#pragma once
// TLS for sharing (OpenSSL): the host's server configuration with its one
// certificate, the guest's client configuration trusting exactly the
// invitation's certificate for the fixed server name, and a blocking TLS
// stream over a connected socket.
//
// The stream talks to its socket through a small BIO of our own that sends
// with MSG_NOSIGNAL (a write to a closed peer is an error, never a signal)
// and bounds every wait by both the socket's read time-out and the deadline
// of the frame being read. A wait that expires is a time-out error, never a
// retry. Its reads take whatever has arrived (the library reads ahead), and
// the records of one message are gathered and leave in one send.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <span>
#include <string_view>

#include "clock/clock.hpp"
#include "error/error.hpp"
#include "records/connection.hpp"
#include "sharing/transport/frames.hpp"
#include "sharing/transport/socket.hpp"

typedef struct ssl_ctx_st SSL_CTX;

namespace dovu::sharing {

// The one DNS name of every host certificate; guests ask for it and check it.
inline constexpr std::string_view kServerName = "share.dovu.invalid";

// An immutable TLS configuration, shared read-only between threads.
class TlsConfig {
public:
    SSL_CTX* handle() const { return ctx_.get(); }
    bool is_server() const { return server_; }

private:
    friend Result<TlsConfig> make_tls_config(SSL_CTX* ctx, bool server);
    std::shared_ptr<SSL_CTX> ctx_;
    bool server_ = false;
};

// TLS 1.2 and 1.3, the certificate (DER) with its PKCS#8 DER key, no client
// authentication. The library's error when it cannot use them.
Result<TlsConfig> build_server_config(std::string_view certificate_der, std::string_view private_key_der);
// From a host identity: decodes the certificate and then the key
// (URL-safe base64, the decoder's error) and builds the configuration.
Result<TlsConfig> build_server_config(const HostIdentity& identity);
// TLS 1.2 and 1.3, a trust store holding exactly this certificate (DER),
// certificate-path and name verification for `kServerName`.
Result<TlsConfig> build_client_config(std::string_view certificate_der);

// Whether a stream is waiting for its peer's bytes now, and since when:
// marked by the stream around each wait on its socket, read from other
// threads (a host choosing which connection it can best do without).
class PeerWait {
public:
    // The start of the wait in progress, or none while the stream is not
    // waiting for its peer (it works on what it has, or has not begun).
    std::optional<Clock::time_point> since() const {
        const Ticks at = since_.load(std::memory_order_acquire);
        if (at == kNotWaiting) return std::nullopt;
        return Clock::time_point(Clock::duration(at));
    }
    void begin(Clock::time_point now) { since_.store(now.time_since_epoch().count(), std::memory_order_release); }
    void end() { since_.store(kNotWaiting, std::memory_order_release); }

private:
    using Ticks = Clock::duration::rep;
    static constexpr Ticks kNotWaiting = std::numeric_limits<Ticks>::min();
    std::atomic<Ticks> since_{kNotWaiting};
};

class TlsStream final : public ByteStream {
public:
    // Wraps a connected socket; no byte is exchanged yet. The first read or
    // write (or `handshake`) drives the handshake.
    static Result<TlsStream> accept(const TlsConfig& server, Socket socket, Clock clock = Clock::system(),
                                    std::chrono::milliseconds read_timeout = kReadTimeout);
    static Result<TlsStream> connect(const TlsConfig& client, Socket socket, Clock clock = Clock::system(),
                                     std::chrono::milliseconds read_timeout = kReadTimeout);

    TlsStream(TlsStream&&) noexcept;
    TlsStream& operator=(TlsStream&&) noexcept;
    ~TlsStream() override;

    // When this side's last handshake flight leaves: at once, or together
    // with the first message written after the handshake (one send less
    // for a side that writes first; it still leaves before this side waits
    // for its peer, or when the stream ends).
    enum class LastFlight { at_once, with_first_message };
    // Completes the handshake (certificate and name checks on the guest).
    Status handshake(Clock::time_point deadline = Clock::time_point::max(), LastFlight last_flight = LastFlight::at_once);
    Result<std::size_t> read_some(char* data, std::size_t size, Clock::time_point deadline) override;
    Status write_all(std::string_view bytes) override;
    const Clock& clock() const override;

    // Sends close_notify (once; the peer's answer is not awaited).
    Status close_notify();
    // `write_all` and then `close_notify`, both leaving in one send.
    Status write_all_and_close(std::string_view bytes);
    // The pieces one after the other as one message, then `close_notify`.
    Status write_pieces_and_close(std::span<const std::string_view> pieces);
    // Whether the peer's close_notify has been read (a read that returned 0
    // for it; an end without one also reads as 0).
    bool close_notify_received() const;
    // 32 bytes of keying material exported under `label`, no context.
    Result<std::array<std::uint8_t, 32>> export_keying_material(std::string_view label);
    // "TLSv1.2" or "TLSv1.3" once the handshake is done.
    std::string protocol_version() const;
    int fd() const;
    // Marks each wait of this stream for its peer's bytes on `wait`.
    void mark_waits(std::shared_ptr<PeerWait> wait);

    struct Impl;  // internal to tls.cpp

private:
    explicit TlsStream(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace dovu::sharing
