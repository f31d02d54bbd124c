/*
 * Runs jobs on a small thread pool and keeps the step a job returns until some thread drains the
 * pool and calls it. A job goes from the queue to a worker, through run_job, and its step into the
 * finished list. The State holding both lists is shared by the pool and its threads and guarded by
 * one mutex, which is released while jobs, steps and the wakeup run.
 */
#include "jobs/background_jobs.hpp"

#include <exception>
#include <string>
#include <utility>

namespace dovu::jobs {

Error job_exception_error(std::exception_ptr exception) {
    try {
        std::rethrow_exception(exception);
    } catch (const std::exception& e) {
        return Error(std::string("The background work failed: ") + e.what());
    } catch (...) {
        return Error("The background work failed");
    }
}

// The counter lives on the heap so that a result's weak pointer can tell that the slot is gone.
JobSlot::JobSlot() : generation_(std::make_shared<std::uint64_t>(0)) {}

void JobSlot::invalidate() { ++*generation_; }

BackgroundJobs::BackgroundJobs(unsigned threads)
    : state_(std::make_shared<State>()), wanted_threads_(threads == 0 ? 1 : threads) {}

BackgroundJobs::~BackgroundJobs() { stop(); }

void BackgroundJobs::stop() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        state_->queued.clear();
    }
    state_->work_ready.notify_all();
    threads_.join();
    std::lock_guard lock(state_->mutex);
    // Steps finished before stopping was set are still here; after the join no worker can add
    // more.
    state_->finished.clear();
    state_->wakeup = nullptr;
}

void BackgroundJobs::submit(Job job) {
    std::unique_lock lock(state_->mutex);
    if (state_->stopping) return;
    // The threads that start do the work; without any (a process at its
    // thread limit) the job runs here, and the next job asks for them again.
    if (threads_.size() == 0) threads_.start(wanted_threads_, [state = state_](std::size_t) { worker(*state); });
    if (threads_.size() == 0) {
        run_job(*state_, std::move(job), lock);
        return;
    }
    state_->queued.push_back(std::move(job));
    lock.unlock();
    state_->work_ready.notify_one();
}

void BackgroundJobs::run_job(State& state, Job job, std::unique_lock<std::mutex>& lock) {
    ++state.running;
    lock.unlock();
    std::function<bool()> step;
    try {
        step = job();
    } catch (...) {
        // Only making the result itself can throw here (out of memory):
        // there is nothing left to hand back.
    }
    // What the job captured is destroyed without the mutex held and before running drops, so
    // wait_idle does not return ahead of it.
    job = nullptr;
    lock.lock();
    --state.running;
    std::function<void()> wakeup;
    if (step && !state.stopping) {
        state.finished.push_back(std::move(step));
        // A copy, called below without the mutex: the wakeup may drain at once, which takes the
        // same mutex.
        wakeup = state.wakeup;
    }
    if (state.running == 0 && state.queued.empty()) state.idle.notify_all();
    if (wakeup) {
        lock.unlock();
        wakeup();
        lock.lock();
    }
}

void BackgroundJobs::worker(State& state) {
    std::unique_lock lock(state.mutex);
    for (;;) {
        state.work_ready.wait(lock, [&] { return state.stopping || !state.queued.empty(); });
        if (state.stopping) return;
        Job job = std::move(state.queued.front());
        state.queued.pop_front();
        run_job(state, std::move(job), lock);
    }
}

std::size_t BackgroundJobs::drain_state(State& state) {
    std::deque<std::function<bool()>> steps;
    {
        std::lock_guard lock(state.mutex);
        // Taking the whole list lets steps run unlocked, so one may submit a new job; results
        // arriving meanwhile wait for the next drain.
        steps.swap(state.finished);
    }
    std::size_t applied = 0;
    for (auto& step : steps)
        if (step()) ++applied;
    return applied;
}

std::size_t BackgroundJobs::drain() { return drain_state(*state_); }

std::function<void()> BackgroundJobs::drainer() const {
    // Holding only a weak pointer keeps a queued call from prolonging the State's life.
    return [weak = std::weak_ptr<State>(state_)] {
        if (auto state = weak.lock()) drain_state(*state);
    };
}

void BackgroundJobs::set_wakeup(std::function<void()> wakeup) {
    std::lock_guard lock(state_->mutex);
    state_->wakeup = std::move(wakeup);
}

void BackgroundJobs::wait_idle() {
    std::unique_lock lock(state_->mutex);
    state_->idle.wait(lock, [&] { return state_->running == 0 && state_->queued.empty(); });
}

bool BackgroundJobs::idle() const {
    std::lock_guard lock(state_->mutex);
    return state_->running == 0 && state_->queued.empty();
}

}  // namespace dovu::jobs
