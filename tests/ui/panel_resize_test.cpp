/*
 * Checks resizing a side panel by dragging its edge, from the arithmetic up to the widget. A table
 * drives the pure width calculation. A fixture then takes the resizer through press, move and
 * release with a recording writer in place of the store, so the tests can tell when a write is
 * attempted and what it holds. The last two tests cover the stored JSON and the strip that turns
 * mouse events into callbacks.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "i18n/i18n.hpp"
#include "store/store.hpp"
#include "ui/panels/layout.hpp"
#include "ui/panels/panel_resizer.hpp"
#include "ui/panels/resize_handle.hpp"
#include "ui_fixture.hpp"

using namespace dovu;
using namespace dovu::ui;

namespace {

// The maximum leaves 320 px plus the other panel and a 7 px handle for each panel shown, so 226 is
// 212 + 14. The minimum is 160 on the left and 126 on the right, and it wins over the maximum: at
// 500 px the left maximum is 500 − 320 − 226 = −46, which gives 160.
TEST(PanelDrag, WidthLimits) {
    struct Case {
        PanelSide side;
        float window;
        float start_width;
        float other;
        float travel;
        float expected;
    };
    const Case cases[] = {
        // 1000 px window with a 212 px right panel: at most 1000 − 320 − 226.
        {PanelSide::Left, 1000, 264, 212, 1000, 454},
        {PanelSide::Left, 1000, 264, 212, -1000, 160},
        // Without the right panel one handle: 1000 − 320 − 7.
        {PanelSide::Left, 1000, 264, 0, 1000, 673},
        {PanelSide::Left, 1000, 264, 212, 10.5f, 274.5f},
        // The right panel grows when the pointer moves left.
        {PanelSide::Right, 1000, 212, 264, -30, 242},
        {PanelSide::Right, 1000, 212, 264, 30, 182},
        {PanelSide::Right, 1000, 212, 264, 1000, 126},
        // So narrow that the maximum falls below the minimum: the minimum.
        {PanelSide::Left, 500, 200, 212, 50, 160},
        {PanelSide::Right, 500, 150, 200, -50, 126},
    };
    for (const auto& c : cases) {
        // The pointer is pressed at 300 and passed on as an absolute position, so only its
        // distance from 300 changes the width.
        PanelDrag drag{c.side, 300, c.start_width, c.other, false};
        EXPECT_FLOAT_EQ(dragged_width(drag, c.window, 300 + c.travel), c.expected)
            << (c.side == PanelSide::Left ? "left " : "right ") << c.window << " " << c.travel;
    }
}

struct Resizer : ::testing::Test {
    int writes = 0;
    std::optional<PanelWidths> written;
    bool fail_write = false;
    PanelWidths widths;
    PanelResizer resizer{[this](const PanelWidths& w) -> Status {
        // Counted before the failure check, so writes holds attempts while written holds only what
        // succeeded.
        ++writes;
        if (fail_write) return fail("disk full");
        written = w;
        return {};
    }};
};

TEST_F(Resizer, JitterBelowTheThresholdWritesNothing) {
    resizer.press(PanelSide::Left, 264, 212, 100);
    EXPECT_FALSE(resizer.move(100.4f, 1000, widths));
    EXPECT_FALSE(resizer.active(PanelSide::Left));
    const auto released = resizer.release(true, widths);
    EXPECT_FALSE(released.ended);
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(widths, PanelWidths{});
    // Release drops the drag even when it never became a resize.
    EXPECT_FALSE(resizer.drag());
}

TEST_F(Resizer, AHalfPixelStartsTheResize) {
    resizer.press(PanelSide::Left, 264, 212, 100);
    EXPECT_TRUE(resizer.move(100.6f, 1000, widths));
    EXPECT_TRUE(resizer.active(PanelSide::Left));
    // The width counts from the press, not from where the threshold was crossed: 264 + 0.6.
    EXPECT_FLOAT_EQ(*widths.left, 264.6f);
    EXPECT_TRUE(resizer.release(true, widths).written);
    EXPECT_EQ(writes, 1);
}

TEST_F(Resizer, ThreeResizesGiveOneWriteOnRelease) {
    resizer.press(PanelSide::Right, 212, 264, 700);
    EXPECT_TRUE(resizer.move(690, 1000, widths));
    EXPECT_TRUE(resizer.move(680, 1000, widths));
    // Once active, even a small step applies.
    EXPECT_TRUE(resizer.move(679.5f, 1000, widths));
    EXPECT_EQ(writes, 0);
    // Another button's release leaves the drag running.
    EXPECT_FALSE(resizer.release(false, widths).ended);
    EXPECT_TRUE(resizer.active(PanelSide::Right));
    const auto released = resizer.release(true, widths);
    EXPECT_TRUE(released.written);
    EXPECT_EQ(writes, 1);
    ASSERT_TRUE(written);
    // The last move decides: 700 − 679.5 is 20.5 to the left, and 212 + 20.5 = 232.5. The left
    // panel was never resized, so it stays null.
    EXPECT_EQ(write_panel_widths(*written), R"({"left":null,"right":232.5,"last_resized":"Right"})");
    // A later press and release without a move writes nothing more.
    resizer.press(PanelSide::Left, 264, 232, 100);
    EXPECT_FALSE(resizer.release(true, widths).ended);
    EXPECT_EQ(writes, 1);
}

TEST_F(Resizer, AFailedWriteKeepsTheWidthsAndIsReported) {
    fail_write = true;
    resizer.press(PanelSide::Left, 264, 212, 100);
    EXPECT_TRUE(resizer.move(150, 1000, widths));
    const auto released = resizer.release(true, widths);
    EXPECT_FALSE(released.written);
    ASSERT_TRUE(released.error);
    EXPECT_EQ(*released.error, translate_with("panels.could_not_save_the_panel_widths", {{"error", "disk full"}}));
    // 264 + 50: the failed write does not roll the width back.
    EXPECT_FLOAT_EQ(*widths.left, 314);
}

TEST(PanelWidthsSetting, IsStoredAsCompactJson) {
    dovu::testing::DataFolder folder;
    Store store = folder.open_store();
    ASSERT_TRUE(store_panel_widths({300.0f, std::nullopt, PanelSide::Left}, store));
    auto stored = get_setting(store, "panel-widths");
    // Both layers must hold a value before the double dereference below.
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ(**stored, R"({"left":300.0,"right":null,"last_resized":"Left"})");
}

// The strip reports a left press, the moves once they reach the platform's
// drag distance, and every release.
TEST(ResizeHandleWidget, ReportsPressMovesAndReleases) {
    dovu::testing::qt_app();
    QWidget window;
    window.resize(400, 300);
    // Declared after its parent, so it is destroyed first and the window never deletes an object
    // on the stack.
    ResizeHandle handle(PanelSide::Left, &window);
    handle.setGeometry(200, 0, 7, 300);
    window.show();
    std::vector<std::string> seen;
    handle.on_press = [&](float x) { seen.push_back("press " + std::to_string(static_cast<int>(x))); };
    handle.on_move = [&](float x) { seen.push_back("move " + std::to_string(static_cast<int>(x))); };
    handle.on_release = [&](bool left) { seen.push_back(left ? "release left" : "release other"); };
    EXPECT_EQ(handle.objectName(), "resize-sidebar");
    EXPECT_EQ(handle.width(), 7);

    QTest::mousePress(&handle, Qt::LeftButton, {}, QPoint(3, 50));
    // 20 px beyond the drag distance, so this single move is sure to be reported.
    QTest::mouseMove(&handle, QPoint(3 + QApplication::startDragDistance() + 20, 50));
    QTest::mouseRelease(&handle, Qt::LeftButton, {}, QPoint(3 + QApplication::startDragDistance() + 20, 50));
    // The strip's left edge at 200 plus the press at 3 gives 203; with a drag distance of 10 the
    // move ends at 233.
    const int end = 203 + QApplication::startDragDistance() + 20;
    EXPECT_EQ(seen, (std::vector<std::string>{"press 203", "move " + std::to_string(end), "release left"}));
}

}  // namespace
