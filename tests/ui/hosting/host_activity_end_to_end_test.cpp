// Two real dovu programs on one Xvfb display: A hosts a folder of notes, B
// joins and A approves it with read; B switches its window to Korean. What
// A then does itself in its own window reaches B's notification inbox, in
// B's language: A types a tag and a mention of B into a shared note (Edited,
// tags, mention), opens a new note for a file of the share, imports a vault
// inside the share, deletes a note, and relinks one note inside the share
// and one outside it (Added, Deleted, PathChanged, MovedOutside).

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <thread>

#include "store/store.hpp"
#include "two_programs.hpp"

// Its own names, apart from the other test files built with it.
namespace host_activity_end_to_end_test {

using namespace dovu::testing::two_program_names;

namespace {

constexpr const char* kInner = "DOVU_HOST_ACTIVITY_END_TO_END";

QString ko(std::string_view key) { return QString::fromStdString(std::string(translate_in(Language::Korean, key))); }

// An activity's sentence in Korean.
QString ko_sentence(std::string_view key, std::initializer_list<Placeholder> values) {
    const std::string text =
        fill_placeholders(translate_in(Language::Korean, key), std::span<const Placeholder>(values.begin(), values.size()));
    return QString::fromStdString(text);
}
// An inbox row's name in Korean: its header, then the activity's sentence.
QString ko_row(std::string_view header, std::string_view sentence, std::initializer_list<Placeholder> values) {
    return ko(header) + ". " + ko_sentence(sentence, values);
}

struct HostActivityEndToEndInner : dovu::testing::TwoPrograms {
    const char* inner() const override { return kInner; }

    fs::path shared;
    fs::path outside;

    // A's note store holds a note for each file of the share before A starts.
    void seed(const std::vector<std::string>& files) {
        const fs::path data = folder.path() / "host-data";
        shared = fs::canonical(folder.path()) / "Team";
        outside = fs::canonical(folder.path()) / "Private";
        fs::create_directories(data);
        fs::create_directories(outside);
        auto store = open_note_store(data);
        ASSERT_TRUE(store) << store.error().one_line();
        for (const std::string& name : files) {
            fs::create_directories((shared / name).parent_path());
            std::ofstream(shared / name) << "";
            auto created = create_note_for_path(*store, (shared / name).string());
            ASSERT_TRUE(created) << created.error().one_line();
            Document document;
            document.blocks.push_back(new_text_block(TextStyle{}, "Plan", {}, {}));
            ASSERT_TRUE(save_note_document(*store, created->id, std::move(document)));
        }
    }

    // B's handle as A's members hold it.
    std::string guest_handle() {
        std::string handle;
        sqlite3* db = nullptr;
        const fs::path database = host.data / "collaboration.sqlite3";
        if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(db, 1000);
            sqlite3_stmt* stmt = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT handle FROM members WHERE handle <> 'host' AND status = 'approved'", -1,
                                   &stmt, nullptr) == SQLITE_OK &&
                sqlite3_step(stmt) == SQLITE_ROW) {
                if (const unsigned char* text = sqlite3_column_text(stmt, 0)) handle = reinterpret_cast<const char*>(text);
            }
            sqlite3_finalize(stmt);
        }
        sqlite3_close(db);
        return handle;
    }

    // Types the path into the picker that opened (its name input has the
    // keyboard) and accepts it.
    void pick(const fs::path& path) { pick_path(host, path.string()); }

    // B's inbox, opened from its bell, shows a row of that name.
    bool guest_inbox_shows(const QString& row) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end) {
            if (atspi.find_if(guest.service, [&](const AccessibleNode& n) { return n.showing && n.name == row; })) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        return false;
    }
    void open_guest_inbox() {
        // "알림", or "알림 · 읽지 않음 n개" once something is unread.
        const QString bell_name = ko("collaboration.notifications");
        std::optional<AccessibleNode> bell;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!bell && std::chrono::steady_clock::now() < end) {
            bell = atspi.find_if(guest.service, [&](const AccessibleNode& n) {
                return n.role == "push button" && n.name.startsWith(bell_name + " ·");
            });
            if (!bell) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        ASSERT_TRUE(bell) << "B's bell counts nothing unread" << shown(guest);
        front(guest);
        ASSERT_TRUE(xdo({"mousemove", std::to_string(bell->centre_x()), std::to_string(bell->centre_y())}));
        ASSERT_TRUE(xdo({"click", "1"}));
    }
};

TEST_F(HostActivityEndToEndInner, TheHostsOwnWorkReachesTheGuestsInboxInItsLanguage) {
    ASSERT_NO_FATAL_FAILURE(seed({"plan.md", "gone.md", "moving.md", "leaving.md"}));
    ASSERT_NO_FATAL_FAILURE(start(host, "host-data"));
    ASSERT_NO_FATAL_FAILURE(start(guest, "guest-data"));
    ASSERT_NO_FATAL_FAILURE(host_and_join(shared, {}));
    const std::string handle = guest_handle();
    ASSERT_FALSE(handle.empty()) << "B is no approved member of A";

    // B reads in Korean.
    click(guest, en("common.settings"), "page tab");
    click(guest, en("settings.korean"));
    ASSERT_TRUE(wait_for(guest, ko("common.settings"), "page tab")) << "B is not in Korean" << shown(guest);

    // A types a tag and a mention of B into plan.md.
    click(host, en("ui.paths"), "page tab");
    click(host, QStringLiteral("plan.md"));
    ASSERT_NO_FATAL_FAILURE(wait_for_paragraph_focus(host));
    xdo({"type", "--delay", "20", "#idea for @" + handle + ". "});

    // A opens a new note for a file inside the share.
    std::ofstream(shared / "new.md") << "";
    click(host, en("ui.note"), "push button");
    type_into(host, en("ui.create_or_open_a_linked_note"), (shared / "new.md").string());
    xdo({"key", "Return"});
    ASSERT_TRUE(wait_until_gone(host, en("ui.create_or_open_a_linked_note"), "text")) << shown(host);

    // A deletes gone.md.
    click(host, QStringLiteral("gone.md"));
    click(host, en("ui.delete_note"), "push button");
    ASSERT_NO_FATAL_FAILURE(answer_prompt(host, en("common.delete")));

    // A relinks moving.md inside the share and leaving.md outside it, once
    // their files have gone.
    fs::create_directories(shared / "sub");
    std::ofstream(shared / "sub" / "moved.md") << "";
    std::ofstream(outside / "leaving.md") << "";
    fs::remove(shared / "moving.md");
    fs::remove(shared / "leaving.md");
    for (const auto& [note, to] : {std::pair{"moving.md", shared / "sub" / "moved.md"},
                                   std::pair{"leaving.md", outside / "leaving.md"}}) {
        click(host, QString::fromUtf8(note));
        ASSERT_TRUE(wait_for(host, en("path_warnings.choose_a_new_path"), "push button", std::chrono::seconds(30)))
            << "no warning for " << note << shown(host);
        click(host, en("path_warnings.choose_a_new_path"), "push button");
        ASSERT_NO_FATAL_FAILURE(pick(to));
        ASSERT_TRUE(wait_until_gone(host, en("path_warnings.choose_a_new_path"), "push button"))
            << note << " was not relinked" << shown(host);
    }

    // A imports a small vault inside the share.
    fs::create_directories(shared / "vault");
    std::ofstream(shared / "vault" / "idea.md") << "# Idea\n";
    click(host, en("common.settings"), "page tab");
    click(host, en("settings.import_notes"));
    click(host, en("settings.import_obsidian"), "push button");
    ASSERT_NO_FATAL_FAILURE(pick(shared / "vault"));

    // B's inbox tells all of it in Korean.
    ASSERT_NO_FATAL_FAILURE(open_guest_inbox());
    const std::string shared_change = "collaboration.shared_note_activity";
    const std::vector<QString> rows = {
        ko_row(shared_change, "activity.updated", {{"title", "plan.md"}}),
        ko_row("collaboration.tag_activity", "activity.tags", {{"title", "plan.md"}}),
        ko_row(shared_change, "activity.added", {{"title", "new.md"}}),
        ko_row(shared_change, "activity.added", {{"title", "idea"}}),
        ko_row(shared_change, "activity.deleted", {{"title", "gone.md"}}),
        ko_row(shared_change, "activity.path_changed", {{"title", "sub/moved.md"}}),
        ko_row(shared_change, "activity.path_moved", {{"title", "leaving.md"}}),
    };
    for (const QString& row : rows) {
        EXPECT_TRUE(guest_inbox_shows(row)) << "B's inbox has no " << row.toStdString() << shown(guest);
    }
    // The mention's row names its author (the host is the share's name) and
    // the note's path.
    const QString mention = ko_sentence("common.mention_from", {{"0", "Team"}}) + ". " +
                            ko_sentence("activity.mention", {{"title", "plan.md"}, {"handle", handle}}) + ". plan.md";
    EXPECT_TRUE(guest_inbox_shows(mention)) << "B's inbox has no " << mention.toStdString() << shown(guest);
    xdo({"key", "Escape"});
    close_both();
}

}  // namespace

// The test above, in a process of its own with a D-Bus session and an AT-SPI
// bus of its own, told that a screen reader wants it.
TEST(HostActivityEndToEnd, TwoProgramsOnOneDisplay) {
    dovu::testing::run_on_own_atspi_bus(kInner, "HostActivityEndToEndInner.*", std::chrono::seconds(300));
}

}  // namespace host_activity_end_to_end_test
