#pragma once
// The one way work is spread over several threads at once. The calling
// thread always takes part, so a fan-out whose threads the system refuses
// (a process at its thread limit) still finishes, only slower: the work is
// shared through a counter or queue that every thread takes from, never
// through fixed shares that a missing thread would leave undone.

#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace dovu::jobs {

// The processors the calling thread may run on (the machine's when its
// affinity cannot be read), clamped to [low, high] (low at least 1).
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

// A value worked out on a thread of its own while the caller goes on, and
// taken once: take() waits for the thread, or does the work on the calling
// thread when no thread could be started. Ending it waits for the thread.
template <class T>
class Ahead {
public:
    Ahead() = default;
    explicit Ahead(std::function<T()> work)
        : task_(std::make_shared<std::packaged_task<T()>>(std::move(work))),
          future_(task_->get_future()),
          helper_(std::make_unique<HelperThreads>()) {
        started_ = helper_->start(1, [task = task_](std::size_t) { (*task)(); }) == 1;
    }
    Ahead(Ahead&&) noexcept = default;
    Ahead& operator=(Ahead&& other) noexcept {
        if (helper_) helper_->join();
        task_ = std::move(other.task_);
        future_ = std::move(other.future_);
        helper_ = std::move(other.helper_);
        started_ = other.started_;
        return *this;
    }
    ~Ahead() {
        if (helper_) helper_->join();
    }

    // True until the value is taken.
    bool valid() const { return future_.valid(); }
    // The value, or the work's exception thrown again.
    T take() {
        if (!started_) (*task_)();
        helper_->join();
        return future_.get();
    }

private:
    std::shared_ptr<std::packaged_task<T()>> task_;
    std::future<T> future_;
    std::unique_ptr<HelperThreads> helper_;
    bool started_ = false;
};

namespace testing {
// Makes the next `starts` thread starts of HelperThreads fail as if the
// system refused them (for tests of that path).
void refuse_thread_starts(std::size_t starts);
}  // namespace testing

}  // namespace dovu::jobs
