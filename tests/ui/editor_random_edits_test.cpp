// Random edits of a note holding long lines of every shape, into the real
// editor, as a person's accidents would make them: typing in several
// scripts, Markdown prefixes, the slash palette, editing keys, Enter and
// Shift+Enter, pastes and drops of long lines, undo and redo, the window
// made narrow and wide. Each step runs under a deadline (a layout that never
// ends fails it) and is checked against a model of the note's blocks; after
// each, every block on screen holds its text in pieces as the long-line
// rules say, breaks its rows as its words need, and fits its layout's page.
//
// A short run goes with every test run. DOVU_RANDOM_EDITS_SECONDS=N runs
// for N seconds instead, DOVU_RANDOM_EDITS_SEED=S from seed S (the seed is
// named in every failure).

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "document/markdown.hpp"
#include "editor/editor.hpp"
#include "editor/long_words.hpp"
#include "platform/temp_folder.hpp"
#include "ui/editor/qt_block_input.hpp"
#include "ui/editor/text_pieces.hpp"
#include "ui/text.hpp"
#include "ui/widgets/row_wrap.hpp"
#include "shown_editor.hpp"
#include "step_deadline.hpp"
#include "ui_fixture.hpp"
#include "utf8/utf8.hpp"

namespace editor_random_edits_test {

using namespace dovu;
using namespace dovu::ui;
using Kind = TextStyle::Kind;

namespace {

struct Rng {
    std::uint64_t state;
    std::uint64_t next() {
        state += 0x9e3779b97f4a7c15ull;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }
    bool one_in(std::size_t n) { return below(n) == 0; }
};

// Text of one shape, about `bytes` long. Letters and spaces only: no
// character that could make a Markdown prefix, a mention, a tag or the
// palette of the text around it.
std::string shape(std::size_t kind, std::size_t bytes, Rng& rng) {
    static const std::vector<std::vector<std::string>> kUnits = {
        {"lorem", "ipsum", "dolor", "sit", "amet", "consectetur", "adipiscing", "elit", " ", " "},  // words
        {"z", "q", "w"},                                                                           // one unbroken word
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA9"},
        {"e\xCC\x81", "a\xCC\x82\xCC\x83", "o\xCC\x88"},                                   // combining marks
        {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", " ", "\xD7\x90\xD7\x91"},                     // Hebrew words
        {"\xE6\x97\xA5", "\xE6\x9C\xAC", "\xE8\xAA\x9E", "\xE4\xB8\xAD"},                  // CJK, no spaces
        {"\xED\x95\x9C\xEA\xB8\x80", " ", "\xEC\x9E\x85\xEB\xA0\xA5"},                     // Hangul words
    };
    const std::vector<std::string>& units = kUnits[kind % kUnits.size()];
    std::string out = "a";
    while (out.size() < bytes) {
        const std::string& unit = units[rng.below(units.size())];
        if (unit == " " && (out.back() == ' ')) continue;
        out += unit;
    }
    return out;
}
constexpr std::size_t kShapes = 7;

struct ModelBlock {
    Kind kind;
    std::string text;
    bool operator==(const ModelBlock&) const = default;
};

std::string joined(const std::vector<ModelBlock>& blocks) {
    std::string out;
    for (std::size_t i = 0; i < blocks.size(); ++i) out += (i ? "\n" : "") + blocks[i].text;
    return out;
}

std::size_t char_start(const std::string& text, std::size_t at) {
    at = std::min(at, text.size());
    while (at > 0 && !utf8::is_char_boundary(text, at)) --at;
    return at;
}

// What a key does in the text as one paragraph would (a document without
// pieces): the text and the selection after it.
struct OneLine {
    std::string text;
    std::size_t anchor = 0;
    std::size_t head = 0;
};
enum class Key { Backspace, Delete, WordBack, WordOn };

OneLine as_one_line(const std::string& text, std::size_t anchor, std::size_t head, Key key) {
    QTextDocument document;
    document.setPlainText(to_qstring(text));
    QTextCursor cursor(&document);
    cursor.setPosition(utf16_offset(text, anchor));
    cursor.setPosition(utf16_offset(text, head), QTextCursor::KeepAnchor);
    if (cursor.hasSelection()) {
        cursor.removeSelectedText();
    } else if (key == Key::Backspace) {
        cursor.deletePreviousChar();
    } else if (key == Key::Delete) {
        cursor.deleteChar();
    } else {
        cursor.movePosition(key == Key::WordBack ? QTextCursor::PreviousWord : QTextCursor::NextWord,
                            QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    const QString now = document.toPlainText();
    return {to_utf8(now), utf8_offset(now, 0, cursor.anchor()), utf8_offset(now, 0, cursor.position())};
}

// The blocks a text with line breaks in a block that had none becomes.
std::vector<ModelBlock> split_lines(Kind kind, const std::string& text) {
    Kind continuation = Kind::Paragraph;
    if (kind == Kind::Bullet || kind == Kind::Numbered) continuation = kind;
    std::vector<ModelBlock> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t nl = text.find('\n', start);
        const std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        out.push_back({out.empty() ? kind : continuation, line});
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return out;
}

int env_number(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

struct RandomEdits : ::testing::Test {
    dovu::testing::TempFolder files;
    dovu::testing::ShownEditor shown;
    dovu::testing::StepDeadline deadline{std::chrono::seconds(60)};
    std::vector<ModelBlock> model;
    // The texts each input held while it had the focus, for undo.
    std::map<const void*, std::vector<std::string>> histories;
    std::size_t typed_units = 0;

    void SetUp() override { dovu::testing::qt_app(); }
    void TearDown() override {
        QGuiApplication::clipboard()->clear();
        shown.close_editor();
    }

    editor::Editor& editor() { return *shown.editor; }
    QtBlockInput* input(std::size_t i) { return static_cast<QtBlockInput*>(editor().blocks().at(i).input.get()); }
    std::vector<ModelBlock> on_screen() {
        std::vector<ModelBlock> out;
        for (const editor::EditorBlock& b : editor().blocks()) out.push_back({b.block.as_text()->style.kind, b.block.as_text()->text});
        return out;
    }
    std::optional<std::size_t> focused() { return editor().focused_block_index(); }

    void remember_focused() {
        const auto f = focused();
        if (!f) return;
        std::vector<std::string>& history = histories[input(*f)];
        const std::string& text = model.at(*f).text;
        if (history.empty() || history.back() != text) history.push_back(text);
    }

    // Every block with a widget: its pieces make up its text, a line longer
    // than two pieces is held in pieces, the rows break as the words need,
    // and the text fits its layout's page.
    void check_layouts(const std::string& step) {
        for (std::size_t i = 0; i < editor().blocks().size(); ++i) {
            QtBlockInput* in = input(i);
            BlockTextEdit* edit = in->widget();
            if (edit == nullptr) continue;
            SCOPED_TRACE(step + ", block " + std::to_string(i));
            const QTextDocument& document = *edit->document();
            std::string pieces;
            qsizetype line_units = 0;
            for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
                const QString text = block.text();
                const bool joined = is_joined(block);
                if (block != document.begin() && !joined) pieces += '\n';
                if (!joined) line_units = 0;
                line_units += text.size();
                pieces += to_utf8(text);
                ASSERT_LE(text.size(), 2 * kPieceUnits + static_cast<qsizetype>(typed_units))
                    << "a paragraph of the document longer than a piece may grow";
                if (joined) {
                    ASSERT_TRUE(block != document.begin()) << "the first paragraph marked as a piece of a line before it";
                    ASSERT_FALSE(text.isEmpty() || block.previous().text().isEmpty()) << "an empty piece";
                    ASSERT_FALSE(text.front().isLowSurrogate()) << "a join inside a surrogate pair";
                }
            }
            ASSERT_EQ(pieces, in->current_text()) << "the input's copy of its text";
            ASSERT_EQ(pieces, editor().blocks()[i].block.as_text()->text) << "the block's text";
            ASSERT_EQ(wraps_anywhere(document), editor::has_long_word(in->current_text()));
            const double height = document.size().height();
            ASSERT_GT(document.pageSize().height(), height) << "a text taller than its layout's page";
            ASSERT_LT(height, 16'777'215.0);
        }
    }

    void expect_model(const std::string& step) {
        const std::vector<ModelBlock> now = on_screen();
        ASSERT_EQ(now.size(), model.size()) << step;
        for (std::size_t i = 0; i < now.size(); ++i) {
            ASSERT_EQ(static_cast<int>(now[i].kind), static_cast<int>(model[i].kind)) << step << ", block " << i;
            ASSERT_TRUE(now[i].text == model[i].text)
                << step << ", block " << i << ": " << now[i].text.size() << " bytes instead of " << model[i].text.size();
        }
    }

    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    }
    // Typed character by character, each as one key event (a surrogate
    // pair as one, as a keyboard sends it).
    void type(const std::string& text) {
        const QString q = to_qstring(text);
        for (qsizetype i = 0; i < q.size(); ++i) {
            const qsizetype n = q.at(i).isHighSurrogate() && i + 1 < q.size() ? 2 : 1;
            QTest::sendKeyEvent(QTest::Click, QApplication::focusWidget(), Qt::Key_unknown, q.mid(i, n), Qt::NoModifier);
            i += n - 1;
        }
        typed_units += static_cast<std::size_t>(q.size());
    }
    editor::InputSelection selection(std::size_t i) { return input(i)->selection(); }

    // Text replacing the selection of block f, as a paste or a drop makes
    // it: a block without line breaks gets a block for each line.
    void insert_into_model(std::size_t f, std::size_t from, std::size_t to, const std::string& text) {
        ModelBlock& block = model[f];
        std::string now = block.text;
        now.replace(from, to - from, text);
        if (block.kind != Kind::Code && block.text.find('\n') == std::string::npos && now.find('\n') != std::string::npos) {
            const std::vector<ModelBlock> lines = split_lines(block.kind, now);
            model.erase(model.begin() + static_cast<std::ptrdiff_t>(f));
            model.insert(model.begin() + static_cast<std::ptrdiff_t>(f), lines.begin(), lines.end());
        } else {
            block.text = std::move(now);
        }
    }

    // One random step on the note; returns its name.
    std::string step(Rng& rng) {
        const std::size_t n = model.size();
        std::size_t f = focused().value_or(rng.below(n));
        const auto place = [&](std::size_t block) {
            const std::string& text = model[block].text;
            std::size_t at = 0;
            switch (rng.below(4)) {
                case 0: at = text.size(); break;
                case 1: at = 0; break;
                default: {
                    // Near a join of the pieces or anywhere.
                    BlockTextEdit* edit = input(block)->widget();
                    std::vector<std::size_t> joins;
                    if (edit != nullptr)
                        for (QTextBlock b = edit->document()->begin(); b.isValid(); b = b.next())
                            if (is_joined(b))
                                joins.push_back(input(block)->mirror().byte_offset(*edit->document(), b.position()));
                    at = !joins.empty() && rng.one_in(2)
                             ? joins[rng.below(joins.size())] + rng.below(9) - std::min<std::size_t>(4, joins.front())
                             : rng.below(text.size() + 1);
                }
            }
            editor().place_caret(block, char_start(text, at));
            dovu::testing::settle_events();
        };
        const std::size_t what = rng.below(100);
        if (what < 12 || !focused()) {
            f = rng.below(n);
            place(f);
            return "caret into block " + std::to_string(f);
        }
        const editor::InputSelection sel = selection(f);
        ModelBlock& block = model[f];
        if (what < 30) {
            static const char* kTyped[] = {"abc", "hello world ", "\xED\x95\x9C\xEA\xB8\x80 ", "\xF0\x9F\x98\x80",
                                           "\xD7\xA9\xD7\x9C", "\xE6\x97\xA5\xE6\x9C\xAC", "e\xCC\x81", " "};
            const std::string typed = kTyped[rng.below(std::size(kTyped))];
            type(typed);
            block.text.replace(sel.start(), sel.end() - sel.start(), typed);
            return "typed into block " + std::to_string(f);
        }
        if (what < 38) {
            // Shift+Left or Right a few times: a selection the next step acts
            // on (inside the block: at its edge the selection goes on into
            // the next block).
            if (sel.head < 40 || sel.head + 40 > block.text.size()) return "no selection";
            const Qt::Key arrow = rng.one_in(2) ? Qt::Key_Left : Qt::Key_Right;
            for (std::size_t k = 1 + rng.below(6); k > 0; --k) key(arrow, Qt::ShiftModifier);
            return "a selection in block " + std::to_string(f);
        }
        if (what < 46) {
            // Ctrl+Backspace or Ctrl+Delete: a word of the line, across its joins.
            const bool back = rng.one_in(2);
            key(back ? Qt::Key_Backspace : Qt::Key_Delete, Qt::ControlModifier);
            block.text = as_one_line(block.text, sel.anchor, sel.head, back ? Key::WordBack : Key::WordOn).text;
            return std::string(back ? "Ctrl+Backspace" : "Ctrl+Delete") + " in block " + std::to_string(f);
        }
        if (what < 56) {
            const bool back = rng.one_in(2);
            key(back ? Qt::Key_Backspace : Qt::Key_Delete);
            const bool edge = sel.empty() && (back ? sel.head == 0 : sel.head == block.text.size());
            if (!edge) {
                block.text = as_one_line(block.text, sel.anchor, sel.head, back ? Key::Backspace : Key::Delete).text;
            } else if (back && block.kind != Kind::Paragraph) {
                block.kind = Kind::Paragraph;
            } else {
                // At the edge the block joins its neighbour.
                const std::size_t a = back ? f - 1 : f;
                if ((back && f == 0) || (!back && f + 1 >= n)) return "an edge key in block " + std::to_string(f);
                const bool refused = model[a].kind != Kind::Code && model[a + 1].kind == Kind::Code &&
                                     model[a + 1].text.find('\n') != std::string::npos;
                if (!refused) {
                    model[a].text += model[a + 1].text;
                    model.erase(model.begin() + static_cast<std::ptrdiff_t>(a + 1));
                }
            }
            return std::string(back ? "Backspace" : "Delete") + " in block " + std::to_string(f);
        }
        if (what < 60) {
            const bool shift = rng.one_in(2) || block.kind == Kind::Code;
            if (block.kind == Kind::Code && sel.end() == block.text.size()) return "no Enter at a code block's end";
            if (!shift && block.kind != Kind::Paragraph && block.kind != Kind::Heading1 && block.kind != Kind::Quote)
                return "no Enter in a list";
            key(Qt::Key_Return, shift ? Qt::ShiftModifier : Qt::NoModifier);
            if (shift) {
                block.text.replace(sel.start(), sel.end() - sel.start(), "\n");
            } else {
                const ModelBlock after{Kind::Paragraph, block.text.substr(sel.end())};
                block.text.resize(sel.start());
                model.insert(model.begin() + static_cast<std::ptrdiff_t>(f + 1), after);
            }
            return std::string(shift ? "Shift+Enter" : "Enter") + " in block " + std::to_string(f);
        }
        if (what < 69) {
            // A paste of a long line (or lines) of some shape, or a drop of one.
            std::string text = shape(rng.below(kShapes), rng.one_in(3) ? 20000 + rng.below(20000) : 1 + rng.below(300), rng);
            if (rng.one_in(4)) text += "\n" + shape(rng.below(kShapes), 1 + rng.below(9000), rng);
            auto* data = new QMimeData;
            data->setText(to_qstring(text));
            BlockTextEdit* edit = input(f)->widget();
            if (rng.one_in(3) && edit != nullptr) {
                const QPoint at(static_cast<int>(rng.below(static_cast<std::size_t>(std::max(1, edit->width())))),
                                static_cast<int>(rng.below(static_cast<std::size_t>(std::min(std::max(1, edit->height()), 400)))));
                const std::size_t offset = input(f)->mirror().byte_offset(*edit->document(), edit->cursorForPosition(at).position());
                QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
                QApplication::sendEvent(edit->viewport(), &enter);
                QDragMoveEvent move(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
                QApplication::sendEvent(edit->viewport(), &move);
                QDropEvent drop(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
                QApplication::sendEvent(edit->viewport(), &drop);
                delete data;
                insert_into_model(f, offset, offset, text);
                return "a drop into block " + std::to_string(f);
            }
            QGuiApplication::clipboard()->setMimeData(data);
            key(Qt::Key_V, Qt::ControlModifier);
            insert_into_model(f, sel.start(), sel.end(), text);
            return "a paste into block " + std::to_string(f);
        }
        if (what < 74) {
            // A Markdown prefix typed at the start of a Paragraph.
            if (block.kind != Kind::Paragraph || block.text.find('\n') != std::string::npos ||
                (!block.text.empty() && block.text.front() == ' '))
                return "no prefix";
            static const std::pair<const char*, Kind> kPrefixes[] = {
                {"# ", Kind::Heading1}, {"> ", Kind::Quote}, {"- ", Kind::Bullet}, {"1. ", Kind::Numbered}};
            const auto& [prefix, kind] = kPrefixes[rng.below(std::size(kPrefixes))];
            editor().place_caret(f, 0);
            dovu::testing::settle_events();
            type(prefix);
            block.kind = kind;
            return std::string("the prefix \"") + prefix + "\" in block " + std::to_string(f);
        }
        if (what < 78) {
            // The slash palette: a style chosen, or the palette closed.
            if (block.kind == Kind::Code || !sel.empty() || (sel.head > 0 && block.text[sel.head - 1] != ' '))
                return "no palette";
            type("/");
            dovu::testing::settle_events();
            if (editor().palette() == nullptr) {
                block.text.insert(sel.head, "/");
                return "a slash typed";
            }
            static const std::pair<const char*, Kind> kChoices[] = {{"quote", Kind::Quote}, {"code", Kind::Code}};
            if (rng.one_in(3)) {
                key(Qt::Key_Escape);
                return "the palette closed";
            }
            const auto& [query, kind] = kChoices[rng.below(std::size(kChoices))];
            type(query);
            key(Qt::Key_Return);
            block.kind = kind;
            return std::string("the palette's ") + query + " for block " + std::to_string(f);
        }
        if (what < 90) {
            const bool redo = rng.one_in(3);
            remember_focused();
            const std::vector<std::string> history = histories[input(f)];
            const std::vector<ModelBlock> before = model;
            key(Qt::Key_Z, redo ? Qt::ControlModifier | Qt::ShiftModifier : Qt::ControlModifier);
            dovu::testing::settle_events();
            // The block holds one of its earlier texts; a line break brought
            // back into a block of one line gives a block for each line.
            const std::string now = joined(on_screen());
            bool known = false;
            for (const std::string& text : history) {
                std::vector<ModelBlock> with = before;
                with[f].text = text;
                known = known || joined(with) == now;
            }
            EXPECT_TRUE(known) << (redo ? "redo" : "undo") << " gave a text the block never held";
            model = on_screen();
            return std::string(redo ? "redo" : "undo") + " in block " + std::to_string(f);
        }
        static const int kWidths[] = {110, 160, 320, 700, 1100};
        const int width = kWidths[rng.below(std::size(kWidths))];
        shown.view->resize(width, shown.view->height());
        return "the window " + std::to_string(width) + " px wide";
    }
};

// A deletion across a join puts two pieces into one paragraph: one around
// every join would make the whole line one again. Each such edit lays the
// paragraph out in pieces again, and undo gives the text back whole.
TEST_F(RandomEdits, DeletionsAcrossEveryJoinKeepTheLineInPieces) {
    const std::string text = std::string(60000, 'w');
    ASSERT_NO_FATAL_FAILURE(shown.show_editor({new_text_block(TextStyle(Kind::Paragraph), text, {}, {})},
                                              files / "attachments", QSize(700, 600)));
    editor().place_caret(0, 0);
    dovu::testing::settle_events();
    BlockTextEdit* edit = input(0)->widget();
    ASSERT_NE(edit, nullptr);
    QTextDocument& document = *edit->document();
    std::string expected = text;
    for (int round = 0; round < 30; ++round) {
        std::vector<int> joins;
        for (QTextBlock b = document.begin(); b.isValid(); b = b.next())
            if (is_joined(b)) joins.push_back(b.position());
        if (joins.empty()) break;
        const int join = joins[static_cast<std::size_t>(round) % joins.size()];
        QTextCursor cursor(&document);
        cursor.setPosition(join - 2);
        cursor.setPosition(join + 2, QTextCursor::KeepAnchor);
        edit->setTextCursor(cursor);
        QTest::keyClick(edit, round % 2 == 0 ? Qt::Key_Delete : Qt::Key_Backspace);
        dovu::testing::settle_events();
        expected.erase(0, 3);
        model = {{Kind::Paragraph, expected}};
        ASSERT_NO_FATAL_FAILURE(expect_model("deletion " + std::to_string(round)));
        ASSERT_NO_FATAL_FAILURE(check_layouts("deletion " + std::to_string(round)));
    }
    // From the line's start into a later piece: the first paragraph is no
    // piece of a line before it (Qt gives it the mark of the one it ends in).
    {
        int second = -1;
        int seen = 0;
        for (QTextBlock b = document.begin(); b.isValid(); b = b.next())
            if (is_joined(b) && ++seen == 2) second = b.position();
        ASSERT_GT(second, 0);
        QTextCursor cursor(&document);
        cursor.setPosition(second + 5, QTextCursor::KeepAnchor);
        edit->setTextCursor(cursor);
        const std::size_t cut = input(0)->mirror().byte_offset(document, second + 5);
        QTest::keyClick(edit, Qt::Key_Delete);
        dovu::testing::settle_events();
        expected.erase(0, cut);
        model = {{Kind::Paragraph, expected}};
        ASSERT_NO_FATAL_FAILURE(expect_model("deletion from the start"));
        ASSERT_NO_FATAL_FAILURE(check_layouts("deletion from the start"));
        EXPECT_FALSE(is_joined(document.begin()));
    }
    for (int i = 0; i < 40 && on_screen().at(0).text != text; ++i) {
        QTest::keyClick(edit, Qt::Key_Z, Qt::ControlModifier);
        dovu::testing::settle_events();
    }
    model = {{Kind::Paragraph, text}};
    ASSERT_NO_FATAL_FAILURE(expect_model("undone"));
    ASSERT_NO_FATAL_FAILURE(check_layouts("undone"));
}

// Enter anywhere in a long line, in its first piece or a later one or at a
// join, breaks the line there: the block splits into two with the text on
// either side; Shift+Enter puts the line break into the block's text.
TEST_F(RandomEdits, ReturnInAnyPieceBreaksTheLineThere) {
    std::string text;
    while (text.size() < 30000) text += "lorem ipsum dolorsitamet ";
    struct Case {
        const char* name;
        Kind kind;
        int piece;   // the paragraph of the document the caret goes into
        int inside;  // characters after its start
        bool shift;
    };
    // In a Code block Enter is the input's own line break.
    const std::vector<Case> cases{
        {"Enter in the first piece", Kind::Paragraph, 0, 100, false},
        {"Enter in the third piece", Kind::Paragraph, 2, 100, false},
        {"Enter at the third piece's start", Kind::Paragraph, 2, 0, false},
        {"Shift+Enter in the third piece", Kind::Paragraph, 2, 100, true},
        {"Shift+Enter in the last piece", Kind::Paragraph, -1, 10, true},
        {"Enter in the first piece of a code line", Kind::Code, 0, 100, true},
        {"Enter in the third piece of a code line", Kind::Code, 2, 100, true},
        {"Enter at a code line's third piece's start", Kind::Code, 2, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(shown.show_editor({new_text_block(TextStyle(c.kind), text, {}, {})},
                                                  files / "attachments", QSize(700, 600)));
        editor().place_caret(0, 0);
        dovu::testing::settle_events();
        BlockTextEdit* edit = input(0)->widget();
        ASSERT_NE(edit, nullptr);
        QTextDocument& document = *edit->document();
        ASSERT_GT(document.blockCount(), 3);
        const QTextBlock piece = c.piece < 0 ? document.lastBlock() : document.findBlockByNumber(c.piece);
        QTextCursor cursor(&document);
        cursor.setPosition(piece.position() + c.inside);
        edit->setTextCursor(cursor);
        const std::size_t at = input(0)->mirror().byte_offset(document, cursor.position());
        const bool code = c.kind == Kind::Code;
        QTest::keyClick(edit, Qt::Key_Return, c.shift && !code ? Qt::ShiftModifier : Qt::NoModifier);
        dovu::testing::settle_events();
        if (c.shift)
            model = {{c.kind, std::string(text).insert(at, "\n")}};
        else
            model = {{Kind::Paragraph, text.substr(0, at)}, {Kind::Paragraph, text.substr(at)}};
        ASSERT_NO_FATAL_FAILURE(expect_model(c.name));
        ASSERT_NO_FATAL_FAILURE(check_layouts(c.name));
    }
}

// A line's whole first piece deleted: the line keeps the line break before
// it (the empty piece's join goes, not the line break).
TEST_F(RandomEdits, DeletingALinesFirstPieceKeepsItsLineBreak) {
    const std::string text = "top\n" + std::string(30000, 'w');
    for (const char* how : {"Delete", "Backspace", "a cut"}) {
        SCOPED_TRACE(how);
        ASSERT_NO_FATAL_FAILURE(shown.show_editor({new_text_block(TextStyle(Kind::Paragraph), text, {}, {})},
                                                  files / "attachments", QSize(700, 600)));
        editor().place_caret(0, 0);
        dovu::testing::settle_events();
        BlockTextEdit* edit = input(0)->widget();
        ASSERT_NE(edit, nullptr);
        QTextDocument& document = *edit->document();
        const QTextBlock line = document.findBlockByNumber(1);
        ASSERT_TRUE(is_joined(line.next()));
        QTextCursor cursor(&document);
        cursor.setPosition(line.position());
        cursor.setPosition(line.position() + line.length() - 1, QTextCursor::KeepAnchor);
        edit->setTextCursor(cursor);
        const int removed = line.length() - 1;
        if (std::string_view(how) == "a cut")
            edit->cut();
        else
            QTest::keyClick(edit, std::string_view(how) == "Delete" ? Qt::Key_Delete : Qt::Key_Backspace);
        dovu::testing::settle_events();
        model = {{Kind::Paragraph, "top\n" + std::string(30000 - static_cast<std::size_t>(removed), 'w')}};
        ASSERT_NO_FATAL_FAILURE(expect_model(how));
        ASSERT_NO_FATAL_FAILURE(check_layouts(how));
    }
}

// Undo brings back exactly the paragraphs an edit at a join changed, each
// with its mark (a piece of the line before it or a line of its own), and
// redo the edit's: the text never gains a line break where a join was.
TEST_F(RandomEdits, UndoAndRedoBringBackEveryPiecesMark) {
    const std::string text = "top\n" + std::string(30000, 'w') + "\nend";
    struct Case {
        const char* name;
        std::function<void(BlockTextEdit*, QTextDocument&, int join)> edit;
    };
    const auto select = [](BlockTextEdit* edit, QTextDocument& document, int from, int to) {
        QTextCursor cursor(&document);
        cursor.setPosition(from);
        cursor.setPosition(to, QTextCursor::KeepAnchor);
        edit->setTextCursor(cursor);
    };
    const std::vector<Case> cases{
        {"Delete across a join", [&](BlockTextEdit* e, QTextDocument& d, int j) { select(e, d, j - 3, j + 3); QTest::keyClick(e, Qt::Key_Delete); }},
        {"typing over a selection across a join", [&](BlockTextEdit* e, QTextDocument& d, int j) { select(e, d, j - 3, j + 3); QTest::keyClick(e, Qt::Key_Q); }},
        {"a cut of a whole piece", [&](BlockTextEdit* e, QTextDocument& d, int j) { select(e, d, j, d.findBlock(j).position() + d.findBlock(j).length() - 1); e->cut(); }},
        {"Backspace at a join", [&](BlockTextEdit* e, QTextDocument& d, int j) { select(e, d, j, j); QTest::keyClick(e, Qt::Key_Backspace); }},
        {"Ctrl+Backspace in a piece", [&](BlockTextEdit* e, QTextDocument& d, int j) { select(e, d, j + 5, j + 5); QTest::keyClick(e, Qt::Key_Backspace, Qt::ControlModifier); }},
        {"Shift+Enter at a join", [&](BlockTextEdit* e, QTextDocument& d, int j) { select(e, d, j, j); QTest::keyClick(e, Qt::Key_Return, Qt::ShiftModifier); }},
        {"a paste of a long line into a piece", [&](BlockTextEdit* e, QTextDocument& d, int j) {
             select(e, d, j + 7, j + 7);
             auto* data = new QMimeData;
             data->setText(QString(20000, QLatin1Char('p')));
             QGuiApplication::clipboard()->setMimeData(data);
             QTest::keyClick(e, Qt::Key_V, Qt::ControlModifier);
         }},
    };
    // Each paragraph's length and mark.
    const auto shape_of = [](const QTextDocument& document) {
        std::vector<std::pair<int, bool>> out;
        for (QTextBlock b = document.begin(); b.isValid(); b = b.next()) out.emplace_back(b.length(), is_joined(b));
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(shown.show_editor({new_text_block(TextStyle(Kind::Paragraph), text, {}, {})},
                                                  files / "attachments", QSize(700, 600)));
        editor().place_caret(0, 0);
        dovu::testing::settle_events();
        BlockTextEdit* edit = input(0)->widget();
        ASSERT_NE(edit, nullptr);
        QTextDocument& document = *edit->document();
        const auto before = shape_of(document);
        const QTextBlock second = document.findBlockByNumber(2);
        ASSERT_TRUE(is_joined(second));
        c.edit(edit, document, second.position());
        dovu::testing::settle_events();
        ASSERT_NO_FATAL_FAILURE(check_layouts("edited"));
        const auto after = shape_of(document);
        const std::vector<ModelBlock> edited = on_screen();
        ASSERT_NE(edited.at(0).text, text);
        QTest::keyClick(edit, Qt::Key_Z, Qt::ControlModifier);
        dovu::testing::settle_events();
        model = {{Kind::Paragraph, text}};
        ASSERT_NO_FATAL_FAILURE(expect_model("undone"));
        ASSERT_NO_FATAL_FAILURE(check_layouts("undone"));
        EXPECT_EQ(shape_of(document), before) << "undone";
        QTest::keyClick(edit, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        dovu::testing::settle_events();
        model = edited;
        ASSERT_NO_FATAL_FAILURE(expect_model("redone"));
        ASSERT_NO_FATAL_FAILURE(check_layouts("redone"));
        EXPECT_EQ(shape_of(document), after) << "redone";
    }
}

TEST_F(RandomEdits, EveryStepKeepsTheTextThePiecesAndTheLayoutInStep) {
    const int seconds = env_number("DOVU_RANDOM_EDITS_SECONDS", 0);
    const std::uint64_t seed = static_cast<std::uint64_t>(env_number("DOVU_RANDOM_EDITS_SEED", 20261225));
    Rng rng{seed};
    const std::size_t size = seconds > 0 ? 40000 : 12000;
    model = {
        {Kind::Paragraph, "first"},
        {Kind::Paragraph, shape(0, size, rng)},
        {Kind::Heading1, shape(1, size, rng)},
        {Kind::Quote, shape(3, size, rng)},
        {Kind::Bullet, shape(2, size, rng)},
        {Kind::Paragraph, shape(4, size, rng)},
        {Kind::Paragraph, shape(5, size, rng)},
        {Kind::Numbered, shape(6, size, rng)},
        {Kind::Code, "def f\n" + shape(1, size, rng) + "\nend"},
        {Kind::Paragraph, "last"},
    };
    std::vector<Block> blocks;
    for (const ModelBlock& b : model) blocks.push_back(new_text_block(TextStyle(b.kind), b.text, {}, {}));
    deadline.run("opening the note", [&] {
        ASSERT_NO_FATAL_FAILURE(shown.show_editor(std::move(blocks), files / "attachments", QSize(700, 900)));
        editor().place_caret(1, 0);
        dovu::testing::settle_events();
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    const int steps = seconds > 0 ? 1'000'000 : 160;
    for (int s = 0; s < steps; ++s) {
        if (seconds > 0 && std::chrono::steady_clock::now() > until) break;
        std::string name;
        const std::string where = "seed " + std::to_string(seed) + ", step " + std::to_string(s);
        deadline.run(where, [&] {
            remember_focused();
            name = step(rng);
            shown.view->render_now();
            dovu::testing::settle_events();
        });
        SCOPED_TRACE(where + ": " + name);
        ASSERT_NO_FATAL_FAILURE(expect_model(name));
        ASSERT_NO_FATAL_FAILURE(check_layouts(name));
        if (HasFailure()) break;
    }
}

}  // namespace

}  // namespace editor_random_edits_test
