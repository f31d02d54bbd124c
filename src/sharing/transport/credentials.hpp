#pragma once
// The host's credentials for one shared folder: a self-signed certificate for
// the fixed server name with its P-256 key, and the host token, kept as one
// `HostIdentity` file in "host-identities" (0600, in a 0700 folder, created
// without replacing a file another process made first).

#include <filesystem>
#include <string>

#include "error/error.hpp"
#include "records/connection.hpp"
#include "sharing/transport/tls.hpp"

namespace dovu::sharing {

struct HostCertificate {
    std::string certificate_der;
    std::string private_key_der;  // PKCS#8
};

// A new ECDSA P-256 key and a self-signed X.509 v3 certificate
// (ecdsa-with-SHA256) whose one subject alternative name is `kServerName`,
// (another name only in tests) with a random serial and a validity from 2000 to 9999, so clock skew
// between machines never matters.
Result<HostCertificate> generate_host_certificate(std::string_view dns_name = kServerName);

// A whole new identity: a new certificate and key, and `new_host_token`.
Result<HostIdentity> new_host_identity();

// Reads the identity file, or creates it with `new_host_identity` when it is
// missing (see records/connection.hpp for the rules and texts; the file of
// a shared folder is `host_identity_path` there).
Result<HostIdentity> load_or_create_host_identity(const std::filesystem::path& identity_file);

// Whether a presented token is the current host token, compared in constant
// time (the lengths are not secret).
bool token_matches(std::string_view presented, std::string_view current);

}  // namespace dovu::sharing
