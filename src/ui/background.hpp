#pragma once
// Background results on the UI thread: each time a job of the pool finishes,
// one drain of the pool is queued on the thread of `context`, so results are
// applied between events, never on a pool thread. The pool must be destroyed
// before `context` (its destructor waits for running jobs, after which no
// wakeup comes); a drain queued earlier finds the pool gone and does nothing.

#include "jobs/background_jobs.hpp"

class QObject;

namespace dovu::ui {

void apply_results_on(QObject* context, jobs::BackgroundJobs& jobs);

}  // namespace dovu::ui
