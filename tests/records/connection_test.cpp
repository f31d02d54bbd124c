/*
 * Tests the records used to set up a connection: authentication, invitation and host identity. It
 * fixes their JSON bytes and the reader's messages, then follows an invitation through its pasted
 * code form, and finally a host identity through its file on disk. The samples share one token and
 * one certificate made at run time. Most tests run under a fixture that sets the language to
 * English, since they compare messages word for word.
 */
#include "records/connection.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "i18n/i18n.hpp"
#include "records/base64.hpp"
#include "temp_dir.hpp"

namespace dovu {
namespace {

// 64 characters, the length the invitation and identity readers insist on. The tests below shorten
// or lengthen it by one.
const std::string kToken = std::string(32, 'a') + std::string(32, 'b');

// A self-signed P-256 certificate made for the test, as DER.
std::string make_certificate_der() {
    EVP_PKEY* key = EVP_EC_gen("prime256v1");
    X509* cert = X509_new();
    // The version field counts from zero, so 2 means X.509 v3.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    // This name belongs to the certificate, so it is not freed here. The same name is set as
    // issuer, which makes the certificate self-issued.
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("dovu.test"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    // Signing comes last because the signature covers the fields set above; a later change would
    // leave it not matching.
    X509_sign(cert, key, EVP_sha256());
    unsigned char* der = nullptr;
    // With a null pointer OpenSSL allocates the buffer itself, so it must be released with
    // OPENSSL_free. A negative size means failure and gives an empty string.
    const int size = i2d_X509(cert, &der);
    std::string bytes(reinterpret_cast<const char*>(der), size > 0 ? static_cast<std::size_t>(size) : 0);
    OPENSSL_free(der);
    X509_free(cert);
    EVP_PKEY_free(key);
    return bytes;
}

// Made once and kept, because each new certificate has a fresh key and other bytes. Tests call
// sample_invitation more than once and expect equal results.
const std::string& certificate_der() {
    static const std::string der = make_certificate_der();
    return der;
}

Invitation sample_invitation() {
    return Invitation{"192.168.0.7:40751", encode_base64url(certificate_der()), kToken};
}

// GoogleTest builds a new fixture for each test, so the override starts before the test body and
// ends after it.
class ConnectionRecords : public ::testing::Test {
protected:
    LanguageOverrideScope english{Language::English};
};

TEST_F(ConnectionRecords, ByteForms) {
    EXPECT_EQ(write_authentication({"tok", "pk", "sig", "ko"}),
              R"({"token":"tok","public_key":"pk","signature":"sig","language":"ko"})");
    // An absent language leaves the field out altogether rather than writing null.
    EXPECT_EQ(write_authentication({"tok", "pk", "sig", std::nullopt}),
              R"({"token":"tok","public_key":"pk","signature":"sig"})");
    EXPECT_EQ(write_invitation({"h:1", "c", "t"}), R"({"endpoint":"h:1","certificate":"c","token":"t"})");
    EXPECT_EQ(write_host_identity({"c", "k", "t"}), R"({"certificate":"c","private_key":"k","token":"t"})");

    for (const Authentication& value : {Authentication{"tok", "pk", "sig", "ko"}, Authentication{"t", "p", "s", {}}}) {
        auto back = read_authentication(write_authentication(value));
        ASSERT_TRUE(back.has_value()) << back.error().message();
        EXPECT_EQ(*back, value);
    }
    // The reader also takes an array with the values in field order. A missing fourth value in an
    // authentication array reads as no language.
    auto identity = read_host_identity(R"(["c","k","t"])");
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(*identity, (HostIdentity{"c", "k", "t"}));
    auto short_auth = read_authentication(R"(["t","p","s"])");
    ASSERT_TRUE(short_auth.has_value());
    EXPECT_EQ(short_auth->language, std::nullopt);
    // The host takes the language by the tag rule.
    const std::string korean = R"({"token":"t","public_key":"p","signature":"s","language":"ko-KR"})";
    // The region in "ko-KR" is ignored, and a language without a match, such as "fr", falls back
    // to English.
    EXPECT_EQ(language_from_tag(*read_authentication(korean)->language), Language::Korean);
    const std::string french = R"({"token":"t","public_key":"p","signature":"s","language":"fr"})";
    EXPECT_EQ(language_from_tag(*read_authentication(french)->language), Language::English);

    const std::string token = new_host_token();
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Without hyphens the first UUID's groups of 8 and 4 digits fill places 0 to 11, so its
    // version digit is at 12.
    EXPECT_EQ(token[12], '4');  // version digit of the first UUID
    EXPECT_NE(token, new_host_token());
}

TEST_F(ConnectionRecords, ReaderFailures) {
    struct Case {
        // The reader runs when the case is called, inside the trace that names it. An empty
        // optional means that the text was accepted, which fails the test.
        std::string name;
        std::function<std::optional<std::string>()> read;
        std::string message;
    };
    auto auth_error = [](std::string text) {
        return [text] { auto r = read_authentication(text); return r ? std::nullopt : std::optional(r.error().message()); };
    };
    auto invitation_error = [](std::string text) {
        return [text] { auto r = read_invitation(text); return r ? std::nullopt : std::optional(r.error().message()); };
    };
    auto identity_error = [](std::string text) {
        return [text] { auto r = read_host_identity(text); return r ? std::nullopt : std::optional(r.error().message()); };
    };
    // Columns count from 1 and mark where the reader noticed the fault. For the missing signature
    // that is the closing brace, the 30th byte. For the duplicate it is the end of the second key,
    // byte 32, before its value is read.
    const std::vector<Case> cases = {
        {"bare token string", auth_error(R"("abc")"),
         R"(invalid type: string "abc", expected struct Authentication at line 1 column 5)"},
        {"missing signature", auth_error(R"({"token":"t","public_key":"p"})"), "missing field `signature` at line 1 column 30"},
        {"short array", auth_error(R"(["t","p"])"),
         "invalid length 2, expected struct Authentication with 4 elements at line 1 column 9"},
        {"invitation missing token", invitation_error(R"({"endpoint":"e","certificate":"c"})"),
         "missing field `token` at line 1 column 34"},
        {"invitation array of two", invitation_error(R"(["e","c"])"),
         "invalid length 2, expected struct Invitation with 3 elements at line 1 column 9"},
        {"identity token a number", identity_error(R"({"certificate":"c","private_key":"k","token":5})"),
         "invalid type: integer `5`, expected a string at line 1 column 46"},
        {"identity duplicate", identity_error(R"({"certificate":"c","certificate":"c"})"),
         "duplicate field `certificate` at line 1 column 32"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto message = c.read();
        ASSERT_TRUE(message.has_value());
        EXPECT_EQ(*message, c.message);
    }
}

// Only characters with the White_Space property are trimmed; malformed bytes
// (an overlong form of U+0020, a cut-off sequence) stay where they are.
TEST(TrimUnicodeWhiteSpace, TrimsWhiteSpaceCharactersOnly) {
    // The literals are split because a hex escape takes in all hex digits that follow: the c of
    // "code" would join the escape before it. In the row with the cut-off sequence the space
    // stays, as the malformed bytes after it stop the trimming from the end.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {" \t\r\n" "code" "\xe3\x80\x80\xc2\xa0", "code"},
        {"\xe2\x80\xa8" "a b" "\xe2\x80\x8a", "a b"},
        {"\xe0\x80\xa0" "code" "\xe0\x80\xa0", "\xe0\x80\xa0" "code" "\xe0\x80\xa0"},
        {" \xe0\x80\xa0 ", "\xe0\x80\xa0"},
        {"code \xe3\x80", "code \xe3\x80"},
        {"\xe2\x80\x8b" "code", "\xe2\x80\x8b" "code"},  // zero width space is no white space
        {" \xe3\x80\x80 ", ""},
    };
    for (const auto& [text, trimmed] : cases) EXPECT_EQ(trim_unicode_white_space(text), trimmed) << text;
}

TEST_F(ConnectionRecords, InvitationCodeRoundTrip) {
    const Invitation invitation = sample_invitation();
    const std::string code = encode_invitation_code(invitation);
    EXPECT_TRUE(code.starts_with("dovu2."));
    EXPECT_EQ(code.find_first_of("=+/"), std::string::npos);
    // The prefix "dovu2." is 6 characters long, and the rest is the base64url form of the
    // invitation's JSON.
    EXPECT_EQ(code.substr(6), encode_base64url(write_invitation(invitation)));
    auto parsed = parse_invitation_code(code);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    EXPECT_EQ(parsed->invitation, invitation);
    EXPECT_EQ(parsed->version, 2);
    EXPECT_EQ(parsed->certificate_der, *decode_base64url(invitation.certificate));

    // Pasted with white space around it (ASCII and other Unicode spaces).
    for (const std::string& pasted : {"  " + code + "\n", "\t\r\n" + code + " \xe3\x80\x80", "\xc2\xa0" + code + "\xe2\x80\xa8"}) {
        auto again = parse_invitation_code(pasted);
        ASSERT_TRUE(again.has_value()) << again.error().message();
        EXPECT_EQ(again->invitation, invitation);
    }

    // A "dovu1" code with the same JSON reads to the same invitation.
    auto old = parse_invitation_code("dovu1." + code.substr(6));
    ASSERT_TRUE(old.has_value());
    EXPECT_EQ(old->invitation, invitation);
    EXPECT_EQ(old->version, 1);
}

// A valid code of exactly `size` bytes, made by lengthening the endpoint.
std::string code_of_size(std::size_t size) {
    // Each added h makes the JSON one byte longer, and the code grows by one or two characters.
    // Some sizes are therefore skipped: the part after the prefix can't have a length of 4n+1.
    // 4096 leaves 4090 and 4097 leaves 4091, both reachable, while 4099 would leave 4093 and
    // return an empty string. Check the remainder before asking for another size.
    Invitation invitation = sample_invitation();
    for (;;) {
        const std::string code = encode_invitation_code(invitation);
        if (code.size() == size) return code;
        if (code.size() > size) return {};
        invitation.endpoint.insert(0, "h");
    }
}

TEST_F(ConnectionRecords, InvitationCodeLengthLimit) {
    const std::string at_limit = code_of_size(4096);
    ASSERT_EQ(at_limit.size(), 4096u);
    // With the spaces and newline the text has 4099 bytes, so this passes only if the limit is
    // applied after trimming.
    EXPECT_TRUE(parse_invitation_code("  " + at_limit + "\n").has_value());

    const std::string over = code_of_size(4097);
    ASSERT_EQ(over.size(), 4097u);
    auto refused = parse_invitation_code(over);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "The invitation code is too long.");
    // The limit counts bytes, not characters.
    auto wide = parse_invitation_code("dovu2." + std::string(1400, 'A') + std::string(1000, '\x01') + "\xea\xb0\x80\xea\xb0\x80\xea\xb0\x80\xea\xb0\x80\xea\xb0\x80\xea\xb0\x80\xea\xb0\x80\xea\xb0\x80\xea\xb0\x80\xea\xb0\x80" + std::string(1661, 'A'));
    ASSERT_FALSE(wide.has_value());
    EXPECT_EQ(wide.error().message(), "The invitation code is too long.");
}

TEST_F(ConnectionRecords, InvitationCodeRefusals) {
    // Drops the 6-character prefix so that the cases can put another one in front or damage the
    // payload.
    const std::string payload = encode_invitation_code(sample_invitation()).substr(6);
    auto with_token = [](std::string token) {
        Invitation invitation = sample_invitation();
        invitation.token = std::move(token);
        return encode_invitation_code(invitation);
    };
    struct Case {
        std::string name;
        std::string code;
        std::string message;  // the one-line form
    };
    // A code that reads as one but is damaged leads with this sentence and
    // gives what the reader found after it.
    const std::string kInvalid = "The invitation code is invalid. ";
    // A wrong prefix, or nothing left after trimming, asks for a code; damage behind a good prefix
    // reports an invalid one. The padding case replaces the last character, so the length stays
    // the same and the fault is found at that offset. A certificate fault counts its offset within
    // the certificate text: "a+b" gives 1. A token of the wrong length adds no detail, hence the
    // message without the trailing space of kInvalid.
    const std::vector<Case> cases = {
        {"digit 3", "dovu3." + payload, "Paste a dovu invitation code."},
        {"capitals", "DOVU2." + payload, "Paste a dovu invitation code."},
        {"colon", "dovu2:" + payload, "Paste a dovu invitation code."},
        {"dot after the sixth character", "dovu22." + payload, "Paste a dovu invitation code."},
        {"no dot", "dovu2" + payload, "Paste a dovu invitation code."},
        {"empty", "   ", "Paste a dovu invitation code."},
        {"padding", "dovu2." + payload.substr(0, payload.size() - 1) + "=",
         kInvalid + "unexpected base64 padding at offset " + std::to_string(payload.size() - 1)},
        {"plus", "dovu2.+" + payload.substr(1), kInvalid + "invalid base64 character at offset 0"},
        {"slash", "dovu2./" + payload.substr(1), kInvalid + "invalid base64 character at offset 0"},
        {"not JSON", "dovu2." + encode_base64url(std::string("nope")), kInvalid + "expected ident at line 1 column 2"},
        {"token of 63", with_token(kToken.substr(1)), "The invitation code is invalid."},
        {"token of 65", with_token(kToken + "c"), "The invitation code is invalid."},
        {"certificate not base64url",
         "dovu2." + encode_base64url(write_invitation({"h:1", "a+b", kToken})),
         kInvalid + "invalid base64 character at offset 1"},
        {"certificate not DER",
         "dovu2." + encode_base64url(write_invitation({"h:1", encode_base64url(std::string("not a certificate")), kToken})),
         kInvalid + "invalid certificate: *"},  // the TLS library's own reason follows
        {"certificate with trailing bytes",
         "dovu2." + encode_base64url(write_invitation({"h:1", encode_base64url(certificate_der() + "x"), kToken})),
         kInvalid + "invalid certificate: trailing data after the certificate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = parse_invitation_code(c.code);
        ASSERT_FALSE(parsed.has_value());
        // A final star marks a prefix match, for a reason whose wording belongs to the TLS
        // library.
        if (c.message.ends_with("*")) {
            EXPECT_TRUE(parsed.error().one_line().starts_with(c.message.substr(0, c.message.size() - 1)))
                << parsed.error().one_line();
            // The star counts in c.message.size(), so at least two characters must follow the
            // prefix. A bare "invalid certificate: " would fail.
            EXPECT_GT(parsed.error().one_line().size(), c.message.size());
        } else {
            EXPECT_EQ(parsed.error().one_line(), c.message);
        }
    }
}

TEST_F(ConnectionRecords, InvitationTextsFollowTheThreadLanguage) {
    // Lies over the fixture's English override and, being a local, ends before it.
    LanguageOverrideScope korean{Language::Korean};
    auto parsed = parse_invitation_code("nonsense");
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().message(), translate_in(Language::Korean, "transport.paste_a_dovu_invitation_code"));
}

// The key and certificate are plain words in base64url, not real DER, so the file tests rest on
// the token check and on the stored bytes.
HostIdentity sample_identity(std::string token = kToken) {
    return HostIdentity{encode_base64url(std::string("cert")), encode_base64url(std::string("private key")),
                        std::move(token)};
}

TEST_F(ConnectionRecords, HostIdentityFileIsCreatedSecretAndReadAgain) {
    test::TempDir dir;
    const std::filesystem::path file = host_identity_path(dir.path(), "/home/me/Notes").value();
    EXPECT_EQ(file.parent_path(), dir.path() / "host-identities");
    // 64 characters of name and 5 for ".json". Two folders that differ by one final character must
    // get different names, or they would share an identity.
    EXPECT_EQ(file.filename().string().size(), 64u + 5u);
    EXPECT_TRUE(file.filename().string().ends_with(".json"));
    EXPECT_NE(host_identity_file_name("/home/me/Notes").value(), host_identity_file_name("/home/me/Notes2").value());

    // Counts the calls, to show that the second load reads the file instead of making another
    // identity.
    int made = 0;
    auto make = [&]() -> Result<HostIdentity> { ++made; return sample_identity(); };
    auto created = load_or_create_host_identity(file, make);
    ASSERT_TRUE(created.has_value()) << created.error().message();
    EXPECT_EQ(made, 1);
    EXPECT_EQ(*created, sample_identity());
    EXPECT_EQ(test::read_all(file), write_host_identity(sample_identity()));
    EXPECT_EQ(test::mode_of(file), 0600u);
    EXPECT_EQ(test::mode_of(file.parent_path()), 0700u);

    auto again = load_or_create_host_identity(file, make);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(made, 1);
    EXPECT_EQ(*again, sample_identity());

    // Renewing the token replaces the file and keeps it secret.
    const HostIdentity renewed = sample_identity(std::string(64, 'f'));
    ASSERT_TRUE(save_host_identity(file, renewed).has_value());
    EXPECT_EQ(test::read_all(file), write_host_identity(renewed));
    EXPECT_EQ(test::mode_of(file), 0600u);
    // No temporary file may remain beside the identity after it is replaced.
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp")) << entry.path();
    }
}

TEST_F(ConnectionRecords, HostIdentityMadeElsewhereMeanwhileIsKept) {
    test::TempDir dir;
    const std::filesystem::path file = dir.path() / "host-identities" / "x.json";
    const HostIdentity theirs = sample_identity(std::string(64, '1'));
    // Writing the file inside the callback puts the race at a fixed point: after the first look
    // for the file and before the new identity is saved. The loader must then return the stored
    // identity and drop its own, so that both processes use the same one.
    auto make = [&]() -> Result<HostIdentity> {
        // Another process wins the race while our key is being made.
        test::write_all(file, write_host_identity(theirs));
        return sample_identity();
    };
    auto identity = load_or_create_host_identity(file, make);
    ASSERT_TRUE(identity.has_value()) << identity.error().message();
    EXPECT_EQ(*identity, theirs);
    EXPECT_EQ(test::read_all(file), write_host_identity(theirs));
}

TEST_F(ConnectionRecords, HostIdentityFileFailures) {
    test::TempDir dir;
    const std::filesystem::path file = dir.path() / "id.json";
    // Fails the test if the loader calls it. A damaged file has to be reported, not replaced by a
    // new identity.
    auto never = []() -> Result<HostIdentity> { ADD_FAILURE() << "must not create"; return fail("no"); };

    // Two hyphenated UUIDs make a token of 72 characters.
    test::write_all(file, write_host_identity(sample_identity("01234567-89ab-cdef-0123-456789abcdef01234567-89ab-cdef-0123-456789abcdef")));
    auto wrong_token = load_or_create_host_identity(file, never);
    ASSERT_FALSE(wrong_token.has_value());
    EXPECT_EQ(wrong_token.error().message(), "The saved sharing credentials are invalid.");

    // A reader failure names the fault and its place, never the content.
    test::write_all(file, R"("secret-private-key")");
    auto unreadable = load_or_create_host_identity(file, never);
    ASSERT_FALSE(unreadable.has_value());
    EXPECT_EQ(unreadable.error().message().find("secret"), std::string::npos) << unreadable.error().message();
    EXPECT_NE(unreadable.error().message().find("at line 1 column"), std::string::npos);
    // The file is left as it was.
    EXPECT_EQ(test::read_all(file), R"("secret-private-key")");

    // A bare file name has an empty parent path. It is refused before an identity is made.
    auto no_folder = load_or_create_host_identity("id.json", never);
    ASSERT_FALSE(no_folder.has_value());
    EXPECT_EQ(no_folder.error().message(), "No folder is available to store the sharing credentials.");
}

}  // namespace
}  // namespace dovu
