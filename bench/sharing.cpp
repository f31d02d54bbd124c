// One sharing exchange over a fresh loopback TLS connection (connect,
// handshake, device proof and authentication frame, one request, one reply,
// close_notify) beside bare OpenSSL handshakes over fresh connections with
// the same certificate (connect, handshake, close_notify), in the same run.
// BM_Rounds interleaves the two, one of each per iteration, and reports the
// medians and their ratio; the goal is an exchange within 1.5 handshakes.
//
// BM_HostedOpenRounds: one shared-note Open as a guest sees it, end to end
// against a real host: `start_hosting` with its accept and connection
// threads, the request queue, the host window's way of answering (its
// 220 ms poll, and a pass as soon as a request is queued, bench/window_pump.hpp)
// into the real handler, and the guest exchange (the ~2 KB note is read from
// the note store and sent back); beside a bare OpenSSL handshake and one
// round trip of the same byte counts (the guest's two frames out, the reply
// frame back). The goal is a ratio of at most 1.2. A third side, run in the
// same turns, is that round trip with one Ed25519 signature made by the
// client over the session's exported value and checked by the server before
// it answers: what a device proof costs at the least, so the ratio to it
// shows the exchange's own overhead. BM_HostedLoad: 8 guests,
// each making 200 requests in a row, every reply checked, requests per
// second reported.
//
// BM_LargeListingSync: a guest's sync of a 100,000-note share whose listing
// did not change (the host writes its kept listing, the guest passes over
// it by its hash) beside a bare handshake and round trip of the same byte
// counts, and beside the sync that reads the whole listing; printed too:
// the host's first build and the longest pass of its pump (its UI thread)
// while the guest joined and while it synced. BM_LargeShareSave: a guest's
// save in that share beside the same save in a 50-note share (goal: at most
// 1.5 times).

#include <benchmark/benchmark.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "sample_notes.hpp"
#include "records/base64.hpp"
#include "records/connection.hpp"
#include "records/messages.hpp"
#include "jobs/background_jobs.hpp"
#include "sharing/collaboration/members.hpp"
#include "sharing/guest_exchange.hpp"
#include "sharing/guest_requests.hpp"
#include "sharing/hosting.hpp"
#include "sharing/request_pump.hpp"
#include "sharing/transport/credentials.hpp"
#include "sharing/transport/device_identity.hpp"
#include "sharing/transport/frames.hpp"
#include "sharing/transport/socket.hpp"
#include "sharing/transport/tls.hpp"
#include "window_pump.hpp"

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

    // A handshake; then, when the client sends something, one round trip:
    // its first 8 bytes give the length of what it sends and of the answer
    // it wants (big-endian 32-bit each; the top bit of the second says that
    // a proof follows: a 32-byte Ed25519 public key and the 64-byte signature
    // of the session's exported value, checked before the answer).
    void serve_bare() {
        std::string in;
        std::string out;
        while (!stop) {
            auto socket = sharing::accept_connection(bare_listener);
            if (!socket || stop) continue;
            SSL* ssl = SSL_new(bare_server);
            SSL_set_fd(ssl, socket->fd());
            if (SSL_accept(ssl) == 1) {
                unsigned char head[8];
                if (read_exactly(ssl, head, sizeof head)) {
                    const std::size_t sent = be32(head);
                    const bool proof = (head[4] & 0x80) != 0;
                    head[4] &= 0x7f;
                    const std::size_t wanted = be32(head + 4);
                    in.resize(sent > 8 ? sent - 8 : 0);
                    out.assign(wanted, 'r');
                    if (read_exactly(ssl, in.data(), in.size()) && (!proof || proof_holds(ssl, in))) {
                        SSL_write(ssl, out.data(), static_cast<int>(out.size()));
                    }
                    char byte;
                    SSL_read(ssl, &byte, 1);  // the client's close_notify
                }
                SSL_shutdown(ssl);
            }
            SSL_free(ssl);
        }
    }
    static std::array<unsigned char, 32> exported_value(SSL* ssl) {
        std::array<unsigned char, 32> value{};
        SSL_export_keying_material(ssl, value.data(), value.size(), "bench proof", 11, nullptr, 0, 0);
        return value;
    }
    static bool proof_holds(SSL* ssl, const std::string& in) {
        if (in.size() < 96) return false;
        const auto value = exported_value(ssl);
        const auto* bytes = reinterpret_cast<const unsigned char*>(in.data());
        EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes, 32);
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        const bool ok = key != nullptr && ctx != nullptr &&
                        EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
                        EVP_DigestVerify(ctx, bytes + 32, 64, value.data(), value.size()) == 1;
        EVP_MD_CTX_free(ctx);
        EVP_PKEY_free(key);
        return ok;
    }
    static std::size_t be32(const unsigned char* p) {
        return std::size_t(p[0]) << 24 | std::size_t(p[1]) << 16 | std::size_t(p[2]) << 8 | std::size_t(p[3]);
    }
    static bool read_exactly(SSL* ssl, void* into, std::size_t n) {
        auto* at = static_cast<char*>(into);
        while (n > 0) {
            const int got = SSL_read(ssl, at, static_cast<int>(n));
            if (got <= 0) return false;
            at += got;
            n -= static_cast<std::size_t>(got);
        }
        return true;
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

    // A handshake and one round trip: `send` bytes out in one write, `answer`
    // bytes back. With `proof`, the bytes out carry one Ed25519 signature of
    // the session's exported value, which the server checks before it
    // answers: the least a device proof costs.
    bool bare_round_trip(std::size_t send, std::size_t answer, bool proof = false) {
        auto socket = sharing::connect_ipv4("127.0.0.1", bare_port);
        if (!socket) return false;
        SSL* ssl = SSL_new(bare_client);
        SSL_set_fd(ssl, socket->fd());
        SSL_set_tlsext_host_name(ssl, std::string(sharing::kServerName).c_str());
        SSL_set1_host(ssl, std::string(sharing::kServerName).c_str());
        bool ok = SSL_connect(ssl) == 1;
        if (ok) {
            std::string out(std::max<std::size_t>(send, proof ? 8 + 96 : 8), 'q');
            for (int i = 0; i < 4; ++i) {
                out[static_cast<std::size_t>(i)] = static_cast<char>(out.size() >> (24 - 8 * i));
                out[static_cast<std::size_t>(4 + i)] = static_cast<char>(answer >> (24 - 8 * i));
            }
            if (proof) {
                out[4] = static_cast<char>(out[4] | 0x80);
                auto signature = device->sign(exported_value(ssl));
                ok = signature.has_value();
                if (ok) {
                    const auto& key = device->public_key();
                    std::copy(key.begin(), key.end(), out.begin() + 8);
                    std::copy(signature->begin(), signature->end(), out.begin() + 8 + 32);
                }
            }
            std::string in(answer, '\0');
            ok = ok && SSL_write(ssl, out.data(), static_cast<int>(out.size())) == static_cast<int>(out.size()) &&
                 read_exactly(ssl, in.data(), in.size());
            if (ok) SSL_shutdown(ssl);
        }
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

// One side of a comparison: what it runs each round and how long each run took.
struct TimedSide {
    const char* name;
    std::function<bool()> run;
    std::vector<double> times{};
};

// Every side once per iteration, taking turns at going first, timed
// separately; the first side is ours, the others references. The medians
// and the ratios of ours to each reference become the counters
// ("<counter>_median_us", "ratio" for the first reference, "ratio_<counter>"
// for the others) and one line each.
void against_references(benchmark::State& state, std::vector<std::pair<std::string, TimedSide>>& sides) {
    std::size_t round = 0;
    auto timed = [&](TimedSide& side) {
        bool ok = true;
        side.times.push_back(bench::time_us([&] { ok = side.run(); }));
        if (!ok) state.SkipWithError("round failed");
    };
    for (auto _ : state) {
        const std::size_t n = sides.size();
        for (std::size_t turn = 0; turn < n; ++turn) timed(sides[(turn + round) % n].second);
        ++round;
    }
    const TimedSide& ours = sides.front().second;
    const double o = bench::median(ours.times);
    state.counters[sides.front().first + "_median_us"] = o;
    for (std::size_t i = 1; i < sides.size(); ++i) {
        const TimedSide& reference = sides[i].second;
        const double r = bench::median(reference.times);
        state.counters[sides[i].first + "_median_us"] = r;
        state.counters[i == 1 ? std::string("ratio") : "ratio_" + sides[i].first] = r > 0 ? o / r : 0;
        std::fprintf(stderr,
                     "rounds %zu, load %s: median %s %.0f us (q1-q3 %s), median %s %.0f us (q1-q3 %s), ratio %.2f\n",
                     reference.times.size(), bench::load_average().c_str(), reference.name, r,
                     bench::quartiles(reference.times, 0).c_str(), ours.name, o, bench::quartiles(ours.times, 0).c_str(),
                     r > 0 ? o / r : 0);
    }
}

// One bare handshake and one run of `side` per iteration.
template <class Reference, class Side>
void against_reference(benchmark::State& state, const char* name, const char* reference_name, const char* what,
                       const Reference& reference, const Side& side) {
    std::vector<std::pair<std::string, TimedSide>> sides;
    sides.emplace_back(name, TimedSide{what, side});
    sides.emplace_back("bare", TimedSide{reference_name, reference});
    against_references(state, sides);
}

template <class Side>
void against_bare_handshakes(benchmark::State& state, const char* name, const char* what, const Side& side) {
    against_reference(state, name, "bare handshake", what, [] { return host().bare_handshake(); }, side);
}

// One bare handshake and one exchange per iteration.
void BM_Rounds(benchmark::State& state) {
    against_bare_handshakes(state, "exchange", "exchange", [] { return host().exchange(); });
}
BENCHMARK(BM_Rounds)->Unit(benchmark::kMicrosecond)->Iterations(400);

// A hosted folder with one note and an approved guest; the host's requests
// are answered as its window answers them (bench/window_pump.hpp).
// The guest's side of `session`'s invitation, kept in `folder`, its device
// approved as a member with every permission.
auto approved_guest(auto& session, const std::filesystem::path& folder) {
    auto joined = sharing::parse_invitation(folder, session.invitation_code());
    if (!joined) std::abort();
    auto member = sharing::register_device(session.collaboration(), (*joined)->device->fingerprint());
    if (!member || !sharing::update_member(session.collaboration(), member->member.id, "guest", "guest",
                                           MemberStatus::Approved, permissions_from_bits(15))) {
        std::abort();
    }
    return std::move(*joined);
}

struct HostedShare {
    dovu::bench::TempFolder temp;
    std::filesystem::path root = temp.path();
    std::optional<Store> store;
    std::unique_ptr<sharing::HostSession> session;
    std::shared_ptr<const sharing::GuestConnection> guest;
    Uuid note;
    Document document;
    std::optional<bench::WindowPump> window;

    HostedShare() {
        const auto folder = root / "share";
        std::filesystem::create_directories(folder);
        std::FILE* file = std::fopen((folder / "plan.md").c_str(), "w");
        if (file != nullptr) std::fclose(file);
        std::filesystem::create_directories(root / "host");
        auto opened = open_note_store(root / "host");
        if (!opened) {
            std::fprintf(stderr, "store: %s\n", opened.error().one_line().c_str());
            std::abort();
        }
        store.emplace(std::move(*opened));
        auto created = create_note_for_path(*store, (folder / "plan.md").string());
        if (!created) std::abort();
        note = created->id;
        document = bench::sample_document(1);
        if (!save_note_document(*store, note, document)) std::abort();
        auto started = sharing::start_hosting(root / "host", std::filesystem::canonical(folder), "Bench",
                                              "127.0.0.1", 0);
        if (!started) {
            std::fprintf(stderr, "hosting: %s\n", started.error().one_line().c_str());
            std::abort();
        }
        session = std::move(*started);
        guest = approved_guest(*session, root / "guest");
        start_pump();
    }
    ~HostedShare() {
        stop_pump();
        session.reset();
    }

    void start_pump() { window.emplace(*session, *store); }
    void stop_pump() { window.reset(); }

    // One request on a fresh connection; true when the reply is the note.
    bool open(const sharing::GuestConnection& connection, Request request) const {
        auto reply = sharing::send_guest_request(connection, std::move(request));
        if (!reply) {
            static std::atomic<int> shown{0};
            if (shown++ < 5) std::fprintf(stderr, "guest: %s\n", reply.error().one_line().c_str());
            return false;
        }
        const auto* opened = std::get_if<reply::Note>(&*reply);
        return opened != nullptr && opened->note.summary.id == note && opened->note.document == document;
    }
    bool open() const { return open(*guest, Request{request::Open{{"plan.md"}}}); }
};

HostedShare& hosted() {
    static HostedShare share;
    return share;
}

void BM_HostedOpen(benchmark::State& state) {
    for (auto _ : state) {
        if (!hosted().open()) state.SkipWithError("open failed");
    }
}
BENCHMARK(BM_HostedOpen)->Unit(benchmark::kMicrosecond);


// One bare handshake with a round trip of the Open's byte counts and one
// hosted Open per iteration.
void BM_HostedOpenRounds(benchmark::State& state) {
    HostedShare& share = hosted();
    // What the guest sends (its authentication and request frames) and what
    // the host answers (the reply frame), in bytes.
    Authentication authentication;
    authentication.token = share.session->identity().token;
    authentication.public_key = std::string(43, 'k');
    authentication.signature = std::string(86, 's');
    authentication.language = "en";
    const std::size_t sent = 4 + write_authentication(authentication).size() + 4 +
                             write_request(Request{request::Open{{"plan.md"}}}).size();
    auto reply = sharing::send_guest_request(*share.guest, Request{request::Open{{"plan.md"}}});
    if (!reply) {
        state.SkipWithError("open failed");
        return;
    }
    const std::size_t answered = 4 + write_reply(*reply).size();
    std::fprintf(stderr, "hosted open: %zu bytes out, %zu bytes back\n", sent, answered);
    // The goal's reference is the bare round trip; the second one adds what
    // the device proof costs at least (one signature made by the guest and
    // checked by the host, both on the way), so the ratio to it is the
    // overhead of our own.
    std::vector<std::pair<std::string, TimedSide>> sides;
    sides.emplace_back("open", TimedSide{"hosted open", [] { return hosted().open(); }});
    sides.emplace_back("bare", TimedSide{"bare handshake and round trip",
                                         [&] { return host().bare_round_trip(sent, answered); }});
    sides.emplace_back("proof", TimedSide{"bare handshake, Ed25519 proof and round trip",
                                          [&] { return host().bare_round_trip(sent, answered, true); }});
    against_references(state, sides);
    std::fprintf(stderr, "host window passes: %zu woken, %zu by the poll\n", share.window->woken_passes(),
                 share.window->timed_passes());
}
BENCHMARK(BM_HostedOpenRounds)->Unit(benchmark::kMicrosecond)->Iterations(300);

// 8 guests (devices of their own, all approved), 200 requests each in a row,
// every reply checked. The host serves 8 connections at a time, so a guest
// whose new connection arrives while its last connection thread is still
// ending can be turned away; such a guest reconnects, and those retries are
// counted, never a lost or wrong reply.
void BM_HostedLoad(benchmark::State& state) {
    constexpr int kGuests = 8;
    constexpr int kRequests = 200;
    std::vector<std::shared_ptr<const sharing::GuestConnection>> guests;
    std::vector<std::filesystem::path> folders;
    for (int g = 0; g < kGuests; ++g) {
        const auto folder = hosted().root / ("load-guest-" + std::to_string(g));
        auto connection = sharing::parse_invitation(folder, hosted().session->invitation_code());
        if (!connection) std::abort();
        guests.push_back(*connection);
    }
    // The pump stops while they are registered and approved, so the
    // collaboration store has one user at a time.
    hosted().stop_pump();
    for (const auto& connection : guests) {
        auto member = sharing::register_device(hosted().session->collaboration(), connection->device->fingerprint());
        if (!member || !sharing::update_member(hosted().session->collaboration(), member->member.id,
                                               "g" + connection->device->fingerprint().substr(0, 8),
                                               "g" + connection->device->fingerprint().substr(0, 8),
                                               MemberStatus::Approved, permissions_from_bits(15))) {
            std::abort();
        }
    }
    hosted().start_pump();

    std::atomic<int> wrong{0};
    std::atomic<int> retries{0};
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Steady::now();
        std::vector<std::thread> threads;
        for (int g = 0; g < kGuests; ++g) {
            threads.emplace_back([&, g] {
                const Request request{request::OpenExisting{hosted().note}};
                for (int i = 0; i < kRequests; ++i) {
                    int attempts = 0;
                    while (!hosted().open(*guests[g], request)) {
                        if (++attempts == 5) {
                            ++wrong;
                            break;
                        }
                        ++retries;
                    }
                }
            });
        }
        for (auto& t : threads) t.join();
        seconds += std::chrono::duration<double>(Steady::now() - start).count();
    }
    const double total = double(kGuests) * kRequests * double(state.iterations());
    state.counters["requests_per_second"] = total / seconds;
    state.counters["failed"] = wrong.load();
    state.counters["reconnects"] = retries.load();
    std::fprintf(stderr, "load: %d guests x %d requests, %.0f requests/s, %d failed, %d reconnects\n", kGuests,
                 kRequests, total / seconds, wrong.load(), retries.load());
    if (wrong.load() != 0) state.SkipWithError("a request failed");
}
BENCHMARK(BM_HostedLoad)->Unit(benchmark::kMillisecond)->Iterations(1);

// ---- A large listing ------------------------------------------------------------------------------

// A hosted folder of `count` notes of about 2 KB (each linked to its own
// path in the folder) and an approved guest; the host's requests are
// answered as its window answers them, its listing built on a job pool of
// the window's size that the pump drains.
struct LargeShare {
    dovu::bench::TempFolder temp;
    std::filesystem::path root = temp.path();
    std::filesystem::path folder;
    std::optional<Store> store;
    jobs::BackgroundJobs pool{2};
    std::unique_ptr<sharing::HostSession> session;
    std::shared_ptr<const sharing::GuestConnection> guest;
    std::vector<Uuid> ids;
    std::optional<bench::WindowPump> window;
    std::optional<sharing::ListingHash> held;
    sharing::ReplyBuffer room;  // kept between syncs, as the guest's session keeps it
    int saves = 0;

    explicit LargeShare(int count) {
        folder = root / "share";
        std::filesystem::create_directories(folder);
        std::filesystem::create_directories(root / "host");
        auto opened = open_note_store(root / "host");
        if (!opened) std::abort();
        store.emplace(std::move(*opened));
        folder = std::filesystem::canonical(folder);
        std::vector<ImportedNote> items;
        items.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            items.push_back({folder / ("folder " + std::to_string(i % 100)) / ("note " + std::to_string(i) + ".md"),
                             std::nullopt, std::nullopt, bench::sample_document(i)});
        }
        auto imported = import_notes(*store, std::move(items));
        if (!imported || imported->size() != static_cast<std::size_t>(count)) std::abort();
        ids = std::move(*imported);
        auto started = sharing::start_hosting(root / "host", folder, "Bench", "127.0.0.1", 0);
        if (!started) std::abort();
        session = std::move(*started);
        guest = approved_guest(*session, root / "guest");
        window.emplace(*session, *store, &pool);
    }
    ~LargeShare() {
        window.reset();
        session.reset();
    }

    // One sync as the guest's sync job makes it, holding the listing of the
    // sync before (none: read every listing).
    bool sync(bool hold, std::size_t* bytes = nullptr) {
        auto synced = sharing::request_synchronize(sharing::network_raw_transport(guest), std::nullopt,
                                                   root / "guest" / "images", hold ? held : std::nullopt, {},
                                                   &room);
        if (!synced) {
            std::fprintf(stderr, "sync: %s\n", synced.error().one_line().c_str());
            return false;
        }
        if (synced->directory && bytes != nullptr) *bytes = write_directory(*synced->directory).size();
        held = synced->listing;
        return true;
    }

    // A guest's save of one note (a new text each time), from the request
    // until the host's store holds it.
    bool save(std::size_t which) {
        const Uuid id = ids[which % ids.size()];
        auto opened = sharing::send_guest_request(*guest, Request{request::OpenExisting{id}});
        if (!opened || !std::holds_alternative<reply::Note>(*opened)) return false;
        const SharedNote base = std::get<reply::Note>(*opened).note;
        Document edited = base.document;
        if (auto* text = edited.blocks.front().as_text()) text->text = "Saved " + std::to_string(++saves);
        auto saved = sharing::request_save(sharing::network_transport(guest), base, std::move(edited), true,
                                           root / "guest" / "images");
        return saved && std::holds_alternative<reply::Saved>(*saved);
    }
};

// A sync of a 100,000-note share whose listing did not change, as the guest
// makes it (the host writes its kept listing, the guest hashes and passes
// over it); beside a bare TLS connection with one round trip of the same
// byte counts (the reference), and the same sync when the guest reads
// every listing. Also printed: the longest pass of the host's pump (its UI
// thread) while the share was joined and while it was synced.
void BM_LargeListingSync(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const auto made = Steady::now();
    LargeShare share(count);
    std::fprintf(stderr, "large listing: %d notes made in %.1f s\n", count,
                 std::chrono::duration<double>(Steady::now() - made).count());
    // The first sync is the join's: the host builds its listing.
    std::size_t listing_bytes = 0;
    const double first_ms = bench::time_us([&] { (void)share.sync(false, &listing_bytes); }) / 1000.0;
    std::fprintf(stderr, "large listing: first sync %.0f ms (the host's build), listing %zu bytes, longest host pump "
                 "pass %.2f ms\n", first_ms, listing_bytes, share.window->take_longest_pass_ms());
    Authentication authentication;
    authentication.token = share.session->identity().token;
    authentication.public_key = std::string(43, 'k');
    authentication.signature = std::string(86, 's');
    authentication.language = "en";
    const std::size_t sent = 4 + write_authentication(authentication).size() + 4 +
                             write_request(Request{request::Synchronize{}}).size();
    const std::size_t answered = 4 + write_reply(Reply{reply::Snapshot{}}).size() -
                                 write_directory(Directory{}).size() + listing_bytes;
    std::vector<std::pair<std::string, TimedSide>> sides;
    sides.emplace_back("sync", TimedSide{"sync of an unchanged listing", [&] { return share.sync(true); }});
    sides.emplace_back("bare", TimedSide{"bare handshake and round trip of the same bytes",
                                         [&] { return host().bare_round_trip(sent, answered); }});
    sides.emplace_back("read", TimedSide{"sync that reads the listing", [&] { return share.sync(false); }});
    against_references(state, sides);
    std::fprintf(stderr, "large listing: host builds %zu, longest host pump pass while synced %.2f ms\n",
                 share.session->listing().builds(), share.window->take_longest_pass_ms());
}
BENCHMARK(BM_LargeListingSync)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(15);

// A guest's save of a note (from its request until the host's store holds
// it and says so) in a 100,000-note share beside the same save in a 50-note
// share, in turns. Goal: at most 1.5 times the small share's.
void BM_LargeShareSave(benchmark::State& state) {
    LargeShare large(static_cast<int>(state.range(0)));
    LargeShare small(50);
    (void)large.sync(false);
    (void)small.sync(false);
    std::size_t which = 0;
    std::vector<std::pair<std::string, TimedSide>> sides;
    sides.emplace_back("large", TimedSide{"save in the large share", [&] { return large.save(which++); }});
    sides.emplace_back("small", TimedSide{"save in a 50-note share", [&] { return small.save(which++); }});
    against_references(state, sides);
    std::fprintf(stderr, "share save: longest host pump pass %.2f ms (large; of which draining the pool %.2f ms), "
                 "%.2f ms (small)\n", large.window->take_longest_pass_ms(), large.window->take_longest_drain_ms(),
                 small.window->take_longest_pass_ms());
}
BENCHMARK(BM_LargeShareSave)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
