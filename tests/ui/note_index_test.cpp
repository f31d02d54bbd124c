#include "ui/state/note_index.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "jobs/parallel.hpp"
#include "platform/temp_folder.hpp"
#include "sidebar_notes.hpp"
#include "ui/panels/note_lists.hpp"

// Its own names, apart from the other test files built with it.
namespace note_index_test {

namespace fs = std::filesystem;
using namespace dovu;
using namespace dovu::ui;
using dovu::testing::make_note;
using dovu::testing::text_block;
using dovu::testing::append_block;

namespace {

// Notes as the store holds them: each with its own stamp.
std::vector<Note> sample_notes() {
    std::vector<Note> notes{
        make_note(1, {"/notes/Plan.md"}, std::nullopt, {"Garden #Plan for May", "water the roses"}),
        make_note(2, {"/notes/ideas.md"}, "Garden Ideas", {"#plan #seed", "roses and tulips"}),
        make_note(3, {"/other/Ärger.md"}, std::nullopt, {"ÄRGER über den Kelvin-Wert 5 \xE2\x84\xAA"}),
        make_note(4, {"/notes/code.md"}, std::nullopt, {}),
        make_note(5, {"/notes/b.md", "/mirror/B.md"}, "beta", {"#seed once, #SEED twice"}),
        make_note(6, {"/notes/alpha.md"}, std::nullopt, {"Alpha #plan"}),
    };
    TextBlock code;
    code.style = TextStyle::Kind::Code;
    code.text = "let roses = #notatag;";
    append_block(notes[3], Block(std::move(code)));
    Attachment image;
    image.name = "roses.png";
    image.caption = "roses in the garden";
    append_block(notes[3], Block(std::move(image)));
    for (std::size_t i = 0; i < notes.size(); ++i) notes[i].stamp = i + 1;
    return notes;
}

// The positions that a full scan of every note gives, in its order.
std::vector<std::uint32_t> full_scan(const std::vector<Note>& notes, std::string_view query) {
    std::vector<std::uint32_t> out;
    for (const ListedNoteRow& row : search_rows(notes, query, {}, {}))
        out.push_back(static_cast<std::uint32_t>(row.note - notes.data()));
    return out;
}

struct Group {
    std::string tag;
    std::size_t total = 0;
    std::vector<std::uint32_t> notes;
    friend bool operator==(const Group&, const Group&) = default;
};

std::vector<Group> indexed_groups(NoteIndex& index, const std::vector<Note>& notes) {
    std::vector<Group> out;
    for (const IndexedTagGroup& g : *index.tag_groups(notes)) {
        Group group{g.tag, g.total, {}};
        for (const auto& [position, count] : g.notes) group.notes.push_back(position);
        out.push_back(group);
    }
    return out;
}

// The groups as the Tags tab collects them from every note.
std::vector<Group> collected_groups(const std::vector<Note>& notes) {
    std::vector<Group> out;
    for (const TagGroup& g : tag_groups(collect_tags(notes), {}, {})) {
        Group group{g.tag, g.total, {}};
        for (const ListedNoteRow& row : g.rows) group.notes.push_back(static_cast<std::uint32_t>(row.note - notes.data()));
        out.push_back(group);
    }
    return out;
}

void change_text(Note& note, std::string text, std::uint64_t stamp) {
    note.document = Document{{text_block(std::move(text))}};
    note.stamp = stamp;
}

}  // namespace

// Each query as a person types it, one character at a time, then
// shortened, replaced or pasted: every result is the full scan's.
TEST(NoteIndex, SearchGivesWhatAFullScanGives) {
    const std::vector<Note> notes = sample_notes();
    const std::vector<std::string> typed[] = {
        {"g", "ga", "gar", "gard", "garden", "garden ", "garden i", "garden id"},
        {"r", "ro", "ros", "roses", "roses ", "roses a"},
        // Shortened again, then grown another way.
        {"roses", "rose", "ros", "rosi"},
        // Contains the previous query but does not start with it.
        {"plan", "#plan", "y #plan"},
        // A linked path, the second path of a note, and the alias.
        {"/", "/m", "/mirror", "/mirror/b"},
        {"b", "be", "bet", "beta"},
        // Lower-cased by the Unicode rules: the query comes lower-cased.
        {"ä", "är", "ärger", "ärger ü"},
        {"k", "ke", "kel"},
        {"5 ", "5 k"},
        // Only in a code block (searched) or an image caption (never).
        {"let", "let roses"},
        {"in the garden", "roses.png"},
        // A query with a NUL byte matches no text that lacks one.
        {std::string("a\0b", 3), std::string("ga\0rden", 7)},
        {"nothing", "nothing at all"},
    };
    for (const auto& queries : typed) {
        NoteIndex index;
        for (const std::string& q : queries) {
            EXPECT_EQ(index.search(notes, q), full_scan(notes, q)) << "query \"" << q << "\"";
        }
    }
}

// The search ignores case beyond ASCII, as a person types a query: each
// query as typed (capitals and all) against a note whose text, alias or
// linked path holds the text, with the answer written out here rather than
// taken from a matcher. Letters with accents are letters of their own, and
// German ß is lower-cased, not folded: "STRASSE" is no "straße".
TEST(NoteIndex, QueriesWithCapitalsBeyondAsciiIgnoreCase) {
    struct Case {
        const char* typed;
        const char* text;
        bool found;
    };
    const Case cases[] = {
        // Latin with accents.
        {"\u00C9T\u00C9", "un \u00E9t\u00E9 chaud", true},
        {"\u00E9t\u00E9", "UN \u00C9T\u00C9 CHAUD", true},
        {"CR\u00C8ME BR\u00DBL\u00C9E", "la cr\u00E8me br\u00FBl\u00E9e", true},
        {"\u00C4RGER", "viel \u00E4rger \u00FCber", true},
        {"M\u00DCller", "Herr M\u00FCLLER", true},
        {"\u00D1AND\u00DA", "un \u00F1and\u00FA", true},
        {"ETE", "un \u00E9t\u00E9", false},
        // Greek: the capital sigma at a word's end is the final form.
        {"\u0391\u0398\u0397\u039D\u0391", "\u03B7 \u03B1\u03B8\u03B7\u03BD\u03B1", true},
        {"\u03B1\u03B8\u03B7\u03BD\u03B1", "\u0397 \u0391\u0398\u0397\u039D\u0391", true},
        {"\u039F\u0394\u039F\u03A3", "\u03C3\u03C4\u03B7\u03BD \u03BF\u03B4\u03BF\u03C2", true},
        {"\u03A9\u039C\u0388\u0393\u0391", "\u03C9\u03BC\u03AD\u03B3\u03B1", true},
        {"\u0391\u0398\u0397\u039D\u0391", "\u03B1\u03B8\u03B7\u03BD\u03B5\u03C2", false},
        // Cyrillic.
        {"\u041F\u0420\u0418\u0412\u0415\u0422", "\u043F\u0440\u0438\u0432\u0435\u0442, \u043C\u0438\u0440", true},
        {"\u043F\u0440\u0438\u0432\u0435\u0442", "\u041F\u0420\u0418\u0412\u0415\u0422", true},
        {"\u0401\u041B\u041A\u0410", "\u0451\u043B\u043A\u0430", true},
        {"\u041F\u0420\u0418\u0412\u0415\u0422", "\u043F\u0440\u0435\u0432\u0435\u0434", false},
        // Korean has no case: beside Latin capitals it is compared as it is.
        {"\uD55C\uAD6D\uC5B4", "\uD55C\uAD6D\uC5B4 \uBA54\uBAA8", true},
        {"\uD55C\uAD6D MEMO", "\uD55C\uAD6D memo", true},
        {"\uD55C\uAD6D memo", "\uD55C\uAD6D MEMO", true},
        {"\uBA54\uBAA8", "\uD55C\uAD6D\uC5B4", false},
        // German: the capital sharp s lower-cases to ß, and SS stays ss.
        {"STRA\u1E9EE", "die stra\u00DFe", true},
        {"Stra\u00DFe", "DIE STRA\u1E9EE", true},
        {"STRASSE", "die Stra\u00DFe", false},
        {"stra\u00DFe", "DIE STRASSE", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.typed + "\" in \"" + c.text + "\"");
        const std::optional<std::string> query = search_query(c.typed);
        ASSERT_TRUE(query.has_value());
        // The text as a note's text, as its alias and in a linked path.
        std::vector<Note> notes{make_note(1, {"/n/1.md"}, std::nullopt, {c.text}),
                                make_note(2, {"/n/2.md"}, std::string(c.text)),
                                make_note(3, {std::string("/n/") + c.text + ".md"})};
        for (std::size_t i = 0; i < notes.size(); ++i) notes[i].stamp = i + 1;
        const std::vector<std::uint32_t> all{0, 1, 2};
        const std::vector<std::uint32_t> expected = c.found ? all : std::vector<std::uint32_t>{};
        NoteIndex index;
        std::vector<std::uint32_t> found = index.search(notes, *query);
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, expected) << "the index";
        std::vector<std::uint32_t> scanned = full_scan(notes, *query);
        std::sort(scanned.begin(), scanned.end());
        EXPECT_EQ(scanned, expected) << "the full scan";
    }
}

// Notes whose texts are lower-case already are searched as they are, the
// others folded as they are compared: a list of both kinds (lower-case
// Korean under a capitalised path, Turkish, Greek, a path that is not
// UTF-8) answers every query as the full scan does.
TEST(NoteIndex, LowerCaseAndFoldedNotesGiveWhatAFullScanGives) {
    std::vector<Note> notes{
        make_note(1, {"/Notes/\xED\x95\x9C\xEA\xB8\x80.md"}, std::nullopt, {"\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 \xEB\xA9\x94\xEB\xAA\xA8"}),
        make_note(2, {"/notes/plain.md"}, "plain", {"all lower case", "#tag here"}),
        make_note(3, {"/x/\xC4\xB0zmir.md"}, std::nullopt, {"\xC4\xB0ZM\xC4\xB0R and Istanbul, kap\xC4\xB1"}),
        make_note(4, {std::string("/bad/\xFF" "A.md")}, std::nullopt, {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 \xCE\xA3\xCE\x91"}),
        make_note(5, {"/notes/mixed.md"}, "Caf\xC3\xA9", {"\xED\x95\x9C\xEA\xB5\xAD Seoul"}),
    };
    for (std::size_t i = 0; i < notes.size(); ++i) notes[i].stamp = i + 1;
    const std::string queries[] = {"", "notes/", "notes/\xED\x95\x9C", "\xED\x95\x9C\xEA\xB5\xAD", "lower", "#tag",
                                   "i\xCC\x87zmi\xCC\x87r", "izmir", "istanbul", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82",
                                   "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83", "\xEF\xBF\xBD" "a", "/bad/", "caf\xC3\xA9",
                                   "seoul", "Seoul", "plain", "case#", std::string("e\0", 2)};
    NoteIndex index;
    for (const std::string& q : queries) EXPECT_EQ(index.search(notes, q), full_scan(notes, q)) << "query \"" << q << "\"";
}

// Notes found by a comment join those found by their text, in title order;
// they are no text matches for the next, longer query.
TEST(NoteIndex, CommentMatchesJoinTheTextMatches) {
    const std::vector<Note> notes = sample_notes();
    auto expected = [&](std::string_view q, const std::unordered_set<Uuid>& comments) {
        std::vector<std::uint32_t> out;
        for (const ListedNoteRow& row : search_rows(notes, q, comments, {}))
            out.push_back(static_cast<std::uint32_t>(row.note - notes.data()));
        return out;
    };
    NoteIndex index;
    const std::unordered_set<Uuid> by_comment{notes[2].id, notes[5].id};
    EXPECT_EQ(index.search(notes, "ros", by_comment), expected("ros", by_comment));
    EXPECT_EQ(index.search(notes, "roses", {}), full_scan(notes, "roses"));
    EXPECT_EQ(index.search(notes, "roses w", {notes[3].id}), expected("roses w", {notes[3].id}));
}

TEST(NoteIndex, AGrowingQueryTestsOnlyThePreviousMatches) {
    const std::vector<Note> notes = sample_notes();
    NoteIndex index;
    const std::vector<std::uint32_t> roses = index.search(notes, "ros");
    EXPECT_EQ(index.last_search_tested(), notes.size());
    EXPECT_EQ(index.search(notes, "roses a"), full_scan(notes, "roses a"));
    EXPECT_EQ(index.last_search_tested(), roses.size());
    // Not contained in the previous query: every note again.
    index.search(notes, "tulip");
    EXPECT_EQ(index.last_search_tested(), notes.size());
}

TEST(NoteIndex, AChangedNoteIsReadAgainAndTheSearchFollowsIt) {
    std::vector<Note> notes = sample_notes();
    NoteIndex index;
    EXPECT_EQ(index.search(notes, "tul"), full_scan(notes, "tul"));
    EXPECT_EQ(index.notes_read(), notes.size());
    // Nothing changed: nothing is read again.
    index.search(notes, "tuli");
    EXPECT_EQ(index.notes_read(), notes.size());

    // An edit gives a note the query's text: the grown query finds it, even
    // though it was no match of the previous one.
    change_text(notes[0], "Tulips everywhere", 100);
    EXPECT_EQ(index.search(notes, "tulips"), full_scan(notes, "tulips"));
    // "garden ideas" before "plan.md".
    EXPECT_EQ(index.search(notes, "tulips"), (std::vector<std::uint32_t>{1, 0}));
    EXPECT_EQ(index.notes_read(), notes.size() + 1);

    // A rename moves the note in the title order.
    notes[0].alias = "Aardvark";
    notes[0].stamp = 101;
    EXPECT_EQ(index.search(notes, "tulips"), (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(index.search(notes, "aardvark"), full_scan(notes, "aardvark"));

    // A deletion and an import change the positions.
    notes.erase(notes.begin() + 1);
    EXPECT_EQ(index.search(notes, "tulips"), full_scan(notes, "tulips"));
    Note imported = make_note(9, {"/notes/imported.md"}, std::nullopt, {"Tulips from the vault #seed"});
    imported.stamp = 102;
    notes.insert(notes.begin(), std::move(imported));
    for (const char* q : {"t", "tulips", "tulips from", "#seed", "garden"})
        EXPECT_EQ(index.search(notes, q), full_scan(notes, q)) << q;
}

TEST(NoteIndex, TagGroupsAreThoseCollectedFromEveryNote) {
    std::vector<Note> notes = sample_notes();
    NoteIndex index;
    EXPECT_EQ(indexed_groups(index, notes), collected_groups(notes));
    const auto first = index.tag_groups(notes);
    // An edit that changes no tag and no title keeps the same groups.
    append_block(notes[0], text_block("more words"));
    notes[0].stamp = 50;
    EXPECT_EQ(index.tag_groups(notes), first);

    struct Step {
        const char* name;
        void (*change)(std::vector<Note>&);
    };
    const Step steps[] = {
        {"an edit adds a tag", [](std::vector<Note>& n) { change_text(n[2], "now #plan and #Zoo", 60); }},
        {"an edit drops the last note of a tag", [](std::vector<Note>& n) { change_text(n[1], "#plan only", 61); }},
        {"a rename reorders a group", [](std::vector<Note>& n) {
             n[5].alias = "zz last";
             n[5].stamp = 62;
         }},
        {"a second linked path", [](std::vector<Note>& n) {
             LinkedPaths paths{fs::path("/a/first.md")};
             for (const LinkedPath& p : n[0].paths) paths.push_back(p);
             n[0].paths = std::move(paths);
             n[0].stamp = 63;
         }},
        {"a deletion", [](std::vector<Note>& n) { n.erase(n.begin()); }},
        {"an import", [](std::vector<Note>& n) {
             Note note = make_note(20, {"/notes/aaa.md"}, std::nullopt, {"#seed #plan #new"});
             note.stamp = 64;
             n.push_back(std::move(note));
         }},
    };
    for (const Step& step : steps) {
        step.change(notes);
        EXPECT_EQ(indexed_groups(index, notes), collected_groups(notes)) << step.name;
    }
}

// Made in steps while idle: each step reads at most its count of notes, and
// the finished index answers as one made at once, also after a change.
TEST(NoteIndex, MadeInStepsItAnswersAsOneMadeAtOnce) {
    std::vector<Note> notes = sample_notes();
    NoteIndex index;
    // The titles and tags of every note first (what the Tags tab reads),
    // then the search texts; no step makes more than its count.
    std::size_t steps = 0;
    bool done = false;
    while (!done) {
        ASSERT_LT(steps, 2 * notes.size()) << "the steps never ended";
        const std::size_t read = index.notes_read(), texts = index.texts_made();
        done = index.update_some(notes, 4);
        ++steps;
        EXPECT_LE(index.notes_read() - read + index.texts_made() - texts, 4u) << "step " << steps;
        if (index.texts_made() > 0) {
            EXPECT_EQ(index.notes_read(), notes.size()) << "step " << steps;
        }
    }
    EXPECT_EQ(steps, (2 * notes.size() + 3) / 4);
    // The entries not made yet do not make the list look reshaped: no step
    // took the entries over by id (a look-up of every note).
    EXPECT_EQ(index.takeovers(), 0u);
    EXPECT_EQ(index.texts_made(), notes.size());
    EXPECT_TRUE(index.update_some(notes, 4));
    EXPECT_EQ(index.notes_read(), notes.size());
    EXPECT_EQ(index.texts_made(), notes.size());
    EXPECT_EQ(index.search(notes, "roses"), full_scan(notes, "roses"));
    EXPECT_EQ(index.notes_read(), notes.size());
    EXPECT_EQ(indexed_groups(index, notes), collected_groups(notes));

    // The tag groups need no search text: the Tags tab is not held up by
    // the texts still to be made.
    NoteIndex tags_first;
    EXPECT_EQ(indexed_groups(tags_first, notes), collected_groups(notes));
    EXPECT_EQ(tags_first.notes_read(), notes.size());
    EXPECT_EQ(tags_first.texts_made(), 0u);

    // A change while steps remain: a search makes the rest at once.
    change_text(notes[4], "roses #late", 70);
    notes.erase(notes.begin());
    (void)index.tag_groups(notes);
    EXPECT_EQ(index.takeovers(), 1u);
    NoteIndex stepped;
    EXPECT_FALSE(stepped.update_some(notes, 2));
    EXPECT_EQ(stepped.search(notes, "roses"), full_scan(notes, "roses"));
    EXPECT_EQ(indexed_groups(stepped, notes), collected_groups(notes));

    // Steps that go on over a list that lost a made entry's note meanwhile.
    NoteIndex interrupted;
    EXPECT_FALSE(interrupted.update_some(notes, 2));
    notes.erase(notes.begin());
    for (std::size_t step = 0; !interrupted.update_some(notes, 2); ++step)
        ASSERT_LT(step, 2 * notes.size()) << "the steps never ended";
    EXPECT_EQ(interrupted.takeovers(), 1u);
    EXPECT_EQ(interrupted.search(notes, "roses"), full_scan(notes, "roses"));
    EXPECT_EQ(indexed_groups(interrupted, notes), collected_groups(notes));
}

// Steps over the store's list compare each note with its entry about once
// (not the whole list at every step), and follow what changes between
// steps: edited notes before and after the steps' place, a note deleted and
// one imported.
TEST(NoteIndex, StepsOverTheStoresListCompareEachNoteOnce) {
    dovu::testing::TempFolder dir;
    auto store = open_note_store(dir.path());
    ASSERT_TRUE(store.has_value()) << store.error().one_line();
    constexpr std::size_t kNotes = 300, kStep = 16;
    std::vector<ImportedNote> items;
    for (std::size_t i = 0; i < kNotes; ++i) {
        Document document;
        document.blocks.push_back(text_block("Note " + std::to_string(i) + " #tag" + std::to_string(i % 7)));
        document.blocks.push_back(text_block(i % 3 == 0 ? "roses" : "tulips"));
        items.push_back({dir.path() / ("n" + std::to_string(i) + ".md"), std::nullopt, std::nullopt, document});
    }
    auto ids = import_notes(*store, std::move(items));
    ASSERT_TRUE(ids.has_value()) << ids.error().one_line();

    NoteIndex index;
    std::size_t steps = 0;
    while (!index.update_some(*store, kStep)) ASSERT_LT(++steps, kNotes) << "the steps never ended";
    // A look at the whole list once, then each note once for its title and
    // once for its search text.
    EXPECT_LE(index.entries_compared(), 3 * kNotes + kStep);
    EXPECT_TRUE(index.update_some(*store, kStep));
    const std::vector<Note>& notes = store->notes();
    EXPECT_EQ(index.search(notes, "roses"), full_scan(notes, "roses"));
    EXPECT_EQ(indexed_groups(index, notes), collected_groups(notes));

    NoteIndex changed;
    for (std::size_t step = 0; step < 12; ++step) (void)changed.update_some(*store, kStep);
    auto edit = [&](std::size_t at, std::string text) {
        Document document;
        document.blocks.push_back(text_block(std::move(text)));
        ASSERT_TRUE(save_note_document(*store, store->notes()[at].id, document).has_value());
    };
    edit(2, "Daisies #fresh");          // among those already made
    edit(kNotes - 2, "Daisies #late");  // among those still to make
    ASSERT_TRUE(delete_note(*store, store->notes()[5].id).has_value());
    Document imported;
    imported.blocks.push_back(text_block("Daisies imported #fresh"));
    ASSERT_TRUE(import_notes(*store, {{dir.path() / "new.md", std::nullopt, std::nullopt, imported}}).has_value());
    for (std::size_t step = 0; !changed.update_some(*store, kStep); ++step)
        ASSERT_LT(step, kNotes) << "the steps never ended after the changes";
    // The steps left nothing to make: bringing the index up to date reads
    // no note again.
    const std::size_t read = changed.notes_read(), texts = changed.texts_made();
    changed.update(store->notes());
    EXPECT_EQ(changed.notes_read(), read);
    EXPECT_EQ(changed.texts_made(), texts);
    for (const char* query : {"daisies", "roses", "tulips", "note 1"})
        EXPECT_EQ(changed.search(store->notes(), query), full_scan(store->notes(), query)) << query;
    EXPECT_EQ(indexed_groups(changed, store->notes()), collected_groups(store->notes()));
}

// Enough text that the index shares its work among threads: with every
// thread it asks for, with some refused and with none (a process at its
// thread limit), it answers as a full scan does, the caller doing the rest.
TEST(NoteIndex, ManyNotesGiveTheSameAnswersWhateverThreadsTheSystemGrants) {
    std::vector<Note> notes;
    const std::string filler(24 * 1024, 'x');
    for (int i = 0; i < 64; ++i) {
        const std::string word = i % 3 == 0 ? "roses" : (i % 3 == 1 ? "tulips" : "seeds");
        notes.push_back(make_note(100 + i, {"/many/n" + std::to_string(i) + ".md"}, std::nullopt,
                                  {word + " #" + word + " " + std::to_string(i), filler}));
        notes.back().stamp = static_cast<std::uint64_t>(i + 1);
    }
    const std::size_t refused[] = {0, 1, 3, 1000};
    for (std::size_t starts : refused) {
        jobs::testing::refuse_thread_starts(starts);
        NoteIndex index;
        EXPECT_EQ(indexed_groups(index, notes), collected_groups(notes)) << starts << " thread starts refused";
        for (const char* query : {"roses", "tulips 4", "xxxx", "nothing"})
            EXPECT_EQ(index.search(notes, query), full_scan(notes, query)) << starts << " thread starts refused, query " << query;
        jobs::testing::refuse_thread_starts(0);
    }
}

// An index made on a thread from the compact copy of the notes answers as
// one made from the notes themselves, and reads no note again afterwards:
// long paths and aliases (kept outside the note), a second path, no path, an
// empty alias, tags and titles beyond ASCII.
TEST(NoteIndex, MadeFromTheCompactCopyItAnswersAsOneMadeFromTheNotes) {
    const std::string long_dir = "/a folder whose name is longer than any note keeps in place/";
    std::vector<Note> notes = sample_notes();
    notes.push_back(make_note(7, {long_dir + "\xEC\x97\xAC\xEB\xA6\x84 \xEA\xB3\x84\xED\x9A\x8D.md", "/Short.md",
                                  long_dir + "Third.md"},
                              std::nullopt, {"#\xEC\x97\xAC\xEB\xA6\x84 #plan trip", "packing list"}));
    notes.push_back(make_note(8, {}, "An alias that is longer than sixteen bytes \xC3\x84", {"#seed without a path"}));
    notes.push_back(make_note(9, {long_dir + "Empty Alias.md"}, "", {"Nothing titled"}));
    notes.push_back(make_note(10, {"/\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3/" + long_dir + "Z.md"}, std::nullopt, {"#zeta"}));
    for (std::size_t i = 0; i < notes.size(); ++i) notes[i].stamp = 100 + i;

    NoteIndex from_copy;
    from_copy.make_all(NotesForIndex(notes));
    NoteIndex from_notes;
    from_notes.make_all(notes);
    EXPECT_EQ(indexed_groups(from_copy, notes), indexed_groups(from_notes, notes));
    EXPECT_EQ(indexed_groups(from_copy, notes), collected_groups(notes));
    for (const char* q : {"plan", "longer than any", "third", "/short", "alias that", "\xc3\xa4", "\xce\xbf\xce\xb4",
                          "\xec\x97\xac\xeb\xa6\x84", "empty alias", "nothing", "z.md", "seed", "/mirror/b"}) {
        EXPECT_EQ(from_copy.search(notes, q), full_scan(notes, q)) << "query \"" << q << "\"";
        EXPECT_EQ(from_copy.search(notes, q), from_notes.search(notes, q)) << "query \"" << q << "\"";
    }
    // Everything was made from the copy: the searches read no note again.
    EXPECT_EQ(from_copy.notes_read(), notes.size());
    EXPECT_EQ(from_copy.texts_made(), notes.size());
}

// The copy holds what it reads: the notes changed, freed and their memory
// written over after it was made leave it as it was.
TEST(NoteIndex, TheCompactCopyKeepsWhatTheNotesHeldWhenItWasMade) {
    const std::string long_path = "/a path long enough to be kept outside the note itself.md";
    std::vector<Note> notes{make_note(1, {long_path, "/b.md"}, "an alias long enough to be outside", {"#old"}),
                            make_note(2, {"/c.md"}, std::nullopt, {"second"})};
    notes[0].stamp = 1;
    notes[1].stamp = 2;
    const NotesForIndex copy(notes);
    notes[0].paths = LinkedPaths{LinkedPath(std::string(long_path.size(), 'x'))};
    notes[0].alias = std::string(40, 'y');
    notes[0].document = Document{{text_block("#new")}};
    notes[0].stamp = 3;
    notes.clear();
    notes.shrink_to_fit();
    std::vector<std::string> scribble(64, std::string(long_path.size(), 'z'));

    ASSERT_EQ(copy.size(), 2u);
    EXPECT_EQ(copy.id(0), dovu::testing::uuid_of(1));
    EXPECT_EQ(copy.stamp(0), 1u);
    EXPECT_EQ(copy.alias(0), std::optional<std::string_view>("an alias long enough to be outside"));
    ASSERT_EQ(copy.path_count(0), 2u);
    EXPECT_EQ(copy.path(0, 0), long_path);
    EXPECT_EQ(copy.path(0, 1), "/b.md");
    EXPECT_EQ(copy.document(0), Document{{text_block("#old")}});
    EXPECT_EQ(copy.alias(1), std::nullopt);
    ASSERT_EQ(copy.path_count(1), 1u);
    EXPECT_EQ(copy.path(1, 0), "/c.md");
    EXPECT_EQ(copy.stamp(1), 2u);
}

}  // namespace note_index_test
