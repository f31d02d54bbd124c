/*
 * Checks the rows that the tag, favourite and search lists build from a vector of notes. The list
 * tests make notes with fixed ids, derive rows from them and compare titles, ids or flags with
 * literal values. Tag groups take two steps, collect_tags and then tag_groups with the folded tags
 * and the selection; searches pass the input through search_query before search_rows. Favourites
 * keep the order of the notes, while tag and search rows go by lower-cased title.
 */
#include "ui/panels/note_lists.hpp"

#include <gtest/gtest.h>

#include "sidebar_notes.hpp"

namespace fs = std::filesystem;
using namespace dovu;
using namespace dovu::ui;
using dovu::testing::make_note;
using dovu::testing::uuid_of;

namespace {

std::vector<std::string> titles(const std::vector<ListedNoteRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.title);
    return out;
}

}  // namespace

TEST(TitleOrder, LowerCasedTitlesThenCollectedOrder) {
    struct Case {
        std::vector<std::string> titles;
        // Positions in titles, listed in display order, not ranks: {1, 2, 0, 3} for b, A, a, B
        // reads A, a, b, B.
        std::vector<std::size_t> order;
    };
    const Case cases[] = {
        {{}, {}},
        {{"Beta", "alpha"}, {1, 0}},
        // Equal once lower-cased: the collected order stays.
        {{"b", "A", "a", "B"}, {1, 2, 0, 3}},
        // Byte order of the lower-cased text: a title sorts before longer ones starting with it.
        {{"ab", "a b", "a"}, {2, 1, 0}},
        // Lower-casing by the Unicode rules, not ASCII only.
        {{"Éb", "éa"}, {1, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(title_order(c.titles), c.order) << ::testing::PrintToString(c.titles);
    }
    // The key keeps the collected position beside the lower-cased text, which tells apart titles
    // equal but for case.
    EXPECT_EQ(title_sort_key("ÀB", 3), (TitleSortKey{"àb", 3}));
}

TEST(ListedNotes, RowsOfANote) {
    std::vector<Note> notes{make_note(1, {"/x/plan.md", "/y/other.md"}), make_note(2, {"/x/ideas.md"}, "Ideas"),
                            make_note(3, {"/x/"})};
    // The selection names the note's second path while its row carries the first, so comparing it
    // with the row's own path would miss the note.
    const ListSelection selection{fs::path("/y/other.md"), notes[0].id};
    ListedNoteRow row = listed_note_row(notes[0], selection);
    // The first linked path gives the title and what a click opens, whichever path is selected.
    EXPECT_EQ(row.title, "plan.md");
    EXPECT_EQ(row.path, fs::path("/x/plan.md"));
    EXPECT_TRUE(row.selected);
    EXPECT_EQ(row.element_id(), "00000000-0000-0000-0000-000000000001");
    EXPECT_EQ(row.menu_element_id(), "listed-note:00000000-0000-0000-0000-000000000001");
    EXPECT_EQ(listed_note_row(notes[1], selection).title, "Ideas");
    EXPECT_FALSE(listed_note_row(notes[1], selection).selected);
    // "/x/" ends in a separator, so its last component is empty and the title falls back to the
    // folder name.
    EXPECT_EQ(listed_note_row(notes[2], selection).title, "x");
    // No selected path: nothing is selected, even with a stale id.
    EXPECT_FALSE(listed_note_row(notes[0], ListSelection{std::nullopt, notes[0].id}).selected);
}

TEST(TagGroups, GroupsTotalsAndOrder) {
    // Totals count uses of a tag, not notes: the first note has idea three times over its two
    // texts and the second once, giving 4 over two rows.
    std::vector<Note> notes{
        make_note(1, {"/n/Beta.md"}, std::nullopt, {"#idea and #b", "#Idea #IDEA"}),
        make_note(2, {"/n/alpha.md"}, std::nullopt, {"#idea #ab #a"}),
        make_note(3, {"/n/none.md"}, std::nullopt, {"no tags here"}),
        make_note(4, {"/n/code.md"}),
    };
    {
        // Were code blocks read for tags, idea would total 5 and this note would add a third row.
        Block code = dovu::testing::text_block("#idea", TextStyle::Kind::Code);
        dovu::testing::append_block(notes[3], code);
    }
    const ListSelection selection{fs::path("/n/alpha.md"), notes[1].id};
    std::set<std::string> collapsed;
    auto groups = tag_groups(collect_tags(notes), collapsed, selection);
    std::vector<std::string> headers;
    for (const auto& g : groups) headers.push_back(g.header());
    // Byte order of the tag; every capitalisation counts for one tag; code blocks hold none.
    EXPECT_EQ(headers, (std::vector<std::string>{"▾ #a (1)", "▾ #ab (1)", "▾ #b (1)", "▾ #idea (4)"}));
    // Refers into groups, so it must not be read once groups is assigned again below; the later
    // checks go through groups.back().
    const TagGroup& idea = groups.back();
    EXPECT_EQ(idea.element_id(), "tag-group:idea");
    // Rows by lower-cased title, carrying the tag for the reveal.
    EXPECT_EQ(titles(idea.rows), (std::vector<std::string>{"alpha.md", "Beta.md"}));
    EXPECT_EQ(idea.rows[0].tag, std::optional<std::string>("idea"));
    EXPECT_TRUE(idea.rows[0].selected);
    EXPECT_FALSE(idea.rows[1].selected);

    // Folding drops the group's rows but keeps its total, so the header still shows 4. A second
    // toggle takes the tag out of the set again.
    toggle_collapsed_tag(collapsed, "idea");
    groups = tag_groups(collect_tags(notes), collapsed, selection);
    EXPECT_EQ(groups.back().header(), "▸ #idea (4)");
    EXPECT_TRUE(groups.back().rows.empty());
    EXPECT_EQ(groups.back().total, 4u);
    toggle_collapsed_tag(collapsed, "idea");
    EXPECT_TRUE(collapsed.empty());

    EXPECT_TRUE(tag_groups(collect_tags({notes[2], notes[3]}), {}, selection).empty());
}

TEST(TagGroups, EqualTitlesKeepStoreOrder) {
    // All three titles lower-case to same.md, while raw byte order would put the second first. Ids
    // are compared because the first and third titles are identical.
    std::vector<Note> notes{make_note(1, {"/a/same.md"}, std::nullopt, {"#t"}),
                            make_note(2, {"/b/Same.md"}, std::nullopt, {"#t"}),
                            make_note(3, {"/c/same.md"}, std::nullopt, {"#t"})};
    auto groups = tag_groups(collect_tags(notes), {}, {});
    ASSERT_EQ(groups.size(), 1u);
    std::vector<Uuid> ids;
    for (const auto& r : groups[0].rows) ids.push_back(r.note->id);
    EXPECT_EQ(ids, (std::vector<Uuid>{uuid_of(1), uuid_of(2), uuid_of(3)}));
}

TEST(Favorites, InStoreOrder) {
    // By title, Alias would come before b.md, so the expected order can't result from sorting.
    std::vector<Note> notes{make_note(1, {"/z.md"}), make_note(2, {"/b.md"}), make_note(3, {"/a.md"}, "Alias")};
    notes[1].favorite = true;
    notes[2].favorite = true;
    EXPECT_EQ(titles(favorite_rows(notes, {})), (std::vector<std::string>{"b.md", "Alias"}));
    notes[1].favorite = notes[2].favorite = false;
    EXPECT_TRUE(favorite_rows(notes, {}).empty());
}

TEST(NoteSearch, Query) {
    struct Case {
        std::string input;
        std::optional<std::string> query;
    };
    const Case cases[] = {
        {"", std::nullopt},
        {"   \t\n", std::nullopt},
        {"\u3000\u00a0", std::nullopt},  // Unicode white space is white space
        {"  Plan ", "plan"},
        {"ÉTÉ b", "été b"},
    };
    for (const auto& c : cases) EXPECT_EQ(search_query(c.input), c.query) << c.input;
}

TEST(NoteSearch, MatchesAndOrder) {
    std::vector<Note> notes{
        make_note(1, {"/docs/zeta.md"}, std::nullopt, {"meeting about the Budget"}),
        make_note(2, {"/docs/Budget.md"}),
        make_note(3, {"/docs/x.md"}, "budget alias"),
        make_note(4, {"/docs/budget.md"}),
        make_note(5, {"/docs/unrelated.md"}, std::nullopt, {"nothing"}),
        make_note(6, {"/docs/commented.md"}),
    };
    struct Case {
        std::string input;
        // Ids of notes with a matching comment, handed to search_rows ready-made.
        std::unordered_set<Uuid> comments;
        std::vector<std::string> titles;
    };
    // "docs/unrel" spans folder and file name, so it matches a path but no title. Comment matches
    // are sorted in with the rest: commented.md lands between budget.md and zeta.md.
    const Case cases[] = {
        // Text, path and alias matches; titles equal but for case keep the note list's order.
        {"BUDGET", {}, {"budget alias", "Budget.md", "budget.md", "zeta.md"}},
        {"docs/unrel", {}, {"unrelated.md"}},
        // A note with a matching comment is found though nothing of its own matches.
        {"budget", {uuid_of(6)}, {"budget alias", "Budget.md", "budget.md", "commented.md", "zeta.md"}},
        {"absent", {}, {}},
    };
    for (const auto& c : cases) {
        auto query = search_query(c.input);
        // Leaves the test before *query could read an empty optional, which is undefined
        // behaviour.
        ASSERT_TRUE(query);
        EXPECT_EQ(titles(search_rows(notes, *query, c.comments, {})), c.titles) << c.input;
    }
}
