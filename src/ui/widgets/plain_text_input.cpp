#include "ui/widgets/plain_text_input.hpp"

#include "ui/paste.hpp"

namespace dovu::ui {

bool PlainTextInput::canInsertFromMimeData(const QMimeData* source) const {
    return can_paste_text(source, PasteInto::lines);
}

void PlainTextInput::insertFromMimeData(const QMimeData* source) {
    if (isReadOnly()) return;
    const PastedText pasted = pasted_text(source, PasteInto::lines);
    if (pasted.too_long) {
        say_paste_refused(*this, kMaxPastedUnits);
        emit paste_refused();
    }
    if (pasted.text) {
        textCursor().insertText(*pasted.text);
        ensureCursorVisible();
    }
}

}  // namespace dovu::ui
