#include "ui/window_size.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "i18n/i18n.hpp"
#include "ui_fixture.hpp"

using namespace dovu;
using namespace dovu::ui;

TEST(WindowSize, LoadingTheSavedSize) {
    struct Case {
        std::optional<std::string> stored;
        WindowSize expected;
    };
    const Case cases[] = {
        {std::nullopt, {1060, 720}},
        {R"({"width":500,"height":300})", {680, 440}},
        {R"({"width":500,"height":900})", {680, 900}},
        {R"({"width":1280.5,"height":800})", {1280.5f, 800}},
        {R"({"width":3000,"height":2000})", {3000, 2000}},
        {R"({"width":0,"height":900})", {1060, 720}},
        {R"({"width":-5,"height":900})", {1060, 720}},
        {R"({"width":null,"height":900})", {1060, 720}},
        {R"({"width":1e39,"height":900})", {1060, 720}},
        {"not json", {1060, 720}},
        {"", {1060, 720}},
    };
    for (const auto& c : cases) {
        dovu::testing::DataFolder folder;
        Store store = folder.open_store();
        if (c.stored) {
            ASSERT_TRUE(put_setting(store, "window-size", *c.stored));
        }
        auto loaded = load_window_size(store);
        ASSERT_TRUE(loaded) << loaded.error().one_line();
        EXPECT_EQ(*loaded, c.expected) << c.stored.value_or("(none)");
    }
}

TEST(WindowSize, FirstBoundsOnTheDisplay) {
    struct Case {
        WindowSize saved;
        std::optional<WindowSize> display;
        WindowSize expected;
    };
    const Case cases[] = {
        {{3000, 2000}, WindowSize{1920, 1080}, {1920, 1080}},
        {{3000, 2000}, WindowSize{600, 400}, {680, 440}},
        {{1060, 720}, WindowSize{1920, 1080}, {1060, 720}},
        {{1060, 720}, WindowSize{1000, 1080}, {1000, 720}},
        {{3000, 2000}, std::nullopt, {3000, 2000}},
    };
    for (const auto& c : cases) EXPECT_EQ(initial_window_bounds(c.saved, c.display), c.expected);
}

TEST(WindowSize, StoreWritesTheCompactForm) {
    dovu::testing::DataFolder folder;
    Store store = folder.open_store();
    ASSERT_TRUE(store_window_size(900, 600.5f, store));
    EXPECT_EQ(**get_setting(store, "window-size"), R"({"width":900.0,"height":600.5})");
    EXPECT_EQ(*load_window_size(store), (WindowSize{900, 600.5f}));
}

TEST(WindowSizeTracker, RecordsOnlyUsableChangesInTheNormalState) {
    WindowSizeTracker tracker({1060, 720});
    EXPECT_FALSE(tracker.track(false, 1500, 900));  // maximized
    EXPECT_FALSE(tracker.dirty());
    EXPECT_FALSE(tracker.track(true, 1060, 720));  // the held size again
    EXPECT_FALSE(tracker.dirty());
    EXPECT_FALSE(tracker.track(true, 0, 720));
    EXPECT_FALSE(tracker.track(true, std::numeric_limits<float>::infinity(), 720));
    EXPECT_FALSE(tracker.track(true, std::numeric_limits<float>::quiet_NaN(), 720));
    EXPECT_FALSE(tracker.dirty());
    EXPECT_TRUE(tracker.track(true, 500, 800));
    EXPECT_EQ(tracker.held(), (WindowSize{680, 800}));
    EXPECT_TRUE(tracker.dirty());
    EXPECT_FALSE(tracker.track(true, 600, 800));  // raised to the same held size
}

TEST(WindowSizeTracker, FailedWriteIsReportedAndTriedAgain) {
    WindowSizeTracker tracker({1060, 720});
    ASSERT_TRUE(tracker.track(true, 900, 700));
    int writes = 0;
    std::ostringstream errors;
    auto failing = [&](WindowSize) -> Status {
        ++writes;
        return fail(Error("disk full").with_context("outer"));
    };
    tracker.save_if_changed(failing, errors);
    EXPECT_TRUE(tracker.dirty());
    EXPECT_EQ(errors.str(), translate_with("ui.could_not_save_the_window_size", {{"error", "outer: disk full"}}) + "\n");

    std::optional<WindowSize> written;
    tracker.save_if_changed([&](WindowSize s) -> Status { written = s; ++writes; return {}; }, errors);
    EXPECT_EQ(written, (WindowSize{900, 700}));
    EXPECT_FALSE(tracker.dirty());
    tracker.save_if_changed(failing, errors);  // nothing changed: no write
    EXPECT_EQ(writes, 2);
}
