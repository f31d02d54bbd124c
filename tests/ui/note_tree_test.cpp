#include "ui/panels/note_tree.hpp"

#include <gtest/gtest.h>

#include "sidebar_notes.hpp"

namespace fs = std::filesystem;
using namespace dovu;
using namespace dovu::ui;
using dovu::testing::make_note;

namespace {

// "label@indent" for each row, plus "*" when selected and the glyph.
std::vector<std::string> describe(const std::vector<NoteTreeRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) {
        std::string s = r.label + "@" + std::to_string(static_cast<int>(r.indent));
        if (r.selected) s += "*";
        if (r.has_children) s += std::string(" ") + std::string(r.glyph());
        out.push_back(s);
    }
    return out;
}

std::vector<NoteTreeRow> rows_of(const std::vector<Note>& notes, const std::set<fs::path>& collapsed = {},
                                 std::optional<fs::path> selected = std::nullopt) {
    return note_tree_rows(build_path_tree(notes), collapsed, selected);
}

}  // namespace

TEST(NoteTree, RowsByLinkedPath) {
    struct Case {
        const char* name;
        std::vector<Note> notes;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"no notes", {}, {}},
        {"a note without paths", {make_note(1, {})}, {}},
        {"one file", {make_note(1, {"/notes/a.md"})}, {"/@5 ▾", "notes@17 ▾", "a.md@29"}},
        {"siblings in byte order",
         {make_note(1, {"/n/b.md"}), make_note(2, {"/n/B.md"}), make_note(3, {"/n/a.md"})},
         {"/@5 ▾", "n@17 ▾", "B.md@29", "a.md@29", "b.md@29"}},
        {"a name before longer names starting with it",
         {make_note(1, {"/n/ab"}), make_note(2, {"/n/a"}), make_note(3, {"/n/a-b"})},
         {"/@5 ▾", "n@17 ▾", "a@29", "a-b@29", "ab@29"}},
        {"a folder's children sort by component, not by the full text",
         {make_note(1, {"/n.d/x"}), make_note(2, {"/n/z"})},
         {"/@5 ▾", "n@17 ▾", "z@29", "n.d@17 ▾", "x@29"}},
        {"two files of one folder share its node",
         {make_note(1, {"/n/a.md"}), make_note(2, {"/n/b.md"})},
         {"/@5 ▾", "n@17 ▾", "a.md@29", "b.md@29"}},
        {"a note on a folder and one inside it",
         {make_note(1, {"/n"}), make_note(2, {"/n/a.md"})},
         {"/@5 ▾", "n@17 ▾", "a.md@29"}},
        {"a note with two paths is listed twice",
         {make_note(1, {"/x/one.md", "/y/two.md"})},
         {"/@5 ▾", "x@17 ▾", "one.md@29", "y@17 ▾", "two.md@29"}},
        {"alias after the file name", {make_note(1, {"/x/plan.md"}, "Ideas")},
         {"/@5 ▾", "x@17 ▾", "plan.md · Ideas@29"}},
        {"deep paths stop indenting at depth 6",
         {make_note(1, {"/1/2/3/4/5/6/7/8/9"})},
         {"/@5 ▾", "1@17 ▾", "2@29 ▾", "3@41 ▾", "4@53 ▾", "5@65 ▾", "6@77 ▾", "7@77 ▾", "8@77 ▾", "9@77"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(rows_of(c.notes)), c.rows) << c.name;
    }
}

TEST(NoteTree, NotesAndFoldersOnRows) {
    std::vector<Note> notes{make_note(1, {"/n"}), make_note(2, {"/n/a.md"}), make_note(3, {"/n/a.md"}, "later")};
    auto rows = rows_of(notes);
    ASSERT_EQ(rows.size(), 3u);
    // Folder-only rows carry no note and no note row id.
    EXPECT_EQ(rows[0].note, nullptr);
    EXPECT_EQ(rows[0].note_element_id(), "");
    EXPECT_EQ(rows[0].path, fs::path("/"));
    // A folder with a note of its own is a note row with a glyph.
    ASSERT_NE(rows[1].note, nullptr);
    EXPECT_EQ(rows[1].note->id, notes[0].id);
    EXPECT_TRUE(rows[1].has_children);
    EXPECT_EQ(rows[1].note_element_id(), "path-note:/n");
    // Two notes on one path: the later one in store order is shown.
    ASSERT_NE(rows[2].note, nullptr);
    EXPECT_EQ(rows[2].note->id, notes[2].id);
    EXPECT_EQ(rows[2].label, "a.md · later");
    EXPECT_FALSE(rows[2].has_children);
    EXPECT_EQ(rows[2].note_element_id(), "path-note:/n/a.md");
}

TEST(NoteTree, Selection) {
    std::vector<Note> notes{make_note(1, {"/x/one.md", "/y/two.md"})};
    // Only the row of the selected path is selected, not the note's other row.
    EXPECT_EQ(describe(rows_of(notes, {}, fs::path("/y/two.md"))),
              (std::vector<std::string>{"/@5 ▾", "x@17 ▾", "one.md@29", "y@17 ▾", "two.md@29*"}));
    // Paths compare by component: a doubled separator names the same path.
    EXPECT_TRUE(rows_of(notes, {}, fs::path("/x//one.md"))[2].selected);
    // A folder-only row is never selected, even when its path is the selection.
    for (const auto& row : rows_of(notes, {}, fs::path("/x"))) EXPECT_FALSE(row.selected) << row.label;
}

TEST(NoteTree, FoldingAndRevealing) {
    std::vector<Note> notes{make_note(1, {"/n"}), make_note(2, {"/n/a.md"}), make_note(3, {"/m/b.md"})};
    std::set<fs::path> collapsed;
    toggle_collapsed(collapsed, "/n");
    EXPECT_EQ(describe(rows_of(notes, collapsed)),
              (std::vector<std::string>{"/@5 ▾", "m@17 ▾", "b.md@29", "n@17 ▸"}));
    toggle_collapsed(collapsed, "/");
    EXPECT_EQ(describe(rows_of(notes, collapsed)), (std::vector<std::string>{"/@5 ▸"}));
    // Selecting a note below folded folders unfolds the way to it, nothing else.
    toggle_collapsed(collapsed, "/m");
    reveal_path(collapsed, "/n/a.md");
    EXPECT_EQ(collapsed, (std::set<fs::path>{"/m"}));
    toggle_collapsed(collapsed, "/m");
    EXPECT_TRUE(collapsed.empty());
    // A fold of a path that left the tree stays and applies when it is back.
    toggle_collapsed(collapsed, "/gone");
    EXPECT_EQ(rows_of(notes, collapsed).size(), 5u);
    notes.push_back(make_note(4, {"/gone/c.md"}));
    EXPECT_EQ(describe(rows_of(notes, collapsed)),
              (std::vector<std::string>{"/@5 ▾", "gone@17 ▸", "m@17 ▾", "b.md@29", "n@17 ▾", "a.md@29"}));
}
