// Operations on notes and linked paths: each checked against the database,
// the loaded list, and a reload of the store.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <set>

#include "document/document_json.hpp"
#include "document/markdown.hpp"
#include "i18n/i18n.hpp"
#include "store/store.hpp"
#include "store/store_fixture.hpp"

namespace dovu {
namespace {

namespace fs = std::filesystem;
using testing::RawDb;
using testing::TempDir;
using Rows = std::vector<std::vector<std::string>>;

// Gives a test a temporary folder with a data folder for the store and some real files to link
// notes to. Tests change the store through the store functions, look at the database through
// raw(), and call reopen() to see what was really written.
class NotesTest : public ::testing::Test {
protected:
    // The linked files must exist before a test links them, since check_link_path refuses a path
    // it cannot open. A test that links another file, such as d.md, has to write it first.
    void SetUp() override {
        data = dir.path() / "data";
        files = dir.path() / "files";
        fs::create_directories(data);
        fs::create_directories(files / "folder");
        testing::write_bytes(files / "a.md", "a");
        testing::write_bytes(files / "b.md", "b");
        testing::write_bytes(files / "c.md", "c");
        reopen();
    }

    void reopen() {
        // The old store is destroyed before the folder is opened again. Assigning the new one
        // straight over it would have two stores open on the same database for a moment.
        store.reset();
        auto opened = open_note_store(data);
        ASSERT_TRUE(opened) << opened.error().one_line();
        store.emplace(std::move(*opened));
    }

    Store& s() { return *store; }
    // Opens a connection of its own at each call, so it sees what the store has committed and
    // nothing of a transaction still open. Rows that must be looked for inside the store's
    // transaction need s().connection() instead.
    RawDb raw() { return RawDb(data / "dovu.sqlite3"); }
    std::string file(const char* name) const { return (files / name).string(); }

    // The check is an EXPECT because gtest's ASSERT macros return without a value and so do not
    // compile in a function that returns one.
    Uuid new_note(const char* name) {
        auto created = create_note_for_path(s(), file(name));
        EXPECT_TRUE(created) << created.error().one_line();
        return created->id;
    }

    // Looks the note up in the loaded list at each call. Call it again after a change instead of
    // keeping the reference, because notes that come and go move the others.
    const Note& note(const Uuid& id) {
        const Note* n = note_by_id(s(), id);
        EXPECT_NE(n, nullptr);
        return *n;
    }

    // Fails every later change to the table from inside the database.
    void block_writes(const char* table) {
        // The triggers are part of the database file, so they act on the store's connection too
        // and last until dropped. RAISE(ABORT) undoes the failing statement but leaves the
        // transaction open, so rolling back the rest is left to the store.
        auto db = raw();
        // Makes one trigger for each kind of write, named after both, such as
        // block_INSERT_note_paths, the name a test needs to drop it. They fire per row, so an
        // UPDATE or DELETE that matches no row passes.
        for (const char* op : {"INSERT", "UPDATE", "DELETE"}) {
            db.exec(std::string("CREATE TRIGGER block_") + op + "_" + table + " BEFORE " + op + " ON " + table +
                    " BEGIN SELECT RAISE(ABORT, 'blocked by test'); END;");
        }
    }

    // Members are destroyed in reverse order, so the store declared last is closed before this
    // folder is removed. Keep dir first and store last.
    TempDir dir;
    fs::path data;
    fs::path files;
    std::optional<Store> store;
};

// ---- Path comparison and checking --------------------------------------------------

TEST(PathsEqual, ComponentByComponent) {
    // Empty components and "." do not count, so "//a///b//" and "/a/./b/." both equal "/a/b". A
    // ".." is kept as a component, because what it leads to depends on symbolic links on the disk.
    // Case counts, a backslash is an ordinary character, and a relative path differs from an
    // absolute one.
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"/a/b", "/a/b", true},
        {"/a/b/", "/a/b", true},
        {"/a//b", "/a/b", true},
        {"/a/./b/.", "/a/b", true},
        {"//a///b//", "/a/b", true},
        {"/a/b", "/a/c", false},
        {"/a/b", "/a/b/c", false},
        {"/a/../b", "/b", false},
        {"a/b", "/a/b", false},
        {"/A/b", "/a/b", false},
        {"/", "//", true},
        {"/a\\b", "/a/b", false},
    };
    for (const auto& c : cases) {
        // Both orders are checked, here and on the next line, so a comparison that stops at the
        // end of its first path would be caught: "/a/b" against "/a/b/c" matches as far as the
        // shorter one goes.
        EXPECT_EQ(paths_equal(c.a, c.b), c.equal) << c.a << " vs " << c.b;
        EXPECT_EQ(paths_equal(c.b, c.a), c.equal) << c.b << " vs " << c.a;
        // A note's linked path, kept as its text, compares by the same rules
        // with another one and with a filesystem path.
        EXPECT_EQ(LinkedPath(std::string(c.a)) == LinkedPath(std::string(c.b)), c.equal) << c.a << " vs " << c.b;
        // A LinkedPath can stand on either side of a filesystem path, and the two orders must
        // agree.
        EXPECT_EQ(LinkedPath(std::string(c.a)) == std::filesystem::path(c.b), c.equal) << c.a << " vs " << c.b;
        EXPECT_EQ(std::filesystem::path(c.b) == LinkedPath(std::string(c.a)), c.equal) << c.b << " vs " << c.a;
    }
}

// A lookup by id goes through an index of the loaded list: after notes
// come and go (a deletion moves the notes behind it), every id still finds
// its own note and a deleted one finds none.
TEST_F(NotesTest, NoteByIdFollowsNotesThatComeAndGo) {
    const Uuid a = new_note("a.md");
    const Uuid b = new_note("b.md");
    // Tells three results apart: "none" for an id that finds nothing, an empty string for a note
    // without paths, and otherwise the first path's file name. It also checks the found note's own
    // id, which shows an index entry that points at the wrong place in the list.
    const auto paths_of = [&](const Uuid& id) -> std::string {
        const Note* n = note_by_id(s(), id);
        if (n == nullptr) return "none";
        EXPECT_EQ(n->id, id);
        return n->paths.empty() ? "" : n->paths.front().path().filename().string();
    };
    EXPECT_EQ(paths_of(a), "a.md");
    EXPECT_EQ(paths_of(b), "b.md");
    // The list is a, b at this point. Removing a moves b from place 1 to place 0, so an index
    // entry left at 1 would point past the end.
    ASSERT_TRUE(delete_note(s(), a).has_value());
    EXPECT_EQ(paths_of(a), "none");
    EXPECT_EQ(paths_of(b), "b.md") << "the note that moved up is found where it is now";
    // The new note takes place 1, where b stood before the deletion. An old entry for b would now
    // find this note, which the lookup of b below rules out.
    const Uuid c = new_note("c.md");
    EXPECT_EQ(paths_of(c), "c.md");
    EXPECT_EQ(paths_of(b), "b.md");
    EXPECT_EQ(paths_of(Uuid::nil()), "none");
    // Hands the loaded notes over to the caller, here b and c. The index has to be emptied with
    // the list, or the lookups below would reach into notes the store no longer holds.
    std::vector<Note> released = s().release_notes();
    EXPECT_EQ(released.size(), 2u);
    EXPECT_EQ(paths_of(b), "none");
    EXPECT_EQ(paths_of(c), "none");
}

TEST_F(NotesTest, CheckLinkPathFailures) {
    ::mkfifo((files / "pipe").c_str(), 0600);
    auto empty = check_link_path("");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().one_line(), "Enter a file or folder path.");

    // Text of spaces is not trimmed and does not count as empty; it is tried as a path. The
    // message therefore ends in four spaces, one that separates and three that were entered.
    auto spaces = check_link_path("   ");
    ASSERT_FALSE(spaces);
    EXPECT_EQ(spaces.error().message(), "Could not open the path.    ");
    EXPECT_EQ(spaces.error().causes().size(), 1u);

    auto missing = check_link_path(file("nope.md"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "Could not open the path. " + file("nope.md"));
    // The system's own words, without the internal code.
    EXPECT_EQ(missing.error().causes(), std::vector<std::string>{"No such file or directory"});

    // The entered text is shown in its display form.
    auto missing_not_utf8 = check_link_path(file("nope") + "\xff.md");
    ASSERT_FALSE(missing_not_utf8);
    // The byte 0xff cannot occur in UTF-8, so the message shows U+FFFD in its place, which is the
    // three bytes EF BF BD.
    EXPECT_EQ(missing_not_utf8.error().message(), "Could not open the path. " + file("nope") + "\xef\xbf\xbd.md");

    // The length 2 is needed to get the NUL and the x into the string, as the constructor without
    // it stops at the NUL. A system call given this text would stop there too and find the
    // existing a.md, so the NUL has to be refused rather than passed on.
    auto nul = check_link_path(std::string(file("a.md")) + std::string("\0x", 2));
    ASSERT_FALSE(nul);
    EXPECT_TRUE(nul.error().message().starts_with("Could not open the path. "));

    // The pipe exists, so this is not the failure of a missing path: what is there is neither a
    // file nor a folder.
    auto pipe = check_link_path(file("pipe"));
    ASSERT_FALSE(pipe);
    EXPECT_EQ(pipe.error().one_line(), "Choose a file or folder.");

    // This file is really made, unlike the missing one with a 0xff byte above. That one fails as a
    // path that cannot be opened, this one because its name cannot be stored, so the two failures
    // stay apart.
    const std::string bad_name = file("x") + "\xff";
    testing::write_bytes(bad_name, "x");
    auto not_utf8 = check_link_path(bad_name);
    ASSERT_FALSE(not_utf8);
    EXPECT_EQ(not_utf8.error().one_line(), "The path cannot be stored as UTF-8.");
}

TEST_F(NotesTest, CheckLinkPathMakesTheCanonicalForm) {
    fs::create_symlink(files / "a.md", files / "link.md");
    // The spelling with "folder/.." works because SetUp made that folder: the system follows the
    // path through it. The loop holds a symbolic link, a doubled separator with "..", and a "."
    // component, and all must come to the same text.
    for (const std::string& text : {file("a.md"), file("link.md"), files.string() + "//folder/../a.md",
                                    files.string() + "/./a.md"}) {
        auto checked = check_link_path(text);
        ASSERT_TRUE(checked) << text << ": " << checked.error().one_line();
        // The link's target is what gets stored, so a file linked by its own name and through a
        // symbolic link counts as one path. The comparison also relies on the temporary folder's
        // own path having no symbolic link in it.
        EXPECT_EQ(checked->text, file("a.md")) << text;
        EXPECT_EQ(checked->path, files / "a.md");
    }
    auto folder = check_link_path(files.string() + "/folder/");
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->text, file("folder"));
}

// ---- Linking ---------------------------------------------------------------------------

TEST_F(NotesTest, LinkPathAddsOncePerNoteAndRefusesOtherNotes) {
    const Uuid first = new_note("a.md");
    const Uuid second = new_note("b.md");

    ASSERT_TRUE(link_path(s(), first, file("folder")));
    // The same file spelled differently is the same linked path.
    ASSERT_TRUE(link_path(s(), first, files.string() + "//folder/"));
    // A path the note already has is a success that adds nothing, not an error, even when it is
    // the path the note was made for.
    ASSERT_TRUE(link_path(s(), first, file("a.md")));
    EXPECT_EQ(note(first).paths, (std::vector<LinkedPath>{files / "a.md", files / "folder"}));

    // The refusal holds whatever the spelling, and its message names the canonical path, not the
    // "/./" form that was entered.
    auto taken = link_path(s(), second, files.string() + "/./folder");
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().one_line(), "A different note is already linked to this path. " + file("folder"));
    EXPECT_EQ(note(second).paths, (std::vector<LinkedPath>{files / "b.md"}));

    auto empty = link_path(s(), first, "");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().one_line(), "Enter a file or folder path.");

    reopen();
    EXPECT_EQ(note(first).paths, (std::vector<LinkedPath>{files / "a.md", files / "folder"}));
    // Two rows for the first note and one for the second: the repeated links and the refused one
    // left no row behind.
    EXPECT_EQ(raw().scalar("SELECT count(*) FROM note_paths"), "3");
}

TEST_F(NotesTest, NoteByPathIgnoresTrailingAndDoubledSeparators) {
    const Uuid id = new_note("folder");
    for (const std::string& text : {file("folder"), file("folder") + "/", files.string() + "//folder",
                                    files.string() + "/./folder//"}) {
        const Note* found = note_by_path(s().notes(), text);
        ASSERT_NE(found, nullptr) << text;
        EXPECT_EQ(found->id, id);
    }
    // "folde" is the start of the linked path's text but not one of its components, so a
    // comparison by prefix would wrongly find the note here.
    EXPECT_EQ(note_by_path(s().notes(), file("folde")), nullptr);
}

TEST_F(NotesTest, CreateNoteForPathCreatesOnceAndStaysMarkdownUntilSaved) {
    auto created = create_note_for_path(s(), file("a.md"));
    ASSERT_TRUE(created) << created.error().one_line();
    EXPECT_EQ(created->path, files / "a.md");
    // This reference is used only up to the next create call, which may add to the list and move
    // its notes.
    const Note& n = note(created->id);
    EXPECT_EQ(n.paths, (std::vector<LinkedPath>{files / "a.md"}));
    // The file a.md holds the text "a", yet the note starts empty: linking a file does not bring
    // its content into the note.
    EXPECT_EQ(n.document, markdown_to_document(""));
    EXPECT_FALSE(n.favorite);
    EXPECT_EQ(n.alias, std::nullopt);
    // The raw reader gives a NULL column as the text "NULL", so alias and icon are unset here,
    // while the body is an empty string. The structured column is 0 until a changed document is
    // saved.
    EXPECT_EQ(raw().rows("SELECT alias, body, favorite, structured, icon FROM notes"),
              (Rows{{"NULL", "", "0", "0", "NULL"}}));

    // Another spelling of a linked path returns the note that has it, with no error and no second
    // note.
    auto again = create_note_for_path(s(), files.string() + "//a.md");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id, created->id);
    EXPECT_EQ(s().notes().size(), 1u);

    auto missing = create_note_for_path(s(), file("missing.md"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().one_line(), "Could not open the path. " + file("missing.md") + ": No such file or directory");
    EXPECT_EQ(s().notes().size(), 1u);
}

TEST_F(NotesTest, CreateNoteForPathRollsBackWhenThePathRowFails) {
    // Only note_paths is blocked, so the row in notes can still be written. It has to be rolled
    // back when the path row is refused.
    block_writes("note_paths");
    auto created = create_note_for_path(s(), file("a.md"));
    ASSERT_FALSE(created);
    EXPECT_NE(created.error().one_line().find("blocked by test"), std::string::npos);
    EXPECT_TRUE(s().notes().empty());
    EXPECT_EQ(raw().scalar("SELECT count(*) FROM notes"), "0");
    // The store's own connection sees no half-written note and has no
    // transaction left open, so the next change commits on its own.
    EXPECT_FALSE(s().connection().in_transaction());
    {
        // The count is read on the store's connection because a half-written note would not show
        // on another one. The surrounding block ends the statement, so that no read is left open
        // when the next change starts.
        auto count = s().connection().prepare("SELECT count(*) FROM notes");
        ASSERT_TRUE(count);
        ASSERT_TRUE(count->step().value());
        EXPECT_EQ(count->column_int64(0).value(), 0);
    }
    // Dropping the INSERT trigger is enough here, since making a new note inserts its path row and
    // the UPDATE and DELETE triggers do not come into it.
    raw().exec("DROP TRIGGER block_INSERT_note_paths");
    const Uuid later = new_note("b.md");
    reopen();
    ASSERT_EQ(s().notes().size(), 1u);
    EXPECT_EQ(s().notes()[0].id, later);
}

// ---- Import ------------------------------------------------------------------------------

TEST_F(NotesTest, ImportSkipsLinkedPathsAndDuplicatesInTheBatch) {
    const Uuid existing = new_note("a.md");
    std::vector<ImportedNote> items;
    auto item = [](fs::path p, const char* md) { return ImportedNote{std::move(p), std::nullopt, std::nullopt, markdown_to_document(md)}; };
    items.push_back(item(files / "a.md", "already linked"));
    // The vault folder is never made on the disk: import takes paths as given and does not check
    // that they exist, unlike create_note_for_path.
    items.push_back(item(files / "vault" / "Daily note.md", "# one"));
    items.push_back(item(files / "vault" / "Daily note.md", "# duplicate"));
    items.push_back(item(files / "vault" / "archive.tar.gz", "two"));
    items.push_back(item(files / "vault" / ".hidden", "three"));
    items.push_back(item(files / "vault" / "..", "four"));
    items.push_back(item(files / "vault" / "Trailing.md/", "five"));
    items.push_back(item(fs::path("/"), "six"));

    auto ids = import_notes(s(), std::move(items));
    ASSERT_TRUE(ids) << ids.error().one_line();
    // Eight items less the one already linked and the one repeated make six ids; with the note
    // made first the list then holds seven.
    ASSERT_EQ(ids->size(), 6u);
    ASSERT_EQ(s().notes().size(), 7u);
    EXPECT_EQ(s().notes()[0].id, existing);
    // The alias is the last component without its last extension, so "archive.tar.gz" gives
    // "archive.tar". A leading dot starts no extension, which keeps ".hidden" whole.
    // "Trailing.md/" gives "Trailing" only once the trailing separator is ignored, and the root
    // path has no name to take, so its alias stays unset.
    const std::optional<std::string> aliases[] = {"Daily note", "archive.tar", ".hidden", "..", "Trailing", std::nullopt};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(s().notes()[i + 1].id, (*ids)[i]);
        EXPECT_EQ(s().notes()[i + 1].alias, aliases[i]) << i;
    }
    // Of two items with the same path the first wins: the text is "# one", not "# duplicate".
    EXPECT_EQ(s().notes()[1].document, markdown_to_document("# one"));

    reopen();
    ASSERT_EQ(s().notes().size(), 7u);
    EXPECT_EQ(s().notes()[1].document, markdown_to_document("# one"));
    EXPECT_EQ(s().notes()[1].paths, (std::vector<LinkedPath>{files / "vault" / "Daily note.md"}));
    // Imported notes are stored structured at once. The seventh note, made for a path and never
    // saved, is not among them.
    EXPECT_EQ(raw().scalar("SELECT count(*) FROM notes WHERE structured = 1"), "6");

    // Everything already linked: nothing new.
    std::vector<ImportedNote> again;
    again.push_back(item(files / "vault" / "archive.tar.gz", "x"));
    auto none = import_notes(s(), std::move(again));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(s().notes().size(), 7u);
}

TEST_F(NotesTest, ImportFailsWholeOnAPathThatIsNotUtf8) {
    std::vector<ImportedNote> items;
    // The good item comes first, so a failure found at the second one must also undo what was done
    // for this one.
    items.push_back(ImportedNote{files / "good.md", std::nullopt, std::nullopt, markdown_to_document("g")});
    // A hex escape takes in as many hex digits as follow it; the dot ends it here. A name that
    // went on with a letter from a to f would change the byte.
    items.push_back(ImportedNote{files / "bad\xfe.md", std::nullopt, std::nullopt, markdown_to_document("b")});
    auto ids = import_notes(s(), std::move(items));
    ASSERT_FALSE(ids);
    EXPECT_EQ(ids.error().one_line(), "The path cannot be stored as UTF-8.");
    EXPECT_TRUE(s().notes().empty());
    EXPECT_EQ(raw().scalar("SELECT count(*) FROM notes"), "0");
    // The transaction is closed: a later operation works.
    EXPECT_TRUE(create_note_for_path(s(), file("a.md")));
}

// A batch of thousands of notes, whose bodies are written ahead of the
// inserts on other threads: every stored body is its own document's JSON,
// the notes come in item order with their aliases, and skipped items
// (already linked, or repeated in the batch) leave no gap or shift.
TEST_F(NotesTest, ALargeImportStoresEachDocumentInItemOrder) {
    new_note("a.md");
    const std::size_t count = 5000;
    std::vector<ImportedNote> items;
    std::vector<std::size_t> kept;  // the items that make notes
    for (std::size_t i = 0; i < count; ++i) {
        fs::path path = files / "vault" / ("n" + std::to_string(i) + ".md");
        // Item 5 takes the path of item 4, item 102 that of item 101, and so on, 52 times in all.
        // With item 4000, which is not one of these, 53 items are skipped and 4947 make notes.
        if (i % 97 == 5) path = files / "vault" / ("n" + std::to_string(i - 1) + ".md");  // repeated
        if (i == 4000) path = files / "a.md";                                               // already linked
        const bool repeated = i % 97 == 5 || i == 4000;
        std::string text = "# Note " + std::to_string(i) + "\n- [x] item " + std::to_string(i * 7);
        // Every third text is longer and of another shape, so bodies differ in size as well as in
        // numbers and one stored under a neighbour's path would not match.
        if (i % 3 == 0) text += "\n```c\ncode " + std::to_string(i) + "\n```";
        items.push_back(ImportedNote{path, std::nullopt, std::nullopt, markdown_to_document(text)});
        if (!repeated) kept.push_back(i);
    }
    // The import takes its items by move, so the copy is what the stored notes are compared with
    // afterwards.
    const std::vector<ImportedNote> given = items;
    auto ids = import_notes(s(), std::move(items));
    ASSERT_TRUE(ids) << ids.error().one_line();
    ASSERT_EQ(ids->size(), kept.size());
    ASSERT_EQ(s().notes().size(), kept.size() + 1);
    // The order by rowid is the order in which the rows were inserted. The condition on structured
    // leaves out the note for a.md, which was never saved, so row k belongs to kept item k.
    const Rows rows = raw().rows("SELECT p.path, n.alias, n.body FROM notes n JOIN note_paths p ON p.note_id = n.id "
                                 "WHERE n.structured = 1 ORDER BY n.rowid");
    ASSERT_EQ(rows.size(), kept.size());
    for (std::size_t k = 0; k < kept.size(); ++k) {
        const ImportedNote& item = given[kept[k]];
        // Place 0 holds the note made for a.md before the import, so the imported ones start at 1.
        const Note& loaded = s().notes()[k + 1];
        ASSERT_EQ(loaded.id, (*ids)[k]) << k;
        EXPECT_EQ(loaded.paths, std::vector<LinkedPath>{item.path}) << k;
        EXPECT_EQ(loaded.document, item.document) << k;
        EXPECT_EQ(rows[k], (std::vector<std::string>{item.path.string(), item.path.stem().string(),
                                                     document_to_json(item.document)}))
            << k;
    }
}

// A failure anywhere in a large batch, at the first item, at the edges of
// the pieces the bodies are written in, or at the end, stores nothing and
// leaves the store usable.
TEST_F(NotesTest, ALargeImportFailsWholeWhereverTheBadPathIs) {
    const std::size_t count = 3000;
    // The pairs 31 and 32, and 2047 and 2048, lie on both sides of a multiple of 32 and of 2048.
    // All rounds use the same store, so each also shows that the failure before it left no
    // transaction open.
    for (const std::size_t bad : {std::size_t{0}, std::size_t{31}, std::size_t{32}, std::size_t{2047},
                                  std::size_t{2048}, count - 1}) {
        std::vector<ImportedNote> items;
        for (std::size_t i = 0; i < count; ++i) {
            const std::string name = i == bad ? "bad\xfe.md" : "n" + std::to_string(i) + ".md";
            items.push_back(ImportedNote{files / name, std::nullopt, std::nullopt,
                                         markdown_to_document("text " + std::to_string(i))});
        }
        auto ids = import_notes(s(), std::move(items));
        ASSERT_FALSE(ids) << bad;
        EXPECT_EQ(ids.error().one_line(), "The path cannot be stored as UTF-8.") << bad;
        EXPECT_TRUE(s().notes().empty()) << bad;
        EXPECT_EQ(raw().scalar("SELECT count(*) FROM notes"), "0") << bad;
    }
    EXPECT_TRUE(create_note_for_path(s(), file("a.md")));
}

// ---- Saving documents ------------------------------------------------------------------

Attachment image(std::uint8_t seed, ImageFormat format) {
    // The seed decides the id, and all images share one name. Two images that are meant to differ
    // in a test need different seeds; the same seed stands for the same image.
    Attachment a;
    std::array<std::uint8_t, 16> raw{};
    auto bytes = testing::id_bytes(seed);
    std::copy(bytes.begin(), bytes.end(), raw.begin());
    a.id = Uuid::from_bytes(raw);
    a.name = "picture";
    a.format = format;
    return a;
}

TEST_F(NotesTest, SaveWritesOnlyChangedDocumentsAndTheyReadBackByteForByte) {
    const Uuid id = new_note("a.md");
    // Unchanged: nothing is written, the body stays Markdown.
    ASSERT_TRUE(save_note_document(s(), id, markdown_to_document("")));
    EXPECT_EQ(raw().rows("SELECT body, structured FROM notes"), (Rows{{"", "0"}}));

    // The text has a heading, a checked item, a code block with a line break and quotes, so the
    // JSON comparison covers characters that need escaping.
    Document doc = markdown_to_document("# Title\n- [x] done\n```cpp\nint x;\n```\nsome \"quoted\" text");
    // No file is stored for this image. Saving needs the reference only, not the file it names.
    doc.blocks.push_back(image(7, ImageFormat::Gif));
    const std::string first_json = document_to_json(doc);
    ASSERT_TRUE(save_note_document(s(), id, doc));
    EXPECT_EQ(raw().rows("SELECT body, structured FROM notes"), (Rows{{first_json, "1"}}));
    // The loaded list keeps documents in a packed form, so it is unpacked to be compared with a
    // plain document.
    EXPECT_EQ(note(id).document.unpack(), doc);

    reopen();
    const Document loaded = note(id).document.unpack();
    EXPECT_EQ(loaded, doc);
    EXPECT_EQ(document_to_json(loaded), first_json);
    EXPECT_EQ(document_revision(loaded), document_revision(doc));

    // Saving the reloaded document again writes nothing at all (the store's
    // connection changes no row; the file itself is also written by the
    // store's checkpoint thread).
    const auto before = sqlite3_total_changes64(s().connection().handle());
    // The document compared here went through JSON and back. It must still count as equal to the
    // stored one, or opening and saving a note would rewrite it each time.
    ASSERT_TRUE(save_note_document(s(), id, loaded));
    EXPECT_EQ(sqlite3_total_changes64(s().connection().handle()), before);
}

TEST_F(NotesTest, SaveRemovesImageFilesNoLongerReferred) {
    const Uuid id = new_note("a.md");
    fs::create_directories(s().attachments_dir());
    const Attachment kept = image(1, ImageFormat::Png);
    const Attachment dropped = image(2, ImageFormat::Jpeg);
    const Attachment never_stored = image(3, ImageFormat::WebP);
    for (const auto* a : {&kept, &dropped}) testing::write_bytes(attachment_path(*a, s().attachments_dir()), "img");

    Document doc = markdown_to_document("text");
    doc.blocks.push_back(kept);
    doc.blocks.push_back(dropped);
    doc.blocks.push_back(never_stored);
    ASSERT_TRUE(save_note_document(s(), id, doc));

    // This version drops two images: one whose file exists and must go, and one that never had a
    // file, whose removal finds nothing and still counts as done.
    Document next = markdown_to_document("text");
    next.blocks.push_back(kept);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(save_note_document(s(), id, next));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(take_cleanup_failures(s()).empty());  // the missing WebP file is no failure
    EXPECT_TRUE(fs::exists(attachment_path(kept, s().attachments_dir())));
    EXPECT_FALSE(fs::exists(attachment_path(dropped, s().attachments_dir())));
}

// An image file that cannot go is reported to the store's owner, never
// printed by the store, and fails neither the save nor the deletion.
TEST_F(NotesTest, AnImageFileThatCannotGoIsReturnedNotPrinted) {
    fs::create_directories(s().attachments_dir());
    const Attachment a = image(4, ImageFormat::Png);
    // A non-empty folder in its place cannot be removed as a file.
    fs::create_directories(attachment_path(a, s().attachments_dir()) / "inner");
    ::testing::internal::CaptureStderr();
    // Called directly, the function returns its error and records nothing, as it is given a folder
    // and not the store. The error is kept to compare with the ones the store collects below.
    auto removed = remove_attachment_file(s().attachments_dir(), a);
    ASSERT_FALSE(removed);
    EXPECT_TRUE(removed.error().one_line().starts_with("Could not remove the image file. ")) << removed.error().one_line();

    const Uuid id = new_note("a.md");
    Document doc = markdown_to_document("text");
    doc.blocks.push_back(a);
    ASSERT_TRUE(save_note_document(s(), id, doc));
    ASSERT_TRUE(save_note_document(s(), id, markdown_to_document("no image")));
    // The image is put back so that the deletion has a reference to drop. Without this save the
    // note would hold no image and the deletion would try to remove nothing.
    ASSERT_TRUE(save_note_document(s(), id, doc));
    ASSERT_TRUE(delete_note(s(), id));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    const std::vector<Error> failures = take_cleanup_failures(s());
    ASSERT_EQ(failures.size(), 2u);  // the save that dropped the image, then the deletion
    for (const Error& e : failures) EXPECT_EQ(e.one_line(), removed.error().one_line());
    // Taking the failures empties the list, so the owner gets each of them once.
    EXPECT_TRUE(take_cleanup_failures(s()).empty());
}

TEST_F(NotesTest, ImageFileStaysWhileAnotherNoteShowsIt) {
    const Uuid a = new_note("a.md");
    const Uuid b = new_note("b.md");
    fs::create_directories(s().attachments_dir());
    const Attachment shared = image(6, ImageFormat::Png);
    const fs::path file_of_shared = attachment_path(shared, s().attachments_dir());
    testing::write_bytes(file_of_shared, "img");
    Document doc = markdown_to_document("x");
    doc.blocks.push_back(shared);
    ASSERT_TRUE(save_note_document(s(), a, doc));
    ASSERT_TRUE(save_note_document(s(), b, doc));

    // Note a no longer shows the image but b does, so the file stays. Deleting a changes nothing
    // for it, and only the deletion of b, the last note that shows it, removes the file.
    ASSERT_TRUE(save_note_document(s(), a, markdown_to_document("image removed")));
    EXPECT_TRUE(fs::exists(file_of_shared));
    ASSERT_TRUE(delete_note(s(), a));
    EXPECT_TRUE(fs::exists(file_of_shared));
    ASSERT_TRUE(delete_note(s(), b));
    EXPECT_FALSE(fs::exists(file_of_shared));
}

// ---- Flags, alias and icon, deletion ---------------------------------------------------

TEST_F(NotesTest, FavoriteAliasAndIconPersist) {
    const Uuid id = new_note("a.md");
    ASSERT_TRUE(toggle_favorite(s(), id));
    EXPECT_TRUE(note(id).favorite);
    // The spaces around the alias are kept as entered; nothing trims them on the way in or out.
    ASSERT_TRUE(set_alias_and_icon(s(), id, std::string(" Plans "), std::string("🚀")));
    reopen();
    EXPECT_TRUE(note(id).favorite);
    EXPECT_EQ(note(id).alias, std::optional<std::string>(" Plans "));
    EXPECT_EQ(note(id).icon, std::optional<std::string>("🚀"));
    ASSERT_TRUE(toggle_favorite(s(), id));
    // An empty alias and no alias are different values and both survive a reload: the alias comes
    // back as an empty string, the icon as unset.
    ASSERT_TRUE(set_alias_and_icon(s(), id, std::string(""), std::nullopt));
    reopen();
    EXPECT_FALSE(note(id).favorite);
    EXPECT_EQ(note(id).alias, std::optional<std::string>(""));
    EXPECT_EQ(note(id).icon, std::nullopt);
}

TEST_F(NotesTest, DeleteKeepsTheOthersInOrderAndRemovesImages) {
    const Uuid a = new_note("a.md");
    const Uuid b = new_note("b.md");
    const Uuid c = new_note("c.md");
    fs::create_directories(s().attachments_dir());
    const Attachment img = image(5, ImageFormat::Png);
    testing::write_bytes(attachment_path(img, s().attachments_dir()), "img");
    Document doc = markdown_to_document("x");
    doc.blocks.push_back(img);
    ASSERT_TRUE(save_note_document(s(), b, doc));

    // The middle one of three is deleted, so both the note before it and the note behind it are
    // checked for their place.
    ASSERT_TRUE(delete_note(s(), b));
    ASSERT_EQ(s().notes().size(), 2u);
    EXPECT_EQ(s().notes()[0].id, a);
    EXPECT_EQ(s().notes()[1].id, c);
    EXPECT_FALSE(fs::exists(attachment_path(img, s().attachments_dir())));
    EXPECT_EQ(raw().scalar("SELECT count(*) FROM note_paths"), "2");

    // An id that is not loaded: nothing happens.
    ASSERT_TRUE(delete_note(s(), b));
    EXPECT_EQ(s().notes().size(), 2u);

    reopen();
    ASSERT_EQ(s().notes().size(), 2u);
    EXPECT_EQ(s().notes()[0].id, a);
    EXPECT_EQ(s().notes()[1].id, c);
}

// A failing statement changes nothing in memory, for every operation.
TEST_F(NotesTest, FailedWritesLeaveTheListAsItWas) {
    const Uuid id = new_note("a.md");
    // This has to be a copy. A reference to the list would be compared with itself below and hide
    // any change.
    const std::vector<Note> before = s().notes();
    // The blocks go in after the note was made, since making it writes to both tables. With both
    // blocked, each operation below fails at whichever it writes first.
    block_writes("notes");
    block_writes("note_paths");

    EXPECT_FALSE(toggle_favorite(s(), id));
    EXPECT_FALSE(set_alias_and_icon(s(), id, std::string("x"), std::string("y")));
    EXPECT_FALSE(save_note_document(s(), id, markdown_to_document("changed")));
    EXPECT_FALSE(delete_note(s(), id));
    EXPECT_FALSE(link_path(s(), id, file("b.md")));
    EXPECT_FALSE(relink_path(s(), id, files / "a.md", file("c.md"), false));
    std::vector<ImportedNote> items;
    items.push_back(ImportedNote{files / "d.md", std::nullopt, std::nullopt, markdown_to_document("d")});
    EXPECT_FALSE(import_notes(s(), std::move(items)));

    ASSERT_EQ(s().notes().size(), before.size());
    EXPECT_EQ(s().notes()[0].id, before[0].id);
    EXPECT_EQ(s().notes()[0].paths, before[0].paths);
    EXPECT_EQ(s().notes()[0].favorite, before[0].favorite);
    EXPECT_EQ(s().notes()[0].alias, before[0].alias);
    EXPECT_EQ(s().notes()[0].document, before[0].document);
}

// ---- Relinking ---------------------------------------------------------------------------

TEST_F(NotesTest, RelinkReplacesThePathInPlace) {
    const Uuid id = new_note("a.md");
    ASSERT_TRUE(link_path(s(), id, file("folder")));
    auto moved_to = relink_path(s(), id, files / "a.md", file("c.md"), false);
    ASSERT_TRUE(moved_to) << moved_to.error().one_line();
    EXPECT_EQ(*moved_to, files / "c.md");
    EXPECT_EQ(note(id).paths, (std::vector<LinkedPath>{files / "c.md", files / "folder"}));
    reopen();
    EXPECT_EQ(note(id).paths, (std::vector<LinkedPath>{files / "c.md", files / "folder"}));
    // Ordered by rowid, the new path still comes before the folder: the row was updated where it
    // was. A row deleted and inserted again would move to the end, and the order of the paths
    // would change at the next load.
    EXPECT_EQ(raw().rows("SELECT path, identity, bookmark FROM note_paths ORDER BY rowid"),
              (Rows{{file("c.md"), "NULL", "NULL"}, {file("folder"), "NULL", "NULL"}}));
}

TEST_F(NotesTest, RelinkUpdatesTheStoredRowWhateverThePreviousSpelling) {
    const Uuid id = new_note("folder");
    // The previous path given with a trailing and a doubled separator still
    // names the stored row.
    auto relinked = relink_path(s(), id, files.string() + "//folder/", file("b.md"), false);
    ASSERT_TRUE(relinked) << relinked.error().one_line();
    EXPECT_EQ(raw().rows("SELECT path FROM note_paths"), (Rows{{file("b.md")}}));
    reopen();
    EXPECT_EQ(note(id).paths, (std::vector<LinkedPath>{files / "b.md"}));
}

TEST_F(NotesTest, RelinkFailsWhenTheStoredRowIsGone) {
    const Uuid id = new_note("a.md");
    raw().exec("DELETE FROM note_paths");  // behind the store's back
    // The update finds no row to change. That has to count as a failure, or the list would show a
    // path the database does not hold and lose it at the next start.
    auto relinked = relink_path(s(), id, files / "a.md", file("b.md"), false);
    ASSERT_FALSE(relinked);
    EXPECT_EQ(note(id).paths, (std::vector<LinkedPath>{files / "a.md"}));
}

TEST_F(NotesTest, RelinkToAPathTheNoteAlreadyHasDropsThePrevious) {
    const Uuid id = new_note("a.md");
    ASSERT_TRUE(link_path(s(), id, file("b.md")));
    // The new path is already in the note's list, so putting it in the place of the old one would
    // give it twice. The previous one is dropped instead, in memory and in the database.
    auto relinked = relink_path(s(), id, files / "a.md", file("b.md"), false);
    ASSERT_TRUE(relinked) << relinked.error().one_line();
    EXPECT_EQ(note(id).paths, (std::vector<LinkedPath>{files / "b.md"}));
    reopen();
    EXPECT_EQ(note(id).paths, (std::vector<LinkedPath>{files / "b.md"}));
}

TEST_F(NotesTest, RelinkToTheSamePathKeepsIt) {
    const Uuid id = new_note("a.md");
    // Previous and new path are the same here. Dropping the previous one, as when the note already
    // has the new path, would leave the note with no path at all.
    auto relinked = relink_path(s(), id, files / "a.md", file("a.md"), false);
    ASSERT_TRUE(relinked) << relinked.error().one_line();
    EXPECT_EQ(note(id).paths, (std::vector<LinkedPath>{files / "a.md"}));
}

TEST_F(NotesTest, RelinkFailures) {
    const Uuid id = new_note("a.md");
    const Uuid other = new_note("b.md");
    // Four cases depend on the setup: b.md belongs to the other note, c.md exists on disk but is
    // not linked to this one, and the two with moved set fail alike whether the path given is new
    // or the old one.
    struct Case {
        fs::path previous;
        std::string new_text;
        bool moved;
        std::string message;
    } cases[] = {
        {files / "a.md", file("c.md"), true, "The file's location has changed again."},
        {files / "a.md", file("a.md"), true, "The file's location has changed again."},
        {files / "a.md", file("b.md"), false, "A different note is already linked to this path. " + file("b.md")},
        {files / "c.md", file("c.md"), false, "Could not find the previous linked path."},
        {files / "a\xff.md", file("c.md"), false, "Could not read the linked path."},
        {files / "a.md", "", false, "Enter a file or folder path."},
    };
    // The cases share one store, so a refusal that changed something would upset the ones after it
    // or the check of both notes' paths at the end.
    for (const auto& c : cases) {
        auto r = relink_path(s(), id, c.previous, c.new_text, c.moved);
        ASSERT_FALSE(r) << c.new_text;
        EXPECT_EQ(r.error().one_line(), c.message) << c.new_text;
    }
    EXPECT_EQ(note(id).paths, (std::vector<LinkedPath>{files / "a.md"}));
    EXPECT_EQ(note(other).paths, (std::vector<LinkedPath>{files / "b.md"}));
}

TEST_F(NotesTest, ReadPathIdentity) {
    new_note("a.md");
    auto identity = read_path_identity(s(), files / "a.md");
    ASSERT_TRUE(identity) << identity.error().one_line();
    EXPECT_EQ(identity->path, files / "a.md");
    EXPECT_EQ(identity->identity, std::nullopt);
    EXPECT_EQ(identity->bookmark, std::nullopt);
    // The file b.md exists, but no note is linked to it: the answer comes from the stored rows,
    // not from the disk.
    EXPECT_FALSE(read_path_identity(s(), files / "b.md"));
    auto bad = read_path_identity(s(), files / "\xff");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().one_line(), "Could not read the linked path.");
}

// Views redraw from the list only when its counters moved: every change of
// what a list row shows moves `notes_revision`, every change of a document
// `documents_revision`, and a document saved unchanged moves neither.
TEST_F(NotesTest, ChangeCountersFollowWhatChanged) {
    // The relink case needs a fourth existing file, as c.md is taken by the note the first case
    // makes.
    testing::write_bytes(files / "d.md", "d");
    const Uuid a = new_note("a.md");
    const Uuid b = new_note("b.md");
    struct Case {
        const char* name;
        std::function<bool()> change;
        bool notes;
        bool documents;
    };
    // The order matters, since cases build on earlier ones: the second create needs the note of
    // the first, the relink needs the linked folder, and the unchanged save needs the document
    // saved just before it.
    const Case cases[] = {
        {"create", [&] { return create_note_for_path(s(), file("c.md")).has_value(); }, true, true},
        {"create an existing one", [&] { return create_note_for_path(s(), file("c.md")).has_value(); }, false, false},
        {"link", [&] { return link_path(s(), a, file("folder")).has_value(); }, true, false},
        {"favourite", [&] { return toggle_favorite(s(), a).has_value(); }, true, false},
        {"alias", [&] { return set_alias_and_icon(s(), a, std::string("A"), std::nullopt).has_value(); }, true, false},
        {"relink", [&] { return relink_path(s(), a, files / "folder", file("d.md"), false).has_value(); }, true, false},
        {"document", [&] { return save_note_document(s(), a, markdown_to_document("# new")).has_value(); }, false, true},
        {"same document", [&] { return save_note_document(s(), a, markdown_to_document("# new")).has_value(); }, false,
         false},
        {"import",
         [&] {
             std::vector<ImportedNote> items;
             items.push_back(ImportedNote{files / "imported.md", std::nullopt, std::nullopt, markdown_to_document("i")});
             return import_notes(s(), std::move(items)).has_value();
         },
         true, true},
        {"delete", [&] { return delete_note(s(), b).has_value(); }, true, true},
    };
    for (const Case& c : cases) {
        const std::uint64_t notes = s().notes_revision();
        const std::uint64_t documents = s().documents_revision();
        ASSERT_TRUE(c.change()) << c.name;
        // Only whether the counter moved is checked, not by how much, so an operation may raise it
        // more than once.
        EXPECT_EQ(s().notes_revision() != notes, c.notes) << c.name;
        EXPECT_EQ(s().documents_revision() != documents, c.documents) << c.name;
    }
}


// What is kept of a note elsewhere (its search text, its tags) is made again
// when its stamp changes: every change of a note gives it a new one, and a
// save that writes nothing or a failed change keeps it.
TEST_F(NotesTest, EveryChangeOfANoteGivesItANewStamp) {
    const Uuid id = new_note("a.md");
    const Uuid other = new_note("b.md");
    struct Step {
        // The change function returns true when the step went as meant. The last step is meant to
        // be refused and so negates its result.
        const char* name;
        std::function<bool()> change;
        bool stamps;
    };
    Document edited;
    TextBlock text;
    text.text = "edited";
    edited.blocks.push_back(Block(text));
    const Step steps[] = {
        {"a saved document", [&] { return static_cast<bool>(save_note_document(s(), id, edited)); }, true},
        {"the same document again", [&] { return static_cast<bool>(save_note_document(s(), id, edited)); }, false},
        {"the favourite flag", [&] { return static_cast<bool>(toggle_favorite(s(), id)); }, true},
        {"alias and icon", [&] { return static_cast<bool>(set_alias_and_icon(s(), id, "Name", "\xF0\x9F\x8C\xB1")); }, true},
        {"a linked path", [&] { return static_cast<bool>(link_path(s(), id, file("folder"))); }, true},
        {"a relinked path", [&] { return static_cast<bool>(relink_path(s(), id, files / "folder", file("c.md"), false)); },
         true},
        {"a path another note has", [&] { return !link_path(s(), id, file("b.md")); }, false},
    };
    for (const Step& step : steps) {
        const std::uint64_t before = note(id).stamp;
        // The stamp of the untouched note is watched too: a change that gave new stamps to the
        // whole list would have everything kept for other notes made again.
        const std::uint64_t others = note(other).stamp;
        ASSERT_TRUE(step.change()) << step.name;
        EXPECT_EQ(note(id).stamp != before, step.stamps) << step.name;
        EXPECT_EQ(note(other).stamp, others) << step.name;
    }
    // Loaded and made notes all have stamps of their own.
    reopen();
    // A set drops equal values, so its size shows whether stamps repeat: two reloaded notes and
    // one made afterwards must give three. Zero is not a stamp that a note gets.
    std::set<std::uint64_t> stamps;
    for (const Note& n : s().notes()) stamps.insert(n.stamp);
    testing::write_bytes(files / "d.md", "d");
    stamps.insert(note(new_note("d.md")).stamp);
    EXPECT_EQ(stamps.size(), 3u);
    EXPECT_FALSE(stamps.contains(0));
}

}  // namespace
}  // namespace dovu
