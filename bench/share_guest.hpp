#pragma once
// The guest of a share as its window behaves while nobody types, for the
// benchmarks that run it as a process of its own beside a host: a sync
// every 0.9 s (the listing replaced only when it was read and differs),
// the membership and the activity inbox every 5 s. Once it holds a listing
// it writes the number of notes into `ready_file`.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "sharing/guest_exchange.hpp"
#include "sharing/guest_requests.hpp"
#include "sharing/transport/invitation.hpp"

namespace dovu::bench {

// `text` into `path` under another name first, so a reader never sees half
// of it.
inline void write_whole_file(const std::filesystem::path& path, const std::string& text) {
    const std::filesystem::path partial = path.string() + ".part";
    std::ofstream(partial) << text;
    std::filesystem::rename(partial, path);
}

inline std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs until the process is ended; 1 when the invitation cannot be read.
inline int run_idle_guest(const std::filesystem::path& data, const std::filesystem::path& invitation_file,
                          const std::filesystem::path& ready_file) {
    using Steady = std::chrono::steady_clock;
    std::optional<std::string> code;
    while (!(code = read_whole_file(invitation_file))) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto connection = sharing::parse_invitation(data, *code);
    if (!connection) return 1;
    std::shared_ptr<const sharing::GuestConnection> guest = *connection;
    const sharing::GuestRawTransport raw = sharing::network_raw_transport(guest);
    const sharing::GuestTransport send = sharing::network_transport(guest);
    Directory directory;
    std::optional<sharing::ListingHash> held;
    bool ready = false;
    auto next_sync = Steady::now();
    auto next_inbox = Steady::now();
    for (;;) {
        const auto now = Steady::now();
        if (now >= next_inbox) {
            (void)sharing::fetch_membership(*guest);
            (void)sharing::request_activity_inbox(send);
            next_inbox = now + std::chrono::seconds(5);
        }
        if (now >= next_sync) {
            auto synced = sharing::request_synchronize(raw, std::nullopt, data / "images", held);
            if (synced) {
                if (synced->directory) {
                    if (*synced->directory != directory) directory = std::move(*synced->directory);
                }
                held = synced->listing;
                if (!ready && !directory.notes.empty()) {
                    write_whole_file(ready_file, std::to_string(directory.notes.size()));
                    ready = true;
                }
            }
            next_sync = Steady::now() + std::chrono::milliseconds(900);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(220));
    }
}

}  // namespace dovu::bench
