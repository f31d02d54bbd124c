#pragma once
// The host window's way of answering guests, on a thread of its own: a pass
// of the request pump 220 ms after the end of the pass before (the window's
// poll), and one as soon as a guest request is queued, through the same
// queue wake-up the window sets (requests queued while one wake-up is on its
// way share it). What a guest waits for a host window, without the window.
// Also: the quartiles of a set of timings, for the spread of a side.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jobs/background_jobs.hpp"
#include "sharing/hosting.hpp"
#include "sharing/request_pump.hpp"
#include "store/store.hpp"

namespace dovu::bench {

// The window's poll interval (kWorkspacePollInterval of the window).
inline constexpr std::chrono::milliseconds kWindowPollInterval{220};

class WindowPump {
public:
    // With `jobs`, the window's job pool: the host's listing is built there,
    // its results drained on this pump's thread at each pass, and a finished
    // job wakes the pump as the window's drain does.
    WindowPump(sharing::HostSession& session, Store& store, jobs::BackgroundJobs* jobs = nullptr)
        : session_(session), store_(store), jobs_(jobs) {
        auto pending = pending_;
        auto wake = [this, pending] {
            if (pending->exchange(true)) return;
            // What posting the window's queued call amounts to.
            {
                std::lock_guard lock(mutex_);
                woken_ = true;
            }
            wake_.notify_one();
        };
        session_.queue().set_wakeup(wake);
        if (jobs_ != nullptr) {
            jobs_->set_wakeup(wake);
            session_.listing().set_jobs(jobs_, {});
        }
        thread_ = std::thread([this] { run(); });
    }
    ~WindowPump() {
        session_.queue().set_wakeup({});
        if (jobs_ != nullptr) jobs_->set_wakeup({});
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    WindowPump(const WindowPump&) = delete;
    WindowPump& operator=(const WindowPump&) = delete;

    // Passes run by the poll timer and by wake-ups.
    std::size_t timed_passes() const { return timed_.load(); }
    // The longest pass so far (the time the window's UI thread would be
    // busy with it), in milliseconds; taking it starts anew.
    double take_longest_pass_ms() { return longest_pass_us_.exchange(0) / 1000.0; }
    // The longest of the passes' drains of the job pool (results applied).
    double take_longest_drain_ms() { return longest_drain_us_.exchange(0) / 1000.0; }
    // Runs `work` on the pump's thread (the host's UI thread) between two
    // passes and waits for it.
    void on_pump_thread(std::function<void()> work) {
        std::promise<void> done;
        {
            std::lock_guard lock(mutex_);
            work_ = [&] {
                work();
                done.set_value();
            };
            woken_ = true;
        }
        wake_.notify_one();
        done.get_future().wait();
    }
    std::size_t woken_passes() const { return woken_passes_.load(); }

private:
    void run() {
        std::unique_lock lock(mutex_);
        auto next_poll = std::chrono::steady_clock::now() + kWindowPollInterval;
        while (!stop_) {
            wake_.wait_until(lock, next_poll, [this] { return stop_ || woken_; });
            if (stop_) break;
            const bool woken = woken_;
            woken_ = false;
            lock.unlock();
            if (woken) {
                pending_->store(false);
                ++woken_passes_;
            } else {
                ++timed_;
            }
            const auto began = std::chrono::steady_clock::now();
            if (jobs_ != nullptr) jobs_->drain();
            const auto drained = std::chrono::steady_clock::now();
            const sharing::PumpOutcome outcome = sharing::pump_host_requests(session_, store_, std::nullopt);
            const auto drain_us =
                std::uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(drained - began).count());
            std::uint64_t longest_drain = longest_drain_us_.load();
            while (drain_us > longest_drain && !longest_drain_us_.compare_exchange_weak(longest_drain, drain_us)) {
            }
            const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
            std::uint64_t longest = longest_pass_us_.load();
            while (std::uint64_t(took.count()) > longest &&
                   !longest_pass_us_.compare_exchange_weak(longest, std::uint64_t(took.count()))) {
            }
            lock.lock();
            // As the window posts its wake-up for the rest of a listing's walk.
            if (outcome.more_work) woken_ = true;
            if (work_) {
                std::function<void()> work = std::move(work_);
                work_ = nullptr;
                lock.unlock();
                work();
                lock.lock();
            }
            if (!woken) next_poll = std::chrono::steady_clock::now() + kWindowPollInterval;
        }
    }

    sharing::HostSession& session_;
    Store& store_;
    jobs::BackgroundJobs* jobs_ = nullptr;
    std::function<void()> work_;
    std::atomic<std::uint64_t> longest_pass_us_{0};
    std::atomic<std::uint64_t> longest_drain_us_{0};
    std::shared_ptr<std::atomic<bool>> pending_ = std::make_shared<std::atomic<bool>>(false);
    std::mutex mutex_;
    std::condition_variable wake_;
    bool woken_ = false;
    bool stop_ = false;
    std::atomic<std::size_t> timed_{0};
    std::atomic<std::size_t> woken_passes_{0};
    std::thread thread_;
};

// "q1–q3" of `values`, with `digits` decimals.
inline std::string quartiles(std::vector<double> values, int digits = 2) {
    if (values.empty()) return "-";
    std::sort(values.begin(), values.end());
    auto at = [&](double q) { return values[static_cast<std::size_t>(q * double(values.size() - 1) + 0.5)]; };
    char text[64];
    std::snprintf(text, sizeof text, "%.*f-%.*f", digits, at(0.25), digits, at(0.75));
    return text;
}

}  // namespace dovu::bench
