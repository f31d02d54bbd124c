#pragma once
// The guest's side of one exchange: a new TCP connection to the host of the
// invitation, TLS trusting only the invitation's certificate, the device
// proof (or the bare token of a "dovu1" code), one request, one reply.
// Nothing is kept between calls; each call blocks and belongs on a
// background job.

#include <chrono>
#include <memory>
#include <optional>

#include "clock/clock.hpp"
#include "error/error.hpp"
#include "records/messages.hpp"
#include "records/sharing_records.hpp"
#include "sharing/guest_requests.hpp"
#include "sharing/transport/frames.hpp"
#include "sharing/transport/invitation.hpp"
#include "sharing/transport/socket.hpp"

namespace dovu::sharing {

inline constexpr std::size_t kMaxHostAddresses = 4;

// Every wait of a guest call, so tests can make them short.
struct GuestExchangeOptions {
    Clock clock = Clock::system();
    std::chrono::milliseconds connect_timeout = kConnectTimeout;  // per address
    std::chrono::milliseconds read_timeout = kReadTimeout;
    std::chrono::milliseconds write_timeout = kWriteTimeout;
    Clock::duration reply_deadline = kFrameDeadline;  // the whole reply frame
};

// Sends `request` and reads the host's reply. An Error reply becomes a
// failure whose message is exactly its text (the host's, in the language
// this guest sent); the reply returned is never the Error variant.
// Failures: "transport.could_not_find_the_host_address" over the resolver's
// error; "transport.could_not_connect_to_the_host" over the last connect
// error (or "no destination address"); the TLS, frame, I/O and JSON errors.
Result<Reply> send_guest_request(const GuestConnection& connection, Request request,
                                 const GuestExchangeOptions& options = {});

// The same exchange, the reply frame's bytes put into `reply` unread, of
// whatever kind (its room used for them; empty after a failure).
Status send_guest_request_bytes(const GuestConnection& connection, Request request, std::string& reply,
                                const GuestExchangeOptions& options = {});

// The guest requests' exchange over the network: each call is one
// `send_guest_request` on the shared connection.
GuestTransport network_transport(std::shared_ptr<const GuestConnection> connection,
                                 GuestExchangeOptions options = {});

// The same, each reply's bytes put into the caller's buffer
// (`send_guest_request_bytes`).
GuestRawTransport network_raw_transport(std::shared_ptr<const GuestConnection> connection,
                                        GuestExchangeOptions options = {});

// This device's own member record at the host; none for a "dovu1" code
// (nothing is sent). A reply other than Membership:
// "transport.could_not_read_the_shared_member_information".
Result<std::optional<Member>> fetch_membership(const GuestConnection& connection,
                                               const GuestExchangeOptions& options = {});

}  // namespace dovu::sharing
