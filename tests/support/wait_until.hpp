#pragma once
// The one way a test waits for something another thread, process or event
// loop brings about: it looks again and again until the condition holds or a
// deadline by the steady clock passes, and then fails saying what it waited
// for and what it saw. A machine that is busy or has two cores only makes the
// wait longer, never endless; the limits are generous for that reason.
//
//     ASSERT_TRUE(wait_until("the load of \"a\" to be applied",
//                            [&] { return !manager.loading().contains("a"); },
//                            {.between = [&] { jobs.drain(); }}));

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace dovu::testing {

struct WaitOptions {
    std::chrono::milliseconds limit = std::chrono::seconds(30);
    // Run between two looks (draining background results, processing
    // events); without it the thread rests a millisecond.
    std::function<void()> between = nullptr;
    // What the test saw when the time ran out (a state, a window's contents).
    std::function<std::string()> seen = nullptr;
};

inline ::testing::AssertionResult wait_until(std::string_view what, const std::function<bool()>& done,
                                             const WaitOptions& options = {}) {
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + options.limit;
    for (;;) {
        if (done()) return ::testing::AssertionSuccess();
        if (std::chrono::steady_clock::now() >= deadline) break;
        if (options.between) {
            options.between();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // One last look: the condition may have come true while `between` ran.
    if (done()) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure()
                   << "waited " << std::chrono::duration_cast<std::chrono::milliseconds>(options.limit).count()
                   << " ms for " << what << ", in vain";
    if (options.seen) failure << "; saw: " << options.seen();
    return failure;
}

}  // namespace dovu::testing
