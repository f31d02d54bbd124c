#pragma once
// An editor view shown over an `Editor` of the given blocks, counting the
// editor's change events; closed in the right order (the view lets go of
// the editor before the editor goes).

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "editor/editor.hpp"
#include "ui/editor/editor_view.hpp"
#include "ui_fixture.hpp"

namespace dovu::testing {

struct ShownEditor {
    std::unique_ptr<ui::EditorView> view;
    std::unique_ptr<editor::Editor> editor;
    editor::Subscription subscription;
    int changes = 0;

    // `prepare` runs on the view before it is shown.
    void show_editor(std::vector<Block> blocks, const std::filesystem::path& attachments, QSize size,
                     const std::function<void(ui::EditorView&)>& prepare = {}) {
        qt_app();
        close_editor();
        view = std::make_unique<ui::EditorView>();
        view->resize(size);
        if (prepare) prepare(*view);
        view->show();
        editor = std::make_unique<editor::Editor>(std::move(blocks), attachments, *view);
        subscription = editor->subscribe_changes([this] { ++changes; });
        view->set_editor(editor.get());
        view->render_now();
        QApplication::setActiveWindow(view.get());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    void close_editor() {
        if (view) view->set_editor(nullptr);
        subscription = {};
        editor.reset();
        view.reset();
        changes = 0;
    }
    ~ShownEditor() { close_editor(); }
};

}  // namespace dovu::testing
