#pragma once
// The main window as the window tests open it: a fresh data folder with one
// favourite note in the folder "shared" of a second temporary folder, the
// window at 1060 × 720 with every part made.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <functional>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ui/main_window.hpp"
#include "ui/ui_fixture.hpp"

namespace dovu::testing {

struct NoteWindow {
    DataFolder folder;
    TempFolder files;
    std::unique_ptr<ui::MainWindow> window;
    Uuid note_id;
    std::filesystem::path note_path;
    Document document;

    // Opens the window (null when a step failed, which it reports) on the
    // note `file_name` holding `blocks`, in the light or the dark theme.
    void open_note_window(const std::string& file_name, std::vector<Block> blocks, bool dark) {
        QApplication& app = qt_app();
        Store store = folder.open_store();
        std::filesystem::create_directories(files.path() / "shared");
        note_path = files.path() / "shared" / file_name;
        std::ofstream(note_path) << "x";
        auto created = create_note_for_path(store, note_path.string());
        if (!created) {
            ADD_FAILURE() << created.error().one_line();
            return;
        }
        note_id = created->id;
        document.blocks = std::move(blocks);
        EXPECT_TRUE(save_note_document(store, note_id, document));
        EXPECT_TRUE(toggle_favorite(store, note_id));
        ui::StartupState state{default_preferences(), dark, WindowSize{1060, 720}, std::move(store), folder.claim(),
                               folder.data()};
        window = ui::open_main_window(std::move(state), app);
        if (window == nullptr) {
            ADD_FAILURE() << "the window did not open";
            return;
        }
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->view().make_later_parts();
    }

    ui::Workspace& workspace() { return window->workspace(); }
    static void settle() {
        for (int i = 0; i < 4; ++i) {
            QCoreApplication::processEvents();
            QTest::qWait(1);
        }
    }
    void redraw() {
        window->view().refresh();
        settle();
        // Once more: some parts take their size from the first drawing.
        window->view().refresh();
        settle();
    }
    // The visible widget of that name, if any.
    QWidget* shown(const QString& name) const {
        for (QWidget* w : window->findChildren<QWidget*>(name))
            if (w->isVisible()) return w;
        return nullptr;
    }

    // Runs `inspect` on the note's delete question, then keeps the note.
    void with_delete_question(const std::function<void(QWidget*)>& inspect) {
        QWidget* remove = shown(QStringLiteral("delete"));
        ASSERT_NE(remove, nullptr);
        QTest::mouseClick(remove, Qt::LeftButton);
        QWidget* prompt = nullptr;
        ASSERT_TRUE(process_until([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == QLatin1String("prompt") && w->isVisible()) prompt = w;
            return prompt != nullptr;
        })) << "the delete prompt";
        inspect(prompt);
        QWidget* keep = prompt->findChild<QWidget*>(QStringLiteral("answer-0"));
        ASSERT_NE(keep, nullptr);
        QTest::mouseClick(keep, Qt::LeftButton);
        ASSERT_TRUE(process_until([&] { return !prompt->isVisible(); })) << "the prompt closing";
    }
};

}  // namespace dovu::testing
