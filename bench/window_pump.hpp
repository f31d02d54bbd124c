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
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sharing/hosting.hpp"
#include "sharing/request_pump.hpp"
#include "store/store.hpp"

namespace dovu::bench {

// The window's poll interval (kWorkspacePollInterval of the window).
inline constexpr std::chrono::milliseconds kWindowPollInterval{220};

class WindowPump {
public:
    WindowPump(sharing::HostSession& session, Store& store) : session_(session), store_(store) {
        auto pending = pending_;
        session_.queue().set_wakeup([this, pending] {
            if (pending->exchange(true)) return;
            // What posting the window's queued call amounts to.
            {
                std::lock_guard lock(mutex_);
                woken_ = true;
            }
            wake_.notify_one();
        });
        thread_ = std::thread([this] { run(); });
    }
    ~WindowPump() {
        session_.queue().set_wakeup({});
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
            (void)sharing::pump_host_requests(session_, store_, std::nullopt);
            lock.lock();
            if (!woken) next_poll = std::chrono::steady_clock::now() + kWindowPollInterval;
        }
    }

    sharing::HostSession& session_;
    Store& store_;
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
