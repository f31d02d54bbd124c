/*
 * Opens, accepts and connects TCP sockets, each held by an owner that closes its descriptor on
 * every early return. Accepting and connecting both end in the same settings step, which leaves
 * the socket blocking with kernel time-outs. Connecting starts non-blocking so that the wait can
 * be bounded by `poll`, and turns blocking only once the connection stands. Failures come back as
 * errors carrying the system's error number, not as exceptions.
 */
#include "sharing/transport/socket.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/files.hpp"

namespace dovu::sharing {
namespace {

timeval to_timeval(std::chrono::milliseconds timeout) {
    // A zero timeval switches the kernel's time-out off, so zero and negative values become 1 ms.
    if (timeout.count() <= 0) timeout = std::chrono::milliseconds(1);
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    // The remainder below a second, in microseconds: 2500 ms gives tv_sec 2 and tv_usec 500000.
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    return tv;
}

Status set_blocking(int fd, bool blocking) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return fail(platform::system_error("fcntl", errno));
    // Only O_NONBLOCK changes; the other status flags are kept, and the second call is skipped
    // when the mode is already right.
    int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    if (wanted != flags && ::fcntl(fd, F_SETFL, wanted) != 0) return fail(platform::system_error("fcntl", errno));
    return {};
}

Result<sockaddr_in> ipv4_address(std::string_view text, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // `inet_pton` needs a terminated string, which a string_view does not promise.
    const std::string copy(text);
    // A malformed text returns 0 without setting errno, so the error quotes the text instead of a
    // system error.
    if (::inet_pton(AF_INET, copy.c_str(), &address.sin_addr) != 1) {
        return fail("not an IPv4 address: " + copy);
    }
    return address;
}

// A failed connect, of the kind its error number tells.
Error connect_error(int err) {
    // Other numbers, such as EHOSTUNREACH, count as `other`; the number itself still goes into the
    // error.
    const ErrorKind kind = err == ETIMEDOUT ? ErrorKind::timed_out
                           : err == ECONNREFUSED ? ErrorKind::refused
                                                 : ErrorKind::other;
    return platform::system_error("connect", err).with_kind(kind);
}

}  // namespace

Socket::~Socket() { close(); }

Socket& Socket::operator=(Socket&& other) noexcept {
    // Without this check a self-move would close the descriptor and keep nothing.
    if (this != &other) {
        close();
        fd_ = other.release();
    }
    return *this;
}

void Socket::close() {
    if (fd_ >= 0) ::close(fd_);
    // Makes a second call, or the destructor after it, harmless: the kernel may already have given
    // the old number to another file.
    fd_ = -1;
}

Status set_read_timeout(int fd, std::chrono::milliseconds timeout) {
    const timeval tv = to_timeval(timeout);
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
        return fail(platform::system_error("setsockopt(SO_RCVTIMEO)", errno));
    }
    return {};
}

Status apply_connection_settings(int fd, std::chrono::milliseconds read_timeout,
                                 std::chrono::milliseconds write_timeout) {
    // Blocking mode matters for the time-outs below: on a non-blocking socket a receive returns at
    // once and never waits for them.
    DOVU_TRY(set_blocking(fd, true));
    DOVU_TRY(set_read_timeout(fd, read_timeout));
    const timeval tv = to_timeval(write_timeout);
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
        return fail(platform::system_error("setsockopt(SO_SNDTIMEO)", errno));
    }
    // The TLS stream already gathers a message's records into few sends, so Nagle's algorithm
    // could only delay a short last segment.
    const int on = 1;
    if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
        return fail(platform::system_error("setsockopt(TCP_NODELAY)", errno));
    }
    return {};
}

Result<Socket> listen_tcp(std::string_view ipv4, std::uint16_t port, bool non_blocking, int backlog) {
    auto address = ipv4_address(ipv4, port);
    DOVU_TRY(address);
    Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (non_blocking ? SOCK_NONBLOCK : 0), 0));
    if (!socket) return fail(platform::system_error("socket", errno));
    // Must be set before `bind` to have effect. It lets a restarted host take its port again while
    // old connections linger in TIME_WAIT; a failure is ignored, as `bind` reports a port it
    // cannot have.
    const int on = 1;
    (void)::setsockopt(socket.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        // The error is built before `socket` is destroyed, so closing the descriptor cannot
        // overwrite errno.
        return fail(platform::system_error("bind", errno));
    }
    if (::listen(socket.fd(), backlog) != 0) return fail(platform::system_error("listen", errno));
    return socket;
}

Result<std::uint16_t> local_port(const Socket& socket) {
    // Large enough for either address family; the family found decides which port field is read,
    // and the port is converted from network byte order.
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return fail(platform::system_error("getsockname", errno));
    }
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return fail("getsockname: not an internet socket");
}

Result<Socket> accept_connection(const Socket& listener, std::chrono::milliseconds read_timeout,
                                 std::chrono::milliseconds write_timeout) {
    for (;;) {
        // Close-on-exec is not inherited from the listener, so it is asked for here.
        Socket socket(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!socket) {
            // A signal interrupted the wait; no connection was taken, so it starts over.
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return Socket();
            return fail(platform::system_error("accept", errno));
        }
        // On failure the accepted connection is closed as `socket` goes out of scope.
        if (auto s = apply_connection_settings(socket.fd(), read_timeout, write_timeout); !s) {
            return fail(std::move(s.error()));
        }
        return socket;
    }
}

Result<Socket> connect_with_timeout(const sockaddr* address, socklen_t length, std::chrono::milliseconds timeout,
                                    std::chrono::milliseconds read_timeout,
                                    std::chrono::milliseconds write_timeout) {
    Socket socket(::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket) return fail(platform::system_error("socket", errno));
    if (::connect(socket.fd(), address, length) != 0) {
        // EINPROGRESS means the handshake is under way; any other number is a final failure. A
        // connect that succeeds at once skips the wait.
        if (errno != EINPROGRESS) return fail(connect_error(errno));
        pollfd pfd{socket.fd(), POLLOUT, 0};
        int ready;
        do {
            ready = ::poll(&pfd, 1, static_cast<int>(timeout.count()));
        } while (ready < 0 && errno == EINTR);
        if (ready < 0) return fail(platform::system_error("poll", errno));
        // Reported as ETIMEDOUT, so our own limit and the kernel's give the same `timed_out` kind.
        if (ready == 0) return fail(connect_error(ETIMEDOUT));
        // Writable only means the attempt has ended. SO_ERROR tells how: a closed port gives
        // ECONNREFUSED here, hence the `refused` kind, and 0 means connected.
        int err = 0;
        socklen_t err_length = sizeof err;
        if (::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &err, &err_length) != 0) err = errno;
        if (err != 0) return fail(connect_error(err));
    }
    if (auto s = apply_connection_settings(socket.fd(), read_timeout, write_timeout); !s) {
        return fail(std::move(s.error()));
    }
    return socket;
}

// A malformed address fails before a socket is opened; the read and write time-outs are the
// defaults.
Result<Socket> connect_ipv4(std::string_view ipv4, std::uint16_t port, std::chrono::milliseconds timeout) {
    auto address = ipv4_address(ipv4, port);
    DOVU_TRY(address);
    return connect_with_timeout(reinterpret_cast<const sockaddr*>(&*address), sizeof *address, timeout);
}

}  // namespace dovu::sharing
