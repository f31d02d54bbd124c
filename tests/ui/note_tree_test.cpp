#include "ui/panels/note_tree.hpp"

#include <functional>

#include <gtest/gtest.h>

#include <map>
#include <set>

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

TEST(NoteTree, OrderIsByComponentNotByText) {
    struct Case {
        const char* name;
        std::vector<Note> notes;
        std::vector<std::string> rows;
    };
    // Each pair sorts the other way round as whole texts: " ", "-" and "."
    // come before "/".
    const Case cases[] = {
        {"a space after a name", {make_note(1, {"/r/a b/x"}), make_note(2, {"/r/a/b"})},
         {"/@5 ▾", "r@17 ▾", "a@29 ▾", "b@41", "a b@29 ▾", "x@41"}},
        {"a dash after a name", {make_note(1, {"/r/a-b"}), make_note(2, {"/r/a/"})},
         {"/@5 ▾", "r@17 ▾", "a@29 ▾", "/r/a/@41", "a-b@29"}},
        {"relative paths before the root", {make_note(1, {"/x"}), make_note(2, {"-/y"}), make_note(3, {"a"})},
         {"-@5 ▾", "y@17", "a@5", "/@5 ▾", "x@17"}},
        {"bytes above ASCII after it", {make_note(1, {"/r/\xC3\xA9"}), make_note(2, {"/r/z"}), make_note(3, {"/r/Z"})},
         {"/@5 ▾", "r@17 ▾", "Z@29", "z@29", "\xC3\xA9@29"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(rows_of(c.notes)), c.rows) << c.name;
    }
}

TEST(NoteTree, SpellingsOfOnePathShareTheirNode) {
    // Repeated separators name the same path: one node, the later note on
    // it, shown with the text it was first linked with.
    std::vector<Note> notes{make_note(1, {"//x//one.md"}), make_note(2, {"/x/one.md"}), make_note(3, {"/x/two.md"})};
    auto rows = rows_of(notes, {}, fs::path("/x/one.md"));
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].path, "/");
    EXPECT_EQ(rows[1].path, "//x");
    EXPECT_EQ(rows[2].path, "//x//one.md");
    EXPECT_EQ(rows[2].note, &notes[1]);
    EXPECT_TRUE(rows[2].selected);
    EXPECT_EQ(rows[2].note_element_id(), "path-note://x//one.md");
    EXPECT_EQ(rows[3].label, "two.md");
    EXPECT_FALSE(rows[3].selected);
    // Folding and revealing go by components too.
    std::set<fs::path> collapsed{fs::path("/x")};
    EXPECT_EQ(rows_of(notes, collapsed).size(), 2u);
    reveal_path(collapsed, "//x/two.md");
    EXPECT_TRUE(collapsed.empty());
}

namespace {

// The tree as fs::path orders and splits paths: one map per level keyed by
// full paths, every ancestor made by parent_path.
struct ModelNode {
    std::map<fs::path, ModelNode> children;
    const Note* note = nullptr;
};

void model_rows(const std::map<fs::path, ModelNode>& level, std::size_t depth, const std::set<fs::path>& collapsed,
                const std::optional<fs::path>& selected, std::vector<std::string>& out) {
    for (const auto& [path, node] : level) {
        const fs::path last = path.filename();
        std::string label = (last.empty() ? path : last).string();
        if (node.note && node.note->alias) (label += " \xC2\xB7 ") += *node.note->alias;
        const bool expanded = !node.children.empty() && !collapsed.contains(path);
        out.push_back(path.string() + "|" + label + "|" + std::to_string(depth) + "|" +
                      (node.note ? node.note->id.to_string().substr(34) : "-") +
                      (node.note && selected && *selected == path ? "*" : "") + (expanded ? "+" : ""));
        if (expanded) model_rows(node.children, depth + 1, collapsed, selected, out);
    }
}

std::vector<std::string> model_of(const std::vector<Note>& notes, const std::set<fs::path>& collapsed,
                                  const std::optional<fs::path>& selected) {
    std::map<fs::path, ModelNode> top;
    for (const Note& note : notes) {
        for (const fs::path linked : note.paths) {
            std::vector<fs::path> ancestors;
            for (fs::path p = linked; !p.empty(); p = p.parent_path()) {
                ancestors.push_back(p);
                if (p.parent_path() == p) break;
            }
            auto* level = &top;
            ModelNode* node = nullptr;
            for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
                node = &(*level)[*it];
                level = &node->children;
            }
            if (node) node->note = &note;
        }
    }
    std::vector<std::string> out;
    model_rows(top, 0, collapsed, selected, out);
    return out;
}

std::vector<std::string> actual_of(const std::vector<Note>& notes, const std::set<fs::path>& collapsed,
                                   const std::optional<fs::path>& selected) {
    std::vector<std::string> out;
    for (const auto& r : note_tree_rows(build_path_tree(notes), collapsed, selected)) {
        out.push_back(r.path + "|" + r.label + "|" + std::to_string(r.depth) + "|" +
                      (r.note ? r.note->id.to_string().substr(34) : "-") + (r.selected ? "*" : "") +
                      (r.has_children && r.expanded ? "+" : ""));
    }
    return out;
}

}  // namespace

// Many awkward paths, folds and selections: the rows are those of the tree
// that fs::path itself would build.
TEST(NoteTree, RowsMatchTheTreeOfFullPaths) {
    const char* names[] = {"a", "a b", "a-b", "A", "a.d", "b", ".", "..", "\xC3\xA9", "ab"};
    std::uint32_t seed = 12345;
    auto next = [&](std::uint32_t bound) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % bound;
    };
    auto random_path = [&] {
        const char* starts[] = {"", "/", "//", "/"};
        std::string text = starts[next(4)];
        const std::uint32_t parts = 1 + next(4);
        for (std::uint32_t i = 0; i < parts; ++i) {
            if (i > 0) text += next(5) == 0 ? "//" : "/";
            text += names[next(std::size(names))];
        }
        if (next(8) == 0) text += "/";
        return fs::path(text);
    };
    for (int round = 0; round < 200; ++round) {
        std::vector<Note> notes;
        const std::uint32_t count = 1 + next(12);
        for (std::uint32_t i = 0; i < count; ++i) {
            std::vector<fs::path> paths{random_path()};
            if (next(4) == 0) paths.push_back(random_path());
            notes.push_back(make_note(static_cast<std::uint8_t>(i + 1), paths,
                                      next(3) == 0 ? std::optional<std::string>("x") : std::nullopt));
        }
        std::set<fs::path> collapsed;
        for (std::uint32_t i = next(3); i > 0; --i) collapsed.insert(random_path().parent_path());
        std::optional<fs::path> selected;
        if (next(2) == 0) selected = notes[next(count)].paths.front();
        ASSERT_EQ(actual_of(notes, collapsed, selected), model_of(notes, collapsed, selected)) << "round " << round;
    }
}

// A long list is read in pieces on several threads: the rows are still
// those of the tree of full paths, the notes and their paths in list order
// (the later of two notes on one path shown), notes without paths included.
TEST(NoteTree, ALongListGivesTheTreeOfFullPaths) {
    std::uint32_t seed = 777;
    auto next = [&](std::uint32_t bound) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % bound;
    };
    auto random_path = [&] {
        std::string text = next(4) == 0 ? "rel" : "/";
        const std::uint32_t parts = 1 + next(3);
        for (std::uint32_t i = 0; i < parts; ++i) {
            if (i > 0 || text == "rel") text += "/";
            text += "d" + std::to_string(next(40));
        }
        return fs::path(text);
    };
    std::vector<Note> notes;
    for (std::uint32_t i = 0; i < 30000; ++i) {
        std::vector<fs::path> paths;
        for (std::uint32_t n = next(3); n > 0; --n) paths.push_back(random_path());
        notes.push_back(make_note(static_cast<std::uint8_t>(i % 251), paths,
                                  next(5) == 0 ? std::optional<std::string>(std::to_string(i)) : std::nullopt));
    }
    const std::set<fs::path> collapsed{fs::path("/d3"), fs::path("rel/d7/d1")};
    EXPECT_EQ(actual_of(notes, collapsed, std::nullopt), model_of(notes, collapsed, std::nullopt));
}

// A tree of many children has its parents' children sorted on several
// threads: the rows are still those of the tree of full paths, for folders
// of many notes linked out of order and for names alike in their first
// eight bytes (which the sort compares first), beside relative paths and a
// root directory at the top.
TEST(NoteTree, ManyChildrenSortLikeTheTreeOfFullPaths) {
    struct Case {
        const char* name;
        std::uint32_t notes;
        std::function<std::string(std::uint32_t, std::uint32_t)> path;  // (i, a random number)
    } cases[] = {
        {"folders of many notes out of order", 40000,
         [](std::uint32_t i, std::uint32_t r) {
             return "/top/f" + std::to_string(i % 50) + "/note " + std::to_string(r) + ".md";
         }},
        {"names alike in their first eight bytes", 36000,
         [](std::uint32_t i, std::uint32_t r) {
             const std::string name = std::string(r % 3 == 0 ? "prefix__" : "prefix_") + std::to_string(r % 20000);
             return (i % 4 == 0 ? "rel/" : "/same/") + name + (i % 9 == 0 ? "/" : "");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint32_t seed = 4242;
        std::vector<Note> notes;
        for (std::uint32_t i = 0; i < c.notes; ++i) {
            seed = seed * 1103515245u + 12345u;
            notes.push_back(make_note(static_cast<std::uint8_t>(i % 251), {fs::path(c.path(i, seed >> 8))},
                                      i % 7 == 0 ? std::optional<std::string>(std::to_string(i)) : std::nullopt));
        }
        const std::set<fs::path> collapsed{fs::path("/top/f3")};
        EXPECT_EQ(actual_of(notes, collapsed, std::nullopt), model_of(notes, collapsed, std::nullopt));
    }
}

// A path's components as the tree splits them: those iterating the path
// gives (a root directory however spelled as "/"), each row standing for the
// ancestor that parent_path walks through.
TEST(NoteTree, ComponentsAreThoseOfThePath) {
    const char* paths[] = {"/",      "//",        "///",  "//x",     "///x/y", "/x//y/", "x",     "x/",
                           "x//",    "x///y///",  "./a",  "a/./b",   "a/../b", "/x/",    "a//b",  "/\xC3\xA9/",
                           "/a b/c", "-/y",       "/..",  "//./x//"};
    for (const char* text : paths) {
        const fs::path path(text);
        std::vector<std::string> expected_keys;
        for (const fs::path& component : path) {
            const std::string& name = component.native();
            expected_keys.push_back(expected_keys.empty() && !name.empty() && name.front() == '/' ? "/" : name);
        }
        std::vector<std::string> keys;
        for (std::string_view key : tree_detail::component_keys(path)) keys.emplace_back(key);
        EXPECT_EQ(keys, expected_keys) << text;

        std::vector<std::string> ancestors;
        for (fs::path at = path;; at = at.parent_path()) {
            if (ancestors.empty() || ancestors.front() != at.native()) ancestors.insert(ancestors.begin(), at.native());
            if (at.parent_path() == at || at.parent_path().empty()) break;
        }
        std::vector<std::string> row_paths;
        for (const NoteTreeRow& row : rows_of({make_note(1, {path})})) row_paths.push_back(row.path);
        EXPECT_EQ(row_paths, ancestors) << text;
    }
}
