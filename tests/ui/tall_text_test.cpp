// A block whose text is taller than Qt's text layout takes as one page (a
// long heading in a narrow row): laid out at once, wherever the width comes
// from, and as tall as its rows.

#include <gtest/gtest.h>

#include <QTest>
#include <QTextDocument>

#include <chrono>
#include <cmath>
#include <string>

#include "editor/editor.hpp"
#include "platform/temp_folder.hpp"
#include "ui/editor/qt_block_input.hpp"
#include "ui/text.hpp"
#include "shown_editor.hpp"
#include "step_deadline.hpp"
#include "ui_fixture.hpp"

namespace tall_text_test {

using namespace dovu;
using namespace dovu::ui;
using Kind = TextStyle::Kind;

namespace {

// The tallest a widget can be.
constexpr double kTallestWidget = 16'777'215;

struct TallText : ::testing::Test {
    dovu::testing::TempFolder files;
    dovu::testing::ShownEditor shown;
    // A hang is a layout that never ends: far longer than any pass takes.
    dovu::testing::StepDeadline deadline{std::chrono::seconds(60)};

    void SetUp() override { dovu::testing::qt_app(); }
    void TearDown() override { shown.close_editor(); }
    BlockTextEdit* edit() { return static_cast<QtBlockInput*>(shown.editor->blocks().at(0).input.get())->widget(); }
    std::string stored() { return shown.editor->blocks().at(0).block.as_text()->text; }
};

TEST_F(TallText, AHeadingTallerThanALayoutPageIsLaidOutInANarrowRow) {
    struct Case {
        const char* name;
        Kind kind;
        std::string text;
        int opened_width;  // the view's width when the note opens
    };
    std::string emoji;
    while (emoji.size() < 2'000'000) emoji += "\xF0\x9F\x98\x80";
    const std::vector<Case> cases{
        {"a Heading 1 of 900,000 letters opened narrow", Kind::Heading1, std::string(900'000, 'z'), 110},
        {"a Heading 1 of 900,000 letters, the window made narrow", Kind::Heading1, std::string(900'000, 'z'), 900},
        {"a Paragraph of 500,000 emoji opened narrow", Kind::Paragraph, emoji, 110},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        deadline.run(std::string(c.name) + ": opening", [&] {
            ASSERT_NO_FATAL_FAILURE(shown.show_editor({new_text_block(TextStyle(c.kind), c.text, {}, {})},
                                                      files / "attachments", QSize(c.opened_width, 500)));
            shown.editor->place_caret(0, c.text.size());
            dovu::testing::settle_events();
        });
        ASSERT_NE(edit(), nullptr);
        deadline.run(std::string(c.name) + ": made narrow", [&] {
            shown.view->resize(110, 500);
            shown.view->render_now();
            dovu::testing::settle_events();
        });
        deadline.run(std::string(c.name) + ": a key typed", [&] {
            QTest::keyClicks(edit(), QStringLiteral("E"));
            shown.view->render_now();
            dovu::testing::settle_events();
        });
        EXPECT_EQ(stored(), c.text + "E");
        const double height = edit()->document()->size().height();
        EXPECT_LT(height, kTallestWidget);
        // The row shows every row of the text.
        EXPECT_EQ(edit()->height(), static_cast<int>(std::ceil(height)));
        EXPECT_GT(edit()->document()->pageSize().height(), height);
    }
}

}  // namespace

}  // namespace tall_text_test
