#pragma once
// The records that set up a sharing connection: the invitation (and its code
// text), the guest's opening authentication frame, and the host's long-lived
// identity for one shared folder with its file in "host-identities".
//
// Keys, certificates and signatures are carried in URL-safe base64 without
// padding (records/base64.hpp).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "json/json.hpp"

namespace dovu {

struct Authentication {
    std::string token;
    std::string public_key;  // Ed25519, 32 bytes, URL-safe base64
    std::string signature;   // Ed25519, 64 bytes, URL-safe base64
    std::optional<std::string> language;  // "ko" or "en"; left out when none

    friend bool operator==(const Authentication&, const Authentication&) = default;
};

struct Invitation {
    std::string endpoint;     // "host:port"
    std::string certificate;  // the host's certificate, DER in URL-safe base64
    std::string token;        // 64 characters

    friend bool operator==(const Invitation&, const Invitation&) = default;
};

struct HostIdentity {
    std::string certificate;  // DER in URL-safe base64
    std::string private_key;  // PKCS#8 DER in URL-safe base64
    std::string token;        // 64 lower-case hexadecimal characters

    friend bool operator==(const HostIdentity&, const HostIdentity&) = default;
};

inline auto describe_json(json::Tag<Authentication>) {
    using namespace json;
    return record<Authentication>("Authentication", field("token", &Authentication::token),
                                  field("public_key", &Authentication::public_key),
                                  field("signature", &Authentication::signature),
                                  field("language", &Authentication::language).or_default().omit_when_none());
}
inline auto describe_json(json::Tag<Invitation>) {
    using namespace json;
    return record<Invitation>("Invitation", field("endpoint", &Invitation::endpoint),
                              field("certificate", &Invitation::certificate), field("token", &Invitation::token));
}
inline auto describe_json(json::Tag<HostIdentity>) {
    using namespace json;
    return record<HostIdentity>("HostIdentity", field("certificate", &HostIdentity::certificate),
                                field("private_key", &HostIdentity::private_key),
                                field("token", &HostIdentity::token));
}

// Compact JSON forms and readers (over bytes: network frames and files).
std::string write_authentication(const Authentication& value);
Result<Authentication> read_authentication(std::string_view bytes);
std::string write_invitation(const Invitation& value);
Result<Invitation> read_invitation(std::string_view bytes);
std::string write_host_identity(const HostIdentity& value);
Result<HostIdentity> read_host_identity(std::string_view bytes);

// ---- Invitation codes ----------------------------------------------------------

inline constexpr std::size_t kMaxInvitationCodeBytes = 4096;
inline constexpr std::size_t kTokenLength = 64;

// "dovu2." followed by the URL-safe base64 of the invitation's compact JSON.
std::string encode_invitation_code(const Invitation& invitation);

struct ParsedInvitation {
    Invitation invitation;
    int version = 2;              // 1: the guest sends the bare token; 2: an Authentication
    std::string certificate_der;  // the decoded certificate, the only one to trust
};

// Reads a pasted code: trims white space (Unicode White_Space) at both ends,
// then in this order: more than 4096 bytes -> "transport.the_invitation_code_is_too_long";
// not "dovu1." or "dovu2." -> "transport.paste_a_dovu_invitation_code";
// the payload's base64 decoder text; the JSON reader's text; a token that is
// not 64 bytes -> "sharing.invalid_invitation"; the certificate's base64
// decoder text; a certificate the TLS library cannot read as DER X.509 ->
// "invalid certificate: " and its description. Message keys are translated
// in the calling thread's language.
Result<ParsedInvitation> parse_invitation_code(std::string_view pasted);

// A new host token: two random version 4 UUIDs, each as 32 lower-case hex
// digits, one after the other (64 characters).
std::string new_host_token();

// `text` without Unicode White_Space characters at either end.
std::string_view trim_unicode_white_space(std::string_view text);

// ---- Host identity file --------------------------------------------------------

inline constexpr std::string_view kHostIdentitiesFolder = "host-identities";

// The file name of a shared folder's identity: the lower-case hex SHA-256 of
// the folder's path text, then ".json".
Result<std::string> host_identity_file_name(const std::filesystem::path& shared_folder);
// `data_dir`/host-identities/<file name>.
Result<std::filesystem::path> host_identity_path(const std::filesystem::path& data_dir,
                                         const std::filesystem::path& shared_folder);

// Reads the identity file; when it does not exist, creates it with the
// identity `make_new` gives (folders made with mode 0700, the file with 0600
// before any byte is written, moved into place without replacing a file;
// when another process created it meanwhile, that file is read instead).
// Failures: the system's description of a read or move failure, the JSON
// reader's text (found text values left out, they may be secrets), a token
// that is not 64 bytes -> "transport.the_saved_sharing_credentials_are_invalid",
// a path without a parent folder -> "transport.no_folder_is_available_to_store_the_sharing".
Result<HostIdentity> load_or_create_host_identity(const std::filesystem::path& file,
                                                  const std::function<Result<HostIdentity>()>& make_new);

// Writes the identity over the existing file (renewing the token): mode 0600,
// temporary file, one move. A failure leaves the old file as it was.
Status save_host_identity(const std::filesystem::path& file, const HostIdentity& identity);

}  // namespace dovu
