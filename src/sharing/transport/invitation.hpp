#pragma once
// Invitation codes on the sharing side: writing a code for a running share,
// and turning a pasted code into the `GuestConnection` every later exchange
// with that host uses.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "records/connection.hpp"
#include "sharing/transport/device_identity.hpp"
#include "sharing/transport/tls.hpp"

namespace dovu::sharing {

// What a parsed code becomes; immutable, shared by the calls of one share.
struct GuestConnection {
    Invitation invitation;
    int version = 2;                                // 1: the bare token is sent; 2: an Authentication
    TlsConfig client;                               // trusts exactly the invitation's certificate
    std::shared_ptr<const DeviceIdentity> device;   // "dovu2" codes only
};

// "dovu2." and the URL-safe base64 of the invitation's compact JSON.
std::string encode_invitation(std::string_view endpoint, std::string_view certificate, std::string_view token);

// Reads the code (`parse_invitation_code`, records/connection.hpp, gives the
// order of checks and their texts), builds the client configuration, and for
// a "dovu2" code loads or creates the device identity in `data_dir`.
Result<std::shared_ptr<const GuestConnection>> parse_invitation(const std::filesystem::path& data_dir,
                                                                std::string_view code);

}  // namespace dovu::sharing
