#pragma once
// The sharing page's engine calls behind one port (the folder check, hosting,
// invitations, the guest requests of the page) and the page's background work
// as plain functions of their inputs. `real` binds them to the sharing engine
// and the data folder; tests put fakes in.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "json/uuid.hpp"
#include "platform/scratch_folder.hpp"
#include "records/sharing_records.hpp"
#include "ui/hosting/sharing_state.hpp"

namespace dovu::ui {

// The engine calls of the sharing page. `real` binds them to the engine and
// the data folder; tests put fakes in. Those marked "job" run on a
// background thread and must not touch the window's state.
struct SharingEngine {
    // job: the canonical folder.
    std::function<Result<std::filesystem::path>(const std::filesystem::path&)> open_shared_folder;
    // job: a running host for the canonical folder, share name, address and port.
    std::function<Result<std::unique_ptr<sharing::HostSession>>(const std::filesystem::path&, const std::string&,
                                                                const std::string&, std::uint16_t)>
        start_hosting;
    // UI thread, quick: the local address to advertise.
    std::function<std::string()> probe_local_address;
    // UI thread: a new invitation code for the running host.
    std::function<Status(sharing::HostSession&)> renew_invitation;
    // UI thread: the connection of a trimmed code.
    std::function<Result<std::shared_ptr<const sharing::GuestConnection>>(std::string_view)> parse_invitation;
    // job: the own member record (none for a code without a device identity).
    std::function<Result<std::optional<Member>>(const sharing::GuestConnection&)> fetch_membership;
    // job: the host's listing.
    std::function<Result<Directory>(const std::shared_ptr<const sharing::GuestConnection>&)> request_list;
    // job: the notes matching a search text (trimmed).
    std::function<Result<std::vector<Summary>>(const std::shared_ptr<const sharing::GuestConnection>&, std::string)>
        request_search;
    // job: deletes a shared note.
    std::function<Status(const std::shared_ptr<const sharing::GuestConnection>&, const Uuid&)> request_delete;
    // job: the own member as the host stored it after a profile change.
    std::function<Result<Member>(const std::shared_ptr<const sharing::GuestConnection>&, std::string, std::string)>
        request_set_profile;
    // job: the folder for a joined share's images.
    std::function<Result<std::shared_ptr<platform::ScratchFolder>>()> make_image_folder;

    static SharingEngine real(const std::filesystem::path& data_dir);
};

// Background work of the page, as plain functions of their inputs.
// The folder as typed; the share name trimmed (empty: the folder's name);
// the address trimmed.
Result<std::unique_ptr<sharing::HostSession>> start_hosting_job(const SharingEngine& engine,
                                                                const std::string& folder_text,
                                                                std::string share_name, const std::string& address,
                                                                std::uint16_t port);
// Folder check, membership, admission, listing, then a new session.
JoinOutcome join_share_job(const SharingEngine& engine, const std::string& folder_text,
                           std::shared_ptr<const sharing::GuestConnection> connection, bool known);

}  // namespace dovu::ui
