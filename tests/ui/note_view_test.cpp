// The centre column's widgets: the note view's warnings and toolbar, the
// right panel's outline, the form card and the path picker draw what they
// are given and hand every click on.

#include "ui/views/note_view.hpp"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QPointer>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <fstream>

#include "platform/temp_folder.hpp"
#include "ui/text.hpp"
#include "ui/widgets/dialogs.hpp"
#include "ui/views/note_form_view.hpp"
#include "ui/views/right_panel.hpp"
#include "ui/widgets/rows.hpp"
#include "ui_fixture.hpp"

namespace fs = std::filesystem;
using namespace dovu;
using namespace dovu::ui;

namespace {

void click(QWidget* w) {
    ASSERT_NE(w, nullptr);
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(w->width() / 2, w->height() / 2));
}

PathWarningLine warning(const char* path, std::size_t index) {
    return PathWarningLine{path, path, "The linked file or folder was deleted.", "choose-replacement-path", index,
                           "Choose a new path…"};
}

TEST(NoteView, WarningsAppearOnlyWhenThereAreAndTheirButtonsCarryThePath) {
    dovu::testing::qt_app();
    NoteView view;
    std::vector<std::string> calls;
    NoteViewHandlers h;
    h.choose_replacement = [&](const fs::path& p) { calls.push_back("replace " + p.string()); };
    h.toggle_favorite = [&] { calls.push_back("favorite"); };
    h.delete_note = [&] { calls.push_back("delete"); };
    view.set_handlers(std::move(h));
    view.resize(700, 600);
    view.show();

    NoteViewState state;
    state.title = "a.md";
    state.paths = {"/x/a.md", "/y/a.md"};
    view.show_state(state);
    auto* warnings = view.findChild<QScrollArea*>("path-warnings");
    ASSERT_NE(warnings, nullptr);
    EXPECT_FALSE(warnings->isVisible());
    EXPECT_EQ(view.findChild<QLabel*>("linked-path-lines")->text(), "/x/a.md\n/y/a.md");
    EXPECT_EQ(view.findChild<QPushButton*>("favorite")->text(), QString::fromUtf8("☆ Add favorite"));

    state.favorite = true;
    state.warnings = {warning("/x/a.md", 0), warning("/y/a.md", 1)};
    view.show_state(state);
    QCoreApplication::processEvents();
    EXPECT_TRUE(warnings->isVisible());
    EXPECT_LE(warnings->height(), 148);
    EXPECT_EQ(view.findChild<QPushButton*>("favorite")->text(), QString::fromUtf8("★ Remove favorite"));
    click(view.findChild<QPushButton*>("choose-replacement-path:1"));
    click(view.findChild<QPushButton*>("favorite"));
    click(view.findChild<QPushButton*>("delete"));
    EXPECT_EQ(calls, (std::vector<std::string>{"replace /y/a.md", "favorite", "delete"}));

    // The warning rows take the mode's amber.
    EXPECT_EQ(path_warning_colors(false), (std::pair<std::uint32_t, std::uint32_t>{0xFFEDB5, 0x69430B}));
    EXPECT_EQ(path_warning_colors(true), (std::pair<std::uint32_t, std::uint32_t>{0x4D3616, 0xFFE1A1}));
    state.warnings.clear();
    view.show_state(state);
    EXPECT_FALSE(warnings->isVisible());
}

TEST(RightPanel, OutlineRowsIndentByLevelHighlightTheJumpTargetAndJump) {
    dovu::testing::qt_app();
    RightPanel panel;
    std::vector<editor::BlockId> jumps;
    panel.set_jump_handler([&](editor::BlockId b) { jumps.push_back(b); });
    panel.resize(212, 500);
    panel.show();
    EXPECT_NE(panel.findChild<QLabel*>("no-headings"), nullptr);

    std::vector<OutlineRow> rows(2);
    rows[0] = OutlineRow{3, "Title", 0, 8, true, false};
    rows[1] = OutlineRow{5, "Part", 2, 32, false, true};
    panel.show_outline(rows);
    ListRow* title = panel.findChild<ListRow*>("heading:3");
    ListRow* part = panel.findChild<ListRow*>("heading:5");
    ASSERT_TRUE(title && part);
    EXPECT_EQ(panel.findChild<QLabel*>("no-headings"), nullptr);
    EXPECT_EQ(title->layout()->contentsMargins().left(), 8);
    EXPECT_EQ(part->layout()->contentsMargins().left(), 32);
    EXPECT_EQ(title->findChild<ElidedLabel*>()->font().weight(), QFont::Medium);
    EXPECT_TRUE(part->selected());
    EXPECT_FALSE(title->selected());
    click(title);
    EXPECT_EQ(jumps, (std::vector<editor::BlockId>{3}));
    // The same rows again build nothing.
    const int builds = panel.outline_builds();
    panel.show_outline(rows);
    EXPECT_EQ(panel.outline_builds(), builds);
}

// Switching between the outline and the comments keeps both tab buttons,
// in their places in the Tab order, each drawn and announced selected or
// not; a click on either reaches its handler.
TEST(RightPanel, TheTabsShowTheSelectionWithoutBeingMadeAgain) {
    dovu::testing::qt_app();
    RightPanel panel;
    int outline_clicks = 0;
    int comments_clicks = 0;
    auto* comments = new QWidget;
    panel.set_comments_view(comments, [&] { ++outline_clicks; }, [&] { ++comments_clicks; });
    panel.resize(212, 500);
    panel.show();
    panel.show_tabs(true, false);
    auto tabs = [&] { return panel.findChild<QWidget*>("right-panel-tabs")->findChildren<QPushButton*>(); };
    ASSERT_EQ(tabs().size(), 2);
    QPointer<QPushButton> outline = tabs()[0];
    QPointer<QPushButton> shown = tabs()[1];
    ASSERT_TRUE(outline && shown);
    ASSERT_EQ(outline->nextInFocusChain(), shown.data());
    for (const bool selected : {true, false, true}) {
        SCOPED_TRACE(selected);
        panel.show_tabs(true, selected);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_TRUE(outline && shown);
        ASSERT_EQ(tabs().size(), 2);
        EXPECT_EQ(outline->isChecked(), !selected);
        EXPECT_EQ(shown->isChecked(), selected);
        EXPECT_EQ(QAccessible::queryAccessibleInterface(outline.data())->state().selected, !selected);
        EXPECT_EQ(QAccessible::queryAccessibleInterface(shown.data())->state().selected, selected);
        EXPECT_EQ(outline->nextInFocusChain(), shown.data());
        EXPECT_EQ(comments->isVisibleTo(&panel), selected);
    }
    click(outline);
    click(shown);
    EXPECT_EQ(outline_clicks, 1);
    EXPECT_EQ(comments_clicks, 1);
    // The comments tab goes when there is nothing to comment on.
    panel.show_tabs(false, false);
    ASSERT_EQ(tabs().size(), 1);
    EXPECT_TRUE(tabs()[0]->isChecked());
}

// The outline's rows as they stand: every shown row widget by its place
// from the top, with what it shows.
struct ShownRow {
    int top = 0;
    QString id;
    QString text;
    int left = 0;
    bool heavy = false;
    bool selected = false;
};

std::vector<ShownRow> shown_rows(RightPanel& panel) {
    std::vector<ShownRow> shown;
    for (ListRow* row : panel.findChildren<ListRow*>()) {
        if (row->isHidden() || !row->objectName().startsWith("heading:")) continue;
        auto* text = row->findChild<ElidedLabel*>();
        shown.push_back({row->y(), row->objectName(), text->full_text(), row->layout()->contentsMargins().left(),
                         text->font().weight() == QFont::Medium, row->selected()});
    }
    std::sort(shown.begin(), shown.end(), [](const ShownRow& a, const ShownRow& b) { return a.top < b.top; });
    return shown;
}

// Headings with ids from `first_id`, texts "<prefix> <n>", levels 0, 1, 2
// in turn, the one at `highlighted` highlighted.
std::vector<OutlineRow> headings(std::size_t count, editor::BlockId first_id, const std::string& prefix,
                                 std::size_t highlighted = static_cast<std::size_t>(-1)) {
    std::vector<OutlineRow> rows;
    for (std::size_t i = 0; i < count; ++i) {
        const int level = static_cast<int>(i % 3);
        rows.push_back(OutlineRow{first_id + i, prefix + " " + std::to_string(i), level,
                                  static_cast<float>(level * 12 + 8), level == 0, i == highlighted});
    }
    return rows;
}

// Every shown row is the heading of its place, showing that heading's text,
// indentation, weight and highlight; the rows follow one another without gaps.
void expect_rows_match(RightPanel& panel, const std::vector<OutlineRow>& rows) {
    const std::vector<ShownRow> shown = shown_rows(panel);
    ASSERT_FALSE(shown.empty());
    const int step = shown.size() > 1 ? shown[1].top - shown[0].top : 1;
    ASSERT_GT(step, 0);
    for (std::size_t k = 0; k < shown.size(); ++k) {
        const ShownRow& r = shown[k];
        ASSERT_EQ(r.top % step, 0) << r.id.toStdString();
        const auto index = static_cast<std::size_t>(r.top / step);
        ASSERT_LT(index, rows.size());
        const OutlineRow& want = rows[index];
        EXPECT_EQ(r.id, QStringLiteral("heading:%1").arg(want.block));
        EXPECT_EQ(r.text, to_qstring(want.text));
        EXPECT_EQ(r.left, static_cast<int>(want.left_padding)) << r.id.toStdString();
        EXPECT_EQ(r.heavy, want.heavy) << r.id.toStdString();
        EXPECT_EQ(r.selected, want.highlighted) << r.id.toStdString();
        if (k > 0) {
            EXPECT_EQ(r.top, shown[k - 1].top + step);
        }
    }
}

TEST(RightPanel, ALongOutlineHasRowWidgetsOnlyNearItsViewAndScrollingShowsEveryHeading) {
    dovu::testing::qt_app();
    RightPanel panel;
    std::vector<editor::BlockId> jumps;
    panel.set_jump_handler([&](editor::BlockId b) { jumps.push_back(b); });
    panel.resize(212, 500);
    panel.show();
    const std::vector<OutlineRow> rows = headings(2000, 100, "Heading", 1990);
    panel.show_outline(rows, 1);
    QCoreApplication::processEvents();
    EXPECT_LT(panel.row_widgets(), 200u);
    expect_rows_match(panel, rows);
    EXPECT_EQ(shown_rows(panel).front().id, "heading:100");

    auto* area = panel.findChild<QScrollArea*>("outline");
    ASSERT_NE(area, nullptr);
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    QCoreApplication::processEvents();
    EXPECT_LT(panel.row_widgets(), 200u);
    expect_rows_match(panel, rows);
    const std::vector<ShownRow> shown = shown_rows(panel);
    EXPECT_EQ(shown.back().id, "heading:2099");
    EXPECT_EQ(shown.back().text, "Heading 1999");

    // A click jumps to the heading the row shows now.
    click(panel.findChild<ListRow*>("heading:2090"));
    EXPECT_EQ(jumps, (std::vector<editor::BlockId>{2090}));

    // Half-way down, too, the rows are the headings of their places.
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum() / 2);
    QCoreApplication::processEvents();
    expect_rows_match(panel, rows);
}

TEST(RightPanel, RowsTakenOverByAnotherOutlineShowItsHeadingsOnly) {
    dovu::testing::qt_app();
    RightPanel panel;
    panel.resize(212, 500);
    panel.show();
    const std::vector<OutlineRow> first = headings(40, 0, "First", 0);
    panel.show_outline(first, 1);
    QCoreApplication::processEvents();
    expect_rows_match(panel, first);
    const std::size_t widgets = panel.row_widgets();

    // Another note: other ids and texts, the levels shifted by one, another
    // row highlighted; fewer rows than before.
    std::vector<OutlineRow> second = headings(30, 500, "Second", 4);
    for (OutlineRow& r : second) {
        r.level = (r.level + 1) % 3;
        r.left_padding = static_cast<float>(r.level * 12 + 8);
        r.heavy = r.level == 0;
    }
    panel.show_outline(second, 2);
    QCoreApplication::processEvents();
    expect_rows_match(panel, second);
    EXPECT_EQ(shown_rows(panel).size(), 30u);
    EXPECT_EQ(panel.findChild<ListRow*>("heading:0"), nullptr);
    EXPECT_LE(panel.row_widgets(), widgets);

    // No headings: only the text that says so, and rows again after it.
    panel.show_outline({}, 3);
    QCoreApplication::processEvents();
    EXPECT_TRUE(shown_rows(panel).empty());
    ASSERT_NE(panel.findChild<QLabel*>("no-headings"), nullptr);
    EXPECT_TRUE(panel.findChild<QLabel*>("no-headings")->isVisible());
    panel.show_outline(first, 4);
    QCoreApplication::processEvents();
    expect_rows_match(panel, first);
    EXPECT_EQ(panel.findChild<QLabel*>("no-headings"), nullptr);
}

TEST(RightPanel, AnEditKeepsTheOutlinesScrollPositionAnotherEditorStartsAtTheTop) {
    dovu::testing::qt_app();
    RightPanel panel;
    panel.resize(212, 500);
    panel.show();
    std::vector<OutlineRow> rows = headings(500, 0, "Heading");
    panel.show_outline(rows, 7);
    QCoreApplication::processEvents();
    auto* bar = panel.findChild<QScrollArea*>("outline")->verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    const int middle = bar->value();
    ASSERT_GT(middle, 0);
    QCoreApplication::processEvents();

    // The edited heading in view shows its new text where it stands.
    const QString seen = shown_rows(panel)[3].id;
    const std::size_t edited = seen.mid(8).toULongLong();
    rows[edited].text = "Edited";
    panel.show_outline(rows, 7);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), middle);
    expect_rows_match(panel, rows);
    EXPECT_EQ(panel.findChild<ListRow*>(seen)->findChild<ElidedLabel*>()->full_text(), "Edited");

    panel.show_outline(rows, 8);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), 0);
    expect_rows_match(panel, rows);
}

TEST(NoteFormView, ShowsTheKindsButtonsAndForwardsTypingEnterAndPicks) {
    dovu::testing::qt_app();
    NoteFormView form;
    std::vector<std::string> calls;
    NoteFormHandlers h;
    h.text_changed = [&](const std::string& t) { calls.push_back("text " + t); };
    h.submit = [&] { calls.push_back("submit"); };
    h.cancel = [&] { calls.push_back("cancel"); };
    h.pick_path = [&](bool folder) { calls.push_back(folder ? "folder" : "file"); };
    h.clear_icon = [&] { calls.push_back("clear"); };
    form.set_handlers(std::move(h));
    form.resize(600, 200);
    form.show();

    NoteFormState open{NoteFormState::Kind::Open, 1, "Create or open a linked note", "File or folder path", "Open", "", std::nullopt};
    form.show_form(open);
    EXPECT_TRUE(form.findChild<QPushButton*>("pick-file")->isVisible());
    EXPECT_FALSE(form.findChild<QPushButton*>("alias-icon")->isVisible());
    EXPECT_FALSE(form.findChild<QPushButton*>("clear-alias-icon")->isVisible());
    EXPECT_EQ(form.findChild<QPushButton*>("submit-form")->text(), "Open");
    QLineEdit* input = form.findChild<QLineEdit*>("form-input");
    EXPECT_EQ(input->placeholderText(), "File or folder path");
    QTest::keyClicks(input, "/a");
    QTest::keyClick(input, Qt::Key_Return, Qt::ControlModifier);
    click(form.findChild<QPushButton*>("pick-folder"));
    click(form.findChild<QPushButton*>("cancel-form"));
    EXPECT_EQ(calls, (std::vector<std::string>{"text /", "text /a", "submit", "folder", "cancel"}));

    // An Alias form with an icon: the icon button shows it, the clear button
    // stands beside the input, no path buttons.
    NoteFormState alias{NoteFormState::Kind::Alias, 2, "Note name", "Rename", "Save", "Ideas", "🌱"};
    form.show_form(alias);
    EXPECT_EQ(input->text(), "Ideas");
    EXPECT_FALSE(form.findChild<QPushButton*>("pick-file")->isVisible());
    EXPECT_EQ(form.findChild<QPushButton*>("alias-icon")->text(), QString::fromUtf8("🌱"));
    EXPECT_TRUE(form.findChild<QPushButton*>("clear-alias-icon")->isVisible());
    alias.icon.reset();
    form.show_form(alias);
    EXPECT_EQ(form.findChild<QPushButton*>("alias-icon")->text(), "Add icon");
    EXPECT_FALSE(form.findChild<QPushButton*>("clear-alias-icon")->isVisible());
}

TEST(PathPicker, OneChoiceForAFileOrAFolderTakesAFolderToo) {
    dovu::testing::qt_app();
    dovu::testing::TempFolder dir;
    fs::create_directories(dir / "sub");
    std::ofstream(dir / "f.md") << "";
    for (const fs::path& chosen : {dir / "sub", dir / "f.md"}) {
        std::optional<PickedPaths> answer;
        PathPicker* picker = pick_path(nullptr, PickWhat::FileOrFolder, "Choose a new linked path",
                                       [&](PickedPaths a) { answer = std::move(a); });
        EXPECT_TRUE(picker->testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_EQ(picker->windowTitle(), "Choose a new linked path");
        picker->setDirectory(to_qstring(dir.path().string()));
        picker->selectFile(to_qstring(chosen.string()));
        picker->accept();
        ASSERT_TRUE(answer);
        EXPECT_FALSE(answer->cancelled);
        ASSERT_EQ(answer->paths.size(), 1u);
        EXPECT_EQ(fs::canonical(answer->paths[0]), fs::canonical(chosen));
    }
    std::optional<PickedPaths> answer;
    PathPicker* picker = pick_path(nullptr, PickWhat::File, "x", [&](PickedPaths a) { answer = std::move(a); });
    picker->reject();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->cancelled);
}

TEST(Prompt, AnswersInTheirOrderCancelFirstAndOnEscape) {
    dovu::testing::qt_app();
    std::optional<std::size_t> chosen;
    QMessageBox* box = ask(nullptr, "Delete this note?", "detail", {"Cancel", "Delete"},
                           [&](std::size_t i) { chosen = i; });
    auto* cancel = box->findChild<QPushButton*>("answer-0");
    auto* remove = box->findChild<QPushButton*>("answer-1");
    ASSERT_TRUE(cancel && remove);
    EXPECT_EQ(cancel->text(), "Cancel");
    EXPECT_EQ(box->defaultButton(), cancel);
    EXPECT_EQ(box->escapeButton(), cancel);
    remove->click();
    ASSERT_TRUE(dovu::testing::process_until([&] { return chosen.has_value(); }));
    EXPECT_EQ(*chosen, 1u);

    chosen.reset();
    box = ask(nullptr, "t", "d", {"Cancel", "Retry", "Discard"}, [&](std::size_t i) { chosen = i; });
    QTest::keyClick(box, Qt::Key_Escape);
    ASSERT_TRUE(dovu::testing::process_until([&] { return chosen.has_value(); }));
    EXPECT_EQ(*chosen, 0u);
}

}  // namespace
