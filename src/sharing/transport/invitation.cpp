/*
 * Writes invitation codes and turns a pasted code into a connection that can be shared read-only.
 * Parsing runs in stages, each returning its error at once: the code, then the TLS client
 * configuration, then the device identity.
 */
#include "sharing/transport/invitation.hpp"

namespace dovu::sharing {

std::string encode_invitation(std::string_view endpoint, std::string_view certificate, std::string_view token) {
    return encode_invitation_code(Invitation{std::string(endpoint), std::string(certificate), std::string(token)});
}

Result<std::shared_ptr<const GuestConnection>> parse_invitation(const std::filesystem::path& data_dir,
                                                                std::string_view code) {
    auto parsed = parse_invitation_code(code);
    DOVU_TRY(parsed);
    auto client = build_client_config(parsed->certificate_der);
    DOVU_TRY(client);
    auto connection = std::make_shared<GuestConnection>();
    connection->invitation = std::move(parsed->invitation);
    connection->version = parsed->version;
    connection->client = std::move(*client);
    // Comes last, so a malformed code or unusable certificate fails before `data_dir` is touched.
    // For version 1 `device` stays null.
    if (parsed->version == 2) {
        auto device = load_or_create_device_identity(data_dir);
        DOVU_TRY(device);
        connection->device = std::move(*device);
    }
    return std::shared_ptr<const GuestConnection>(std::move(connection));
}

}  // namespace dovu::sharing
