// Two windows of this process share a folder over loopback. The guest opens
// a note of the share with a click on its row and types into it with real
// keys; the sync saves the edit on the host once it rests, and the host's
// own change shows up in the guest's editor. When the host stops hosting,
// the guest's window says that syncing paused.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QTest>

#include <fstream>
#include <iostream>

#include "sharing/collaboration/members.hpp"
#include "sharing/hosting.hpp"
#include "ui/editor/editor_view.hpp"
#include "ui/main_window.hpp"
#include "ui/text.hpp"
#include "../ui_fixture.hpp"
#include "two_windows.hpp"

// Its own names, apart from the other test files built with it.
namespace shared_note_window_test {

namespace fs = std::filesystem;
using namespace dovu;
using namespace dovu::ui;
using namespace std::chrono_literals;

namespace {

QString name_of(QWidget* w) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    return a != nullptr ? a->text(QAccessible::Name) : QString();
}

struct Window : dovu::testing::LoopbackWindow {
    template <class W>
    W* wait_for(const QString& name) {
        return wait_for_within<W>(name, 20s);
    }
    // Every visible button and label of the shared note's view has a name.
    std::vector<std::string> unnamed_controls() {
        std::vector<std::string> out;
        QWidget* view = find<QWidget>("shared-note-view");
        if (view == nullptr) return {"shared-note-view"};
        for (QWidget* w : view->findChildren<QWidget*>()) {
            if (!w->isVisible() || !qobject_cast<QAbstractButton*>(w)) continue;
            if (name_of(w).isEmpty()) out.push_back(w->objectName().toStdString());
        }
        return out;
    }
};

std::string first_text(const std::vector<Block>& blocks) {
    for (const Block& b : blocks)
        if (const TextBlock* t = b.as_text()) return t->text;
    return {};
}
std::string first_text(const Note& note) { return first_text(note.document.blocks()); }

struct SharedNoteWindows : dovu::testing::TwoWindows<Window> {
    void join(const fs::path& shared, const Permissions& permissions) {
        dovu::testing::host_and_join(host, guest, shared, permissions, 20s);
    }
};

TEST_F(SharedNoteWindows, TheGuestTypesIntoASharedNoteAndItReachesTheHost) {
    const fs::path shared = fs::canonical(files.path()) / "Team";
    fs::create_directories(shared);
    std::ofstream(shared / "plan.md") << "plan";
    ASSERT_NO_FATAL_FAILURE(host.open(0));
    ASSERT_TRUE(host.workspace().note_actions().open_linked_note((shared / "plan.md").string()));
    const Uuid plan_id = *host.workspace().selection().selected_note_id();
    const std::string before = first_text(*note_by_id(host.workspace().store(), plan_id));
    // The host looks at another note, so that the guest's save is not
    // refused for edits the host has open.
    std::ofstream(shared / "other.md") << "other";
    ASSERT_TRUE(host.workspace().note_actions().open_linked_note((shared / "other.md").string()));
    ASSERT_NO_FATAL_FAILURE(join(shared, Permissions{true, false, true, false}));

    // One editor view shows local and shared notes alike: it never moves to
    // another parent (a move polishes every row of a long note again).
    EditorView& editor_view = guest.window->view().editor_view();
    QWidget* const editor_parent = editor_view.parentWidget();

    // A click on the row opens the note from the host.
    QWidget* row = guest.wait_for<QWidget>("shared:plan.md");
    ASSERT_NE(row, nullptr);
    guest.window->activateWindow();
    QTest::mouseClick(row, Qt::LeftButton, Qt::NoModifier, row->rect().center());
    QWidget* view = guest.wait_for<QWidget>("shared-note-view");
    ASSERT_NE(view, nullptr) << guest.workspace().status_line().value_or("");
    ASSERT_NE(guest.workspace().pages().shared_note().open_note(), nullptr);
    EXPECT_EQ(guest.unnamed_controls(), std::vector<std::string>{});
    auto* save = guest.find<QAbstractButton>("save-share");
    ASSERT_NE(save, nullptr);
    EXPECT_FALSE(save->isEnabled()) << "nothing unsaved yet";
    EXPECT_EQ(guest.find<QLabel>("shared-note-location")->text(), QStringLiteral("Team/plan.md"));

    // Real keys in the note's first block.
    ASSERT_EQ(editor_view.editor(), guest.workspace().pages().shared_note().editor());
    EXPECT_EQ(editor_view.parentWidget(), editor_parent);
    ASSERT_TRUE(editor_view.isVisible());
    // Below the shared note's header, without the local note's toolbar.
    QWidget* local_toolbar = guest.window->findChild<QWidget*>("note-toolbar");
    ASSERT_NE(local_toolbar, nullptr);
    EXPECT_FALSE(local_toolbar->isVisible());
    EXPECT_LT(view->mapTo(guest.window.get(), QPoint(0, view->height())).y(),
              editor_view.mapTo(guest.window.get(), QPoint(0, 1)).y());
    BlockTextEdit* block = nullptr;
    ASSERT_TRUE(dovu::testing::process_until([&] {
        for (BlockTextEdit* e : editor_view.findChildren<BlockTextEdit*>())
            if (e->isVisible()) return (block = e) != nullptr;
        return false;
    }));
    QTest::mouseClick(block->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(block->viewport()->width() - 4, 6));
    QTest::keyClick(block, Qt::Key_End);
    QTest::keyClicks(block, " and more");
    dovu::testing::settle_events();
    EXPECT_EQ(first_text(guest.workspace().pages().shared_note().editor()->snapshot_blocks()), before + " and more");
    ASSERT_NE(guest.wait_for<QLabel>("shared-note-unsaved"), nullptr);

    // Once the edit rests, a sync saves it on the host.
    ASSERT_TRUE(dovu::testing::process_until(
        [&] { return first_text(*note_by_id(host.workspace().store(), plan_id)) == before + " and more"; }, 30s))
        << guest.workspace().status_line().value_or("");
    ASSERT_TRUE(dovu::testing::process_until([&] { return guest.find<QLabel>("shared-note-unsaved") == nullptr; }));

    // The host's own change comes into the guest's editor with the next sync.
    Document changed = note_by_id(host.workspace().store(), plan_id)->document.unpack();
    changed.blocks.push_back(new_text_block(TextStyle{}, "from the host", {}, {}));
    ASSERT_TRUE(save_note_document(host.workspace().store(), plan_id, changed));
    ASSERT_TRUE(dovu::testing::process_until(
        [&] {
            const auto blocks = guest.workspace().pages().shared_note().editor()->snapshot_blocks();
            return blocks.size() == 2 && blocks[1].as_text() && blocks[1].as_text()->text == "from the host";
        },
        30s));
    EXPECT_EQ(first_text(guest.workspace().pages().shared_note().editor()->snapshot_blocks()), before + " and more");

    // The host stops: the guest's window says that syncing paused.
    host.sharing().stop_hosting();
    QLabel* paused = guest.wait_for<QLabel>("sync-error");
    ASSERT_NE(paused, nullptr);
    const std::string prefix = translate_with("sync.sync_paused", {{"error", ""}});
    EXPECT_TRUE(to_utf8(paused->text()).starts_with(prefix)) << to_utf8(paused->text());
    EXPECT_EQ(to_utf8(paused->text()), guest.workspace().pages().shared_note().paused_sync_line().value_or(""));
    // The note and its text stay.
    EXPECT_NE(guest.workspace().pages().shared_note().open_note(), nullptr);
    // With a local note in front instead, the window still says so.
    const fs::path local = fs::canonical(files.path()) / "local.md";
    std::ofstream(local) << "local";
    ASSERT_TRUE(guest.workspace().note_actions().open_linked_note(local.string()));
    EXPECT_EQ(guest.workspace().pages().shared_note().open_note(), nullptr);
    QLabel* alone = guest.wait_for<QLabel>("sync-status");
    ASSERT_NE(alone, nullptr);
    EXPECT_EQ(to_utf8(alone->text()), guest.workspace().pages().shared_note().paused_sync_line().value_or(""));
    // The local note in the same editor view, with its own toolbar again.
    EXPECT_EQ(editor_view.editor(), guest.workspace().selection().editor());
    EXPECT_EQ(editor_view.parentWidget(), editor_parent);
    EXPECT_TRUE(local_toolbar->isVisible());
}

// The host stops while the guest holds edits it has not stored: closing the
// window asks, as a local note's failed save does, and the person decides —
// copying the edits first if they like.
TEST_F(SharedNoteWindows, ClosingWithEditsTheStoppedHostNeverStoredAsksWhatToDo) {
    const fs::path shared = fs::canonical(files.path()) / "Team";
    fs::create_directories(shared);
    std::ofstream(shared / "plan.md") << "plan";
    std::ofstream(shared / "other.md") << "other";
    ASSERT_NO_FATAL_FAILURE(host.open(0));
    ASSERT_TRUE(host.workspace().note_actions().open_linked_note((shared / "plan.md").string()));
    ASSERT_TRUE(host.workspace().note_actions().open_linked_note((shared / "other.md").string()));
    ASSERT_NO_FATAL_FAILURE(join(shared, Permissions{true, false, true, false}));
    QWidget* row = guest.wait_for<QWidget>("shared:plan.md");
    ASSERT_NE(row, nullptr);
    guest.window->activateWindow();
    QTest::mouseClick(row, Qt::LeftButton, Qt::NoModifier, row->rect().center());
    ASSERT_NE(guest.wait_for<QWidget>("shared-note-view"), nullptr) << guest.workspace().status_line().value_or("");
    SharedNoteModel& notes = guest.workspace().pages().shared_note();
    ASSERT_NE(notes.open_note(), nullptr);

    host.sharing().stop_hosting();
    ASSERT_NE(guest.wait_for<QLabel>("sync-error"), nullptr);
    EditorView& editor_view = guest.window->view().editor_view();
    BlockTextEdit* block = nullptr;
    ASSERT_TRUE(dovu::testing::process_until([&] {
        for (BlockTextEdit* e : editor_view.findChildren<BlockTextEdit*>())
            if (e->isVisible()) return (block = e) != nullptr;
        return false;
    }));
    QTest::mouseClick(block->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(block->viewport()->width() - 4, 6));
    QTest::keyClick(block, Qt::Key_End);
    QTest::keyClicks(block, " kept");
    dovu::testing::settle_events();
    ASSERT_TRUE(notes.has_unsaved_changes());

    for (Language language : {Language::English, Language::Korean}) {
        SCOPED_TRACE(language == Language::Korean ? "Korean" : "English");
        set_ui_language(language);
        NoteSelection& selection = guest.workspace().selection();
        EXPECT_FALSE(guest.workspace().should_close(std::cerr));
        ASSERT_TRUE(selection.unsaved_prompt().has_value()) << "closing asks";
        const UnsavedPrompt prompt = *selection.unsaved_prompt();
        EXPECT_EQ(prompt.title, translate("hosting.this_shared_note_has_unsaved_changes"));
        EXPECT_EQ(prompt.cancel, translate("common.cancel"));
        EXPECT_EQ(prompt.retry, translate("ui.retry_save"));
        EXPECT_EQ(prompt.discard, translate("ui.discard_the_unsaved_changes"));
        EXPECT_EQ(prompt.copy, translate("hosting.copy_edits"));
        // Copying puts the edits on the clipboard and asks again.
        QApplication::clipboard()->clear();
        EXPECT_FALSE(selection.answer_unsaved_prompt(UnsavedAnswer::Copy).close_window);
        EXPECT_NE(QApplication::clipboard()->text().toStdString().find("kept"), std::string::npos);
        ASSERT_TRUE(selection.unsaved_prompt().has_value()) << "asked again after the copy";
        // Cancel keeps the window, the note and its edits.
        EXPECT_FALSE(selection.answer_unsaved_prompt(UnsavedAnswer::Cancel).close_window);
        EXPECT_FALSE(selection.unsaved_prompt().has_value());
        EXPECT_TRUE(notes.has_unsaved_changes());
    }
    set_ui_language(Language::English);
    // Retry sends the save again; the host is gone, so the edits stay.
    EXPECT_FALSE(guest.workspace().should_close(std::cerr));
    EXPECT_FALSE(guest.workspace().selection().answer_unsaved_prompt(UnsavedAnswer::Retry).close_window);
    EXPECT_TRUE(notes.has_unsaved_changes());
    // Discard lets them go, on the person's word, and the window closes.
    ASSERT_TRUE(dovu::testing::process_until([&] { return !guest.sharing().request_in_progress(); }, 30s));
    EXPECT_FALSE(guest.workspace().should_close(std::cerr));
    EXPECT_TRUE(guest.workspace().selection().answer_unsaved_prompt(UnsavedAnswer::Discard).close_window);
    EXPECT_EQ(notes.open_note(), nullptr);
    EXPECT_TRUE(guest.workspace().should_close(std::cerr));
}

}  // namespace

}  // namespace shared_note_window_test
