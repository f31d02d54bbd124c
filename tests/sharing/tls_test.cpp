/*
 * Exercises the TLS transport end to end over loopback. The guest's stream runs on the test
 * thread, while the host's runs in a callback on the thread LoopbackHost starts. Opening a stream
 * does not shake hands: an explicit handshake() or the first read or write of a frame does, so a
 * certificate mismatch shows up there and not in connect. The cases cover certificate pinning,
 * device proofs bound to one connection, truncated frames, time-outs, writes to a closed peer and
 * the marking of waits. Most share one generated set of credentials, which they must leave
 * unchanged.
 */
#include <gtest/gtest.h>

#include <openssl/ssl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <future>
#include <mutex>
#include <thread>

#include "records/base64.hpp"
#include "sharing/support.hpp"
#include "sharing/transport/credentials.hpp"
#include "sharing/transport/device_identity.hpp"
#include "sharing/transport/frames.hpp"
#include "sharing/transport/tls.hpp"

namespace dovu {
namespace {

using sharing::TlsConfig;
using sharing::TlsStream;
using test::LoopbackHost;

// Both ends of one identity: `server` is built from the certificate and its private key, `client`
// from that certificate alone, which is the one it will trust.
struct Credentials {
    sharing::HostCertificate certificate;
    TlsConfig server;
    TlsConfig client;
};

// Each call generates a new certificate, so two calls with the same name still give credentials
// that do not trust each other. A name other than kServerName gives a client that trusts the
// certificate itself but must still refuse its name.
Credentials make_credentials(std::string_view name = sharing::kServerName) {
    auto certificate = sharing::generate_host_certificate(name);
    EXPECT_TRUE(certificate.has_value());
    auto server = sharing::build_server_config(certificate->certificate_der, certificate->private_key_der);
    EXPECT_TRUE(server.has_value()) << server.error().one_line();
    auto client = sharing::build_client_config(certificate->certificate_der);
    EXPECT_TRUE(client.has_value()) << client.error().one_line();
    return {*certificate, *server, *client};
}

// Built at the first call and then shared by the whole process. A test that changes a TLS setting
// must build its own config, as the version test does.
const Credentials& host_credentials() {
    static const Credentials credentials = make_credentials();
    return credentials;
}

// The host reads one request and answers it, as a connection thread does.
void answer_one_request(Result<TlsStream> stream) {
    // This runs on the host's thread, where a failed ASSERT records the failure and returns from
    // this function only; the test body goes on.
    ASSERT_TRUE(stream.has_value()) << stream.error().one_line();
    auto request = sharing::read_request_frame(*stream);
    if (!request) return;  // the guest gave up in the handshake
    ASSERT_TRUE(sharing::write_reply_frame(*stream, Reply{reply::Done{}}).has_value());
    // The guest checks for this orderly end after the reply; closing the socket alone would not
    // set close_notify_received().
    ASSERT_TRUE(stream->close_notify().has_value());
}

TEST(Tls, PinnedCertificateOnBothVersions) {
    // Also with the guest's last handshake flight held for its first frame:
    // it leaves with the frame (TLS 1.3) or before the guest waits for the
    // host (TLS 1.2, where the host speaks last), never stuck.
    for (auto flight : {TlsStream::LastFlight::at_once, TlsStream::LastFlight::with_first_message}) {
        // Two flights by two versions make four rounds. Setting the minimum and the maximum to the
        // same version leaves the handshake no other to settle on.
        for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
            SCOPED_TRACE(testing::Message() << version << (flight == TlsStream::LastFlight::at_once ? "" : ", held"));
            // A fresh config for each round, because the version limits are written into its
            // SSL_CTX and would otherwise carry over to other tests.
            auto client = sharing::build_client_config(host_credentials().certificate.certificate_der);
            ASSERT_TRUE(client.has_value());
            SSL_CTX_set_min_proto_version(client->handle(), version);
            SSL_CTX_set_max_proto_version(client->handle(), version);
            LoopbackHost host(host_credentials().server, answer_one_request);
            auto stream = host.connect(*client);
            ASSERT_TRUE(stream.has_value()) << stream.error().one_line();
            ASSERT_TRUE(stream->handshake(Clock::time_point::max(), flight).has_value());
            EXPECT_EQ(stream->protocol_version(), version == TLS1_2_VERSION ? "TLSv1.2" : "TLSv1.3");
            ASSERT_TRUE(sharing::write_request_frame(*stream, Request{request::List{}}).has_value());
            auto reply = sharing::read_reply_frame(*stream);
            ASSERT_TRUE(reply.has_value()) << reply.error().one_line();
            EXPECT_TRUE(std::holds_alternative<reply::Done>(*reply));
            char byte = 0;
            // A read of 0 bytes is the end of the stream; the next check tells an announced end
            // from a connection that was merely cut.
            EXPECT_EQ(stream->read_some(&byte, 1, Clock::time_point::max()), std::size_t{0});
            EXPECT_TRUE(stream->close_notify_received());
        }
    }
}

TEST(Tls, AnyOtherCertificateFailsInTheHandshake) {
    // `other` has the expected name but a different certificate, so the pin must fail.
    // `wrong_name` is pinned correctly by its own client, so only the name can fail.
    const Credentials other = make_credentials();
    const Credentials wrong_name = make_credentials("other.dovu.invalid");
    struct Case {
        const char* name;
        const TlsConfig& server;
    };
    // `server` is a reference, so comparing addresses in the loop tells which case is running; a
    // copied config would never match.
    const Case cases[] = {{"another certificate", other.server}, {"a certificate for another name", wrong_name.server}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the stream, so destroyed after it: the guest's end goes first, and the
        // host thread is not left waiting for a request when the destructor joins it.
        LoopbackHost host(c.server, answer_one_request);
        // The guest trusts the host's own certificate only (for the wrong
        // name, its own certificate: the name check alone must refuse it).
        const TlsConfig& trusted = &c.server == &wrong_name.server ? wrong_name.client : host_credentials().client;
        auto stream = host.connect(trusted);
        // Connecting succeeds even with the wrong certificate, since nothing is verified until the
        // handshake.
        ASSERT_TRUE(stream.has_value());
        auto shaken = stream->handshake();
        ASSERT_FALSE(shaken.has_value());
        EXPECT_NE(shaken.error().message().find("certificate verification failed"), std::string::npos)
            << shaken.error().one_line();
        // Nothing was written: the host never saw a frame.
    }
}

TEST(Tls, ProofVerifiesOnlyOnItsOwnConnection) {
    auto device = sharing::DeviceIdentity::generate();
    ASSERT_TRUE(device.has_value());
    // Two connections; the proof made on the first is presented on both.
    std::optional<Authentication> first_proof;
    std::mutex mutex;
    std::vector<std::optional<std::string>> verdicts;
    // Captures the test's locals by reference, which holds because each round joins its host
    // thread before those locals go away.
    auto host_side = [&](Result<TlsStream> stream) {
        ASSERT_TRUE(stream.has_value());
        auto frame = sharing::read_authentication_frame(*stream);
        ASSERT_TRUE(frame.has_value()) << frame.error().one_line();
        auto authentication = read_authentication(*frame);
        ASSERT_TRUE(authentication.has_value());
        // The verdict has two layers: an error when the check could not be made, and otherwise a
        // fingerprint, or nullopt for a proof that is refused.
        auto verdict = sharing::verify_device_proof(*stream, authentication->public_key, authentication->signature);
        ASSERT_TRUE(verdict.has_value());
        std::lock_guard lock(mutex);
        verdicts.push_back(*verdict);
    };
    for (int connection = 0; connection < 2; ++connection) {
        LoopbackHost host(host_credentials().server, host_side);
        auto stream = host.connect(host_credentials().client);
        ASSERT_TRUE(stream.has_value());
        auto proof = sharing::make_device_proof(*stream, *device, std::string(64, 't'), Language::Korean);
        ASSERT_TRUE(proof.has_value()) << proof.error().one_line();
        EXPECT_EQ(proof->language, "ko");
        // Unpadded base64url carries 6 bits a character: a 32-byte key is 256 bits, so 43
        // characters, and a 64-byte signature is 512 bits, so 86.
        EXPECT_EQ(proof->public_key.size(), 43u);
        EXPECT_EQ(proof->signature.size(), 86u);
        // Only the first round stores its proof. The second makes a valid one of its own but sends
        // the stored one, so the connection is all that differs.
        if (!first_proof) first_proof = *proof;
        ASSERT_TRUE(sharing::write_authentication_frame(*stream, *first_proof).has_value());
        // Waits for the verdict before the next round, so that verdicts[0] belongs to the first
        // connection and verdicts[1] to the replay.
        host.join();
    }
    // Also catches a host callback that returned early at a failed ASSERT and so pushed no
    // verdict.
    ASSERT_EQ(verdicts.size(), 2u);
    EXPECT_EQ(verdicts[0], device->fingerprint());
    EXPECT_EQ(verdicts[1], std::nullopt) << "a replayed proof must be refused";
}

TEST(Tls, ProofRefusalsAndErrors) {
    auto device = sharing::DeviceIdentity::generate();
    ASSERT_TRUE(device.has_value());
    std::array<std::uint8_t, 32> value{};
    value[0] = 7;
    auto signature = device->sign(value);
    ASSERT_TRUE(signature.has_value());
    const std::string key = encode_base64url(device->public_key());
    const std::string good = encode_base64url(*signature);
    // The raw key bytes, from which the cases below cut or extend a key before encoding it.
    std::string key_bytes(reinterpret_cast<const char*>(device->public_key().data()), 32);

    auto accepted = sharing::verify_device_proof_value(value, key, good);
    ASSERT_TRUE(accepted.has_value());
    EXPECT_EQ(*accepted, device->fingerprint());
    EXPECT_EQ(device->fingerprint().size(), 64u);
    EXPECT_EQ(device->fingerprint().find_first_not_of("0123456789abcdef"), std::string::npos);

    struct Case {
        const char* name;
        std::string key;
        std::string signature;
    };
    std::array<std::uint8_t, 32> other_value = value;
    other_value[1] = 1;
    // Each of these is well-formed base64url, so it decodes and is then refused with nullopt, not
    // reported as an error.
    const Case refusals[] = {
        {"31-byte key", encode_base64url(key_bytes.substr(0, 31)), good},
        {"33-byte key", encode_base64url(key_bytes + "x"), good},
        {"signature over other bytes", key, encode_base64url(*device->sign(other_value))},
        {"short signature", key, encode_base64url(std::string(63, 'x'))},
    };
    for (const Case& c : refusals) {
        SCOPED_TRACE(c.name);
        auto verdict = sharing::verify_device_proof_value(value, c.key, c.signature);
        ASSERT_TRUE(verdict.has_value());
        EXPECT_EQ(*verdict, std::nullopt);
    }
    // Text that does not decode is an error instead. The 43-character key plus "=" would be
    // correctly padded base64, yet padding is not accepted either.
    EXPECT_FALSE(sharing::verify_device_proof_value(value, key + "=", good).has_value());
    EXPECT_FALSE(sharing::verify_device_proof_value(value, "not base64!", good).has_value());
}

TEST(Tls, APeerClosingMidFrameIsAnUnexpectedEnd) {
    // The lengths are explicit because the strings hold NUL bytes. The first stops after 2 of the
    // 4 prefix bytes; the second announces 16 bytes of body (0x10) and sends 4.
    for (std::string sent : {std::string("\0\0", 2), std::string("\0\0\0\x10{\"Do", 8)}) {
        LoopbackHost host(host_credentials().server, [sent](Result<TlsStream> stream) {
            ASSERT_TRUE(stream.has_value());
            ASSERT_TRUE(stream->write_all(sent).has_value());
            // The connection ends here, without close_notify.
        });
        auto stream = host.connect(host_credentials().client);
        ASSERT_TRUE(stream.has_value());
        auto reply = sharing::read_reply_frame(*stream);
        ASSERT_FALSE(reply.has_value());
        EXPECT_EQ(reply.error().message(), "unexpected end of data");
    }
}

TEST(Tls, ReadTimeOutIsAnErrorNotARetry) {
    // A host that never sends a byte: the guest's handshake gives up after
    // the socket's read time-out.
    auto listener = sharing::listen_tcp("127.0.0.1", 0, false);
    ASSERT_TRUE(listener.has_value());
    // Nobody calls accept, but the kernel completes the TCP connection from the listener's
    // backlog, so connecting works and only the TLS handshake is left without an answer.
    auto socket = sharing::connect_ipv4("127.0.0.1", *sharing::local_port(*listener));
    ASSERT_TRUE(socket.has_value());
    auto stream = TlsStream::connect(host_credentials().client, std::move(*socket), Clock::system(),
                                     std::chrono::milliseconds(50));
    ASSERT_TRUE(stream.has_value());
    auto shaken = stream->handshake();
    ASSERT_FALSE(shaken.has_value());
    EXPECT_EQ(shaken.error().kind(), ErrorKind::timed_out) << shaken.error().one_line();
}

TEST(Tls, WritingToAClosedPeerIsAnErrorEvenWithoutIgnoringSigpipe) {
    // In a child with the default SIGPIPE action: the write must come back
    // as an error instead of killing the process.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // An ignored signal stays ignored across fork, so the default action is restored here;
        // otherwise the test could pass without proving anything.
        std::signal(SIGPIPE, SIG_DFL);
        const Credentials credentials = make_credentials();
        bool failed = false;
        {
            LoopbackHost host(credentials.server, [](Result<TlsStream> stream) {
                if (stream) (void)stream->handshake();  // then closes the connection
            });
            auto stream = host.connect(credentials.client);
            // The child reports through its exit status: 0 when a write failed as wanted, 2 when
            // the connection could not be set up, 3 when every write succeeded. _exit keeps it
            // from running the parent's test teardown.
            if (!stream || !stream->handshake()) ::_exit(2);
            // Once the host thread has ended, its stream is gone, so the writes below meet a
            // closed peer.
            host.join();
            std::string big(1 << 20, 'x');
            // The first write may still succeed, since the kernel can take bytes before it learns
            // that the peer is gone; hence up to 50 writes of 1 MiB, stopping at the first error.
            for (int i = 0; i < 50 && !failed; ++i) failed = !stream->write_all(big).has_value();
        }
        ::_exit(failed ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Tls, AStreamMarksWhileItWaitsForItsPeer) {
    // The host marks its waits; the guest sends only once the host waits.
    auto wait = std::make_shared<sharing::PeerWait>();
    // Declared before the host, so it outlives the host thread, which sets it.
    std::promise<std::string> read;
    LoopbackHost host(host_credentials().server, [&](Result<TlsStream> stream) {
        ASSERT_TRUE(stream.has_value()) << stream.error().one_line();
        stream->mark_waits(wait);
        auto frame = sharing::read_frame(*stream, 1024, std::chrono::seconds(10));
        // An error's text is passed on as well, so a failed read shows up in the comparison with
        // "{}" instead of leaving the future unset.
        read.set_value(frame ? *frame : frame.error().one_line());
    });
    EXPECT_FALSE(wait->since().has_value()) << "marked before the stream began";
    auto stream = host.connect(host_credentials().client);
    ASSERT_TRUE(stream.has_value()) << stream.error().one_line();
    ASSERT_TRUE(stream->handshake().has_value());
    // Bounds the spin below, so a host that never marks a wait fails the test instead of hanging
    // it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!wait->since() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    ASSERT_TRUE(wait->since().has_value()) << "the host never marked a wait for the guest's frame";
    EXPECT_LE(*wait->since(), Clock::system().now());
    // Sends 6 bytes: the prefix 0, 0, 0, 2 and then the two braces, which ends the host's wait.
    ASSERT_TRUE(stream->write_all(test::frame_bytes("{}")).has_value());
    auto got = read.get_future();
    ASSERT_EQ(got.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the host read nothing";
    EXPECT_EQ(got.get(), "{}");
    host.join();
    EXPECT_FALSE(wait->since().has_value()) << "still marked after the wait ended";
}

}  // namespace
}  // namespace dovu
