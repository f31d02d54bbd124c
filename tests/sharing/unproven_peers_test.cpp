// Which holder of an unproven place a newcomer displaces, and what the
// kernel tells of a peer.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "sharing/transport/socket.hpp"
#include "sharing/unproven_peers.hpp"

namespace dovu {
namespace {

using std::chrono::milliseconds;
using sharing::PeerActivity;

constexpr std::uint32_t A = 0x7f000001;  // 127.0.0.1
constexpr std::uint32_t B = 0x7f000002;
constexpr std::uint32_t C = 0x7f000003;
constexpr std::uint32_t D = 0x7f000004;

// An empty wait has two meanings, told apart by the first field: here the peer has sent nothing,
// while in worked_for it has spoken and the host is not waiting for it.
PeerActivity never_spoke() { return PeerActivity{false, false, std::nullopt}; }
PeerActivity waited(int ms) { return PeerActivity{true, false, milliseconds(ms)}; }
PeerActivity worked_for() { return PeerActivity{true, false, std::nullopt}; }  // its thread works on what it sent
// The 500 ms wait is longer than the 1 ms of the holder beside it in the table, so a choice by
// wait alone would pick this one; the unread flag has to rule it out first.
PeerActivity unread() { return PeerActivity{true, true, milliseconds(500)}; }

struct Case {
    const char* rule;
    std::vector<std::uint32_t> holders;  // oldest first
    std::vector<PeerActivity> activity;
    std::uint32_t newcomer;
    // An index into holders, and so into activity too; empty when no holder may be displaced.
    std::optional<std::size_t> displaced;
};

TEST(UnprovenPeers, TheNewcomerDisplacesTheHolderItCanBestDoWithout) {
    // In the fair-share rows the newcomer counts towards its own address. With holders A, B, B and
    // newcomer A, both addresses come to two, so either may lose a place and B's silent holder at
    // 2 goes. With A, A, A, B and newcomer A, every A is owed work, and B with one place is
    // smaller than A's four, so nobody goes.
    const Case cases[] = {
        {"the oldest that never spoke goes first", {A, A, A, A}, {waited(900), never_spoke(), never_spoke(), waited(5)}, A, 1},
        {"then the one waited for longest", {A, A, A}, {waited(5), waited(50), waited(20)}, A, 1},
        {"the older of two waited for as long", {A, A}, {waited(7), waited(7)}, A, 0},
        {"never one whose bytes wait unread", {A, A}, {unread(), waited(1)}, A, 1},
        {"never one the host works for", {A, A}, {worked_for(), waited(1)}, A, 1},
        {"none when the host owes every holder work", {A, A}, {worked_for(), unread()}, A, std::nullopt},
        {"none of no holders", {}, {}, A, std::nullopt},
        // Fair shares.
        {"the address holding the most goes first", {A, B, B, C}, {never_spoke(), waited(1), waited(2), never_spoke()}, D, 2},
        {"not a smaller address's, even silent", {A, A, A, B}, {worked_for(), unread(), worked_for(), never_spoke()}, A,
         std::nullopt},
        {"an address as large as the newcomer's will be", {A, B, B}, {waited(10), waited(20), never_spoke()}, A, 2},
        {"the newcomer's own address when it holds the most", {A, A, B}, {waited(3), waited(2), never_spoke()}, A, 0},
        {"the next largest when the largest owes work", {A, A, A, B, B},
         {worked_for(), unread(), worked_for(), waited(4), waited(9)}, C, 4},
        {"the newcomer's own when as large as the largest", {A, A, B, C}, {worked_for(), unread(), waited(4), waited(9)},
         C, 3},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(c.holders.size(), c.activity.size()) << c.rule;
        std::vector<int> asked(c.holders.size(), 0);
        const auto chosen = sharing::choose_displaced(c.holders, c.newcomer, [&](std::size_t i) {
            ++asked.at(i);
            return c.activity.at(i);
        });
        EXPECT_EQ(chosen, c.displaced) << c.rule;
        // At most once, not exactly once: the choice may stop asking as soon as no later holder
        // could be better.
        for (std::size_t i = 0; i < asked.size(); ++i) EXPECT_LE(asked[i], 1) << c.rule << ": holder " << i;
    }
}

TEST(UnprovenPeers, ACrowdThatNeverSpeaksIsDecidedByItsOldest) {
    // With one address everywhere, shares rule nobody out, and a silent holder at index 0 is
    // already the best answer, so the other 63 need not be asked.
    const std::vector<std::uint32_t> holders(64, A);
    int asked = 0;
    const auto chosen = sharing::choose_displaced(holders, A, [&](std::size_t) {
        ++asked;
        return never_spoke();
    });
    EXPECT_EQ(chosen, std::optional<std::size_t>(0));
    EXPECT_EQ(asked, 1);
}

// Waits (at most 5 s) until `fd` has bytes to read.
bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    // A time-out gives 0 and an error -1, and both read as false.
    return ::poll(&p, 1, 5'000) == 1;
}

TEST(UnprovenPeers, TheKernelTellsWhetherAPeerSpokeAndWhetherItsBytesWait) {
    // Port 0 lets the kernel pick a free port, which local_port then reads back for the guest.
    auto listener = sharing::listen_tcp("127.0.0.1", 0, false);
    ASSERT_TRUE(listener.has_value()) << listener.error().one_line();
    auto port = sharing::local_port(*listener);
    ASSERT_TRUE(port.has_value());
    auto guest = sharing::connect_ipv4("127.0.0.1", *port);
    ASSERT_TRUE(guest.has_value()) << guest.error().one_line();
    auto host = sharing::accept_connection(*listener);
    ASSERT_TRUE(host.has_value()) << host.error().one_line();

    PeerActivity seen = sharing::peer_activity(host->fd());
    EXPECT_FALSE(seen.spoke);
    EXPECT_FALSE(seen.unread);

    ASSERT_EQ(::send(guest->fd(), "abc", 3, MSG_NOSIGNAL), 3);
    // A send returns once the bytes are queued on the guest's side, so the host's socket must be
    // waited for before it is asked.
    ASSERT_TRUE(readable(host->fd())) << "the guest's bytes did not arrive";
    seen = sharing::peer_activity(host->fd());
    EXPECT_TRUE(seen.spoke);
    EXPECT_TRUE(seen.unread);

    char bytes[3];
    // Taking all three bytes empties the queue: unread must fall back to false while spoke stays
    // true.
    ASSERT_EQ(::recv(host->fd(), bytes, sizeof bytes, 0), 3);
    seen = sharing::peer_activity(host->fd());
    EXPECT_TRUE(seen.spoke);
    EXPECT_FALSE(seen.unread);
    // The kernel knows nothing of the host's waits.
    EXPECT_FALSE(seen.waited.has_value());

    // What is not a connected socket reads as a peer that never spoke.
    seen = sharing::peer_activity(-1);
    EXPECT_FALSE(seen.spoke);
    EXPECT_FALSE(seen.unread);
}

}  // namespace
}  // namespace dovu
