// Two real dovu programs on one Xvfb display: A hosts a folder of notes, B
// joins with the code and A approves it with read, edit and delete on its
// members page. B's sidebar shows A's notes as a tree; typing in B's search
// narrows it to what A finds, emptying the search brings the tree back. B
// opens a note from the tree and types: A's store holds it. A and B type in
// different paragraphs: after the syncs both hold both edits. Both type in
// the same paragraph: B is told of the conflict, saves its own edits, and A
// holds them. B adds an image: A's attachments hold the same bytes. A takes
// away B's edit permission: B's editor turns read-only. B deletes a note:
// it is gone on both sides. A stops hosting:
// B says its sync is paused and goes on; both close cleanly.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QColor>
#include <QImage>

#include <algorithm>
#include <array>
#include <fstream>
#include <thread>

#include "document/document_json.hpp"
#include "store/store.hpp"
#include "two_programs.hpp"

// Its own names, apart from the other test files built with it.
namespace shared_folder_end_to_end_test {

using namespace dovu::testing::two_program_names;

namespace {

constexpr const char* kInner = "DOVU_SHARED_FOLDER_END_TO_END";

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct SharedFolderEndToEndInner : dovu::testing::TwoPrograms {
    const char* inner() const override { return kInner; }

    // A's note store holds a linked note for each file, with three
    // paragraphs "zero", "one" and "two", before A starts.
    void link_notes(const fs::path& data, const fs::path& shared, const std::vector<std::string>& files) {
        fs::create_directories(data);
        auto store = open_note_store(data);
        ASSERT_TRUE(store) << store.error().one_line();
        for (const std::string& name : files) {
            fs::create_directories((shared / name).parent_path());
            std::ofstream(shared / name) << "# " << name << "\n";
            auto created = create_note_for_path(*store, (shared / name).string());
            ASSERT_TRUE(created) << created.error().one_line();
            Document document;
            for (const char* text : {"zero", "one", "two"})
                document.blocks.push_back(new_text_block(TextStyle{}, text, {}, {}));
            ASSERT_TRUE(save_note_document(*store, created->id, std::move(document)));
        }
    }

    // The texts of the text blocks of A's stored note linked to the path
    // ending in `tail`; none while there is no such note.
    std::optional<std::vector<std::string>> host_texts(const std::string& tail) {
        std::optional<std::vector<std::string>> texts;
        sqlite3* db = nullptr;
        const fs::path database = host.data / "dovu.sqlite3";
        if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(db, 1000);
            sqlite3_stmt* stmt = nullptr;
            const char* sql = "SELECT n.body FROM notes n JOIN note_paths p ON p.note_id = n.id WHERE p.path LIKE ?1";
            const std::string pattern = "%/" + tail;
            if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK &&
                sqlite3_bind_text(stmt, 1, pattern.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
                sqlite3_step(stmt) == SQLITE_ROW) {
                const unsigned char* body = sqlite3_column_text(stmt, 0);
                if (auto document = document_from_json(body ? reinterpret_cast<const char*>(body) : "")) {
                    texts.emplace();
                    for (const Block& b : document->blocks)
                        if (const TextBlock* t = b.as_text()) texts->push_back(t->text);
                }
            }
            sqlite3_finalize(stmt);
        }
        sqlite3_close(db);
        return texts;
    }
    bool host_texts_become(const std::string& tail, const std::optional<std::vector<std::string>>& expected,
                           std::chrono::seconds limit = std::chrono::seconds(30)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (host_texts(tail) == expected) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }
    std::string printed(const std::optional<std::vector<std::string>>& texts) {
        if (!texts) return "(no note)";
        std::string out;
        for (const std::string& t : *texts) out += "[" + t + "]";
        return out;
    }

    // The paragraphs of the program's editor, top to bottom.
    std::vector<AccessibleNode> paragraphs(const Program& p) {
        std::vector<AccessibleNode> out;
        for (const AccessibleNode& n : atspi.nodes(p.service))
            if (n.showing && n.width > 0 && n.role == "text" && n.name == en("common.text")) out.push_back(n);
        std::sort(out.begin(), out.end(), [](const AccessibleNode& a, const AccessibleNode& b) { return a.y < b.y; });
        return out;
    }
    // The paragraphs once two looks in a row find them at the same places:
    // a click aims at where they stand, and the editor may still be laying
    // them out (its gutter, the columns beside it).
    std::vector<AccessibleNode> steady_paragraphs(const Program& p, std::size_t at_least) {
        const auto place = [](const std::vector<AccessibleNode>& nodes) {
            std::vector<std::array<int, 4>> out;
            for (const AccessibleNode& n : nodes) out.push_back({n.x, n.y, n.width, n.height});
            return out;
        };
        std::vector<AccessibleNode> last = paragraphs(p);
        (void)wait_until("the paragraphs to stand still", [&] {
            std::vector<AccessibleNode> now = paragraphs(p);
            const bool same = now.size() >= at_least && place(now) == place(last);
            last = std::move(now);
            return same;
        }, {.limit = std::chrono::seconds(30), .between = [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }});
        return last;
    }
    // Until paragraph `index` of the program has the keyboard with its caret
    // at `offset`.
    ::testing::AssertionResult caret_becomes(const Program& p, std::size_t index, int offset,
                                             std::chrono::seconds limit = std::chrono::seconds(20)) {
        std::string seen;
        return wait_until("paragraph " + std::to_string(index) + " to have the keyboard with its caret at " +
                              std::to_string(offset), [&] {
            const auto shown = paragraphs(p);
            if (shown.size() <= index) {
                seen = std::to_string(shown.size()) + " paragraphs";
                return false;
            }
            const auto caret = atspi.caret_of(shown[index]);
            seen = std::string(shown[index].focused ? "focused" : "not focused") + ", caret at " +
                   (caret ? std::to_string(*caret) : std::string("?"));
            return shown[index].focused && caret == offset;
        }, {.limit = limit, .between = [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); },
            .seen = [&] { return seen; }});
    }
    std::vector<std::string> editor_texts(const Program& p) {
        std::vector<std::string> out;
        for (const AccessibleNode& n : paragraphs(p)) out.push_back(atspi.text_of(n).toStdString());
        return out;
    }
    bool editor_texts_become(const Program& p, const std::vector<std::string>& expected,
                             std::chrono::seconds limit = std::chrono::seconds(30)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (editor_texts(p) == expected) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }
    std::string printed(const std::vector<std::string>& texts) {
        std::string out;
        for (const std::string& t : texts) out += "[" + t + "]";
        return out;
    }
    // Puts the caret at the end of the paragraph: a click at its right end,
    // then End. Nothing waits, so that two programs can be typed into
    // close together.
    void caret_at_end(const Program& p, const AccessibleNode& paragraph, bool settle = true) {
        front(p, settle);
        xdo({"mousemove", std::to_string(paragraph.x + paragraph.width - 4), std::to_string(paragraph.centre_y())});
        xdo({"click", "1"});
        xdo({"key", "End"});
    }
    // The caret at the end of paragraph `index`, once the program says it
    // stands there; a click that missed (the editor still laying out) is
    // made again, as a person would on seeing the caret elsewhere.
    // `read_only` paragraphs show no caret: the click alone then.
    void place_caret_at_end(const Program& p, std::size_t index, bool read_only = false) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            const std::vector<AccessibleNode> shown = steady_paragraphs(p, index + 1);
            ASSERT_GT(shown.size(), index) << "no paragraph " << index << " to type into" << this->shown(p);
            caret_at_end(p, shown[index]);
            if (read_only) return;
            const int end = static_cast<int>(atspi.text_of(shown[index]).size());
            if (caret_becomes(p, index, end, std::chrono::seconds(10))) return;
        }
        FAIL() << "the caret does not stand at the end of paragraph " << index << "; focused: " << focus_seen(p)
               << this->shown(p);
    }
    void type_at_end(const Program& p, std::size_t index, const std::string& text, bool read_only = false) {
        ASSERT_NO_FATAL_FAILURE(place_caret_at_end(p, index, read_only));
        xdo({"type", "--delay", "20", text});
    }
    // Answers the prompt in front with its second (confirming) button.
    void confirm_prompt(const Program& p, const QString& answer) { answer_prompt(p, answer); }
    // Until the text selection of the paragraph covers [start, end).
    bool selection_becomes(const AccessibleNode& paragraph, int start, int end) {
        return wait_until("the paragraph's selection to cover " + std::to_string(start) + ".." + std::to_string(end), [&] {
            return atspi.selection_of(paragraph) == std::pair{start, end};
        }, {.limit = std::chrono::seconds(20), .between = [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }});
    }

    // A row of B's shared-folder tree (or a search result) by its label.
    std::optional<AccessibleNode> shared_row(const QString& label, std::chrono::seconds limit = std::chrono::seconds(20)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            auto found = atspi.find_if(guest.service, [&](const AccessibleNode& n) {
                return n.showing && n.name == label && n.role != "label";
            });
            if (found) return found;
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        return std::nullopt;
    }
};

TEST_F(SharedFolderEndToEndInner, AGuestBrowsesEditsAndDeletesTheHostsNotes) {
    const fs::path shared = fs::canonical(folder.path()) / "Team";
    ASSERT_NO_FATAL_FAILURE(link_notes(folder.path() / "host-data", shared, {"docs/b.md", "docs/c.md", "plan.md"}));
    ASSERT_NO_FATAL_FAILURE(start(host, "host-data"));
    ASSERT_NO_FATAL_FAILURE(start(guest, "guest-data"));
    ASSERT_NO_FATAL_FAILURE(host_and_join(shared, {en("common.edit"), en("common.delete")}));

    // B's sidebar: the share's name, then A's notes as a tree.
    for (const char* label : {"docs", "b.md", "c.md", "plan.md"})
        ASSERT_TRUE(shared_row(QString::fromUtf8(label))) << "no row " << label << shown(guest);
    auto b = shared_row(QStringLiteral("b.md"));
    auto label_of = [&](const char* text) {
        return atspi.find_if(guest.service, [&](const AccessibleNode& n) {
            return n.showing && n.role == "label" && n.name == QString::fromUtf8(text);
        });
    };
    auto b_label = label_of("b.md");
    auto docs_label = label_of("docs");
    ASSERT_TRUE(b && b_label && docs_label) << shown(guest);
    EXPECT_GT(b_label->x, docs_label->x) << "b.md is not indented below docs";
    EXPECT_GT(b_label->y, docs_label->y);

    // Typing in the search: A's answer takes the tree's place.
    type_into(guest, en("workspace.search_placeholder"), "plan");
    ASSERT_TRUE(wait_until_gone(guest, QStringLiteral("b.md"), b->role)) << shown(guest);
    ASSERT_TRUE(shared_row(QStringLiteral("plan.md"))) << shown(guest);
    EXPECT_FALSE(shared_row(QStringLiteral("docs"), std::chrono::seconds(1)));
    // Emptied: the tree again.
    type_into(guest, en("workspace.search_placeholder"), "");
    ASSERT_TRUE(shared_row(QStringLiteral("b.md"))) << shown(guest);

    // B opens docs/b.md from the tree and types: A's store holds it.
    click(guest, QStringLiteral("b.md"));
    ASSERT_TRUE(editor_texts_become(guest, {"zero", "one", "two"})) << printed(editor_texts(guest)) << shown(guest);
    ASSERT_NO_FATAL_FAILURE(type_at_end(guest, 0, " from B"));
    ASSERT_TRUE(host_texts_become("docs/b.md", std::vector<std::string>{"zero from B", "one", "two"}))
        << printed(host_texts("docs/b.md"));

    // A opens the same note and types in the third paragraph while B types
    // in the first: after the syncs both hold both edits.
    click(host, en("ui.paths"), "page tab");
    click(host, QStringLiteral("b.md"));
    ASSERT_TRUE(editor_texts_become(host, {"zero from B", "one", "two"})) << printed(editor_texts(host)) << shown(host);
    ASSERT_NO_FATAL_FAILURE(type_at_end(host, 2, " by A"));
    ASSERT_NO_FATAL_FAILURE(type_at_end(guest, 0, " again"));
    const std::vector<std::string> both{"zero from B again", "one", "two by A"};
    ASSERT_TRUE(host_texts_become("docs/b.md", both)) << printed(host_texts("docs/b.md"));
    EXPECT_TRUE(editor_texts_become(guest, both)) << printed(editor_texts(guest));
    EXPECT_TRUE(editor_texts_become(host, both)) << printed(editor_texts(host));

    // Both replace the word of the second paragraph, each with its own:
    // B is told of the conflict, keeps its own edits, and A holds them.
    // A's word waits selected, so that A's keys follow B's at once: A's
    // edit reaches A's store before B's edit, which waits for 450 ms of rest
    // and a sync, can reach A.
    const auto host_paragraphs = steady_paragraphs(host, 3);
    ASSERT_EQ(host_paragraphs.size(), 3u);
    caret_at_end(host, host_paragraphs[1]);
    xdo({"key", "shift+Home"});
    ASSERT_TRUE(selection_becomes(host_paragraphs[1], 0, 3)) << "A's word is not selected";
    {
        const auto guest_paragraphs = steady_paragraphs(guest, 3);
        ASSERT_EQ(guest_paragraphs.size(), 3u);
        caret_at_end(guest, guest_paragraphs[1]);
        xdo({"key", "shift+Home"});
        xdo({"type", "--delay", "20", "uno"});
    }
    front(host, false);
    xdo({"type", "--delay", "20", "eins"});
    ASSERT_TRUE(wait_for_text(guest, [](const QString& t) {
        return t == en("hosting.the_same_section_was_edited_at_the_same");
    }, std::chrono::seconds(30))) << "B was not told of a conflict; A holds " << printed(host_texts("docs/b.md"))
                                  << ", B shows " << printed(editor_texts(guest)) << shown(guest);
    const std::vector<std::string> mine{"zero from B again", "uno", "two by A"};
    // A confirmation that comes after a newer version of A's note has
    // reached B is not acted on (B has not seen that version), and on a busy
    // machine the prompt's keys can miss it: while the conflict still
    // stands, B asks again, as a person would.
    bool saved = false;
    for (int attempt = 0; attempt < 3 && !saved; ++attempt) {
        if (attempt > 0 && !wait_for(guest, en("sync.save_my_edits"), "push button", std::chrono::seconds(1))) {
            saved = host_texts_become("docs/b.md", mine);
            break;
        }
        click(guest, en("sync.save_my_edits"), "push button");
        ASSERT_NO_FATAL_FAILURE(confirm_prompt(guest, en("sync.save_my_edits")));
        saved = host_texts_become("docs/b.md", mine, std::chrono::seconds(15));
    }
    ASSERT_TRUE(saved) << printed(host_texts("docs/b.md")) << shown(guest);
    EXPECT_TRUE(editor_texts_become(host, mine)) << printed(editor_texts(host));

    // B adds an image below the last paragraph: A's attachments hold the
    // same bytes.
    const fs::path picture = folder.path() / "picture.png";
    {
        QImage image(6, 4, QImage::Format_RGB32);
        image.fill(QColor(200, 40, 90));
        ASSERT_TRUE(image.save(QString::fromStdString(picture.string()), "PNG"));
    }
    const std::string picture_bytes = read_bytes(picture);
    ASSERT_NO_FATAL_FAILURE(type_at_end(guest, 2, ""));
    xdo({"key", "Return"});
    xdo({"type", "--delay", "40", "/image"});
    ASSERT_TRUE(wait_for(guest, en("common.image"), "list item")) << "the palette offers no image" << shown(guest);
    xdo({"key", "Return"});
    // The file picker takes the typed path.
    ASSERT_NO_FATAL_FAILURE(wait_for_picker(guest));
    xdo({"type", "--delay", "5", picture.string()});
    xdo({"key", "Return"});
    const fs::path attachments = host.data / "attachments";
    auto stored_picture = [&]() -> std::optional<std::string> {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(attachments, error))
            if (entry.path().extension() == ".png") return read_bytes(entry.path());
        return std::nullopt;
    };
    bool stored = false;
    const auto stored_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!stored && std::chrono::steady_clock::now() < stored_by) {
        stored = stored_picture() == picture_bytes;
        if (!stored) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_TRUE(stored) << "A's attachments do not hold the picture within 30 s" << shown(guest);

    // A takes away B's edit permission: B's editor turns read-only (B
    // learns it with its next notification refresh) and takes no typing.
    click(host, en("common.admin"), "page tab");
    {
        auto member = wait_for_text(host, [](const QString& t) { return t.startsWith(en("common.admin") + " ") &&
                                                                        !t.contains(QStringLiteral("@host")); });
        ASSERT_TRUE(member) << shown(host);
        click(host, member->name, "push button");
    }
    click(host, en("common.edit"), "check box");
    click(host, en("common.save"), "push button");
    ASSERT_TRUE(wait_for_text(guest, [](const QString& t) { return t == en("hosting.read_only"); },
                              std::chrono::seconds(40)))
        << "B's note did not turn read-only" << shown(guest);
    const std::vector<std::string> before = editor_texts(guest);
    ASSERT_NO_FATAL_FAILURE(type_at_end(guest, 0, "?", true));
    // What is looked for is that nothing comes of the key: a read-only
    // editor shows no sign of having refused it, so the test gives a key
    // taken wrongly a second to show before it looks.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(editor_texts(guest), before);

    // B deletes docs/c.md: gone on both sides.
    click(guest, QStringLiteral("c.md"));
    ASSERT_TRUE(wait_for(guest, en("deletion.delete_shared_note"), "push button")) << shown(guest);
    click(guest, en("deletion.delete_shared_note"), "push button");
    ASSERT_NO_FATAL_FAILURE(confirm_prompt(guest, en("common.delete")));
    ASSERT_TRUE(host_texts_become("docs/c.md", std::nullopt)) << printed(host_texts("docs/c.md")) << shown(guest);
    EXPECT_TRUE(wait_until_gone(guest, QStringLiteral("c.md"), b->role)) << shown(guest);
    EXPECT_TRUE(shared_row(QStringLiteral("b.md"))) << shown(guest);

    // A stops hosting: B's sync is paused, and B goes on.
    // The sidebar's button opens the sharing page when it is not open.
    if (!wait_for(host, en("hosting.stop_hosting"), {}, std::chrono::seconds(3)))
        click(host, en("hosting.sharing_active"), "push button");
    click(host, en("hosting.stop_hosting"));
    ASSERT_TRUE(wait_for(host, en("hosting.start_hosting"))) << shown(host);
    const QString paused = en("sync.sync_paused").section(QStringLiteral("{error}"), 0, 0).trimmed();
    ASSERT_TRUE(wait_for_text(guest, [&](const QString& t) { return t.startsWith(paused); }, std::chrono::seconds(40)))
        << "B does not say its sync is paused" << shown(guest);
    ASSERT_TRUE(shared_row(QStringLiteral("b.md"))) << shown(guest);
    EXPECT_FALSE(guest.process->wait(std::chrono::milliseconds(1)).has_value()) << "B ended";
    close_both();
}

// A puts the caret at the start of a paragraph and goes to B's window; B
// types in that paragraph and B's save reaches A's editor while A's window
// is in the background. A comes back to its window (the keyboard focus is
// handed to it as a window manager does on a click on the title bar) and
// types: the keys go on into the paragraph, not to the sidebar's "+ Note"
// and the note form it opens. The same the other way round: A's edit
// reaches B's editor while B's window is in the background, and B's keys
// go on where B's caret was.
TEST_F(SharedFolderEndToEndInner, TypingGoesOnInTheBlockAfterTheOthersSaveArrivedInTheBackground) {
    const fs::path shared = fs::canonical(folder.path()) / "Team";
    ASSERT_NO_FATAL_FAILURE(link_notes(folder.path() / "host-data", shared, {"plan.md"}));
    ASSERT_NO_FATAL_FAILURE(start(host, "host-data"));
    ASSERT_NO_FATAL_FAILURE(start(guest, "guest-data"));
    ASSERT_NO_FATAL_FAILURE(host_and_join(shared, {en("common.edit")}));

    // A's caret at the start of the third paragraph.
    click(host, en("ui.paths"), "page tab");
    click(host, QStringLiteral("plan.md"));
    ASSERT_TRUE(editor_texts_become(host, {"zero", "one", "two"})) << printed(editor_texts(host)) << shown(host);
    {
        // A click that missed (the editor still laying out) is made again.
        bool placed = false;
        for (int attempt = 0; attempt < 3 && !placed; ++attempt) {
            const auto shown = steady_paragraphs(host, 3);
            ASSERT_EQ(shown.size(), 3u) << this->shown(host);
            front(host);
            xdo({"mousemove", std::to_string(shown[2].x + 4), std::to_string(shown[2].centre_y())});
            xdo({"click", "1"});
            xdo({"key", "Home"});
            placed = caret_becomes(host, 2, 0, std::chrono::seconds(10));
        }
        ASSERT_TRUE(placed) << "A's caret is not at the start of the third paragraph; focused: " << focus_seen(host)
                            << this->shown(host);
    }

    // B opens the note and types at the end of that paragraph: B's window
    // takes the keyboard, A's goes to the background.
    ASSERT_TRUE(shared_row(QStringLiteral("plan.md"))) << shown(guest);
    click(guest, QStringLiteral("plan.md"));
    ASSERT_TRUE(editor_texts_become(guest, {"zero", "one", "two"})) << printed(editor_texts(guest)) << shown(guest);
    ASSERT_NO_FATAL_FAILURE(type_at_end(guest, 2, " from B"));
    const std::vector<std::string> from_b{"zero", "one", "two from B"};
    ASSERT_TRUE(host_texts_become("plan.md", from_b)) << printed(host_texts("plan.md"));
    ASSERT_TRUE(editor_texts_become(host, from_b)) << printed(editor_texts(host));

    // A comes back and types.
    front(host);
    EXPECT_TRUE(caret_becomes(host, 2, 0)) << "A's window came back without its caret in the third paragraph; focused: "
                                           << focus_seen(host) << shown(host);
    xdo({"type", "--delay", "20", "Ax279 more"});
    const std::vector<std::string> from_a{"zero", "one", "Ax279 moretwo from B"};
    EXPECT_TRUE(host_texts_become("plan.md", from_a)) << "A's store holds " << printed(host_texts("plan.md"))
                                                      << "; A shows" << shown(host);
    EXPECT_FALSE(wait_for_text(host, [](const QString& t) { return t == en("ui.create_or_open_a_linked_note"); },
                               std::chrono::seconds(1)))
        << "A's keys opened the note form" << shown(host);

    // A's edit reaches B, whose window is now in the background; B comes
    // back and types at its caret, the end of the paragraph.
    ASSERT_TRUE(editor_texts_become(guest, from_a)) << printed(editor_texts(guest));
    front(guest);
    EXPECT_TRUE(caret_becomes(guest, 2, static_cast<int>(from_a[2].size())))
        << "B's window came back without its caret at the end of the third paragraph; focused: " << focus_seen(guest)
        << shown(guest);
    xdo({"type", "--delay", "20", " By314"});
    const std::vector<std::string> both{"zero", "one", "Ax279 moretwo from B By314"};
    EXPECT_TRUE(host_texts_become("plan.md", both)) << "A's store holds " << printed(host_texts("plan.md"))
                                                    << "; B shows" << shown(guest);
    close_both();
}

}  // namespace

// The tests above, each in a process of its own with a D-Bus session and an
// AT-SPI bus of its own, told that a screen reader wants it.
TEST(SharedFolderEndToEnd, TwoProgramsOnOneDisplay) {
    dovu::testing::run_on_own_atspi_bus(kInner, "SharedFolderEndToEndInner.AGuestBrowsesEditsAndDeletesTheHostsNotes");
}
TEST(SharedFolderEndToEnd, TypingInTheBackgroundWindow) {
    dovu::testing::run_on_own_atspi_bus(
        kInner, "SharedFolderEndToEndInner.TypingGoesOnInTheBlockAfterTheOthersSaveArrivedInTheBackground");
}

}  // namespace shared_folder_end_to_end_test
