#include "ui/paste.hpp"

#include <QMimeData>
#include <QTextDocumentFragment>

namespace dovu::ui {

namespace {

PastedText bounded(QString text) {
    if (text.size() > kMaxPastedUnits) return {std::nullopt, true};
    return {std::move(text), false};
}

}  // namespace

PastedText pasted_text(const QMimeData* source) {
    if (source == nullptr || source->formats().isEmpty()) return {};
    if (source->hasText()) {
        QString text = source->text();
        if (!text.isEmpty()) return bounded(std::move(text));
    }
    if (source->hasHtml()) {
        const QString html = source->html();
        // Markup is longer than its text: HTML over the bound by several
        // times is not parsed at all.
        if (html.size() > 8 * kMaxPastedUnits) return {std::nullopt, true};
        QString text = QTextDocumentFragment::fromHtml(html).toPlainText();
        if (!text.isEmpty()) return bounded(std::move(text));
    }
    return {};
}

bool can_paste_text(const QMimeData* source) {
    if (source == nullptr || source->formats().isEmpty()) return false;
    return (source->hasText() && !source->text().isEmpty()) || source->hasHtml();
}

}  // namespace dovu::ui
