/*
 * Connects the sharing page to the sharing engine and holds two background jobs, starting a host
 * and joining a share. real() fills each slot with a small lambda, and the jobs make their engine
 * calls through those slots, so a replaced slot changes what a job does. Both jobs run their steps
 * in sequence and stop at the first failure, handing the error back as a value.
 */
#include "ui/hosting/sharing_engine.hpp"

#include <utility>

#include "i18n/i18n.hpp"
#include "platform/random.hpp"
#include "records/connection.hpp"
#include "sharing/guest_exchange.hpp"
#include "sharing/guest_requests.hpp"
#include "sharing/hosting.hpp"
#include "sharing/shared_folder.hpp"
#include "sharing/transport/invitation.hpp"

namespace fs = std::filesystem;

namespace dovu::ui {

SharingEngine SharingEngine::real(const fs::path& data_dir) {
    SharingEngine engine;
    engine.open_shared_folder = [](const fs::path& folder) { return sharing::open_shared_folder(folder); };
    // `data_dir` is captured by copy because the lambda is stored in the returned engine and may
    // outlive the caller's path.
    engine.start_hosting = [data_dir](const fs::path& folder, const std::string& name, const std::string& address,
                                      std::uint16_t port) {
        return sharing::start_hosting(data_dir, folder, name, address, port);
    };
    engine.probe_local_address = [] { return sharing::probe_local_address(); };
    engine.renew_invitation = [](sharing::HostSession& session) { return sharing::renew_invitation(session); };
    engine.parse_invitation = [data_dir](std::string_view code) { return sharing::parse_invitation(data_dir, code); };
    engine.fetch_membership = [](const sharing::GuestConnection& connection) {
        return sharing::fetch_membership(connection);
    };
    engine.request_list = [](const std::shared_ptr<const sharing::GuestConnection>& connection) {
        return sharing::request_list(sharing::network_transport(connection));
    };
    engine.request_search = [](const std::shared_ptr<const sharing::GuestConnection>& connection, std::string text) {
        return sharing::request_search(sharing::network_transport(connection), std::move(text));
    };
    engine.request_delete = [](const std::shared_ptr<const sharing::GuestConnection>& connection, const Uuid& id) {
        return sharing::request_delete(sharing::network_transport(connection), id);
    };
    engine.request_set_profile = [](const std::shared_ptr<const sharing::GuestConnection>& connection,
                                    std::string name, std::string handle) {
        return sharing::request_set_profile(sharing::network_transport(connection), std::move(name),
                                            std::move(handle));
    };
    engine.make_image_folder = [] { return platform::make_scratch_folder("dovu-shared-images-"); };
    return engine;
}

Result<std::unique_ptr<sharing::HostSession>> start_hosting_job(const SharingEngine& engine,
                                                                const std::string& folder_text,
                                                                std::string share_name, const std::string& address,
                                                                std::uint16_t port) {
    auto canonical = engine.open_shared_folder(fs::path(folder_text));
    DOVU_TRY(canonical);
    // The name comes from the canonical folder rather than the typed text, so this has to follow
    // the folder check.
    if (share_name.empty()) share_name = share_name_from_folder(*canonical);
    return engine.start_hosting(*canonical, share_name, address, port);
}

JoinOutcome join_share_job(const SharingEngine& engine, const std::string& folder_text,
                           std::shared_ptr<const sharing::GuestConnection> connection, bool known) {
    auto failed = [](Error error) { return JoinOutcome{JoinOutcome::Failed{std::move(error)}}; };
    // Adds the hint about the saved code only when `known` is set. It wraps the errors of the
    // membership and listing requests; folder errors go back unchanged, since the code has no part
    // in them.
    auto saved_code = [known](Error error) {
        if (!known) return error;
        return std::move(error).with_context(std::string(translate("hosting.could_not_connect_with_the_saved_code_check")));
    };
    std::optional<fs::path> folder;
    // Blank text, white space included, means joining without a local folder: `folder` stays empty
    // and that is no error. Other text is passed on untrimmed.
    if (!trim_unicode_white_space(folder_text).empty()) {
        auto canonical = engine.open_shared_folder(fs::path(folder_text));
        if (!canonical) return failed(std::move(canonical.error()));
        folder = std::move(*canonical);
    }
    auto membership = engine.fetch_membership(*connection);
    if (!membership) return failed(saved_code(std::move(membership.error())));
    // The first `*` opens the result, the second the optional record. With no record there is
    // nothing to check and the join goes on; a record that is not admitted ends it before the
    // listing is requested.
    if (*membership && !member_admitted(**membership)) {
        return JoinOutcome{JoinOutcome::NotAdmitted{std::move(**membership)}};
    }
    auto listing = engine.request_list(connection);
    if (!listing) return failed(saved_code(std::move(listing.error())));
    // Made after the other steps that can fail, so a refused or failed join has not created an
    // image folder for nothing.
    auto images = engine.make_image_folder();
    if (!images) return failed(std::move(images.error()));
    GuestSession session;
    session.directory = std::move(*listing);
    session.folder = std::move(folder);
    session.member = std::move(*membership);
    // The requests above still need the connection, so it is given away only now.
    session.connection = std::move(connection);
    session.image_folder = std::move(*images);
    session.session_id = platform::new_uuid_v4();
    return JoinOutcome{JoinOutcome::Joined{std::move(session)}};
}

}  // namespace dovu::ui
