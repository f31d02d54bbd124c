#pragma once
// Background work for the UI thread. A job is one step run on a pool thread;
// its result is handed back to the thread that drains the pool (the UI
// thread) and applied there only when the job's slot still exists and still
// holds the generation the job was started with. Starting a newer job from
// the same slot, or invalidating it, makes older results stale: they are
// dropped, never applied. A job that throws gives an error result instead,
// which reaches its handler like any other failure.

#include <concepts>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "error/error.hpp"
#include "jobs/parallel.hpp"

namespace dovu::jobs {

// What a job gives back: a `Result<U>` (or `Status`), so that a failure,
// a thrown one included, can reach the handler.
template <class T>
concept JobResult = std::same_as<T, std::expected<typename T::value_type, Error>>;

// The error a job's exception becomes.
Error job_exception_error(std::exception_ptr exception);

// The owner's handle for one kind of background result ("the path check of
// the selected note", "the decoded image of this block"). Lives on the
// owner's thread; destroying it makes every outstanding result stale.
class JobSlot {
public:
    JobSlot();
    JobSlot(const JobSlot&) = delete;
    JobSlot& operator=(const JobSlot&) = delete;

    // Makes every job started from this slot until now stale.
    void invalidate();
    std::uint64_t generation() const { return *generation_; }

private:
    friend class BackgroundJobs;
    std::shared_ptr<std::uint64_t> generation_;
};

class BackgroundJobs {
public:
    // The threads start with the first job, so a pool that is made early
    // (with the window) costs nothing until it is used.
    explicit BackgroundJobs(unsigned threads = 2);
    // Stops the pool (see stop()).
    ~BackgroundJobs();
    BackgroundJobs(const BackgroundJobs&) = delete;
    BackgroundJobs& operator=(const BackgroundJobs&) = delete;

    // Runs `work` on a pool thread and later `apply(result)` on the thread
    // that calls drain(), when `slot` is still alive and no newer job was
    // started from it (nor was it invalidated) in between. `work` must not
    // touch what the owner's thread owns; it gets copies. An exception out
    // of `work` becomes its error result.
    template <JobResult T>
    void run(JobSlot& slot, std::function<T()> work, std::function<void(T)> apply) {
        const std::uint64_t generation = ++*slot.generation_;
        std::weak_ptr<std::uint64_t> weak = slot.generation_;
        submit([work = std::move(work), apply = std::move(apply), weak, generation]() mutable
                   -> std::function<bool()> {
            auto result = std::make_shared<T>(caught(work));
            return [apply = std::move(apply), result, weak, generation]() mutable {
                auto current = weak.lock();
                if (!current || *current != generation) return false;
                apply(std::move(*result));
                return true;
            };
        });
    }

    // Applies every finished job's result on the calling thread, in the order
    // they finished. Returns how many were applied (stale ones are dropped
    // and not counted).
    std::size_t drain();
    // A function that drains this pool and does nothing once the pool is
    // gone: safe to queue on an event loop that may outlive it.
    std::function<void()> drainer() const;
    // Called on a pool thread each time a result is ready (the window queues
    // a drain on the UI thread from it). Set it before the first job.
    void set_wakeup(std::function<void()> wakeup);
    // Waits for the jobs that are running, drops the queued ones and every
    // result not yet applied; nothing runs afterwards. An owner whose other
    // parts the results touch stops the pool before those parts go. Calling
    // it again does nothing.
    void stop();
    // Blocks until no job is queued or running (tests, and before closing).
    void wait_idle();
    // Whether no job is queued or running now (tests wait for it with a
    // deadline of their own).
    bool idle() const;

private:
    template <class T>
    static T caught(std::function<T()>& work) {
        try {
            return work();
        } catch (...) {
            return T(std::unexpect, job_exception_error(std::current_exception()));
        }
    }

    // A job returns the step to run on the owner's thread; that step says
    // whether it applied its result.
    using Job = std::function<std::function<bool()>()>;
    void submit(Job job);

    struct State {
        std::mutex mutex;
        std::condition_variable work_ready;
        std::condition_variable idle;
        std::deque<Job> queued;
        std::deque<std::function<bool()>> finished;
        std::function<void()> wakeup;
        std::size_t running = 0;
        bool stopping = false;
    };
    static void worker(State& state);
    // Runs one job with `lock` (on the state's mutex) held on entry and
    // again on return, and hands its step on.
    static void run_job(State& state, Job job, std::unique_lock<std::mutex>& lock);
    static std::size_t drain_state(State& state);

    std::shared_ptr<State> state_;
    // Started under the state's mutex by the first job, joined by stop().
    HelperThreads threads_;
    unsigned wanted_threads_ = 1;
};

}  // namespace dovu::jobs
