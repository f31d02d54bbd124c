/*
 * Turns a 32-byte Ed25519 seed into a device identity, keeps it on disk as a key document, and
 * uses it to sign and check values exported from a TLS session. A stored document is decoded and
 * its key rebuilt, while a new one is encoded from a random seed; both paths end in `make`, which
 * adds the fingerprint. A proof is made by signing the exported value and checked by exporting it
 * again at the other end, so the handshake must be complete before either side exports. Failed
 * OpenSSL calls become this program's own errors or a refusal.
 */
#include "sharing/transport/device_identity.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

#include "digest/sha256.hpp"
#include "platform/files.hpp"
#include "platform/random.hpp"
#include "records/base64.hpp"
#include "sharing/transport/tls.hpp"

namespace dovu::sharing {
namespace {

// The bytes around the seed and the public key in the 85-byte document.
constexpr std::uint8_t kPrefix[] = {0x30, 0x53, 0x02, 0x01, 0x01, 0x30, 0x05, 0x06,
                                    0x03, 0x2b, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};
constexpr std::uint8_t kMiddle[] = {0xa1, 0x23, 0x03, 0x21, 0x00};
// Fixes the offsets used below: 16 prefix bytes, the seed at 16 to 47, 5 middle bytes at 48 to 52
// and the public key at 53 to 84, so 16 + 32 + 5 + 32 = 85.
static_assert(sizeof kPrefix + 32 + sizeof kMiddle + 32 == kDeviceKeyDocumentSize);

std::unexpected<Error> read_key_error() { return fail(std::string(translate("sharing.read_device_key_error"))); }

// Returns null when OpenSSL refuses, and leaves its error queue for the caller to clear. The
// deleter travels with the `shared_ptr<void>`, so the header needs no OpenSSL types, and copies of
// an identity share one `EVP_PKEY` that is freed with the last of them.
std::shared_ptr<void> key_from_seed(const Ed25519Seed& seed) {
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size());
    if (key == nullptr) return nullptr;
    return std::shared_ptr<void>(key, [](void* p) { EVP_PKEY_free(static_cast<EVP_PKEY*>(p)); });
}

// Derives the public half from the private key. `key` must not be null. `length` goes in as the
// room available and comes back as the bytes written, hence the second check.
std::optional<Ed25519PublicKey> public_key_of(const std::shared_ptr<void>& key) {
    Ed25519PublicKey out{};
    std::size_t length = out.size();
    if (EVP_PKEY_get_raw_public_key(static_cast<EVP_PKEY*>(key.get()), out.data(), &length) != 1 ||
        length != out.size()) {
        return std::nullopt;
    }
    return out;
}

// A view, not a copy: `text` must outlive the returned span.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::string encode_device_key_document(const Ed25519Seed& seed, const Ed25519PublicKey& public_key) {
    std::string out;
    out.reserve(kDeviceKeyDocumentSize);
    out.append(reinterpret_cast<const char*>(kPrefix), sizeof kPrefix);
    out.append(reinterpret_cast<const char*>(seed.data()), seed.size());
    out.append(reinterpret_cast<const char*>(kMiddle), sizeof kMiddle);
    out.append(reinterpret_cast<const char*>(public_key.data()), public_key.size());
    return out;
}

std::optional<DeviceKeyParts> decode_device_key_document(std::span<const std::uint8_t> bytes) {
    // Must come first: the fixed offsets below are in range only for a document of exactly this
    // size.
    if (bytes.size() != kDeviceKeyDocumentSize) return std::nullopt;
    if (!std::equal(std::begin(kPrefix), std::end(kPrefix), bytes.begin())) return std::nullopt;
    // The subspan starts at 16 + 32 = 48, just after the seed.
    const auto middle = bytes.subspan(sizeof kPrefix + 32, sizeof kMiddle);
    if (!std::equal(std::begin(kMiddle), std::end(kMiddle), middle.begin())) return std::nullopt;
    DeviceKeyParts parts{};
    std::copy_n(bytes.begin() + sizeof kPrefix, 32, parts.seed.begin());
    std::copy_n(bytes.begin() + sizeof kPrefix + 32 + sizeof kMiddle, 32, parts.public_key.begin());
    return parts;
}

Result<DeviceIdentity> DeviceIdentity::from_document(std::string_view document) {
    auto parts = decode_device_key_document(bytes_of(document));
    if (!parts) return read_key_error();
    auto key = key_from_seed(parts->seed);
    // Wipes the decoded seed once the key object has been built from it, ahead of the null check
    // so that the failure path is covered too.
    OPENSSL_cleanse(parts->seed.data(), parts->seed.size());
    if (!key) {
        ERR_clear_error();
        return read_key_error();
    }
    auto derived = public_key_of(key);
    // The document states its public key separately from the seed, so the two can disagree.
    // Accepting a mismatch would give the device a fingerprint that its own signatures could never
    // verify against.
    if (!derived || *derived != parts->public_key) {
        ERR_clear_error();
        return read_key_error();
    }
    // The document is kept byte for byte, so `document()` returns exactly what was loaded.
    return make(std::move(key), *derived, std::string(document));
}

// The common last step of `from_document` and `generate`. It trusts its callers that `key`,
// `public_key` and `document` belong together, and fails only when the fingerprint can't be
// computed.
Result<DeviceIdentity> DeviceIdentity::make(std::shared_ptr<void> key, const Ed25519PublicKey& public_key,
                                            std::string document) {
    auto fingerprint = device_fingerprint(public_key);
    DOVU_TRY(fingerprint);
    DeviceIdentity identity;
    identity.key_ = std::move(key);
    identity.public_key_ = public_key;
    identity.fingerprint_ = std::move(*fingerprint);
    identity.document_ = std::move(document);
    return identity;
}

Result<DeviceIdentity> DeviceIdentity::generate() {
    Ed25519Seed seed{};
    platform::fill_random(seed);
    auto key = key_from_seed(seed);
    // Tests the key first because `public_key_of` can't take null; both failures then end in the
    // one branch below.
    auto public_key = key ? public_key_of(key) : std::nullopt;
    if (!public_key) {
        OPENSSL_cleanse(seed.data(), seed.size());
        ERR_clear_error();
        return fail(std::string(translate("transport.could_not_create_the_device_authentication_key")));
    }
    // Has to run before the wipe, since it copies the seed into the document.
    std::string document = encode_device_key_document(seed, *public_key);
    OPENSSL_cleanse(seed.data(), seed.size());
    return make(std::move(key), *public_key, std::move(document));
}

// Ed25519 hashes internally, so no digest is named and the message goes through the one-shot
// `EVP_DigestSign` instead of update calls. The `&&` chain stops at the first failing step, and
// the context is freed on either outcome.
Result<std::array<std::uint8_t, 64>> DeviceIdentity::sign(std::span<const std::uint8_t> message) const {
    std::array<std::uint8_t, 64> signature{};
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::size_t length = signature.size();
    const bool ok = ctx != nullptr &&
                    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(key_.get())) == 1 &&
                    EVP_DigestSign(ctx, signature.data(), &length, message.data(), message.size()) == 1 &&
                    length == signature.size();
    EVP_MD_CTX_free(ctx);
    if (!ok) {
        // OpenSSL's error queue belongs to the thread, and an entry left there could make a later
        // `SSL_get_error` on the same thread report a failure that isn't its own.
        ERR_clear_error();
        return fail("could not sign the device proof");
    }
    return signature;
}

Result<std::string> device_fingerprint(std::span<const std::uint8_t> public_key) {
    return sha256_hex(std::string_view(reinterpret_cast<const char*>(public_key.data()), public_key.size()));
}

Result<std::shared_ptr<const DeviceIdentity>> load_or_create_device_identity(const std::filesystem::path& data_dir) {
    const std::filesystem::path file = data_dir / kDeviceKeyFile;
    auto finish = [](std::string_view bytes) -> Result<std::shared_ptr<const DeviceIdentity>> {
        auto identity = DeviceIdentity::from_document(bytes);
        DOVU_TRY(identity);
        return std::make_shared<const DeviceIdentity>(std::move(*identity));
    };
    auto exists = platform::path_exists(file);
    // A failed check is returned as an error, not taken for a missing file, so a new key is
    // generated only when the file is known to be absent.
    DOVU_TRY(exists);
    if (*exists) {
        auto bytes = platform::read_file(file);
        DOVU_TRY(bytes);
        return finish(*bytes);
    }
    DOVU_TRY(platform::create_directories(data_dir, 0700));
    auto identity = DeviceIdentity::generate();
    DOVU_TRY(identity);
    // `Replace::never` closes the gap between the check above and this write: a file that appears
    // in between makes the write fail and keeps its content.
    Status written = platform::write_file_atomically(data_dir, kDeviceKeyFile, identity->document(), 0600,
                                                     platform::Replace::never);
    if (!written) {
        // Another process created the file meanwhile: its key wins.
        auto appeared = platform::path_exists(file);
        // Tells a lost race from a real write failure. If the file is there now, the key generated
        // here is dropped and the stored one used, so both processes end up with the same
        // identity; otherwise the write's own error is returned.
        if (appeared && *appeared) {
            auto bytes = platform::read_file(file);
            DOVU_TRY(bytes);
            return finish(*bytes);
        }
        return fail(std::move(written.error()));
    }
    return std::make_shared<const DeviceIdentity>(std::move(*identity));
}

Result<std::array<std::uint8_t, 32>> export_device_proof_value(TlsStream& stream) {
    // The exported value differs from one TLS session to the next, so a signature over it proves
    // nothing on another connection.
    return stream.export_keying_material(kDeviceProofLabel);
}

Result<Authentication> make_device_proof(TlsStream& stream, const DeviceIdentity& device, std::string_view token,
                                         Language language) {
    // Exporting needs the session's secrets, which exist only after the handshake.
    DOVU_TRY(stream.handshake());
    auto value = export_device_proof_value(stream);
    DOVU_TRY(value);
    auto signature = device.sign(*value);
    DOVU_TRY(signature);
    Authentication authentication;
    authentication.token = std::string(token);
    authentication.public_key = encode_base64url(device.public_key());
    authentication.signature = encode_base64url(*signature);
    authentication.language = std::string(language_code(language));
    return authentication;
}

// Three outcomes: an error when the text can't be decoded or the fingerprint fails, an empty
// optional when the proof is refused, and the fingerprint when it holds. Callers must check both
// layers, since a refusal is a successful `Result`.
Result<std::optional<std::string>> verify_device_proof_value(std::span<const std::uint8_t> proof_value,
                                                             std::string_view public_key_text,
                                                             std::string_view signature_text) {
    auto public_key = decode_base64url(public_key_text);
    DOVU_TRY(public_key);
    auto signature = decode_base64url(signature_text);
    DOVU_TRY(signature);
    // Checked before OpenSSL sees the key, because the call below reads a fixed 32 bytes from it.
    if (public_key->size() != 32 || signature->size() != 64) return std::optional<std::string>();
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                reinterpret_cast<const unsigned char*>(public_key->data()), 32);
    bool verified = false;
    if (key != nullptr) {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        verified = ctx != nullptr && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
                   EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature->data()), signature->size(),
                                    proof_value.data(), proof_value.size()) == 1;
        EVP_MD_CTX_free(ctx);
        EVP_PKEY_free(key);
    }
    // Runs on every outcome, as a rejected key or signature can also leave entries in the queue.
    ERR_clear_error();
    if (!verified) return std::optional<std::string>();
    // Hashes the decoded 32 bytes, not the base64 text, so the result equals the fingerprint the
    // device computes for itself in `make`.
    auto fingerprint = device_fingerprint(bytes_of(*public_key));
    DOVU_TRY(fingerprint);
    return std::optional<std::string>(std::move(*fingerprint));
}

// Unlike `make_device_proof`, this runs no handshake itself; `stream` must be the connection the
// proof arrived on, or the exported values won't match.
Result<std::optional<std::string>> verify_device_proof(TlsStream& stream, std::string_view public_key,
                                                       std::string_view signature) {
    auto value = export_device_proof_value(stream);
    DOVU_TRY(value);
    return verify_device_proof_value(*value, public_key, signature);
}

}  // namespace dovu::sharing
