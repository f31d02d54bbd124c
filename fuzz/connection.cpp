// One guest connection as the host's connection thread reads it, with the
// TLS layer replaced by a byte stream: the authentication frame, its record,
// the token, the device proof over the session's exported value, then the
// request frame; a refusal is written back as an Error reply.
//
// Input: a flags byte, a byte giving how many bytes each read of the stream
// gives (1 to 256), then the stream. Flags: bit 0 puts the host's token into
// the authentication that was read, bit 1 a valid public key and signature
// of the target's own device key (so the steps after each check are reached
// as well as the refusals).
//
// What must hold: a frame above its limit reads no byte of its body; a
// refused token or device proof reads nothing after the authentication
// frame; only a signature of the proof value by the key sent passes, and it
// names that key's fingerprint; every reply written is one frame the guest
// reads back equal; every error text is UTF-8.
#include <openssl/evp.h>

#include "fuzz/fuzz.hpp"
#include "records/base64.hpp"
#include "sharing/hosting.hpp"
#include "sharing/support.hpp"
#include "sharing/transport/credentials.hpp"
#include "sharing/transport/device_identity.hpp"
#include "sharing/transport/frames.hpp"

namespace {

using namespace dovu;

const std::string kToken(64, 'a');
const std::array<std::uint8_t, 32> kProofValue = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                                  17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

struct Device {
    std::optional<sharing::DeviceIdentity> identity;
    std::string public_key;  // URL-safe base64
    std::string signature;   // of kProofValue, URL-safe base64
};

// A fixed key, so every run signs alike.
const Device& device() {
    static const Device made = [] {
        Device d;
        sharing::Ed25519Seed seed{};
        for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(0x40 + i);
        EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size());
        sharing::Ed25519PublicKey public_key{};
        std::size_t length = public_key.size();
        if (key == nullptr || EVP_PKEY_get_raw_public_key(key, public_key.data(), &length) != 1) std::abort();
        EVP_PKEY_free(key);
        auto identity = sharing::DeviceIdentity::from_document(sharing::encode_device_key_document(seed, public_key));
        if (!identity) std::abort();
        auto signature = identity->sign(kProofValue);
        if (!signature) std::abort();
        d.public_key = encode_base64url(std::span<const std::uint8_t>(public_key));
        d.signature = encode_base64url(std::span<const std::uint8_t>(*signature));
        d.identity.emplace(std::move(*identity));
        return d;
    }();
    return made;
}

void check_error(const Error& error) { FUZZ_CHECK(utf8::is_valid(error.one_line()), "error text is valid UTF-8"); }

std::uint32_t length_prefix(std::string_view bytes) {
    if (bytes.size() < 4) return 0;
    auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

// A reply written to the guest is one frame it reads back equal.
void check_reply_written(const Reply& reply) {
    test::MemoryStream out("");
    FUZZ_CHECK(sharing::write_reply_frame(out, reply).has_value(), "a reply is written");
    FUZZ_CHECK(length_prefix(out.output()) + 4 == out.output().size(), "a reply is one frame");
    test::MemoryStream guest(out.output());
    auto read = sharing::read_reply_frame(guest);
    FUZZ_CHECK(read.has_value() && *read == reply, "the guest reads the reply back equal");
}

void refuse(test::MemoryStream& stream, std::size_t consumed_before, std::string text) {
    FUZZ_CHECK(stream.consumed() == consumed_before, "a refusal reads nothing after the authentication frame");
    FUZZ_CHECK(utf8::is_valid(text), "a refusal's text is UTF-8");
    check_reply_written(Reply{reply::Error{std::move(text)}});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    (void)device();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t flags = data[0];
    const std::size_t chunk = std::size_t{data[1]} + 1;
    const std::string bytes(fuzz::bytes_of(data + 2, size - 2));
    test::MemoryStream stream(bytes, chunk);

    auto frame = sharing::read_authentication_frame(stream);
    if (!frame) {
        check_error(frame.error());
        // A length above the limit is refused before any byte of the body.
        if (length_prefix(bytes) > sharing::kAuthenticationLimit) {
            FUZZ_CHECK(stream.consumed() == 4, "a refused length reads no byte of the body");
        }
        return 0;
    }
    FUZZ_CHECK(frame->size() <= sharing::kAuthenticationLimit, "the first frame is within its limit");
    FUZZ_CHECK(stream.consumed() == 4 + frame->size(), "the first frame is read to its end and no further");
    const std::size_t after_authentication = stream.consumed();

    auto authentication = read_authentication(*frame);
    if (!authentication) {
        check_error(authentication.error());
        return 0;
    }
    if (flags & 1) authentication->token = kToken;
    const bool signed_here = (flags & 2) != 0;
    if (signed_here) {
        authentication->public_key = device().public_key;
        authentication->signature = device().signature;
    }
    const Language language =
        authentication->language ? language_from_tag(*authentication->language) : Language::English;

    if (!sharing::token_matches(authentication->token, kToken)) {
        FUZZ_CHECK(authentication->token != kToken, "the host's token matches");
        return refuse(stream, after_authentication, sharing::invalid_invitation_error(language)), 0;
    }
    auto verified = sharing::verify_device_proof_value(kProofValue, authentication->public_key,
                                                       authentication->signature);
    if (!verified) {
        check_error(verified.error());
        FUZZ_CHECK(!signed_here, "a valid proof is no error");
        FUZZ_CHECK(stream.consumed() == after_authentication, "a broken proof reads no request byte");
        return 0;
    }
    if (!*verified) {
        FUZZ_CHECK(!signed_here, "a valid proof passes");
        return refuse(stream, after_authentication, sharing::device_authentication_error(language)), 0;
    }
    {
        auto key = decode_base64url(authentication->public_key);
        FUZZ_CHECK(key.has_value() && key->size() == 32, "a passing proof has a 32-byte key");
        auto fingerprint = sharing::device_fingerprint(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(key->data()), key->size()));
        FUZZ_CHECK(fingerprint && *fingerprint == **verified, "a passing proof names the fingerprint of the key sent");
        if (signed_here) FUZZ_CHECK(**verified == device().identity->fingerprint(), "a valid proof names its key");
    }

    auto request = sharing::read_request_frame(stream);
    if (!request) {
        check_error(request.error());
        if (bytes.size() >= after_authentication + 4 &&
            length_prefix(std::string_view(bytes).substr(after_authentication)) > sharing::kFrameLimit) {
            FUZZ_CHECK(stream.consumed() == after_authentication + 4, "a refused length reads no byte of the body");
        }
        return 0;
    }
    const std::string json = write_request(*request);
    FUZZ_CHECK(utf8::is_valid(json), "a request read writes as UTF-8");
    auto again = read_request(json);
    FUZZ_CHECK(again.has_value() && *again == *request, "a request read writes as JSON that reads back equal");
    check_reply_written(Reply{reply::Done{}});
    return 0;
}
