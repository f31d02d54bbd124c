// The language menu of a code block on screen (offscreen), used as a user
// does: a click on the "code-language" button opens the menu, a click on an
// entry chooses it; the block's language, the button's label and the
// highlighting follow, and the menu marks the block's language.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>

#include <functional>

#include "editor/code/highlighter.hpp"
#include "editor/editor.hpp"
#include "i18n/i18n.hpp"
#include "ui/editor/editor_view.hpp"
#include "ui/theme_apply.hpp"
#include "shown_editor.hpp"
#include "format_color.hpp"
#include "ui_fixture.hpp"

using namespace dovu;
using namespace dovu::ui;
using Kind = TextStyle::Kind;
using dovu::testing::format_color;

namespace {

// One entry of the open menu as the user sees it.
struct Entry {
    std::string label;
    bool checked = false;
    friend bool operator==(const Entry&, const Entry&) = default;
};

struct MenuFixture : ::testing::Test, dovu::testing::ShownEditor {
    void open(std::vector<Block> blocks) {
        // Colours are compared: no highlight request may run out of time.
        show_editor(std::move(blocks), "/nonexistent", QSize(800, 500),
                    [](EditorView& v) { v.set_highlight_clock(ManualClock().clock()); });
    }

    QToolButton* button(std::size_t index) const {
        QWidget* row = view->row_widget(editor->blocks()[index].id);
        return row != nullptr ? row->findChild<QToolButton*>(QStringLiteral("code-language")) : nullptr;
    }
    BlockTextEdit* edit(std::size_t index) const {
        auto* input = static_cast<QtBlockInput*>(editor->blocks()[index].input.get());
        return input != nullptr ? input->widget() : nullptr;
    }
    const std::optional<std::string>& language(std::size_t index) const {
        return editor->blocks()[index].block.as_text()->code_language;
    }

    // Clicks the block's language button; while the menu is open, reads its
    // entries and clicks the one labelled `choose` (or presses Escape when
    // it is empty). Returns the entries seen.
    std::vector<Entry> pick(std::size_t index, const QString& choose) {
        std::vector<Entry> seen;
        bool done = false;
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (menu == nullptr || done) return;
            done = true;
            poll.stop();
            QAction* target = nullptr;
            for (QAction* action : menu->actions()) {
                seen.push_back({action->text().toStdString(), action->isChecked()});
                if (action->text() == choose) target = action;
            }
            if (target == nullptr) {
                QTest::keyClick(menu, Qt::Key_Escape);
                return;
            }
            const QRect geometry = menu->actionGeometry(target);
            if (!menu->rect().contains(geometry.center())) {
                ADD_FAILURE() << "entry off the menu";
                menu->close();
                return;
            }
            QTest::mouseClick(menu, Qt::LeftButton, {}, geometry.center());
        });
        poll.start();
        QToolButton* b = button(index);
        EXPECT_NE(b, nullptr);
        if (b == nullptr) return seen;
        QTest::mouseClick(b, Qt::LeftButton);
        EXPECT_TRUE(dovu::testing::process_until([&] { return done && QApplication::activePopupWidget() == nullptr; }));
        dovu::testing::settle_events();
        view->render_now();
        return seen;
    }
};

std::vector<Entry> menu_with(const char* checked) {
    std::vector<Entry> out{{std::string(translate("editor.plain_text")), checked == nullptr}};
    for (const char* name : {"bash",     "c",      "cmake",  "cpp",   "csharp", "css",        "diff", "ejs",
                             "elixir",   "erb",    "go",     "graphql", "html", "java",       "javascript",
                             "jsdoc",    "json",   "make",   "markdown", "proto", "python",   "ruby", "rust",
                             "scala",    "sql",    "swift",  "toml",  "tsx",    "typescript", "yaml", "zig"})
        out.push_back({name, checked != nullptr && std::string_view(name) == checked});
    return out;
}

}  // namespace

TEST_F(MenuFixture, ChoosingALanguageSetsItAndTheMenuMarksIt) {
    Block stored = new_text_block(TextStyle(Kind::Code), "x = 1", {}, {});
    stored.as_text()->code_language = "PY";  // an imported name
    Block unknown = new_text_block(TextStyle(Kind::Code), "?", {}, {});
    unknown.as_text()->code_language = "cobol";
    open({new_text_block(TextStyle(Kind::Code), "plain", {}, {}), std::move(stored), std::move(unknown)});

    // No language: "Plain text" on the button and checked in the menu.
    ASSERT_NE(button(0), nullptr);
    EXPECT_EQ(button(0)->text().toStdString(), translate("editor.plain_text"));
    EXPECT_EQ(button(0)->toolTip().toStdString(), translate("editor.code_language"));
    EXPECT_EQ(pick(0, {}), menu_with(nullptr));
    EXPECT_EQ(changes, 0);

    // A stored alias marks the language it stands for; a name that maps to
    // plain text marks nothing.
    EXPECT_EQ(pick(1, {}), menu_with("python"));
    EXPECT_EQ(pick(2, {}), menu_with("nothing"));

    // Choosing stores the table name, relabels the button and marks it.
    pick(0, QStringLiteral("rust"));
    EXPECT_EQ(language(0), "rust");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(button(0)->text(), QStringLiteral("rust"));
    EXPECT_EQ(pick(0, {}), menu_with("rust"));
    // The checked entry again still stores and reports a change.
    pick(0, QStringLiteral("rust"));
    EXPECT_EQ(language(0), "rust");
    EXPECT_EQ(changes, 2);
    // "Plain text" takes the language away.
    pick(0, QString::fromStdString(std::string(translate("editor.plain_text"))));
    EXPECT_FALSE(language(0));
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(button(0)->text().toStdString(), translate("editor.plain_text"));
    // The imported alias is replaced by the table name.
    pick(1, QStringLiteral("python"));
    EXPECT_EQ(language(1), "python");

    // Read-only: the button cannot be used.
    editor->set_read_only(true);
    view->render_now();
    EXPECT_FALSE(button(0)->isEnabled());
    editor->choose_code_language(editor->blocks()[0].id, "go");
    EXPECT_FALSE(language(0));
    EXPECT_EQ(changes, 4);
}

#ifdef DOVU_HAVE_GRAMMARS

TEST_F(MenuFixture, TheColoursFollowTheChosenLanguage) {
    open({new_text_block(TextStyle(Kind::Code), "int main() {\n  return 0;\n}", {}, {})});
    ASSERT_NE(edit(0), nullptr);
    const QColor keyword = to_qcolor(*code::syntax_theme_color(code::SyntaxTheme::Light, "keyword"));
    auto return_color = [&] {
        edit(0)->viewport()->repaint();
        return format_color(edit(0)->document()->findBlockByNumber(1), 2, 6);
    };
    EXPECT_NE(return_color(), keyword);  // plain text is never highlighted

    pick(0, QStringLiteral("cpp"));
    ASSERT_EQ(language(0), "cpp");
    EXPECT_TRUE(dovu::testing::process_until([&] { return return_color() == keyword; }));

    pick(0, QString::fromStdString(std::string(translate("editor.plain_text"))));
    ASSERT_FALSE(language(0));
    EXPECT_TRUE(dovu::testing::process_until([&] { return return_color() != keyword; }));
}

#endif
