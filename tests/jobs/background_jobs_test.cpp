#include "jobs/background_jobs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "jobs/parallel.hpp"
#include "support/wait_until.hpp"

namespace dovu::jobs {
namespace {

TEST(BackgroundJobs, ResultIsAppliedOnTheDrainingThreadOnly) {
    BackgroundJobs jobs(2);
    JobSlot slot;
    const auto caller = std::this_thread::get_id();
    std::thread::id worked_on;
    std::thread::id applied_on;
    std::string applied;
    jobs.run<Result<std::string>>(
        slot,
        [&] {
            worked_on = std::this_thread::get_id();
            return std::string("checked");
        },
        [&](Result<std::string> value) {
            applied_on = std::this_thread::get_id();
            applied = std::move(*value);
        });
    jobs.wait_idle();
    EXPECT_TRUE(applied.empty()) << "nothing is applied before the owner drains";
    EXPECT_EQ(jobs.drain(), 1u);
    EXPECT_EQ(applied, "checked");
    EXPECT_NE(worked_on, caller);
    EXPECT_EQ(applied_on, caller);
}

TEST(BackgroundJobs, StaleResultsAreDropped) {
    struct Case {
        const char* name;
        void (*between)(BackgroundJobs&, JobSlot&, std::vector<int>&);
        std::vector<int> applied;
    };
    const Case cases[] = {
        {"a newer job from the same slot wins",
         [](BackgroundJobs& jobs, JobSlot& slot, std::vector<int>& out) {
             jobs.run<Result<int>>(slot, [] { return 2; }, [&out](Result<int> v) { out.push_back(*v); });
         },
         {2}},
        {"an invalidated slot applies nothing",
         [](BackgroundJobs&, JobSlot& slot, std::vector<int>&) { slot.invalidate(); },
         {}},
        {"another slot does not disturb this one",
         [](BackgroundJobs& jobs, JobSlot&, std::vector<int>& out) {
             static JobSlot other;
             jobs.run<Result<int>>(other, [] { return 3; }, [&out](Result<int> v) { out.push_back(*v); });
         },
         {1, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BackgroundJobs jobs(1);
        JobSlot slot;
        std::vector<int> out;
        jobs.run<Result<int>>(slot, [] { return 1; }, [&out](Result<int> v) { out.push_back(*v); });
        jobs.wait_idle();
        c.between(jobs, slot, out);
        jobs.wait_idle();
        jobs.drain();
        std::sort(out.begin(), out.end());
        EXPECT_EQ(out, c.applied);
    }
}

TEST(BackgroundJobs, ResultForADestroyedSlotIsDropped) {
    BackgroundJobs jobs(1);
    bool applied = false;
    {
        JobSlot slot;
        jobs.run<Result<int>>(slot, [] { return 1; }, [&](Result<int>) { applied = true; });
        jobs.wait_idle();
    }
    EXPECT_EQ(jobs.drain(), 0u);
    EXPECT_FALSE(applied);
}

TEST(BackgroundJobs, WakeupComesFromThePoolAndADrainerOutlivesThePool) {
    std::function<void()> drainer;
    std::promise<void> woken;
    {
        BackgroundJobs jobs(1);
        JobSlot slot;
        drainer = jobs.drainer();
        jobs.set_wakeup([&] { woken.set_value(); });
        bool applied = false;
        jobs.run<Result<int>>(slot, [] { return 7; }, [&](Result<int>) { applied = true; });
        ASSERT_EQ(woken.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready)
            << "the pool never called the wakeup of a finished job";
        drainer();
        EXPECT_TRUE(applied);
    }
    drainer();  // the pool is gone: nothing happens
}

TEST(BackgroundJobs, DestroyingThePoolWaitsForRunningJobsAndDropsTheRest) {
    std::atomic<int> started{0};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    JobSlot slot;
    std::vector<std::unique_ptr<JobSlot>> others;  // outlive the pool on purpose
    bool applied = false;
    {
        BackgroundJobs jobs(1);
        jobs.run<Result<int>>(slot,
                      [&] {
                          ++started;
                          released.wait();
                          return 1;
                      },
                      [&](Result<int>) { applied = true; });
        for (int i = 0; i < 5; ++i) {
            others.push_back(std::make_unique<JobSlot>());
            jobs.run<Result<int>>(*others.back(), [&] { ++started; return 2; }, [&](Result<int>) { applied = true; });
        }
        const auto began = dovu::testing::wait_until("the first job to start", [&] { return started.load() > 0; },
                                                     {.seen = [&] { return std::to_string(started.load()) + " started"; }});
        std::thread([&] { release.set_value(); }).detach();
        ASSERT_TRUE(began);
    }
    EXPECT_EQ(started.load(), 1) << "queued jobs do not run once the pool is going away";
    EXPECT_FALSE(applied);
}

// An owner stops its pool before the parts the results touch go: the
// finished result is dropped, a job given afterwards never runs, and the
// owner's later waits and drains return at once.
TEST(BackgroundJobs, AStoppedPoolRunsAndAppliesNothingMore) {
    BackgroundJobs jobs(2);
    JobSlot slot;
    std::atomic<int> ran{0};
    bool applied = false;
    jobs.run<Result<int>>(slot, [&] { return ++ran; }, [&](Result<int>) { applied = true; });
    jobs.wait_idle();
    jobs.stop();
    jobs.run<Result<int>>(slot, [&] { return ++ran; }, [&](Result<int>) { applied = true; });
    jobs.wait_idle();
    EXPECT_TRUE(jobs.idle());
    EXPECT_EQ(jobs.drain(), 0u);
    EXPECT_FALSE(applied) << "no result is applied once the pool stopped";
    EXPECT_EQ(ran.load(), 1) << "a job given to a stopped pool does not run";
    jobs.stop();  // again, as the destructor does
}

// A job that throws still reports: its handler gets the failure (so an
// owner waiting for the result, like a "check running" flag, is released),
// and the pool goes on with the next job.
TEST(BackgroundJobs, AThrowingJobReportsItsFailureAndThePoolGoesOn) {
    BackgroundJobs jobs(1);
    JobSlot a, b, c;
    std::vector<std::string> outcomes;
    auto record = [&](const auto& result) {
        outcomes.push_back(result ? std::string("ok") : result.error().one_line());
    };
    jobs.run<Result<int>>(a, []() -> Result<int> { throw std::runtime_error("disk gone"); },
                          [&](Result<int> r) { record(r); });
    jobs.run<Status>(b, []() -> Status { throw 42; }, [&](Status r) { record(r); });
    jobs.run<Result<int>>(c, [] { return Result<int>(1); }, [&](Result<int> r) { record(r); });
    jobs.wait_idle();
    EXPECT_EQ(jobs.drain(), 3u);
    EXPECT_EQ(outcomes, (std::vector<std::string>{"The background work failed: disk gone",
                                                  "The background work failed", "ok"}));
}

// The threads of this process now.
std::size_t own_threads() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// A pool is made with the window, long before its first job: until then it
// starts no thread. Its first job starts them; whatever the caller does
// meanwhile, the job runs on one of them.
TEST(BackgroundJobs, ThreadsStartWithTheFirstJob) {
    const std::size_t before = own_threads();
    BackgroundJobs jobs(2);
    EXPECT_EQ(own_threads(), before) << "a pool without jobs starts no thread";
    JobSlot slot;
    std::thread::id worked_on;
    jobs.run<Result<int>>(
        slot,
        [&] {
            worked_on = std::this_thread::get_id();
            return Result<int>(1);
        },
        [](Result<int>) {});
    EXPECT_EQ(own_threads(), before + 2);
    jobs.wait_idle();
    EXPECT_EQ(jobs.drain(), 1u);
    EXPECT_NE(worked_on, std::this_thread::get_id());
}

// When the system refuses the threads (a process at its thread limit), the
// job runs on the caller and its result is applied as usual; the next job
// asks for the threads again.
TEST(BackgroundJobs, AJobWhoseThreadsAreRefusedRunsOnTheCaller) {
    struct Restore {
        ~Restore() { testing::refuse_thread_starts(0); }
    } restore;
    BackgroundJobs jobs(2);
    JobSlot first, second;
    std::vector<std::thread::id> worked_on;
    auto work = [&] {
        worked_on.push_back(std::this_thread::get_id());
        return Result<int>(static_cast<int>(worked_on.size()));
    };
    std::vector<int> applied;
    testing::refuse_thread_starts(1);
    jobs.run<Result<int>>(first, work, [&](Result<int> r) { applied.push_back(*r); });
    ASSERT_EQ(worked_on.size(), 1u) << "the job ran before run() returned";
    EXPECT_EQ(worked_on[0], std::this_thread::get_id());
    jobs.run<Result<int>>(second, work, [&](Result<int> r) { applied.push_back(*r); });
    jobs.wait_idle();
    EXPECT_EQ(jobs.drain(), 2u);
    EXPECT_EQ(applied, (std::vector<int>{1, 2}));
    ASSERT_EQ(worked_on.size(), 2u);
    EXPECT_NE(worked_on[1], std::this_thread::get_id()) << "the second job found threads";
}

}  // namespace
}  // namespace dovu::jobs
