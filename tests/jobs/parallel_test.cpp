#include "jobs/parallel.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace dovu::jobs {
namespace {

struct FanOutCase {
    const char* name;
    std::size_t count;
    std::size_t threads;
    std::size_t refused;  // thread starts the system refuses
};

class ParallelFor : public ::testing::TestWithParam<FanOutCase> {
protected:
    void TearDown() override { testing::refuse_thread_starts(0); }
};

TEST_P(ParallelFor, CallsEveryIndexExactlyOnce) {
    const FanOutCase& c = GetParam();
    testing::refuse_thread_starts(c.refused);
    std::vector<std::atomic<int>> calls(c.count);
    parallel_for(c.count, c.threads, [&](std::size_t i) { calls[i].fetch_add(1); });
    for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(calls[i].load(), 1) << "index " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParallelFor,
    ::testing::Values(FanOutCase{"none", 0, 4, 0}, FanOutCase{"one", 1, 8, 0}, FanOutCase{"fewer_than_threads", 3, 8, 0},
                      FanOutCase{"many", 10'000, 4, 0}, FanOutCase{"one_thread", 500, 1, 0},
                      // Every helper refused: the calling thread does it all.
                      FanOutCase{"all_refused", 1'000, 4, 3},
                      // Some refused: the helpers that run and the caller share it.
                      FanOutCase{"some_refused", 1'000, 6, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// A program started on a few of the machine's processors (`taskset -c 0,1`)
// shares its work among those few: more threads would only wait for each
// other. The affinity is the calling thread's, narrowed here and restored.
TEST(Processors, CountsThoseTheThreadMayRunOn) {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &all)) cpus.push_back(cpu);
    struct Case {
        std::size_t allowed, low, high, expected;
    };
    const Case cases[] = {{1, 1, 8, 1}, {2, 1, 8, 2}, {2, 3, 8, 3}, {2, 1, 1, 1}, {3, 0, 8, 3}};
    for (const Case& c : cases) {
        if (cpus.size() < c.allowed) continue;
        cpu_set_t some;
        CPU_ZERO(&some);
        for (std::size_t i = 0; i < c.allowed; ++i) CPU_SET(cpus[i], &some);
        ASSERT_EQ(::sched_setaffinity(0, sizeof some, &some), 0);
        EXPECT_EQ(processors_clamped(c.low, c.high), c.expected)
            << c.allowed << " allowed, [" << c.low << ", " << c.high << "]";
    }
    ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(processors_clamped(1, 4096), cpus.size());
}

TEST(ParallelForRanges, CoversTheCountInRangesOfAtMostTheSize) {
    std::vector<std::atomic<int>> calls(1'001);
    std::atomic<std::size_t> largest{0};
    parallel_for_ranges(calls.size(), 64, 4, [&](std::size_t begin, std::size_t end) {
        ASSERT_LT(begin, end);
        std::size_t seen = largest.load();
        while (end - begin > seen && !largest.compare_exchange_weak(seen, end - begin)) {
        }
        for (std::size_t i = begin; i < end; ++i) calls[i].fetch_add(1);
    });
    for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i].load(), 1) << "index " << i;
    EXPECT_EQ(largest.load(), 64u);
}

TEST(ParallelFor, ThrowsTheBodysExceptionOnTheCallerAfterAllThreadsEnded) {
    // The bodies after the failing one wait until it has failed, so none of
    // them can run ahead of a thread that took the failing index and was
    // then put aside by a busy machine; the count is large enough that the
    // few after it cannot use it up before the rest is skipped.
    constexpr std::size_t kCount = 50'000'000;
    std::atomic<int> running{0};
    std::atomic<std::size_t> calls{0};
    std::mutex mutex;
    std::condition_variable failed_changed;
    bool failed = false;
    bool waited_out = false;
    try {
        parallel_for(kCount, 4, [&](std::size_t i) {
            running.fetch_add(1);
            calls.fetch_add(1);
            if (i == 10) {
                {
                    std::lock_guard lock(mutex);
                    failed = true;
                }
                failed_changed.notify_all();
                running.fetch_sub(1);
                throw std::runtime_error("body failed");
            }
            if (i > 10) {
                std::unique_lock lock(mutex);
                if (!failed_changed.wait_for(lock, std::chrono::seconds(30), [&] { return failed; }))
                    waited_out = true;
            }
            running.fetch_sub(1);
        });
        ADD_FAILURE() << "the body's exception was not thrown again";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "body failed");
        EXPECT_EQ(running.load(), 0) << "a helper still ran a body when the exception reached the caller";
    }
    EXPECT_FALSE(waited_out) << "waited 30 s for the body of index 10 to fail";
    EXPECT_LT(calls.load(), kCount) << "the indices after the failure were not skipped";
}

TEST(HelperThreads, NumbersHelpersAcrossStartsAndStopsAtARefusedOne) {
    std::mutex mutex;
    std::set<std::size_t> seen;
    HelperThreads helpers;
    EXPECT_EQ(helpers.start(2, [&](std::size_t h) { std::lock_guard l(mutex); seen.insert(h); }), 2u);
    testing::refuse_thread_starts(1);
    EXPECT_EQ(helpers.start(3, [&](std::size_t h) { std::lock_guard l(mutex); seen.insert(h); }), 0u)
        << "the start after a refused one was still made";
    EXPECT_EQ(helpers.start(1, [&](std::size_t h) { std::lock_guard l(mutex); seen.insert(h); }), 1u);
    helpers.join();
    EXPECT_EQ(seen, (std::set<std::size_t>{0, 1, 2}));
    EXPECT_EQ(helpers.size(), 0u);
}

TEST(Ahead, GivesTheValueWhetherOrNotAThreadCouldStart) {
    for (const std::size_t refused : {0, 1}) {
        testing::refuse_thread_starts(refused);
        const auto caller = std::this_thread::get_id();
        std::thread::id worked_on;
        Ahead<int> ahead([&] {
            worked_on = std::this_thread::get_id();
            return 42;
        });
        testing::refuse_thread_starts(0);
        ASSERT_TRUE(ahead.valid());
        EXPECT_EQ(ahead.take(), 42);
        EXPECT_FALSE(ahead.valid());
        EXPECT_EQ(worked_on == caller, refused == 1) << "refused starts: " << refused;
    }
}

// Work done only for its effect (the start-up's font reading) is done by
// the time it is taken, on a thread of its own or on the caller's.
TEST(Ahead, WorkWithoutAValueIsDoneByTheTimeItIsTaken) {
    for (const std::size_t refused : {0, 1}) {
        testing::refuse_thread_starts(refused);
        const auto caller = std::this_thread::get_id();
        std::thread::id worked_on;
        bool done = false;
        Ahead<void> ahead([&] {
            worked_on = std::this_thread::get_id();
            done = true;
        });
        testing::refuse_thread_starts(0);
        ahead.take();
        EXPECT_TRUE(done) << "refused starts: " << refused;
        EXPECT_EQ(worked_on == caller, refused == 1) << "refused starts: " << refused;
    }
}

TEST(Ahead, ThrowsTheWorksExceptionAtTake) {
    Ahead<int> ahead([]() -> int { throw std::runtime_error("work failed"); });
    EXPECT_THROW((void)ahead.take(), std::runtime_error);
}

TEST(Ahead, AssigningANewOneWaitsForTheOldThread) {
    std::atomic<bool> old_done{false};
    Ahead<int> ahead([&] {
        old_done = true;
        return 1;
    });
    ahead = Ahead<int>([] { return 2; });
    EXPECT_TRUE(old_done.load());
    EXPECT_EQ(ahead.take(), 2);
}

}  // namespace
}  // namespace dovu::jobs
