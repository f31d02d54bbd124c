// Guests that break the protocol, against a real host: each is cut off (or
// refused) and the host goes on serving the next good guest.

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <thread>
#include <vector>

#include "platform/random.hpp"
#include "sharing/hosting_support.hpp"
#include "sharing/support.hpp"
#include "sharing/transport/device_identity.hpp"

namespace dovu {
namespace {

using test::eventually;
using test::HostHarness;

// Whether the host ended the TLS connection within 5 s: a read ends or
// fails, other than by timing out.
bool host_hung_up(sharing::TlsStream& stream) {
    char byte = 0;
    auto n = stream.read_some(&byte, 1, Clock::system().now() + std::chrono::seconds(5));
    return n ? *n == 0 : !sharing::is_timed_out(n.error());
}

TEST(HostileGuest, AFourGibiByteLengthBeforeAuthenticationIsRefusedAtOnce) {
    // With a long deadline, only the length check can end the connection soon.
    HostHarness::Options options;
    options.timeouts.authentication_deadline = std::chrono::seconds(60);
    HostHarness h(options);
    ASSERT_TRUE(h.session);
    auto stream = h.tls_connection();
    ASSERT_TRUE(stream.has_value()) << stream.error().one_line();
    ASSERT_TRUE(stream->write_all(test::frame_bytes(0xFFFFFFFFu, "")).has_value());
    EXPECT_TRUE(host_hung_up(*stream));
    h.expect_serves_next_guest();
}

TEST(HostileGuest, AFrameTrickledOneByteAtATimeIsCutOffAtItsDeadline) {
    HostHarness h;
    ASSERT_TRUE(h.session);
    auto stream = h.tls_connection();
    ASSERT_TRUE(stream.has_value()) << stream.error().one_line();
    auto proof = sharing::make_device_proof(*stream, *h.guest->device, h.guest->invitation.token, Language::English);
    ASSERT_TRUE(proof.has_value()) << proof.error().one_line();
    // A good authentication and request, one byte per TLS record, far slower
    // than the frame's deadline allows (each byte alone resets any socket
    // time-out).
    std::string bytes = test::frame_bytes(write_authentication(*proof));
    std::string request;
    write_request(Request{request::List{}}, request);
    bytes += test::frame_bytes(request);
    std::size_t sent = 0;
    for (; sent < bytes.size(); ++sent) {
        if (!stream->write_all(bytes.substr(sent, 1))) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_LT(sent, bytes.size());
    h.expect_serves_next_guest();
}

TEST(HostileGuest, GarbageInsteadOfTlsIsClosed) {
    HostHarness h;
    ASSERT_TRUE(h.session);
    const auto noise = platform::random_bytes(4096);
    const std::string garbage[] = {"GET / HTTP/1.1\r\nHost: share\r\n\r\n", std::string(noise.begin(), noise.end()),
                                   std::string(1, '\x16')};
    for (const std::string& bytes : garbage) {
        sharing::Socket socket = h.raw_connection();
        ASSERT_EQ(::send(socket.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
        EXPECT_TRUE(test::peer_closed(socket, std::chrono::milliseconds(3'000)));
    }
    h.expect_serves_next_guest();
}

TEST(HostileGuest, AWrongTokenIsRefusedBeforeAnyRequestIsQueued) {
    HostHarness h;
    ASSERT_TRUE(h.session);
    auto calls = std::make_shared<std::atomic<int>>();
    const std::string right = h.guest->invitation.token;
    std::string one_byte = right;
    one_byte[17] = one_byte[17] == '0' ? '1' : '0';
    for (const std::string& token : {one_byte, right.substr(0, 63), right + "0", std::string()}) {
        auto wrong = std::make_shared<sharing::GuestConnection>(*h.guest);
        wrong->invitation.token = token;
        auto reply = h.send(*wrong, Request{request::List{}}, test::stub_answer(calls));
        ASSERT_FALSE(reply.has_value());
        EXPECT_EQ(reply.error().one_line(), "The invitation code is invalid.");
    }
    EXPECT_EQ(*calls, 0);
    h.expect_serves_next_guest();
}

TEST(HostileGuest, AProofReplayedFromAnotherConnectionIsRefused) {
    HostHarness h;
    ASSERT_TRUE(h.session);
    auto first = h.tls_connection();
    ASSERT_TRUE(first.has_value());
    auto proof = sharing::make_device_proof(*first, *h.guest->device, h.guest->invitation.token, Language::English);
    ASSERT_TRUE(proof.has_value()) << proof.error().one_line();

    auto second = h.tls_connection();
    ASSERT_TRUE(second.has_value());
    ASSERT_TRUE(second->handshake().has_value());
    ASSERT_TRUE(sharing::write_authentication_frame(*second, *proof).has_value());
    ASSERT_TRUE(sharing::write_request_frame(*second, Request{request::List{}}).has_value());
    auto reply = sharing::read_reply_frame(*second);
    ASSERT_TRUE(reply.has_value()) << reply.error().one_line();
    EXPECT_EQ(*reply, (Reply{reply::Error{"Device authentication failed."}}));
    EXPECT_EQ(h.session->queue().size(), 0u);
    h.expect_serves_next_guest();
}

TEST(HostileGuest, FiftyIdleConnectionsHoldEightThreadsUntilTheirDeadline) {
    HostHarness::Options options;
    options.timeouts.authentication_deadline = std::chrono::milliseconds(2'500);
    HostHarness h(options);
    ASSERT_TRUE(h.session);
    std::vector<sharing::Socket> idle;
    for (int i = 0; i < 50; ++i) idle.push_back(h.raw_connection());
    // Eight are held by connection threads, the rest closed at once; the held
    // ones are dropped when their handshake deadline passes.
    auto closed = [&] {
        std::size_t n = 0;
        for (const auto& socket : idle) n += test::peer_closed(socket, std::chrono::milliseconds(0));
        return n;
    };
    EXPECT_TRUE(eventually([&] { return closed() == 42; }, std::chrono::milliseconds(2'000))) << closed();
    EXPECT_EQ(h.session->live_connections(), 8u);
    EXPECT_TRUE(eventually([&] { return closed() == 50; }));
    h.expect_serves_next_guest();
}

}  // namespace
}  // namespace dovu
