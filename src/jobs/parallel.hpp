#pragma once
// The one way work is spread over several threads at once. The calling
// thread always takes part, so a fan-out whose threads the system refuses
// (a process at its thread limit) still finishes, only slower: the work is
// shared through a counter or queue that every thread takes from, never
// through fixed shares that a missing thread would leave undone.

#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace dovu::jobs {

// The machine's processors, clamped to [low, high] (low at least 1).
std::size_t processors_clamped(std::size_t low, std::size_t high);

// Threads that help the calling thread with one piece of work. They are
// joined when join() is called or when this ends.
class HelperThreads {
public:
    HelperThreads() = default;
    ~HelperThreads() { join(); }
    HelperThreads(const HelperThreads&) = delete;
    HelperThreads& operator=(const HelperThreads&) = delete;

    // Starts up to `count` more threads, the k-th of them running
    // body(size() + k) (so helpers are numbered from 0 across calls);
    // stops at the first thread the system refuses. Gives how many started.
    std::size_t start(std::size_t count, const std::function<void(std::size_t helper)>& body);
    std::size_t size() const { return threads_.size(); }
    void join();

private:
    std::vector<std::jthread> threads_;
};

// Calls body(i) for every i in [0, count) on the calling thread and up to
// threads - 1 helpers, each taking the next index from a shared counter.
// When a body throws, the indices not yet taken are skipped and the first
// exception is thrown again on the calling thread once every thread ended.
void parallel_for(std::size_t count, std::size_t threads, const std::function<void(std::size_t index)>& body);

// parallel_for over consecutive ranges [begin, end) of [0, count) of at most
// `range` indices each.
void parallel_for_ranges(std::size_t count, std::size_t range, std::size_t threads,
                         const std::function<void(std::size_t begin, std::size_t end)>& body);

namespace testing {
// Makes the next `starts` thread starts of HelperThreads fail as if the
// system refused them (for tests of that path).
void refuse_thread_starts(std::size_t starts);
}  // namespace testing

}  // namespace dovu::jobs
