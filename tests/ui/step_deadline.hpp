#pragma once
// A deadline by the clock for test steps that might never end (a text
// layout that does not finish): a watch thread ends the test program with
// the step's name when one takes longer, so that a hang fails at once with
// what hung instead of stalling the run until it is killed.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace dovu::testing {

class StepDeadline {
public:
    explicit StepDeadline(std::chrono::seconds limit) : limit_(limit), watch_([this] { watch(); }) {}
    ~StepDeadline() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        watch_.join();
    }
    StepDeadline(const StepDeadline&) = delete;
    StepDeadline& operator=(const StepDeadline&) = delete;

    // Runs `step` (named `what` in the failure) within the limit.
    template <class Step>
    void run(std::string what, Step&& step) {
        {
            std::lock_guard lock(mutex_);
            what_ = std::move(what);
            deadline_ = std::chrono::steady_clock::now() + limit_;
            armed_ = true;
        }
        changed_.notify_all();
        std::forward<Step>(step)();
        {
            std::lock_guard lock(mutex_);
            armed_ = false;
        }
        changed_.notify_all();
    }

private:
    void watch() {
        std::unique_lock lock(mutex_);
        while (!stop_) {
            if (!armed_) {
                changed_.wait(lock);
                continue;
            }
            const auto deadline = deadline_;
            if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && armed_ && deadline_ == deadline &&
                !stop_) {
                std::fprintf(stderr, "FAILED: step \"%s\" did not finish within %lld s\n", what_.c_str(),
                             static_cast<long long>(limit_.count()));
                std::fflush(stderr);
                std::_Exit(1);
            }
        }
    }

    const std::chrono::seconds limit_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string what_;
    std::chrono::steady_clock::time_point deadline_{};
    bool armed_ = false;
    bool stop_ = false;
    std::thread watch_;
};

}  // namespace dovu::testing
