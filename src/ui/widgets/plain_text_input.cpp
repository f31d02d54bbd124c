#include "ui/widgets/plain_text_input.hpp"

#include "ui/paste.hpp"

namespace dovu::ui {

bool PlainTextInput::canInsertFromMimeData(const QMimeData* source) const { return can_paste_text(source); }

void PlainTextInput::insertFromMimeData(const QMimeData* source) {
    if (isReadOnly()) return;
    const PastedText pasted = pasted_text(source);
    if (pasted.too_long) emit paste_refused();
    if (pasted.text) {
        textCursor().insertText(*pasted.text);
        ensureCursorVisible();
    }
}

}  // namespace dovu::ui
