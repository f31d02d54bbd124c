// The credential files the program reads from its data folder: the device
// key "device-identity.pk8" (first input byte even) and a shared folder's
// host identity file (odd); the rest of the input is the file.
//
// What must hold: a file that is read is never repaired, replaced or
// removed, whether it is accepted or not; an accepted device key is the one
// 85-byte layout, encodes back to the same bytes, signs, and has a 64-digit
// fingerprint; an accepted host identity has a 64-byte token, writes as JSON
// that reads back equal, and its certificate and key make a server
// configuration or fail with an error; every error text is UTF-8.
#include "fuzz/fuzz.hpp"
#include "fuzz/scratch.hpp"
#include "records/base64.hpp"
#include "sharing/transport/credentials.hpp"
#include "sharing/transport/device_identity.hpp"
#include "sharing/transport/tls.hpp"

namespace {

using namespace dovu;
namespace fs = std::filesystem;

void check_error(const Error& error) { FUZZ_CHECK(utf8::is_valid(error.one_line()), "error text is valid UTF-8"); }

bool lower_hex(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

void device_key(std::string_view file_bytes, const fs::path& data_dir) {
    const auto* raw = reinterpret_cast<const std::uint8_t*>(file_bytes.data());
    if (auto parts = sharing::decode_device_key_document(std::span<const std::uint8_t>(raw, file_bytes.size()))) {
        FUZZ_CHECK(file_bytes.size() == sharing::kDeviceKeyDocumentSize, "a key document is 85 bytes");
        FUZZ_CHECK(sharing::encode_device_key_document(parts->seed, parts->public_key) == file_bytes,
                   "a key document encodes back to the same bytes");
    }
    const fs::path file = data_dir / sharing::kDeviceKeyFile;
    fuzz::write_file(file, file_bytes);
    auto loaded = sharing::load_or_create_device_identity(data_dir);
    FUZZ_CHECK(fuzz::file_text(file) == file_bytes, "the key file is never repaired or replaced");
    if (!loaded) {
        check_error(loaded.error());
        return;
    }
    const sharing::DeviceIdentity& identity = **loaded;
    FUZZ_CHECK(identity.document() == file_bytes, "the key read is the file's");
    FUZZ_CHECK(identity.fingerprint().size() == 64 && lower_hex(identity.fingerprint()),
               "a fingerprint is 64 lower-case hex digits");
    auto again = sharing::DeviceIdentity::from_document(file_bytes);
    FUZZ_CHECK(again.has_value() && again->fingerprint() == identity.fingerprint(), "the document reads again");
    const std::array<std::uint8_t, 32> value{};
    auto signature = identity.sign(value);
    FUZZ_CHECK(signature.has_value(), "an accepted key signs");
    auto verified = sharing::verify_device_proof_value(
        value, encode_base64url(std::span<const std::uint8_t>(identity.public_key())),
        encode_base64url(std::span<const std::uint8_t>(*signature)));
    FUZZ_CHECK(verified && *verified && **verified == identity.fingerprint(), "its signature verifies");
}

void host_identity(std::string_view file_bytes, const fs::path& data_dir) {
    const fs::path folder = data_dir / kHostIdentitiesFolder;
    fs::create_directories(folder);
    const fs::path file = folder / "identity.json";
    fuzz::write_file(file, file_bytes);
    auto loaded = sharing::load_or_create_host_identity(file);
    FUZZ_CHECK(fuzz::file_text(file) == file_bytes, "the identity file is never repaired or replaced");
    if (!loaded) {
        check_error(loaded.error());
        return;
    }
    FUZZ_CHECK(loaded->token.size() == kTokenLength, "an accepted identity has a 64-byte token");
    const std::string json = write_host_identity(*loaded);
    FUZZ_CHECK(utf8::is_valid(json), "an identity writes as UTF-8");
    auto again = read_host_identity(json);
    FUZZ_CHECK(again.has_value() && *again == *loaded, "an identity reads back equal");
    if (auto config = sharing::build_server_config(*loaded); !config) check_error(config.error());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    fuzz::ScratchFolder folder;
    if (folder.path().empty()) return 0;
    const std::string_view file_bytes = fuzz::bytes_of(data + 1, size - 1);
    if (data[0] % 2 == 0) {
        device_key(file_bytes, folder.path());
    } else {
        host_identity(file_bytes, folder.path());
    }
    return 0;
}
