/*
 * Spreads indexed work over the calling thread and as many helpers as the system grants, and
 * counts the processors available for it. parallel_for hands out indices through one atomic
 * counter, so a missing helper only slows it; parallel_for_ranges turns ranges into such indices.
 * HelperThreads owns the threads, and joining them must come before anything their body refers to
 * goes away.
 */
#include "jobs/parallel.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>

namespace dovu::jobs {

namespace {

std::atomic<std::size_t> refused_starts{0};

// True when a test asked for this start to fail.
bool refused_for_testing() {
    std::size_t left = refused_starts.load(std::memory_order_relaxed);
    while (left > 0) {
        // On failure the exchange reloads left, so racing starts stop at zero instead of wrapping
        // below it.
        if (refused_starts.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) return true;
    }
    return false;
}

}  // namespace

std::size_t processors_clamped(std::size_t low, std::size_t high) {
    low = std::max<std::size_t>(low, 1);
    // The machine's count ignores a narrower affinity (a program started
    // with `taskset -c 0,1`): threads beyond the processors this one may run
    // on only wait for each other, each with its own memory to fill.
    std::size_t count = std::thread::hardware_concurrency();
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        if (const int n = CPU_COUNT(&allowed); n > 0) count = static_cast<std::size_t>(n);
    }
    // The inner max keeps clamp's bounds in order: low 4 with high 2 gives 4. A count of 0
    // (unknown) becomes low.
    return std::clamp<std::size_t>(count, low, std::max(low, high));
}

std::size_t HelperThreads::start(std::size_t count, const std::function<void(std::size_t)>& body) {
    std::size_t started = 0;
    for (; started < count; ++started) {
        if (refused_for_testing()) break;
        try {
            // The number is taken before the thread is added: with two helpers present, the next
            // is 2.
            threads_.emplace_back([body, helper = threads_.size()] { body(helper); });
        } catch (const std::system_error&) {
            break;  // the threads already running and the caller do the rest
        }
    }
    return started;
}

void HelperThreads::join() {
    for (std::jthread& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
    threads_.clear();
}

void parallel_for(std::size_t count, std::size_t threads, const std::function<void(std::size_t)>& body) {
    if (count == 0) return;
    threads = std::clamp<std::size_t>(threads, 1, count);
    if (threads == 1) {
        for (std::size_t i = 0; i < count; ++i) body(i);
        return;
    }
    std::atomic<std::size_t> next{0};
    std::mutex failure_mutex;
    std::exception_ptr failure;
    const auto work = [&](std::size_t) {
        while (true) {
            const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= count) return;
            try {
                body(i);
            } catch (...) {
                // Later takers now get an index of at least count and stop; bodies already running
                // finish.
                next.store(count, std::memory_order_relaxed);
                std::lock_guard lock(failure_mutex);
                if (!failure) failure = std::current_exception();
                return;
            }
        }
    };
    {
        // This scope ends before failure is read, so the join lets it be read without the mutex
        // and keeps the captured locals alive for the helpers.
        HelperThreads helpers;
        helpers.start(threads - 1, work);
        work(0);
    }  // joins
    if (failure) std::rethrow_exception(failure);
}

void parallel_for_ranges(std::size_t count, std::size_t range, std::size_t threads,
                         const std::function<void(std::size_t, std::size_t)>& body) {
    range = std::max<std::size_t>(range, 1);
    // Rounds up: 10 indices in ranges of 4 give 3, the last one [8, 10).
    const std::size_t ranges = (count + range - 1) / range;
    parallel_for(ranges, threads, [&](std::size_t r) { body(r * range, std::min(count, (r + 1) * range)); });
}

namespace testing {
void refuse_thread_starts(std::size_t starts) { refused_starts.store(starts, std::memory_order_relaxed); }
}  // namespace testing

}  // namespace dovu::jobs
