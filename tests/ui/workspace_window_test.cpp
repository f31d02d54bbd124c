// The whole window driven with real clicks and keys, offscreen: the outline
// jumps, the theme switch and what follows it, the line-numbers switch, the
// sidebar list's scroll position and where the keyboard focus goes.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <fstream>
#include <memory>

#include "i18n/i18n.hpp"
#include "platform/temp_folder.hpp"
#include "sidebar_notes.hpp"
#include "ui/app_state.hpp"
#include "ui/text.hpp"
#include "ui/editor/editor_view.hpp"
#include "ui/main_window.hpp"
#include "ui/theme_apply.hpp"
#include "ui/views/rows.hpp"
#include "ui_fixture.hpp"

namespace fs = std::filesystem;
using namespace dovu;
using namespace dovu::ui;
using dovu::testing::text_block;
using Kind = TextStyle::Kind;

namespace {

struct WorkspaceWindow : ::testing::Test {
    dovu::testing::DataFolder folder;
    dovu::testing::TempFolder files;
    std::unique_ptr<MainWindow> window;

    void TearDown() override {
        window.reset();
        set_app_preferences(default_preferences());
        apply_theme(false, nullptr, dovu::testing::qt_app());
    }

    // A note linked to a new file `name` holding `blocks`, stored before the
    // window opens.
    struct Seed {
        std::string name;
        std::vector<Block> blocks;
    };
    void open(const std::vector<Seed>& notes = {}, bool dark = false, QSize size = QSize(1060, 720)) {
        QApplication& app = dovu::testing::qt_app();
        Store store = folder.open_store();
        for (const Seed& seed : notes) {
            const fs::path file = files / seed.name;
            fs::create_directories(file.parent_path());
            std::ofstream(file) << "";
            auto created = create_note_for_path(store, file.string());
            ASSERT_TRUE(created) << created.error().one_line();
            if (!seed.blocks.empty()) {
                ASSERT_TRUE(save_note_document(store, created->id, Document{seed.blocks}));
            }
        }
        ASSERT_TRUE(put_setting(store, "appearance", dark ? "black" : "white"));
        StartupState state{default_preferences(), dark, WindowSize{1060, 720}, std::move(store), folder.claim(),
                           folder.data()};
        window = open_main_window(std::move(state), app);
        ASSERT_NE(window, nullptr);
        window->resize(size);
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        settle();
    }
    Workspace& workspace() { return window->workspace(); }
    void settle() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    // Selects the note linked to the file `name` as a click on its row would.
    void select(const std::string& name) {
        const fs::path path = fs::canonical(files / name);
        const Note* note = note_by_path(workspace().store().notes(), path);
        ASSERT_NE(note, nullptr);
        workspace().select_note(note->id, path);
        settle();
    }
    template <typename T = QWidget>
    T* find(const QString& name) const {
        return window->findChild<T*>(name);
    }
    static void click(QWidget* w, Qt::MouseButton button = Qt::LeftButton) {
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(w->isVisible()) << w->objectName().toStdString();
        QTest::mouseClick(w, button, Qt::NoModifier, QPoint(w->width() / 2, w->height() / 2));
    }
    EditorView& editor_view() { return window->view().editor_view(); }
};

// A paragraph of `count` lines.
std::string many_lines(int count) {
    std::string lines;
    for (int i = 0; i < count; ++i) lines += "line " + std::to_string(i) + (i + 1 < count ? "\n" : "");
    return lines;
}

// A long note: a paragraph of many lines, then a heading far down with as
// much again below it.
std::vector<Block> long_note_with_headings() {
    return {text_block("Top", Kind::Heading1), text_block(many_lines(80)), text_block("Far down", Kind::Heading2),
            text_block("after #plan"), text_block(many_lines(80))};
}

}  // namespace

// A click on a heading of the outline focuses that heading: its row at the
// top of the editor's list, the caret at its start, the row highlighted until
// revealing a tag clears the highlight.
TEST_F(WorkspaceWindow, OutlineJumpPutsTheHeadingAtTheTopAndATagRevealClearsTheHighlight) {
    open({{"long.md", long_note_with_headings()}});
    select("long.md");
    editor::Editor* editor = workspace().editor();
    ASSERT_NE(editor, nullptr);
    const editor::BlockId far = editor->blocks()[2].id;
    auto* row = find<ListRow>(QStringLiteral("heading:%1").arg(far));
    ASSERT_NE(row, nullptr);
    EXPECT_FALSE(row->selected());

    click(row);
    settle();
    const auto bounds = editor_view().row_bounds(2);
    ASSERT_TRUE(bounds);
    EXPECT_EQ(editor_view().scroll_top(), bounds->top);
    auto* input = static_cast<QtBlockInput*>(editor->blocks()[2].input.get());
    ASSERT_NE(input, nullptr);
    EXPECT_TRUE(input->has_focus());
    EXPECT_EQ(input->selection().head, 0u);
    row = find<ListRow>(QStringLiteral("heading:%1").arg(far));
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->selected());

    // Opening the note from its tag group reveals the tag and takes the
    // highlight away.
    click(find<QPushButton>("Tags"));
    settle();
    QWidget* group = find("tag-group:plan");
    ASSERT_NE(group, nullptr);
    click(group->findChild<ListRow*>(to_qstring(workspace().selected_note_id()->to_string())));
    settle();
    auto* tagged = static_cast<QtBlockInput*>(editor->blocks()[3].input.get());
    EXPECT_TRUE(tagged->has_focus());
    EXPECT_EQ(tagged->selection().head, 6u);
    row = find<ListRow>(QStringLiteral("heading:%1").arg(far));
    ASSERT_NE(row, nullptr);
    EXPECT_FALSE(row->selected());
}
