// The sidebar draws the rows it is given and hands clicks on: note rows to
// the opener with their path (and tag), folder rows and glyphs to the fold
// toggle, right clicks to the note menu.

#include "ui/views/sidebar_view.hpp"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QPointer>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <algorithm>

#include "i18n/i18n.hpp"
#include "sidebar_notes.hpp"
#include "ui/hosting/shared_tree/shared_tree_rows.hpp"
#include "ui/text.hpp"
#include "ui_fixture.hpp"

namespace fs = std::filesystem;
using namespace dovu;
using namespace dovu::ui;
using dovu::testing::make_note;
using dovu::testing::uuid_of;

namespace {

// The handlers write each call as a line of text into one list, so a test can compare what was
// called, with which values and in which order.
struct SidebarFixture : ::testing::Test {
    std::vector<Note> notes;
    std::unique_ptr<SidebarView> view;

    // What the handlers were given, in order.
    std::vector<std::string> calls;

    void SetUp() override {
        dovu::testing::qt_app();
        view = std::make_unique<SidebarView>();
        SidebarHandlers h;
        h.open_note = [this](const Uuid& id, const fs::path& p, const std::optional<std::string>& tag) {
            // A UUID prints as 36 characters; from position 34 on are its last two hex digits, so
            // uuid_of(1) is recorded as 01.
            calls.push_back("open " + id.to_string().substr(34) + " " + p.string() + (tag ? " #" + *tag : ""));
        };
        h.toggle_folder = [this](const fs::path& p) { calls.push_back("fold " + p.string()); };
        h.toggle_tag = [this](const std::string& t) { calls.push_back("tag " + t); };
        h.tab_selected = [this](SidebarTabButton t) { calls.push_back("tab " + std::to_string(int(t))); };
        h.search_changed = [this](const std::string& t) { calls.push_back("search " + t); };
        h.new_note = [this] { calls.push_back("new"); };
        h.note_menu = [this](NoteMenuAction a, const Uuid& id, const fs::path& p) {
            calls.push_back("menu " + std::to_string(int(a)) + " " + id.to_string().substr(34) + " " + p.string());
        };
        view->set_handlers(std::move(h));
        // The long-list tests depend on this size: with rows at least 31 px high, 700 px hold
        // about 22 of them, well below the limit of 60 widgets.
        view->resize(264, 700);
        view->show();
    }
    // Builds the rows anew from the notes as they are now, so a test changes the notes and calls
    // this again. The events are run so that the rows are laid out before they are measured or
    // clicked.
    void show_tree(const std::set<fs::path>& collapsed = {}, std::optional<fs::path> selected = std::nullopt) {
        view->set_rows(tree_sidebar_rows(build_path_tree(notes), collapsed, selected), "");
        QCoreApplication::processEvents();
    }
    // Looks a widget up by object name and gives null without a failure, as several tests expect a
    // widget to be absent.
    template <typename T = QWidget>
    T* find(const QString& name) const {
        return view->findChild<T*>(name);
    }
    // Clicks the middle of the widget. The ASSERT ends this helper, not the calling test.
    static void click(QWidget* w, Qt::MouseButton button = Qt::LeftButton) {
        ASSERT_NE(w, nullptr);
        QTest::mouseClick(w, button, Qt::NoModifier, QPoint(w->width() / 2, w->height() / 2));
    }
};

TEST_F(SidebarFixture, TreeRowsCarryTheirIdsIndentsAndLabels) {
    notes.push_back(make_note(1, {"/notes/a.md"}, "Ideas"));
    // This note's path is also the folder of a.md, so the row for /notes is both a folder and a
    // note.
    notes.push_back(make_note(2, {"/notes"}));
    notes[0].favorite = true;
    notes[0].icon = "🌱";
    show_tree({}, fs::path("/notes/a.md"));

    // "/" and "/notes" (both with children) and the note a.md.
    ListRow* root = find<ListRow>("/");
    ListRow* folder = find<ListRow>("/notes");
    ListRow* leaf = find<ListRow>("/notes/a.md");
    ASSERT_TRUE(root && folder && leaf);
    // The left margin starts at 5 px and grows by 12 for a level: 5 for the root, 5 + 12 = 17 and
    // 5 + 24 = 29.
    EXPECT_EQ(root->layout()->contentsMargins().left(), 5);
    EXPECT_EQ(folder->layout()->contentsMargins().left(), 17);
    EXPECT_EQ(leaf->layout()->contentsMargins().left(), 29);
    EXPECT_GE(leaf->minimumHeight(), 31);

    // A folder-only row has no menu wrapper; note rows are wrapped by id.
    EXPECT_EQ(find("path-note:/"), nullptr);
    EXPECT_NE(find("path-note:/notes"), nullptr);
    EXPECT_NE(find("path-note:/notes/a.md"), nullptr);

    // The leaf: favourite mark, icon, "a.md · Ideas"; selected; no glyph.
    EXPECT_TRUE(leaf->selected());
    EXPECT_FALSE(folder->selected());
    EXPECT_NE(leaf->findChild<QLabel*>("favorite-mark"), nullptr);
    EXPECT_EQ(leaf->findChild<QLabel*>("note-icon")->text(), QString::fromUtf8("🌱"));
    EXPECT_EQ(leaf->findChild<ElidedLabel*>("note-title")->full_text(), QString::fromUtf8("a.md · Ideas"));
    EXPECT_EQ(leaf->accessibleName(), QString::fromUtf8("a.md · Ideas"));
    // A row without children has no fold button at all, rather than a hidden one.
    EXPECT_EQ(leaf->findChild<QToolButton*>("expand"), nullptr);
    EXPECT_EQ(folder->findChild<QToolButton*>("expand")->text(), QString::fromUtf8("▾"));
    // Note rows in weight 500, folder-only rows in 400.
    EXPECT_EQ(leaf->findChild<ElidedLabel*>("note-title")->font().weight(), QFont::Medium);
    EXPECT_EQ(root->findChild<ElidedLabel*>("note-title")->font().weight(), QFont::Normal);
}

TEST_F(SidebarFixture, ClicksGoToTheirHandlers) {
    notes.push_back(make_note(1, {"/notes/a.md"}));
    notes.push_back(make_note(2, {"/notes"}));
    show_tree();
    // The note on a folder row opens; its glyph only folds; a folder-only
    // row folds.
    click(find<ListRow>("/notes"));
    // The glyph is a button inside the row. Its click must not reach the row as well, or the note
    // would open besides folding.
    click(find<ListRow>("/notes")->findChild<QToolButton*>("expand"));
    click(find<ListRow>("/"));
    click(find<ListRow>("/notes/a.md"));
    EXPECT_EQ(calls, (std::vector<std::string>{"open 02 /notes", "fold /notes", "fold /", "open 01 /notes/a.md"}));

    // Keyboard: Enter on a focused row opens it too.
    calls.clear();
    ListRow* leaf = find<ListRow>("/notes/a.md");
    leaf->setFocus();
    QTest::keyClick(leaf, Qt::Key_Return);
    EXPECT_EQ(calls, (std::vector<std::string>{"open 01 /notes/a.md"}));
}

TEST_F(SidebarFixture, AClickThatRebuildsTheListDoesNotPullTheRowFromUnderItself) {
    notes.push_back(make_note(1, {"/notes/a.md"}));
    SidebarHandlers h;
    // Replaces the recording handlers, so this test judges by the list and its build count and not
    // by the recorded calls.
    h.open_note = [this](const Uuid&, const fs::path& p, const std::optional<std::string>&) {
        // Another note appeared and the selection changed: the list is
        // built again at once.
        notes.push_back(make_note(2, {"/notes/b.md"}));
        // Runs inside the row's own mouse handling, and show_tree processes events as well. A row
        // deleted on the spot would be gone before its handler returned.
        show_tree({}, p);
    };
    view->set_handlers(std::move(h));
    show_tree();
    const int builds = view->list_builds();
    click(find<ListRow>("/notes/a.md"));
    QCoreApplication::processEvents();
    // Exactly one build: the added note calls for it, and the selection that moves with it must
    // not cause another.
    EXPECT_EQ(view->list_builds(), builds + 1);
    EXPECT_TRUE(find<ListRow>("/notes/a.md")->selected());
    ASSERT_NE(find<ListRow>("/notes/b.md"), nullptr);
    // The same rows again build nothing.
    show_tree({}, fs::path("/notes/a.md"));
    EXPECT_EQ(view->list_builds(), builds + 1);
}

// Selecting another note changes no row but the two whose selected state
// moves: every widget stays, the focus with it, and the rows are drawn and
// announced selected or not. Any other change of a row in view builds the
// list again.
TEST_F(SidebarFixture, ASelectionThatMovesKeepsTheRowsAndRedrawsTheirState) {
    notes.push_back(make_note(1, {"/notes/a.md"}));
    notes.push_back(make_note(2, {"/notes/b.md"}));
    show_tree({}, fs::path("/notes/a.md"));
    const int builds = view->list_builds();
    // A QPointer turns null when its object is deleted, so these show later whether the widgets
    // were kept or replaced.
    QPointer<ListRow> a = find<ListRow>("/notes/a.md");
    QPointer<ListRow> b = find<ListRow>("/notes/b.md");
    QPointer<ListRow> folder = find<ListRow>("/notes");
    ASSERT_TRUE(a && b && folder);
    ASSERT_TRUE(a->selected());
    a->setFocus();

    show_tree({}, fs::path("/notes/b.md"));
    // Deletions put off with deleteLater are carried out now, so a replaced row could not pass as
    // still alive.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(view->list_builds(), builds);
    ASSERT_TRUE(a && b && folder);
    // The name must still lead to the same object, not to a new row beside the old one.
    EXPECT_EQ(find<ListRow>("/notes/a.md"), a.data());
    EXPECT_FALSE(a->selected());
    EXPECT_TRUE(b->selected());
    // The state is held in three places that must agree: the row itself, its property and what it
    // tells assistive technology.
    EXPECT_FALSE(a->property("selected").toBool());
    EXPECT_TRUE(b->property("selected").toBool());
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(a.data())->state().selected);
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(b.data())->state().selected);
    EXPECT_TRUE(a->hasFocus());

    // Nothing selected any more: the same.
    show_tree({}, std::nullopt);
    EXPECT_EQ(view->list_builds(), builds);
    EXPECT_FALSE(b->selected());

    // A row that shows something else (a note renamed) is a new list.
    notes[1].alias = "Renamed";
    show_tree({}, fs::path("/notes/a.md"));
    // The renamed note calls for a new build although the selection moves in the same step.
    EXPECT_EQ(view->list_builds(), builds + 1);
    ASSERT_NE(find<ListRow>("/notes/a.md"), nullptr);
    EXPECT_TRUE(find<ListRow>("/notes/a.md")->selected());
}

TEST_F(SidebarFixture, FoldedFolderShowsTheClosedGlyphAndHidesItsChildren) {
    notes.push_back(make_note(1, {"/notes/a.md"}));
    show_tree({fs::path("/notes")});
    EXPECT_EQ(find<ListRow>("/notes")->findChild<QToolButton*>("expand")->text(), QString::fromUtf8("▸"));
    // A child of a folded folder has no widget at all; it is not merely hidden.
    EXPECT_EQ(find<ListRow>("/notes/a.md"), nullptr);
}

TEST_F(SidebarFixture, TagGroupsHoldTheirNotesAndTheHeaderFolds) {
    // The tag stands twice in this note. The header counts uses, not notes: 2 here and 1 in
    // alpha.md give the 3 expected below, over two rows.
    notes.push_back(make_note(1, {"/n/beta.md"}, std::nullopt, {"#idea #idea"}));
    notes.push_back(make_note(2, {"/n/alpha.md"}, std::nullopt, {"#idea"}));
    notes.push_back(make_note(3, {"/n/c.md"}, std::nullopt, {"#b"}));
    // The selection names both the path and the id of alpha.md, whose row is then drawn selected.
    const ListSelection selection{fs::path("/n/alpha.md"), uuid_of(2)};
    view->set_rows(tag_sidebar_rows(tag_groups(collect_tags(notes), {}, selection)), "");
    QWidget* group = find("tag-group:idea");
    ASSERT_NE(group, nullptr);
    ListRow* header = group->findChild<ListRow*>("toggle-tag");
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->findChild<ElidedLabel*>()->full_text(), QString::fromUtf8("▾ #idea (3)"));
    // The group's notes by title, inside it, indented 16 px.
    QWidget* entries = group->findChild<QWidget*>("tag-entries");
    ASSERT_NE(entries, nullptr);
    EXPECT_EQ(entries->layout()->contentsMargins().left(), 16);
    ASSERT_NE(entries->findChild<QWidget*>("listed-note:" + to_qstring(uuid_of(2).to_string())), nullptr);
    ListRow* alpha = entries->findChild<ListRow*>(to_qstring(uuid_of(2).to_string()));
    ListRow* beta = entries->findChild<ListRow*>(to_qstring(uuid_of(1).to_string()));
    ASSERT_TRUE(alpha && beta);
    EXPECT_TRUE(alpha->selected());
    // Positions are compared in the view's coordinates. Alpha stands first although beta was added
    // first, so the order comes from the titles.
    EXPECT_LT(alpha->mapTo(view.get(), QPoint()).y(), beta->mapTo(view.get(), QPoint()).y());

    click(beta);
    click(header);
    // A note opened from a group passes the group's tag on to the opener, and the header passes
    // the bare tag without its #.
    EXPECT_EQ(calls, (std::vector<std::string>{"open 01 /n/beta.md #idea", "tag idea"}));
    EXPECT_NE(find("tag-group:b"), nullptr);
}

// The id of the note on row i of a long list.
Uuid row_id(int i) {
    // Spreads the number over the last four bytes, lowest byte last, as one byte would not tell
    // 10000 rows apart. Row 7003 is 0x1B5B, so its id ends in 1b5b.
    Uuid::Bytes bytes{};
    for (int b = 0; b < 4; ++b) bytes[15 - b] = static_cast<std::uint8_t>(i >> (8 * b));
    return Uuid(bytes);
}

// A long list of listed notes "/n/<i>.md" titled "Note <i>", row `selected`
// drawn selected.
std::vector<SidebarRow> many_rows(int count, int selected = -1) {
    std::vector<SidebarRow> rows(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        SidebarRow& row = rows[static_cast<std::size_t>(i)];
        row.kind = SidebarRow::Kind::Listed;
        row.title = "Note " + std::to_string(i);
        row.holds_note = true;
        row.note_id = row_id(i);
        row.path = "/n/" + std::to_string(i) + ".md";
        // The default of -1 matches no index, so nothing is selected.
        row.selected = i == selected;
    }
    return rows;
}

// Adds the scroll area and lookups by row number. A missing row is a normal answer here, since
// rows outside the built band have no widget.
struct LongListFixture : SidebarFixture {
    QScrollArea* area() const { return view->list_area(); }
    QScrollBar* bar() const { return area()->verticalScrollBar(); }
    ListRow* row(int i) const { return find<ListRow>(to_qstring(row_id(i).to_string())); }
    // The rows that have widgets, by the number in their name.
    std::vector<int> built_rows() const {
        std::vector<int> out;
        // Reverses row_id: the last eight hex digits of the name are the row's number. A name that
        // is no number, such as toggle-tag, gives 0.
        for (ListRow* r : view->findChildren<ListRow*>()) out.push_back(r->objectName().right(8).toInt(nullptr, 16));
        // The order in which child widgets are found need not be the order on screen.
        std::sort(out.begin(), out.end());
        return out;
    }
    // Whether row i lies inside the viewport and shows its title.
    bool shown(int i) const {
        ListRow* r = row(i);
        if (r == nullptr || !r->isVisible()) return false;
        const QRect in_view(r->mapTo(area()->viewport(), QPoint()), r->size());
        // A row that is partly in view counts as shown. The title is compared too, so a widget
        // that holds another row's content does not pass.
        return area()->viewport()->rect().intersects(in_view) &&
               r->findChild<ElidedLabel*>("note-title")->full_text() == QString("Note %1").arg(i);
    }
    // Events are processed after the move, so that the rows for the new position are in place
    // before a test looks for them.
    void scroll_to(int value) {
        bar()->setValue(value);
        QCoreApplication::processEvents();
    }
};

TEST_F(LongListFixture, OnlyTheRowsInViewHaveWidgets) {
    view->set_rows(many_rows(10000), "");
    QCoreApplication::processEvents();
    const std::vector<int> built = built_rows();
    ASSERT_FALSE(built.empty());
    EXPECT_EQ(built.front(), 0);
    // Far more than fit in the view, yet far fewer than 10000: the limit leaves room for rows
    // built just outside the view without fixing their number.
    EXPECT_LT(built.size(), 60u);
    EXPECT_TRUE(shown(0));
    // The list is as tall as all rows together.
    const int height = row(0)->height();
    EXPECT_GT(height, 0);
    // The scroll range has to match the full list although few rows exist, so the content's height
    // is the row count times the height of one row.
    EXPECT_EQ(area()->widget()->height(), 10000 * height);
    // The second row starts exactly one height down, so there is no gap between rows; the scroll
    // positions in the tests below rely on that.
    EXPECT_EQ(row(1)->mapTo(area()->widget(), QPoint()).y(), height);

    // At the end: the last rows with their names, the first ones gone.
    scroll_to(bar()->maximum());
    EXPECT_TRUE(shown(9999));
    EXPECT_TRUE(shown(9990));
    // Rows that left the view lose their widgets, or scrolling through the list would gather all
    // 10000.
    EXPECT_EQ(row(0), nullptr);
    EXPECT_LT(built_rows().size(), 60u);
    EXPECT_EQ(built_rows().back(), 9999);
}

// Without the margin (while the window's first frame is made) the band
// holds the rows in view alone; with it again, the rows just below follow,
// laid out as they would have been from the start.
TEST_F(LongListFixture, TheBandsMarginFollowsWhenAskedFor) {
    view->set_rows(many_rows(10000), "");
    QCoreApplication::processEvents();
    const std::vector<int> with_margin = built_rows();
    const int height = row(0)->height();
    std::vector<QRect> laid_out;
    // Keeps the places of the rows as first laid out, to compare them with those after the margin
    // was off and on again.
    for (int i : with_margin) laid_out.push_back(row(i)->geometry());

    view->set_band_margin(false);
    QCoreApplication::processEvents();
    const std::vector<int> in_view = built_rows();
    ASSERT_FALSE(in_view.empty());
    EXPECT_LT(in_view.size(), with_margin.size());
    const int view_height = area()->viewport()->height();
    // The list is at its top, so a row is in view if it starts above the viewport's lower edge.
    for (int i : in_view) EXPECT_LT(row(i)->mapTo(area()->widget(), QPoint()).y(), view_height) << i;
    // The last built row has to reach that edge. With rows of 31 px and a view of 600, row 19 is
    // needed, as 20 * 31 = 620.
    EXPECT_GE((in_view.back() + 1) * height, view_height);

    view->set_band_margin(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(built_rows(), with_margin);
    for (std::size_t k = 0; k < with_margin.size(); ++k)
        EXPECT_EQ(row(with_margin[k])->geometry(), laid_out[k]) << with_margin[k];
}

TEST_F(LongListFixture, AClickFarDownOpensThatNote) {
    view->set_rows(many_rows(10000), "");
    QCoreApplication::processEvents();
    const int height = row(0)->height();
    // All rows are equally high, so this brings row 7000 to the top of the view.
    scroll_to(7000 * height);
    ASSERT_TRUE(shown(7000));
    click(row(7003));
    // The last byte of the id is 7003 % 256 = 91, which is 5b in hex. No tag follows, as the row
    // belongs to no group.
    EXPECT_EQ(calls, (std::vector<std::string>{"open " + uuid_of(7003 % 256).to_string().substr(34) + " /n/7003.md"}));
}

TEST_F(LongListFixture, ARebuildKeepsTheScrollPositionAndRefillsOnlyTheBand) {
    view->set_rows(many_rows(10000), "");
    QCoreApplication::processEvents();
    const int height = row(0)->height();
    // The extra 3 px put the position between two rows, so a position rounded to a whole row would
    // be noticed.
    scroll_to(5000 * height + 3);
    const int builds = view->list_builds();
    // The selection moved: the rows stay where they were.
    view->set_rows(many_rows(10000, 5001), "");
    QCoreApplication::processEvents();
    // Moving the selection to row 5001 changes no content, so the rows are redrawn and not built
    // again.
    EXPECT_EQ(view->list_builds(), builds);
    EXPECT_EQ(bar()->value(), 5000 * height + 3);
    ASSERT_TRUE(shown(5001));
    EXPECT_TRUE(row(5001)->selected());
    EXPECT_FALSE(row(5002)->selected());
    EXPECT_LT(built_rows().size(), 60u);
    // A row renamed: the list is laid out again where it was.
    std::vector<SidebarRow> renamed = many_rows(10000, 5002);
    // This is the title the row already has, so nothing changes in view. Row 4000 does get a new
    // title, but it is far outside the built rows and must not cause a build either.
    renamed[5003].title = "Note 5003";
    renamed[4000].title = "Renamed";
    view->set_rows(renamed, "");
    QCoreApplication::processEvents();
    EXPECT_EQ(view->list_builds(), builds);
    // This row is in view, and its new title does call for a build.
    renamed[5004].title = "Renamed";
    view->set_rows(renamed, "");
    QCoreApplication::processEvents();
    EXPECT_EQ(view->list_builds(), builds + 1);
    EXPECT_EQ(bar()->value(), 5000 * height + 3);
    ASSERT_TRUE(shown(5002));
    EXPECT_TRUE(row(5002)->selected());
    EXPECT_FALSE(row(5001)->selected());
    EXPECT_LT(built_rows().size(), 60u);
    // A shorter list: the position is clamped to its end.
    view->set_rows(many_rows(100), "");
    QCoreApplication::processEvents();
    // The old position lies far beyond the end of 100 rows, so the bar stops at its new maximum.
    EXPECT_EQ(bar()->value(), bar()->maximum());
    EXPECT_TRUE(shown(99));
}

TEST_F(LongListFixture, AKeyboardFocusedRowKeepsTheFocusOverARebuild) {
    view->set_rows(many_rows(1000), "");
    QCoreApplication::processEvents();
    // The focus is on row 3, and the next rows make that same row the selected one.
    row(3)->setFocus();
    view->set_rows(many_rows(1000, 3), "");
    QCoreApplication::processEvents();
    ASSERT_NE(row(3), nullptr);
    EXPECT_TRUE(row(3)->hasFocus());
    QTest::keyClick(row(3), Qt::Key_Return);
    // One call shows that the key was handled once.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].ends_with("/n/3.md"));
}

TEST_F(LongListFixture, AGroupScrolledPastItsHeaderKeepsItsEntriesInsideIt) {
    std::vector<SidebarRow> rows;
    SidebarRow header;
    header.kind = SidebarRow::Kind::TagHeader;
    header.title = "#big";
    header.tag = "big";
    rows.push_back(header);
    // Copies the plain rows into the group: in_group and the tag tie them to the header pushed
    // first.
    for (SidebarRow& r : many_rows(3000)) {
        r.in_group = true;
        r.tag = "big";
        rows.push_back(std::move(r));
    }
    view->set_rows(rows, "");
    QCoreApplication::processEvents();
    // Half of the scroll range brings the middle of the 3000 entries, about row 1500, into view.
    scroll_to(bar()->maximum() / 2);
    QWidget* group = find("tag-group:big");
    ASSERT_NE(group, nullptr);
    // The header is far above the view and has no widget, but the group and its entries container
    // must still be made around the rows in view.
    EXPECT_EQ(group->findChild<ListRow*>("toggle-tag"), nullptr);
    QWidget* entries = group->findChild<QWidget*>("tag-entries");
    ASSERT_NE(entries, nullptr);
    EXPECT_EQ(entries->layout()->contentsMargins().left(), 16);
    const std::vector<int> built = built_rows();
    ASSERT_FALSE(built.empty());
    // A built header would read as 0 here, so this also shows that nothing from the top of the
    // list was kept.
    EXPECT_GT(built.front(), 1000);
    EXPECT_TRUE(shown(1500));
    EXPECT_TRUE(entries->isAncestorOf(row(1500)));
    click(row(1500));
    // The last byte of the id is 1500 % 256 = 220, which is dc in hex, and the group's tag is
    // passed on with the path.
    EXPECT_EQ(calls, (std::vector<std::string>{"open " + uuid_of(1500 % 256).to_string().substr(34) + " /n/1500.md #big"}));
}

TEST_F(SidebarFixture, AnEmptyListShowsItsText) {
    // The text is shown because there are no rows; once a row arrives, its label is removed.
    view->set_rows({}, std::string(translate("ui.no_linked_notes_yet")));
    QLabel* empty = find<QLabel>("sidebar-empty");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->text(), "No linked notes yet.");
    notes.push_back(make_note(1, {"/a.md"}));
    show_tree();
    EXPECT_EQ(find<QLabel>("sidebar-empty"), nullptr);
}

TEST_F(SidebarFixture, TabsSearchAndNewNoteForwardWithoutChangingTheDrawnTab) {
    // The second argument decides whether the Admin tab exists. The tab buttons are found by their
    // visible text.
    view->set_tabs(SidebarTabButton::Paths, false);
    auto* favorites = find<QPushButton>("Favorites");
    ASSERT_NE(favorites, nullptr);
    EXPECT_EQ(find<QPushButton>("Admin"), nullptr);
    EXPECT_TRUE(find<QPushButton>("Paths")->isChecked());
    // The click only reports the wish to change tabs. The drawn tab changes with the next
    // set_tabs, so the view cannot run ahead of its owner.
    click(favorites);
    // Still drawn as the Workspace says until it says otherwise.
    EXPECT_FALSE(find<QPushButton>("Favorites")->isChecked());
    view->set_tabs(SidebarTabButton::Favorites, true);
    QCoreApplication::processEvents();
    EXPECT_TRUE(find<QPushButton>("Favorites")->isChecked());
    EXPECT_FALSE(find<QPushButton>("Paths")->isChecked());
    EXPECT_NE(find<QPushButton>("Admin"), nullptr);

    QTest::keyClicks(find<QLineEdit>("search"), "ab");
    click(find<QPushButton>("new-note"));
    // Favorites reports itself as 1, and the search handler runs after each typed letter with the
    // whole text so far.
    EXPECT_EQ(calls, (std::vector<std::string>{"tab 1", "search a", "search ab", "new"}));
}

TEST_F(SidebarFixture, CompactBelow240Pixels) {
    // Just below the limit, where the tab buttons turn compact; 240 itself is wide enough again.
    // The margin shrinks further down, from 16 at 239 to 10 at 183.
    view->set_sidebar_width(239);
    EXPECT_TRUE(find<QPushButton>("Paths")->property("compact").toBool());
    EXPECT_EQ(view->layout()->contentsMargins().left(), 16);
    view->set_sidebar_width(183);
    EXPECT_EQ(view->layout()->contentsMargins().left(), 10);
    view->set_sidebar_width(240);
    EXPECT_FALSE(find<QPushButton>("Paths")->property("compact").toBool());
}

TEST_F(SidebarFixture, TheNoteMenuOffersItsFourEntriesAndForwardsTheChoice) {
    // Made without a parent, so the test has to delete it.
    QMenu* plain = make_note_menu(false, nullptr);
    std::vector<std::string> entries;
    for (QAction* a : plain->actions()) entries.push_back(a->isSeparator() ? "-" : to_utf8(a->text()));
    EXPECT_EQ(entries, (std::vector<std::string>{"Open", "-", "Rename", "Add to favorites", "-", "Delete note"}));
    delete plain;
    QMenu* favorite = make_note_menu(true, nullptr);
    // Index 3 counts the separator: Open, separator, Rename, then the favourites entry.
    EXPECT_EQ(favorite->actions()[3]->text(), "Remove from favorites");
    delete favorite;

    notes.push_back(make_note(7, {"/x/a.md"}));
    show_tree();
    ListRow* row = find<ListRow>("/x/a.md");
    ASSERT_NE(row, nullptr);
    // The event is sent straight to the row, with the position both in the row and on the screen,
    // as a right click would give it.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), row->mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(row, &event);
    QMenu* menu = nullptr;
    // The menu need not be open as soon as the event has been sent, so events are processed until
    // a popup is there.
    ASSERT_TRUE(dovu::testing::process_until([&] {
        menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        return menu != nullptr;
    }));
    QAction* remove = menu->actions().last();
    // Triggering the action stands in for choosing the entry; the menu is then closed by hand so
    // that it does not stay open.
    remove->trigger();
    menu->close();
    // The 3 is the number of the action, counted without separators; Delete note itself is at
    // index 5 in the menu.
    EXPECT_EQ(calls, (std::vector<std::string>{"menu 3 07 /x/a.md"}));
}

}  // namespace

namespace {

TEST_F(SidebarFixture, ALanguageChangeTranslatesItsTextsAgain) {
    view->set_tabs(SidebarTabButton::Paths, false);
    set_ui_language(Language::Korean);
    // The event is sent to the view by hand, so the test covers how the view reacts and not how
    // the event gets there.
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(view.get(), &change);
    QCoreApplication::processEvents();
    const QString paths = to_qstring(translate("ui.paths"));
    const QString note = to_qstring(translate("ui.note"));
    const QString placeholder = to_qstring(translate("workspace.search_placeholder"));
    // The expected texts were read while Korean was set. English comes back before the checks, so
    // an ASSERT that ends the test early cannot leave Korean to the next one.
    set_ui_language(Language::English);
    // If both languages gave the same text, the checks below would prove nothing.
    EXPECT_NE(paths, "Paths");
    EXPECT_EQ(find<QPushButton>("new-note")->text(), note);
    EXPECT_EQ(find<QLineEdit>("search")->placeholderText(), placeholder);
    // The tab's object name follows its translated text, so the English name no longer finds a
    // button.
    ASSERT_NE(find<QPushButton>(paths), nullptr);
    EXPECT_TRUE(find<QPushButton>(paths)->isChecked());
    EXPECT_EQ(find<QPushButton>("Paths"), nullptr);
}

}  // namespace

namespace {

// The rows of a large store, made as they come into view from the note
// index: the Tags tab's groups and the search results.
struct StoreRowsFixture : LongListFixture {
    dovu::testing::DataFolder folder;
    // Empty until a test opens it, as some tests fill it themselves. It is declared after the
    // folder, so it closes before the folder goes.
    std::optional<Store> store;
    NoteIndex index;

    void fill(int count) {
        store.emplace(folder.open_store());
        std::vector<ImportedNote> items;
        for (int i = 0; i < count; ++i) {
            // Starting at 10000 gives the names the same number of digits, so their order as text
            // is their order as numbers.
            ImportedNote item{folder.data() / "vault" / ("note " + std::to_string(10000 + i) + ".md"), std::nullopt,
                              std::nullopt, {}};
            // The notes share one tag and are dealt out evenly over tag0, tag1 and tag2.
            item.document.blocks.push_back(dovu::testing::text_block("Text of #common and #tag" + std::to_string(i % 3)));
            items.push_back(std::move(item));
        }
        // A failure here ends the helper alone; callers wrap it in ASSERT_NO_FATAL_FAILURE to stop
        // as well.
        ASSERT_TRUE(import_notes(*store, std::move(items)));
    }
    void show(SidebarTab tab, std::string_view search = "") {
        SidebarInput input;
        input.tab = tab;
        input.search_text = search;
        // The list hands over a source of rows, not the finished rows, and the view asks it for
        // those it needs. The source is moved into the view, so the list is not used for rows
        // afterwards.
        SidebarList list = sidebar_rows(*store, index, input);
        view->set_row_source(std::move(list.drawn), list.empty_text.value_or(std::string()), true);
        QCoreApplication::processEvents();
    }
    std::vector<QString> built_titles() const {
        std::vector<QString> out;
        for (ListRow* r : view->findChildren<ListRow*>()) out.push_back(r->accessibleName());
        // Sorted, so that two results compare equal whenever the same rows are built, whatever
        // order the widgets are found in.
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(StoreRowsFixture, TagGroupsAndResultsHaveWidgetsOnlyInView) {
    ASSERT_NO_FATAL_FAILURE(fill(3000));
    show(SidebarTab::Tags);
    // 4 groups, 3000 + 3 × 1000 notes: only a few dozen rows are made.
    EXPECT_EQ(view->rows().size(), 4u + 6000u);
    EXPECT_LT(view->findChildren<ListRow*>().size(), 60);
    EXPECT_NE(find<QWidget>("tag-group:common"), nullptr);
    scroll_to(bar()->maximum());
    EXPECT_NE(find<QWidget>("tag-group:tag2"), nullptr);
    EXPECT_EQ(find<QWidget>("tag-group:common"), nullptr);
    EXPECT_LT(view->findChildren<ListRow*>().size(), 60);

    show(SidebarTab::Paths, "note 12");
    // The names run from note 10000 to note 12999, so the search finds the thousand from note
    // 12000 on. Folders are not among the results.
    EXPECT_EQ(view->rows().size(), 1000u);
    EXPECT_EQ(view->rows().row(0).title, "note 12000");
    EXPECT_LT(view->findChildren<ListRow*>().size(), 60);
}

// With a share joined, the Tags tab lists the share's notes in their tag
// groups beside the local ones: the counts add up, the notes of a group are
// ordered by title across both, a listed note the store also holds is left
// out, and a folded group shows its header only.
TEST_F(StoreRowsFixture, TheTagGroupsHoldTheJoinedSharesNotes) {
    store.emplace(folder.open_store());
    std::vector<ImportedNote> items;
    for (const auto& [name, text] : {std::pair{"alpha.md", "#plan and #Zed"}, std::pair{"mid.md", "more #plan"}}) {
        ImportedNote item{folder.data() / "vault" / name, std::nullopt, std::nullopt, {}};
        item.document.blocks.push_back(dovu::testing::text_block(text));
        items.push_back(std::move(item));
    }
    ASSERT_TRUE(import_notes(*store, std::move(items)));
    const Note* alpha = note_by_path(store->notes(), folder.data() / "vault" / "alpha.md");
    ASSERT_NE(alpha, nullptr);

    Directory listing;
    Summary beta;
    beta.id = Uuid::parse("00000000-0000-4000-8000-000000000001").value();
    beta.paths = {{"docs", "beta.md"}};
    beta.alias = "Beta";
    beta.tags = {{"plan", 2}, {"shared-only", 1}};
    Summary local_copy;  // the store holds this note: left out
    local_copy.id = alpha->id;
    local_copy.paths = {{"alpha.md"}};
    // If this copy were counted, the plan group would grow by 9 and a group named hidden would
    // appear.
    local_copy.tags = {{"plan", 9}, {"hidden", 1}};
    Summary zulu;
    zulu.id = Uuid::parse("00000000-0000-4000-8000-000000000002").value();
    zulu.paths = {{"zulu.md"}};
    zulu.tags = {{"plan", 1}};
    // Given out of order on purpose: the groups have to sort the notes by title themselves.
    listing.notes = {zulu, local_copy, beta};
    SharedRowsInput shared;
    shared.directory = &listing;
    const std::vector<SharedTagEntry> entries = shared_tag_entries(*store, shared);

    SidebarInput input;
    input.tab = SidebarTab::Tags;
    // The input holds pointers to the entries and to the folded tags, so both have to stay alive
    // while it is used.
    input.shared_tags = &entries;
    std::set<std::string> collapsed;
    input.collapsed_tags = &collapsed;
    // Asks for the rows anew at each call, so a change to the folded tags shows in the next
    // result.
    auto drawn = [&] {
        std::vector<std::string> out;
        SidebarList list = sidebar_rows(*store, index, input);
        for (std::size_t i = 0; i < list.drawn->size(); ++i) {
            const SidebarRow row = list.drawn->row(i);
            const char* kind = row.kind == SidebarRow::Kind::TagHeader    ? ""
                               : row.kind == SidebarRow::Kind::SharedListed ? "  shared "
                                                                            : "  local ";
            out.push_back(kind + row.title + (row.kind == SidebarRow::Kind::TagHeader ? "" : " #" + row.tag.value_or("")));
        }
        return out;
    };
    // The count of plan is 1 for alpha, 1 for mid, 2 for Beta and 1 for zulu, together 5. Beta
    // stands between alpha and mid, so case does not matter in the order, and the tag written Zed
    // is shown as zed.
    EXPECT_EQ(drawn(), (std::vector<std::string>{"▾ #plan (5)", "  local alpha #plan", "  shared Beta #plan",
                                                 "  local mid #plan", "  shared zulu.md #plan",
                                                 "▾ #shared-only (1)", "  shared Beta #shared-only", "▾ #zed (1)",
                                                 "  local alpha #zed"}));
    collapsed.insert("plan");
    EXPECT_EQ(drawn(), (std::vector<std::string>{"▸ #plan (5)", "▾ #shared-only (1)", "  shared Beta #shared-only",
                                                 "▾ #zed (1)", "  local alpha #zed"}));

    // The share's row is the shared folder's listed row: it opens the
    // note's first path with the tag, and stands in the view by its id.
    SidebarList list = sidebar_rows(*store, index, input);
    // With plan folded, row 0 is its header, row 1 the header of shared-only and row 2 the entry
    // for Beta.
    const SidebarRow row = list.drawn->row(2);
    EXPECT_EQ(row.segments, std::optional(std::vector<std::string>{"docs", "beta.md"}));
    EXPECT_TRUE(row.in_group);
    view->set_row_source(std::move(list.drawn), "", true);
    QCoreApplication::processEvents();
    EXPECT_NE(find<QWidget>(to_qstring("listed-share:" + beta.id.to_string())), nullptr);
    // The key of the list follows the share's listing.
    const SidebarListKey before = sidebar_list_key(*store, input);
    const std::vector<SharedTagEntry> none;
    input.shared_tags = &none;
    // The store is unchanged here, so the difference can come from the share's entries alone.
    EXPECT_NE(sidebar_list_key(*store, input), before);
}

// Rows whose notes changed are not made from the old list: a scroll after
// a deletion builds nothing until the new rows are given.
TEST_F(StoreRowsFixture, ARowIsNeverMadeForNotesThatChanged) {
    ASSERT_NO_FATAL_FAILURE(fill(2000));
    show(SidebarTab::Paths, "note");
    const std::vector<QString> before = built_titles();
    ASSERT_FALSE(before.empty());
    std::vector<Uuid> ids;
    // The ids are collected first because deleting changes the list being read. The first 100
    // notes are kept.
    for (std::size_t i = 100; i < store->notes().size(); ++i) ids.push_back(store->notes()[i].id);
    for (const Uuid& id : ids) ASSERT_TRUE(delete_note(*store, id));
    scroll_to(bar()->maximum());
    // The bar moved to the end of the old list, where the notes are gone by now. The view has to
    // keep the rows it had until it gets a new source.
    EXPECT_EQ(built_titles(), before) << "no row is made from the old list";
    show(SidebarTab::Paths, "note");
    EXPECT_EQ(view->rows().size(), 100u);
    EXPECT_FALSE(built_titles().empty());
}

}  // namespace
