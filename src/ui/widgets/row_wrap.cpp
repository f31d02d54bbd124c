#include "ui/widgets/row_wrap.hpp"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextOption>

#include "ui/text.hpp"

namespace dovu::ui {

namespace {

bool long_word_in(const QString& text) { return has_long_word(QStringView(text)); }

}  // namespace

bool wraps_anywhere(const QTextDocument& document) {
    return document.defaultTextOption().wrapMode() == QTextOption::WrapAnywhere;
}

void set_wraps_anywhere(QTextDocument& document, bool anywhere) {
    if (wraps_anywhere(document) == anywhere) return;
    QTextOption option = document.defaultTextOption();
    option.setWrapMode(anywhere ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere);
    document.setDefaultTextOption(option);
}

void prepare_insertion(QTextDocument& document, const QString& text) {
    if (!wraps_anywhere(document) && long_word_in(text)) set_wraps_anywhere(document, true);
}

void follow_long_words(QTextDocument& document, int position, int added) {
    // A word is never longer than its line (a block of the document). While
    // the rows break anywhere, every line is looked at until a long word is
    // found; otherwise only the lines the change wrote can have made one.
    const bool anywhere = wraps_anywhere(document);
    QTextBlock block = anywhere ? document.begin() : document.findBlock(position);
    const QTextBlock last = anywhere ? document.lastBlock() : document.findBlock(position + added);
    bool found = false;
    for (; block.isValid() && !found; block = block.next()) {
        found = long_word_in(block.text());
        if (block == last) break;
    }
    set_wraps_anywhere(document, found);
}

}  // namespace dovu::ui
