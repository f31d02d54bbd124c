// A block input's UTF-8 text followed one document change at a time: after
// typing, pasting, replacing selections, undo and redo it is byte for byte
// what converting the document's whole plain text gives, every reported
// change describes the two texts exactly, and offsets convert as a scan of
// the whole text would.

#include "ui/editor/text_mirror.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QMimeData>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>

#include <functional>
#include <string>
#include <vector>

#include "ui/text.hpp"
#include "ui_fixture.hpp"

using namespace dovu;
using namespace dovu::ui;

namespace {

// Runs scripted edits on a real text edit while a mirror follows them, and collects what goes
// wrong. Each document change reaches the lambda connected in the constructor, which has the
// mirror follow it and checks the reported byte range against the text kept from the previous
// change. A case's edits only drive the widget; the test then reads the collected faults and
// compares the final text and its offsets.
struct Mirrored {
    QTextEdit edit;
    TextMirror mirror;
    std::string before;
    std::vector<std::string> faults;

    explicit Mirrored(const std::string& text) {
        edit.setAcceptRichText(false);
        edit.setPlainText(to_qstring(text));
        // The mirror starts from the original string and the document together, since loading may
        // have changed the line breaks. Connecting only after this keeps the load itself from
        // being reported as an edit.
        mirror.reset(text, *edit.document());
        before = mirror.text();
        QObject::connect(edit.document(), &QTextDocument::contentsChange, &edit, [this](int p, int r, int a) {
            const std::optional<editor::ChangedBytes> change = mirror.follow(*edit.document(), p, r, a);
            const std::string& now = mirror.text();
            // No reported change is accepted only when the text stayed the same.
            if (!change) {
                if (now != before) faults.push_back("a change was not reported");
            } else if (change->start > change->old_end || change->start > change->new_end ||
                       change->old_end > before.size() || change->new_end > now.size() ||
                       before.size() - change->old_end != now.size() - change->new_end ||
                       before.compare(0, change->start, now, 0, change->start) != 0 ||
                       before.compare(change->old_end, std::string::npos, now, change->new_end) != 0) {
                faults.push_back("the reported bytes do not describe the edit");
            }
            // A copy, because `now` refers to the mirror's own text, which the next change alters.
            before = now;
        });
    }
    QTextCursor cursor() const { return edit.textCursor(); }
    // Positions count UTF-16 units, as the document does. With an `anchor` the text between the
    // two is selected and the caret ends at `position`.
    void move_to(int position, int anchor = -1) {
        QTextCursor c = edit.textCursor();
        c.setPosition(anchor < 0 ? position : anchor);
        if (anchor >= 0) c.setPosition(position, QTextCursor::KeepAnchor);
        edit.setTextCursor(c);
    }
};

struct MirrorCase {
    const char* name;
    std::string text;
    std::function<void(Mirrored&)> edits;
};

void paste(Mirrored& m, const QString& text) {
    // Not deleted here: the clipboard takes ownership.
    auto* data = new QMimeData;
    data->setText(text);
    QApplication::clipboard()->setMimeData(data);
    m.edit.paste();
}

}  // namespace

TEST(TextMirror, FollowsEveryKindOfEditExactly) {
    dovu::testing::qt_app();
    const std::vector<MirrorCase> cases = {
        {"typing in the middle of a long text", std::string(2000, 'a') + "\nint main() {\n  return 0;\n}\n",
         [](Mirrored& m) {
             // Just before the "m" of "main": 2000 letters, a line break and "int " come first.
             m.move_to(2005);
             QTest::keyClicks(&m.edit, QStringLiteral("xyz"));
             QTest::keyClick(&m.edit, Qt::Key_Backspace);
             QTest::keyClick(&m.edit, Qt::Key_Return);
             QTest::keyClick(&m.edit, Qt::Key_Delete);
         }},
        {"Korean and emoji, then Backspace over a surrogate pair", "가나다\n라마",
         [](Mirrored& m) {
             m.move_to(2);
             m.edit.textCursor().insertText(QStringLiteral("한글😀"));
             // The emoji is two UTF-16 units but four UTF-8 bytes, and one Backspace removes it
             // whole.
             QTest::keyClick(&m.edit, Qt::Key_Backspace);
             QTest::keyClick(&m.edit, Qt::Key_Left);
             QTest::keyClick(&m.edit, Qt::Key_Delete);
         }},
        {"one character replacing one that shares its first bytes", "각\n",
         [](Mirrored& m) {
             // Both syllables start with the bytes EA B0 and differ only in the third, so the
             // texts first differ inside a character.
             m.move_to(1, 0);
             m.edit.textCursor().insertText(QStringLiteral("갂"));
         }},
        {"a paste of many lines over a selection across lines", "one\ntwo\nthree\nfour",
         [](Mirrored& m) {
             // Selects from the "e" of "one" through the "th" of "three", so the paste removes two
             // line breaks while bringing in its own, one of them a CR LF.
             m.move_to(10, 2);
             paste(m, QStringLiteral("A\nB\r\nC\n\nD"));
             m.move_to(0);
             paste(m, QStringLiteral("x\ty"));
         }},
        {"undo and redo of a paste and of typing", "alpha\nbeta\ngamma",
         [](Mirrored& m) {
             m.move_to(6);
             paste(m, QStringLiteral("1\n2\n3\n"));
             QTest::keyClicks(&m.edit, QStringLiteral("zz"));
             m.edit.undo();
             m.edit.undo();
             m.edit.redo();
             // Counted with the six pasted characters back in: 16 is the end of "beta", so the
             // selection spans several lines.
             m.move_to(0, 16);
             QTest::keyClick(&m.edit, Qt::Key_Backspace);
             m.edit.undo();
         }},
        {"line separators and no-break spaces", "a b",
         [](Mirrored& m) {
             m.move_to(1);
             // The document keeps these characters, but its plain text gives a newline and a
             // space: one byte each instead of three and two.
             m.edit.textCursor().insertText(QString(QChar::LineSeparator) + QChar(QChar::Nbsp) + u'q');
             m.move_to(0);
             QTest::keyClick(&m.edit, Qt::Key_Return, Qt::ShiftModifier);
             m.edit.undo();
         }},
        {"a text the document changes on loading (CR LF)", "one\r\ntwo\rthree",
         [](Mirrored& m) {
             // The string has 14 bytes, but the document holds 13 characters, CR LF being one
             // break. The edits fall right before that break.
             m.move_to(3);
             QTest::keyClicks(&m.edit, QStringLiteral("!"));
             QTest::keyClicks(&m.edit, QStringLiteral("?"));
         }},
        {"a format change reports every character and changes none", "int x;\nint y;",
         [](Mirrored& m) {
             QTextCursor all(m.edit.document());
             all.select(QTextCursor::Document);
             QTextBlockFormat format;
             format.setLineHeight(30, QTextBlockFormat::FixedHeight);
             // The document signals this like an edit, though no character differs.
             all.mergeBlockFormat(format);
             m.move_to(6);
             QTest::keyClicks(&m.edit, QStringLiteral(" // y"));
         }},
        {"everything selected and replaced, then the document emptied", "a\nb\nc",
         [](Mirrored& m) {
             m.edit.selectAll();
             QTest::keyClicks(&m.edit, QStringLiteral("new"));
             m.edit.selectAll();
             QTest::keyClick(&m.edit, Qt::Key_Delete);
             // An input method's commit inserts text without a key press, here two bytes into an
             // emptied document.
             QInputMethodEvent commit;
             commit.setCommitString(QStringLiteral("\u00e9"));
             QCoreApplication::sendEvent(&m.edit, &commit);
             m.edit.undo();
         }},
    };
    for (const MirrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        Mirrored m(c.text);
        c.edits(m);
        EXPECT_EQ(m.faults, std::vector<std::string>{});
        const QString plain = m.edit.toPlainText();
        EXPECT_EQ(m.mirror.text(), to_utf8(plain));
        // Offsets convert as a scan of the whole text does, on every line.
        const std::string& text = m.mirror.text();
        // Runs through `plain.size()` so that the end of the text is checked too.
        for (int position = 0; position <= plain.size(); ++position) {
            // Between the halves of a surrogate pair there is no character boundary to convert.
            if (position > 0 && position < plain.size() && plain.at(position).isLowSurrogate()) continue;
            const std::size_t offset = utf8_offset(plain, position);
            ASSERT_EQ(m.mirror.byte_offset(*m.edit.document(), position), offset) << position;
            ASSERT_EQ(m.mirror.position(*m.edit.document(), offset), utf16_offset(text, offset)) << position;
        }
    }
}
