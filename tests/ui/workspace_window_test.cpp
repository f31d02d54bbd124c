// The whole window driven with real clicks and keys, offscreen: the outline
// jumps, the theme switch and what follows it, the line-numbers switch, the
// sidebar list's scroll position and where the keyboard focus goes.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>

#include <algorithm>
#include <fstream>
#include <memory>
#include <set>

#include "i18n/i18n.hpp"
#include "platform/temp_folder.hpp"
#include "sidebar_notes.hpp"
#include "support/settle_jobs.hpp"
#include "ui/app_state.hpp"
#include "ui/text.hpp"
#include "ui/editor/editor_view.hpp"
#include "store/preferences.hpp"
#include "ui/main_window.hpp"
#include "ui/plugins/plugin_manager.hpp"
#include "ui/state/settings_page.hpp"
#include "ui/theme_apply.hpp"
#include "ui/widgets/dialogs.hpp"
#include "ui/views/note_form_view.hpp"
#include "ui/views/note_view.hpp"
#include "ui/views/right_panel.hpp"
#include "ui/widgets/rows.hpp"
#include "ui_fixture.hpp"

// Its own names, apart from the other test files built with it.
namespace workspace_window_test {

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
    // Off: the window is shown without the work that follows its first frame.
    bool first_frame_work = true;
    // How the store is opened (the defaults when none).
    std::optional<NoteStoreOptions> store_options;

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
        auto opened = store_options ? open_note_store(folder.data_ready(), *store_options) : folder.open_store();
        ASSERT_TRUE(opened) << opened.error().one_line();
        Store store = std::move(*opened);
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
        if (first_frame_work) {
            window = open_main_window(std::move(state), app);
        } else {
            auto made = std::make_unique<Workspace>(std::move(state.store), std::move(state.launch),
                                                    std::move(state.data_dir), state.dark, state.window_size);
            made->sidebar().make_path_tree_ahead();
            window = std::make_unique<MainWindow>(std::move(made));
            window->show();
        }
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
        workspace().selection().select_note(note->id, path);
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
    editor::Editor* editor = workspace().selection().editor();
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
    click(group->findChild<ListRow*>(to_qstring(workspace().selection().selected_note_id()->to_string())));
    settle();
    auto* tagged = static_cast<QtBlockInput*>(editor->blocks()[3].input.get());
    EXPECT_TRUE(tagged->has_focus());
    EXPECT_EQ(tagged->selection().head, 6u);
    row = find<ListRow>(QStringLiteral("heading:%1").arg(far));
    ASSERT_NE(row, nullptr);
    EXPECT_FALSE(row->selected());
}

namespace {

// Where two pictures of one part differ: "" when they are the same, else the
// first differing pixel and how many differ.
std::string differences(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return "sizes differ";
    const QImage x = a.convertToFormat(QImage::Format_ARGB32), y = b.convertToFormat(QImage::Format_ARGB32);
    int count = 0;
    std::string first;
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col)
            if (x.pixel(col, row) != y.pixel(col, row)) {
                if (count++ == 0)
                    first = std::to_string(col) + "," + std::to_string(row) + ": " + QColor::fromRgba(x.pixel(col, row)).name(QColor::HexArgb).toStdString() +
                            " vs " + QColor::fromRgba(y.pixel(col, row)).name(QColor::HexArgb).toStdString();
            }
    return count == 0 ? std::string() : first + " (" + std::to_string(count) + " pixels)";
}

// What the parts of the window that draw with theme colours of their own
// look like.
struct ThemedParts {
    QImage sidebar_rows, new_note, right_panel, toolbar, switch_row;
    QFont new_note_font;
};

}  // namespace

// Switching to dark with the sidebar's switch: the setting is written and
// every part takes the dark colours at once, drawn exactly as in a window
// that started dark; switching back is light again.
TEST_F(WorkspaceWindow, TheThemeSwitchRedrawsEveryPartAsAStartInThatModeWould) {
    const auto parts = [&] {
        ThemedParts p;
        auto grab = [&](const char* name) {
            QWidget* w = find(name);
            EXPECT_NE(w, nullptr) << name;
            return w != nullptr ? w->grab().toImage() : QImage();
        };
        p.sidebar_rows = grab("sidebar-rows");
        p.new_note = grab("new-note");
        p.right_panel = grab("right-panel");
        p.toolbar = grab("note-toolbar");
        p.switch_row = grab("line-numbers-row");
        p.new_note_font = find("new-note")->font();
        return p;
    };
    const std::vector<Seed> notes{{"a.md", {text_block("Title", Kind::Heading1), text_block("text")}},
                                  {"b.md", {}}};
    open(notes, false);
    select("a.md");
    const ThemedParts light = parts();
    auto* toggle = find<QCheckBox>("theme-toggle");
    ASSERT_NE(toggle, nullptr);
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_EQ(toggle->text(), "Light");

    click(toggle);
    settle();
    EXPECT_EQ(get_setting(workspace().store(), "appearance").value(), std::optional<std::string>("black"));
    EXPECT_TRUE(find<QCheckBox>("theme-toggle")->isChecked());
    EXPECT_EQ(find<QCheckBox>("theme-toggle")->text(), "Dark");
    // The sidebar's and the right panel's own backgrounds, in their corners.
    const QImage sidebar = find("sidebar")->grab().toImage();
    EXPECT_EQ(sidebar.pixel(sidebar.width() - 3, 3) & 0xFFFFFF, 0x101924u);
    const QImage right = find("right-panel")->grab().toImage();
    EXPECT_EQ(right.pixel(right.width() - 3, 3) & 0xFFFFFF, 0x0E151Eu);
    const ThemedParts switched = parts();
    EXPECT_EQ(switched.new_note_font, light.new_note_font);

    window.reset();
    open(notes, true);
    select("a.md");
    const ThemedParts started = parts();
    EXPECT_EQ(differences(switched.sidebar_rows, started.sidebar_rows), "") << "sidebar_rows";
    EXPECT_EQ(differences(switched.new_note, started.new_note), "") << "new_note";
    EXPECT_EQ(differences(switched.right_panel, started.right_panel), "") << "right_panel";
    EXPECT_EQ(differences(switched.toolbar, started.toolbar), "") << "toolbar";
    EXPECT_EQ(differences(switched.switch_row, started.switch_row), "") << "switch_row";

    // And back.
    click(find<QCheckBox>("theme-toggle"));
    settle();
    EXPECT_EQ(get_setting(workspace().store(), "appearance").value(), std::optional<std::string>("white"));
    const ThemedParts back = parts();
    EXPECT_EQ(differences(back.sidebar_rows, light.sidebar_rows), "") << "sidebar_rows";
    EXPECT_EQ(differences(back.right_panel, light.right_panel), "") << "right_panel";
    EXPECT_EQ(differences(back.toolbar, light.toolbar), "") << "toolbar";
}

namespace {

void run_sql(const fs::path& database, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 10000);
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
}

void block_settings_writes(const fs::path& database) {
    run_sql(database,
            "CREATE TRIGGER no_insert BEFORE INSERT ON settings BEGIN SELECT RAISE(ABORT, 'read-only'); END;"
            "CREATE TRIGGER no_update BEFORE UPDATE ON settings BEGIN SELECT RAISE(ABORT, 'read-only'); END;");
}

}  // namespace

// A theme that cannot be saved changes nothing on screen and says why.
TEST_F(WorkspaceWindow, AThemeSwitchThatCannotBeSavedKeepsTheModeAndSaysSo) {
    open({{"a.md", {}}});
    select("a.md");
    block_settings_writes(folder.data() / "dovu.sqlite3");
    click(find<QCheckBox>("theme-toggle"));
    settle();
    EXPECT_FALSE(find<QCheckBox>("theme-toggle")->isChecked());
    EXPECT_EQ(find<QCheckBox>("theme-toggle")->text(), "Light");
    EXPECT_FALSE(applied_theme_is_dark());
    auto* status = find<QLabel>("status-line");
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(status->isVisible());
    EXPECT_TRUE(status->text().startsWith("Could not save the theme.")) << status->text().toStdString();
}

// The switch under the note shows and hides the line numbers at once and
// stores the choice; one that cannot be stored says so and keeps them.
TEST_F(WorkspaceWindow, TheLineNumbersSwitchShowsAndHidesTheNumbersAndStoresTheChoice) {
    open({{"a.md", {text_block("one"), text_block("two")}}});
    select("a.md");
    auto* toggle = find<QCheckBox>("show-line-numbers");
    ASSERT_NE(toggle, nullptr);
    EXPECT_TRUE(toggle->isVisible());
    EXPECT_EQ(toggle->text(), "Line numbers");
    EXPECT_TRUE(toggle->isChecked());
    // The switch stands at the right end of its row, under the note.
    QWidget* row = find("line-numbers-row");
    EXPECT_GT(toggle->mapTo(row, QPoint()).x(), row->width() / 2);
    EXPECT_GT(row->mapTo(window.get(), QPoint()).y(), find("note-view")->mapTo(window.get(), QPoint()).y());
    auto text_left = [&] {
        auto* input = static_cast<QtBlockInput*>(workspace().selection().editor()->blocks()[0].input.get());
        return input->widget()->mapTo(&editor_view(), QPoint()).x();
    };
    const int with_numbers = text_left();
    EXPECT_NE(editor_view().findChild<QWidget*>("line-number-1"), nullptr);

    click(toggle);
    settle();
    EXPECT_FALSE(find<QCheckBox>("show-line-numbers")->isChecked());
    EXPECT_FALSE(load_preferences(workspace().store())->line_numbers);
    EXPECT_FALSE(SettingsPage::preferences().line_numbers);
    EXPECT_LT(text_left(), with_numbers);

    click(toggle);
    settle();
    EXPECT_TRUE(find<QCheckBox>("show-line-numbers")->isChecked());
    EXPECT_TRUE(load_preferences(workspace().store())->line_numbers);
    EXPECT_EQ(text_left(), with_numbers);

    block_settings_writes(folder.data() / "dovu.sqlite3");
    click(toggle);
    settle();
    EXPECT_TRUE(find<QCheckBox>("show-line-numbers")->isChecked());
    EXPECT_TRUE(SettingsPage::preferences().line_numbers);
    EXPECT_EQ(text_left(), with_numbers);
    auto* status = find<QLabel>("status-line");
    EXPECT_TRUE(status->isVisible());
    EXPECT_FALSE(status->text().isEmpty());

    // No note, no switch.
    click(find<QPushButton>("Settings"));
    settle();
    EXPECT_FALSE(find("line-numbers-row")->isVisible());
}

namespace {

// Sixty notes "n00.md" … "n59.md" in one folder, each tagged #even or #odd.
std::vector<WorkspaceWindow::Seed> sixty_notes() {
    std::vector<WorkspaceWindow::Seed> notes;
    for (int i = 0; i < 60; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "n%02d.md", i);
        notes.push_back({name, {text_block(i % 2 == 0 ? "#even" : "#odd")}});
    }
    return notes;
}

}  // namespace

// Another tab's list starts at its top, or as far down as shows the selected
// note; the list that stays keeps where it was scrolled to.
TEST_F(WorkspaceWindow, ANewlyShownTabListStartsAtTheTopOrAtTheSelectedRow) {
    open(sixty_notes(), false, QSize(1060, 560));
    auto* area = find<QScrollArea>("sidebar-rows");
    ASSERT_NE(area, nullptr);
    QScrollBar* bar = area->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 200);
    bar->setValue(bar->maximum());
    settle();

    click(find<QPushButton>("Tags"));
    settle();
    EXPECT_EQ(bar->value(), 0);
    QWidget* header = find("tag-group:even");
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->mapTo(area->viewport(), QPoint()).y(), 0);

    // The note far down is selected: its row shows when Paths comes back.
    select("n59.md");
    click(find<QPushButton>("Paths"));
    settle();
    ListRow* row = find<ListRow>(to_qstring(fs::canonical(files / "n59.md").string()));
    ASSERT_NE(row, nullptr);
    const QRect in_view(row->mapTo(area->viewport(), QPoint()), row->size());
    EXPECT_TRUE(area->viewport()->rect().contains(in_view)) << in_view.y() << " of " << area->viewport()->height();
    EXPECT_GT(bar->value(), 0);

    // Scrolled by the user and the same list drawn again: it stays.
    bar->setValue(bar->value() / 2);
    const int kept = bar->value();
    select("n58.md");
    EXPECT_EQ(bar->value(), kept);
}

namespace {

// The text of the note's first block as stored.
std::string stored_first_text(Workspace& workspace) {
    const Note* note = note_by_id(workspace.store(), *workspace.selection().selected_note_id());
    if (note == nullptr || note->document.empty()) return {};
    const auto text = note->document[0].as_text();
    return text ? std::string(text->text) : std::string();
}

// Whether the note's first block as stored becomes `expected` within 10 s:
// the window saves typing once the keys pause.
::testing::AssertionResult stored_first_text_is(Workspace& workspace, const std::string& expected) {
    if (dovu::testing::process_until([&] { return stored_first_text(workspace) == expected; },
                                     std::chrono::seconds(10)))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "waited 10 s for the stored first block to be \"" << expected
                                         << "\"; it is \"" << stored_first_text(workspace) << "\"";
}

}  // namespace

// After each of these actions the next keys go on into the block the user
// was typing in, at the caret.
TEST_F(WorkspaceWindow, TheKeysGoOnIntoTheNoteAfterToolbarFormAndCheckBoxActions) {
    open({{"a.md", {text_block("todo", TextStyle::task(false))}}, {"other.md", {}}});
    select("a.md");
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    auto* input = static_cast<QtBlockInput*>(workspace().selection().editor()->blocks()[0].input.get());
    ASSERT_NE(input, nullptr);
    QTest::mouseClick(input->widget(), Qt::LeftButton, Qt::NoModifier, QPoint(input->widget()->width() - 2, 8));
    QTest::keyClick(input->widget(), Qt::Key_End);
    dovu::testing::type_into_focus("1");
    ASSERT_TRUE(stored_first_text_is(workspace(), "todo1"));

    // The task's check box.
    auto* check = find<QWidget>("task-toggle");
    ASSERT_NE(check, nullptr);
    click(check);
    settle();
    EXPECT_TRUE(dovu::testing::process_until([&] {
        const Note* note = note_by_id(workspace().store(), *workspace().selection().selected_note_id());
        return note->document[0].as_text()->style.checked;
    }, std::chrono::seconds(10))) << "the check was not saved within 10 s";
    dovu::testing::type_into_focus("2");
    EXPECT_TRUE(stored_first_text_is(workspace(), "todo12"));

    // The favourite button.
    click(find<QPushButton>("favorite"));
    settle();
    EXPECT_TRUE(note_by_id(workspace().store(), *workspace().selection().selected_note_id())->favorite);
    dovu::testing::type_into_focus("3");
    EXPECT_TRUE(stored_first_text_is(workspace(), "todo123"));

    // Rename, then Cancel.
    click(find<QPushButton>("alias"));
    settle();
    ASSERT_TRUE(find("note-form")->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), find("form-input"));
    click(find<QPushButton>("cancel-form"));
    settle();
    EXPECT_FALSE(find("note-form")->isVisible());
    dovu::testing::type_into_focus("4");
    EXPECT_TRUE(stored_first_text_is(workspace(), "todo1234"));

    // Rename, then Save with Enter.
    click(find<QPushButton>("alias"));
    settle();
    dovu::testing::type_into_focus("Plans");
    dovu::testing::key_into_focus(Qt::Key_Return);
    EXPECT_EQ(note_by_id(workspace().store(), *workspace().selection().selected_note_id())->alias, std::optional<std::string>("Plans"));
    dovu::testing::type_into_focus("5");
    EXPECT_TRUE(stored_first_text_is(workspace(), "todo12345"));
}

namespace {

// Every entry below `folder`, by its bytes.
std::set<std::string> tree_of(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) names.insert(entry.path().native());
    return names;
}

}  // namespace

// A file whose name holds the byte 0xE9 (Latin-1 "é"), chosen in the note
// form's picker beside the name Qt shows for it: refused with the
// hand-over's error, and nothing is opened or created anywhere (before, the
// other file was linked).
TEST_F(WorkspaceWindow, ANoteFormPathWhoseNameIsNotUtf8IsRefused) {
    open();
    const fs::path latin1 = files / "plan\xE9.md";
    std::ofstream(latin1) << "chosen";
    std::ofstream(files / "plan\xEF\xBF\xBD.md") << "not chosen";
    // The local comment store is opened on a thread after the first frame,
    // and the plug-ins' folder is made by a background job then: both are
    // settled before the folder is looked at.
    ASSERT_TRUE(workspace().pages().local_comments()) << "the local comment store opens";
    ASSERT_TRUE(dovu::testing::settle_jobs(workspace().jobs()));
    ASSERT_TRUE(fs::is_directory(folder.data() / "plugins")) << "the plug-ins' folder is made after the first frame";
    const std::set<std::string> files_before = tree_of(files.path());
    const std::set<std::string> data_before = tree_of(folder.data());
    const std::size_t notes_before = workspace().store().notes().size();
    click(find<QPushButton>("new-note"));
    settle();
    click(find<QPushButton>("pick-file"));
    PathPicker* picker = nullptr;
    ASSERT_TRUE(dovu::testing::process_until([&] {
        picker = qobject_cast<PathPicker*>(QApplication::activeModalWidget());
        return picker != nullptr;
    })) << "waited for the note form's file picker";
    const QString shown = QFile::decodeName(QByteArray(latin1.c_str()));
    picker->selectFile(shown);
    picker->accept();
    ASSERT_TRUE(dovu::testing::process_until([&] { return workspace().status_line().has_value(); }))
        << "waited for the refusal on the status line";
    EXPECT_EQ(*workspace().status_line(), to_utf8(shown) + ": path contains invalid UTF-8 characters");
    EXPECT_EQ(workspace().store().notes().size(), notes_before);
    EXPECT_EQ(tree_of(files.path()), files_before);
    EXPECT_EQ(tree_of(folder.data()), data_before);
}

// Relinking a missing file through the warning's button and the picker: the
// keys typed next go on into the note, not to the sidebar's "+ Note".
TEST_F(WorkspaceWindow, AfterRelinkingThroughThePickerTheKeysGoOnIntoTheNote) {
    open({{"gone.md", {text_block("text")}}});
    select("gone.md");
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    auto* input = static_cast<QtBlockInput*>(workspace().selection().editor()->blocks()[0].input.get());
    QTest::mouseClick(input->widget(), Qt::LeftButton, Qt::NoModifier, QPoint(input->widget()->width() - 2, 8));
    QTest::keyClick(input->widget(), Qt::Key_End);
    fs::remove(files / "gone.md");
    std::ofstream(files / "new.md") << "";
    QPushButton* relink = nullptr;
    ASSERT_TRUE(dovu::testing::process_until([&] {
        relink = find<QPushButton>("choose-replacement-path:0");
        return relink != nullptr && relink->isVisible();
    }, std::chrono::seconds(10)));
    click(relink);
    PathPicker* picker = nullptr;
    ASSERT_TRUE(dovu::testing::process_until([&] {
        picker = qobject_cast<PathPicker*>(QApplication::activeModalWidget());
        return picker != nullptr;
    }));
    picker->selectFile(to_qstring((files / "new.md").string()));
    picker->accept();
    ASSERT_TRUE(dovu::testing::process_until([&] {
        const Note* note = note_by_id(workspace().store(), *workspace().selection().selected_note_id());
        return note != nullptr && note->paths.front() == fs::canonical(files / "new.md");
    }));
    // The window is active again once the picker is gone (the window
    // manager's part).
    settle();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    settle();
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget(), input->widget());
    dovu::testing::type_into_focus("!");
    ASSERT_TRUE(dovu::testing::process_until([&] { return stored_first_text(workspace()) == "text!"; }))
        << stored_first_text(workspace());
}

namespace {

// What is wrong with the texts of the window as laid out: every visible
// text is either whole, or cut at its end with "…"; a button is as wide as
// its text needs; the note toolbar's buttons lie inside the window.
std::vector<std::string> layout_problems(QWidget* window) {
    std::vector<std::string> problems;
    auto name = [](const QWidget* w) {
        return (w->objectName().isEmpty() ? std::string(w->metaObject()->className()) : w->objectName().toStdString());
    };
    auto fits = [](const QFontMetrics& metrics, const QString& text, int width) {
        for (const QString& line : text.split(QLatin1Char('\n')))
            if (metrics.horizontalAdvance(line) > width + 1) return false;
        return true;
    };
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisible() || w->visibleRegion().isEmpty()) continue;
        if (auto* elided = qobject_cast<ElidedLabel*>(w)) {
            if (elided->text() != elided->full_text() && !elided->text().endsWith(QChar(0x2026)))
                problems.push_back(name(w) + ": \"" + elided->text().toStdString() + "\" is cut without \"…\"");
        } else if (auto* lines = qobject_cast<ElidedLines*>(w)) {
            const QStringList shown = lines->text().split(QLatin1Char('\n'));
            for (int i = 0; i < shown.size() && i < lines->lines().size(); ++i)
                if (shown[i] != lines->lines()[i] && !shown[i].endsWith(QChar(0x2026)))
                    problems.push_back(name(w) + ": \"" + shown[i].toStdString() + "\" is cut without \"…\"");
            if (!fits(lines->fontMetrics(), lines->text(), lines->contentsRect().width()))
                problems.push_back(name(w) + ": \"" + lines->text().toStdString() + "\" does not fit");
        } else if (auto* label = qobject_cast<QLabel*>(w)) {
            if (label->text().isEmpty() || label->textFormat() == Qt::RichText) continue;
            if (label->wordWrap()) {
                if (label->heightForWidth(label->width()) > label->height() + 1)
                    problems.push_back(name(w) + ": \"" + label->text().toStdString() + "\" is cut off below");
            } else if (!label->text().endsWith(QChar(0x2026)) &&
                       !fits(label->fontMetrics(), label->text(), label->contentsRect().width())) {
                problems.push_back(name(w) + ": \"" + label->text().toStdString() + "\" does not fit");
            }
        } else if (auto* edit = qobject_cast<QTextEdit*>(w)) {
            // An empty block's placeholder, wrapped as Qt draws it.
            if (!edit->document()->isEmpty() || edit->placeholderText().isEmpty()) continue;
            const int margin = static_cast<int>(edit->document()->documentMargin());
            const QRect wrapped = edit->fontMetrics().boundingRect(
                QRect(0, 0, edit->viewport()->width() - 2 * margin, 100000), Qt::AlignTop | Qt::TextWordWrap,
                edit->placeholderText());
            if (wrapped.height() + 2 * margin > edit->viewport()->height() + 1)
                problems.push_back(name(w) + ": \"" + edit->placeholderText().toStdString() + "\" is cut off below");
        } else if (auto* tool = qobject_cast<QToolButton*>(w)) {
            // A glyph on a small flat button: the glyph itself fits.
            if (!tool->text().isEmpty() && !fits(tool->fontMetrics(), tool->text(), tool->width()))
                problems.push_back(name(w) + ": \"" + tool->text().toStdString() + "\" does not fit");
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            if (button->text().isEmpty()) continue;
            if (button->width() < button->sizeHint().width())
                problems.push_back(name(w) + ": \"" + button->text().toStdString() + "\" is " +
                                   std::to_string(button->width()) + " px wide, needs " +
                                   std::to_string(button->sizeHint().width()));
        }
    }
    if (QWidget* toolbar = window->findChild<QWidget*>("note-toolbar"); toolbar != nullptr && toolbar->isVisible()) {
        for (QPushButton* b : toolbar->findChildren<QPushButton*>()) {
            const QRect in_window(b->mapTo(window, QPoint()), b->size());
            if (!window->rect().contains(in_window)) problems.push_back(name(b) + " lies outside the window");
        }
    }
    return problems;
}

}  // namespace

// At the smallest window, at a narrow one and at the default size, in both
// languages and both modes, no text is cut short without "…", every button
// shows its whole text and the toolbar stays inside the window.
TEST_F(WorkspaceWindow, NarrowWindowsCutNoTextShortAndKeepTheToolbarInside) {
    const std::string deep = "a-rather-long-folder-name/another-long-folder/with-a-long-file-name.md";
    const std::vector<Seed> notes{{deep, {text_block("Heading of a certain length", Kind::Heading1), text_block("text")}},
                                  {"b.md", {text_block("#tag")}},
                                  {"empty.md", {}}};
    for (Language language : {Language::English, Language::Korean}) {
        for (bool dark : {false, true}) {
            for (QSize size : {QSize(680, 440), QSize(760, 560), QSize(1060, 720)}) {
                SCOPED_TRACE(::testing::Message() << (language == Language::Korean ? "ko " : "en ")
                                                  << (dark ? "dark " : "light ") << size.width() << "x" << size.height());
                set_ui_language(language);
                open(notes, dark, size);
                ASSERT_EQ(window->size(), size);
                select(deep);
                settle();
                EXPECT_EQ(layout_problems(window.get()), std::vector<std::string>{});
                // The linked path is long enough to be cut at the smallest size.
                if (size.width() == 680) {
                    auto* lines = find<ElidedLines>("linked-path-lines");
                    ASSERT_NE(lines, nullptr);
                    EXPECT_TRUE(lines->text().endsWith(QChar(0x2026))) << lines->text().toStdString();
                }
                // An empty note shows the placeholder of its first block.
                select("empty.md");
                settle();
                EXPECT_EQ(layout_problems(window.get()), std::vector<std::string>{});
                // Each section of the settings page, which scrolls only down.
                workspace().sidebar().select_sidebar_tab(SidebarTab::Settings);
                settle();
                QWidget* sections = find("settings-sections");
                ASSERT_NE(sections, nullptr);
                for (QPushButton* section : sections->findChildren<QPushButton*>()) {
                    click(section);
                    settle();
                    SCOPED_TRACE(section->objectName().toStdString());
                    EXPECT_EQ(layout_problems(window.get()), std::vector<std::string>{});
                    for (QScrollBar* bar : window->findChildren<QScrollBar*>()) {
                        if (bar->orientation() == Qt::Horizontal) {
                            EXPECT_FALSE(bar->isVisible());
                        }
                    }
                }
                window.reset();
            }
        }
    }
    set_ui_language(Language::English);
}

// The delete prompt is wide enough for its whole title.
TEST_F(WorkspaceWindow, TheDeletePromptIsWideEnoughForItsTitle) {
    open({{"a.md", {}}}, false, QSize(680, 440));
    select("a.md");
    click(find<QPushButton>("delete"));
    QMessageBox* box = nullptr;
    ASSERT_TRUE(dovu::testing::process_until([&] {
        box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        return box != nullptr && box->isVisible();
    }));
    EXPECT_EQ(box->windowTitle(), "Delete this note?");
    EXPECT_GE(box->width(), box->fontMetrics().horizontalAdvance(box->windowTitle()) + 120);
    box->reject();
}

// The outline follows the headings as they are typed: a heading's new text,
// a paragraph made a heading by its "# " prefix, a heading emptied of text.
TEST_F(WorkspaceWindow, TheOutlineFollowsTheHeadingsAsTheyAreTyped) {
    open({{"a.md", {text_block("Top", Kind::Heading1), text_block("plain"), text_block("Far", Kind::Heading2)}}});
    select("a.md");
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    editor::Editor* editor = workspace().selection().editor();
    ASSERT_NE(editor, nullptr);
    // The outline's shown rows from the top: "<block index>:<text>".
    auto outline = [&] {
        settle();
        std::vector<std::pair<int, std::string>> rows;
        for (ListRow* row : window->findChildren<ListRow*>()) {
            if (!row->isVisible() || !row->objectName().startsWith("heading:")) continue;
            std::string shown = "?";
            for (std::size_t i = 0; i < editor->blocks().size(); ++i) {
                if (row->objectName() == QStringLiteral("heading:%1").arg(editor->blocks()[i].id))
                    shown = std::to_string(i);
            }
            shown += ":" + row->findChild<ElidedLabel*>()->full_text().toStdString();
            rows.emplace_back(row->y(), shown);
        }
        std::sort(rows.begin(), rows.end());
        std::vector<std::string> texts;
        for (auto& [y, text] : rows) texts.push_back(text);
        return texts;
    };
    EXPECT_EQ(outline(), (std::vector<std::string>{"0:Top", "2:Far"}));

    // The caret stands at the start of the first block.
    dovu::testing::type_into_focus("New ");
    EXPECT_EQ(outline(), (std::vector<std::string>{"0:New Top", "2:Far"}));

    editor->place_caret(1, 0);
    settle();
    dovu::testing::type_into_focus("# ");
    ASSERT_EQ(editor->blocks()[1].block.as_text()->style.kind, Kind::Heading1);
    EXPECT_EQ(outline(), (std::vector<std::string>{"0:New Top", "1:plain", "2:Far"}));

    editor->place_caret(2, 3);
    settle();
    for (int i = 0; i < 3; ++i) dovu::testing::key_into_focus(Qt::Key_Backspace);
    EXPECT_EQ(outline(), (std::vector<std::string>{"0:New Top", "1:plain"}));
    EXPECT_TRUE(stored_first_text_is(workspace(), "New Top"));
}

// The parts the first frame does not show are made once it stands, or when
// first needed before that: a note selected at once shows its outline beside
// it; the Paths rows drawn from the tree made while the window was built are
// those of every linked path.
TEST_F(WorkspaceWindow, WhatTheFirstFrameLeavesOutIsMadeWhenFirstNeeded) {
    first_frame_work = false;
    open({{"n/a.md", {text_block("Top", Kind::Heading1), text_block("Far", Kind::Heading2)}}, {"n/b.md", {}}});
    // The window so far has no right panel, no note view and no note form:
    // the selection below makes the first two, the new-note button the form.
    ASSERT_EQ(find("right-panel"), nullptr);
    ASSERT_EQ(find("note-view"), nullptr);
    ASSERT_EQ(find("note-form"), nullptr);
    auto shown_labels = [&](QWidget* within) {
        std::vector<std::string> labels;
        for (ListRow* row : within->findChildren<ListRow*>()) {
            if (!row->isVisible()) continue;
            if (auto* label = row->findChild<ElidedLabel*>()) labels.push_back(label->full_text().toStdString());
        }
        std::sort(labels.begin(), labels.end());
        return labels;
    };
    const std::vector<std::string> rows = shown_labels(find("sidebar-list"));
    for (const char* name : {"n", "a.md", "b.md"})
        EXPECT_NE(std::find(rows.begin(), rows.end(), name), rows.end()) << name;

    select("n/a.md");
    QWidget* right = find("right-panel");
    ASSERT_NE(right, nullptr);
    EXPECT_TRUE(right->isVisible());
    EXPECT_EQ(shown_labels(find("outline")), (std::vector<std::string>{"Far", "Top"}));
    // The note is shown in the view its editor was made for.
    QWidget* note = find("note-view");
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(window->view().editor_view().editor(), workspace().selection().editor());
    EXPECT_TRUE(window->view().editor_view().isVisible());
    EXPECT_FALSE(find("shared-note-view")->isVisible());

    click(find("new-note"));
    settle();
    QWidget* form = find("note-form");
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->isVisible());
    // Above the status line and the note, as it stands when made with the
    // window.
    EXPECT_LT(form->geometry().bottom(), note->geometry().top());

    // Made once: the work after the first frame finds them there.
    window->view().make_later_parts();
    EXPECT_EQ(window->findChildren<RightPanel*>().size(), 1u);
    EXPECT_EQ(find("right-panel"), right);
    EXPECT_EQ(window->findChildren<NoteView*>().size(), 1u);
    EXPECT_EQ(window->findChildren<NoteFormView*>().size(), 1u);
    EXPECT_EQ(find("note-view"), note);
    EXPECT_EQ(find("note-form"), form);
}

// What stands in the way of saving safely is on the save line without a
// save failing: a damaged page the store's structure check finds once the
// window shows, a writer thread that could not start from the first frame.
struct SaveLineWindow : WorkspaceWindow {
    void shows_store_line(bool damage) {
        const fs::path file = folder.data_ready() / "dovu.sqlite3";
        if (damage) {
            {
                Store store = folder.open_store();
                for (int n = 0; n < 40; ++n) {
                    const fs::path linked = files / ("n" + std::to_string(n) + ".md");
                    std::ofstream(linked) << "";
                    ASSERT_TRUE(create_note_for_path(store, linked.string()));
                }
            }
            // The root page of the index of the paths' identities, zeroed.
            sqlite3* raw = nullptr;
            ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
            sqlite3_stmt* stmt = nullptr;
            ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT rootpage FROM sqlite_schema WHERE name = 'note_paths_identity'",
                                         -1, &stmt, nullptr),
                      SQLITE_OK);
            ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
            const std::int64_t page = sqlite3_column_int64(stmt, 0);
            sqlite3_finalize(stmt);
            ASSERT_EQ(sqlite3_prepare_v2(raw, "PRAGMA page_size", -1, &stmt, nullptr), SQLITE_OK);
            ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
            const std::int64_t page_size = sqlite3_column_int64(stmt, 0);
            sqlite3_finalize(stmt);
            sqlite3_close(raw);
            std::fstream bytes(file, std::ios::in | std::ios::out | std::ios::binary);
            bytes.seekp((page - 1) * page_size);
            bytes << std::string(static_cast<std::size_t>(page_size), '\0');
            ASSERT_TRUE(bytes.good());
        } else {
            store_options.emplace();
            store_options->start_thread = [](std::thread&, std::function<void()>) { return false; };
        }
        open();
        // The work after the first frame ran: the right panel stands.
        ASSERT_NE(find("right-panel"), nullptr);
        if (damage) {
            ASSERT_TRUE(workspace().store().connection().wait_for_checkpoints_at(Clock::system().now(),
                                                                                 std::chrono::seconds(10)))
                << "waited 10 s for the store's structure check";
            window->poll_now();
        }
        const StoreHealth health = store_health(workspace().store());
        EXPECT_EQ(!health.damage.empty(), damage);
        const auto line = store_health_line(health);
        ASSERT_TRUE(line.has_value());
        QWidget* row = find("save-error");
        ASSERT_NE(row, nullptr);
        EXPECT_TRUE(row->isVisible());
        auto* label = row->findChild<QLabel*>();
        ASSERT_NE(label, nullptr);
        EXPECT_NE(label->text().toStdString().find(*line), std::string::npos) << label->text().toStdString();
        EXPECT_FALSE(find("retry")->isVisible()) << "nothing failed to save";
    }
};

TEST_F(SaveLineWindow, ADamagedIndexIsFoundOnceTheWindowShows) { shows_store_line(true); }

TEST_F(SaveLineWindow, AWriterThatCannotStartIsSaidFromTheFirstFrame) { shows_store_line(false); }

// The parts made after the first frame keep their place in the Tab order:
// the focusable widgets of each follow one another where the part was made
// among the window's: the sharing page after the sidebar's bell and before
// the note form, the note form before the save error's button, the note
// view with its editor view after that button, then the shared note's
// header, then the line-numbers switch; the Admin tab's members after the
// settings sections, the right panel after them and before the rows of the
// first drawing.
TEST_F(WorkspaceWindow, ThePartsMadeLaterKeepTheirPlaceInTheTabOrder) {
    open({{"a.md", {}}});
    std::vector<QWidget*> chain;
    for (QWidget* w = window->nextInFocusChain(); w != window.get(); w = w->nextInFocusChain())
        if (w->focusPolicy() & Qt::TabFocus) chain.push_back(w);
    // Where the focusable widgets of the part named `name` stand in the chain.
    auto places = [&](const char* name) {
        QWidget* part = find(name);
        std::vector<std::size_t> at;
        if (part == nullptr) return at;
        for (std::size_t i = 0; i < chain.size(); ++i)
            if (chain[i] == part || part->isAncestorOf(chain[i])) at.push_back(i);
        return at;
    };
    const auto bell = places("open-inbox");
    const auto sharing = places("sharing-page");
    const auto form = places("note-form");
    const auto retry = places("retry");
    const auto note = places("note-view");
    const auto shared_note = places("shared-note-view");
    const auto line_numbers = places("show-line-numbers");
    const auto sections = places("settings-sections");
    const auto admin = places("share-members");
    const auto right = places("right-panel");
    const auto rows = places("sidebar-list");
    for (const auto* part : {&bell, &sharing, &form, &retry, &note, &shared_note, &line_numbers, &sections, &admin,
                             &right, &rows})
        ASSERT_FALSE(part->empty());
    for (const auto* part : {&sharing, &form, &note, &shared_note, &admin, &right})
        EXPECT_EQ(part->back() - part->front() + 1, part->size()) << "not one after another";
    // The sidebar's parts (the bell, then the section buttons, the members
    // and the rows, which it shows one at a time), the centre column's in
    // the order they stand, then the right panel's.
    for (const auto* sidebar : {&bell, &sections, &admin, &rows}) EXPECT_LT(sidebar->back(), sharing.front());
    EXPECT_LT(bell.back(), sections.front());
    EXPECT_LT(sharing.back(), form.front());
    EXPECT_LT(form.back(), retry.front());
    EXPECT_LT(retry.back(), note.front());
    EXPECT_LT(note.back(), shared_note.front());
    EXPECT_LT(shared_note.back(), line_numbers.front());
    EXPECT_LT(line_numbers.back(), right.front());
}

// A failed plug-in command's line goes once the user clicks another section
// of the settings page, as it does on a tab switch; a click on the section
// already shown is no move and leaves it.
TEST_F(WorkspaceWindow, ASettingsSectionClickClearsAPluginCommandsErrorLine) {
    open({{"a.md", {}}});
    workspace().sidebar().select_sidebar_tab(SidebarTab::Settings);
    window->view().refresh();
    settle();
    QWidget* sections = find("settings-sections");
    ASSERT_NE(sections, nullptr);
    auto* line = find<QLabel>("status-line");
    ASSERT_NE(line, nullptr);
    const auto fail_command = [&] {
        workspace().pages().plugin_manager().show_plugin_error(Error("Plugin failed: boom"),
                                                       PluginManager::RunOrigin("a", "Run"));
        window->view().refresh();
        settle();
        ASSERT_TRUE(line->isVisible());
        ASSERT_TRUE(line->text().contains("Run")) << line->text().toStdString();
    };
    const auto section = [&](const char* key) {
        auto* button = sections->findChild<QPushButton*>(key);
        EXPECT_NE(button, nullptr) << key;
        return button;
    };
    struct Case {
        const char* to;
        bool clears;
    };
    const Case cases[] = {
        {"settings.theme", true},         {"settings.theme", false}, {"plugins.title", true},
        {"settings.import_notes", true},  {"settings.language", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        fail_command();
        click(section(c.to));
        settle();
        EXPECT_EQ(line->isVisible() && line->text().contains("Run"), !c.clears) << line->text().toStdString();
    }
    // Another text that has replaced the line meanwhile stays.
    fail_command();
    workspace().set_status_line(std::string("Could not save the note."));
    click(section("settings.theme"));
    settle();
    EXPECT_EQ(workspace().status_line(), std::optional<std::string>("Could not save the note."));
}

}  // namespace workspace_window_test
