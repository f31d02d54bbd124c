/*
 * Computes SHA-256 digests through OpenSSL's one-shot call and spells bytes as lower-case hex.
 */
#include "digest/sha256.hpp"

#include <openssl/evp.h>

namespace dovu {

Result<Sha256> sha256(std::string_view bytes) {
    Sha256 digest{};
    unsigned int size = 0;
    // A one-shot digest over memory fails only when OpenSSL cannot allocate.
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1 ||
        size != digest.size()) {
        return fail("SHA-256 could not be computed");
    }
    return digest;
}

std::string hex_lower(const unsigned char* bytes, std::size_t size) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * size);
    for (std::size_t i = 0; i < size; ++i) {
        // The high half comes first: 0xAF gives index 10, then 15, so "af". The bytes must be
        // unsigned, since a negative value would index before the table.
        text += hex[bytes[i] >> 4];
        text += hex[bytes[i] & 0xF];
    }
    return text;
}

Result<std::string> sha256_hex(std::string_view bytes) {
    auto digest = sha256(bytes);
    DOVU_TRY(digest);
    return hex_lower(digest->data(), digest->size());
}

}  // namespace dovu
