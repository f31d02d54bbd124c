#pragma once
// The guest requests of the open shared note behind one port, each run as a
// job (background thread): `real` sends them over the network, `over` over
// any exchange (tests give one that answers in the same process).

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "error/error.hpp"
#include "json/uuid.hpp"
#include "records/messages.hpp"
#include "records/sharing_records.hpp"
#include "sharing/guest_requests.hpp"
#include "sharing/synced_listing.hpp"

namespace dovu::sharing {
struct GuestConnection;
}

namespace dovu::ui {

// The engine calls of the open note; each is a job (background thread).
struct SharedNoteEngine {
    using Connection = std::shared_ptr<const sharing::GuestConnection>;
    std::function<Result<SharedNote>(const Connection&, Request, const std::filesystem::path&)> request_note;
    std::function<Result<std::pair<sharing::RelativePath, SharedNote>>(const Connection&, const Uuid&,
                                                                        const std::filesystem::path&)>
        request_open_existing;
    std::function<Result<sharing::SaveOutcome>(const Connection&, const SharedNote&, Document, bool,
                                               const std::filesystem::path&)>
        request_save;
    // The sync, given the hash of the listing the guest holds: an unchanged
    // listing comes back unread.
    std::function<Result<sharing::SyncedSnapshot>(const Connection&, std::optional<std::pair<Uuid, std::string>>,
                                                  const std::filesystem::path&,
                                                  const std::optional<sharing::ListingHash>&)>
        request_synchronize;

    // The guest requests over the exchange `transport` makes for a connection
    // (the sync over the same exchange, its replies written out again).
    static SharedNoteEngine over(std::function<sharing::GuestTransport(const Connection&)> transport);
    static SharedNoteEngine real();
};

}  // namespace dovu::ui
