#pragma once
// Runs a pool's jobs to the end as the window's event loop would: waits
// until none is queued or running, applies the finished results (which may
// start the next jobs), and again, until nothing is left. Bounded by the
// clock: a job that never ends fails the test saying so, instead of holding
// it until the suite's limit.

#include <chrono>

#include "jobs/background_jobs.hpp"
#include "support/wait_until.hpp"

namespace dovu::testing {

inline ::testing::AssertionResult settle_jobs(jobs::BackgroundJobs& jobs,
                                              std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return wait_until(
        "the background jobs to end and their results to be applied",
        [&] { return jobs.idle() && jobs.drain() == 0 && jobs.idle(); },
        {.limit = limit, .seen = [] { return std::string("a job still running or queued"); }});
}

// The jobs running or queued now end; nothing is applied.
inline ::testing::AssertionResult jobs_idle(jobs::BackgroundJobs& jobs,
                                            std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return wait_until("the running background jobs to end", [&] { return jobs.idle(); },
                      {.limit = limit, .seen = [] { return std::string("a job still running or queued"); }});
}

// One round: the jobs running now end, and their results are applied once.
inline ::testing::AssertionResult finish_running_jobs(jobs::BackgroundJobs& jobs,
                                                      std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    auto idle = jobs_idle(jobs, limit);
    jobs.drain();
    return idle;
}

}  // namespace dovu::testing
