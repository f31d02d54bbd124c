// Every input that takes a paste or a drop, fed what a clipboard or a drag
// can hold, by every way a person pastes: Ctrl+V, Shift+Insert, a middle
// click and a drop. Nothing may end the program; each input ends with the
// text a person expects, or with nothing added and, where the paste was too
// long, a message that says so. A single-line field holds one line.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QFile>
#include <QImage>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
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
#include "ui/app_state.hpp"
#include "ui/comments/comment_input_edit.hpp"
#include "ui/editor/editor_view.hpp"
#include "ui/editor/image_import.hpp"
#include "ui/editor/qt_block_input.hpp"
#include "ui/hosting/widgets.hpp"
#include "ui/main_window.hpp"
#include "ui/paths_from_window.hpp"
#include "ui/paste.hpp"
#include "ui/text.hpp"
#include "ui/widgets/plain_text_input.hpp"
#include "ui/workspace/sidebar.hpp"
#include "shown_editor.hpp"
#include "x_session.hpp"
#include "ui_fixture.hpp"

// Its own names, apart from the other test files built with it.
namespace paste_test {

namespace fs = std::filesystem;
using namespace dovu;
using namespace dovu::ui;
using Kind = TextStyle::Kind;

namespace {

constexpr std::size_t kHugeBytes = 50u * 1024u * 1024u;

// `bytes` of text in lines of 80 letters.
QString lines_of(std::size_t bytes) {
    const QString line = QString(79, QLatin1Char('x')) + QLatin1Char('\n');
    QString all;
    all.reserve(static_cast<qsizetype>(bytes));
    while (static_cast<std::size_t>(all.size()) < bytes) all += line;
    return all;
}

const QString& huge_text() {
    static const QString text = lines_of(kHugeBytes);
    return text;
}
const QString& two_megabytes() {
    static const QString text = lines_of(2u * 1024u * 1024u);
    return text;
}
// One line of 900,000 letters, no break opportunity in it.
const QString& long_line() {
    static const QString text(900000, QLatin1Char('w'));
    return text;
}

// The three kinds of input: a note's block (a local file is an image to
// import, a refusal is said on the editor's line), a multi-line plain-text
// input, and a single-line field.
enum class Into { block, lines, line };

QString url_of(const fs::path& file) { return to_qstring("file://" + file.string()); }

// What an input ends with after one paste of a case.
struct After {
    // The text added after "ab"; a single-line field adds it as one line.
    QString added;
    // The images a block adds after itself (their file names), in order.
    std::vector<std::string> images;
    // What the input says: a block on its image error line, the others in
    // a tip at the field. None: nothing is said.
    std::optional<std::string> said;
};

// The refusal of a paste longer than the most one paste inserts.
std::string too_long() { return paste_refusal(kMaxPastedCharacters, false).text(); }
// The refusal of a single-line field that holds "ab": the room left in it.
std::string no_room() { return paste_refusal(32767 - 2, true).text(); }
std::string not_an_image() {
    return std::string(translate("editor.choose_a_png_jpeg_webp_or_gif_image"));
}
std::string skipped(const std::string& what) { return translate_with("editor.could_not_insert_the_image", {{"error", what}}); }

// What a clipboard or a drag holds in one case; `make` null: nothing at all.
struct Case {
    const char* name;
    std::function<QMimeData*(const fs::path& files)> make;
    std::function<After(Into, const fs::path& files)> after;
};

std::function<After(Into, const fs::path&)> always(QString text) {
    return [text](Into, const fs::path&) { return After{text, {}, {}}; };
}
std::function<After(Into, const fs::path&)> refused() {
    return [](Into into, const fs::path&) {
        return After{QString(), {}, into == Into::line ? no_room() : too_long()};
    };
}
QMimeData* text_data(const QString& text) {
    auto* m = new QMimeData;
    m->setText(text);
    return m;
}
QMimeData* uri_list(const std::string& list) {
    auto* m = new QMimeData;
    m->setData(QStringLiteral("text/uri-list"), QByteArray(list.data(), static_cast<qsizetype>(list.size())));
    return m;
}

std::vector<Case> cases() {
    return {
        {"no data", nullptr, always(QString())},
        {"an object without a format", [](const fs::path&) { return new QMimeData; }, always(QString())},
        {"an empty text", [](const fs::path&) { return text_data(QString()); }, always(QString())},
        {"plain text with line breaks",
         [](const fs::path&) { return text_data(QStringLiteral("one\ntwo\n\nthree")); },
         always(QStringLiteral("one\ntwo\n\nthree"))},
        {"only HTML",
         [](const fs::path&) {
             auto* m = new QMimeData;
             m->setHtml(QStringLiteral("<p><b>bold</b> <i>text</i></p>"));
             return m;
         },
         always(QStringLiteral("bold text"))},
        // Plain text goes first: the HTML beside it says something else.
        {"plain text beside HTML",
         [](const fs::path&) {
             auto* m = new QMimeData;
             m->setText(QStringLiteral("the plain words"));
             m->setHtml(QStringLiteral("<p><b>other</b> words of the HTML</p>"));
             return m;
         },
         always(QStringLiteral("the plain words"))},
        // What a browser puts on the clipboard for a copied picture: the
        // object replacement character Qt gives for the image is no text.
        {"HTML of only an image",
         [](const fs::path&) {
             auto* m = new QMimeData;
             m->setHtml(QStringLiteral("<meta charset=\"utf-8\"><img src=\"https://example.com/a.png\">"));
             return m;
         },
         always(QString())},
        {"HTML of an image between words",
         [](const fs::path&) {
             auto* m = new QMimeData;
             m->setHtml(QStringLiteral("<p>before<img src=\"https://example.com/a.png\">after</p>"));
             return m;
         },
         always(QStringLiteral("beforeafter"))},
        {"only an image",
         [](const fs::path&) {
             auto* m = new QMimeData;
             QImage image(8, 8, QImage::Format_RGB32);
             image.fill(Qt::red);
             m->setImageData(image);
             return m;
         },
         always(QString())},
        // Neither is an image; one name is not UTF-8.
        {"a list of files",
         [](const fs::path& files) {
             return uri_list("file://" + (files / "notes.txt").string() + "\r\nfile://" + (files / "caf%E9.txt").string() +
                             "\r\n");
         },
         [](Into into, const fs::path& files) {
             if (into != Into::block)
                 return After{url_of(files / "notes.txt") + "\n" + url_of(files / "caf%E9.txt"), {}, {}};
             return After{QString(),
                          {},
                          skipped("notes.txt: " + not_an_image() + "; " +
                                  invalid_path_error((files / "caf\xE9.txt").string()).one_line())};
         }},
        // A block takes the image and says what it skipped.
        {"a list of an image and a Markdown file",
         [](const fs::path& files) {
             return uri_list("file://" + (files / "a.png").string() + "\r\nfile://" + (files / "a.md").string() + "\r\n");
         },
         [](Into into, const fs::path& files) {
             if (into != Into::block) return After{url_of(files / "a.png") + "\n" + url_of(files / "a.md"), {}, {}};
             return After{QString(), {"a.png"}, skipped("a.md: " + not_an_image())};
         }},
        // Raw bytes, a blank entry, a comment, a relative file name: only
        // the well-formed URL is text.
        {"a URL list of no file",
         [](const fs::path&) {
             return uri_list("garbage %01\xFF\r\n\r\n\r\n#comment\r\nfile:relative\r\nhttps://example.com/a%20b?q=1\r\n");
         },
         always(QStringLiteral("https://example.com/a%20b?q=1"))},
        {"an unknown format",
         [](const fs::path&) {
             auto* m = new QMimeData;
             m->setData(QStringLiteral("application/x-someone-elses"), QByteArray("\x00\x01\x02", 3));
             return m;
         },
         always(QString())},
        {"2 MB of text", [](const fs::path&) { return text_data(two_megabytes()); }, refused()},
        {"one line of 900,000 letters", [](const fs::path&) { return text_data(long_line()); },
         [](Into into, const fs::path&) {
             if (into == Into::line) return After{QString(), {}, no_room()};
             return After{long_line(), {}, {}};
         }},
        {"50 MB of text", [](const fs::path&) { return text_data(huge_text()); }, refused()},
    };
}

// The tip a field shows, or nothing.
std::optional<std::string> shown_tip() {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == QLatin1String("qtooltip_label") && top->isVisible())
            if (auto* label = qobject_cast<QLabel*>(top)) return to_utf8(label->text());
    return std::nullopt;
}
void hide_tip() {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == QLatin1String("qtooltip_label")) top->hide();
}

// One input of the window: how to reach it, what it holds, how to start it
// over with "ab" and the caret at its end, and where a drop lands.
struct Input {
    std::string name;
    std::function<QWidget*()> widget;
    std::function<QString()> text;
    std::function<void()> reset;
    std::function<QWidget*()> drop_target;
    Into into = Into::line;
    std::size_t block = 0;  // for a block: its place among the note's blocks
};

struct PasteTable : ::testing::Test {
    dovu::testing::TempFolder files;
    dovu::testing::DataFolder folder;
    dovu::testing::ShownEditor shown;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<QWidget> panel;
    CommentInputEdit* comment = nullptr;
    PlainTextInput* plugin_text = nullptr;
    QLineEdit* invitation = nullptr;
    QLineEdit* member_name = nullptr;

    void SetUp() override {
        QApplication& app = dovu::testing::qt_app();
        std::ofstream(files / "notes.txt") << "not an image";
        std::ofstream(files / "caf\xE9.txt") << "a latin-1 name";
        std::ofstream(files / "a.md") << "# not an image either";
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(Qt::blue);
        ASSERT_TRUE(image.save(QString::fromStdString((files / "a.png").string()), "PNG"));
        show_note();
        // The window's own fields: the notes search and the new-note form.
        Store store = folder.open_store();
        auto size = load_window_size(store);
        ASSERT_TRUE(size);
        window = open_main_window(
            StartupState{default_preferences(), false, *size, std::move(store), folder.claim(), folder.data()}, app);
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        auto* add = window->findChild<QPushButton*>("new-note");
        ASSERT_NE(add, nullptr);
        QTest::mouseClick(add, Qt::LeftButton);
        ASSERT_TRUE(dovu::testing::process_until([&] {
            auto* input = window->findChild<QLineEdit*>("form-input");
            return input != nullptr && input->isVisible();
        })) << "waited for the new-note form";
        // The sharing and member fields are made by the one helper that
        // makes those pages' fields.
        panel = std::make_unique<QWidget>();
        auto* column = new QVBoxLayout(panel.get());
        comment = new CommentInputEdit(panel.get());
        plugin_text = new PlainTextInput(panel.get());
        invitation = sharing_input("share-invitation", panel.get());
        member_name = sharing_input("member-display-name", panel.get());
        for (QWidget* w : std::initializer_list<QWidget*>{comment, plugin_text, invitation, member_name}) column->addWidget(w);
        panel->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    }
    void TearDown() override {
        QGuiApplication::clipboard()->clear();
        hide_tip();
        panel.reset();
        window.reset();
        shown.close_editor();
    }

    // A note of a paragraph and a code block, each "ab".
    void show_note() {
        ASSERT_NO_FATAL_FAILURE(shown.show_editor(
            {new_text_block(TextStyle(Kind::Paragraph), "ab", {}, {}), new_text_block(TextStyle(Kind::Code), "ab", {}, {})},
            files / "attachments", QSize(700, 400)));
    }
    BlockTextEdit* block_widget(std::size_t i) {
        return static_cast<QtBlockInput*>(shown.editor->blocks().at(i).input.get())->widget();
    }
    // The note's blocks, one a line: an image as its file's name in brackets.
    QString note_text() {
        QStringList lines;
        for (const auto& b : shown.editor->blocks()) {
            if (const TextBlock* text = b.block.as_text()) lines.push_back(to_qstring(text->text));
            else lines.push_back(QStringLiteral("[%1]").arg(to_qstring(b.block.as_image()->name)));
        }
        return lines.join(QLatin1Char('\n'));
    }

    std::vector<Input> inputs() {
        std::vector<Input> all;
        for (std::size_t i : {std::size_t{0}, std::size_t{1}}) {
            all.push_back({i == 0 ? "a paragraph block" : "a code block", [this, i] { return block_widget(i); },
                           [this] { return note_text(); },
                           [this, i] {
                               show_note();
                               shown.editor->place_caret(i, 2);
                               dovu::testing::settle_events();
                           },
                           [this, i] { return block_widget(i)->viewport(); }, Into::block, i});
        }
        auto lines = [](const std::string& name, QPlainTextEdit* edit) {
            return Input{name, [edit] { return edit; }, [edit] { return edit->toPlainText(); },
                         [edit] {
                             edit->setPlainText(QStringLiteral("ab"));
                             edit->moveCursor(QTextCursor::End);
                         },
                         [edit] { return edit->viewport(); }, Into::lines};
        };
        auto line = [](const std::string& name, QLineEdit* edit) {
            return Input{name, [edit] { return edit; }, [edit] { return edit->text(); },
                         // As typed, so that what the field's page keeps
                         // of it follows (a page may set its text again).
                         [edit] {
                             edit->selectAll();
                             edit->insert(QStringLiteral("ab"));
                             edit->end(false);
                             dovu::testing::settle_events();
                         },
                         [edit] { return edit; }, Into::line};
        };
        all.push_back(lines("the comment composer", comment));
        all.push_back(lines("a plug-in's text setting", plugin_text));
        all.push_back(line("the notes search", window->findChild<QLineEdit*>("search")));
        all.push_back(line("the new-note form", window->findChild<QLineEdit*>("form-input")));
        all.push_back(line("the invitation-code field", invitation));
        all.push_back(line("the member editor", member_name));
        return all;
    }

    // Puts `data` on the clipboard (`mode`) and waits until the platform
    // hands it back: an X display takes the ownership in a round trip.
    static void hold(QMimeData* data, QClipboard::Mode mode) {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (data != nullptr) clipboard->setMimeData(data, mode);
        else clipboard->clear(mode);
        EXPECT_TRUE(dovu::testing::process_until(
            [&] {
                const QMimeData* now = clipboard->mimeData(mode);
                return data != nullptr ? now == data : now == nullptr || now->formats().isEmpty();
            },
            std::chrono::seconds(10)))
            << "waited for the clipboard to hold what the case put on it";
    }
    void paste_into(QWidget* target, QMimeData* data, Qt::Key key, Qt::KeyboardModifiers modifiers) {
        hold(data, QClipboard::Clipboard);
        QApplication::setActiveWindow(target->window());
        target->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(target, key, modifiers);
        dovu::testing::settle_events();
    }
    // A middle click pastes the selection where the platform keeps one.
    void middle_click(QWidget* target, QWidget* clicked, QMimeData* data) {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (clipboard->supportsSelection()) {
            hold(data, QClipboard::Selection);
        } else {
            delete data;
        }
        QApplication::setActiveWindow(target->window());
        target->setFocus(Qt::OtherFocusReason);
        QTest::mouseClick(clicked, Qt::MiddleButton, Qt::NoModifier, QPoint(clicked->width() - 2, clicked->height() / 2));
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

    // The text `input` should hold after `after`.
    QString expected_text(const Input& input, const After& after) {
        if (input.into == Into::line) return QStringLiteral("ab") + one_line(after.added);
        if (input.into == Into::lines) return QStringLiteral("ab") + after.added;
        QString images;
        for (const std::string& name : after.images) images += QStringLiteral("\n[%1]").arg(to_qstring(name));
        // After the last block an empty paragraph follows the images.
        if (input.block == 0) return QStringLiteral("ab") + after.added + images + QStringLiteral("\nab");
        return QStringLiteral("ab\nab") + after.added + images + (images.isEmpty() ? QString() : QStringLiteral("\n"));
    }

    void expect_after(const Input& input, const Case& c, const std::string& how, bool pasted) {
        const After after = pasted ? c.after(input.into, files.path()) : After{};
        if (input.into == Into::block) {
            // Files are imported in the background; the answer is placed, or
            // said, when it comes.
            const bool waits = !after.images.empty() || (after.said && after.said->starts_with(skipped("").substr(0, 10)));
            if (waits) {
                EXPECT_TRUE(dovu::testing::process_until(
                    [&] { return shown.editor->image_blocks().error().has_value(); }, std::chrono::seconds(20)))
                    << how << ": waited for the import of the pasted files to end";
            }
            EXPECT_EQ(shown.editor->image_blocks().error(), after.said) << how;
            // The caret stays where the person pasted, after what was pasted.
            if (how != "a drop" && pasted) {
                const std::size_t last_line = static_cast<std::size_t>(after.added.count(QLatin1Char('\n')));
                const std::size_t at = input.block == 1 ? 1 : last_line;
                EXPECT_EQ(shown.editor->focused_block_index(), std::optional<std::size_t>(at)) << how;
            }
        } else {
            const std::optional<std::string> tip = shown_tip();
            if (after.said) EXPECT_EQ(tip, after.said) << how;
            else EXPECT_NE(tip, std::optional<std::string>(no_room())) << how;
        }
        const QString now = input.text();
        const QString expected = expected_text(input, after);
        if (now.size() > 200 || expected.size() > 200) {
            EXPECT_EQ(now.size(), expected.size()) << how;
            EXPECT_TRUE(now == expected) << how << ": the long text differs";
        } else {
            EXPECT_EQ(now.toStdString(), expected.toStdString()) << how;
        }
    }
};

// The longest paste is taken whole behind the text an input holds, and one
// character more is refused with the message that says the bound; a
// single-line field refuses what does not fit in the room left and says it.
TEST_F(PasteTable, TheLongestPasteIsTakenAndALongerOneRefusedWithItsMessage) {
    const QString longest(kMaxPastedCharacters, QLatin1Char('w'));
    const QString longer(kMaxPastedCharacters + 1, QLatin1Char('w'));
    for (const Input& input : inputs()) {
        if (input.into == Into::line || input.block != 0) continue;
        SCOPED_TRACE(input.name);
        for (const QString* text : {&longest, &longer}) {
            const bool fits = text == &longest;
            SCOPED_TRACE(fits ? "the longest paste" : "one character more");
            input.reset();
            hide_tip();
            if (input.into == Into::block) shown.editor->image_blocks().set_error(std::nullopt);
            paste_into(input.widget(), text_data(*text), Qt::Key_V, Qt::ControlModifier);
            const QString now = input.text();
            const QString expected = input.into == Into::block ? QStringLiteral("ab") + (fits ? *text : QString()) +
                                                                     QStringLiteral("\nab")
                                                               : QStringLiteral("ab") + (fits ? *text : QString());
            EXPECT_EQ(now.size(), expected.size());
            EXPECT_TRUE(now == expected) << "the text differs";
            const std::optional<std::string> said =
                input.into == Into::block ? shown.editor->image_blocks().error() : shown_tip();
            EXPECT_EQ(said, fits ? std::nullopt : std::optional<std::string>(too_long()));
        }
    }
    // A field of 12 that holds 5: 7 characters fit, 10 do not.
    invitation->setMaxLength(12);
    for (const auto& [pasted, fits] : {std::pair{QStringLiteral("1234567"), true}, std::pair{QStringLiteral("1234567890"), false}}) {
        invitation->setText(QStringLiteral("abcde"));
        invitation->end(false);
        hide_tip();
        paste_into(invitation, text_data(pasted), Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(invitation->text(), fits ? QStringLiteral("abcde") + pasted : QStringLiteral("abcde"));
        EXPECT_EQ(shown_tip(), fits ? std::nullopt : std::optional<std::string>(paste_refusal(7, true).text()));
    }
    // Into the empty field its whole length is the room.
    invitation->clear();
    hide_tip();
    paste_into(invitation, text_data(QStringLiteral("1234567890123")), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(invitation->text(), QString());
    EXPECT_EQ(shown_tip(), std::optional<std::string>(paste_refusal(12, false).text()));
    invitation->setMaxLength(32767);
}

// Set for the run of the table on an X display (PasteEndToEnd below).
constexpr const char* kOnX = "DOVU_PASTE_TABLE_ON_X";

TEST_F(PasteTable, EveryInputTakesEveryKindOfPasteByEveryWay) {
    const bool selection = QGuiApplication::clipboard()->supportsSelection();
    if (std::getenv(kOnX) != nullptr) {
        ASSERT_TRUE(selection) << "the X display keeps no selection";
    }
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
                hide_tip();
                input.reset();
                ASSERT_EQ(input.text(), expected_text(input, After{})) << way.how;
                paste_into(input.widget(), c.make ? c.make(files.path()) : nullptr, way.key, way.modifiers);
                expect_after(input, c, way.how, true);
            }
            hide_tip();
            input.reset();
            middle_click(input.widget(), input.drop_target(), c.make ? c.make(files.path()) : nullptr);
            // Where the platform keeps no selection, a middle click pastes nothing.
            expect_after(input, c, "a middle click", selection);
            if (!c.make) continue;  // a drag always carries an object
            hide_tip();
            input.reset();
            std::unique_ptr<QMimeData> data(c.make(files.path()));
            drop_onto(input.drop_target(), *data);
            expect_after(input, c, "a drop", true);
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
         with([](QMimeData& m) { m.setText(QString(kMaxPastedCharacters + 1, QLatin1Char('x'))); }), true},
        // An image in HTML is no text: Qt gives an object replacement
        // character for it.
        {"HTML of only an image",
         with([](QMimeData& m) { m.setHtml(QStringLiteral("<meta charset=\"utf-8\"><img src=\"a.png\">")); }), false},
        {"HTML of images and white space",
         with([](QMimeData& m) { m.setHtml(QStringLiteral("<p><img src=\"a.png\"> <img src=\"b.png\"></p>")); }),
         false},
        {"HTML of an image between words",
         with([](QMimeData& m) { m.setHtml(QStringLiteral("<p>before<img src=\"a.png\">after</p>")); }), true},
    };
    for (const Case& c : cases) {
        for (const PasteInto into : {PasteInto::lines, PasteInto::line}) {
            SCOPED_TRACE(std::string(c.name) + (into == PasteInto::line ? ", into one line" : ", into lines"));
            const std::unique_ptr<QMimeData> data = c.make ? c.make() : nullptr;
            EXPECT_EQ(can_paste_text(data.get(), into), c.can);
            const PastedText pasted = pasted_text(data.get(), into);
            if (!c.can) {
                EXPECT_FALSE(pasted.text.has_value());
                EXPECT_FALSE(pasted.too_long);
            } else {
                EXPECT_TRUE(pasted.too_long || (pasted.text && !pasted.text->isEmpty()));
            }
        }
    }
}

// The table again on an X display of its own, where the platform keeps a
// selection: a middle click pastes it into every input as the paste keys do.
TEST(PasteEndToEnd, MiddleClicksPasteTheSelectionOnAnXDisplay) {
    if (std::getenv(kOnX) != nullptr) GTEST_SKIP() << "the run on the X display itself";
    const auto xvfb = dovu::testing::find_program("Xvfb");
    if (!xvfb) GTEST_SKIP() << "Xvfb is not installed";
    dovu::testing::OwnDisplay display;
    ASSERT_TRUE(display.start(*xvfb)) << display.log();
    dovu::testing::TempFolder scratch;
    const fs::path output = scratch / "output.txt";
    dovu::testing::ChildProcess::Options options;
    options.env["QT_QPA_PLATFORM"] = "xcb";
    options.env["DISPLAY"] = display.name;
    options.env[kOnX] = "1";
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    dovu::testing::ChildProcess run(
        {"/bin/sh", "-c", "exec \"$0\" --gtest_filter=PasteTable.EveryInputTakesEveryKindOfPasteByEveryWay >\"$1\" 2>&1",
         self, output.string()},
        options);
    const auto code = run.wait(std::chrono::seconds(150));
    std::ifstream in(output);
    const std::string report((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(code.has_value()) << "waited 150 s for the table on the X display; still running\n" << report;
    EXPECT_EQ(*code, 0) << report;
    EXPECT_NE(report.find("[  PASSED  ] 1 test"), std::string::npos) << report;
}

// What is searched, named or stored from a single-line field is the one
// line it holds.
TEST_F(PasteTable, WhatASingleLineFieldPassesOnIsOneLine) {
    auto* search = window->findChild<QLineEdit*>("search");
    ASSERT_NE(search, nullptr);
    paste_into(search, text_data(QStringLiteral("ab\ncd\n# head\n- item\n")), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(search->text().toStdString(), "ab cd # head - item");
    EXPECT_EQ(window->workspace().sidebar().search_text(), "ab cd # head - item");
    // The context menu's Paste takes the same rule: HTML gives its text.
    auto* html = new QMimeData;
    html->setHtml(QStringLiteral("<p>one</p><p>two</p>"));
    QGuiApplication::clipboard()->setMimeData(html);
    search->setText(QString());
    QContextMenuEvent menu_event(QContextMenuEvent::Keyboard, QPoint(2, 2), search->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(search, &menu_event);
    QMenu* menu = nullptr;
    ASSERT_TRUE(dovu::testing::process_until([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* m = qobject_cast<QMenu*>(top); m != nullptr && m->isVisible()) menu = m;
        return menu != nullptr;
    })) << "waited for the field's context menu";
    QAction* paste = nullptr;
    for (QAction* action : menu->actions())
        if (action->text().section(QLatin1Char('\t'), 0, 0) == QCoreApplication::translate("QLineEdit", "&Paste"))
            paste = action;
    ASSERT_NE(paste, nullptr);
    EXPECT_TRUE(paste->isEnabled());
    paste->trigger();
    menu->close();
    dovu::testing::settle_events();
    EXPECT_EQ(search->text().toStdString(), "one two");
    EXPECT_EQ(window->workspace().sidebar().search_text(), "one two");
}

// The rule itself, without a window.
std::optional<std::string> text_of(const PastedText& pasted) {
    if (!pasted.text) return std::nullopt;
    return to_utf8(*pasted.text);
}

TEST(PasteRule, OneLineJoinsLinesWithASpace) {
    const struct {
        QString text;
        QString line;
    } cases[] = {
        {QStringLiteral("ab\ncd\n# head\n- item"), QStringLiteral("ab cd # head - item")},
        {QStringLiteral("\r\nab\r\n\r\ncd\r\n"), QStringLiteral("ab cd")},
        {QStringLiteral("a\rb\u2028c\u2029d\u0085e"), QStringLiteral("a b c d e")},
        {QStringLiteral("\n\n"), QString()},
        {QStringLiteral("a \tb"), QStringLiteral("a \tb")},
    };
    for (const auto& c : cases) EXPECT_EQ(one_line(c.text).toStdString(), c.line.toStdString()) << c.text.toStdString();
}

TEST(PasteRule, EachInputGetsTheTextOfTheRule) {
    dovu::testing::qt_app();
    const auto list = [](const char* bytes) {
        auto m = std::make_unique<QMimeData>();
        m->setData(QStringLiteral("text/uri-list"), QByteArray(bytes));
        return m;
    };
    // The text of a URL list: the entries that are well-formed URLs, as sent.
    auto urls = list("https://example.com/x\r\n# a comment\r\nfile:relative\r\nfile:///tmp/caf%E9.txt\r\n"
                     "not a url\r\nmailto:a@example.com\r\n");
    EXPECT_EQ(text_of(pasted_text(urls.get(), PasteInto::lines)), std::optional<std::string>("https://example.com/x\nfile:///tmp/caf%E9.txt\nmailto:a@example.com"));
    EXPECT_EQ(text_of(pasted_text(urls.get(), PasteInto::line)), std::optional<std::string>("https://example.com/x file:///tmp/caf%E9.txt mailto:a@example.com"));
    // A block took the local file as an image.
    EXPECT_EQ(text_of(pasted_text(urls.get(), PasteInto::block)), std::optional<std::string>("https://example.com/x\nmailto:a@example.com"));
    auto none = list("garbage %01\xFF\r\n\r\n#comment\r\nfile:relative\r\n");
    for (const PasteInto into : {PasteInto::block, PasteInto::lines, PasteInto::line}) {
        EXPECT_FALSE(pasted_text(none.get(), into).text);
        EXPECT_FALSE(can_paste_text(none.get(), into));
    }
    // Plain text goes before the list it names; a block that took the
    // files takes only the rest of the list.
    auto both = list("file:///tmp/a.png\r\n");
    both->setText(QStringLiteral("/tmp/a.png"));
    EXPECT_EQ(text_of(pasted_text(both.get(), PasteInto::lines)), std::optional<std::string>("/tmp/a.png"));
    EXPECT_FALSE(pasted_text(both.get(), PasteInto::block).text);
    // The bound of the input, after the text became one line.
    QMimeData text;
    text.setText(QStringLiteral("abc\r\n"));
    EXPECT_EQ(text_of(pasted_text(&text, PasteInto::line, 3)), std::optional<std::string>("abc"));
    EXPECT_TRUE(pasted_text(&text, PasteInto::lines, 3).too_long);
    EXPECT_TRUE(pasted_text(&text, PasteInto::line, 2).too_long);
}

// The refusal says its number as a person reads it, in each language, and a
// field that already holds text names the room left in it.
TEST(PasteRule, TheRefusalSaysTheNumberGroupedAndTheRoomLeft) {
    struct Case {
        Language language;
        qsizetype room;
        bool room_left;
        const char* said;
    };
    const Case cases[] = {
        {Language::English, kMaxPastedCharacters, false,
         "The pasted text is too long to insert: at most 1,000,000 characters at once."},
        {Language::Korean, kMaxPastedCharacters, false,
         "붙여 넣은 텍스트가 너무 깁니다. 한 번에 최대 1,000,000자까지 넣을 수 있습니다."},
        {Language::English, 32765, true, "The pasted text is too long to insert: there is room for 32,765 more characters."},
        {Language::Korean, 7, true, "붙여 넣은 텍스트가 너무 깁니다. 7자를 더 넣을 수 있습니다."},
        {Language::English, 0, true, "The pasted text is too long to insert: there is room for 0 more characters."},
    };
    for (const Case& c : cases) {
        const LanguageOverrideScope scope(c.language);
        EXPECT_EQ(paste_refusal(c.room, c.room_left).text(), c.said);
    }
}

// The bound is in characters: a surrogate pair is one.
TEST(PasteRule, TheLongestPasteIsCountedInCharacters) {
    dovu::testing::qt_app();
    const auto pasted = [](const QString& text, PasteInto into, qsizetype limit) {
        QMimeData data;
        data.setText(text);
        return pasted_text(&data, into, limit);
    };
    const QString emoji = QStringLiteral("\U0001F600");
    // 600,000 emoji are 1,200,000 UTF-16 units and 600,000 characters.
    const QString many = emoji.repeated(600000);
    EXPECT_EQ(pasted(many, PasteInto::lines, kMaxPastedCharacters).text, std::optional<QString>(many));
    EXPECT_TRUE(pasted(emoji.repeated(kMaxPastedCharacters + 1), PasteInto::lines, kMaxPastedCharacters).too_long);
    EXPECT_TRUE(pasted(emoji.repeated(kMaxPastedCharacters), PasteInto::lines, kMaxPastedCharacters).text.has_value());
    // Three emoji into a room of three characters.
    EXPECT_TRUE(pasted(emoji.repeated(3), PasteInto::lines, 3).text.has_value());
    EXPECT_TRUE(pasted(emoji.repeated(4), PasteInto::lines, 3).too_long);
}

TEST(PasteRule, SkippedImagesAreSaidTogether) {
    EXPECT_EQ(skipped_images_reason({}), std::nullopt);
    EXPECT_EQ(skipped_images_reason({Error("one"), Error("two").with_context("b.md")}),
              std::optional<std::string>("one; b.md: two"));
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
        // The list's files are looked at in the background; the refusal is
        // said when that ends.
        ASSERT_TRUE(dovu::testing::process_until([&] { return shown.editor->image_blocks().error().has_value(); },
                                                 std::chrono::seconds(20)))
            << "waited for the refusal of the pasted file to be said";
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
