/*
 * Carries one guest request to the host over a fresh TLS connection and brings back the reply,
 * either as raw bytes or parsed. The request is serialised first, then the endpoint is resolved,
 * its addresses are tried in turn, the guest authenticates, and the request and reply follow. The
 * parsed form is built on the raw one, and the two transports wrap these calls for repeated use.
 * No state is shared between calls except the connection data, which is only read.
 */
#include "sharing/guest_exchange.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>
#include <string>

#include "i18n/i18n.hpp"
#include "platform/files.hpp"
#include "sharing/transport/device_identity.hpp"
#include "sharing/transport/tls.hpp"

namespace dovu::sharing {
namespace {

// Owns the resolver's list for as long as the addresses are being tried. It is passed by reference
// and must not be copied, since two holders would free the same list.
struct AddressList {
    addrinfo* head = nullptr;
    ~AddressList() {
        if (head != nullptr) ::freeaddrinfo(head);
    }
};

// The endpoint's addresses in the resolver's order.
Status resolve_endpoint(std::string_view endpoint, AddressList& out) {
    // Splits at the last colon, so "host:7000" gives "host" and "7000". The port must be a number,
    // because AI_NUMERICSERV rules out service names.
    const std::size_t colon = endpoint.rfind(':');
    if (colon == std::string_view::npos || colon + 1 == endpoint.size()) {
        return fail("the address has no port: " + std::string(endpoint));
    }
    const std::string host(endpoint.substr(0, colon));
    const std::string port(endpoint.substr(colon + 1));
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &out.head);
    // Only EAI_SYSTEM leaves its reason in `errno`; the other codes are worded by `gai_strerror`.
    if (rc == EAI_SYSTEM) return fail(platform::system_error("getaddrinfo", errno));
    if (rc != 0) return fail(std::string("getaddrinfo: ") + ::gai_strerror(rc));
    return {};
}

// Returns the first socket that connects. The connect timeout applies to each address, so with
// four silent ones the wait can reach four times `connect_timeout`; a fifth address is not tried.
// Only the last error is reported.
Result<Socket> connect_to_host(std::string_view endpoint, const GuestExchangeOptions& options) {
    AddressList addresses;
    if (auto s = resolve_endpoint(endpoint, addresses); !s) {
        return fail(std::move(s.error()).with_context(std::string(translate("transport.could_not_find_the_host_address"))));
    }
    std::optional<Error> last;
    std::size_t tried = 0;
    for (const addrinfo* at = addresses.head; at != nullptr && tried < kMaxHostAddresses; at = at->ai_next) {
        ++tried;
        auto socket = connect_with_timeout(at->ai_addr, at->ai_addrlen, options.connect_timeout, options.read_timeout,
                                           options.write_timeout);
        if (socket) return socket;
        last = std::move(socket.error());
    }
    // `last` is empty only when the loop had no address to try.
    Error error = last ? std::move(*last) : platform::system_error("no destination address", EADDRNOTAVAIL);
    return fail(std::move(error).with_context(std::string(translate("transport.could_not_connect_to_the_host"))));
}

// The host's address answered, but no exchange came of it: the TLS
// handshake failed (the library's words on why follow the program's) or the
// host said nothing in time (the program's words say it all, in the calling
// thread's language; the kind stays a time-out).
Error not_reached(Error error) {
    std::string text(translate("transport.could_not_connect_to_the_host"));
    if (error.kind() == ErrorKind::timed_out) return Error(std::move(text), ErrorKind::timed_out);
    return std::move(error).with_context(std::move(text));
}

Status send_request_to_host(const GuestConnection& connection, Socket socket, std::string& request_bytes,
                            std::string& reply, const GuestExchangeOptions& options) {
    // From here every way out drops the TLS state and closes the socket,
    // without close_notify.
    auto stream = TlsStream::connect(connection.client, std::move(socket), options.clock, options.read_timeout);
    DOVU_TRY(stream);
    if (connection.device) {
        // The handshake's last flight leaves with the authentication frame;
        // the request follows while the host checks the proof.
        if (auto s = stream->handshake(Clock::time_point::max(), TlsStream::LastFlight::with_first_message); !s) {
            return fail(not_reached(std::move(s.error())));
        }
        // The proof is made from the live stream, so the handshake has to be complete on this side
        // before it.
        auto proof = make_device_proof(*stream, *connection.device, connection.invitation.token, current_language());
        DOVU_TRY(proof);
        DOVU_TRY(write_authentication_frame(*stream, *proof));
    } else {
        DOVU_TRY(write_token_frame(*stream, connection.invitation.token));
    }
    DOVU_TRY(stream->write_all(request_bytes));
    // Clearing alone would keep the capacity, so a large request would occupy memory through the
    // wait for the reply. The caller's string is therefore empty after the request was sent.
    request_bytes.clear();
    request_bytes.shrink_to_fit();
    return read_frame_into(*stream, kFrameLimit, reply, options.reply_deadline);
}

}  // namespace

Status send_guest_request_bytes(const GuestConnection& connection, Request request, std::string& reply,
                                const GuestExchangeOptions& options) {
    // Empties the caller's buffer but keeps its capacity, so a failure before the reply is read
    // leaves no bytes of an earlier exchange.
    reply.clear();
    // The request is written out before connecting: however long a large
    // one takes, the host's one deadline for the handshake and the first
    // frame never waits for it.
    auto request_bytes = request_frame(request);
    DOVU_TRY(request_bytes);
    auto socket = connect_to_host(connection.invitation.endpoint, options);
    DOVU_TRY(socket);
    Status sent = send_request_to_host(connection, std::move(*socket), *request_bytes, reply, options);
    // Catches time-outs while sending or waiting for the reply. One already worded after the
    // handshake may pass through again unharmed, since `not_reached` builds the text anew and does
    // not stack it.
    if (!sent && sent.error().kind() == ErrorKind::timed_out) return fail(not_reached(std::move(sent.error())));
    return sent;
}

Result<Reply> send_guest_request(const GuestConnection& connection, Request request,
                                 const GuestExchangeOptions& options) {
    std::string bytes;
    DOVU_TRY(send_guest_request_bytes(connection, std::move(request), bytes, options));
    auto reply = read_reply(bytes);
    DOVU_TRY(reply);
    // A refusal by the host arrives as a well-formed reply, so it is turned into a failure here
    // and callers need to handle only one error path.
    if (auto* refused = std::get_if<reply::Error>(&*reply)) return fail(std::move(refused->text));
    return reply;
}

GuestTransport network_transport(std::shared_ptr<const GuestConnection> connection,
                                 GuestExchangeOptions options) {
    // The closure shares ownership of the connection and holds its own options, so it may outlive
    // the caller that made it. Each call opens a new connection to the host.
    return [connection = std::move(connection), options = std::move(options)](Request request) {
        return send_guest_request(*connection, std::move(request), options);
    };
}

GuestRawTransport network_raw_transport(std::shared_ptr<const GuestConnection> connection,
                                        GuestExchangeOptions options) {
    return [connection = std::move(connection), options = std::move(options)](Request request, std::string& reply) {
        return send_guest_request_bytes(*connection, std::move(request), reply, options);
    };
}

Result<std::optional<Member>> fetch_membership(const GuestConnection& connection,
                                               const GuestExchangeOptions& options) {
    // Without a device the result is a success holding no member, which callers must tell apart
    // from a failure.
    if (!connection.device) return std::optional<Member>();
    auto reply = send_guest_request(connection, Request{request::Membership{}}, options);
    DOVU_TRY(reply);
    if (auto* membership = std::get_if<reply::Membership>(&*reply)) return std::optional<Member>(std::move(membership->member));
    return fail(std::string(translate("transport.could_not_read_the_shared_member_information")));
}

}  // namespace dovu::sharing
