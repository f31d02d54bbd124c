// One sharing exchange over a fresh loopback TLS connection (connect,
// handshake, device proof and authentication frame, one request, one reply,
// close_notify) beside bare OpenSSL handshakes over fresh connections with
// the same certificate (connect, handshake, close_notify), in the same run.
// BM_Rounds interleaves the two, one of each per iteration, and reports the
// medians and their ratio; the goal is an exchange within 1.5 handshakes.

#include <benchmark/benchmark.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "records/base64.hpp"
#include "sharing/transport/credentials.hpp"
#include "sharing/transport/device_identity.hpp"
#include "sharing/transport/frames.hpp"
#include "sharing/transport/socket.hpp"
#include "sharing/transport/tls.hpp"

namespace {

using namespace dovu;
using Steady = std::chrono::steady_clock;

struct Host {
    HostIdentity identity;
    std::string certificate_der;
    std::string key_der;
    sharing::TlsConfig server;
    sharing::TlsConfig client;
    std::shared_ptr<const sharing::DeviceIdentity> device;
    SSL_CTX* bare_server = nullptr;
    SSL_CTX* bare_client = nullptr;
    sharing::Socket exchange_listener;
    sharing::Socket bare_listener;
    std::uint16_t exchange_port = 0;
    std::uint16_t bare_port = 0;
    std::atomic<bool> stop{false};
    std::thread exchange_thread;
    std::thread bare_thread;

    Host() {
        identity = *sharing::new_host_identity();
        certificate_der = *decode_base64url(identity.certificate);
        key_der = *decode_base64url(identity.private_key);
        server = *sharing::build_server_config(identity);
        client = *sharing::build_client_config(certificate_der);
        device = std::make_shared<const sharing::DeviceIdentity>(*sharing::DeviceIdentity::generate());
        // The reference: plain OpenSSL contexts with the same certificate and trust.
        bare_server = SSL_CTX_new(TLS_server_method());
        bare_client = SSL_CTX_new(TLS_client_method());
        const auto* c = reinterpret_cast<const unsigned char*>(certificate_der.data());
        X509* x = d2i_X509(nullptr, &c, static_cast<long>(certificate_der.size()));
        const auto* k = reinterpret_cast<const unsigned char*>(key_der.data());
        EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &k, static_cast<long>(key_der.size()));
        SSL_CTX_use_certificate(bare_server, x);
        SSL_CTX_use_PrivateKey(bare_server, key);
        X509_STORE_add_cert(SSL_CTX_get_cert_store(bare_client), x);
        SSL_CTX_set_verify(bare_client, SSL_VERIFY_PEER, nullptr);
        for (SSL_CTX* ctx : {bare_server, bare_client}) {
            SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
            SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
            SSL_CTX_set_num_tickets(ctx, 0);
        }
        X509_free(x);
        EVP_PKEY_free(key);

        exchange_listener = std::move(*sharing::listen_tcp("127.0.0.1", 0, false));
        bare_listener = std::move(*sharing::listen_tcp("127.0.0.1", 0, false));
        exchange_port = *sharing::local_port(exchange_listener);
        bare_port = *sharing::local_port(bare_listener);
        exchange_thread = std::thread([this] { serve_exchanges(); });
        bare_thread = std::thread([this] { serve_bare(); });
    }
    ~Host() {
        stop = true;
        // Wake both accept loops.
        (void)sharing::connect_ipv4("127.0.0.1", exchange_port);
        (void)sharing::connect_ipv4("127.0.0.1", bare_port);
        exchange_thread.join();
        bare_thread.join();
        SSL_CTX_free(bare_server);
        SSL_CTX_free(bare_client);
    }

    // What a host connection thread does for one guest.
    void serve_exchanges() {
        while (!stop) {
            auto socket = sharing::accept_connection(exchange_listener);
            if (!socket || stop) continue;
            auto stream = sharing::TlsStream::accept(server, std::move(*socket));
            if (!stream) continue;
            auto frame = sharing::read_authentication_frame(*stream);
            if (!frame) continue;
            auto authentication = read_authentication(*frame);
            if (!authentication || !sharing::token_matches(authentication->token, identity.token)) continue;
            auto fingerprint = sharing::verify_device_proof(*stream, authentication->public_key, authentication->signature);
            if (!fingerprint || !*fingerprint) continue;
            auto request = sharing::read_request_frame(*stream);
            if (!request) continue;
            Directory directory;
            directory.alias = "Notes";
            if (!sharing::write_reply_frame(*stream, Reply{reply::Directory{directory}})) continue;
            (void)stream->close_notify();
        }
    }

    void serve_bare() {
        while (!stop) {
            auto socket = sharing::accept_connection(bare_listener);
            if (!socket || stop) continue;
            SSL* ssl = SSL_new(bare_server);
            SSL_set_fd(ssl, socket->fd());
            if (SSL_accept(ssl) == 1) {
                char byte;
                SSL_read(ssl, &byte, 1);  // the guest's close_notify
                SSL_shutdown(ssl);
            }
            SSL_free(ssl);
        }
    }

    bool exchange() {
        auto socket = sharing::connect_ipv4("127.0.0.1", exchange_port);
        if (!socket) return false;
        auto stream = sharing::TlsStream::connect(client, std::move(*socket));
        if (!stream) return false;
        auto proof = sharing::make_device_proof(*stream, *device, identity.token, Language::English);
        if (!proof || !sharing::write_authentication_frame(*stream, *proof)) return false;
        if (!sharing::write_request_frame(*stream, Request{request::List{}})) return false;
        auto reply = sharing::read_reply_frame(*stream);
        return reply && std::holds_alternative<reply::Directory>(*reply);
    }

    bool bare_handshake() {
        auto socket = sharing::connect_ipv4("127.0.0.1", bare_port);
        if (!socket) return false;
        SSL* ssl = SSL_new(bare_client);
        SSL_set_fd(ssl, socket->fd());
        SSL_set_tlsext_host_name(ssl, std::string(sharing::kServerName).c_str());
        SSL_set1_host(ssl, std::string(sharing::kServerName).c_str());
        const bool ok = SSL_connect(ssl) == 1;
        if (ok) SSL_shutdown(ssl);
        SSL_free(ssl);
        return ok;
    }
};

Host& host() {
    static Host h;
    return h;
}

void BM_BareHandshake(benchmark::State& state) {
    for (auto _ : state) {
        if (!host().bare_handshake()) state.SkipWithError("handshake failed");
    }
}
BENCHMARK(BM_BareHandshake)->Unit(benchmark::kMicrosecond);

void BM_FrameExchange(benchmark::State& state) {
    for (auto _ : state) {
        if (!host().exchange()) state.SkipWithError("exchange failed");
    }
}
BENCHMARK(BM_FrameExchange)->Unit(benchmark::kMicrosecond);

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// One bare handshake and one exchange per iteration, alternating which goes
// first, timed separately.
void BM_Rounds(benchmark::State& state) {
    std::vector<double> bare;
    std::vector<double> exchange;
    bool bare_first = true;
    for (auto _ : state) {
        for (int side = 0; side < 2; ++side) {
            const bool do_bare = (side == 0) == bare_first;
            const auto start = Steady::now();
            const bool ok = do_bare ? host().bare_handshake() : host().exchange();
            const double us = std::chrono::duration<double, std::micro>(Steady::now() - start).count();
            if (!ok) state.SkipWithError("round failed");
            (do_bare ? bare : exchange).push_back(us);
        }
        bare_first = !bare_first;
    }
    const double b = median(bare);
    const double e = median(exchange);
    state.counters["bare_median_us"] = b;
    state.counters["exchange_median_us"] = e;
    state.counters["ratio"] = b > 0 ? e / b : 0;
    std::fprintf(stderr, "rounds %zu: median bare handshake %.0f us, median exchange %.0f us, ratio %.2f\n",
                 bare.size(), b, e, b > 0 ? e / b : 0);
}
BENCHMARK(BM_Rounds)->Unit(benchmark::kMicrosecond)->Iterations(400);

}  // namespace

BENCHMARK_MAIN();
