// One member that wants the host to itself, over real TLS on loopback: it
// keeps every request place it can get, each proven and announcing a 64 MiB
// request that it trickles a byte at a time, and opens a new one whenever
// the host ends one. Another approved member asks the host ten times and is
// answered, whatever the first member's standing.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "records/temp_dir.hpp"
#include "sharing/collaboration/members.hpp"
#include "sharing/hosting_support.hpp"
#include "sharing/support.hpp"
#include "sharing/transport/device_identity.hpp"

namespace dovu {
namespace member_lockout_test {
namespace {

using test::eventually;
using test::HostHarness;
using Steady = std::chrono::steady_clock;

// Waits long enough that only the host's own rules end a connection: no
// frame deadline, no pace, a long read time-out.
HostHarness::Options patient_host() {
    HostHarness::Options options;
    options.timeouts.request_deadline = std::chrono::seconds(120);
    options.timeouts.request_pace = sharing::FramePace{};
    options.timeouts.read_timeout = std::chrono::milliseconds(60'000);
    options.timeouts.authentication_deadline = std::chrono::seconds(5);
    options.timeouts.full_grace = std::chrono::milliseconds(25);
    return options;
}

// Gives the device of `connection` a member of `status` (all permissions)
// and tells the connection threads at once.
void make_member(sharing::HostSession& session, const sharing::GuestConnection& connection, MemberStatus status,
                 const std::string& handle) {
    auto registered = sharing::register_device(session.collaboration(), connection.device->fingerprint());
    ASSERT_TRUE(registered.has_value()) << registered.error().one_line();
    ASSERT_TRUE(sharing::update_member(session.collaboration(), registered->member.id, handle, handle, status,
                                       permissions_from_bits(15))
                    .has_value());
    session.refresh_member_standings(true);
}

// A proven connection of `attacker` that has announced a 64 MiB request and
// sent its first byte, or none.
std::optional<sharing::TlsStream> hold_a_place(const HostHarness& h, const sharing::GuestConnection& attacker) {
    auto socket = sharing::connect_ipv4("127.0.0.1", h.session->port());
    if (!socket) return std::nullopt;
    auto stream = sharing::TlsStream::connect(attacker.client, std::move(*socket), Clock::system(),
                                              std::chrono::milliseconds(60'000));
    if (!stream) return std::nullopt;
    auto proof = sharing::make_device_proof(*stream, *attacker.device, attacker.invitation.token, Language::English);
    if (!proof || !sharing::write_authentication_frame(*stream, *proof)) return std::nullopt;
    if (!stream->write_all(test::frame_bytes(sharing::kFrameLimit, "{"))) return std::nullopt;
    return std::move(*stream);
}

// The attacker: `places` threads, each holding one connection and opening
// the next as soon as the host ends it (a moment apart, at most `most`
// times), trickling a byte every 5 s meanwhile.
class Attacker {
public:
    Attacker(const HostHarness& h, std::shared_ptr<const sharing::GuestConnection> device, int places) {
        for (int i = 0; i < places; ++i) {
            threads_.emplace_back([this, &h, device] {
                for (int opened = 0; opened < 300 && !stop_; ++opened) {
                    std::optional<sharing::TlsStream> stream = hold_a_place(h, *device);
                    if (!stream) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                        continue;
                    }
                    ++connects_;
                    auto next_byte = Steady::now() + std::chrono::seconds(5);
                    while (!stop_) {
                        char byte = 0;
                        auto n = stream->read_some(&byte, 1, Clock::system().now() + std::chrono::milliseconds(100));
                        if (n && *n > 0) continue;  // the host's refusal; its end follows
                        if (n || n.error().kind() != ErrorKind::timed_out) break;  // ended by the host
                        if (Steady::now() >= next_byte) {
                            if (!stream->write_all(" ")) break;
                            next_byte += std::chrono::seconds(5);
                        }
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            });
        }
    }
    ~Attacker() { stop(); }
    void stop() {
        stop_ = true;
        for (std::thread& thread : threads_) {
            if (thread.joinable()) thread.join();
        }
    }
    long connects() const { return connects_.load(); }

private:
    std::atomic<bool> stop_{false};
    std::atomic<long> connects_{0};
    std::vector<std::thread> threads_;
};

struct Standing {
    const char* name;
    std::optional<MemberStatus> status;  // none: a device no member has
};

class MemberLockout : public ::testing::TestWithParam<Standing> {};

TEST_P(MemberLockout, AnotherApprovedMemberIsStillAnswered) {
    HostHarness h(patient_host());
    ASSERT_TRUE(h.session);
    make_member(*h.session, *h.guest, MemberStatus::Approved, "guest");
    TempDir attacker_dir;
    auto parsed = sharing::parse_invitation(attacker_dir.path(), h.session->invitation_code());
    ASSERT_TRUE(parsed.has_value()) << parsed.error().one_line();
    std::shared_ptr<const sharing::GuestConnection> attacker = *parsed;
    if (GetParam().status) make_member(*h.session, *attacker, *GetParam().status, "attacker");

    Attacker attack(h, attacker, static_cast<int>(sharing::kMaxLiveConnections));
    if (GetParam().status != MemberStatus::Banned) {
        // It holds every request place before the other member asks.
        ASSERT_TRUE(eventually([&] { return h.session->proven_connections() == sharing::kMaxLiveConnections; },
                               std::chrono::seconds(30)))
            << "the attacker held " << h.session->proven_connections() << " request places";
    } else {
        ASSERT_TRUE(eventually([&] { return attack.connects() >= 16; }, std::chrono::seconds(30)))
            << "the blocked attacker connected " << attack.connects() << " times";
    }

    int answered = 0;
    int within_two_seconds = 0;
    std::string times;
    std::string failures;
    for (int i = 0; i < 10; ++i) {
        const auto start = Steady::now();
        auto reply = h.send(*h.guest, Request{request::List{}}, test::stub_answer());
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start);
        times += std::to_string(took.count()) + " ";
        if (reply && std::holds_alternative<reply::Directory>(*reply)) {
            ++answered;
            if (took <= std::chrono::seconds(2)) ++within_two_seconds;
        } else {
            failures += (reply ? std::string("another reply") : reply.error().one_line()) + "; ";
        }
    }
    const std::size_t attacker_places = h.session->proven_connections();
    attack.stop();
    std::printf("[ %s attacker ] answered %d of 10 (%d within 2 s); ms per request: %s; the attacker connected %ld "
                "times; failures: %s\n",
                GetParam().name, answered, within_two_seconds, times.c_str(), attack.connects(),
                failures.empty() ? "none" : failures.c_str());
    EXPECT_GE(answered, 9) << failures;
    EXPECT_LE(attacker_places, sharing::kMaxLiveConnections);
    EXPECT_TRUE(eventually([&] { return h.session->live_connections() == 0; }, std::chrono::seconds(30)))
        << h.session->live_connections() << " connections still held";
}

INSTANTIATE_TEST_SUITE_P(Standings, MemberLockout,
                         ::testing::Values(Standing{"approved", MemberStatus::Approved},
                                           Standing{"blocked", MemberStatus::Banned},
                                           Standing{"pending", MemberStatus::Pending},
                                           Standing{"unknown", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

// A blocked member's connection is answered right after its proof, while its
// announced request has hardly begun: the host reads none of it.
TEST(MemberLockoutBlocked, IsAnsweredRightAfterItsProofWithoutItsRequestRead) {
    HostHarness h(patient_host());
    ASSERT_TRUE(h.session);
    make_member(*h.session, *h.guest, MemberStatus::Banned, "guest");
    for (const Language language : {Language::English, Language::Korean}) {
        SCOPED_TRACE(std::string(language_code(language)));
        auto socket = sharing::connect_ipv4("127.0.0.1", h.session->port());
        ASSERT_TRUE(socket.has_value());
        auto stream = sharing::TlsStream::connect(h.guest->client, std::move(*socket));
        ASSERT_TRUE(stream.has_value()) << stream.error().one_line();
        auto proof = sharing::make_device_proof(*stream, *h.guest->device, h.guest->invitation.token, language);
        ASSERT_TRUE(proof.has_value()) << proof.error().one_line();
        ASSERT_TRUE(sharing::write_authentication_frame(*stream, *proof).has_value());
        ASSERT_TRUE(stream->write_all(test::frame_bytes(sharing::kFrameLimit, "{")).has_value());
        // The host's whole request deadline is two minutes; its answer comes
        // long before.
        auto reply = sharing::read_reply_frame(*stream, std::chrono::seconds(30));
        ASSERT_TRUE(reply.has_value()) << reply.error().one_line();
        EXPECT_EQ(*reply, (Reply{reply::Error{std::string(translate_in(language, "sharing.this_member_is_blocked"))}}));
    }
    EXPECT_EQ(h.session->queue().size(), 0u);
}

}  // namespace
}  // namespace member_lockout_test
}  // namespace dovu
