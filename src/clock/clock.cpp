/*
 * Builds clocks as sets of three functions: one set reads the system's clocks, the other works on
 * a time value kept in memory. The manual functions and the ManualClock itself share one state
 * behind a mutex.
 */
#include "clock/clock.hpp"

#include <thread>

namespace dovu {

Clock Clock::system() {
    return Clock{
        [] { return std::chrono::steady_clock::now(); },
        [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
        [] {
            return static_cast<std::int64_t>(
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                    .count());
        },
    };
}

ManualClock::ManualClock(std::int64_t unix_start) : state_(std::make_shared<State>()) {
    state_->unix_start = unix_start;
}

void ManualClock::advance(std::chrono::nanoseconds by) {
    std::lock_guard lock(state_->mutex);
    state_->now += std::chrono::duration_cast<Clock::duration>(by);
}

Clock::time_point ManualClock::now() const {
    std::lock_guard lock(state_->mutex);
    return state_->now;
}

// Each function captures the shared pointer rather than `this`, so the returned clock keeps
// working after the ManualClock is gone.
Clock ManualClock::clock() const {
    auto state = state_;
    return Clock{
        [state] {
            std::lock_guard lock(state->mutex);
            return state->now;
        },
        [state](std::chrono::milliseconds d) {
            std::lock_guard lock(state->mutex);
            state->now += d;
        },
        [state] {
            std::lock_guard lock(state->mutex);
            // Only whole seconds count: a start of 1'700'000'000 advanced by 2500 ms gives
            // 1'700'000'002.
            return state->unix_start +
                   std::chrono::duration_cast<std::chrono::seconds>(state->now.time_since_epoch()).count();
        },
    };
}

}  // namespace dovu
