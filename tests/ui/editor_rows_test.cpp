// The controls of a block's row (offscreen) show the block as it is at every
// render, though a render sets them only when they change: the fold button's
// icon after folding, unfolding and a theme switch, the check box's mark and
// colours after ticking.

#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QToolButton>

#include "editor/editor.hpp"
#include "ui/editor/editor_view.hpp"
#include "ui/icon.hpp"
#include "ui/text.hpp"
#include "ui/theme_apply.hpp"
#include "shown_editor.hpp"
#include "ui_fixture.hpp"

using namespace dovu;
using namespace dovu::ui;
using Kind = TextStyle::Kind;

namespace {

QImage picture(const QIcon& icon) { return icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32); }

// The icon as the fold button is to show it now.
QImage chevron(bool open) {
    return picture(QIcon(tinted_icon(open ? "icons/chevron-down.svg" : "icons/chevron-right.svg",
                                     to_qcolor(applied_theme_palette().muted), 32)));
}

struct RowControls : ::testing::Test, dovu::testing::ShownEditor {
    void TearDown() override {
        close_editor();
        apply_theme(false, nullptr, dovu::testing::qt_app());
    }
    QToolButton* control(std::size_t index, const char* name) const {
        QWidget* row = view->row_widget(editor->blocks()[index].id);
        return row != nullptr ? row->findChild<QToolButton*>(QString::fromUtf8(name)) : nullptr;
    }
};

TEST_F(RowControls, TheFoldIconAndTheCheckBoxFollowTheBlockAtEveryRender) {
    BlockFormat child;
    child.indent = 1;
    show_editor({new_text_block(Kind::Bullet, "item", {}, {}), new_text_block(Kind::Bullet, "child", child, {}),
                 new_text_block(TextStyle::task(false), "todo", {}, {})},
                "/nonexistent", QSize(800, 500));
    QToolButton* fold = control(0, "fold-list");
    ASSERT_NE(fold, nullptr);
    EXPECT_EQ(picture(fold->icon()), chevron(true));

    editor->toggle_fold(editor->blocks()[0].id);
    view->render_now();
    EXPECT_EQ(picture(fold->icon()), chevron(false));
    editor->toggle_fold(editor->blocks()[0].id);
    view->render_now();
    EXPECT_EQ(picture(fold->icon()), chevron(true));

    QToolButton* check = control(2, "task-toggle");
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(check->text(), QString());
    const QString muted = to_qcolor(applied_theme_palette().muted).name();
    const QString primary = to_qcolor(applied_theme_palette().primary).name();
    EXPECT_TRUE(check->styleSheet().contains(muted)) << check->styleSheet().toStdString();
    editor->toggle_task(editor->blocks()[2].id);
    view->render_now();
    EXPECT_EQ(check->text(), QString::fromUtf8("\u2713"));
    EXPECT_TRUE(check->styleSheet().contains(primary)) << check->styleSheet().toStdString();
    EXPECT_FALSE(check->styleSheet().contains(muted)) << check->styleSheet().toStdString();

    // Another theme: the next render draws the icon and the box in its colours.
    apply_theme(true, nullptr, dovu::testing::qt_app());
    view->render_now();
    EXPECT_EQ(picture(fold->icon()), chevron(true));
    EXPECT_NE(chevron(true), picture(QIcon(tinted_icon("icons/chevron-down.svg", QColor(muted), 32))));
    EXPECT_TRUE(check->styleSheet().contains(to_qcolor(applied_theme_palette().primary).name()));
}

}  // namespace
