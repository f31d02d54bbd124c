// What is chosen and what has the keyboard, as drawn, in both themes: a
// chosen check box, radio button, tab, settings section or row differs from
// an unchosen one at 3:1 in a drawn part (its box, a bar, an edge), the
// pointer's hover is not taken for the choice, the small texts read at
// 4.5:1 on their pixels, and the focus shows as one ring only.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTextCursor>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QTest>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "i18n/i18n.hpp"
#include "theme/theme.hpp"
#include "ui/contrast_check.hpp"
#include "ui/editor/block_text_edit.hpp"
#include "ui/editor/gutter_cell_button.hpp"
#include "ui/main_window.hpp"
#include "ui/note_window.hpp"
#include "ui/state/settings_page.hpp"
#include "ui/text.hpp"
#include "ui/theme_apply.hpp"
#include "ui/ui_fixture.hpp"
#include "ui/widgets/list_row.hpp"

// Its own names, apart from the other test files built with it.
namespace chosen_state_test {

namespace fs = std::filesystem;
using namespace dovu;
using namespace dovu::ui;
using dovu::testing::contrast_ratio;
using dovu::testing::widget_path;

namespace {

// The pixels of `area` that stand at `ratio` or more against the same pixel
// of `other` (both grabs of the same area).
int strong_differences(const QImage& one, const QImage& other, double ratio = 3.0) {
    int n = 0;
    for (int y = 0; y < std::min(one.height(), other.height()); ++y)
        for (int x = 0; x < std::min(one.width(), other.width()); ++x)
            if (contrast_ratio(one.pixel(x, y), other.pixel(x, y)) >= ratio) ++n;
    return n;
}

int any_differences(const QImage& one, const QImage& other) {
    int n = 0;
    for (int y = 0; y < std::min(one.height(), other.height()); ++y)
        for (int x = 0; x < std::min(one.width(), other.width()); ++x)
            if ((one.pixel(x, y) | 0xFF000000u) != (other.pixel(x, y) | 0xFF000000u)) ++n;
    return n;
}

struct ChosenState : ::testing::TestWithParam<bool>, dovu::testing::NoteWindow {
    void SetUp() override {
        set_ui_language(Language::English);
        open_note_window("plan.md",
                         {new_text_block(TextStyle::Kind::Heading1, "Plan", {}, {}),
                          new_text_block(TextStyle::Kind::Paragraph, "some words", {}, {}),
                          new_text_block(TextStyle::Kind::Paragraph, "more words", {}, {})},
                         GetParam());
        ASSERT_NE(window, nullptr);
        workspace().selection().select_note(note_id, fs::canonical(note_path));
        redraw();
        park_pointer();
    }
    void TearDown() override {
        window.reset();
        apply_theme(false, nullptr, *qApp);
    }

    // The pointer over the window's top left corner, over nothing that
    // shows a hover.
    void park_pointer() {
        QTest::mouseMove(window.get(), QPoint(2, 2));
        settle();
    }

    // The pixels of `w` (or of `local` in it) as the window shows them.
    QImage pixels(QWidget* w, QRect local = QRect()) {
        settle();
        if (local.isNull()) local = w->rect();
        return window->grab(QRect(w->mapTo(window.get(), local.topLeft()), local.size())).toImage();
    }

    std::vector<QWidget*> visible(const std::function<bool(QWidget*)>& which) const {
        std::vector<QWidget*> found;
        for (QWidget* w : window->findChildren<QWidget*>())
            if (w->isVisible() && w->window() == window.get() && which(w)) found.push_back(w);
        return found;
    }

    void open_settings(SettingsSection section) {
        workspace().sidebar().select_sidebar_tab(SidebarTab::Settings);
        redraw();
        for (QAbstractButton* b : window->findChildren<QAbstractButton*>())
            if (b->isVisible() && b->text() == to_qstring(translate(settings_section_key(section)))) {
                QTest::mouseClick(b, Qt::LeftButton);
                break;
            }
        redraw();
        park_pointer();
    }

    // A tab, settings section or row drawn chosen and unchosen (its state
    // set without telling anyone, then put back), and unchosen under the
    // pointer: the chosen one differs from both in a drawn part, at least a
    // 2 px line along its shorter side (short of 4 px at each end).
    void expect_chosen_stands_out(QWidget* w, const std::function<void(bool)>& choose, bool chosen_now) {
        SCOPED_TRACE(widget_path(w).toStdString());
        // Away from and under the pointer as an enter and a leave event
        // leave it (the offscreen pointer of an earlier window may stand
        // anywhere).
        const bool under = w->underMouse();
        auto hover = [w](bool on) {
            w->setAttribute(Qt::WA_UnderMouse, on);
            w->update();
        };
        hover(false);
        choose(true);
        const QImage chosen = pixels(w);
        choose(false);
        const QImage plain = pixels(w);
        hover(true);
        const QImage hovered = pixels(w);
        hover(under);
        choose(chosen_now);
        settle();
        const int needed = 2 * (std::min(w->width(), w->height()) - 8);
        EXPECT_GE(strong_differences(chosen, plain), needed) << "chosen against unchosen";
        EXPECT_GT(any_differences(hovered, plain), 0) << "the hover shows nothing";
        EXPECT_GE(strong_differences(chosen, hovered), needed) << "chosen against hovered";
    }
};

TEST_P(ChosenState, ChosenTabsSectionsOptionsAndRowsStandOutFromUnchosenAndHoveredOnes) {
    // The sidebar's tabs, the right panel's tabs over the note, the settings
    // sections and the options of a setting (the theme's Light and Dark).
    const auto choices = [this] {
        return visible([](QWidget* w) {
            auto* b = qobject_cast<QPushButton*>(w);
            return b != nullptr && b->isCheckable();
        });
    };
    auto check_choices = [&](const std::string& scene, int at_least) {
        SCOPED_TRACE(scene);
        int checked = 0;
        for (QWidget* w : choices()) {
            auto* b = static_cast<QPushButton*>(w);
            const bool was = b->isChecked();
            expect_chosen_stands_out(
                b,
                [b](bool on) {
                    const QSignalBlocker quiet(b);
                    b->setChecked(on);
                },
                was);
            ++checked;
        }
        EXPECT_GE(checked, at_least) << "the tabs and options";
    };
    check_choices("note", 4 + 2);
    // The selected note's row in the sidebar, the outline's rows.
    const auto rows = visible([](QWidget* w) { return qobject_cast<ListRow*>(w) != nullptr; });
    ASSERT_FALSE(rows.empty());
    for (QWidget* w : rows) {
        auto* row = static_cast<ListRow*>(w);
        expect_chosen_stands_out(row, [row](bool on) { row->set_selected(on); }, row->selected());
    }
    open_settings(SettingsSection::Theme);
    ASSERT_NE(shown(QStringLiteral("white")), nullptr);
    ASSERT_NE(shown(QStringLiteral("black")), nullptr);
    check_choices("settings, theme", 4 + 5 + 2);
    open_settings(SettingsSection::Language);
    check_choices("settings, language", 4 + 5 + 3);
}

// Every check box shown (the theme switch, the line numbers) on against
// off: its box filled, a third of it or more at 3:1.
TEST_P(ChosenState, ACheckedBoxIsFilled) {
    int boxes = 0;
    for (QWidget* w : visible([](QWidget* w) { return qobject_cast<QCheckBox*>(w) != nullptr; })) {
        auto* box = static_cast<QCheckBox*>(w);
        SCOPED_TRACE(widget_path(box).toStdString());
        const QRect indicator = dovu::testing::contrast_detail::indicator_area(box);
        const bool was = box->isChecked();
        const QSignalBlocker quiet(box);
        box->setChecked(true);
        const QImage on = pixels(box, indicator);
        box->setChecked(false);
        const QImage off = pixels(box, indicator);
        box->setChecked(was);
        EXPECT_GE(strong_differences(on, off) * 3, on.width() * on.height());
        ++boxes;
    }
    EXPECT_GE(boxes, 2) << "the theme switch and the line numbers";
}

// The keyboard focus on a page tab and on a check box is the ring at the
// widget's edge alone: inside the ring's band nothing changes with it.
TEST_P(ChosenState, TheFocusShowsAsOneRingOnly) {
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get())) << "the window taking the keyboard";
    window->setAttribute(Qt::WA_KeyboardFocusChange);
    QWidget holder(window.get());
    holder.setFocusPolicy(Qt::StrongFocus);
    holder.setGeometry(0, 0, 1, 1);
    holder.show();
    std::vector<QWidget*> targets;
    for (const QString& name : {QStringLiteral("show-line-numbers"), QStringLiteral("theme-toggle")})
        if (QWidget* w = shown(name)) targets.push_back(w);
    const QString outline = to_qstring(translate("ui.outline"));
    for (QWidget* w : visible([&](QWidget* w) {
             auto* b = qobject_cast<QPushButton*>(w);
             return b != nullptr && b->property("section").toBool();
         }))
        targets.push_back(w);
    ASSERT_GE(targets.size(), 4u);
    bool saw_outline = false;
    for (QWidget* w : targets) {
        SCOPED_TRACE(widget_path(w).toStdString());
        saw_outline = saw_outline || static_cast<QAbstractButton*>(w)->text() == outline;
        holder.setFocus(Qt::TabFocusReason);
        const QImage without = pixels(w);
        w->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), w);
        const QImage with = pixels(w);
        // The ring: 2 px a pixel inside the edge, antialiased into the next.
        const QRect inside = QRect(QPoint(0, 0), with.size()).adjusted(4, 4, -4, -4);
        int changed = 0;
        for (int y = inside.top(); y <= inside.bottom(); ++y)
            for (int x = inside.left(); x <= inside.right(); ++x)
                if ((with.pixel(x, y) | 0xFF000000u) != (without.pixel(x, y) | 0xFF000000u)) ++changed;
        EXPECT_EQ(changed, 0) << "pixels inside the ring change with the focus";
        EXPECT_GE(strong_differences(with, without), w->width() + w->height()) << "the ring";
    }
    EXPECT_TRUE(saw_outline) << "the Outline tab";
    // Nor does the style draw its own rectangle for any widget that shows
    // the ring.
    QImage canvas(40, 20, QImage::Format_ARGB32);
    canvas.fill(Qt::white);
    {
        QPainter painter(&canvas);
        QStyleOptionFocusRect option;
        option.initFrom(targets.front());
        option.rect = QRect(2, 2, 36, 16);
        option.state |= QStyle::State_HasFocus | QStyle::State_KeyboardFocusChange;
        QApplication::style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, targets.front());
    }
    int drawn = 0;
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x) drawn += canvas.pixel(x, y) != qRgb(255, 255, 255) ? 1 : 0;
    EXPECT_EQ(drawn, 0) << "the style's own focus rectangle";
}

// The contrast a text is drawn at: what the strongest tenth of its glyphs'
// pixels reach against the area's most common colour (its background). A
// single pixel at the set colour says little of thin, antialiased glyphs.
double drawn_contrast(const QImage& image, QRgb& back) {
    back = dovu::testing::contrast_detail::common_color(image, image.rect());
    std::vector<double> ink;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (const double r = contrast_ratio(image.pixel(x, y), back); r > 1.3) ink.push_back(r);
    if (ink.empty()) return 1.0;
    std::sort(ink.begin(), ink.end());
    return ink[(ink.size() - 1) * 9 / 10];
}

// The small texts drawn in the theme's secondary colour, and the chosen
// rows' and tabs' texts, measured on their pixels: each reads at 4.5:1.
TEST_P(ChosenState, SmallTextsReadOnTheirPixels) {
    constexpr double kNeeded = 4.5;
    struct Seen {
        std::string what;
        QImage image;
    };
    std::vector<Seen> seen;
    // The gutter's line numbers (the area right of the comment marker).
    int numbers = 0;
    for (QWidget* w : visible([](QWidget* w) { return qobject_cast<GutterCellButton*>(w) != nullptr; })) {
        seen.push_back({"line number " + widget_path(w).toStdString(), pixels(w, w->rect().adjusted(14, 0, 0, 0))});
        ++numbers;
    }
    EXPECT_GE(numbers, 3) << "the gutter's numbers";
    // The path line under the note's title.
    QWidget* path = shown(QStringLiteral("linked-path-lines"));
    ASSERT_NE(path, nullptr);
    seen.push_back({"the path line", pixels(path, path->contentsRect())});
    // The search field's placeholder, the field without the focus.
    for (QWidget* w : visible([](QWidget* w) {
             auto* line = qobject_cast<QLineEdit*>(w);
             return line != nullptr && line->text().isEmpty() && !line->placeholderText().isEmpty();
         }))
        seen.push_back({"placeholder " + widget_path(w).toStdString(), pixels(w, w->rect().adjusted(4, 4, -4, -4))});
    // The selected row's text and the chosen tabs' texts (inside the bar).
    for (QWidget* w : visible([](QWidget* w) { return qobject_cast<ListRow*>(w) != nullptr; }))
        if (static_cast<ListRow*>(w)->selected())
            seen.push_back({"selected row " + widget_path(w).toStdString(), pixels(w, w->rect().adjusted(6, 2, -2, -4))});
    for (QWidget* w : visible([](QWidget* w) {
             auto* b = qobject_cast<QPushButton*>(w);
             return b != nullptr && b->property("section").toBool() && b->isChecked();
         }))
        seen.push_back({"chosen tab " + widget_path(w).toStdString(), pixels(w, w->rect().adjusted(3, 3, -3, -4))});
    // The Comments tab chosen.
    workspace().pages().comments().open_comment_composer(std::nullopt, std::nullopt);
    redraw();
    for (QWidget* w : visible([](QWidget* w) {
             auto* b = qobject_cast<QPushButton*>(w);
             return b != nullptr && b->property("section").toBool() && b->isChecked();
         }))
        seen.push_back({"chosen tab " + widget_path(w).toStdString(), pixels(w, w->rect().adjusted(3, 3, -3, -4))});
    for (const Seen& s : seen) {
        QRgb back = 0;
        const double ratio = drawn_contrast(s.image, back);
        EXPECT_GE(ratio, kNeeded) << s.what << ": drawn at " << ratio << ":1 on " << QColor(back).name().toStdString();
    }
}

// Selected text in a block (the input's own selection) and across blocks
// (the document's, painted under the text): its fill stands out from the
// page at 3:1, and its text reads on the fill at 4.5:1.
TEST_P(ChosenState, SelectedTextStandsOutFromThePage) {
    auto block = [this](const QString& start) -> BlockTextEdit* {
        for (BlockTextEdit* edit : window->findChildren<BlockTextEdit*>())
            if (edit->isVisible() && edit->toPlainText().startsWith(start)) return edit;
        return nullptr;
    };
    BlockTextEdit* some = block(QStringLiteral("some words"));
    BlockTextEdit* more = block(QStringLiteral("more words"));
    ASSERT_NE(some, nullptr);
    ASSERT_NE(more, nullptr);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get())) << "the window taking the keyboard";
    editor::Editor* editor = workspace().selection().editor();
    ASSERT_NE(editor, nullptr);
    // What changed between the block drawn without and with its selection:
    // the fill (their most common colour) against the page, the text on it.
    auto expect_stands_out = [&](QWidget* w, const QImage& without, const QImage& with, const std::string& what) {
        SCOPED_TRACE(what);
        const QRgb page = dovu::testing::contrast_detail::common_color(without, without.rect());
        std::map<QRgb, int> changed;
        QRect selected;
        for (int y = 0; y < with.height(); ++y)
            for (int x = 0; x < with.width(); ++x)
                if ((with.pixel(x, y) | 0xFF000000u) != (without.pixel(x, y) | 0xFF000000u)) {
                    ++changed[with.pixel(x, y) | 0xFF000000u];
                    selected |= QRect(x, y, 1, 1);
                }
        ASSERT_FALSE(changed.empty()) << "the selection shows nothing: " << widget_path(w).toStdString();
        QRgb fill = 0;
        int most = 0;
        for (const auto& [color, n] : changed)
            if (n > most) fill = color, most = n;
        EXPECT_GE(contrast_ratio(fill, page), 3.0)
            << QColor(fill).name().toStdString() << " on the page " << QColor(page).name().toStdString();
        // The glyphs' pixels (those that read on the page without the
        // selection) as drawn on it.
        double text = 1.0;
        for (int y = selected.top(); y <= selected.bottom(); ++y)
            for (int x = selected.left(); x <= selected.right(); ++x)
                if (contrast_ratio(without.pixel(x, y), page) >= 3.0)
                    text = std::max(text, contrast_ratio(with.pixel(x, y), fill));
        EXPECT_GE(text, 4.5) << "the selected text on " << QColor(fill).name().toStdString();
    };
    // The input's own selection: the whole of "some words".
    some->setFocus(Qt::OtherFocusReason);
    settle();
    const QImage plain = pixels(some);
    QTextCursor cursor = some->textCursor();
    cursor.select(QTextCursor::Document);
    some->setTextCursor(cursor);
    expect_stands_out(some, plain, pixels(some), "in the block");
    cursor.clearSelection();
    some->setTextCursor(cursor);
    settle();
    // From the start of "some words" to "more|" in the next block.
    const QImage before = pixels(some);
    editor->place_caret(1, 0);
    settle();
    QTextCursor at = more->textCursor();
    at.setPosition(4);
    QTest::mouseClick(more->viewport(), Qt::LeftButton, Qt::ShiftModifier, more->cursorRect(at).center());
    settle();
    ASSERT_TRUE(editor->selection().active) << "the selection across the blocks";
    expect_stands_out(some, before, pixels(some), "across blocks");
}

INSTANTIATE_TEST_SUITE_P(Themes, ChosenState, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Dark" : "Light"; });

}  // namespace

}  // namespace chosen_state_test
