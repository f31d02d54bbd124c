#pragma once
// TCP sockets for sharing: an owned descriptor, the connection settings both
// sides apply (blocking, read and write time-outs, no Nagle), listening,
// accepting and connecting with a time-out. Writes never raise SIGPIPE: the
// TLS layer sends with MSG_NOSIGNAL.

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <string_view>

#include "error/error.hpp"

namespace dovu::sharing {

inline constexpr std::chrono::milliseconds kReadTimeout{10'000};
inline constexpr std::chrono::milliseconds kWriteTimeout{10'000};
// A connect to an address that does not answer would otherwise wait for the
// system's SYN retries, about two minutes, with the guest's request job (and
// the page's busy state) held all that time; a guest tries up to four
// addresses of a host. A host on the same network or on this machine
// answers in milliseconds, so 3 s per address is ample and a host that is
// gone is reported within about 12 s.
inline constexpr std::chrono::milliseconds kConnectTimeout{3'000};

class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket();
    Socket(Socket&& other) noexcept : fd_(other.release()) {}
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int fd() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void close();

private:
    int fd_ = -1;
};

// Blocking mode, the read and write time-outs and TCP_NODELAY. A failure is
// the system's error.
Status apply_connection_settings(int fd, std::chrono::milliseconds read_timeout = kReadTimeout,
                                 std::chrono::milliseconds write_timeout = kWriteTimeout);
// SO_RCVTIMEO alone (0 ms is raised to 1 ms: zero would mean "wait for ever").
Status set_read_timeout(int fd, std::chrono::milliseconds timeout);

// A listener on an IPv4 address ("127.0.0.1", "0.0.0.0") and port (0: any
// free port), optionally non-blocking.
Result<Socket> listen_tcp(std::string_view ipv4_address, std::uint16_t port, bool non_blocking, int backlog = 64);
// The port a bound socket has.
Result<std::uint16_t> local_port(const Socket& socket);
// Accepts one connection and applies the connection settings to it. On a
// non-blocking listener with nothing waiting: an empty Socket.
Result<Socket> accept_connection(const Socket& listener, std::chrono::milliseconds read_timeout = kReadTimeout,
                                 std::chrono::milliseconds write_timeout = kWriteTimeout);
// Connects to one address within `timeout` and applies the connection settings.
Result<Socket> connect_with_timeout(const sockaddr* address, socklen_t length, std::chrono::milliseconds timeout,
                                    std::chrono::milliseconds read_timeout = kReadTimeout,
                                    std::chrono::milliseconds write_timeout = kWriteTimeout);
// The same for a numeric IPv4 address.
Result<Socket> connect_ipv4(std::string_view ipv4_address, std::uint16_t port,
                            std::chrono::milliseconds timeout = kConnectTimeout);

}  // namespace dovu::sharing
