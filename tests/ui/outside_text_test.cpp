// Texts from outside: the helper's forms, and one set of hostile texts fed
// through the places that show such texts — prompts, rows, labels, buttons,
// tooltips, the palette, the window's status line and its note rows — with
// real widgets offscreen, checking what they draw and what they announce.

#include "ui/outside_text.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>

#include <fstream>
#include <memory>

#include "hostile_texts.hpp"
#include "store/preferences.hpp"
#include "ui/app_state.hpp"
#include "ui/editor/mention_text.hpp"
#include "ui/editor/suggestion_popup.hpp"
#include "ui/hosting/widgets.hpp"
#include "ui/main_window.hpp"
#include "ui/plugins/palette/palette_dialog.hpp"
#include "ui/plugins/palette/palette_list.hpp"
#include "ui/text.hpp"
#include "ui/theme_apply.hpp"
#include "ui/widgets/dialogs.hpp"
#include "ui/widgets/rows.hpp"
#include "ui/widgets/wrap_label.hpp"
#include "ui_fixture.hpp"

namespace fs = std::filesystem;
using namespace dovu;
using namespace dovu::ui;
using dovu::testing::HostileText;
using dovu::testing::hostile_texts;

namespace {

QString q(std::u16string_view text) { return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())); }

// ---- The helper's forms ----------------------------------------------------------------------------

TEST(OutsideText, FormsOfATextFromOutside) {
    struct Case {
        const char* what;
        QString text;
        OutsideForm form;
        QString shown;
    };
    const std::vector<Case> cases = {
        {"plain text stays", q(u"Notes Helper"), OutsideForm::line, q(u"Notes Helper")},
        {"markup stays as characters", q(u"<b>x</b><!--"), OutsideForm::line, q(u"<b>x</b><!--")},
        {"ampersands stay", q(u"Save & Close"), OutsideForm::line, q(u"Save & Close")},
        {"Korean needs no isolate", q(u"공유 폴더"), OutsideForm::line, q(u"공유 폴더")},
        {"right-to-left text is isolated", q(u"שלום"), OutsideForm::line, q(u"\u2068שלום\u2069")},
        {"an override is isolated", q(u"\u202Eabc"), OutsideForm::line, q(u"\u2068\u202Eabc\u2069")},
        {"a stray isolate end is dropped", q(u"a\u2069\u202Eb"), OutsideForm::line, q(u"\u2068a\u202Eb\u2069")},
        {"an isolate left open is closed", q(u"a\u2067b"), OutsideForm::line, q(u"\u2068a\u2067b\u2069\u2069")},
        {"right-to-left beyond the first plane", q(u"x\U00010900"), OutsideForm::line,
         q(u"\u2068x\U00010900\u2069")},
        {"CR LF on one line", q(u"one\r\ntwo"), OutsideForm::line, q(u"one\u23CEtwo")},
        {"CR LF kept as a break", q(u"one\r\ntwo"), OutsideForm::lines, q(u"one\ntwo")},
        {"a lone CR kept as a break", q(u"one\rtwo"), OutsideForm::lines, q(u"one\ntwo")},
        {"line and paragraph separators on one line", q(u"a\u2028b\u2029c\u0085d"), OutsideForm::line,
         q(u"a\u23CEb\u23CEc\u23CEd")},
        {"each line isolated of its own", q(u"\u202Ea\nb"), OutsideForm::lines, q(u"\u2068\u202Ea\u2069\nb")},
        // Controls are written out: the control pictures (U+2400 …) are
        // missing from the window's fonts and would be drawn as boxes.
        {"escape shown", q(u"a\x1b[31m"), OutsideForm::line, q(u"a\\x1B[31m")},
        {"escape shown in lines", q(u"a\x1b[31m"), OutsideForm::lines, q(u"a\\x1B[31m")},
        {"bell and backspace", q(u"ring\x07\x08 "), OutsideForm::line, q(u"ring\\x07\\x08 ")},
        {"NUL kept as text", QString(QStringLiteral("before")) + QChar(0) + QStringLiteral("after"),
         OutsideForm::lines, q(u"before\\x00after")},
        {"DEL and C1 shown", q(u"a\x7f" u"b\x9b"), OutsideForm::line, q(u"a\\x7Fb\\x9B")},
        {"a peer's line break in a row", q(u"ring\x07\x08 \r\n next"), OutsideForm::line,
         q(u"ring\\x07\\x08 \u23CE next")},
        // Nothing is added to a long word: what is shown is what is copied.
        {"a long word in lines", QString(300, u'w'), OutsideForm::lines, QString(300, u'w')},
        {"a long word on one line", QString(300, u'w'), OutsideForm::line, QString(300, u'w')},
        {"a long fingerprint and its time", q(u"Device 490666d4563d0f2a9b8c7d6e5f4a3b2c1d0e9f8a7b6c5d4e3f2a1b0c9d8e7f6a5 · 5 min ago"),
         OutsideForm::line, q(u"Device 490666d4563d0f2a9b8c7d6e5f4a3b2c1d0e9f8a7b6c5d4e3f2a1b0c9d8e7f6a5 · 5 min ago")},
        {"a tab on one line is a space", q(u"a\tb"), OutsideForm::line, q(u"a b")},
        {"a tab kept in lines", q(u"a\tb"), OutsideForm::lines, q(u"a\tb")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outside_text(c.text, c.form).toStdU16String(), c.shown.toStdU16String()) << c.what;
        // A text shown once and then again (a sentence that holds it) comes
        // out the same.
        EXPECT_EQ(outside_text(outside_text(c.text, c.form), c.form).toStdU16String(), c.shown.toStdU16String())
            << c.what << " (again)";
    }
}

TEST(OutsideText, LongTextsAreCutAndLongWordsAreLeftWhole) {
    const QString word(200000, u'w');
    const QString line = outside_text(word, OutsideForm::line);
    EXPECT_EQ(line.size(), outside_line_limit + 1);
    EXPECT_EQ(line.back(), QChar(0x2026));

    // Cut at its bound, and up to there the sender's characters only (a
    // zero-width space put in to let it wrap would be copied with it).
    const QString lines = outside_text(word, OutsideForm::lines);
    EXPECT_EQ(lines, QString(outside_lines_limit, u'w') + QChar(0x2026));

    // The cut never splits a surrogate pair.
    QString emoji = QString(outside_line_limit - 1, u'a') + q(u"\U0001F600\U0001F600");
    const QString cut = outside_text(emoji, OutsideForm::line);
    for (qsizetype i = 0; i < cut.size(); ++i) {
        if (cut[i].isHighSurrogate()) {
            ASSERT_LT(i + 1, cut.size());
            EXPECT_TRUE(cut[i + 1].isLowSurrogate());
        }
    }
}

TEST(OutsideText, ButtonsTooltipsAndParts) {
    EXPECT_EQ(outside_button_text(std::string_view("&amp; & Save & &Close")), q(u"&&amp; && Save && &&Close"));
    EXPECT_TRUE(QKeySequence::mnemonic(outside_button_text(std::string_view("&x"))).isEmpty());

    const QString tip = plain_tooltip(q(u"<b>x</b><!-- a\nb"));
    QTextDocument document;
    document.setHtml(tip);
    EXPECT_EQ(document.toPlainText(), q(u"<b>x</b><!-- a\nb"));
    EXPECT_TRUE(plain_tooltip(QString()).isEmpty());

    // Cut to a width inside its isolate, the isolate is still closed.
    dovu::testing::qt_app();
    const QString shown = outside_text(q(u"\u202E") + QString(500, u'x'));
    const QString cut = outside_elided(QFontMetrics(QApplication::font()), shown, 100);
    EXPECT_LT(cut.size(), shown.size());
    EXPECT_TRUE(cut.contains(QChar(0x2026)));
    EXPECT_TRUE(dovu::testing::direction_contained(cut));

    // The part of a sentence is the same text in UTF-8, NUL included.
    const std::string nul("a\0b", 3);
    EXPECT_EQ(outside_part(nul), "a\\x00b");
    EXPECT_EQ(outside_part("\xE2\x80\xAE" "x"), "\xE2\x81\xA8\xE2\x80\xAE" "x\xE2\x81\xA9");
}

// ---- Widgets that show such texts --------------------------------------------------------------------

struct HostileWidgets : ::testing::Test {
    void SetUp() override { dovu::testing::qt_app(); }
};

TEST_F(HostileWidgets, PromptsRowsLabelsButtonsAndThePaletteShowThemAsPlainText) {
    using namespace dovu::testing;
    for (const HostileText& hostile : hostile_texts()) {
        SCOPED_TRACE(hostile.what);
        const QString raw = to_qstring(hostile.text);

        // A prompt: its title, its detail and an answer.
        QWidget parent;
        QMessageBox* box = ask(&parent, hostile.text, "Detail: " + hostile.text + "\nOnly install packages.",
                               {hostile.text, "OK"}, [](std::size_t) {});
        ASSERT_NE(box, nullptr);
        expect_outside_label(box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")), hostile, true,
                             "prompt text");
        const auto* detail = box->findChild<WrapLabel*>(QStringLiteral("prompt-detail"));
        expect_outside_label(detail, hostile, false, "prompt detail");
        if (detail != nullptr && hostile.text.size() < static_cast<std::size_t>(outside_lines_limit / 2)) {
            EXPECT_TRUE(detail->text().endsWith(QStringLiteral("\nOnly install packages.")));
        }
        // A long word wraps inside the box, which stays narrower than the
        // screen, rather than running past its edge.
        dovu::testing::settle_events();
        if (detail != nullptr) {
            EXPECT_LE(box->width(), 1200) << "the prompt widened by its detail";
            EXPECT_TRUE(box->rect().contains(QRect(detail->mapTo(box, QPoint(0, 0)), detail->size())));
            EXPECT_GE(detail->height(), detail->heightForWidth(detail->width()) - 2) << "the detail is cut";
        }
        expect_outside_form(box->windowTitle(), hostile, true, "prompt title");
        expect_outside_button(box->findChild<QPushButton*>(QStringLiteral("answer-0")), hostile, true,
                              "prompt answer");
        box->close();

        // A list row and its label, wide enough to show the whole text.
        ListRow row(QStringLiteral("row"), raw);
        expect_outside_announced(&row, hostile, true, "list row");
        QWidget* note_label = make_note_label(hostile.text, hostile.text, false, &row, 0);
        note_label->resize(20000, 30);
        auto* title = note_label->findChild<ElidedLabel*>(QStringLiteral("note-title"));
        ASSERT_NE(title, nullptr);
        // Cut to the label's width: what stands of the text is checked
        // here, the whole text after it.
        HostileText cut = hostile;
        cut.kept.clear();
        expect_outside_label(title, cut, true, "row title");
        expect_outside_form(title->full_text(), hostile, true, "row title");
        expect_outside_label(note_label->findChild<QLabel*>(QStringLiteral("note-icon")), hostile, true,
                             "row icon");
        // The tooltip is never taken for markup.
        QTextDocument tip;
        tip.setHtml(title->toolTip());
        expect_outside_form(tip.toPlainText(), hostile, false, "row tooltip");
        EXPECT_TRUE(tip.toPlainText().contains(to_qstring(hostile.kept))) << title->toolTip().left(200).toStdString();

        ElidedLines paths;
        paths.resize(20000, 30);
        paths.set_lines({raw});
        expect_outside_label(&paths, hostile, true, "path lines");

        // The sharing views' labels and buttons.
        QLabel* label = plain_label(&parent);
        set_label_text(label, hostile.text);
        expect_outside_label(label, hostile, false, "sharing label");
        QPushButton button;
        set_button_label(&button, hostile.text);
        expect_outside_button(&button, hostile, true, "sharing button");
        expect_outside_announced(&button, hostile, true, "sharing button");

        // A suggestion (a member's name) and a comment's body.
        SuggestionRow suggestion(&parent);
        suggestion.set_item(0, raw, false);
        expect_outside_button(&suggestion, hostile, true, "suggestion");
        expect_outside_announced(&suggestion, hostile, true, "suggestion");
        MentionText body(&parent);
        body.set_text(hostile.text);
        expect_outside_form(body.shown_text(), hostile, false, "comment body");
        expect_outside_announced(&body, hostile, false, "comment body");

        // The command palette: a command's name and label.
        InstalledPlugins installed;
        Installed record;
        record.manifest.id = "p";
        record.manifest.name = hostile.text;
        record.commands = {Command{hostile.text, CommandDescription{CommandDescription::Kind::Text, hostile.text}, true}};
        installed["p"] = record;
        auto list = std::make_shared<const PaletteList>(
            PaletteList::build(installed, [](const std::string&) { return true; }, Language::English));
        PaletteDialog palette(list, [](const std::string&, const std::string&) {}, &parent);
        // A row of the name and the label, each a plain label of one line.
        auto* choice = palette.findChild<QAbstractButton*>(QStringLiteral("plugin-palette-choice-0"));
        ASSERT_NE(choice, nullptr);
        EXPECT_TRUE(QKeySequence::mnemonic(choice->text()).isEmpty()) << "palette row: a mnemonic";
        const QList<QLabel*> texts = choice->findChildren<QLabel*>();
        EXPECT_EQ(texts.size(), 2);
        for (QLabel* text : texts) expect_outside_label(text, hostile, true, "palette row");
        expect_outside_announced(choice, hostile, true, "palette row");
    }
}

// The real window: the status line (where a plug-in's or a host's error
// text stands), and a note whose name is hostile in the sidebar's row and
// the note's header.
struct HostileWindow : ::testing::Test {
    dovu::testing::DataFolder folder;
    dovu::testing::TempFolder files;
    std::unique_ptr<MainWindow> window;

    void TearDown() override {
        window.reset();
        set_app_preferences(default_preferences());
        apply_theme(false, nullptr, dovu::testing::qt_app());
    }
    void settle() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
};

TEST_F(HostileWindow, TheStatusLineAndANotesRowsShowThemAsPlainText) {
    using namespace dovu::testing;
    QApplication& app = qt_app();
    Store store = folder.open_store();
    const fs::path file = files / "note.md";
    std::ofstream(file) << "";
    auto created = create_note_for_path(store, file.string());
    ASSERT_TRUE(created) << created.error().one_line();
    const Uuid id = created->id;
    StartupState state{default_preferences(), false, WindowSize{1060, 720}, std::move(store), folder.claim(),
                       folder.data()};
    window = open_main_window(std::move(state), app);
    ASSERT_NE(window, nullptr);
    window->resize(1060, 720);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    settle();
    Workspace& workspace = window->workspace();
    workspace.selection().select_note(id, fs::canonical(file));
    settle();

    for (const HostileText& hostile : hostile_texts()) {
        SCOPED_TRACE(hostile.what);
        ASSERT_TRUE(set_alias_and_icon(workspace.store(), id, hostile.text, std::nullopt));
        workspace.set_status_line(hostile.text);
        window->view().refresh();
        settle();

        auto* status = window->findChild<QLabel*>(QStringLiteral("status-line"));
        expect_outside_label(status, hostile, false, "status line");
        expect_outside_announced(status, hostile, false, "status line");

        // Every note title the window shows: the sidebar's row and the
        // note's header.
        int titles = 0;
        for (ElidedLabel* title : window->findChildren<ElidedLabel*>(QStringLiteral("note-title"))) {
            if (!title->isVisible() || !title->full_text().contains(to_qstring(hostile.kept.substr(0, 4)))) continue;
            ++titles;
            // Cut to the row's width: what stands of the text is checked
            // here, the whole text below.
            HostileText cut = hostile;
            cut.kept.clear();
            expect_outside_label(title, cut, true, "note title");
            expect_outside_form(title->full_text(), hostile, true, "note title");
        }
        EXPECT_GE(titles, 1) << "no note title shows the name";
        int rows = 0;
        for (ListRow* row : window->findChildren<ListRow*>()) {
            if (!row->isVisible() || !row->accessibleName().contains(to_qstring(hostile.kept.substr(0, 4)))) continue;
            ++rows;
            expect_outside_announced(row, hostile, true, "sidebar row");
        }
        EXPECT_GE(rows, 1) << "no row is announced with the name";
    }
}

}  // namespace
