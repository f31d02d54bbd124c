// The comments in the Workspace: a deleted note's local comments go with
// it, the note search looks into comments, and the editor completes the
// tags of the notes.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sqlite3.h>

#include "editor/editor.hpp"
#include "i18n/i18n.hpp"
#include "sharing/collaboration/comments.hpp"
#include "sharing/host_local.hpp"
#include "ui/ui_fixture.hpp"
#include "ui/workspace.hpp"

// Its own names, apart from the other test files built with it.
namespace workspace_comments_test {

namespace fs = std::filesystem;
using namespace dovu;
using namespace dovu::ui;

namespace {

Block paragraph(std::string text) { return new_text_block(TextStyle::Kind::Paragraph, text, {}, {}); }

// The local comment store is opened where it is first used, or ahead on a
// thread of its own (as the window does once its first frame stands): the
// comments behave the same either way.
enum class Opening { AtFirstUse, Ahead };

struct WorkspaceComments : ::testing::TestWithParam<Opening> {
    dovu::testing::DataFolder folder;
    dovu::testing::TempFolder files;
    std::unique_ptr<Workspace> workspace;

    void SetUp() override {
        workspace = std::make_unique<Workspace>(folder.open_store(), folder.claim(), folder.data(), false,
                                                WindowSize{1060, 720});
        if (GetParam() == Opening::Ahead) {
            workspace->pages().open_local_comments_ahead();
            // Asked again while it is being opened: still the one store.
            workspace->pages().open_local_comments_ahead();
        }
        ASSERT_TRUE(workspace->pages().local_comments()) << workspace->pages().local_comments().error().one_line();
    }
    Uuid note(const std::string& name, std::vector<Block> blocks) {
        const fs::path file = files.path() / name;
        std::ofstream(file) << "";
        auto created = create_note_for_path(workspace->store(), file.string());
        EXPECT_TRUE(created) << created.error().one_line();
        EXPECT_TRUE(save_note_document(workspace->store(), created->id, Document{std::move(blocks)}));
        return created->id;
    }
    void select(const Uuid& id) { workspace->selection().select_note(id, note_by_id(workspace->store(), id)->paths.front()); }
    void comment(const std::string& body) {
        workspace->pages().comments().start_note_comment();
        const Uuid composer = workspace->pages().comments().composer()->composer_id;
        workspace->pages().comments().comment_input_changed(composer, body, body.size());
        workspace->pages().comments().post_comment();
        ASSERT_FALSE(workspace->pages().comments().composer()->error_text);
    }
    std::size_t local_comment_count() {
        auto& store = *workspace->pages().local_comments();
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(store.connection().handle(), "SELECT count(*) FROM comments", -1, &stmt, nullptr);
        std::size_t count = sqlite3_step(stmt) == SQLITE_ROW ? static_cast<std::size_t>(sqlite3_column_int(stmt, 0)) : 0;
        sqlite3_finalize(stmt);
        return count;
    }
};

TEST_P(WorkspaceComments, DeletingANoteRemovesItsLocalComments) {
    const Uuid kept = note("kept.md", {paragraph("kept")});
    const Uuid gone = note("gone.md", {paragraph("gone")});
    select(kept);
    comment("stays");
    select(gone);
    comment("goes");
    comment("goes too");
    ASSERT_EQ(local_comment_count(), 3u);
    workspace->note_actions().delete_confirmed_note(gone);
    EXPECT_EQ(local_comment_count(), 1u);
    EXPECT_TRUE(workspace->poll().diagnostics.empty());
}

TEST_P(WorkspaceComments, AFailureToRemoveTheCommentsIsReportedNotShown) {
    const Uuid gone = note("gone.md", {paragraph("gone")});
    select(gone);
    comment("stuck");
    auto& store = *workspace->pages().local_comments();
    ASSERT_TRUE(store.connection().execute(
        "CREATE TEMP TRIGGER refuse BEFORE DELETE ON comments BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    workspace->note_actions().delete_confirmed_note(gone);
    // The note is gone all the same, and the status line says nothing.
    EXPECT_EQ(note_by_id(workspace->store(), gone), nullptr);
    EXPECT_FALSE(workspace->status_line());
    const auto diagnostics = workspace->poll().diagnostics;
    ASSERT_EQ(diagnostics.size(), 1u);
    const std::string prefix = translate_with("ui.could_not_remove_local_comments", {{"error", ""}});
    EXPECT_EQ(diagnostics[0].rfind(prefix, 0), 0u) << diagnostics[0];
    EXPECT_NE(diagnostics[0].find("refused"), std::string::npos) << diagnostics[0];
}

TEST_P(WorkspaceComments, TheNoteSearchFindsANoteByAWordOfItsComment) {
    const Uuid plain = note("plain.md", {paragraph("nothing here")});
    note("other.md", {paragraph("nothing either")});
    select(plain);
    comment("the Marmalade recipe");
    workspace->sidebar().set_search_text("  MARMALADE ");
    const SidebarList list = workspace->sidebar().sidebar_list();
    ASSERT_EQ(list.notes.size(), 1u);
    EXPECT_EQ(list.notes[0].note->id, plain);
    // A comment added later changes what the search list is made from.
    const SidebarListKey before = workspace->sidebar().sidebar_list_key();
    const Uuid other = note_by_path(workspace->store().notes(), files.path() / "other.md")->id;
    select(other);
    workspace->sidebar().set_search_text("  MARMALADE ");
    comment("more marmalade");
    EXPECT_NE(workspace->sidebar().sidebar_list_key(), before);
    EXPECT_EQ(workspace->sidebar().sidebar_list().notes.size(), 2u);
}

TEST_P(WorkspaceComments, TheEditorCompletesTheTagsOfTheNotes) {
    note("a.md", {paragraph("#garden and #groceries")});
    const Uuid b = note("b.md", {paragraph("")});
    select(b);
    editor::Editor* editor = workspace->selection().editor();
    ASSERT_NE(editor, nullptr);
    editor->place_caret(0, 0);
    editor::BlockInput* input = editor->blocks()[0].input.get();
    input->replace_selection("#g");
    editor->on_block_input_changed(editor->blocks()[0].id, *input);
    ASSERT_TRUE(editor->suggestion());
    EXPECT_EQ(editor->suggestion()->list.items, (std::vector<std::string>{"garden", "groceries"}));
    // A gutter click on the selected note opens an anchored composer.
    editor->comment_gutter().request_comment(0, 0);
    ASSERT_TRUE(workspace->pages().comments().composer());
    EXPECT_EQ(workspace->pages().comments().composer()->anchor, (CommentAnchor{0, 0}));
    EXPECT_TRUE(workspace->pages().comments().panel_shown());
}

// Selecting a note lists its comments and opening the panel lists them
// again; whatever another writer (a second connection to the same file)
// changed in between, or between two selections of the note, is on screen.
TEST_P(WorkspaceComments, TheListingsOfTheSelectionAndThePanelShowWhatAnotherWriterChanged) {
    const Uuid busy = note("busy.md", {paragraph("one"), paragraph("two")});
    const Uuid other = note("other.md", {paragraph("other")});
    select(busy);
    comment("first");
    const Uuid first = workspace->pages().comments().composer()->shown_comments.front().id;
    auto writer = sharing::open_local_collaboration(folder.data());
    ASSERT_TRUE(writer) << writer.error().one_line();
    auto bodies = [&] {
        std::vector<std::string> out;
        for (const Comment& c : workspace->pages().comments().composer()->shown_comments) out.push_back(c.body);
        return out;
    };
    struct Case {
        const char* name;
        bool between_selections;  // else between the selection and the panel's opening
        std::function<void()> write;
        std::vector<std::string> shown;
    };
    const Note& note_now = *note_by_id(workspace->store(), busy);
    const Case cases[] = {
        {"a comment added after the selection", false,
         [&] { ASSERT_TRUE(sharing::add_local_comment(*writer, note_now, std::nullopt, std::nullopt, "second")); },
         {"first", "second"}},
        {"a reply added while another note was selected", true,
         [&] { ASSERT_TRUE(sharing::add_local_comment(*writer, note_now, std::nullopt, first, "reply")); },
         {"first", "second", "reply"}},
        {"the thread resolved after the selection", false,
         [&] { ASSERT_TRUE(sharing::set_comment_resolved(*writer, Uuid::nil(), busy, first, true)); },
         {"first", "second", "reply"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        select(other);
        if (c.between_selections) c.write();
        select(busy);
        if (!c.between_selections) c.write();
        workspace->pages().comments().open_comment_composer(std::nullopt, std::nullopt);
        ASSERT_TRUE(workspace->pages().comments().panel_shown());
        EXPECT_EQ(bodies(), c.shown);
    }
    EXPECT_TRUE(workspace->pages().comments().composer()->shown_comments.front().resolved);
    // The note's own text moved its paragraph: the line the comment is about
    // follows it.
    workspace->pages().comments().start_line_comment(1, 0);
    workspace->pages().comments().comment_input_changed(workspace->pages().comments().composer()->composer_id, "on two", 6);
    workspace->pages().comments().post_comment();
    select(other);
    select(busy);
    ASSERT_TRUE(save_note_document(workspace->store(), busy, Document{{paragraph("two"), paragraph("one")}}));
    workspace->pages().comments().open_comment_composer(std::nullopt, std::nullopt);
    ASSERT_EQ(workspace->pages().comments().composer()->shown_comments.back().body, "on two");
    EXPECT_EQ(workspace->pages().comments().composer()->shown_comments.back().block_index, std::optional<std::uint64_t>(0));
}

INSTANTIATE_TEST_SUITE_P(Openings, WorkspaceComments, ::testing::Values(Opening::AtFirstUse, Opening::Ahead),
                         [](const ::testing::TestParamInfo<Opening>& info) {
                             return info.param == Opening::Ahead ? "OpenedAhead" : "OpenedAtFirstUse";
                         });

}  // namespace

}  // namespace workspace_comments_test
