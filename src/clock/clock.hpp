#pragma once
// The program's one time source. Everything with a deadline, a debounce or a
// rate gate takes a Clock, so tests drive time instead of sleeping.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace dovu {

struct Clock {
    using time_point = std::chrono::steady_clock::time_point;
    using duration = std::chrono::steady_clock::duration;

    // Monotonic time, for deadlines and intervals.
    std::function<time_point()> now;
    // Waits for (about) the given time.
    std::function<void(std::chrono::milliseconds)> sleep;
    // Wall time in Unix seconds, for what is stored or shown.
    std::function<std::int64_t()> unix_seconds;

    // The real clocks of the system.
    static Clock system();
};

// A clock that only moves when told to (or when someone sleeps on it).
// Copies of `clock()` share the same time; safe to use from several threads.
class ManualClock {
public:
    explicit ManualClock(std::int64_t unix_start = 1'700'000'000);

    void advance(std::chrono::nanoseconds by);
    Clock::time_point now() const;
    Clock clock() const;

private:
    struct State {
        mutable std::mutex mutex;
        Clock::time_point now{};
        std::int64_t unix_start = 0;
    };
    std::shared_ptr<State> state_;
};

}  // namespace dovu
