// The keyboard focus of a window that was in the background while its
// editor changed: when the window comes back, the keys go on into the block
// that had the caret, not to the first button of the window. A synced
// document, a read-only spell, a comment's marker and a guest's save on the
// host all change the editor while the user works in another program.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "editor/editor.hpp"
#include "focused_editor.hpp"
#include "sidebar_notes.hpp"
#include "ui/editor/editor_view.hpp"
#include "ui/main_window.hpp"
#include "ui_fixture.hpp"

// Its own names, apart from the other test files built with it.
namespace inactive_focus_test {

namespace fs = std::filesystem;
using namespace dovu;
using namespace dovu::ui;
using namespace std::chrono_literals;
using dovu::testing::text_block;

namespace {

// Another program's window takes the keyboard; `window` is left inactive.
struct OtherProgram {
    QLineEdit window;
    void take_the_keyboard(QWidget& from) {
        window.setObjectName(QStringLiteral("other-program"));
        window.resize(200, 40);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window)) << "the other window did not become active";
        ASSERT_FALSE(from.isActiveWindow()) << "the window under test is still active";
    }
};

// The window comes back to the front, as a click on its title bar does.
void come_back(QWidget& window) {
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window)) << "the window did not become active again";
    dovu::testing::settle_events();
}

// The texts of the editor's text blocks.
std::vector<std::string> texts_of(const editor::Editor& editor) {
    std::vector<std::string> out;
    for (const Block& b : editor.snapshot_blocks())
        if (const TextBlock* t = b.as_text()) out.push_back(t->text);
    return out;
}

std::string printed(const std::vector<std::string>& texts) {
    std::string out;
    for (const std::string& t : texts) out += "[" + t + "]";
    return out;
}

// What holds the keyboard focus, for failure messages.
std::string focus_name() {
    QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr) return "nothing";
    std::string name = focus->metaObject()->className();
    if (!focus->objectName().isEmpty()) name += " '" + focus->objectName().toStdString() + "'";
    return name;
}

struct InactiveEditor : dovu::testing::FocusedEditor {};

struct Change {
    const char* what;
    std::function<void(editor::Editor&)> apply;
    // The texts after the change and after "Q" was typed on coming back.
    std::vector<std::string> typed;
};

// The caret stands at the start of "one" while the window is in the
// background and the editor changes; back in front, a typed "Q" lands in
// the block that had the caret (or the nearest one, when it is gone).
TEST_F(InactiveEditor, TheKeysGoOnIntoTheBlockAfterTheEditorChangedInTheBackground) {
    const auto blocks = [](std::vector<std::string> texts) {
        std::vector<Block> out;
        for (std::string& t : texts) out.push_back(text_block(std::move(t)));
        return out;
    };
    const std::vector<Change> changes{
        {"the focused block's text changes", [&](editor::Editor& e) { e.apply_synced_document(blocks({"zero", "one!", "two"})); },
         {"zero", "Qone!", "two"}},
        {"another block's text changes", [&](editor::Editor& e) { e.apply_synced_document(blocks({"zero!", "one", "two"})); },
         {"zero!", "Qone", "two"}},
        {"a block is added above", [&](editor::Editor& e) { e.apply_synced_document(blocks({"new", "zero", "one", "two"})); },
         {"new", "zero", "Qone", "two"}},
        {"the focused block is removed", [&](editor::Editor& e) { e.apply_synced_document(blocks({"zero", "two"})); },
         {"zero", "Qtwo"}},
        {"the blocks are replaced one for one", [&](editor::Editor& e) { e.apply_synced_document(blocks({"0", "1", "2"})); },
         {"0", "Q1", "2"}},
        {"read-only and back", [](editor::Editor& e) {
             e.set_read_only(true);
             dovu::testing::settle_events();
             e.set_read_only(false);
         },
         {"zero", "Qone", "two"}},
        {"a comment arrives on the block", [](editor::Editor& e) { e.set_comment_markers(true, true, {{1, 0, true}}); },
         {"zero", "Qone", "two"}},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        ASSERT_NO_FATAL_FAILURE(open(blocks({"zero", "one", "two"}), 1, 0));
        OtherProgram other;
        ASSERT_NO_FATAL_FAILURE(other.take_the_keyboard(*view));
        change.apply(*editor);
        view->render_now();
        settle();
        ASSERT_NO_FATAL_FAILURE(come_back(*view));
        auto* edit = qobject_cast<BlockTextEdit*>(QApplication::focusWidget());
        ASSERT_NE(edit, nullptr) << "the focus is on " << focus_name();
        ASSERT_NE(edit->owner(), nullptr);
        // The window remembers the input it hands the keys to again.
        EXPECT_EQ(view->window()->focusWidget(), edit);
        type("Q");
        EXPECT_EQ(texts_of(*editor), change.typed) << printed(texts_of(*editor));
        TearDown();
    }
}

// A whole window hosting a note: a guest's save of the note open in the
// editor reaches the store while the window is in the background; back in
// front, the keys go on into the block that had the caret.
struct InactiveWindow : ::testing::Test {
    dovu::testing::DataFolder folder;
    dovu::testing::TempFolder files;
    std::unique_ptr<MainWindow> window;

    void TearDown() override { window.reset(); }
};

TEST_F(InactiveWindow, AGuestsSaveOfTheOpenNoteKeepsTheCaretInItsBlock) {
    QApplication& app = dovu::testing::qt_app();
    const fs::path file = files / "plan.md";
    std::ofstream(file) << "";
    Uuid id;
    {
        Store store = folder.open_store();
        auto created = create_note_for_path(store, file.string());
        ASSERT_TRUE(created) << created.error().one_line();
        id = created->id;
        ASSERT_TRUE(save_note_document(store, id, Document{{text_block("zero"), text_block("one"), text_block("two")}}));
        StartupState state{default_preferences(), false, WindowSize{1060, 720}, std::move(store), folder.claim(),
                           folder.data()};
        window = open_main_window(std::move(state), app);
    }
    ASSERT_NE(window, nullptr);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    Workspace& workspace = window->workspace();
    workspace.selection().select_note(id, fs::canonical(file));
    dovu::testing::settle_events();
    ASSERT_NE(workspace.selection().editor(), nullptr);
    workspace.selection().editor()->place_caret(1, 0);
    ASSERT_TRUE(dovu::testing::process_until([] { return qobject_cast<BlockTextEdit*>(QApplication::focusWidget()); }))
        << "the focus is on " << focus_name();

    struct Save {
        const char* what;
        std::vector<std::string> saved;
        std::vector<std::string> typed;
    };
    const std::vector<Save> saves{
        {"another block", {"zero from B", "one", "two"}, {"zero from B", "Qone", "two"}},
        {"the block with the caret", {"zero from B", "Qone from B", "two"}, {"zero from B", "QQone from B", "two"}},
    };
    for (const Save& save : saves) {
        SCOPED_TRACE(save.what);
        OtherProgram other;
        ASSERT_NO_FATAL_FAILURE(other.take_the_keyboard(*window));
        Document document;
        for (const std::string& t : save.saved) document.blocks.push_back(text_block(t));
        // The host's typing waiting for its save is saved before a guest's
        // request is answered, as the poll does.
        ASSERT_TRUE(workspace.selection().save_selected_note());
        ASSERT_TRUE(save_note_document(workspace.store(), id, std::move(document)));
        // What the poll does once it answered the guest's save.
        ASSERT_TRUE(workspace.selection().refresh_selected_note_from_store());
        dovu::testing::settle_events();
        ASSERT_EQ(texts_of(*workspace.selection().editor()), save.saved);
        ASSERT_NO_FATAL_FAILURE(come_back(*window));
        auto* edit = qobject_cast<BlockTextEdit*>(QApplication::focusWidget());
        ASSERT_NE(edit, nullptr) << "the focus is on " << focus_name();
        dovu::testing::type_into_focus("Q");
        EXPECT_EQ(texts_of(*workspace.selection().editor()), save.typed) << printed(texts_of(*workspace.selection().editor()));
        // Home again for the next round.
        dovu::testing::key_into_focus(Qt::Key_Home);
    }
}

}  // namespace

}  // namespace inactive_focus_test
