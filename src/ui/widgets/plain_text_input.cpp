#include "ui/widgets/plain_text_input.hpp"

#include <QTextDocument>

#include "ui/paste.hpp"
#include "ui/widgets/row_wrap.hpp"

namespace dovu::ui {

PlainTextInput::PlainTextInput(QWidget* parent) : QPlainTextEdit(parent) {
    connect(document(), &QTextDocument::contentsChange, this,
            [this](int position, int, int added) { follow_long_words(*document(), position, added); });
}

bool PlainTextInput::canInsertFromMimeData(const QMimeData* source) const { return can_paste_text(source, PasteInto::lines); }

void PlainTextInput::insertFromMimeData(const QMimeData* source) {
    if (isReadOnly()) return;
    const PastedText pasted = pasted_text(source, PasteInto::lines);
    if (pasted.too_long) {
        say_paste_refused(*this, paste_refusal(kMaxPastedCharacters, false));
        emit paste_refused();
    }
    if (pasted.text) {
        prepare_insertion(*document(), *pasted.text);
        textCursor().insertText(*pasted.text);
        ensureCursorVisible();
    }
}

}  // namespace dovu::ui
