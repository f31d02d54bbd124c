// Guests that break the protocol, against a real host: each is cut off (or
// refused) and the host goes on serving the next good guest.

#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/socket.h>

#include <atomic>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "discovery/tags.hpp"
#include "platform/memory.hpp"
#include "platform/random.hpp"
#include "sharing/collaboration/members.hpp"
#include "sharing/collaboration_support.hpp"
#include "sharing/host_handler.hpp"
#include "sharing/host_support.hpp"
#include "sharing/shared_folder.hpp"
#include "sharing/hosting_support.hpp"
#include "sharing/support.hpp"
#include "sharing/transport/device_identity.hpp"

namespace dovu {
namespace {

using test::eventually;
using test::HostHarness;

// Whether the host ended the TLS connection within 5 s: a read ends or
// fails, other than by timing out.
bool host_hung_up(sharing::TlsStream& stream) {
    char byte = 0;
    auto n = stream.read_some(&byte, 1, Clock::system().now() + std::chrono::seconds(5));
    return n ? *n == 0 : n.error().kind() != ErrorKind::timed_out;
}

TEST(HostileGuest, AFourGibiByteLengthBeforeAuthenticationIsRefusedAtOnce) {
    // With a long deadline, only the length check can end the connection soon.
    HostHarness::Options options;
    options.timeouts.authentication_deadline = std::chrono::seconds(60);
    HostHarness h(options);
    ASSERT_TRUE(h.session);
    auto stream = h.tls_connection();
    ASSERT_TRUE(stream.has_value()) << stream.error().one_line();
    ASSERT_TRUE(stream->write_all(test::frame_bytes(0xFFFFFFFFu, "")).has_value());
    EXPECT_TRUE(host_hung_up(*stream));
    h.expect_serves_next_guest();
}

TEST(HostileGuest, AFrameTrickledOneByteAtATimeIsCutOffAtItsDeadline) {
    HostHarness h;
    ASSERT_TRUE(h.session);
    auto stream = h.tls_connection();
    ASSERT_TRUE(stream.has_value()) << stream.error().one_line();
    auto proof = sharing::make_device_proof(*stream, *h.guest->device, h.guest->invitation.token, Language::English);
    ASSERT_TRUE(proof.has_value()) << proof.error().one_line();
    // A good authentication and request, one byte per TLS record, far slower
    // than the frame's deadline allows (each byte alone resets any socket
    // time-out).
    std::string bytes = test::frame_bytes(write_authentication(*proof));
    std::string request;
    write_request(Request{request::List{}}, request);
    bytes += test::frame_bytes(request);
    std::size_t sent = 0;
    for (; sent < bytes.size(); ++sent) {
        if (!stream->write_all(bytes.substr(sent, 1))) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_LT(sent, bytes.size());
    h.expect_serves_next_guest();
}

TEST(HostileGuest, GarbageInsteadOfTlsIsClosed) {
    HostHarness h;
    ASSERT_TRUE(h.session);
    const auto noise = platform::random_bytes(4096);
    const std::string garbage[] = {"GET / HTTP/1.1\r\nHost: share\r\n\r\n", std::string(noise.begin(), noise.end()),
                                   std::string(1, '\x16')};
    for (const std::string& bytes : garbage) {
        sharing::Socket socket = h.raw_connection();
        ASSERT_EQ(::send(socket.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
        // Closed, after at most one TLS alert record (content type 21, two
        // bytes of alert): some noise parses as the start of a record, and
        // the host's TLS answers it before closing.
        std::string answer;
        EXPECT_TRUE(test::peer_closes(socket, std::chrono::milliseconds(3'000), answer));
        EXPECT_TRUE(answer.empty() || (answer.size() == 7 && answer[0] == '\x15'))
            << "the host answered " << answer.size() << " bytes, the first " << int(static_cast<unsigned char>(answer[0]));
    }
    h.expect_serves_next_guest();
}

TEST(HostileGuest, AWrongTokenIsRefusedBeforeAnyRequestIsQueued) {
    HostHarness h;
    ASSERT_TRUE(h.session);
    auto calls = std::make_shared<std::atomic<int>>();
    const std::string right = h.guest->invitation.token;
    std::string one_byte = right;
    one_byte[17] = one_byte[17] == '0' ? '1' : '0';
    for (const std::string& token : {one_byte, right.substr(0, 63), right + "0", std::string()}) {
        auto wrong = std::make_shared<sharing::GuestConnection>(*h.guest);
        wrong->invitation.token = token;
        auto reply = h.send(*wrong, Request{request::List{}}, test::stub_answer(calls));
        ASSERT_FALSE(reply.has_value());
        EXPECT_EQ(reply.error().one_line(), "The invitation code is invalid.");
    }
    EXPECT_EQ(*calls, 0);
    h.expect_serves_next_guest();
}

TEST(HostileGuest, AProofReplayedFromAnotherConnectionIsRefused) {
    HostHarness h;
    ASSERT_TRUE(h.session);
    auto first = h.tls_connection();
    ASSERT_TRUE(first.has_value());
    auto proof = sharing::make_device_proof(*first, *h.guest->device, h.guest->invitation.token, Language::English);
    ASSERT_TRUE(proof.has_value()) << proof.error().one_line();

    auto second = h.tls_connection();
    ASSERT_TRUE(second.has_value());
    ASSERT_TRUE(second->handshake().has_value());
    ASSERT_TRUE(sharing::write_authentication_frame(*second, *proof).has_value());
    ASSERT_TRUE(sharing::write_request_frame(*second, Request{request::List{}}).has_value());
    auto reply = sharing::read_reply_frame(*second);
    ASSERT_TRUE(reply.has_value()) << reply.error().one_line();
    EXPECT_EQ(*reply, (Reply{reply::Error{"Device authentication failed."}}));
    EXPECT_EQ(h.session->queue().size(), 0u);
    h.expect_serves_next_guest();
}

TEST(HostileGuest, SeventyIdleConnectionsHoldSixtyFourUnprovenPlacesUntilTheirDeadline) {
    HostHarness::Options options;
    // Long enough for all seventy to be accepted on a loaded machine under
    // the sanitizers before the first held one is dropped (an idle
    // connection ends at the deadline or the socket's read time-out,
    // whichever comes first).
    options.timeouts.authentication_deadline = std::chrono::milliseconds(10'000);
    options.timeouts.read_timeout = std::chrono::milliseconds(10'000);
    HostHarness h(options);
    ASSERT_TRUE(h.session);
    std::vector<sharing::Socket> idle;
    for (int i = 0; i < 70; ++i) idle.push_back(h.raw_connection());
    // 64 are held by connection threads that have proven nothing; each of
    // the other six, arriving when all 64 places were taken, displaced one
    // that came before it. The held ones are dropped when their handshake
    // deadline passes. None of them ever takes a request place.
    auto closed = [&] {
        std::size_t n = 0;
        for (const auto& socket : idle) n += test::peer_closed(socket, std::chrono::milliseconds(0));
        return n;
    };
    EXPECT_TRUE(eventually([&] { return closed() == 6; }, std::chrono::milliseconds(9'500))) << closed();
    // The displaced ones' threads end on their own time.
    EXPECT_TRUE(eventually([&] { return h.session->live_connections() == 64u; }, std::chrono::milliseconds(5'000)))
        << h.session->live_connections();
    EXPECT_EQ(h.session->proven_connections(), 0u);
    EXPECT_TRUE(eventually([&] { return closed() == 70; }, std::chrono::milliseconds(30'000))) << closed();
    h.expect_serves_next_guest();
}

// Peers that connect and prove nothing, reconnecting as soon as the host
// drops them, until `stop`: `silent` ones send nothing, the others start a
// TLS record and then send one byte of it every 50 ms. `connects` counts
// their connections.
std::vector<std::thread> unproven_peers(std::uint16_t port, int silent, int slow, const std::atomic<bool>& stop,
                                        std::atomic<int>& connects) {
    std::vector<std::thread> peers;
    for (int i = 0; i < silent + slow; ++i) {
        const bool trickles = i >= silent;
        peers.emplace_back([port, trickles, &stop, &connects] {
            while (!stop.load()) {
                auto socket = sharing::connect_ipv4("127.0.0.1", port);
                if (!socket) continue;
                ++connects;
                if (trickles) {
                    // A handshake record announcing 512 bytes.
                    const std::string header("\x16\x03\x01\x02\x00", 5);
                    (void)::send(socket->fd(), header.data(), header.size(), MSG_NOSIGNAL);
                }
                while (!stop.load() && !test::peer_closed(*socket, std::chrono::milliseconds(50))) {
                    if (trickles && ::send(socket->fd(), "\x01", 1, MSG_NOSIGNAL) != 1) break;
                }
            }
        });
    }
    return peers;
}

TEST(HostileGuest, PeersThatProveNothingCannotKeepAGoodGuestOut) {
    // The unproven peers are dropped after 1.5 s for the handshake and the
    // first frame, a wide margin for the good guest's on a loaded machine.
    HostHarness::Options options;
    options.timeouts.authentication_deadline = std::chrono::milliseconds(1'500);
    HostHarness h(options);
    ASSERT_TRUE(h.session);
    std::atomic<bool> stop{false};
    std::atomic<int> connects{0};
    std::vector<std::thread> peers = unproven_peers(h.session->port(), 16, 16, stop, connects);
    struct Join {
        std::atomic<bool>& stop;
        std::vector<std::thread>& peers;
        void now() {
            stop = true;
            for (auto& peer : peers) {
                if (peer.joinable()) peer.join();
            }
        }
        ~Join() { now(); }
    } join{stop, peers};
    EXPECT_TRUE(eventually([&] { return h.session->live_connections() >= 32; }));
    // They are held and dropped and come back all the while (until each has
    // come back twice); the good guest is answered every time.
    int asked = 0, answered = 0;
    std::string failure;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (asked < 10 || (connects.load() < 32 * 3 && std::chrono::steady_clock::now() < give_up)) {
        ++asked;
        auto reply = h.send(*h.guest, Request{request::List{}}, test::stub_answer());
        if (reply && std::holds_alternative<reply::Directory>(*reply)) {
            ++answered;
        } else if (!reply) {
            failure = reply.error().one_line();
        }
    }
    join.now();
    EXPECT_GE(connects.load(), 32 * 3);
    EXPECT_EQ(answered, asked) << failure;
    h.expect_serves_next_guest();
}

TEST(HostileGuest, ControlCharactersOfAPeerNeverReachTheReportUnescaped) {
    LanguageOverrideScope english(Language::English);
    HostHarness h;
    ASSERT_TRUE(h.session);
    auto stream = h.tls_connection();
    ASSERT_TRUE(stream.has_value()) << stream.error().one_line();
    auto proof = sharing::make_device_proof(*stream, *h.guest->device, h.guest->invitation.token, Language::English);
    ASSERT_TRUE(proof.has_value()) << proof.error().one_line();
    ASSERT_TRUE(sharing::write_authentication_frame(*stream, *proof).has_value());
    // A request whose variant name holds an escape sequence and a forged line.
    const std::string request = R"({"\u001b[31mEVIL\nShare request ended. FORGED LINE":null})";
    ASSERT_TRUE(stream->write_all(test::frame_bytes(request)).has_value());
    testing::internal::CaptureStderr();
    EXPECT_TRUE(host_hung_up(*stream));
    ASSERT_TRUE(eventually([&] {
        auto outcome = sharing::pump_host_requests(*h.session, *h.store, std::nullopt, test::stub_answer());
        for (std::string& line : outcome.ended_requests) h.ended_requests.push_back(std::move(line));
        return !h.ended_requests.empty();
    }));
    // The host itself prints nothing; the line handed to the window's owner
    // of standard error is one line with the peer's characters escaped.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(h.ended_requests.size(), 1u);
    const std::string& line = h.ended_requests[0];
    EXPECT_TRUE(line.starts_with("Share request ended. ")) << line;
    for (char c : line) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << line;
    EXPECT_NE(line.find("\\u{1b}[31mEVIL\\nShare request ended. FORGED LINE"), std::string::npos) << line;
}

TEST(HostileGuest, ALargeRequestGivesItsMemoryBackWhenItsConnectionEnds) {
    auto releases = std::make_shared<std::atomic<int>>();
    HostHarness::Options options;
    options.release_memory = [releases] { ++*releases; };
    // Reading and answering 4 MB takes a while on a loaded machine under the
    // sanitizers; the deadlines are not what this test is about.
    options.timeouts.authentication_deadline = std::chrono::seconds(20);
    options.timeouts.request_deadline = std::chrono::seconds(30);
    options.timeouts.read_timeout = std::chrono::seconds(30);
    options.timeouts.write_timeout = std::chrono::seconds(30);
    HostHarness h(options);
    ASSERT_TRUE(h.session);
    auto small = h.send(*h.guest, Request{request::Search{"plan"}}, test::stub_answer());
    ASSERT_FALSE(small.has_value());  // the stand-in refuses searches
    EXPECT_TRUE(eventually([&] { return h.session->live_connections() == 0; }));
    EXPECT_EQ(*releases, 0);
    auto large = h.send(*h.guest, Request{request::Search{std::string(sharing::kReleaseMemoryAfterBytes, 'x')}},
                        test::stub_answer());
    ASSERT_FALSE(large.has_value());
    // The stand-in's refusal, not a connection that broke before the request was read.
    EXPECT_EQ(large.error().message(), small.error().message()) << large.error().one_line();
    EXPECT_TRUE(eventually([&] { return *releases == 1; }, std::chrono::seconds(30)));
}

// A real host with its own request handler, a note "plan.md" in the share,
// and approved members: the harness's guest and further guests of their own
// devices.
class HostileMember : public ::testing::Test {
protected:
    void set_up() {
        ASSERT_TRUE(h.session);
        const auto path = h.shared_folder / "plan.md";
        test::write_all(path, "x");
        auto created = create_note_for_path(*h.store, path.string());
        ASSERT_TRUE(created.has_value()) << created.error().one_line();
        plan = created->id;
        ASSERT_TRUE(save_note_document(*h.store, plan, test::document_of({"Plan #budget"})).has_value());
        approve(*h.guest, 15);
    }

    // Generous waits: these cases are about answers, and megabyte requests
    // on a loaded machine take their time.
    static HostHarness::Options options() {
        HostHarness::Options o;
        o.timeouts.full_grace = std::chrono::milliseconds(5'000);  // guests in a row never turned away
        o.timeouts.read_timeout = o.timeouts.write_timeout = std::chrono::milliseconds(30'000);
        o.timeouts.authentication_deadline = std::chrono::seconds(30);
        o.timeouts.request_deadline = std::chrono::seconds(60);
        o.timeouts.reply_wait = std::chrono::milliseconds(60'000);
        o.release_memory = platform::return_free_memory;  // as the program does
        return o;
    }
    void SetUp() override {
        h.guest_options.read_timeout = std::chrono::milliseconds(60'000);
        h.guest_options.write_timeout = std::chrono::milliseconds(60'000);
        set_up();
    }

    // A guest of a device of its own, approved with the permission bits.
    std::shared_ptr<const sharing::GuestConnection> member(std::int64_t bits) {
        folders.emplace_back();
        auto joined = sharing::parse_invitation(folders.back().path(), h.session->invitation_code());
        EXPECT_TRUE(joined.has_value());
        if (!joined) return nullptr;
        approve(**joined, bits);
        return *joined;
    }
    void approve(const sharing::GuestConnection& guest, std::int64_t bits) {
        auto registered = sharing::register_device(h.session->collaboration(), guest.device->fingerprint());
        ASSERT_TRUE(registered.has_value());
        const std::string handle = "m" + guest.device->fingerprint().substr(0, 8);
        ASSERT_TRUE(sharing::update_member(h.session->collaboration(), registered->member.id, handle, handle,
                                           MemberStatus::Approved, permissions_from_bits(bits))
                        .has_value());
    }
    Result<Reply> ask(const sharing::GuestConnection& guest, Request request) {
        return h.send(guest, std::move(request), sharing::host_request_answer());
    }

    HostHarness h{options()};
    std::list<test::TempDir> folders;
    Uuid plan;
};

std::string error_or_reply(const Result<Reply>& result) {
    return result ? "<reply " + std::to_string(result->index()) + ">" : result.error().one_line();
}

TEST_F(HostileMember, OneEditorsSaveCannotBreakTheListingForEveryone) {
    LanguageOverrideScope english(Language::English);
    auto reader = member(1);
    auto opened = ask(*h.guest, Request{request::Open{{"plan.md"}}});
    ASSERT_TRUE(opened.has_value()) << error_or_reply(opened);
    const std::string revision = std::get<reply::Note>(*opened).note.revision;

    // A note above the size a guest may store is refused and changes nothing.
    const Document oversized = test::document_of({std::string(sharing::kMaxSharedDocumentBytes, 'x')});
    auto refused = ask(*h.guest, Request{request::Save{false, plan, revision, oversized, {}}});
    EXPECT_EQ(error_or_reply(refused), "Shared notes can be up to 4 MB each.");
    EXPECT_EQ(note_by_id(*h.store, plan)->document, test::document_of({"Plan #budget"}));

    // One within it, with 20,000 distinct tags, is stored; every listing
    // carries all of its tags.
    std::string tags;
    for (int i = 0; i < 20'000; ++i) tags += "#t" + std::to_string(i) + " ";
    auto saved = ask(*h.guest, Request{request::Save{false, plan, revision, test::document_of({tags}), {}}});
    ASSERT_TRUE(saved.has_value()) << error_or_reply(saved);
    for (Request request : {Request{request::List{}}, Request{request::Synchronize{}}, Request{request::Search{"t1"}}}) {
        auto answered = ask(*reader, request);
        ASSERT_TRUE(answered.has_value()) << error_or_reply(answered);
        const Directory* directory = std::holds_alternative<reply::Snapshot>(*answered)
                                         ? &std::get<reply::Snapshot>(*answered).snapshot.directory
                                         : &std::get<reply::Directory>(*answered).directory;
        ASSERT_EQ(directory->notes.size(), 1u);
        EXPECT_EQ(directory->notes[0].tags, document_tags(test::document_of({tags}).blocks));
    }
}

TEST_F(HostileMember, AGuestListsEveryTagOfANoteWithItsCountWhateverItsLength) {
    LanguageOverrideScope english(Language::English);
    auto reader = member(1);
    // 300 tags, one of them 100 bytes long and written twice, the long one
    // of letters that take two bytes each.
    std::string text = "#" + std::string(100, 'l') + " #" + std::string(100, 'l') + " ";
    std::string wide = "#";
    for (int i = 0; i < 50; ++i) wide += "\xc3\xa9";
    text += wide + " ";
    for (int i = 0; i < 298; ++i) text += "#t" + std::to_string(i) + " ";
    ASSERT_TRUE(save_note_document(*h.store, plan, test::document_of({text})).has_value());
    auto listed = ask(*reader, Request{request::List{}});
    ASSERT_TRUE(listed.has_value()) << error_or_reply(listed);
    const Directory& directory = std::get<reply::Directory>(*listed).directory;
    ASSERT_EQ(directory.notes.size(), 1u);
    const std::map<std::string, std::uint64_t>& tags = directory.notes[0].tags;
    EXPECT_EQ(tags.size(), 300u);
    EXPECT_EQ(tags.at(std::string(100, 'l')), 2u);
    EXPECT_EQ(tags.at(wide.substr(1)), 1u);
    EXPECT_EQ(tags.at("t297"), 1u);
    EXPECT_EQ(tags, document_tags(test::document_of({text}).blocks));
}

// A `Save` whose document opens `depth` lists.
std::string deep_save(std::size_t depth) {
    return "{\"Save\":{\"id\":\"" + platform::new_uuid_v4().to_string() + "\",\"revision\":\"r\",\"document\":" +
           std::string(depth, '[');
}
// A `SetProfile` with a member the reader does not know, whose value opens `depth` lists.
std::string deep_unknown_member(std::size_t depth) {
    return "{\"SetProfile\":{\"display_name\":\"a\",\"handle\":\"a\",\"more\":" + std::string(depth, '[');
}

// The bytes the allocator holds from the system: its heaps and its blocks
// of their own.
std::size_t allocator_bytes() {
    const struct mallinfo2 info = ::mallinfo2();
    return info.arena + info.hblkhd;
}

// A refused request costs the host its frame while it is read; afterwards
// the host's allocator holds no more than before. (Once a buffer of some
// megabytes has been freed in a connection thread's heap, the allocator
// keeps it there for good: giving free memory back does not reach the top
// of a thread's heap.) The frames are made before the first count and sent
// as they are, so the guest's side adds nothing.
TEST_F(HostileMember, RefusedLargeSearchesAndOpensLeaveNoMemoryWithTheHost) {
#ifdef DOVU_SANITIZED
    GTEST_SKIP() << "the sanitizer's allocator does not report through mallinfo2";
#endif
    LanguageOverrideScope english(Language::English);
    // Plain texts, and texts that are all escapes (read, they are decoded).
    struct Case {
        std::string frame;
        std::string refusal;
    };
    const std::string search_refusal = "Search text can be up to 200 characters.";
    const std::string open_refusal = "Choose a path relative to the shared folder.";
    const std::vector<Case> cases = {
        {test::frame_bytes(write_request(Request{request::Search{std::string(30'000'000, 'x')}})), search_refusal},
        {test::frame_bytes(write_request(Request{request::Open{{std::string(10'000'000, 'y')}}})), open_refusal},
        {test::frame_bytes(write_request(Request{request::Search{std::string(15'000'000, '"')}})), search_refusal},
        {test::frame_bytes(write_request(Request{request::Open{{"a", std::string(5'000'000, '\\')}}})), open_refusal},
        // Frames nested deeper than any reader goes (they end the connection).
        {test::frame_bytes(deep_save(1'000'000)), ""},
        {test::frame_bytes("{\"Search\":" + std::string(30'000'000, '[')), ""},
        {test::frame_bytes(deep_unknown_member(30'000'000)), ""},
    };
    auto send = [&](const std::string& frame) {
        return h.with_pump([&]() -> std::string {
            auto stream = h.tls_connection();
            if (!stream) return stream.error().one_line();
            auto proof = sharing::make_device_proof(*stream, *h.guest->device, h.guest->invitation.token,
                                                    Language::English);
            if (!proof) return proof.error().one_line();
            if (auto sent = sharing::write_authentication_frame(*stream, *proof); !sent) return sent.error().one_line();
            if (auto sent = stream->write_all(frame); !sent) return sent.error().one_line();
            auto reply = sharing::read_reply_frame(*stream);
            if (!reply) return "";  // a frame that does not read ends the connection without a reply
            const auto* refused = std::get_if<reply::Error>(&*reply);
            return refused != nullptr ? refused->text : "<reply " + std::to_string(reply->index()) + ">";
        }, sharing::host_request_answer());
    };
    // The host's own first allocations (its thread, TLS) come before the count.
    EXPECT_EQ(send(test::frame_bytes(write_request(Request{request::Search{"x"}}))), "<reply 1>");
    ASSERT_TRUE(eventually([&] { return h.session->live_connections() == 0; })) << "the first connection's end";
    platform::return_free_memory();
    const std::size_t before = allocator_bytes();
    for (int round = 0; round < 6; ++round) {
        for (std::size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE("round " + std::to_string(round) + ", request " + std::to_string(i));
            EXPECT_EQ(send(cases[i].frame), cases[i].refusal);
        }
    }
    // A connection gives memory back before it leaves the live ones.
    ASSERT_TRUE(eventually([&] { return h.session->live_connections() == 0; }, std::chrono::seconds(30)))
        << "the last connection's end";
    EXPECT_LE(allocator_bytes(), before + (8 << 20))
        << "held before the rounds: " << before << ", after: " << allocator_bytes();
}

TEST_F(HostileMember, AReadersBurstOfHugeSearchesLeavesTheOtherGuestsServed) {
    LanguageOverrideScope english(Language::English);
    auto reader = member(1);
    // A megabyte of a letter that grows when lower-cased.
    std::string huge;
    for (int i = 0; i < 500'000; ++i) huge += "\xc4\xb0";
    std::atomic<int> refused{0};
    std::atomic<int> other{0};
    std::mutex mutex;
    std::vector<std::string> others;
    std::vector<std::thread> burst;
    for (int t = 0; t < 7; ++t) {
        burst.emplace_back([&, reader] {
            for (int i = 0; i < 3; ++i) {
                auto reply = sharing::send_guest_request(*reader, Request{request::Search{huge}}, h.guest_options);
                if (!reply && reply.error().one_line() == "Search text can be up to 200 characters.") {
                    ++refused;
                } else {
                    std::lock_guard lock(mutex);
                    others.push_back(error_or_reply(reply));
                    ++other;
                }
            }
        });
    }
    // Beside the burst the good guest is answered every time.
    int answered = 0;
    for (int i = 0; i < 10; ++i) {
        auto listed = ask(*h.guest, Request{request::List{}});
        answered += listed.has_value() && std::holds_alternative<reply::Directory>(*listed);
    }
    EXPECT_TRUE(test::eventually([&] {
        sharing::pump_host_requests(*h.session, *h.store, std::nullopt);
        return refused + other >= 21;
    }, std::chrono::seconds(60))) << "of the burst's 21 requests " << refused.load() << " were refused and " << other.load()
                                  << " ended otherwise";
    for (auto& thread : burst) thread.join();
    EXPECT_EQ(answered, 10);
    EXPECT_EQ(refused, 21) << testing::PrintToString(others);
}

TEST_F(HostileMember, ANewDeviceBeyondAHundredWaitingIsToldSo) {
    LanguageOverrideScope english(Language::English);
    for (std::size_t i = 0; i < sharing::kMaxPendingMembers; ++i) {
        ASSERT_TRUE(sharing::register_device(h.session->collaboration(), test::new_fingerprint()).has_value());
    }
    folders.emplace_back();
    auto newcomer = sharing::parse_invitation(folders.back().path(), h.session->invitation_code());
    ASSERT_TRUE(newcomer.has_value());
    auto membership = h.with_pump([&] { return sharing::fetch_membership(**newcomer, h.guest_options); },
                                  sharing::host_request_answer());
    ASSERT_FALSE(membership.has_value());
    EXPECT_EQ(membership.error().one_line(), "Too many devices are waiting for approval. Try again later.");
    // Members already known are served as before.
    auto listed = ask(*h.guest, Request{request::List{}});
    EXPECT_TRUE(listed.has_value()) << error_or_reply(listed);
}

}  // namespace
}  // namespace dovu
