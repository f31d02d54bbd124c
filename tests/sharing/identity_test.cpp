/*
 * Tests the credentials two devices use to share: a device key kept in a fixed 85-byte document, a
 * host identity made of a certificate, a private key and a token, and the invitation text that
 * carries an address, certificate and token. Known vectors and freshly generated values go through
 * encode, parse, save and reload, and the results are compared byte for byte. Refusals are checked
 * by exact message, so those tests pin the language to English first. Tests that touch the disk
 * work in their own temporary directory, where they also check file modes and that an unreadable
 * file is left unchanged.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "i18n/i18n.hpp"
#include "records/base64.hpp"
#include "records/temp_dir.hpp"
#include "sharing/transport/credentials.hpp"
#include "sharing/transport/device_identity.hpp"
#include "sharing/transport/invitation.hpp"

namespace dovu {
namespace {

namespace fs = std::filesystem;
using test::mode_of;
using test::read_all;
using test::TempDir;
using test::write_all;

// Reads two digits per byte and drops an odd last digit, since the loop needs i + 1 to be inside
// the text. A pair that does not start with a hex digit makes std::stoi throw.
std::vector<std::uint8_t> from_hex(std::string_view hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}
// Copies by iterator range, so zero bytes inside a key or signature survive, which a C-string
// conversion would cut short.
std::string bytes_text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The key of RFC 8032's first test vector in its 85-byte document.
const std::string kVectorDocument = bytes_text(from_hex(
    "3053020101300506032b657004220420"
    "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"
    "a123032100"
    "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"));

// Checks both directions against one published vector: the document yields the expected public
// key, and the seed plus that key encodes back to the same 85 bytes. Ed25519 signatures are
// deterministic, so the signature can be compared with a constant.
TEST(DeviceKey, CodecWritesAndReadsTheFixedLayout) {
    auto identity = sharing::DeviceIdentity::from_document(kVectorDocument);
    ASSERT_TRUE(identity.has_value()) << identity.error().one_line();
    EXPECT_EQ(bytes_text(std::vector<std::uint8_t>(identity->public_key().begin(), identity->public_key().end())),
              bytes_text(from_hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a")));
    sharing::Ed25519Seed seed{};
    sharing::Ed25519PublicKey public_key{};
    auto seed_bytes = from_hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
    std::copy(seed_bytes.begin(), seed_bytes.end(), seed.begin());
    public_key = identity->public_key();
    EXPECT_EQ(sharing::encode_device_key_document(seed, public_key), kVectorDocument);
    // The signature of the empty message from the same vector.
    auto signature = identity->sign({});
    ASSERT_TRUE(signature.has_value());
    EXPECT_EQ(bytes_text(std::vector<std::uint8_t>(signature->begin(), signature->end())),
              bytes_text(from_hex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
                                  "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b")));
}

// The layout is 16 header bytes, the 32-byte seed at offset 16, 5 more header bytes at 48, then
// the 32-byte public key at 53, which makes 85. Each case departs from it in one way, and all must
// give the same message.
TEST(DeviceKey, EverythingButTheOneLayoutIsRefused) {
    LanguageOverrideScope english(Language::English);
    std::string wrong_public = kVectorDocument;
    // Flips the lowest bit of the last byte, 0x1a to 0x1b, so the stored public key no longer
    // belongs to the seed although the structure is still well formed.
    wrong_public.back() ^= 1;
    std::string version_one = kVectorDocument;
    // Offset 4 holds the value of the version integer: 02 01 01 becomes 02 01 00.
    version_one[4] = 0x00;
    // OpenSSL's own version 1 form of the same key.
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                                 reinterpret_cast<const unsigned char*>(kVectorDocument.data()) + 16, 32);
    ASSERT_NE(key, nullptr);
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
    unsigned char* der = nullptr;
    // With der null, OpenSSL allocates the output buffer itself, so it has to be released with
    // OPENSSL_free after the copy into the string.
    const int der_length = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
    const std::string openssl_v1(reinterpret_cast<const char*>(der), der_length);
    OPENSSL_free(der);
    PKCS8_PRIV_KEY_INFO_free(info);
    EVP_PKEY_free(key);
    std::string other_algorithm = kVectorDocument;
    other_algorithm[11] = 0x71;  // Ed448's OID ends in 0x71
    // Covers the length from both sides, 84 bytes and 86 bytes, so neither truncation nor a
    // trailing zero byte is tolerated.
    const std::string cases[] = {"", kVectorDocument.substr(0, 84), kVectorDocument + std::string(1, '\0'), wrong_public,
                                 version_one, openssl_v1, other_algorithm};
    for (const std::string& bytes : cases) {
        auto identity = sharing::DeviceIdentity::from_document(bytes);
        ASSERT_FALSE(identity.has_value());
        EXPECT_EQ(identity.error().message(), "Could not read the device authentication key.");
    }
}

// The directory and its parent do not exist yet, so the first call has to create them as well as
// the key. The second call must find the same key and leave the file's bytes alone.
TEST(DeviceKey, FileIsCreatedOnceAndKeptAsItIs) {
    TempDir dir;
    const fs::path data = dir.path() / "data" / "nested";
    auto first = sharing::load_or_create_device_identity(data);
    ASSERT_TRUE(first.has_value()) << first.error().one_line();
    const fs::path file = data / "device-identity.pk8";
    const std::string bytes = read_all(file);
    EXPECT_EQ(bytes.size(), 85u);
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(mode_of(data), 0700u);
    auto second = sharing::load_or_create_device_identity(data);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ((*second)->fingerprint(), (*first)->fingerprint());
    EXPECT_EQ(read_all(file), bytes);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(data), fs::directory_iterator()), 1);
}

TEST(DeviceKey, DamagedFileGivesTheReadErrorAndStaysUntouched) {
    LanguageOverrideScope english(Language::English);
    std::string damaged = kVectorDocument;
    // Offset 40 lies inside the seed, which spans 16 to 47.
    damaged[40] ^= 0x55;  // the seed no longer matches the stored public key
    std::string version_one = kVectorDocument;
    version_one[4] = 0x00;
    // A new directory per content keeps the cases independent. Reading the file back afterwards
    // proves that a failed load does not replace the key with a new one.
    for (const std::string& content : {damaged, version_one, std::string("garbage")}) {
        TempDir dir;
        const fs::path file = dir.path() / "device-identity.pk8";
        write_all(file, content);
        auto identity = sharing::load_or_create_device_identity(dir.path());
        ASSERT_FALSE(identity.has_value());
        EXPECT_EQ(identity.error().message(), "Could not read the device authentication key.");
        EXPECT_EQ(read_all(file), content);
    }
}

TEST(HostIdentity, CreatedOnceReloadedUnchangedAndSecret) {
    TempDir dir;
    auto file = host_identity_path(dir.path(), "/home/someone/notes");
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->parent_path().filename(), "host-identities");
    auto created = sharing::load_or_create_host_identity(*file);
    ASSERT_TRUE(created.has_value()) << created.error().one_line();
    EXPECT_EQ(mode_of(*file), 0600u);
    EXPECT_EQ(mode_of(file->parent_path()), 0700u);
    auto reloaded = sharing::load_or_create_host_identity(*file);
    ASSERT_TRUE(reloaded.has_value());
    EXPECT_EQ(*reloaded, *created);

    // The token: two version 4 UUIDs in lower-case hex.
    const std::string& token = created->token;
    ASSERT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Each UUID takes 32 hex digits without dashes, and its version digit is at index 12. For the
    // second UUID that is 32 + 12 = 44.
    EXPECT_EQ(token[12], '4');
    EXPECT_EQ(token[44], '4');

    auto other = sharing::load_or_create_host_identity(*host_identity_path(dir.path(), "/home/someone/other"));
    ASSERT_TRUE(other.has_value());
    EXPECT_NE(other->certificate, created->certificate);
    EXPECT_NE(other->token, created->token);
}

TEST(HostIdentity, TokensMatchOnlyWhole) {
    const std::string token = new_host_token();
    EXPECT_TRUE(sharing::token_matches(token, token));
    std::string other = token;
    // Picks a replacement that always differs from the last digit: 'a' becomes 'b', anything else
    // becomes 'a'.
    other[63] = other[63] == 'a' ? 'b' : 'a';
    EXPECT_FALSE(sharing::token_matches(other, token));
    EXPECT_FALSE(sharing::token_matches(token.substr(0, 63), token));
    EXPECT_FALSE(sharing::token_matches("", token));
}

TEST(HostIdentity, CertificateHasTheFixedNameAndAWideValidity) {
    auto certificate = sharing::generate_host_certificate();
    ASSERT_TRUE(certificate.has_value());
    // d2i_X509 moves the pointer it is given past the parsed bytes, so it gets a separate
    // variable.
    const auto* p = reinterpret_cast<const unsigned char*>(certificate->certificate_der.data());
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(certificate->certificate_der.size()));
    ASSERT_NE(x, nullptr);
    // X.509 counts versions from zero, so the value 2 means version 3.
    EXPECT_EQ(X509_get_version(x), 2);
    EXPECT_EQ(X509_check_host(x, "share.dovu.invalid", 0, 0, nullptr), 1);
    EXPECT_EQ(X509_check_host(x, "127.0.0.1", 0, 0, nullptr), 0);
    EXPECT_EQ(X509_get_signature_nid(x), NID_ecdsa_with_SHA256);
    // A null time makes X509_cmp_time compare with the current moment: -1 means the certificate's
    // time is not later than now, 1 means it is later.
    EXPECT_EQ(X509_cmp_time(X509_get0_notBefore(x), nullptr), -1);
    EXPECT_EQ(X509_cmp_time(X509_get0_notAfter(x), nullptr), 1);
    // Midnight UTC on 1 January 2200 in Unix seconds. The value does not fit in 32 bits.
    time_t in_2200 = 7258118400;
    EXPECT_EQ(X509_cmp_time(X509_get0_notAfter(x), &in_2200), 1);
    // It verifies under a store that holds only itself, for the fixed name.
    X509_STORE* store = X509_STORE_new();
    // The store takes its own reference to the certificate, so x still needs its own X509_free at
    // the end.
    X509_STORE_add_cert(store, x);
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    X509_STORE_CTX_init(ctx, store, x, nullptr);
    X509_VERIFY_PARAM_set1_host(X509_STORE_CTX_get0_param(ctx), "share.dovu.invalid", 0);
    EXPECT_EQ(X509_verify_cert(ctx), 1) << X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx));
    X509_STORE_CTX_free(ctx);
    X509_STORE_free(store);
    X509_free(x);
}

TEST(HostIdentity, SavedFilesThatCannotBeUsedStayOnDisk) {
    LanguageOverrideScope english(Language::English);
    TempDir dir;
    auto identity = sharing::new_host_identity();
    ASSERT_TRUE(identity.has_value());
    const fs::path file = dir.path() / "host-identities" / "x.json";
    fs::create_directories(file.parent_path());

    // A token of 63 characters is refused while loading, and the file must keep its content.
    HostIdentity short_token = *identity;
    short_token.token.pop_back();
    write_all(file, write_host_identity(short_token));
    auto loaded = sharing::load_or_create_host_identity(file);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().message(), "The saved sharing credentials are invalid.");
    EXPECT_EQ(read_all(file), write_host_identity(short_token));

    // Loading accepts this identity because the token has 64 characters, whatever they are. The
    // undecodable certificate only comes to light when the server configuration is built.
    HostIdentity bad_certificate = *identity;
    bad_certificate.token = std::string(64, '~');
    bad_certificate.certificate = "not base64!";
    write_all(file, write_host_identity(bad_certificate));
    loaded = sharing::load_or_create_host_identity(file);
    ASSERT_TRUE(loaded.has_value()) << "64 arbitrary characters load";
    EXPECT_FALSE(sharing::build_server_config(*loaded).has_value());

    // Both halves are valid on their own, but the key comes from a second identity. The unmodified
    // identity is built last to show that the mismatch causes the refusal.
    HostIdentity wrong_key = *identity;
    wrong_key.private_key = sharing::new_host_identity()->private_key;
    EXPECT_FALSE(sharing::build_server_config(wrong_key).has_value()) << "a key that is not the certificate's";
    EXPECT_TRUE(sharing::build_server_config(*identity).has_value());
}

TEST(Invitation, RoundTripAndRefusals) {
    LanguageOverrideScope english(Language::English);
    TempDir dir;
    auto identity = sharing::new_host_identity();
    ASSERT_TRUE(identity.has_value());
    const std::string code = sharing::encode_invitation("192.168.0.5:5050", identity->certificate, identity->token);
    ASSERT_TRUE(code.starts_with("dovu2."));

    // Whitespace around a pasted code is ignored. Parsing a dovu2 code also creates the device key
    // in the given directory, and the later cases in this test reuse it.
    auto parsed = sharing::parse_invitation(dir.path(), " \n" + code + "\t ");
    ASSERT_TRUE(parsed.has_value()) << parsed.error().one_line();
    EXPECT_EQ((*parsed)->invitation, (Invitation{"192.168.0.5:5050", identity->certificate, identity->token}));
    ASSERT_NE((*parsed)->device, nullptr);
    EXPECT_TRUE(fs::exists(dir.path() / "device-identity.pk8"));

    // Builds only the payload, without the prefix, so tokens of any length can be put into an
    // otherwise valid invitation.
    auto with_token = [&](std::string token) {
        return encode_base64url(write_invitation(Invitation{"h:1", identity->certificate, std::move(token)}));
    };
    // Drops the six characters of "dovu2.".
    const std::string payload = code.substr(6);
    struct Case {
        std::string code;
        std::string error;  // empty: accepted
    };
    // The first case is padded with spaces to exactly 4096 characters and accepted, while 4097 is
    // too long. That second text has no valid prefix either, so its message shows that length is
    // checked before the prefix. Prefixes must match exactly, including case. Tokens of 63 and 65
    // characters fail, but 64 percent signs pass, since only the length counts here.
    const Case cases[] = {
        {"dovu2." + payload + std::string(4096 - code.size(), ' '), ""},
        {std::string(4097, 'x'), "The invitation code is too long."},
        {"DOVU2." + payload, "Paste a dovu invitation code."},
        {"dovu3." + payload, "Paste a dovu invitation code."},
        {"dovu2" + payload, "Paste a dovu invitation code."},
        {"xdovu2." + payload, "Paste a dovu invitation code."},
        {"dovu2x." + payload, "Paste a dovu invitation code."},
        {"dovu2." + with_token(std::string(63, 'a')), "The invitation code is invalid."},
        {"dovu2." + with_token(std::string(65, 'a')), "The invitation code is invalid."},
        {"dovu2." + with_token(std::string(64, '%')), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code.substr(0, 12));
        auto result = sharing::parse_invitation(dir.path(), c.code);
        if (c.error.empty()) {
            EXPECT_TRUE(result.has_value()) << result.error().one_line();
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().message(), c.error);
        }
    }
    EXPECT_FALSE(sharing::parse_invitation(dir.path(), code + "=").has_value()) << "padding is refused";
}

TEST(Invitation, Dovu1CodesMakeNoDeviceKey) {
    TempDir dir;
    auto identity = sharing::new_host_identity();
    ASSERT_TRUE(identity.has_value());
    // Keeps the payload and swaps only the prefix, so the different result depends on the version
    // alone.
    const std::string code = "dovu1." + sharing::encode_invitation("h:1", identity->certificate, identity->token).substr(6);
    auto parsed = sharing::parse_invitation(dir.path(), code);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().one_line();
    EXPECT_EQ((*parsed)->version, 1);
    EXPECT_EQ((*parsed)->device, nullptr);
    // The directory is new to this test, so the missing file shows that parsing a version 1 code
    // wrote no key.
    EXPECT_FALSE(fs::exists(dir.path() / "device-identity.pk8"));
}

}  // namespace
}  // namespace dovu
