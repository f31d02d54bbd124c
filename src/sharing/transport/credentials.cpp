/*
 * Makes the host's sharing identity, a self-signed P-256 certificate with its private key and a
 * token, and compares presented tokens. The certificate is built field by field and signed once
 * complete; certificate and key are then encoded as DER and stored as base64url text. Each OpenSSL
 * failure is turned into one error carrying the library's own reason.
 */
#include "sharing/transport/credentials.hpp"

#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "platform/random.hpp"
#include "records/base64.hpp"
#include "sharing/transport/tls.hpp"

namespace dovu::sharing {
namespace {

// Turns an OpenSSL free function into a unique_ptr deleter, so early returns release the key and
// certificate.
template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;

// Takes the oldest entry in the thread's OpenSSL error queue, usually nearest the cause, and
// clears the rest so they cannot show up in a later message.
std::unexpected<Error> generator_error(std::string_view what) {
    std::string text(what);
    if (unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        text += ": ";
        text += buffer;
    }
    ERR_clear_error();
    return fail("could not make the sharing certificate: " + text);
}

// Given a null pointer, the i2d functions allocate the buffer themselves, and it must be released
// with OPENSSL_free. The error text here is a placeholder: both callers replace it with
// generator_error.
template <class F>
Result<std::string> der_of(F&& encode) {
    unsigned char* out = nullptr;
    const int length = encode(&out);
    if (length <= 0 || out == nullptr) return fail(std::string("encoding"));
    std::string der(reinterpret_cast<const char*>(out), static_cast<std::size_t>(length));
    OPENSSL_free(out);
    return der;
}

}  // namespace

Result<HostCertificate> generate_host_certificate(std::string_view dns_name) {
    // Drops errors left by earlier OpenSSL calls on this thread, which generator_error would
    // otherwise report as the cause.
    ERR_clear_error();
    KeyPtr key(EVP_EC_gen("P-256"));
    if (!key) return generator_error("key");

    CertPtr certificate(X509_new());
    if (!certificate) return generator_error("certificate");
    X509* x = certificate.get();
    // Versions count from zero, so 2 means X.509 v3, which extensions require.
    if (X509_set_version(x, 2) != 1) return generator_error("version");

    // A random positive serial of 16 bytes.
    auto serial_bytes = platform::random_bytes(16);
    // The first byte is the most significant. Clearing its top bit keeps the DER integer at 16
    // bytes without a padding zero, and setting its lowest bit keeps it from being zero: 0x80
    // becomes 0x01, 0xff becomes 0x7f.
    serial_bytes[0] &= 0x7f;
    serial_bytes[0] |= 0x01;
    BIGNUM* serial = BN_bin2bn(serial_bytes.data(), static_cast<int>(serial_bytes.size()), nullptr);
    const bool serial_set = serial != nullptr && BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(x)) != nullptr;
    // The value was copied into the certificate's own serial, so the number is freed on success
    // and failure alike.
    BN_free(serial);
    if (!serial_set) return generator_error("serial");

    // The span from 2000 to the end of 9999 leaves the certificate without a practical expiry.
    if (ASN1_TIME_set_string_X509(X509_getm_notBefore(x), "20000101000000Z") != 1 ||
        ASN1_TIME_set_string_X509(X509_getm_notAfter(x), "99991231235959Z") != 1) {
        return generator_error("validity");
    }

    // The copy guarantees a terminating zero, which the length of -1 below relies on and a
    // string_view does not promise.
    const std::string name(dns_name);
    X509_NAME* subject = X509_get_subject_name(x);
    if (X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(name.c_str()),
                                   -1, -1, 0) != 1 ||
        X509_set_issuer_name(x, subject) != 1) {
        return generator_error("subject");
    }
    if (X509_set_pubkey(x, key.get()) != 1) return generator_error("public key");

    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
    const std::string san = "DNS:" + name;
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, san.c_str());
    if (extension == nullptr) return generator_error("subject alternative name");
    const int added = X509_add_ext(x, extension, -1);
    // X509_add_ext stores a copy, so this one is freed before the result is looked at.
    X509_EXTENSION_free(extension);
    if (added != 1) return generator_error("subject alternative name");

    // The signature covers all the fields above, so any change to them must come before it.
    // Success returns the signature's length, not 1.
    if (X509_sign(x, key.get(), EVP_sha256()) <= 0) return generator_error("signature");

    auto certificate_der = der_of([&](unsigned char** out) { return i2d_X509(x, out); });
    if (!certificate_der) return generator_error("certificate encoding");
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key.get());
    if (info == nullptr) return generator_error("key encoding");
    auto key_der = der_of([&](unsigned char** out) { return i2d_PKCS8_PRIV_KEY_INFO(info, out); });
    // Freed before the check so that a failed encoding does not leak it.
    PKCS8_PRIV_KEY_INFO_free(info);
    if (!key_der) return generator_error("key encoding");
    return HostCertificate{std::move(*certificate_der), std::move(*key_der)};
}

Result<HostIdentity> new_host_identity() {
    auto generated = generate_host_certificate();
    DOVU_TRY(generated);
    return HostIdentity{encode_base64url(generated->certificate_der), encode_base64url(generated->private_key_der),
                        new_host_token()};
}

Result<HostIdentity> load_or_create_host_identity(const std::filesystem::path& identity_file) {
    // The qualified name selects the outer namespace's function, which receives new_host_identity
    // as the maker of a new identity.
    return dovu::load_or_create_host_identity(identity_file, new_host_identity);
}

bool token_matches(std::string_view presented, std::string_view current) {
    // The sizes must match first because CRYPTO_memcmp reads the same count from both. Its running
    // time does not depend on where the bytes differ, so timing does not tell how much of a token
    // was right.
    return presented.size() == current.size() && CRYPTO_memcmp(presented.data(), current.data(), current.size()) == 0;
}

}  // namespace dovu::sharing
