// The host's threads, queue, token and pump, and the guest exchange, over
// real TLS on 127.0.0.1 with a stand-in answer for the request handler.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "sharing/collaboration/members.hpp"
#include "sharing/hosting_support.hpp"

namespace dovu {
namespace {

using sharing::AcceptAttempt;
using sharing::AcceptFault;
using sharing::GuestRequestAnswer;
using sharing::HostSession;
using test::eventually;
using test::HostHarness;
using test::stub_answer;

TEST(Hosting, ARequestTravelsThroughThePumpAndBack) {
    HostHarness h;
    ASSERT_TRUE(h.session);
    EXPECT_EQ(h.session->endpoint(), "127.0.0.1:" + std::to_string(h.session->port()));
    EXPECT_NE(h.session->port(), 0);
    EXPECT_EQ(h.guest->invitation.endpoint, h.session->endpoint());

    auto reply = h.send(*h.guest, Request{request::List{}}, stub_answer());
    ASSERT_TRUE(reply.has_value()) << reply.error().one_line();
    ASSERT_TRUE(std::holds_alternative<reply::Directory>(*reply));
    EXPECT_EQ(std::get<reply::Directory>(*reply).directory.alias, h.guest->device->fingerprint());
    EXPECT_TRUE(h.changed);

    // A refusal arrives as a failure with exactly the host's text.
    auto refused = h.send(*h.guest, Request{request::Search{"x"}}, stub_answer());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().one_line(), "Waiting for the host to approve access.");

    // On the wire: the guest's two frames, the reply, then the host's
    // close_notify.
    const bool closed_cleanly = h.with_pump([&] {
        auto stream = h.tls_connection();
        if (!stream) return false;
        auto proof = sharing::make_device_proof(*stream, *h.guest->device, h.guest->invitation.token, Language::English);
        if (!proof || !sharing::write_authentication_frame(*stream, *proof) ||
            !sharing::write_request_frame(*stream, Request{request::List{}})) {
            return false;
        }
        auto answer = sharing::read_reply_frame(*stream);
        char byte = 0;
        auto after = stream->read_some(&byte, 1, Clock::time_point::max());
        return answer && std::holds_alternative<reply::Directory>(*answer) && after && *after == 0 &&
               stream->close_notify_received();
    }, stub_answer());
    EXPECT_TRUE(closed_cleanly);
}

TEST(Hosting, AKoreanGuestIsAnsweredInKoreanAndTheHostsLanguageIsLeftAlone) {
    HostHarness h;
    ASSERT_TRUE(h.session);
    ASSERT_FALSE(language_override().has_value());
    auto refused = h.with_pump([&] {
        LanguageOverrideScope korean(Language::Korean);  // the guest's own language
        return sharing::send_guest_request(*h.guest, Request{request::Search{"x"}}, h.guest_options);
    }, stub_answer());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(),
              translate_in(Language::Korean, "sharing.waiting_for_the_host_to_approve_access"));
    EXPECT_NE(refused.error().message(),
              translate_in(Language::English, "sharing.waiting_for_the_host_to_approve_access"));
    EXPECT_FALSE(language_override().has_value());

    // The connection thread's own refusals follow the guest's language too.
    auto wrong = std::make_shared<sharing::GuestConnection>(*h.guest);
    wrong->invitation.token.back() = wrong->invitation.token.back() == 'a' ? 'b' : 'a';
    auto invalid = h.with_pump([&] {
        LanguageOverrideScope korean(Language::Korean);
        return sharing::send_guest_request(*wrong, Request{request::List{}}, h.guest_options);
    }, stub_answer());
    ASSERT_FALSE(invalid.has_value());
    EXPECT_EQ(invalid.error().message(), translate_in(Language::Korean, "sharing.invalid_invitation"));
}

TEST(Hosting, WithoutAPumpTheGuestGetsItsTimeOutAndTheHostGivesUp) {
    {
        // The guest stops waiting first: its read time-out.
        HostHarness h;
        ASSERT_TRUE(h.session);
        h.guest_options.read_timeout = std::chrono::milliseconds(300);
        auto reply = sharing::send_guest_request(*h.guest, Request{request::List{}}, h.guest_options);
        ASSERT_FALSE(reply.has_value());
        EXPECT_EQ(reply.error().kind(), ErrorKind::timed_out) << reply.error().one_line();
    }
    {
        // The host stops waiting first: the connection ends without a reply.
        HostHarness::Options options;
        options.timeouts.reply_wait = std::chrono::milliseconds(200);
        HostHarness h(options);
        ASSERT_TRUE(h.session);
        auto reply = sharing::send_guest_request(*h.guest, Request{request::List{}}, h.guest_options);
        ASSERT_FALSE(reply.has_value());
        EXPECT_EQ(reply.error().one_line(), sharing::unexpected_end_error().one_line());
        // The request stays queued until a poll drops its dead reply.
        auto calls = std::make_shared<std::atomic<int>>();
        sharing::pump_host_requests(*h.session, *h.store, std::nullopt, stub_answer(calls));
        EXPECT_EQ(*calls, 1);
        EXPECT_EQ(h.session->queue().size(), 0u);
    }
}

// A guest's failures to reach the host, in the words a person is shown: in
// the guest's own language, a time-out without the program's inner words, a
// certificate that is not the invitation's with the TLS library's reason.
TEST(Hosting, AGuestThatCannotReachItsHostIsToldSoInItsLanguage) {
    HostHarness h;
    ASSERT_TRUE(h.session);
    HostHarness other;
    ASSERT_TRUE(other.session);
    // Trusts the other host's certificate, at this host's address.
    auto misled = std::make_shared<sharing::GuestConnection>(*h.guest);
    misled->client = other.guest->client;
    for (const Language language : {Language::English, Language::Korean}) {
        SCOPED_TRACE(std::string(language_code(language)));
        LanguageOverrideScope guest_language(language);
        const std::string_view unreached = translate_in(language, "transport.could_not_connect_to_the_host");

        h.guest_options.read_timeout = std::chrono::milliseconds(300);
        auto silent = sharing::send_guest_request(*h.guest, Request{request::List{}}, h.guest_options);
        ASSERT_FALSE(silent.has_value());
        EXPECT_EQ(silent.error().kind(), ErrorKind::timed_out);
        EXPECT_EQ(silent.error().one_line(), unreached);
        (void)h.session->queue().take();  // the request nobody answered

        auto wrong = sharing::send_guest_request(*misled, Request{request::List{}}, h.guest_options);
        ASSERT_FALSE(wrong.has_value());
        EXPECT_EQ(wrong.error().message(), unreached);
        EXPECT_NE(wrong.error().one_line().find("certificate verification failed"), std::string::npos)
            << wrong.error().one_line();
    }
}

// Eight proven guests whose requests wait in the queue, nobody pumping.
std::vector<std::future<Result<Reply>>> eight_waiting_guests(HostHarness& h) {
    std::vector<std::future<Result<Reply>>> waiting;
    for (int i = 0; i < 8; ++i) {
        waiting.push_back(std::async(std::launch::async, [guest = h.guest, options = h.guest_options] {
            return sharing::send_guest_request(*guest, Request{request::List{}}, options);
        }));
    }
    EXPECT_TRUE(eventually([&] { return h.session->queue().size() == 8 && h.session->proven_connections() == 8; }));
    return waiting;
}

TEST(Hosting, OfNineProvenGuestsTheNinthIsToldToReconnect) {
    HostHarness h;
    ASSERT_TRUE(h.session);
    auto waiting = eight_waiting_guests(h);
    auto ninth = sharing::send_guest_request(*h.guest, Request{request::List{}}, h.guest_options);
    ASSERT_FALSE(ninth.has_value());
    EXPECT_EQ(ninth.error().one_line(), "Reconnect to the host.");
    EXPECT_EQ(h.session->proven_connections(), 8u);

    // Once they are answered, the next guest is served.
    auto calls = std::make_shared<std::atomic<int>>();
    for (auto& w : waiting) {
        EXPECT_TRUE(eventually([&] {
            sharing::pump_host_requests(*h.session, *h.store, std::nullopt, stub_answer(calls));
            return w.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready;
        }, std::chrono::seconds(60))) << "a waiting guest was not answered; the handler was called " << calls->load() << " times";
        EXPECT_TRUE(w.get().has_value());
    }
    auto reply = h.send(*h.guest, Request{request::List{}}, stub_answer());
    EXPECT_TRUE(reply.has_value()) << reply.error().one_line();
}

TEST(Hosting, TheWaitForARequestPlaceRunsOnTheHostsClock) {
    // A minute on the host's clock passes in no real time: the ninth guest is
    // told to reconnect long before its own read time-out.
    ManualClock manual;
    HostHarness::Options options;
    options.clock = manual.clock();
    options.timeouts.full_grace = std::chrono::minutes(1);
    HostHarness h(options);
    ASSERT_TRUE(h.session);
    auto waiting = eight_waiting_guests(h);
    h.guest_options.read_timeout = std::chrono::milliseconds(20'000);
    auto ninth = sharing::send_guest_request(*h.guest, Request{request::List{}}, h.guest_options);
    ASSERT_FALSE(ninth.has_value());
    EXPECT_EQ(ninth.error().one_line(), "Reconnect to the host.");
    h.session.reset();  // the waiting guests learn the host went away
    for (auto& w : waiting) EXPECT_FALSE(w.get().has_value());
}

// How long stopping a host may take on a busy machine: it wakes its accept
// thread, ends its connections and joins its threads, which takes
// milliseconds.
constexpr std::chrono::seconds kStopBound{5};
// The accept thread's wait for a connection in the tests of stopping: a
// stop that does not wake it ends only after this, long past the bound but
// well within the test's own time limit.
constexpr std::chrono::seconds kUnwokenWait{20};

// Runs `stop` (which ends a host) on a thread of its own and says whether it
// ended within kStopBound; either way it waits for `stop` to end.
::testing::AssertionResult stops_in_time(const std::function<void()>& stop) {
    std::promise<void> done;
    std::future<void> ended = done.get_future();
    std::thread stopping([&] {
        stop();
        done.set_value();
    });
    const auto started = std::chrono::steady_clock::now();
    const bool in_time = ended.wait_for(kStopBound) == std::future_status::ready;
    stopping.join();
    if (in_time) return ::testing::AssertionSuccess();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    return ::testing::AssertionFailure() << "stopping the host took " << took.count() << " ms, more than "
                                         << kStopBound.count() << " s: its accept thread waited out its wait";
}

TEST(Hosting, StoppingClosesThePortAtOnceAndLeavesNoThread) {
    std::uint16_t port = 0;
    std::future<Result<Reply>> waiting;
    std::vector<sharing::Socket> idle;
    {
        HostHarness::Options options;
        options.timeouts.authentication_deadline = std::chrono::milliseconds(20'000);
        options.timeouts.reply_wait = std::chrono::milliseconds(20'000);
        options.timeouts.idle_accept_wait = kUnwokenWait;
        HostHarness h(options);
        ASSERT_TRUE(h.session);
        port = h.session->port();
        // One guest mid-request (queued, never pumped) and two idle connections.
        auto guest = h.guest;
        auto guest_options = h.guest_options;
        guest_options.read_timeout = std::chrono::milliseconds(20'000);
        waiting = std::async(std::launch::async, [guest, guest_options] {
            return sharing::send_guest_request(*guest, Request{request::List{}}, guest_options);
        });
        ASSERT_TRUE(eventually([&] { return h.session->queue().size() == 1; }));
        idle.push_back(h.raw_connection());
        idle.push_back(h.raw_connection());
        ASSERT_TRUE(eventually([&] { return h.session->live_connections() == 3; }));
        // (A new connection thread bears its parent's name until its parent names it.)
        EXPECT_TRUE(eventually([] {
            return test::threads_named("dovu host") == 1 && test::threads_named("dovu guest req") == 3;
        }));

        EXPECT_TRUE(stops_in_time([&] { h.session.reset(); }));
    }
    // The port is closed at once.
    EXPECT_FALSE(sharing::connect_ipv4("127.0.0.1", port, std::chrono::milliseconds(500)).has_value());
    // The waiting guest learns the host went away; the idle ones are cut.
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_FALSE(waiting.get().has_value());
    for (const auto& socket : idle) EXPECT_TRUE(test::peer_closed(socket, std::chrono::milliseconds(1'000)));
    // Every thread of the host has ended (a connection thread's last step
    // after it left the live count is its own exit).
    EXPECT_TRUE(eventually([&] { return test::threads_named("dovu ") == 0; }));
}

// An idle host's accept thread sleeps until a guest connects or hosting
// stops, however long its idle wait: each of the two ends the wait at once.
TEST(Hosting, AnIdleAcceptThreadWakesForAGuestAndForTheStop) {
    HostHarness::Options options;
    options.timeouts.idle_accept_wait = kUnwokenWait;
    options.timeouts.accept_poll = kUnwokenWait;
    HostHarness h(options);
    ASSERT_TRUE(h.session);
    for (int i = 0; i < 2; ++i) {
        auto reply = h.send(*h.guest, Request{request::List{}}, stub_answer());
        EXPECT_TRUE(reply.has_value()) << "request " << i << ": " << reply.error().one_line();
    }
    EXPECT_TRUE(stops_in_time([&] { h.session.reset(); }));
    EXPECT_TRUE(eventually([] { return test::threads_named("dovu host") == 0; }));
}

TEST(Hosting, TheAcceptThreadBearsItsNameAsSoonAsHostingHasStarted) {
    // Whoever counts the host's threads right after hosting starts (or
    // stops) finds it under its name, however late it first runs. Several
    // rounds, as the thread's first turn comes at a different moment each.
    test::TempDir data;
    test::TempDir folder;
    const auto shared = std::filesystem::canonical(folder.path());
    for (int round = 0; round < 20; ++round) {
        auto session = sharing::start_hosting(data.path(), shared, "Team notes", "127.0.0.1", 0);
        ASSERT_TRUE(session.has_value()) << session.error().one_line();
        EXPECT_EQ(test::threads_named("dovu host"), 1u) << "round " << round;
        session->reset();
        // Joined, the thread may still be listed for a moment: the kernel
        // wakes the joiner before it takes the ended thread off the list.
        EXPECT_TRUE(test::eventually([] { return test::threads_named("dovu host") == 0; }))
            << "the ended accept thread still listed after 5 s, round " << round;
    }
}

TEST(Hosting, EightConnectionThreadsWaitForTheNextGuestsAndEndWithHosting) {
    // The burst's twelve must all be held at once, also on a loaded machine
    // under the sanitizers; they end when they hang up, not at the deadline.
    HostHarness::Options options;
    options.timeouts.authentication_deadline = std::chrono::seconds(20);
    options.timeouts.read_timeout = std::chrono::seconds(20);
    HostHarness h(options);
    ASSERT_TRUE(h.session);
    {
        std::vector<sharing::Socket> burst;
        for (int i = 0; i < 12; ++i) burst.push_back(h.raw_connection());
        ASSERT_TRUE(eventually([&] {
            return h.session->live_connections() == 12 && test::threads_named("dovu guest req") == 12;
        }));
    }  // the burst hangs up
    ASSERT_TRUE(eventually([&] { return h.session->live_connections() == 0; }));
    // Eight of the twelve threads stay for the next guests, the rest end.
    EXPECT_TRUE(eventually([] { return test::threads_named("dovu guest req") == 8; }));
    for (int i = 0; i < 3; ++i) {
        auto reply = h.send(*h.guest, Request{request::List{}}, stub_answer());
        EXPECT_TRUE(reply.has_value()) << reply.error().one_line();
    }
    EXPECT_EQ(test::threads_named("dovu guest req"), 8u);
    h.session.reset();
    // Each thread's last step after it left the thread count is its own exit.
    EXPECT_TRUE(eventually([] { return test::threads_named("dovu guest req") == 0; }));
}

TEST(Hosting, RenewalRefusesTheOldCodeAndARequestQueuedBeforeIt) {
    HostHarness h;
    ASSERT_TRUE(h.session);
    const std::string old_code = h.session->invitation_code();
    const std::string old_token = h.session->identity().token;

    auto calls = std::make_shared<std::atomic<int>>();
    auto guest = h.guest;
    auto options = h.guest_options;
    auto queued = std::async(std::launch::async, [guest, options] {
        return sharing::send_guest_request(*guest, Request{request::List{}}, options);
    });
    ASSERT_TRUE(eventually([&] { return h.session->queue().size() == 1; }));

    ASSERT_TRUE(sharing::renew_invitation(*h.session).has_value());
    EXPECT_NE(h.session->invitation_code(), old_code);
    EXPECT_NE(h.session->identity().token, old_token);
    // The identity file holds the new token.
    EXPECT_NE(test::read_all(h.session->identity_path()).find(h.session->identity().token), std::string::npos);

    // The request queued before the renewal is refused without reaching the handler.
    EXPECT_TRUE(eventually([&] {
        sharing::pump_host_requests(*h.session, *h.store, std::nullopt, stub_answer(calls));
        return queued.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready;
    }, std::chrono::seconds(60))) << "the request queued before the renewal got no answer";
    auto refused = queued.get();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().one_line(), "The invitation code is invalid.");
    EXPECT_EQ(*calls, 0);

    // The old code is refused; the new one is served.
    auto old_guest = h.join(old_code);
    auto with_old = h.send(*old_guest, Request{request::List{}}, stub_answer(calls));
    ASSERT_FALSE(with_old.has_value());
    EXPECT_EQ(with_old.error().one_line(), "The invitation code is invalid.");
    auto new_guest = h.join(h.session->invitation_code());
    auto with_new = h.send(*new_guest, Request{request::List{}}, stub_answer(calls));
    EXPECT_TRUE(with_new.has_value()) << with_new.error().one_line();
    EXPECT_EQ(*calls, 1);
}

// ---- The pump without the network -------------------------------------------

struct Queued {
    sharing::ReplyReceiver receiver;
};

Queued queue_request(HostSession& session, Request request, sharing::HostToken token = nullptr,
                     Language language = Language::English) {
    auto channel = sharing::make_reply_channel();
    sharing::PendingRequest pending{std::move(request), std::string(64, 'a'),
                                    token ? token : session.token_lock().current(), language,
                                    std::move(channel.sender)};
    EXPECT_TRUE(session.queue().offer(std::move(pending)));
    return Queued{std::move(channel.receiver)};
}

TEST(RequestQueue, WakeUpFollowsEachQueuedRequestAndEndsWithClose) {
    sharing::RequestQueue queue(2);
    int woken = 0;
    queue.set_wakeup([&] { ++woken; });
    auto offer = [&] {
        auto channel = sharing::make_reply_channel();
        return queue.offer(sharing::PendingRequest{Request{request::List{}}, "f", nullptr, Language::English,
                                                   std::move(channel.sender)});
    };
    EXPECT_TRUE(offer());
    EXPECT_TRUE(offer());
    EXPECT_EQ(woken, 2);
    // A refused request (the queue is full) wakes nobody.
    EXPECT_FALSE(offer());
    EXPECT_EQ(woken, 2);
    ASSERT_TRUE(queue.take().has_value());
    EXPECT_TRUE(offer());
    EXPECT_EQ(woken, 3);
    // Closed, the queue never calls it again, nor takes a new one.
    queue.close();
    EXPECT_FALSE(offer());
    queue.set_wakeup([&] { woken += 100; });
    EXPECT_FALSE(offer());
    EXPECT_EQ(woken, 3);
}

// The stub answer, each taking `cost` of the host's time on the test clock.
GuestRequestAnswer taking(ManualClock& manual, std::chrono::milliseconds cost,
                          const std::shared_ptr<std::atomic<int>>& calls) {
    return [&manual, cost, calls](HostSession& s, Store& st, const std::optional<Uuid>& e, std::string_view f,
                                  Language l, Request r, bool& c) {
        manual.advance(cost);
        return stub_answer(calls)(s, st, e, f, l, std::move(r), c);
    };
}

TEST(RequestPump, TakesAtMostEightPerPollAndAnswersEachOnItsChannel) {
    HostHarness h;
    ASSERT_TRUE(h.session);
    // The queue holds 8; the ninth offer is refused and its channel dropped.
    std::vector<Queued> queued;
    for (int i = 0; i < 8; ++i) queued.push_back(queue_request(*h.session, Request{request::List{}}));
    {
        auto channel = sharing::make_reply_channel();
        EXPECT_FALSE(h.session->queue().offer(sharing::PendingRequest{
            Request{request::List{}}, "f", h.session->token_lock().current(), Language::English,
            std::move(channel.sender)}));
        EXPECT_FALSE(channel.receiver.wait(Clock::system(), std::chrono::milliseconds(1'000)).has_value());
    }
    auto calls = std::make_shared<std::atomic<int>>();
    auto outcome = sharing::pump_host_requests(*h.session, *h.store, std::nullopt, stub_answer(calls));
    EXPECT_TRUE(outcome.changed);
    EXPECT_FALSE(outcome.hosting_stopped);
    EXPECT_EQ(*calls, 8);
    for (auto& q : queued) {
        auto reply = q.receiver.wait(Clock::system(), std::chrono::milliseconds(0));
        ASSERT_TRUE(reply.has_value());
        EXPECT_TRUE(std::holds_alternative<reply::Directory>(reply->reply));
    }

    // Ten waiting: eight now, two at the next poll.
    queued.clear();
    for (int i = 0; i < 8; ++i) queued.push_back(queue_request(*h.session, Request{request::Membership{}}));
    sharing::pump_host_requests(*h.session, *h.store, std::nullopt, stub_answer(calls));
    for (int i = 0; i < 2; ++i) queued.push_back(queue_request(*h.session, Request{request::Membership{}}));
    *calls = 0;
    outcome = sharing::pump_host_requests(*h.session, *h.store, std::nullopt, stub_answer(calls));
    EXPECT_EQ(*calls, 2);
    EXPECT_FALSE(outcome.changed);  // Done answers changed nothing
}

TEST(RequestPump, OnePollStopsTakingRequestsOnceItsBudgetIsSpent) {
    ManualClock manual;
    HostHarness::Options options;
    options.clock = manual.clock();
    options.timeouts.pump_budget = std::chrono::milliseconds(100);
    HostHarness h(options);
    ASSERT_TRUE(h.session);
    std::vector<Queued> queued;
    for (int i = 0; i < 8; ++i) queued.push_back(queue_request(*h.session, Request{request::Membership{}}));
    // Each request takes 40 ms of the host's time: three fit into the 100 ms
    // (the third starts at 80 ms), the rest wait for the next polls.
    auto calls = std::make_shared<std::atomic<int>>();
    GuestRequestAnswer slow = taking(manual, std::chrono::milliseconds(40), calls);
    sharing::pump_host_requests(*h.session, *h.store, std::nullopt, slow);
    EXPECT_EQ(*calls, 3);
    EXPECT_EQ(h.session->queue().size(), 5u);
    sharing::pump_host_requests(*h.session, *h.store, std::nullopt, slow);
    sharing::pump_host_requests(*h.session, *h.store, std::nullopt, slow);
    EXPECT_EQ(*calls, 8);
    for (auto& q : queued) EXPECT_TRUE(q.receiver.wait(Clock::system(), std::chrono::milliseconds(0)).has_value());

    // However long one request takes, each poll handles at least one.
    queued.push_back(queue_request(*h.session, Request{request::Membership{}}));
    GuestRequestAnswer very_slow = taking(manual, std::chrono::seconds(5), calls);
    sharing::pump_host_requests(*h.session, *h.store, std::nullopt, very_slow);
    EXPECT_EQ(*calls, 9);
}

// Guests' requests never hold the host's window past a frame: with the
// session's own budget, eight queued requests of 3 ms each are spread over
// several polls, each poll's share ending within 16 ms.
TEST(RequestPump, APollOfTheDefaultBudgetEndsWithinAFrame) {
    ManualClock manual;
    HostHarness::Options options;
    options.clock = manual.clock();
    HostHarness h(options);
    ASSERT_TRUE(h.session);
    std::vector<Queued> queued;
    for (int i = 0; i < 8; ++i) queued.push_back(queue_request(*h.session, Request{request::Membership{}}));
    auto calls = std::make_shared<std::atomic<int>>();
    GuestRequestAnswer slow = taking(manual, std::chrono::milliseconds(3), calls);
    int polls = 0;
    while (*calls < 8 && polls < 8) {
        const Clock::time_point start = manual.clock().now();
        sharing::pump_host_requests(*h.session, *h.store, std::nullopt, slow);
        ++polls;
        EXPECT_LE(manual.clock().now() - start, std::chrono::milliseconds(16)) << "poll " << polls;
    }
    EXPECT_EQ(*calls, 8);
    EXPECT_GT(polls, 1);
    for (auto& q : queued) EXPECT_TRUE(q.receiver.wait(Clock::system(), std::chrono::milliseconds(0)).has_value());
}

TEST(RequestPump, AFailureIsAnErrorReplyOfItsOutermostMessageOnly) {
    HostHarness h;
    ASSERT_TRUE(h.session);
    auto q = queue_request(*h.session, Request{request::List{}});
    GuestRequestAnswer failing = [](HostSession&, Store&, const std::optional<Uuid>&, std::string_view, Language,
                                    Request, bool&) -> Result<Reply> {
        return fail(Error("deep cause").with_context(std::string(translate("sharing.could_not_open_the_shared_folder"))));
    };
    auto outcome = sharing::pump_host_requests(*h.session, *h.store, std::nullopt, failing);
    auto reply = q.receiver.wait(Clock::system(), std::chrono::milliseconds(0));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->reply, (Reply{reply::Error{"Could not open the shared folder."}}));
    EXPECT_TRUE(outcome.failed_answers.empty());  // a text of the host's own is no fault to report
}

// One request of every kind, with the host's database failing under it (a
// table gone, a write the database refuses) or its answer failing with a
// library's or a conversion's words: the guest reads only the host's own text
// for that kind of request, in the guest's language, and the inner words go
// to the host's standard error, escaped.
TEST(RequestPump, AGuestReadsOnlyTheHostsOwnWordsWhateverFailsInside) {
    const Uuid some = Uuid::from_bytes(std::array<std::uint8_t, 16>{1, 2, 3});
    struct Case {
        Request request;
        const char* key;
    };
    const std::vector<Case> kinds = {
        {request::Membership{}, "transport.could_not_read_the_shared_member_information"},
        {request::SetProfile{"Lee", "lee"}, "sharing.could_not_save_member_settings"},
        {request::List{}, "sharing.could_not_read_the_shared_notes_list"},
        {request::Synchronize{}, "sharing.could_not_sync_the_shared_notes"},
        {request::Search{"x"}, "sharing.could_not_search_shared_notes"},
        {request::Open{{"a.md"}}, "sharing.could_not_open_the_shared_note"},
        {request::OpenExisting{some}, "sharing.could_not_open_the_shared_note"},
        {request::Save{false, some, "r", {}, {}}, "sharing.could_not_save_the_shared_note"},
        {request::Image{some, {}}, "sharing.could_not_open_the_attached_image"},
        {request::Delete{some}, "sharing.could_not_delete_the_shared_note"},
        {request::Comments{some}, "sharing.could_not_read_comments_on_the_shared_note"},
        {request::AddComment{some, 0, std::nullopt, std::nullopt, std::nullopt, "hi"}, "sharing.could_not_add_the_comment"},
        {request::ResolveComment{some, some, true}, "sharing.could_not_change_the_comment_resolution_status"},
        {request::Notifications{}, "sharing.could_not_read_the_notifications"},
        {request::ActivityInbox{}, "sharing.could_not_load_shared_activity"},
        {request::MarkNotificationRead{some}, "sharing.could_not_change_the_notification_s_read_status"},
    };
    ASSERT_EQ(kinds.size(), std::variant_size_v<Request>);
    const std::string fingerprint(64, 'a');  // the device of queue_request
    // Answers the one queued request and gives back its reply's text.
    auto answered = [](HostHarness& h, Request request, Language language, const GuestRequestAnswer* answer,
                       std::vector<std::string>& lines) -> std::string {
        auto q = queue_request(*h.session, std::move(request), nullptr, language);
        for (int poll = 0; poll < 20; ++poll) {
            auto outcome = answer ? sharing::pump_host_requests(*h.session, *h.store, std::nullopt, *answer)
                                  : sharing::pump_host_requests(*h.session, *h.store, std::nullopt);
            for (std::string& line : outcome.failed_answers) lines.push_back(std::move(line));
            if (auto reply = q.receiver.wait(Clock::system(), std::chrono::milliseconds(0))) {
                const auto* error = std::get_if<reply::Error>(&reply->reply);
                return error ? error->text : "<not an Error reply>";
            }
        }
        return "<no reply within 20 polls>";
    };
    auto approve = [&](HostHarness& h) {
        auto registered = sharing::register_device(h.session->collaboration(), fingerprint);
        ASSERT_TRUE(registered.has_value()) << registered.error().one_line();
        ASSERT_TRUE(sharing::update_member(h.session->collaboration(), registered->member.id, "Lee", "lee",
                                           MemberStatus::Approved, permissions_from_bits(15))
                        .has_value());
    };
    auto expect_hosts_words = [](const std::string& text, Language language, const char* key,
                                 const std::vector<std::string>& inner) {
        EXPECT_EQ(text, translate_in(language, key));
        for (const std::string& word : inner) EXPECT_EQ(text.find(word), std::string::npos) << text;
    };

    for (const Language language : {Language::English, Language::Korean}) {
        SCOPED_TRACE(std::string(language_code(language)));
        // The database refuses the write of a profile, and the comments a
        // search looks through are gone.
        {
            HostHarness h;
            ASSERT_TRUE(h.session);
            approve(h);
            ASSERT_TRUE(h.session->collaboration()
                            .connection()
                            .execute("CREATE TRIGGER refuse_members BEFORE UPDATE ON members "
                                     "BEGIN SELECT RAISE(ABORT, 'injected disk I/O error\x1b[31m'); END;"
                                     "ALTER TABLE comments RENAME TO comments_gone;")
                            .has_value());
            std::vector<std::string> lines;
            expect_hosts_words(answered(h, kinds[1].request, language, nullptr, lines), language, kinds[1].key,
                               {"injected", "I/O"});
            expect_hosts_words(answered(h, kinds[4].request, language, nullptr, lines), language, kinds[4].key,
                               {"comments", "table"});
            ASSERT_EQ(lines.size(), 2u);
            EXPECT_NE(lines[0].find("injected disk I/O error"), std::string::npos) << lines[0];
            EXPECT_EQ(lines[0].find('\x1b'), std::string::npos) << "the host's line is escaped";
            EXPECT_NE(lines[1].find("comments"), std::string::npos) << lines[1];
        }
        // The devices table is gone: every request fails as its device is
        // registered, before the request itself is looked at.
        {
            HostHarness h;
            ASSERT_TRUE(h.session);
            approve(h);
            ASSERT_TRUE(h.session->collaboration().connection().execute("ALTER TABLE devices RENAME TO devices_gone;")
                            .has_value());
            std::vector<std::string> lines;
            for (const Case& c : kinds) {
                SCOPED_TRACE(c.key);
                expect_hosts_words(answered(h, c.request, language, nullptr, lines), language, c.key,
                                   {"devices", "table", "SQL"});
            }
            EXPECT_EQ(lines.size(), kinds.size());
        }
        // An answer that fails with a conversion's text, a library's, or a
        // text of the program's in the other language.
        {
            HostHarness h;
            ASSERT_TRUE(h.session);
            const Language other = language == Language::Korean ? Language::English : Language::Korean;
            const std::vector<std::string> inner = {
                "out of range integral type conversion attempted: 4294967296", "basic_string::_M_create",
                std::string(translate_in(other, "sharing.this_member_is_blocked")),
                translate_with("transport.share_request_ended", {{"error", "x"}})};
            for (const std::string& text : inner) {
                GuestRequestAnswer failing = [text](HostSession&, Store&, const std::optional<Uuid>&,
                                                    std::string_view, Language, Request, bool&) -> Result<Reply> {
                    return fail(text);
                };
                std::vector<std::string> lines;
                for (const Case& c : kinds) {
                    SCOPED_TRACE(c.key);
                    expect_hosts_words(answered(h, c.request, language, &failing, lines), language, c.key, {text});
                }
                EXPECT_EQ(lines.size(), kinds.size());
            }
        }
    }
}

TEST(RequestPump, TheGuestsLanguageHoldsForTheWholeDispatchOnly) {
    HostHarness h;
    ASSERT_TRUE(h.session);
    auto q = queue_request(*h.session, Request{request::Search{"x"}}, nullptr, Language::Korean);
    std::optional<Language> seen;
    GuestRequestAnswer answer = [&](HostSession& s, Store& st, const std::optional<Uuid>& e, std::string_view f,
                                    Language l, Request r, bool& c) {
        seen = language_override();
        return stub_answer()(s, st, e, f, l, std::move(r), c);
    };
    sharing::pump_host_requests(*h.session, *h.store, std::nullopt, answer);
    EXPECT_EQ(seen, Language::Korean);
    EXPECT_FALSE(language_override().has_value());
    auto reply = q.receiver.wait(Clock::system(), std::chrono::milliseconds(0));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->reply, (Reply{reply::Error{
                          std::string(translate_in(Language::Korean, "sharing.waiting_for_the_host_to_approve_access"))}}));
}

TEST(RequestPump, ARequestCheckedAgainstAReplacedTokenObjectIsRefusedEvenWithTheSameText) {
    HostHarness h;
    ASSERT_TRUE(h.session);
    // Same text, other object: refused, because renewal is told by identity.
    auto copy = std::make_shared<const std::string>(*h.session->token_lock().current());
    auto q = queue_request(*h.session, Request{request::List{}}, copy);
    auto calls = std::make_shared<std::atomic<int>>();
    auto outcome = sharing::pump_host_requests(*h.session, *h.store, std::nullopt, stub_answer(calls));
    EXPECT_EQ(*calls, 0);
    EXPECT_FALSE(outcome.changed);
    auto reply = q.receiver.wait(Clock::system(), std::chrono::milliseconds(0));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->reply, (Reply{reply::Error{"The invitation code is invalid."}}));
}

// ---- The accept loop ------------------------------------------------------------

TEST(AcceptLoop, ErrorsAreRetriedBackedOffOrEndHosting) {
    struct Case {
        int error;
        AcceptFault fault;
    };
    const Case cases[] = {
        {ECONNABORTED, AcceptFault::Retry}, {EPROTO, AcceptFault::Retry},     {ENETDOWN, AcceptFault::Retry},
        {EHOSTUNREACH, AcceptFault::Retry}, {EPERM, AcceptFault::Retry},      {EMFILE, AcceptFault::BackOff},
        {ENFILE, AcceptFault::BackOff},     {ENOBUFS, AcceptFault::BackOff},  {ENOMEM, AcceptFault::BackOff},
        {EBADF, AcceptFault::Fatal},        {EINVAL, AcceptFault::Fatal},     {ENOTSOCK, AcceptFault::Fatal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(sharing::classify_accept_error(c.error), c.fault);
    }
}

TEST(AcceptLoop, TransientErrorsKeepHostingAndALostListenerIsReportedByThePump) {
    // The accept call fails as a peer's SYN+RST and a full descriptor table
    // would make it, then works, until the test says the listener is gone.
    auto script = std::make_shared<std::vector<int>>(std::vector<int>{ECONNABORTED, ECONNABORTED, EMFILE, ENFILE,
                                                                      EPROTO});
    auto script_mutex = std::make_shared<std::mutex>();
    auto gone = std::make_shared<std::atomic<bool>>(false);
    HostHarness::Options options;
    options.accept = [script, script_mutex, gone](const sharing::Socket& listener) {
        if (gone->load()) return AcceptAttempt{sharing::Socket(), EBADF};
        {
            std::lock_guard lock(*script_mutex);
            if (!script->empty()) {
                const int error = script->front();
                script->erase(script->begin());
                return AcceptAttempt{sharing::Socket(), error};
            }
        }
        return sharing::accept_once(listener);
    };
    HostHarness h(options);
    ASSERT_TRUE(h.session);
    auto reply = h.send(*h.guest, Request{request::List{}}, stub_answer());
    EXPECT_TRUE(reply.has_value()) << reply.error().one_line();
    {
        std::lock_guard lock(*script_mutex);
        EXPECT_TRUE(script->empty());
    }
    EXPECT_FALSE(sharing::pump_host_requests(*h.session, *h.store, std::nullopt, stub_answer()).hosting_stopped);

    gone->store(true);
    ASSERT_TRUE(eventually([&] { return h.session->status().stopped(); }));
    auto outcome = sharing::pump_host_requests(*h.session, *h.store, std::nullopt, stub_answer());
    ASSERT_TRUE(outcome.hosting_stopped.has_value());
    EXPECT_NE(outcome.hosting_stopped->one_line().find("accept"), std::string::npos);
    // The port is closed with the loop.
    EXPECT_FALSE(sharing::connect_ipv4("127.0.0.1", h.session->port(), std::chrono::milliseconds(500)).has_value());
}

// ---- Starting ---------------------------------------------------------------------

TEST(StartHosting, ShareNamesAndAddressesAreChecked) {
    test::TempDir data;
    test::TempDir folder;
    const auto shared = std::filesystem::canonical(folder.path());
    const std::string name_error = "Enter a share name of 1 to 80 characters.";
    const std::string address_error = "Enter an IPv4 address or domain name for participants to use.";
    std::string korean80;
    for (int i = 0; i < 80; ++i) korean80 += "한";
    struct Case {
        std::string name;
        std::string address;
        std::string error;  // empty: starts
    };
    const Case cases[] = {
        {"a", "127.0.0.1", ""},
        {std::string(80, 'n'), "localhost", ""},
        {korean80, "127.0.0.1", ""},
        {"", "127.0.0.1", name_error},
        {std::string(81, 'n'), "127.0.0.1", name_error},
        {korean80 + "한", "127.0.0.1", name_error},
        {"a", "", address_error},
        {"a", "127.0.0.1:9000", address_error},
        {"a", "host/name", address_error},
        {"a", "host\\name", address_error},
        {"a", "host name", address_error},
        {"a", "host\u3000name", address_error},
        {"a", std::string(254, 'h'), address_error},
        {"a", std::string(253, 'h'), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.substr(0, 12) + " @ " + c.address.substr(0, 20));
        auto session = sharing::start_hosting(data.path(), shared, c.name, c.address, 0);
        if (c.error.empty()) {
            ASSERT_TRUE(session.has_value()) << session.error().one_line();
            EXPECT_EQ((*session)->endpoint(), c.address + ":" + std::to_string((*session)->port()));
            auto parsed = parse_invitation_code((*session)->invitation_code());
            ASSERT_TRUE(parsed.has_value());
            EXPECT_EQ(parsed->invitation.endpoint, (*session)->endpoint());
        } else {
            ASSERT_FALSE(session.has_value());
            EXPECT_EQ(session.error().one_line(), c.error);
        }
    }
}

TEST(StartHosting, APortInUseIsReportedUnderItsContext) {
    test::TempDir data;
    test::TempDir folder;
    const auto shared = std::filesystem::canonical(folder.path());
    auto first = sharing::start_hosting(data.path(), shared, "a", "127.0.0.1", 0);
    ASSERT_TRUE(first.has_value());
    auto second = sharing::start_hosting(data.path(), shared, "a", "127.0.0.1", (*first)->port());
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().message(), "Could not open the hosting port.");
    // The same folder keeps its identity across sessions.
    const std::string token = (*first)->identity().token;
    first->reset();
    auto again = sharing::start_hosting(data.path(), shared, "a", "127.0.0.1", 0);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ((*again)->identity().token, token);
}

TEST(StartHosting, TheSuggestedAddressIsAnIpv4Address) {
    const std::string address = sharing::probe_local_address();
    in_addr parsed{};
    EXPECT_EQ(::inet_pton(AF_INET, address.c_str(), &parsed), 1) << address;
}

// ---- The guest exchange -------------------------------------------------------------

TEST(GuestExchange, UnreachableHostsFailUnderTheirContexts) {
    HostHarness h;
    ASSERT_TRUE(h.session);
    auto no_port = std::make_shared<sharing::GuestConnection>(*h.guest);
    no_port->invitation.endpoint = "127.0.0.1";
    auto reply = sharing::send_guest_request(*no_port, Request{request::List{}}, h.guest_options);
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().message(), "Could not find the host address.");

    // A port nobody listens on.
    auto listener = sharing::listen_tcp("127.0.0.1", 0, false);
    ASSERT_TRUE(listener.has_value());
    const auto free_port = *sharing::local_port(*listener);
    listener->close();
    auto closed = std::make_shared<sharing::GuestConnection>(*h.guest);
    closed->invitation.endpoint = "127.0.0.1:" + std::to_string(free_port);
    reply = sharing::send_guest_request(*closed, Request{request::List{}}, h.guest_options);
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().message(), "Could not connect to the host.");
    EXPECT_FALSE(reply.error().causes().empty());
    EXPECT_EQ(reply.error().kind(), ErrorKind::refused) << reply.error().one_line();
}

TEST(GuestExchange, MembershipIsReadAndAnyOtherReplyIsRefused) {
    HostHarness h;
    ASSERT_TRUE(h.session);
    Member member;
    member.handle = "guest";
    GuestRequestAnswer answer = [&](HostSession&, Store&, const std::optional<Uuid>&, std::string_view, Language,
                                    Request request, bool&) -> Result<Reply> {
        if (std::holds_alternative<request::Membership>(request)) return Reply{reply::Membership{member}};
        return Reply{reply::Done{}};
    };
    auto fetched = h.with_pump([&] { return sharing::fetch_membership(*h.guest, h.guest_options); }, answer);
    ASSERT_TRUE(fetched.has_value()) << fetched.error().one_line();
    ASSERT_TRUE(fetched->has_value());
    EXPECT_EQ((*fetched)->handle, "guest");

    GuestRequestAnswer notifications = [](HostSession&, Store&, const std::optional<Uuid>&, std::string_view,
                                          Language, Request, bool&) -> Result<Reply> {
        return Reply{reply::Notifications{}};
    };
    auto wrong = h.with_pump([&] { return sharing::fetch_membership(*h.guest, h.guest_options); }, notifications);
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().one_line(), "Could not read the shared member information.");

    // A "dovu1" connection has no device: nothing is sent.
    auto old = std::make_shared<sharing::GuestConnection>(*h.guest);
    old->version = 1;
    old->device = nullptr;
    auto none = sharing::fetch_membership(*old, h.guest_options);
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
    // Sent anyway, the bare token is not an authentication: no reply at all
    // (the host closes with the request unread, which may reach the guest as
    // a reset instead of an end).
    auto bare = sharing::send_guest_request(*old, Request{request::List{}}, h.guest_options);
    ASSERT_FALSE(bare.has_value());
    const std::string text = bare.error().one_line();
    EXPECT_TRUE(text == sharing::unexpected_end_error().one_line() || text.find("reset") != std::string::npos) << text;
}

}  // namespace
}  // namespace dovu
