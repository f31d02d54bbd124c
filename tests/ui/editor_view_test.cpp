// The selected note in the block editor: the Workspace's editor and its
// saves, and the editor view driven with real key, input-method and mouse
// events (offscreen).

#include "ui/editor/editor_view.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QApplication>
#include <QInputMethodEvent>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>

#include <fstream>

#include "document/document_json.hpp"
#include "editor/memory_input.hpp"
#include "ui/workspace.hpp"
#include "ui_fixture.hpp"

// Its own names, apart from the other test files built with it.
namespace editor_view_test {

namespace fs = std::filesystem;
using namespace dovu;
using namespace dovu::ui;
using Kind = TextStyle::Kind;

namespace {

Block text_block(TextStyle style, std::string text, std::uint8_t indent = 0) {
    BlockFormat format;
    format.indent = indent;
    return new_text_block(style, text, format, {});
}

// The stored body of the one note, read with SQLite itself.
std::string stored_body(const fs::path& database) {
    std::string body;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT body FROM notes", -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW) {
            const unsigned char* text = sqlite3_column_text(stmt, 0);
            if (text != nullptr) body = reinterpret_cast<const char*>(text);
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return body;
}

std::vector<Block> stored_blocks(const fs::path& database) {
    auto document = document_from_json(stored_body(database));
    return document ? document->blocks : std::vector<Block>{};
}

struct NoteFixture : ::testing::Test {
    dovu::testing::DataFolder folder;
    dovu::testing::TempFolder files;
    std::unique_ptr<Workspace> workspace;
    Uuid note;
    fs::path path;

    void make(std::vector<Block> blocks, editor::EditorHost* host = nullptr,
              std::function<void()> listener = {}) {
        dovu::testing::qt_app();
        Store store = folder.open_store();
        path = files / "note.md";
        std::ofstream(path) << "";
        path = fs::canonical(path);
        auto created = create_note_for_path(store, path.string());
        ASSERT_TRUE(created);
        note = created->id;
        if (!blocks.empty()) {
            ASSERT_TRUE(save_note_document(store, note, Document{std::move(blocks)}));
        }
        workspace = std::make_unique<Workspace>(std::move(store), folder.claim(), folder.data(), false,
                                                WindowSize{1060, 720});
        workspace->selection().set_editor_host(host);
        if (listener) workspace->set_view_listener(std::move(listener));
        workspace->selection().select_note(note, path);
    }
    fs::path database() const { return folder.data() / "dovu.sqlite3"; }
    const TextBlock& block(std::size_t i) { return *workspace->selection().editor()->blocks().at(i).block.as_text(); }
};

// ---- The workspace and its editor (no window) ---------------------------------------------

using SelectedNote = NoteFixture;

TEST_F(SelectedNote, EveryChangeIsSavedAtOnce) {
    make({});
    ASSERT_NE(workspace->selection().editor(), nullptr);
    auto& input = static_cast<editor::MemoryInput&>(*workspace->selection().editor()->blocks()[0].input);
    EXPECT_TRUE(input.has_focus());  // the editor takes the focus
    input.type("# Plan");
    const std::vector<Block> expected{text_block(Kind::Heading1, "Plan")};
    EXPECT_EQ(stored_blocks(database()), expected);
    EXPECT_EQ(workspace->selection().saved_blocks(), expected);
    EXPECT_FALSE(workspace->selection().save_error());
}

// Another note's document changing between two saves is no change of this
// one: the next key is saved as usual, and the key after it too.
TEST_F(SelectedNote, AnotherNotesSaveInBetweenLeavesTheNextSavesAlone) {
    make({text_block(Kind::Paragraph, "a")});
    const fs::path other_path = files / "other.md";
    std::ofstream(other_path) << "";
    auto other = create_note_for_path(workspace->store(), other_path.string());
    ASSERT_TRUE(other);
    ASSERT_TRUE(save_note_document(workspace->store(), other->id, Document{{text_block(Kind::Paragraph, "x")}}));
    auto& input = static_cast<editor::MemoryInput&>(*workspace->selection().editor()->blocks()[0].input);
    input.set_caret(1);
    input.type("b");
    EXPECT_FALSE(workspace->selection().save_error());
    input.type("c");
    EXPECT_FALSE(workspace->selection().save_error());
    const std::vector<Block> expected{text_block(Kind::Paragraph, "abc")};
    EXPECT_EQ(workspace->selection().saved_blocks(), expected);
    EXPECT_EQ(note_by_id(workspace->store(), note)->document.blocks(), expected);
}

TEST_F(SelectedNote, AFailedSaveStandsAndKeepsTheNoteSelected) {
    make({text_block(Kind::Paragraph, "a")});
    int view_updates = 0;
    workspace->set_view_listener([&] { ++view_updates; });
    // The note changes behind the editor's back.
    ASSERT_TRUE(save_note_document(workspace->store(), note, Document{{text_block(Kind::Paragraph, "other")}}));
    auto& input = static_cast<editor::MemoryInput&>(*workspace->selection().editor()->blocks()[0].input);
    input.set_caret(1);
    input.type("b");
    ASSERT_TRUE(workspace->selection().save_error());
    EXPECT_NE(workspace->selection().save_error()->find(translate("ui.the_saved_host_note_changed_while_you_were")),
              std::string::npos);
    EXPECT_EQ(view_updates, 1);
    input.type("c");  // the same failure again: no new view update
    EXPECT_EQ(view_updates, 1);
    EXPECT_EQ(stored_blocks(database()), std::vector<Block>{text_block(Kind::Paragraph, "other")});

    // Another note cannot be selected while this one is unsaved.
    auto other = create_note_for_path(workspace->store(), files.path().string());
    ASSERT_TRUE(other);
    editor::Editor* before = workspace->selection().editor();
    workspace->selection().select_note(other->id, other->path);
    EXPECT_EQ(workspace->selection().editor(), before);
    EXPECT_EQ(workspace->selection().selected_note_id(), note);
    EXPECT_FALSE(workspace->should_close(std::cerr));
}

TEST_F(SelectedNote, AnotherNoteGetsItsOwnEditor) {
    make({text_block(Kind::Bullet, "x")});
    auto other = create_note_for_path(workspace->store(), files.path().string());
    ASSERT_TRUE(other);
    workspace->selection().select_note(other->id, other->path);
    ASSERT_NE(workspace->selection().editor(), nullptr);
    ASSERT_EQ(workspace->selection().editor()->blocks().size(), 1u);
    EXPECT_EQ(block(0).text, "");
    workspace->selection().select_note(note, path);
    EXPECT_EQ(block(0).text, "x");
}

// ---- The view --------------------------------------------------------------------------------------

struct EditorViewFixture : NoteFixture {
    std::unique_ptr<EditorView> view;

    void open(std::vector<Block> blocks) {
        dovu::testing::qt_app();
        view = std::make_unique<EditorView>();
        view->resize(700, 500);
        view->show();
        EditorView* v = view.get();
        make(std::move(blocks), v, [this, v] { v->set_editor(workspace->selection().editor()); });
        view->set_editor(workspace->selection().editor());
        view->render_now();
        QApplication::setActiveWindow(view.get());
        view->activateWindow();
        ASSERT_TRUE(dovu::testing::process_until([] { return QApplication::focusWidget() != nullptr; }));
        ASSERT_TRUE(qobject_cast<QTextEdit*>(QApplication::focusWidget()));
    }
    void TearDown() override {
        if (workspace) workspace->set_view_listener({});
        if (view) view->set_editor(nullptr);
        workspace.reset();
        view.reset();
    }
    void type(const QString& text) { dovu::testing::type_into_focus(text); }
    void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) { dovu::testing::key_into_focus(k, mods); }
    void settle() { dovu::testing::settle_events(); }
    QTextEdit* focused_edit() { return qobject_cast<QTextEdit*>(QApplication::focusWidget()); }
};

TEST_F(EditorViewFixture, TypedTextReachesTheModelAndTheStore) {
    open({});
    type(QStringLiteral("# Title"));
    key(Qt::Key_Return);
    type(QStringLiteral("- one"));
    key(Qt::Key_Return);
    type(QStringLiteral("two"));
    const std::vector<Block> expected{text_block(Kind::Heading1, "Title"), text_block(Kind::Bullet, "one"),
                                      text_block(Kind::Bullet, "two")};
    EXPECT_EQ(workspace->selection().editor()->snapshot_blocks(), expected);
    EXPECT_EQ(stored_blocks(database()), expected);
    // The caret is where typing left it, after all those saves.
    ASSERT_NE(focused_edit(), nullptr);
    EXPECT_EQ(focused_edit()->toPlainText(), QStringLiteral("two"));
    EXPECT_EQ(focused_edit()->textCursor().position(), 3);
    // Backspace at the start of the Bullet makes it a Paragraph.
    key(Qt::Key_Home);
    key(Qt::Key_Backspace);
    EXPECT_EQ(block(2).style, TextStyle(Kind::Paragraph));
    EXPECT_EQ(stored_blocks(database()).at(2), text_block(Kind::Paragraph, "two"));
}

TEST_F(EditorViewFixture, OffsetsAreBytesInTheModelAndUnitsInQt) {
    open({text_block(Kind::Paragraph, "\u00e9\U0001F600x")});  // 2 + 4 + 1 bytes, 1 + 2 + 1 units
    QTextEdit* edit = focused_edit();
    ASSERT_NE(edit, nullptr);
    QTextCursor cursor = edit->textCursor();
    cursor.setPosition(3);  // after the emoji
    edit->setTextCursor(cursor);
    type(QStringLiteral("!"));
    EXPECT_EQ(block(0).text, "\u00e9\U0001F600!x");
    EXPECT_EQ(workspace->selection().editor()->blocks()[0].input->selection().head, 7u);
    workspace->selection().editor()->place_caret(0, 2);  // after the é
    settle();
    EXPECT_EQ(focused_edit()->textCursor().position(), 1);
}

TEST_F(EditorViewFixture, AKoreanCompositionArrivesAsOneEdit) {
    open({text_block(Kind::Bullet, "ab")});
    int changes = 0;
    auto counting = workspace->selection().editor()->subscribe_changes([&] { ++changes; });
    QTextEdit* edit = focused_edit();
    ASSERT_NE(edit, nullptr);
    edit->moveCursor(QTextCursor::End);
    for (const QString& marked : {QStringLiteral("\u314e"), QStringLiteral("\ud558"), QStringLiteral("\ud55c")}) {
        QInputMethodEvent preedit(marked, {});
        QCoreApplication::sendEvent(edit, &preedit);
        settle();
        EXPECT_TRUE(workspace->selection().editor()->busy());
        // Keys that would restructure the blocks are left to the input method.
        editor::KeyPress enter;
        enter.key = "enter";
        EXPECT_FALSE(workspace->selection().editor()->handle_key_down(enter, nullptr));
        editor::KeyPress tab;
        tab.key = "tab";
        EXPECT_FALSE(workspace->selection().editor()->handle_key_down(tab, nullptr));
    }
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(block(0).text, "ab");
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("\ud55c"));
    QCoreApplication::sendEvent(edit, &commit);
    settle();
    EXPECT_FALSE(workspace->selection().editor()->busy());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(block(0).text, "ab\ud55c");
    EXPECT_EQ(workspace->selection().editor()->blocks().size(), 1u);
    EXPECT_EQ(stored_blocks(database()), std::vector<Block>{text_block(Kind::Bullet, "ab\ud55c")});
}

TEST_F(EditorViewFixture, ADragAcrossBlocksSelectsAndBackspaceJoins) {
    open({text_block(Kind::Paragraph, "hello"), text_block(Kind::Paragraph, "world")});
    auto* first = qobject_cast<QTextEdit*>(QApplication::focusWidget());
    ASSERT_NE(first, nullptr);
    QWidget* second_row = view->row_widget(workspace->selection().editor()->blocks()[1].id);
    ASSERT_NE(second_row, nullptr);
    QTextEdit* second = second_row->findChild<QTextEdit*>();
    ASSERT_NE(second, nullptr);
    auto point_at = [](QTextEdit* edit, int position) {
        QTextCursor c(edit->document());
        c.setPosition(position);
        return edit->cursorRect(c).center();
    };
    const QPoint from = point_at(first, 2);
    QTest::mousePress(first->viewport(), Qt::LeftButton, Qt::NoModifier, from);
    // The first input holds the mouse; the moves still reach the editor.
    const QPoint target = first->viewport()->mapFromGlobal(second->viewport()->mapToGlobal(point_at(second, 3)));
    QMouseEvent move(QEvent::MouseMove, target, first->viewport()->mapToGlobal(target), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(first->viewport(), &move);
    QTest::mouseRelease(first->viewport(), Qt::LeftButton, Qt::NoModifier, target);
    settle();
    ASSERT_TRUE(workspace->selection().editor()->selection().active);
    EXPECT_EQ(workspace->selection().editor()->selection().start(), (editor::DocumentPosition{0, 2}));
    EXPECT_EQ(workspace->selection().editor()->selection().end(), (editor::DocumentPosition{1, 3}));
    key(Qt::Key_Backspace);
    EXPECT_EQ(stored_blocks(database()), std::vector<Block>{text_block(Kind::Paragraph, "held")});
}

TEST_F(EditorViewFixture, ReadOnlyInputsStillMoveAndSelect) {
    open({text_block(Kind::Paragraph, "ab"), text_block(Kind::Paragraph, "cd")});
    workspace->selection().editor()->set_read_only(true);
    settle();
    QTextEdit* edit = focused_edit();
    ASSERT_NE(edit, nullptr);
    EXPECT_TRUE(edit->isReadOnly());
    EXPECT_TRUE(edit->isEnabled());
    type(QStringLiteral("x"));
    key(Qt::Key_Return);
    EXPECT_EQ(block(0).text, "ab");
    key(Qt::Key_End);
    key(Qt::Key_Right);  // crosses into the next block
    ASSERT_NE(focused_edit(), nullptr);
    EXPECT_EQ(focused_edit()->toPlainText(), QStringLiteral("cd"));
}

TEST_F(EditorViewFixture, ALongNoteHasWidgetsOnlyNearTheViewport) {
    std::vector<Block> blocks;
    for (int i = 0; i < 3000; ++i) blocks.push_back(text_block(Kind::Paragraph, "line " + std::to_string(i)));
    open(std::move(blocks));
    EXPECT_LT(view->realized_rows(), 200u);
    // Moving the caret to the last block brings it into view with a widget.
    const std::size_t last = workspace->selection().editor()->blocks().size() - 1;
    workspace->selection().editor()->place_caret(last, 0);
    settle();
    ASSERT_NE(focused_edit(), nullptr);
    EXPECT_EQ(focused_edit()->toPlainText(), QStringLiteral("line 2999"));
    EXPECT_GT(view->verticalScrollBar()->value(), 0);
    type(QStringLiteral("!"));
    EXPECT_EQ(stored_blocks(database()).back(), text_block(Kind::Paragraph, "!line 2999"));
    EXPECT_LT(view->realized_rows(), 200u);
}

}  // namespace

}  // namespace editor_view_test
