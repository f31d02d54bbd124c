#include "records/connection.hpp"

#include "digest/sha256.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <array>
#include <cstdint>

#include "i18n/i18n.hpp"
#include "platform/files.hpp"
#include "platform/random.hpp"
#include "records/base64.hpp"
#include "records/remote_history.hpp"
#include "unicode/unicode.hpp"
#include "utf8/utf8.hpp"

namespace dovu {
namespace fs = std::filesystem;

namespace {

constexpr mode_t kSecretFileMode = 0600;

// Reads an identity file's bytes: the JSON reader's text without found text
// values (they may be keys or the token), then the token length.
Result<HostIdentity> identity_from_bytes(std::string_view bytes) {
    auto identity = read_host_identity(bytes);
    if (!identity) return fail(without_quoted_values(identity.error().message()));
    if (identity->token.size() != kTokenLength) {
        return fail(std::string(translate("transport.the_saved_sharing_credentials_are_invalid")));
    }
    return identity;
}

// Whether the TLS library takes the DER bytes as a certificate; its
// description of the fault when not.
Status check_certificate(std::string_view der) {
    ERR_clear_error();
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    X509* certificate = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (certificate == nullptr) {
        const unsigned long code = ERR_get_error();
        ERR_clear_error();
        const char* reason = code ? ERR_reason_error_string(code) : nullptr;
        return fail(std::string("invalid certificate: ") + (reason ? reason : "not a DER X.509 certificate"));
    }
    const bool whole = p == reinterpret_cast<const unsigned char*>(der.data()) + der.size();
    X509_free(certificate);
    if (!whole) return fail("invalid certificate: trailing data after the certificate");
    return {};
}

}  // namespace

std::string new_host_token() { return platform::new_uuid_v4().simple() + platform::new_uuid_v4().simple(); }

std::string write_authentication(const Authentication& value) { return json::to_json_string(value); }
Result<Authentication> read_authentication(std::string_view bytes) {
    return json::from_json_bytes<Authentication>(bytes);
}
std::string write_invitation(const Invitation& value) { return json::to_json_string(value); }
Result<Invitation> read_invitation(std::string_view bytes) { return json::from_json_bytes<Invitation>(bytes); }
std::string write_host_identity(const HostIdentity& value) { return json::to_json_string(value); }
Result<HostIdentity> read_host_identity(std::string_view bytes) {
    return json::from_json_bytes<HostIdentity>(bytes);
}

std::string_view trim_unicode_white_space(std::string_view text) {
    const auto white = [](const utf8::Decoded& d) { return d.valid && unicode::is_white_space(d.code_point); };
    std::size_t begin = 0;
    while (begin < text.size()) {
        const utf8::Decoded d = utf8::decode_at(text, begin);
        if (!white(d)) break;
        begin += d.length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        const utf8::Decoded d = utf8::decode_before(text, end);
        if (!white(d)) break;
        end -= d.length;
    }
    return text.substr(begin, end - begin);
}

std::string encode_invitation_code(const Invitation& invitation) {
    return "dovu2." + encode_base64url(write_invitation(invitation));
}

Result<ParsedInvitation> parse_invitation_code(std::string_view pasted) {
    const std::string_view code = trim_unicode_white_space(pasted);
    if (code.size() > kMaxInvitationCodeBytes) {
        return fail(std::string(translate("transport.the_invitation_code_is_too_long")));
    }
    const std::size_t dot = code.find('.');
    const std::string_view prefix = dot == std::string_view::npos ? std::string_view{} : code.substr(0, dot);
    if (dot != 5 || (prefix != "dovu1" && prefix != "dovu2")) {
        return fail(std::string(translate("transport.paste_a_dovu_invitation_code")));
    }
    // A damaged code says so first; what the reader found follows.
    const auto damaged = [] { return std::string(translate("sharing.invalid_invitation")); };
    auto payload = with_error_context(decode_base64url(code.substr(dot + 1)), damaged);
    if (!payload) return std::unexpected(payload.error());
    auto invitation = with_error_context(read_invitation(*payload), damaged);
    if (!invitation) return std::unexpected(invitation.error());
    if (invitation->token.size() != kTokenLength) {
        return fail(std::string(translate("sharing.invalid_invitation")));
    }
    auto certificate = with_error_context(decode_base64url(invitation->certificate), damaged);
    if (!certificate) return std::unexpected(certificate.error());
    if (Status usable = with_error_context(check_certificate(*certificate), damaged); !usable) {
        return std::unexpected(usable.error());
    }
    ParsedInvitation parsed;
    parsed.version = prefix == "dovu1" ? 1 : 2;
    parsed.invitation = std::move(*invitation);
    parsed.certificate_der = std::move(*certificate);
    return parsed;
}

Result<std::string> host_identity_file_name(const fs::path& shared_folder) {
    auto digest = sha256_hex(shared_folder.native());
    if (!digest) return std::unexpected(std::move(digest.error()));
    return *digest + ".json";
}

Result<fs::path> host_identity_path(const fs::path& data_dir, const fs::path& shared_folder) {
    auto name = host_identity_file_name(shared_folder);
    if (!name) return std::unexpected(std::move(name.error()));
    return data_dir / kHostIdentitiesFolder / *name;
}

Result<HostIdentity> load_or_create_host_identity(const fs::path& file,
                                                  const std::function<Result<HostIdentity>()>& make_new) {
    auto exists = platform::path_exists(file);
    if (!exists) return std::unexpected(exists.error());
    if (*exists) {
        auto bytes = platform::read_file(file);
        if (!bytes) return std::unexpected(bytes.error());
        return identity_from_bytes(*bytes);
    }
    const fs::path folder = file.parent_path();
    if (folder.empty() || !file.has_filename()) {
        return fail(std::string(translate("transport.no_folder_is_available_to_store_the_sharing")));
    }
    if (Status made = platform::create_directories(folder, 0700); !made) return std::unexpected(made.error());
    auto identity = make_new();
    if (!identity) return identity;
    Status written = platform::write_file_atomically(folder, file.filename().native(), write_host_identity(*identity),
                                                     kSecretFileMode, platform::Replace::never);
    if (!written) {
        // Another process may have created the file meanwhile: keep and read it.
        auto appeared = platform::path_exists(file);
        if (appeared && *appeared) {
            auto bytes = platform::read_file(file);
            if (!bytes) return std::unexpected(bytes.error());
            return identity_from_bytes(*bytes);
        }
        return std::unexpected(written.error());
    }
    return identity;
}

Status save_host_identity(const fs::path& file, const HostIdentity& identity) {
    const fs::path folder = file.parent_path();
    if (folder.empty() || !file.has_filename()) {
        return fail(std::string(translate("transport.no_folder_is_available_to_store_the_sharing")));
    }
    return platform::write_file_atomically(folder, file.filename().native(), write_host_identity(identity),
                                           kSecretFileMode, platform::Replace::existing);
}

}  // namespace dovu
