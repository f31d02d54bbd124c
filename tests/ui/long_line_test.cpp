// A line without a break opportunity, pasted, opened or typed into: Qt's
// word wrap measures such a word to its end again for every row it fills
// (time growing with the square of its length), so an input whose text holds
// one breaks its rows anywhere, and it does so before the text is laid out.
// Lines of ordinary words keep wrapping at word boundaries.

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QMimeData>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <memory>
#include <string>
#include <vector>

#include "editor/editor.hpp"
#include "editor/long_words.hpp"
#include "platform/temp_folder.hpp"
#include "ui/comments/comment_input_edit.hpp"
#include "ui/editor/qt_block_input.hpp"
#include "ui/editor/row_gutter.hpp"
#include "ui/editor/text_pieces.hpp"
#include "ui/text.hpp"
#include "ui/widgets/row_wrap.hpp"
#include "shown_editor.hpp"
#include "ui_fixture.hpp"

namespace long_line_test {

using namespace dovu;
using namespace dovu::ui;
using Kind = TextStyle::Kind;

namespace {

// Long enough to need breaking inside, short enough that a pass of Qt's word
// wrap over it takes a moment only.
const QString kLongWord = QString(5000, QLatin1Char('w'));

QString prose(int length) {
    QString text;
    while (text.size() < length) text += QStringLiteral("wwwwwwwwww ");
    return text;
}

// The wrap mode of every pass Qt lays the document out in.
struct LayoutPasses {
    std::vector<QTextOption::WrapMode> modes;
    QMetaObject::Connection connection;
    explicit LayoutPasses(QTextDocument& document) {
        connection = QObject::connect(document.documentLayout(), &QAbstractTextDocumentLayout::update, [this, &document] {
            modes.push_back(document.defaultTextOption().wrapMode());
        });
    }
    ~LayoutPasses() { QObject::disconnect(connection); }
    bool all_anywhere() const {
        return std::ranges::all_of(modes, [](QTextOption::WrapMode m) { return m == QTextOption::WrapAnywhere; });
    }
};

// Whether some row of the document ends inside a word (between two letters).
bool breaks_inside_a_word(const QTextDocument& document) {
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QString text = block.text();
        QTextLayout* layout = block.layout();
        for (int r = 0; r + 1 < layout->lineCount(); ++r) {
            const int end = layout->lineAt(r).textStart() + layout->lineAt(r).textLength();
            if (end > 0 && end < text.size() && !text.at(end - 1).isSpace() && !text.at(end).isSpace()) return true;
        }
    }
    return false;
}

// Whether some row of the document ends between two Latin letters (Qt may
// end one between two CJK characters or two emoji of a run of them).
bool breaks_an_english_word(const QTextDocument& document) {
    const auto latin = [](QChar c) { return c.unicode() < 0x80 && c.isLetter(); };
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QString text = block.text();
        QTextLayout* layout = block.layout();
        for (int r = 0; r + 1 < layout->lineCount(); ++r) {
            const int end = layout->lineAt(r).textStart() + layout->lineAt(r).textLength();
            if (end > 0 && end < text.size() && latin(text.at(end - 1)) && latin(text.at(end))) return true;
        }
    }
    return false;
}

struct LongLine : ::testing::Test {
    dovu::testing::TempFolder files;
    dovu::testing::ShownEditor shown;

    void SetUp() override { dovu::testing::qt_app(); }
    void TearDown() override {
        QGuiApplication::clipboard()->clear();
        shown.close_editor();
    }
    void show_text(const std::string& text) {
        ASSERT_NO_FATAL_FAILURE(shown.show_editor({new_text_block(TextStyle(Kind::Paragraph), text, {}, {})},
                                                  files / "attachments", QSize(700, 400)));
        shown.editor->place_caret(0, text.size());
        dovu::testing::settle_events();
        ASSERT_NE(edit(), nullptr);
    }
    BlockTextEdit* edit() { return static_cast<QtBlockInput*>(shown.editor->blocks().at(0).input.get())->widget(); }
    std::string stored() { return shown.editor->blocks().at(0).block.as_text()->text; }
    void paste(QWidget* into, const QString& text) {
        auto* data = new QMimeData;
        data->setText(text);
        QGuiApplication::clipboard()->setMimeData(data);
        into->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(into, Qt::Key_V, Qt::ControlModifier);
        dovu::testing::settle_events();
    }
};

TEST_F(LongLine, ALongWordPastedIntoABlockIsLaidOutBreakingAnywhereAndStored) {
    struct Case {
        const char* name;
        QString pasted;
        bool anywhere;
    };
    const std::vector<Case> cases{
        {"one word of 5,000 letters", kLongWord, true},
        {"5,000 characters of Hebrew without a space", QString(5000, QChar(0x05d0)), true},
        {"5,000 characters of short words", prose(5000), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(show_text("ab"));
        const LayoutPasses passes(*edit()->document());
        paste(edit(), c.pasted);
        QTest::keyClicks(edit(), QStringLiteral("ENDMARK"));
        dovu::testing::settle_events();
        EXPECT_EQ(stored(), "ab" + to_utf8(c.pasted) + "ENDMARK");
        EXPECT_EQ(wraps_anywhere(*edit()->document()), c.anywhere);
        EXPECT_FALSE(passes.modes.empty());
        if (c.anywhere) EXPECT_TRUE(passes.all_anywhere()) << "a pass ran wrapping at words over the long word";
        else EXPECT_FALSE(breaks_inside_a_word(*edit()->document()));
    }
}

// A stored note that holds such a line is laid out breaking anywhere from
// its first pass; the mode follows the text as it is edited, undone and
// redone.
TEST_F(LongLine, TheModeFollowsTheTextFromOpeningThroughEditsAndUndo) {
    ASSERT_NO_FATAL_FAILURE(show_text("ab " + to_utf8(kLongWord)));
    EXPECT_TRUE(wraps_anywhere(*edit()->document()));
    EXPECT_GT(edit()->document()->begin().layout()->lineCount(), 1);

    // Cut down to short words: the rows wrap at words again.
    edit()->selectAll();
    QTest::keyClicks(edit(), QStringLiteral("ab cd"));
    dovu::testing::settle_events();
    EXPECT_EQ(stored(), "ab cd");
    EXPECT_FALSE(wraps_anywhere(*edit()->document()));

    // Undo brings the long word back, laid out breaking anywhere.
    {
        const LayoutPasses passes(*edit()->document());
        for (int i = 0; i < 8 && stored() != "ab " + to_utf8(kLongWord); ++i) {
            QTest::keyClick(edit(), Qt::Key_Z, Qt::ControlModifier);
            dovu::testing::settle_events();
        }
        EXPECT_EQ(stored(), "ab " + to_utf8(kLongWord));
        EXPECT_TRUE(wraps_anywhere(*edit()->document()));
    }

    // Typing a word longer than the limit key by key switches at the key
    // that makes it long.
    ASSERT_NO_FATAL_FAILURE(show_text("ab " + std::string(editor::kLongestWrappedWord - 1, 'w')));
    EXPECT_FALSE(wraps_anywhere(*edit()->document()));
    QTest::keyClicks(edit(), QStringLiteral("w"));
    dovu::testing::settle_events();
    EXPECT_FALSE(wraps_anywhere(*edit()->document()));
    QTest::keyClicks(edit(), QStringLiteral("w"));
    dovu::testing::settle_events();
    EXPECT_TRUE(wraps_anywhere(*edit()->document()));
}

// The long-word rule counts characters, whatever their script and however
// many bytes or UTF-16 units each takes, on every path a text comes in by:
// opening, typing and pasting. A paragraph holding a run of 342 Chinese
// characters (1,026 bytes), 400 Hangul syllables or 257 emoji (514 UTF-16
// units) keeps wrapping its English words whole; one of 1,025 characters
// breaks anywhere.
TEST_F(LongLine, TheLongWordRuleCountsCharactersInEveryScript) {
    const auto run = [](const char* character, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += character;
        return out;
    };
    const int limit = static_cast<int>(editor::kLongestWrappedWord);
    struct Case {
        const char* name;
        std::string word;
        bool anywhere;
    };
    const std::vector<Case> cases{
        {"342 Chinese characters", run("\u4e2d", 342), false},
        {"400 Hangul syllables", run("\ud55c", 400), false},
        {"257 emoji", run("\U0001F600", 257), false},
        {"1,024 emoji", run("\U0001F600", limit), false},
        {"1,025 Chinese characters", run("\u4e2d", limit + 1), true},
        {"1,025 emoji", run("\U0001F600", limit + 1), true},
    };
    const std::string words = to_utf8(prose(600));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Opened.
        ASSERT_NO_FATAL_FAILURE(show_text(words + c.word + " " + words));
        EXPECT_EQ(wraps_anywhere(*edit()->document()), c.anywhere) << "opened";
        // Typed into: keys just after the word (the edit meets it).
        QTextCursor cursor = edit()->textCursor();
        cursor.setPosition(to_qstring(words + c.word).size());
        edit()->setTextCursor(cursor);
        QTest::keyClicks(edit(), QStringLiteral(" x"));
        dovu::testing::settle_events();
        EXPECT_EQ(stored(), words + c.word + " x " + words);
        EXPECT_EQ(wraps_anywhere(*edit()->document()), c.anywhere) << "typed into";
        if (!c.anywhere) {
            EXPECT_FALSE(breaks_an_english_word(*edit()->document())) << "typed into";
        }
        // Pasted between English words.
        ASSERT_NO_FATAL_FAILURE(show_text(words));
        paste(edit(), to_qstring(c.word + " " + words));
        EXPECT_EQ(stored(), words + c.word + " " + words);
        EXPECT_EQ(wraps_anywhere(*edit()->document()), c.anywhere) << "pasted";
        // Into a plain-text input (the comment composer).
        CommentInputEdit composer(nullptr);
        composer.resize(400, 80);
        composer.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&composer));
        QApplication::setActiveWindow(&composer);
        paste(&composer, to_qstring(words + c.word + " " + words));
        EXPECT_EQ(wraps_anywhere(*composer.document()), c.anywhere) << "pasted into the composer";
    }
}

// Each pass over a long line costs its length: a new width of the editor lays
// a block's text out once (the row gives the document its width; the
// widget's own resize does not lay it out again at the same width).
TEST_F(LongLine, ANewWidthLaysTheTextOutOnce) {
    ASSERT_NO_FATAL_FAILURE(show_text(to_utf8(kLongWord)));
    const int rows = edit()->document()->begin().layout()->lineCount();
    const LayoutPasses passes(*edit()->document());
    shown.view->resize(shown.view->width() - 120, shown.view->height());
    shown.view->render_now();
    dovu::testing::settle_events();
    EXPECT_GT(edit()->document()->begin().layout()->lineCount(), rows);
    EXPECT_EQ(passes.modes.size(), 1u);
}

TEST_F(LongLine, TheCommentComposerBreaksALongPastedWordAnywhere) {
    CommentInputEdit composer(nullptr);
    composer.resize(400, 80);
    composer.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&composer));
    QApplication::setActiveWindow(&composer);
    const LayoutPasses passes(*composer.document());
    paste(&composer, kLongWord);
    EXPECT_EQ(composer.toPlainText(), kLongWord);
    EXPECT_TRUE(wraps_anywhere(*composer.document()));
    EXPECT_TRUE(passes.all_anywhere());
    composer.setPlainText(prose(3000));
    EXPECT_FALSE(wraps_anywhere(*composer.document()));
    composer.setPlainText(QStringLiteral("ab\n") + kLongWord);
    EXPECT_TRUE(wraps_anywhere(*composer.document()));
}

// The pills under #tags are looked for only in the rows inside the band
// being painted: a long line full of tags costs its visible rows, not all.
TEST_F(LongLine, OnlyTheRowsInsideTheBandGetPills) {
    std::string text;
    while (text.size() < 20000) text += "#tag ";
    ASSERT_NO_FATAL_FAILURE(show_text(text));
    QTextDocument& document = *edit()->document();
    const QTextLayout* layout = document.begin().layout();
    ASSERT_GT(layout->lineCount(), 20);
    const QTextLine first = layout->lineAt(0);
    const std::vector<PaintQuad> quads = edit()->painter().quads(document, edit()->owner()->mirror(), 0, first.height() - 1);
    ASSERT_FALSE(quads.empty());
    for (const PaintQuad& quad : quads) EXPECT_LT(quad.rect.top(), first.y() + first.height());
    // The row holds its own tags only.
    EXPECT_LE(quads.size(), static_cast<std::size_t>(first.textLength() / 5 + 1));
}

// A line longer than two pieces is held in pieces (see text_pieces.hpp): the
// paragraph a key lands in is never longer than that, and the pieces put
// together are the text, whatever its characters.
struct Pieces {
    std::string text;  // the pieces put together, joins left out
    int longest = 0;
    int joins = 0;
    bool empty_piece = false;
    bool splits_a_character = false;  // a join inside a grapheme cluster
};

Pieces pieces_of(const QTextDocument& document) {
    Pieces out;
    // The line being put together and where its joins stand in it.
    QString line;
    std::vector<int> joins;
    const auto end_line = [&] {
        const std::vector<int> clusters = grapheme_boundaries(line);
        for (const int join : joins)
            if (!std::ranges::binary_search(clusters, join)) out.splits_a_character = true;
        line.clear();
        joins.clear();
    };
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QString text = block.text();
        out.longest = std::max(out.longest, static_cast<int>(text.size()));
        if (is_joined(block)) {
            ++out.joins;
            if (text.isEmpty() || block.previous().text().isEmpty()) out.empty_piece = true;
            joins.push_back(static_cast<int>(line.size()));
        } else if (block != document.begin()) {
            out.text += '\n';
            end_line();
        }
        line += text;
        out.text += to_utf8(text);
    }
    end_line();
    return out;
}

int join_position(const QTextDocument& document, int index = 0) {
    int k = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        if (is_joined(block) && k++ == index) return block.position();
    return -1;
}

// Where two long texts part ("" when they are the same), short enough to read.
std::string differs(const std::string& got, const std::string& want) {
    if (got == want) return "";
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    const std::size_t from = at < 8 ? 0 : at - 8;
    return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size()) + ", first difference at " +
           std::to_string(at) + ": \"" + got.substr(from, 16) + "\" instead of \"" + want.substr(from, 16) + "\"";
}

std::string repeat(std::string_view unit, std::size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += unit;
    return out;
}

TEST_F(LongLine, ALongLineIsHeldInPiecesThatMakeUpItsTextExactly) {
    struct Case {
        const char* name;
        std::string text;
        int longest = 2 * kPieceUnits;  // the longest piece allowed
    };
    const std::vector<Case> cases{
        {"one word of 30,000 letters", std::string(30000, 'w')},
        {"30,000 characters of short words", to_utf8(prose(30000))},
        {"emoji (surrogate pairs)", repeat("\xF0\x9F\x98\x80", 60000)},
        {"letters with combining accents", repeat("e\xCC\x81", 45000)},
        // Where each piece would end without regard to characters, in the
        // middle of a surrogate pair: "x" puts every pair off by one.
        {"x and 10,000 emoji", "x" + repeat("\xF0\x9F\x98\x80", 40000)},
        // A cluster longer than the look around a piece's end.
        {"e with 200 combining accents across a piece's end",
         std::string(4000, 'w') + "e" + repeat("\xCC\x81", 400) + std::string(9000, 'w')},
        {"e with 20,000 combining accents, longer than a piece",
         std::string(100, 'w') + "e" + repeat("\xCC\x81", 40000) + std::string(9000, 'w'), 20001},
        {"flags (pairs of regional indicators) after an odd one",
         "\xF0\x9F\x87\xB0" + repeat("\xF0\x9F\x87\xB0\xF0\x9F\x87\xB7", 40000)},
        {"Hebrew without a space", repeat("\xD7\x90", 60000)},
        {"a long line between two short ones", "ab\n" + std::string(20000, 'w') + "\ncd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(show_text(c.text));
        const Pieces pieces = pieces_of(*edit()->document());
        EXPECT_GT(pieces.joins, 1);
        EXPECT_LE(pieces.longest, c.longest);
        EXPECT_FALSE(pieces.empty_piece);
        EXPECT_FALSE(pieces.splits_a_character);
        EXPECT_EQ(differs(pieces.text, c.text), "");
        // Typing goes into one piece and the text stays whole.
        QTest::keyClicks(edit(), QStringLiteral("END"));
        dovu::testing::settle_events();
        EXPECT_EQ(differs(stored(), c.text + "END"), "");
        EXPECT_EQ(differs(pieces_of(*edit()->document()).text, c.text + "END"), "");
    }
    // Words are not cut where a space is near.
    ASSERT_NO_FATAL_FAILURE(show_text(to_utf8(prose(30000))));
    for (QTextBlock block = edit()->document()->begin(); block.isValid(); block = block.next()) {
        if (is_joined(block.next())) {
            EXPECT_TRUE(block.text().endsWith(u' ')) << block.blockNumber();
        }
    }
    // A short line is one paragraph, as before.
    ASSERT_NO_FATAL_FAILURE(show_text(std::string(2 * kPieceUnits, 'w')));
    EXPECT_EQ(edit()->document()->blockCount(), 1);
}

// A paste into a piece that is full already makes a join where the paste
// begins, unless what it begins with belongs to the character before it:
// combining marks stay with their letter.
TEST_F(LongLine, APasteIntoAFullPieceJoinsOnlyBetweenClusters) {
    struct Case {
        const char* name;
        QString pasted;
    };
    const std::vector<Case> cases{
        {"words", QString(9000, QLatin1Char('w'))},
        {"combining accents, then letters", QString(3, QChar(0x0301)) + QString(9000, QLatin1Char('w'))},
        {"only combining accents", QString(9000, QChar(0x0301))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One paragraph of 5,000 letters, longer than a piece, shorter than two.
        ASSERT_NO_FATAL_FAILURE(show_text(std::string(5000, 'e')));
        ASSERT_EQ(edit()->document()->blockCount(), 1);
        paste(edit(), c.pasted);
        EXPECT_EQ(differs(stored(), std::string(5000, 'e') + to_utf8(c.pasted)), "");
        const Pieces pieces = pieces_of(*edit()->document());
        EXPECT_FALSE(pieces.splits_a_character);
        EXPECT_FALSE(pieces.empty_piece);
        EXPECT_EQ(differs(pieces.text, stored()), "");
        // Laid out, the block is left alone: a piece that is one cluster is
        // not made again and again.
        const int revision = edit()->document()->revision();
        dovu::testing::settle_events();
        EXPECT_EQ(edit()->document()->revision(), revision) << "the pieces were made again with nothing typed";
    }
}

// Each key that moves or edits at a join acts on the text as it would in
// one paragraph; undo and redo bring the text and its pieces back.
TEST_F(LongLine, KeysAtAJoinActOnTheTextAsInOneParagraph) {
    // A line before the long one: a line break redone into a block of one
    // line would make blocks of its lines.
    const std::string text = "top\n" + repeat("0123456789", 20000);
    struct Case {
        const char* name;
        bool at_piece_start;  // the caret at the joined piece's start, or at the end of the one before
        std::function<void(QWidget*)> keys;
        std::function<std::string(std::size_t join)> expected;
    };
    const auto keys = [](std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> list) {
        return [list](QWidget* w) {
            for (const auto& [key, modifiers] : list) QTest::keyClick(w, key, modifiers);
        };
    };
    const std::vector<Case> cases{
        {"Backspace at a piece's start deletes the character before", true, keys({{Qt::Key_Backspace, {}}}),
         [&](std::size_t j) { return std::string(text).erase(j - 1, 1); }},
        {"Delete at a piece's end deletes the character after", false, keys({{Qt::Key_Delete, {}}}),
         [&](std::size_t j) { return std::string(text).erase(j, 1); }},
        {"Right from a piece's end steps over one character", false,
         keys({{Qt::Key_Right, {}}, {Qt::Key_X, {}}}), [&](std::size_t j) { return std::string(text).insert(j + 1, "x"); }},
        {"Left from a piece's start steps over one character", true,
         keys({{Qt::Key_Left, {}}, {Qt::Key_X, {}}}), [&](std::size_t j) { return std::string(text).insert(j - 1, "x"); }},
        {"Shift+Right selects one character across the join", false,
         keys({{Qt::Key_Left, {}}, {Qt::Key_Right, Qt::ShiftModifier}, {Qt::Key_Right, Qt::ShiftModifier},
               {Qt::Key_X, {}}}),
         [&](std::size_t j) { return std::string(text).replace(j - 1, 2, "x"); }},
        {"Shift+Enter in a piece is a line break", true,
         keys({{Qt::Key_Right, {}}, {Qt::Key_Return, Qt::ShiftModifier}}),
         [&](std::size_t j) { return std::string(text).insert(j + 1, "\n"); }},
        {"Shift+Enter at a join is a line break", true, keys({{Qt::Key_Return, Qt::ShiftModifier}}),
         [&](std::size_t j) { return std::string(text).insert(j, "\n"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(show_text(text));
        QTextDocument& document = *edit()->document();
        const int join = join_position(document);
        ASSERT_GT(join, 0);
        const std::size_t j = edit()->owner()->mirror().byte_offset(document, join);
        QTextCursor cursor(&document);
        cursor.setPosition(c.at_piece_start ? join : join - 1);
        edit()->setTextCursor(cursor);
        c.keys(edit());
        dovu::testing::settle_events();
        const std::string expected = c.expected(j);
        EXPECT_EQ(differs(stored(), expected), "");
        EXPECT_EQ(differs(pieces_of(document).text, expected), "");
        EXPECT_LE(pieces_of(document).longest, 2 * kPieceUnits);
        EXPECT_FALSE(pieces_of(document).empty_piece) << "an empty row where the text has none";
        for (int i = 0; i < 6 && stored() != text; ++i) QTest::keyClick(edit(), Qt::Key_Z, Qt::ControlModifier);
        dovu::testing::settle_events();
        EXPECT_EQ(differs(stored(), text), "") << "undo";
        EXPECT_EQ(differs(pieces_of(document).text, text), "");
        for (int i = 0; i < 6 && stored() != expected; ++i)
            QTest::keyClick(edit(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        dovu::testing::settle_events();
        EXPECT_EQ(differs(stored(), expected), "") << "redo";
        EXPECT_EQ(differs(pieces_of(document).text, expected), "");
    }
}

// A piece emptied by a deletion takes its join with it (no empty row in the
// line); a copy across joins is the text; a line break committed by an input
// method is one in the text.
TEST_F(LongLine, DeletingCopyingAndComposingAcrossPiecesKeepTheText) {
    const std::string text = "top\n" + repeat("abcdefghij", 30000);
    ASSERT_NO_FATAL_FAILURE(show_text(text));
    QTextDocument& document = *edit()->document();
    const TextMirror& mirror = edit()->owner()->mirror();

    // The whole second piece selected and deleted.
    const int first = join_position(document, 0);
    const int second = join_position(document, 1);
    const std::size_t from = mirror.byte_offset(document, first);
    const std::size_t to = mirror.byte_offset(document, second);
    QTextCursor cursor(&document);
    cursor.setPosition(first);
    cursor.setPosition(second - 1, QTextCursor::KeepAnchor);
    edit()->setTextCursor(cursor);
    QTest::keyClick(edit(), Qt::Key_Backspace);
    dovu::testing::settle_events();
    std::string expected = std::string(text).erase(from, to - from);
    EXPECT_EQ(differs(stored(), expected), "");
    EXPECT_FALSE(pieces_of(document).empty_piece);
    EXPECT_EQ(differs(pieces_of(document).text, expected), "");

    // A copy of six characters around a join.
    const int join = join_position(document, 0);
    const std::size_t at = mirror.byte_offset(document, join);
    cursor.setPosition(join - 4);
    cursor.setPosition(join + 3, QTextCursor::KeepAnchor);
    edit()->setTextCursor(cursor);
    edit()->copy();
    EXPECT_EQ(to_utf8(QGuiApplication::clipboard()->text()), expected.substr(at - 3, 6));

    // An input method commits two lines inside a piece.
    cursor.setPosition(join + 1);
    edit()->setTextCursor(cursor);
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("P\nQ"));
    QApplication::sendEvent(edit(), &commit);
    dovu::testing::settle_events();
    expected.insert(at + 1, "P\nQ");
    EXPECT_EQ(differs(stored(), expected), "");
    EXPECT_EQ(differs(pieces_of(document).text, expected), "");
}

// A paste of a long line is laid in pieces as it comes in, and undone whole.
TEST_F(LongLine, APastedLongLineComesInPiecesAndIsUndoneWhole) {
    ASSERT_NO_FATAL_FAILURE(show_text("top\nab"));
    paste(edit(), QString(200000, QLatin1Char('w')) + QStringLiteral("\ncd"));
    const std::string pasted = "top\nab" + std::string(200000, 'w') + "\ncd";
    EXPECT_EQ(differs(stored(), pasted), "");
    const Pieces pieces = pieces_of(*edit()->document());
    EXPECT_EQ(differs(pieces.text, pasted), "");
    EXPECT_LE(pieces.longest, 2 * kPieceUnits);
    QTest::keyClick(edit(), Qt::Key_Z, Qt::ControlModifier);
    dovu::testing::settle_events();
    EXPECT_EQ(differs(stored(), "top\nab"), "");
    EXPECT_EQ(edit()->document()->blockCount(), 2);
}

// A selection through a line in pieces draws the marker of a line break
// after the line's last piece, not after each piece.
TEST_F(LongLine, ASelectionMarksLineBreaksAndNotJoins) {
    const std::string text = "top\n" + std::string(20000, 'w') + "\nend";
    ASSERT_NO_FATAL_FAILURE(show_text(text));
    QTextDocument& document = *edit()->document();
    PaintSetup setup = edit()->painter().setup();
    setup.selection = std::pair<std::size_t, std::size_t>{0, text.size()};
    setup.selection_continues = false;
    edit()->painter().set_setup(setup);
    const std::vector<PaintQuad> quads =
        edit()->painter().quads(document, edit()->owner()->mirror(), 0, document.size().height());
    std::vector<bool> marked;  // for each paragraph, whether a quad reaches past its last row's end
    std::vector<bool> breaks;  // whether a line break follows it
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QTextLine row = block.layout()->lineAt(block.layout()->lineCount() - 1);
        const QPointF origin = document.documentLayout()->blockBoundingRect(block).topLeft();
        const double end = origin.x() + row.cursorToX(row.textStart() + row.textLength());
        const double top = origin.y() + row.y();
        marked.push_back(std::ranges::any_of(
            quads, [&](const PaintQuad& q) { return std::abs(q.rect.top() - top) < 0.5 && q.rect.right() > end + 1; }));
        breaks.push_back(block.next().isValid() && !is_joined(block.next()));
    }
    ASSERT_GT(marked.size(), 4u);
    EXPECT_EQ(marked, breaks);
}

// Qt gives a paragraph that an edit removed from its start the mark of the
// paragraph after it: a deletion from a line's start into its second piece,
// or from a piece's start into the next line, keeps the separator before it
// what it was, whether the key is Qt's own (typing over) or the editor's.
TEST_F(LongLine, ADeletionFromAParagraphsStartKeepsTheSeparatorBeforeIt) {
    const std::string text = "top\n" + repeat("0123456789", 20000) + "\nend";
    struct Case {
        const char* name;
        std::function<std::pair<int, int>(const QTextDocument&)> range;
        Qt::Key key;
        std::string typed;
    };
    const auto line_into_piece = [](const QTextDocument& d) { return std::pair{4, join_position(d) + 10}; };
    const auto piece_into_line = [](const QTextDocument& d) {
        return std::pair{join_position(d, 1), d.lastBlock().position() + 1};
    };
    const std::vector<Case> cases{
        {"a line's start into its second piece, Backspace", line_into_piece, Qt::Key_Backspace, ""},
        {"a line's start into its second piece, typed over", line_into_piece, Qt::Key_X, "x"},
        {"a piece's start into the next line, Backspace", piece_into_line, Qt::Key_Backspace, ""},
        {"a piece's start into the next line, typed over", piece_into_line, Qt::Key_X, "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(show_text(text));
        QTextDocument& document = *edit()->document();
        const auto [from, to] = c.range(document);
        const std::size_t start = edit()->owner()->mirror().byte_offset(document, from);
        const std::size_t end = edit()->owner()->mirror().byte_offset(document, to);
        QTextCursor cursor(&document);
        cursor.setPosition(from);
        cursor.setPosition(to, QTextCursor::KeepAnchor);
        edit()->setTextCursor(cursor);
        QTest::keyClick(edit(), c.key);
        dovu::testing::settle_events();
        const std::string expected = std::string(text).replace(start, end - start, c.typed);
        EXPECT_EQ(differs(stored(), expected), "");
        EXPECT_EQ(differs(pieces_of(document).text, expected), "");
        for (int i = 0; i < 4 && stored() != text; ++i) QTest::keyClick(edit(), Qt::Key_Z, Qt::ControlModifier);
        dovu::testing::settle_events();
        EXPECT_EQ(differs(stored(), text), "") << "undo";
        EXPECT_EQ(differs(pieces_of(document).text, text), "") << "undo";
        for (int i = 0; i < 4 && stored() != expected; ++i)
            QTest::keyClick(edit(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        dovu::testing::settle_events();
        EXPECT_EQ(differs(stored(), expected), "") << "redo";
        EXPECT_EQ(differs(pieces_of(document).text, expected), "") << "redo";
    }
}

// Random edits in a line in pieces, many of them at its joins: after each,
// the stored text, the input's copy and the pieces put together agree, and
// the caret's byte offset is where the pieces put together have it.
TEST_F(LongLine, RandomEditsAtTheJoinsKeepEveryCopyOfTheTextInStep) {
    ASSERT_NO_FATAL_FAILURE(show_text("top\n" + repeat("0123456789 abcdefghij", 30000) + "\nend"));
    QTextDocument& document = *edit()->document();
    std::uint32_t seed = 20261224;
    const auto next = [&seed](std::uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    const std::pair<Qt::Key, Qt::KeyboardModifiers> keys[] = {
        {Qt::Key_Backspace, {}},
        {Qt::Key_Delete, {}},
        {Qt::Key_Left, {}},
        {Qt::Key_Right, {}},
        {Qt::Key_Left, Qt::ShiftModifier},
        {Qt::Key_Right, Qt::ShiftModifier},
        {Qt::Key_Backspace, Qt::ControlModifier},
        {Qt::Key_Delete, Qt::ControlModifier},
        {Qt::Key_Right, Qt::ControlModifier},
        {Qt::Key_Return, Qt::ShiftModifier},
        {Qt::Key_Z, Qt::ControlModifier},
        {Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier},
        {Qt::Key_Q, {}},
    };
    for (int step = 0; step < 400; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        // The caret at a join (either side of it) or anywhere.
        QTextCursor cursor = edit()->textCursor();
        if (next(3) == 0) {
            std::vector<int> joins;
            for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
                if (is_joined(block)) joins.push_back(block.position());
            if (!joins.empty()) cursor.setPosition(joins[next(static_cast<std::uint32_t>(joins.size()))] - (int)next(2));
        } else if (next(4) == 0) {
            cursor.setPosition(static_cast<int>(next(static_cast<std::uint32_t>(document.characterCount() - 1))));
        }
        edit()->setTextCursor(cursor);
        switch (next(10)) {
            case 0:
                paste(edit(), next(4) == 0 ? QString(10000, QLatin1Char('p')) : QStringLiteral("x\ny"));
                break;
            default: {
                const auto& [key, modifiers] = keys[next(std::size(keys))];
                QTest::keyClick(edit(), key, modifiers);
                break;
            }
        }
        dovu::testing::settle_events();
        const Pieces pieces = pieces_of(document);
        const std::string& mirrored = edit()->owner()->mirror().text();
        ASSERT_EQ(differs(mirrored, pieces.text), "");
        ASSERT_EQ(differs(stored(), pieces.text), "");
        // The caret's offset: the bytes of the pieces before it.
        const QTextCursor now = edit()->textCursor();
        std::size_t bytes = 0;
        for (QTextBlock block = document.begin(); block.isValid() && block.position() <= now.position();
             block = block.next()) {
            if (block != document.begin() && !is_joined(block)) ++bytes;
            const int upto = std::min(now.position() - block.position(), block.length() - 1);
            bytes += to_utf8(block.text().left(upto)).size();
        }
        ASSERT_EQ(edit()->owner()->mirror().byte_offset(document, now.position()), bytes);
    }
}

// A Code block's line numbers count lines, not pieces.
TEST_F(LongLine, ALongCodeLineHasOneLineNumber) {
    const std::string text = std::string(20000, 'w') + "\nx";
    ASSERT_NO_FATAL_FAILURE(shown.show_editor({new_text_block(TextStyle(Kind::Code), text, {}, {})},
                                              files / "attachments", QSize(700, 400)));
    dovu::testing::settle_events();
    ASSERT_NE(edit(), nullptr);
    ASSERT_GT(pieces_of(*edit()->document()).joins, 0);
    const std::vector<GutterLine> lines = visible_lines_of(*edit(), edit()->y(), edit()->y() + edit()->height());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].line, 0u);
    EXPECT_EQ(lines[1].line, 1u);
}

}  // namespace

}  // namespace long_line_test
