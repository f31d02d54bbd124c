/*
 * Binds the guest requests of an open shared note to the exchange they travel over, as plain
 * functions that a caller can copy into a job. One builder wraps a given exchange maker. The
 * network builder starts from that one and swaps the sync for a version that reads raw replies.
 */
#include "ui/hosting/shared_note/shared_note_engine.hpp"

#include "sharing/guest_exchange.hpp"

namespace fs = std::filesystem;

namespace dovu::ui {

SharedNoteEngine SharedNoteEngine::over(std::function<sharing::GuestTransport(const Connection&)> transport) {
    SharedNoteEngine engine;
    // Each function keeps its own copy of transport and calls it per request, so the exchange is
    // made for the connection passed in then, and the engine outlives the caller's argument.
    engine.request_note = [transport](const Connection& connection, Request request, const fs::path& folder) {
        return sharing::request_note(transport(connection), std::move(request), folder);
    };
    engine.request_open_existing = [transport](const Connection& connection, const Uuid& id, const fs::path& folder) {
        return sharing::request_open_existing(transport(connection), id, folder);
    };
    engine.request_save = [transport](const Connection& connection, const SharedNote& base, Document edited,
                                      bool distinguish_stale, const fs::path& folder) {
        return sharing::request_save(transport(connection), base, std::move(edited), distinguish_stale, folder);
    };
    engine.request_synchronize = [transport](const Connection& connection,
                                             std::optional<std::pair<Uuid, std::string>> current,
                                             const fs::path& folder, const std::optional<sharing::ListingHash>& held) {
        // The sync works on raw replies, so the typed exchange is wrapped as a raw one first; the
        // other three requests use it as it is.
        return sharing::request_synchronize(sharing::raw_transport(transport(connection)), std::move(current), folder,
                                            held);
    };
    return engine;
}

SharedNoteEngine SharedNoteEngine::real() {
    // The first three requests stay as built here; the sync set by over is replaced below before
    // the engine is returned.
    SharedNoteEngine engine = over([](const Connection& connection) { return sharing::network_transport(connection); });
    // The sync's reply is taken in as it came, so that an unchanged listing
    // is never read.
    engine.request_synchronize = [](const Connection& connection, std::optional<std::pair<Uuid, std::string>> current,
                                    const fs::path& folder, const std::optional<sharing::ListingHash>& held) {
        return sharing::request_synchronize(sharing::network_raw_transport(connection), std::move(current), folder,
                                            held);
    };
    return engine;
}

}  // namespace dovu::ui
