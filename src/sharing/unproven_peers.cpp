#include "sharing/unproven_peers.hpp"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace dovu::sharing {

PeerActivity peer_activity(int fd) {
    PeerActivity activity;
    tcp_info info{};
    socklen_t length = sizeof info;
    int waiting = 0;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 || ::ioctl(fd, FIONREAD, &waiting) != 0) {
        return activity;
    }
    activity.unread = waiting > 0;
    // Kernels older than the byte counters leave them out of the answer;
    // then every peer counts as one that spoke.
    const bool counted = length >= offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received;
    activity.spoke = activity.unread || !counted || info.tcpi_bytes_received > 0;
    return activity;
}

std::optional<std::size_t> choose_displaced(std::span<const std::uint32_t> holders, std::uint32_t newcomer_address,
                                            const std::function<PeerActivity(std::size_t)>& activity) {
    // Places per address, the newcomer counted with its own.
    std::vector<std::pair<std::uint32_t, std::size_t>> counts;
    auto count_of = [&](std::uint32_t address) -> std::size_t& {
        for (auto& [a, n] : counts) {
            if (a == address) return n;
        }
        return counts.emplace_back(address, 0).second;
    };
    for (const std::uint32_t address : holders) ++count_of(address);
    ++count_of(newcomer_address);
    const std::size_t newcomer_share = count_of(newcomer_address);
    std::vector<std::size_t> shares;  // the counts a victim may come from, largest first
    for (const auto& [address, n] : counts) {
        if (n >= newcomer_share) shares.push_back(n);
    }
    std::sort(shares.begin(), shares.end(), std::greater<>());
    shares.erase(std::unique(shares.begin(), shares.end()), shares.end());

    for (const std::size_t share : shares) {
        std::optional<std::size_t> longest_waited;
        std::chrono::milliseconds longest{};
        for (std::size_t i = 0; i < holders.size(); ++i) {
            if (count_of(holders[i]) != share) continue;
            const PeerActivity seen = activity(i);
            if (seen.unread) continue;
            if (!seen.spoke) return i;  // the oldest that never spoke
            if (!seen.waited) continue;  // the host works for it
            if (!longest_waited || *seen.waited > longest) {
                longest_waited = i;
                longest = *seen.waited;
            }
        }
        if (longest_waited) return longest_waited;
    }
    return std::nullopt;
}

}  // namespace dovu::sharing
