#pragma once
// One set of hostile texts, as a peer, a plug-in or a file name could bring
// them, and the checks of what a widget makes of one: drawn as plain text,
// no mnemonic, its direction controls inside an isolate, one line where one
// is meant, nothing lost after a NUL, and announced the same way.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QKeySequence>
#include <QLabel>
#include <QWidget>

#include <string>
#include <vector>

#include "ui/text.hpp"

namespace dovu::testing {

struct HostileText {
    std::string what;
    std::string text;
    // A text the check expects to see again in what is shown (the part
    // after a NUL, a word after the markup).
    std::string kept;
};

inline const std::string& hostile_nul() {
    static const std::string text("before\0after", 12);
    return text;
}

inline std::vector<HostileText> hostile_texts() {
    return {
        {"markup", "<b>Notes Helper</b><!--", "Notes Helper</b><!--"},
        {"ampersands", "&amp; & Save & &Close", "Save"},
        {"right-to-left override", "\xE2\x80\xAE" "Connected", "Connected"},
        {"stray isolate end", "\xE2\x81\xA9" "x\xE2\x80\xAE" "y", "y"},
        {"CR LF", "one\r\ntwo", "two"},
        {"escape", "a\x1b[31mred", "red"},
        {"NUL", hostile_nul(), "after"},
        {"a 200,000-character word", std::string(200000, 'w'), "wwww"},
        {"all at once", "<b>x</b><!-- & \xE2\x80\xAE" "rtl\r\n\x1b" + hostile_nul(), "rtl"},
    };
}

// Whether every embedding, override and isolate control of `text` lies
// inside an isolate (U+2066..U+2068 … U+2069) that is closed again, and no
// isolate closes one it did not open.
inline bool direction_contained(const QString& text) {
    int open = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == 0x2066 || u == 0x2067 || u == 0x2068) {
            ++open;
        } else if (u == 0x2069) {
            if (open == 0) return false;
            --open;
        } else if ((u >= 0x202A && u <= 0x202E) && open == 0) {
            return false;
        }
    }
    return open == 0;
}

// A control character (C0, DEL, C1) other than the line feed.
inline bool has_control(const QString& text) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != '\n' && u != '\t') || (u >= 0x7f && u <= 0x9f)) return true;
    }
    return false;
}

// The checks every shown form of a hostile text passes: `shown` is what
// the widget draws (mnemonics resolved) or announces.
inline void expect_outside_form(const QString& shown, const HostileText& hostile, bool one_line,
                                const std::string& where) {
    SCOPED_TRACE(where + ": " + hostile.what);
    EXPECT_FALSE(has_control(shown)) << "a control character is drawn as a box or cuts the text";
    EXPECT_TRUE(direction_contained(shown)) << "a direction control reaches the window's own text";
    if (one_line) {
        EXPECT_FALSE(shown.contains(u'\n')) << "one line was meant";
        EXPECT_LE(shown.size(), 2000) << "an overlong text is shown whole on one line";
    }
    EXPECT_TRUE(shown.contains(ui::to_qstring(hostile.kept.substr(0, 4)))) << "lost: " << hostile.kept;
}

// A label that shows a hostile text: plain text, no links, the text in its
// outside form; `whole` when the label shows the text alone.
inline void expect_outside_label(const QLabel* label, const HostileText& hostile, bool one_line,
                                 const std::string& where) {
    ASSERT_NE(label, nullptr) << where;
    EXPECT_EQ(label->textFormat(), Qt::PlainText) << where << ": " << hostile.what << " may be read as markup";
    EXPECT_FALSE(label->openExternalLinks()) << where;
    // A label with a buddy reads a mnemonic.
    if (label->buddy() != nullptr) {
        EXPECT_TRUE(QKeySequence::mnemonic(label->text()).isEmpty()) << where << ": a mnemonic";
    }
    expect_outside_form(label->text(), hostile, one_line, where);
}

// A button (or a row drawn as one) that shows a hostile text: no mnemonic,
// what it draws in its outside form.
inline void expect_outside_button(const QAbstractButton* button, const HostileText& hostile, bool one_line,
                                  const std::string& where) {
    ASSERT_NE(button, nullptr) << where;
    EXPECT_TRUE(QKeySequence::mnemonic(button->text()).isEmpty())
        << where << ": " << hostile.what << " makes a shortcut: " << button->text().toStdString();
    QString drawn = button->text();
    drawn.replace(QStringLiteral("&&"), QStringLiteral("&"));
    if (one_line) {
        expect_outside_form(drawn, hostile, true, where);
    } else {
        // A row of two lines of its own (a name and a label): each one line.
        for (const QString& line : drawn.split(u'\n')) expect_outside_form(line, hostile, true, where);
    }
}

// What a screen reader is told of the widget.
inline void expect_outside_announced(QWidget* widget, const HostileText& hostile, bool one_line,
                                     const std::string& where) {
    ASSERT_NE(widget, nullptr) << where;
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(widget);
    ASSERT_NE(node, nullptr) << where;
    expect_outside_form(node->text(QAccessible::Name), hostile, one_line, where + " (announced)");
}

}  // namespace dovu::testing
