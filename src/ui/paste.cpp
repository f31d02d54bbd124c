#include "ui/paste.hpp"

#include <QMimeData>
#include <QTextDocumentFragment>

namespace dovu::ui {

std::optional<QString> pasted_text(const QMimeData* source) {
    if (source == nullptr || source->formats().isEmpty()) return std::nullopt;
    if (source->hasText()) {
        QString text = source->text();
        if (!text.isEmpty()) return text;
    }
    if (source->hasHtml()) {
        QString text = QTextDocumentFragment::fromHtml(source->html()).toPlainText();
        if (!text.isEmpty()) return text;
    }
    return std::nullopt;
}

bool can_paste_text(const QMimeData* source) {
    if (source == nullptr || source->formats().isEmpty()) return false;
    return (source->hasText() && !source->text().isEmpty()) || source->hasHtml();
}

}  // namespace dovu::ui
