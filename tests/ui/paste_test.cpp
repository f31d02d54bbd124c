// Every input that takes a paste or a drop, fed what a clipboard or a drag
// can hold: nothing at all (no program owns the clipboard), an empty text,
// only HTML, only an image, only file URLs (one of a name that is not UTF-8),
// a format of another program's own, and 50 MB of text. Nothing may end the
// program; what is inserted is the text a person expects, or nothing.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "editor/editor.hpp"
#include "i18n/i18n.hpp"
#include "platform/temp_folder.hpp"
#include "ui/comments/comment_input_edit.hpp"
#include "ui/editor/editor_view.hpp"
#include "ui/editor/qt_block_input.hpp"
#include "ui/hosting/widgets.hpp"
#include "ui/paths_from_window.hpp"
#include "ui/paste.hpp"
#include "ui/text.hpp"
#include "ui/widgets/plain_text_input.hpp"
#include "shown_editor.hpp"
#include "ui_fixture.hpp"

// Its own names, apart from the other test files built with it.
namespace paste_test {

namespace fs = std::filesystem;
using namespace dovu;
using namespace dovu::ui;
using Kind = TextStyle::Kind;

namespace {

constexpr std::size_t kHugeBytes = 50u * 1024u * 1024u;

// The text of a 50 MB paste: long lines of letters.
const QString& huge_text() {
    static const QString text = [] {
        QString line = QString(199, QLatin1Char('x')) + QLatin1Char('\n');
        QString all;
        all.reserve(static_cast<qsizetype>(kHugeBytes));
        while (static_cast<std::size_t>(all.size()) < kHugeBytes) all += line;
        return all;
    }();
    return text;
}

// The three kinds of input: a note's block (a file is an image to import,
// a refusal is said on the editor's line), a multi-line plain-text input,
// and Qt's one-line input (which takes plain text only, never HTML).
enum class Kind3 { block, plain, line };

// What a clipboard or a drag holds in one case; none: nothing at all.
struct Case {
    const char* name;
    std::function<QMimeData*(const fs::path& files)> make;
    // The text an input of each kind gains; none for the 50 MB paste, which
    // may be refused, cut or taken whole, but never more than was pasted.
    std::function<std::optional<QString>(Kind3, bool drop, const fs::path& files)> inserted;
};

std::function<std::optional<QString>(Kind3, bool, const fs::path&)> always(QString text) {
    return [text](Kind3, bool, const fs::path&) { return std::optional<QString>(text); };
}

// The URL list of the file case, as the text inputs show it.
QString url_text(const fs::path& files) {
    return to_qstring("file://" + (files / "notes.txt").string() + "\nfile://" + (files / "caf%E9.txt").string() + "\n");
}

std::vector<Case> cases() {
    return {
        {"no data", nullptr, always(QString())},
        {"an object without a format", [](const fs::path&) { return new QMimeData; }, always(QString())},
        {"an empty text",
         [](const fs::path&) {
             auto* m = new QMimeData;
             m->setText(QString());
             return m;
         },
         always(QString())},
        {"only HTML",
         [](const fs::path&) {
             auto* m = new QMimeData;
             m->setHtml(QStringLiteral("<p><b>bold</b> <i>text</i></p>"));
             return m;
         },
         [](Kind3 kind, bool, const fs::path&) {
             return std::optional<QString>(kind == Kind3::line ? QString() : QStringLiteral("bold text"));
         }},
        {"only an image",
         [](const fs::path&) {
             auto* m = new QMimeData;
             QImage image(8, 8, QImage::Format_RGB32);
             image.fill(Qt::red);
             m->setImageData(image);
             return m;
         },
         always(QString())},
        {"only file URLs",
         [](const fs::path& files) {
             auto* m = new QMimeData;
             const std::string list = "file://" + (files / "notes.txt").string() + "\r\nfile://" +
                                      (files / "caf%E9.txt").string() + "\r\n";
             m->setData(QStringLiteral("text/uri-list"), QByteArray(list.data(), static_cast<qsizetype>(list.size())));
             return m;
         },
         // A block imports the first file as an image; the other inputs
         // take the list as text, but a one-line input takes no dropped URL.
         [](Kind3 kind, bool drop, const fs::path& files) {
             const bool none = kind == Kind3::block || (kind == Kind3::line && drop);
             return std::optional<QString>(none ? QString() : url_text(files));
         }},
        {"an unknown format",
         [](const fs::path&) {
             auto* m = new QMimeData;
             m->setData(QStringLiteral("application/x-someone-elses"), QByteArray("\x00\x01\x02", 3));
             return m;
         },
         always(QString())},
        {"50 MB of text",
         [](const fs::path&) {
             auto* m = new QMimeData;
             m->setText(huge_text());
             return m;
         },
         [](Kind3, bool, const fs::path&) { return std::optional<QString>(); }},
    };
}

// One input of the window: how to reach it, what it holds, how to start it
// over with "ab" and the caret at its end, and where a drop lands.
struct Input {
    std::string name;
    std::function<QWidget*()> widget;
    std::function<QString()> text;
    std::function<void()> reset;
    std::function<QWidget*()> drop_target;
    Kind3 kind = Kind3::line;
};

struct PasteTable : ::testing::Test {
    dovu::testing::TempFolder files;
    dovu::testing::ShownEditor shown;
    std::unique_ptr<QWidget> panel;
    CommentInputEdit* comment = nullptr;
    PlainTextInput* plugin_text = nullptr;
    QLineEdit* invitation = nullptr;
    QLineEdit* member_name = nullptr;

    void SetUp() override {
        dovu::testing::qt_app();
        std::ofstream(files / "notes.txt") << "not an image";
        std::ofstream(files / "caf\xE9.txt") << "a latin-1 name";
        ASSERT_NO_FATAL_FAILURE(shown.show_editor(
            {new_text_block(TextStyle(Kind::Paragraph), "ab", {}, {}), new_text_block(TextStyle(Kind::Code), "ab", {}, {})},
            files / "attachments", QSize(700, 400)));
        panel = std::make_unique<QWidget>();
        auto* column = new QVBoxLayout(panel.get());
        comment = new CommentInputEdit(panel.get());
        plugin_text = new PlainTextInput(panel.get());
        invitation = sharing_input("share-invitation", panel.get());
        member_name = new QLineEdit(panel.get());
        for (QWidget* w : std::initializer_list<QWidget*>{comment, plugin_text, invitation, member_name}) column->addWidget(w);
        panel->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    }
    void TearDown() override {
        QGuiApplication::clipboard()->clear();
        panel.reset();
        shown.close_editor();
    }

    BlockTextEdit* block_widget(std::size_t i) {
        return static_cast<QtBlockInput*>(shown.editor->blocks().at(i).input.get())->widget();
    }
    QString block_text(std::size_t i) { return to_qstring(shown.editor->blocks().at(i).block.as_text()->text); }

    std::vector<Input> inputs() {
        std::vector<Input> all;
        for (std::size_t i : {std::size_t{0}, std::size_t{1}}) {
            all.push_back({i == 0 ? "a paragraph block" : "a code block", [this, i] { return block_widget(i); },
                           [this, i] { return block_text(i); },
                           [this, i] {
                               shown.editor->place_caret(i, 0);
                               BlockTextEdit* edit = block_widget(i);
                               edit->selectAll();
                               QTest::keyClicks(edit, QStringLiteral("ab"));
                               shown.editor->image_blocks().set_error(std::nullopt);
                               dovu::testing::settle_events();
                           },
                           [this, i] { return block_widget(i)->viewport(); }, Kind3::block});
        }
        auto plain = [](const std::string& name, QPlainTextEdit* edit) {
            return Input{name, [edit] { return edit; }, [edit] { return edit->toPlainText(); },
                         [edit] {
                             edit->setPlainText(QStringLiteral("ab"));
                             edit->moveCursor(QTextCursor::End);
                         },
                         [edit] { return edit->viewport(); }, Kind3::plain};
        };
        auto line = [](const std::string& name, QLineEdit* edit) {
            return Input{name, [edit] { return edit; }, [edit] { return edit->text(); },
                         [edit] {
                             edit->setText(QStringLiteral("ab"));
                             edit->end(false);
                         },
                         [edit] { return edit; }, Kind3::line};
        };
        all.push_back(plain("the comment composer", comment));
        all.push_back(plain("a plug-in's text setting", plugin_text));
        all.push_back(line("the invitation-code field", invitation));
        all.push_back(line("the member editor", member_name));
        return all;
    }

    void paste_into(QWidget* target, QMimeData* data, Qt::Key key, Qt::KeyboardModifiers modifiers) {
        if (data != nullptr) QGuiApplication::clipboard()->setMimeData(data);
        else QGuiApplication::clipboard()->clear();
        QApplication::setActiveWindow(target->window());
        target->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(target, key, modifiers);
        dovu::testing::settle_events();
    }
    void drop_onto(QWidget* target, const QMimeData& data) {
        const QPoint at(target->width() - 2, target->height() / 2);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &move);
        QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        dovu::testing::settle_events();
    }
    void expect_after(const Input& input, const Case& c, const std::string& how) {
        const QString now = input.text();
        const std::optional<QString> inserted = c.inserted(input.kind, how == "a drop", files.path());
        const bool block = input.kind == Kind3::block;
        if (inserted) {
            EXPECT_EQ(now.toStdString(), (QStringLiteral("ab") + *inserted).toStdString()) << how;
            if (block && c.name == std::string("only file URLs")) {
                // The import runs in the background; its answer comes to
                // the editor's line.
                const std::string expected = translate_with(
                    "editor.could_not_insert_the_image",
                    {{"error", std::string(translate("editor.choose_a_png_jpeg_webp_or_gif_image"))}});
                EXPECT_TRUE(dovu::testing::process_until(
                    [&] { return shown.editor->image_blocks().error() == std::optional<std::string>(expected); },
                    std::chrono::seconds(20)))
                    << how << ": waited for the import of notes.txt to be refused as no image; the line says "
                    << shown.editor->image_blocks().error().value_or("nothing");
            } else if (block) {
                EXPECT_FALSE(shown.editor->image_blocks().error())
                    << how << ": " << shown.editor->image_blocks().error().value_or("");
            }
        } else if (block) {
            // Every line would be a block of its own: refused, and said.
            EXPECT_EQ(now.toStdString(), "ab") << how;
            EXPECT_EQ(shown.editor->image_blocks().error(),
                      std::optional<std::string>(translate_with("editor.the_pasted_text_is_too_long",
                                                                {{"count", std::to_string(kMaxPastedUnits)}})))
                << how;
        } else {
            // Refused, cut or whole: the old text first, then at most what
            // was pasted.
            EXPECT_TRUE(now.startsWith(QStringLiteral("ab"))) << how;
            EXPECT_LE(static_cast<std::size_t>(now.size()), 2 + static_cast<std::size_t>(huge_text().size())) << how;
        }
    }
};

TEST_F(PasteTable, EveryInputTakesEveryKindOfPasteAndDrop) {
    for (const Input& input : inputs()) {
        for (const Case& c : cases()) {
            SCOPED_TRACE(input.name + ", " + c.name);
            struct Way {
                const char* how;
                Qt::Key key;
                Qt::KeyboardModifiers modifiers;
            };
            for (const Way& way : {Way{"Ctrl+V", Qt::Key_V, Qt::ControlModifier},
                                   Way{"Shift+Insert", Qt::Key_Insert, Qt::ShiftModifier}}) {
                input.reset();
                ASSERT_EQ(input.text(), QStringLiteral("ab")) << way.how;
                paste_into(input.widget(), c.make ? c.make(files.path()) : nullptr, way.key, way.modifiers);
                expect_after(input, c, way.how);
            }
            if (!c.make) continue;  // a drag always carries an object
            input.reset();
            std::unique_ptr<QMimeData> data(c.make(files.path()));
            drop_onto(input.drop_target(), *data);
            expect_after(input, c, "a drop");
        }
    }
}

// Whether an input takes a paste or a drop at all (a drag is refused over
// it, a paste does nothing): yes for what holds a text to insert, or one
// too long to insert that the input then refuses with its message; no for
// nothing at all, an empty text, an image alone, a format of another
// program's own. What the paste then inserts agrees.
TEST(CanPasteText, SaysWhetherAPasteOrDropHoldsATextToInsert) {
    dovu::testing::qt_app();
    auto with = [](std::function<void(QMimeData&)> fill) {
        return [fill] {
            auto data = std::make_unique<QMimeData>();
            fill(*data);
            return data;
        };
    };
    struct Case {
        const char* name;
        std::function<std::unique_ptr<QMimeData>()> make;  // none: no object at all
        bool can;
    };
    const Case cases[] = {
        {"no object", nullptr, false},
        {"an object without a format", with([](QMimeData&) {}), false},
        {"an empty text", with([](QMimeData& m) { m.setText(QString()); }), false},
        {"a text", with([](QMimeData& m) { m.setText(QStringLiteral("ab")); }), true},
        {"a space", with([](QMimeData& m) { m.setText(QStringLiteral(" ")); }), true},
        {"only HTML", with([](QMimeData& m) { m.setHtml(QStringLiteral("<p><b>bold</b> text</p>")); }), true},
        {"an empty text beside HTML",
         with([](QMimeData& m) {
             m.setText(QString());
             m.setHtml(QStringLiteral("<i>text</i>"));
         }),
         true},
        {"only an image",
         with([](QMimeData& m) {
             QImage image(4, 4, QImage::Format_RGB32);
             image.fill(Qt::red);
             m.setImageData(image);
         }),
         false},
        {"only file URLs",
         with([](QMimeData& m) { m.setData(QStringLiteral("text/uri-list"), QByteArray("file:///tmp/a.png\r\n")); }),
         true},
        {"an unknown format",
         with([](QMimeData& m) {
             m.setData(QStringLiteral("application/x-someone-elses"), QByteArray("\x00\x01\x02", 3));
         }),
         false},
        {"a text over the longest paste",
         with([](QMimeData& m) { m.setText(QString(kMaxPastedUnits + 1, QLatin1Char('x'))); }), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<QMimeData> data = c.make ? c.make() : nullptr;
        EXPECT_EQ(can_paste_text(data.get()), c.can);
        const PastedText pasted = pasted_text(data.get());
        if (!c.can) {
            EXPECT_FALSE(pasted.text.has_value());
            EXPECT_FALSE(pasted.too_long);
        } else {
            EXPECT_TRUE(pasted.too_long || (pasted.text && !pasted.text->isEmpty()));
        }
    }
}

// A file dropped or pasted into a block is an image to import; a name that
// is not UTF-8 is refused on the image error line, and nothing is made:
// neither a block nor a file in the attachments folder. The name beside it
// that Qt's decoding would have made of it holds a real image, which must
// not be taken in its place.
TEST_F(PasteTable, AFileWhoseNameIsNotUtf8IsRefusedInABlock) {
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::blue);
    ASSERT_TRUE(image.save(QFile::decodeName(QByteArray((files / "caf\xEF\xBF\xBD.png").c_str())), "PNG"));
    std::ofstream(files / "caf\xE9.png") << "the file the user chose";
    for (const bool drop : {false, true}) {
        SCOPED_TRACE(drop ? "a drop" : "a paste");
        shown.editor->image_blocks().set_error(std::nullopt);
        auto* data = new QMimeData;
        const std::string list = "file://" + (files / "caf%E9.png").string() + "\r\n";
        data->setData(QStringLiteral("text/uri-list"), QByteArray(list.data(), static_cast<qsizetype>(list.size())));
        if (drop) {
            std::unique_ptr<QMimeData> owned(data);
            drop_onto(block_widget(0)->viewport(), *owned);
        } else {
            paste_into(block_widget(0), data, Qt::Key_V, Qt::ControlModifier);
        }
        ASSERT_TRUE(shown.editor->image_blocks().error());
        EXPECT_EQ(*shown.editor->image_blocks().error(),
                  translate_with("editor.could_not_insert_the_image",
                                 {{"error", invalid_path_error((files / "caf\xE9.png").string()).one_line()}}));
        EXPECT_NE(shown.editor->image_blocks().error()->find(": path contains invalid UTF-8 characters"),
                  std::string::npos);
        dovu::testing::settle_events();
        EXPECT_EQ(shown.editor->blocks().size(), 2u);
        EXPECT_FALSE(fs::exists(files / "attachments"));
    }
}

}  // namespace

}  // namespace paste_test
