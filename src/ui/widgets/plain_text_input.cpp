#include "ui/widgets/plain_text_input.hpp"

#include "ui/paste.hpp"

namespace dovu::ui {

bool PlainTextInput::canInsertFromMimeData(const QMimeData* source) const { return can_paste_text(source); }

void PlainTextInput::insertFromMimeData(const QMimeData* source) {
    if (isReadOnly()) return;
    if (auto text = pasted_text(source)) {
        textCursor().insertText(*text);
        ensureCursorVisible();
    }
}

}  // namespace dovu::ui
