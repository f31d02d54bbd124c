// The joined share's folder tree as plain rows: order, depth, folds, labels,
// the highlight of the open note, the context menu's local path, and the
// rows and order of search results.

#include <gtest/gtest.h>

#include "i18n/i18n.hpp"
#include "sharing/shared_folder.hpp"
#include "ui/hosting/shared_tree/shared_tree_rows.hpp"

// Its own names, apart from the other test files built with it.
namespace shared_tree_test {

namespace fs = std::filesystem;
using namespace dovu;
using namespace dovu::ui;

namespace {

// Pads the number to twelve digits for the last group, so 1 ends in 000000000001 and different
// small numbers give different ids. The text is 36 characters, and the buffer holds one more for
// the closing zero.
Uuid id_of(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return Uuid::parse(text).value();
}

// Each path is a list of segments, so {{"b", "z.md"}} is one note at b/z.md. {{}} is one empty
// path, which stands for the shared folder itself, while {} gives the note no path at all; the
// tests rely on that difference.
Summary listed(int n, std::vector<SharedPath> paths, std::optional<std::string> alias = std::nullopt) {
    Summary s;
    s.id = id_of(n);
    s.paths = std::move(paths);
    s.alias = std::move(alias);
    return s;
}

// One drawn tree row, as far as order and shape go.
struct Shape {
    // "shared:" and the segments joined with slashes, or "shared:." for the root row.
    std::string id;
    std::string title;
    float indent = 0;
    bool has_children = false;
    bool holds_note = false;
    friend bool operator==(const Shape&, const Shape&) = default;
    // Lets a failed comparison print readable rows: a folder b that also holds a note at the top
    // level reads shared:b 'b' @5 + note.
    friend std::ostream& operator<<(std::ostream& out, const Shape& s) {
        return out << s.id << " '" << s.title << "' @" << s.indent << (s.has_children ? " +" : "")
                   << (s.holds_note ? " note" : "");
    }
};

// Keeps the order of the rows, so comparing two of these lists checks order as well as content.
// Selection, fold state and note ids are dropped here; the tests that need them read the rows
// directly.
std::vector<Shape> shapes(const std::vector<SidebarRow>& rows) {
    std::vector<Shape> out;
    for (const SidebarRow& r : rows) out.push_back({r.element_id(), r.title, r.indent, r.has_children, r.holds_note});
    return out;
}

// The indent starts at 5 and grows by 12 per level: 5, 17, 29.
constexpr float d0 = 5;   // depth 0
constexpr float d1 = 17;  // depth 1
constexpr float d2 = 29;  // depth 2

struct TreeCase {
    const char* name;
    std::vector<Summary> notes;
    std::vector<Shape> rows;
};

TEST(SharedTree, RowsInByteOrderWithDepths) {
    // Looked up rather than written out, so the expected title follows whatever text the
    // translation holds.
    const std::string root_label(translate("sharing.shared_folder_note"));
    // In the first case A.md comes before a.md because byte 0x41 is less than 0x61, and b follows
    // both. Folder b has its own note and two notes below it, so its row has children and holds a
    // note at once, and its children come directly after it, one level deeper, whatever order they
    // were listed in.
    const std::vector<TreeCase> cases = {
        {"siblings by name, a note linked to a folder with notes below it",
         {listed(1, {{"b", "z.md"}}), listed(2, {{"A.md"}}), listed(3, {{"b", "a.md"}}), listed(4, {{"a.md"}}),
          listed(5, {{"b"}})},
         {{"shared:A.md", "A.md", d0, false, true},
          {"shared:a.md", "a.md", d0, false, true},
          {"shared:b", "b", d0, true, true},
          {"shared:b/a.md", "a.md", d1, false, true},
          {"shared:b/z.md", "z.md", d1, false, true}}},
        {"the shared folder's own note: a root row beside the top level",
         {listed(1, {{"x.md"}}), listed(2, {{}})},
         {{"shared:.", root_label, d0, true, true}, {"shared:x.md", "x.md", d0, false, true}}},
        {"folders without notes, nested",
         {listed(1, {{"docs", "deep", "n.md"}})},
         {{"shared:docs", "docs", d0, true, false},
          {"shared:docs/deep", "deep", d1, true, false},
          {"shared:docs/deep/n.md", "n.md", d2, false, true}}},
        {"a prefix sorts first, then by bytes: beta, beta.md, gamma",
         {listed(1, {{"gamma"}}), listed(2, {{"beta.md"}}), listed(3, {{"beta"}})},
         {{"shared:beta", "beta", d0, false, true},
          {"shared:beta.md", "beta.md", d0, false, true},
          {"shared:gamma", "gamma", d0, false, true}}},
        // U+FF61 is EF BD A1 in UTF-8 and 0xFF61 in UTF-16; U+1F600 is
        // F0 9F 98 80 and the surrogate 0xD83D first: by bytes the first
        // sorts first, by UTF-16 units the second would.
        {"characters beyond the BMP sort after those below them",
         {listed(1, {{"\xF0\x9F\x98\x80.md"}}), listed(2, {{"\xEF\xBD\xA1.md"}})},
         {{"shared:\xEF\xBD\xA1.md", "\xEF\xBD\xA1.md", d0, false, true},
          {"shared:\xF0\x9F\x98\x80.md", "\xF0\x9F\x98\x80.md", d0, false, true}}},
        {"invalid paths are left out; a note with one valid path keeps it",
         {listed(1, {{".."}, {"a/b"}, {""}, {"c:d"}}), listed(2, {{"."}, {"ok.md"}})},
         {{"shared:ok.md", "ok.md", d0, false, true}}},
        {"no valid path: no rows", {listed(1, {{".."}})}, {}},
        {"an alias follows the segment", {listed(1, {{"docs", "p.md"}}, "Plan")},
         {{"shared:docs", "docs", d0, true, false}, {"shared:docs/p.md", "p.md \u00B7 Plan", d1, false, true}}},
        {"a note with two paths has two rows", {listed(1, {{"x", "n.md"}, {"n.md"}})},
         {{"shared:n.md", "n.md", d0, false, true},
          {"shared:x", "x", d0, true, false},
          {"shared:x/n.md", "n.md", d1, false, true}}},
    };
    for (const TreeCase& c : cases) {
        Directory directory;
        directory.notes = c.notes;
        SharedRowsInput input;
        // The input only points at the directory, so the directory has to stay alive while the
        // rows are built. With no set of collapsed folders given, every folder is drawn open.
        input.directory = &directory;
        EXPECT_EQ(shapes(shared_tree_rows(input)), c.rows) << c.name;
    }
}

// The root and one node per listed note at the top: exactly the most nodes
// a tree holds is drawn whole; one node more refuses the listing whole, so
// no half of it is drawn.
TEST(SharedTree, ExactlyTheNodeLimitIsDrawnAndOneMoreIsRefusedWhole) {
    // Both sizes are taken from the limit's constant, so the test still sits on the boundary when
    // the limit changes.
    struct Case {
        std::size_t nodes;  // with the root
        bool drawn;
    };
    const Case cases[] = {{kMaxSharedTreeNodes, true}, {kMaxSharedTreeNodes + 1, false}};
    for (const Case& c : cases) {
        Directory directory;
        // The root takes one node without being listed, so a tree of N nodes needs N - 1 notes.
        // The loop starts at 1 for the same reason, and each note has a single segment of its own,
        // adding exactly one node.
        directory.notes.reserve(c.nodes - 1);
        for (std::size_t i = 1; i < c.nodes; ++i)
            directory.notes.push_back(listed(static_cast<int>(i), {{"n" + std::to_string(i) + ".md"}}));
        const SharedTree tree = SharedTree::build(directory);
        EXPECT_EQ(tree.too_large(), !c.drawn) << c.nodes << " nodes";
        // A refused tree reports size 0: not even the root is kept.
        EXPECT_EQ(tree.size(), c.drawn ? c.nodes : 0) << c.nodes << " nodes";
        if (c.drawn) {
            const SharedPath last{"n" + std::to_string(c.nodes - 1) + ".md"};
            EXPECT_TRUE(tree.find(last).has_value()) << "the last listed note is in the tree";
        }
    }
}

TEST(SharedTree, DeepRowsStopIndentingAtSix) {
    SharedPath deep;
    for (int i = 0; i < 9; ++i) deep.push_back("d" + std::to_string(i));
    Directory directory;
    directory.notes = {listed(1, {deep})};
    SharedRowsInput input;
    input.directory = &directory;
    const auto rows = shared_tree_rows(input);
    ASSERT_EQ(rows.size(), 9u);
    // Nine segments give rows at depths 0 to 8. Depth 6 is 5 + 6 * 12 = 77, and depth 8 would be
    // 101 without the cap, so equal values here show that the indent has stopped growing.
    EXPECT_EQ(rows[6].indent, 77.f);
    EXPECT_EQ(rows[8].indent, 77.f);
}

TEST(SharedTree, TheLaterOfTwoNotesAtOnePathWins) {
    Directory directory;
    directory.notes = {listed(1, {{"same.md"}}), listed(2, {{"same.md"}})};
    SharedRowsInput input;
    input.directory = &directory;
    const auto rows = shared_tree_rows(input);
    ASSERT_EQ(rows.size(), 1u);
    // Both notes land on one node, and the one listed last gives the row its id, so the order of
    // the listing matters here.
    EXPECT_EQ(rows[0].note_id, id_of(2));
}

TEST(SharedTree, FoldsHideChildrenExceptTheRoots) {
    Directory directory;
    // Fully open this gives four rows: the root, b, b/a.md and c.md.
    directory.notes = {listed(1, {{}}), listed(2, {{"b", "a.md"}}), listed(3, {{"c.md"}})};
    SharedRowsInput input;
    input.directory = &directory;
    // The folder b folded: its children go, its glyph says so.
    std::set<SharedPath> collapsed{{"b"}};
    input.collapsed = &collapsed;
    auto rows = shared_tree_rows(input);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].element_id(), "shared:b");
    EXPECT_FALSE(rows[1].expanded);
    EXPECT_EQ(rows[1].glyph(), "\u25B8");
    EXPECT_EQ(rows[2].element_id(), "shared:c.md");
    // The root folded: its glyph follows, its children stay.
    collapsed = {{}};
    // The input still points at the same set, which now holds only the empty path, the root's.
    // Folder b has left it, so b opens again and its child returns, making four rows. The root's
    // children are drawn beside it at the top level, which is why folding it hides none of them.
    rows = shared_tree_rows(input);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].element_id(), "shared:.");
    EXPECT_FALSE(rows[0].expanded);
    EXPECT_TRUE(rows[1].expanded);
    EXPECT_EQ(rows[1].glyph(), "\u25BE");
}

TEST(SharedTree, TheOpenNoteIsHighlightedAndRowsWithALocalCopyHaveAMenu) {
    Directory directory;
    directory.notes = {listed(1, {{"docs", "p.md"}}), listed(2, {{"q.md"}})};
    SharedRowsInput input;
    input.directory = &directory;
    // The open note is given by path and by id. Only its own row is highlighted, not the docs
    // folder above it.
    input.open_path = SharedPath{"docs", "p.md"};
    input.open_note_id = id_of(1);
    auto rows = shared_tree_rows(input);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_FALSE(rows[0].selected);
    EXPECT_TRUE(rows[1].selected);
    EXPECT_FALSE(rows[2].selected);
    // Without a local folder: no menu on any row.
    for (const SidebarRow& r : rows) EXPECT_EQ(r.wrapper_id(), "") << r.element_id();
    input.folder = fs::path("/home/me/Team");
    rows = shared_tree_rows(input);
    EXPECT_EQ(rows[0].wrapper_id(), "");  // a folder row has none
    // The local path is the folder followed by the row's segments, and the menu's id is built from
    // that path.
    EXPECT_EQ(rows[1].location, "/home/me/Team/docs/p.md");
    EXPECT_EQ(rows[1].wrapper_id(), "shared-location:/home/me/Team/docs/p.md");
    // A segment of ".." gives no location, so a listed path cannot lead to a place outside the
    // local folder.
    EXPECT_EQ(shared_location(input.folder, {".."}), std::nullopt);
}

TEST(SharedTree, ListedSharesAreTitledByTheHostAndOrderedByLowerCasedTitle) {
    // The alias gives the title where there is one. Note 4 has neither alias nor path and falls
    // back to the label also used for the shared folder's own note.
    std::vector<Summary> notes = {listed(1, {{"b.md"}}, "Beta"), listed(2, {{"x", "alpha.md"}}, "alpha"),
                                  listed(3, {{"A.md"}}, "Alpha"), listed(4, {})};
    auto titles = [](const std::vector<const Summary*>& sorted) {
        std::vector<std::string> out;
        for (const Summary* s : sorted) out.push_back(sharing::shared_note_title(*s));
        return out;
    };
    const std::string untitled(translate("sharing.shared_folder_note"));
    // "alpha" and "Alpha" are equal once lower-cased, so they keep the order in which they were
    // listed.
    EXPECT_EQ(titles(sorted_search_results(notes)), (std::vector<std::string>{"alpha", "Alpha", "Beta", untitled}));
    // Swapping the two equal titles must swap them in the result too, which shows that the sort is
    // stable. The swap also moves note 2 to notes[2], which the row checks below depend on.
    std::swap(notes[1], notes[2]);
    EXPECT_EQ(titles(sorted_search_results(notes)), (std::vector<std::string>{"Alpha", "alpha", "Beta", untitled}));

    Directory directory;
    SharedRowsInput input;
    input.directory = &directory;
    // No open path is set, so the highlight on a search result comes from the note's id alone.
    input.open_note_id = id_of(2);
    input.folder = fs::path("/f");
    // The directory is empty: a search row is built from the summary passed in, not looked up in
    // the tree.
    const SidebarRow row = listed_share_row(input, notes[2], std::string("plan"));
    EXPECT_EQ(row.element_id(), "listed-share:" + id_of(2).to_string());
    EXPECT_EQ(row.title, "alpha");
    EXPECT_TRUE(row.selected);
    EXPECT_EQ(row.segments, (SharedPath{"x", "alpha.md"}));
    EXPECT_EQ(row.tag, "plan");
    EXPECT_EQ(row.wrapper_id(), "shared-location:/f/x/alpha.md");
    // Without a path: nothing to open, no menu.
    const SidebarRow plain = listed_share_row(input, notes[3], std::nullopt);
    EXPECT_EQ(plain.segments, std::nullopt);
    // The local folder is still set, but without a path there is no location to build from it.
    EXPECT_EQ(plain.wrapper_id(), "");
}

}  // namespace

}  // namespace shared_tree_test
