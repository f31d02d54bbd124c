#pragma once
// This installation's device key (Ed25519, "device-identity.pk8") and the
// device proof: both ends export 32 bytes from the TLS session under one
// label, the guest signs them, the host verifies the signature and knows the
// device by the SHA-256 of its public key.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "i18n/i18n.hpp"
#include "records/connection.hpp"

namespace dovu::sharing {

class TlsStream;

inline constexpr std::string_view kDeviceKeyFile = "device-identity.pk8";
inline constexpr std::string_view kDeviceProofLabel = "EXPORTER-dovu-device-proof";
inline constexpr std::size_t kDeviceKeyDocumentSize = 85;

using Ed25519Seed = std::array<std::uint8_t, 32>;
using Ed25519PublicKey = std::array<std::uint8_t, 32>;

// The PKCS#8 version 2 (OneAsymmetricKey) document of an Ed25519 key, in the
// one 85-byte DER layout key generators write:
//   30 53 02 01 01 30 05 06 03 2b 65 70 04 22 04 20 <seed> a1 23 03 21 00 <public key>
std::string encode_device_key_document(const Ed25519Seed& seed, const Ed25519PublicKey& public_key);
struct DeviceKeyParts {
    Ed25519Seed seed;
    Ed25519PublicKey public_key;
};
// Exactly that layout, else none (version 1, other algorithms, other
// lengths, trailing bytes: all refused).
std::optional<DeviceKeyParts> decode_device_key_document(std::span<const std::uint8_t> bytes);

// An immutable Ed25519 key pair, shared read-only.
class DeviceIdentity {
public:
    // From a key document; the public key must be the private key's.
    static Result<DeviceIdentity> from_document(std::string_view document);
    // A fresh key from the system's random source.
    static Result<DeviceIdentity> generate();

    const Ed25519PublicKey& public_key() const { return public_key_; }
    // 64 lower-case hex digits of the SHA-256 of the public key.
    const std::string& fingerprint() const { return fingerprint_; }
    const std::string& document() const { return document_; }
    // The 64-byte signature of `message`.
    Result<std::array<std::uint8_t, 64>> sign(std::span<const std::uint8_t> message) const;

private:
    static Result<DeviceIdentity> make(std::shared_ptr<void> key, const Ed25519PublicKey& public_key,
                                       std::string document);
    std::shared_ptr<void> key_;  // EVP_PKEY
    Ed25519PublicKey public_key_{};
    std::string fingerprint_;
    std::string document_;
};

// A device's fingerprint: the SHA-256 of its public key bytes in lower-case hex.
Result<std::string> device_fingerprint(std::span<const std::uint8_t> public_key);

// "<data_dir>/device-identity.pk8", read, or created when missing: the
// folder (0700) with its parents, then a new key written 0600 through a
// temporary file moved into place without replacing (when another process
// won the race its file is read). A file that is not an 85-byte Ed25519
// document whose public key matches: "sharing.read_device_key_error"; the
// file is never repaired, replaced or removed.
Result<std::shared_ptr<const DeviceIdentity>> load_or_create_device_identity(const std::filesystem::path& data_dir);

// The 32 bytes both ends of a TLS session export under the device-proof label.
Result<std::array<std::uint8_t, 32>> export_device_proof_value(TlsStream& stream);

// The guest's `Authentication` for this connection (completes the handshake
// first): the token, the public key and the signature of the proof value in
// URL-safe base64, and "ko" or "en" for `language`.
Result<Authentication> make_device_proof(TlsStream& stream, const DeviceIdentity& device, std::string_view token,
                                         Language language);

// The host's check of a guest's proof on the same connection: the device
// fingerprint when the signature verifies, none when it is refused (wrong
// signature, a key that is not 32 bytes or no curve point), an error for a
// failed export or text that is not URL-safe base64.
Result<std::optional<std::string>> verify_device_proof(TlsStream& stream, std::string_view public_key,
                                                       std::string_view signature);
// The same over an already exported proof value.
Result<std::optional<std::string>> verify_device_proof_value(std::span<const std::uint8_t> proof_value,
                                                             std::string_view public_key,
                                                             std::string_view signature);

}  // namespace dovu::sharing
