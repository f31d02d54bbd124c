#include "ui/background.hpp"

#include <gtest/gtest.h>

#include <QObject>

#include <memory>
#include <thread>

#include "ui_fixture.hpp"
#include "support/settle_jobs.hpp"

namespace dovu::ui {
namespace {

TEST(BackgroundResults, AreAppliedByTheEventLoopOfTheUiThread) {
    testing::qt_app();
    QObject context;
    auto jobs = std::make_unique<jobs::BackgroundJobs>(2);
    apply_results_on(&context, *jobs);
    jobs::JobSlot slot;
    const auto ui_thread = std::this_thread::get_id();
    std::thread::id applied_on;
    int value = 0;
    jobs->run<Result<int>>(slot, [] { return 42; }, [&](Result<int> v) {
        value = *v;
        applied_on = std::this_thread::get_id();
    });
    EXPECT_TRUE(testing::process_until([&] { return value == 42; }));
    EXPECT_EQ(applied_on, ui_thread);

    // A drain still queued when the pool goes away does nothing.
    jobs::JobSlot late;
    bool applied = false;
    jobs->run<Result<int>>(late, [] { return 1; }, [&](Result<int>) { applied = true; });
    EXPECT_TRUE(dovu::testing::jobs_idle(*jobs));
    jobs.reset();
    testing::settle_events();
    EXPECT_FALSE(applied);
}

}  // namespace
}  // namespace dovu::ui
