#pragma once
// An editor view shown and active over an `Editor` of the given blocks, with
// the caret placed and the keyboard focus in that block's input, for tests
// that type and click into it as a person does. Counts the editor's change
// events and closes in the right order (the view lets go of the editor first).

#include <gtest/gtest.h>

#include <QApplication>
#include <QTextEdit>

#include <memory>
#include <string>
#include <vector>

#include "editor/editor.hpp"
#include "ui/editor/editor_view.hpp"
#include "ui_fixture.hpp"

namespace dovu::testing {

struct FocusedEditor : ::testing::Test {
    std::unique_ptr<ui::EditorView> view;
    std::unique_ptr<editor::Editor> editor;
    editor::Subscription changes_subscription;
    int changes = 0;

    void open(std::vector<Block> blocks, std::size_t focus = 0, std::size_t offset = 0) {
        qt_app();
        view = std::make_unique<ui::EditorView>();
        view->resize(700, 500);
        view->show();
        editor = std::make_unique<editor::Editor>(std::move(blocks), "", *view);
        changes_subscription = editor->subscribe_changes([this] { ++changes; });
        view->set_editor(editor.get());
        view->render_now();
        QApplication::setActiveWindow(view.get());
        view->activateWindow();
        editor->place_caret(focus, offset);
        settle();
        ASSERT_TRUE(process_until([] { return qobject_cast<QTextEdit*>(QApplication::focusWidget()); }));
    }
    void TearDown() override {
        changes_subscription.reset();
        if (view) view->set_editor(nullptr);
        editor.reset();
        view.reset();
        settle();
    }
    void type(const QString& text) { type_into_focus(text); }
    void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) { key_into_focus(k, mods); }
    void settle() { settle_events(); }
    const TextBlock& block(std::size_t i) { return *editor->blocks().at(i).block.as_text(); }
};

}  // namespace dovu::testing
