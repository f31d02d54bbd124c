#pragma once
// Which connection gives up its place when the host's places for peers
// that have not proven themselves are full and one more arrives.
//
// Refusing the newcomer would let whoever holds the places keep them: a
// crowd re-opening every connection the host drops would take each freed
// place before a guest could. So the newcomer gets in, and one holder is
// displaced instead:
//
// - Fair shares: the holder comes from the address holding the most places
//   (counting the newcomer with its own address); a newcomer never displaces
//   a peer of an address holding fewer places than its own will. One address
//   cannot push another address's few connections out.
// - Among those, the oldest peer that never sent a byte goes first, then the
//   one the host has been waiting for longest: a guest talks at once and
//   answers each step of the handshake within a round trip, while a peer
//   that holds a place without talking is the one waited for longest.
// - A peer the host owes work is never displaced: bytes of it wait unread,
//   or its thread is working on what it sent (on a loaded machine that can
//   take a while, and it is no fault of the peer's). When every holder is
//   such a peer the newcomer waits (in the listener's backlog) until one is
//   not.
//
// Whether a peer spoke and whether bytes wait is read from the kernel
// (TCP_INFO, FIONREAD); whether the host waits for it, from the connection's
// TLS stream (`PeerWait`).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace dovu::sharing {

// What the host knows of a connection's peer.
struct PeerActivity {
    bool spoke = false;   // the peer has sent at least one byte
    bool unread = false;  // bytes have arrived that the host has not read yet
    // How long the host has been waiting for the peer's next bytes; none
    // while it is not waiting (it works on what the peer sent, or its thread
    // has not begun).
    std::optional<std::chrono::milliseconds> waited;
};

// The kernel's part of it for a connected TCP socket (`spoke`, `unread`); a
// socket it cannot describe reads as a peer that never spoke (it goes
// first).
PeerActivity peer_activity(int fd);

// The index of the holder a newcomer from `newcomer_address` displaces, or
// none when none may be (see above). The holders are given by their IPv4
// source addresses, oldest first. Of the addresses holding the most places,
// the oldest holder that never spoke goes, else the one waited for longest
// (the older of equals). `activity` is asked only about the holders it takes to
// decide, at most once each: in a crowd that never speaks, the oldest
// holder decides at once.
std::optional<std::size_t> choose_displaced(std::span<const std::uint32_t> holders, std::uint32_t newcomer_address,
                                            const std::function<PeerActivity(std::size_t)>& activity);

}  // namespace dovu::sharing
