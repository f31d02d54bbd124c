#include "ui/paste.hpp"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QStringList>
#include <QTextDocumentFragment>
#include <QToolTip>

#include <algorithm>
#include <string>

#include "i18n/i18n.hpp"
#include "ui/paths_from_window.hpp"
#include "ui/text.hpp"

namespace dovu::ui {

namespace {

struct Found {
    QString text;
    bool too_long = false;
};

bool has_plain_text(const QMimeData& source) {
    // hasText() is also true of a bare URL list, whose text() Qt makes of
    // the URLs decoded for display: the list has a rule of its own.
    return source.hasFormat(QStringLiteral("text/plain")) || source.hasFormat(QStringLiteral("text/plain;charset=utf-8"));
}

// The URLs of the list in `source`, one a line; a block leaves out the local
// files, which it took as images.
QString listed_url_text(const QMimeData& source, PasteInto into) {
    QStringList urls;
    for (const ListedUrl& entry : listed_urls(source)) {
        if (!entry.url || (into == PasteInto::block && entry.file)) continue;
        urls.push_back(*entry.url);
    }
    return urls.join(QLatin1Char('\n'));
}

// The text of HTML without its markup. Qt stands an object replacement
// character for each image (and other object) the HTML holds: none is text,
// and HTML whose only text they were, or white space between them, gives
// none.
QString html_text(const QString& html) {
    QString text = QTextDocumentFragment::fromHtml(html).toPlainText();
    if (text.contains(QChar::ObjectReplacementCharacter)) {
        text.remove(QChar::ObjectReplacementCharacter);
        if (text.trimmed().isEmpty()) text.clear();
    }
    return text;
}

Found found_text(const QMimeData& source, PasteInto into) {
    // A block that took the list's files has the rest of the list to insert;
    // the list's plain text and HTML name the same files.
    if (into != PasteInto::block) {
        if (has_plain_text(source)) {
            QString text = source.text();
            if (!text.isEmpty()) return {std::move(text)};
        }
        if (source.hasHtml()) {
            const QString html = source.html();
            // Markup is longer than its text: HTML over the bound by several
            // times is not parsed at all.
            if (html.size() > 8 * kMaxPastedCharacters) return {QString(), true};
            QString text = html_text(html);
            if (!text.isEmpty()) return {std::move(text)};
        }
    }
    if (source.hasFormat(QStringLiteral("text/uri-list"))) return {listed_url_text(source, into)};
    return {};
}

}  // namespace

PastedText pasted_text(const QMimeData* source, PasteInto into, qsizetype limit) {
    if (source == nullptr || source->formats().isEmpty()) return {};
    Found found = found_text(*source, into);
    // Beyond the longest bound of any input the text is not looked at again
    // (no character is more than two units).
    if (found.too_long || found.text.size() > 2 * kMaxPastedCharacters ||
        character_count(found.text) > kMaxPastedCharacters)
        return {std::nullopt, true};
    if (into == PasteInto::line) found.text = one_line(found.text);
    if (found.text.isEmpty()) return {};
    if (character_count(found.text) > limit) return {std::nullopt, true};
    return {std::move(found.text), false};
}

bool can_paste_text(const QMimeData* source, PasteInto into) {
    if (source == nullptr || source->formats().isEmpty()) return false;
    if (into != PasteInto::block) {
        if (has_plain_text(*source) && !source->text().isEmpty()) return true;
        if (source->hasHtml()) {
            const QString html = source->html();
            // Refused for its length, which the input says.
            if (html.size() > 8 * kMaxPastedCharacters || !html_text(html).isEmpty()) return true;
        }
    }
    return source->hasFormat(QStringLiteral("text/uri-list")) && !listed_url_text(*source, into).isEmpty();
}

QString one_line(const QString& text) {
    QString out;
    out.reserve(text.size());
    bool broken = false;
    for (const QChar c : text) {
        if (is_line_break(c.unicode())) {
            broken = !out.isEmpty();
            continue;
        }
        if (broken) out += QLatin1Char(' ');
        broken = false;
        out += c;
    }
    return out;
}

std::string PasteRefusal::text() const { return translate_with(key, {{"count", count}}); }

PasteRefusal paste_refusal(qsizetype room, bool room_left) {
    return {room_left ? "editor.the_pasted_text_is_too_long_for_the_field" : "editor.the_pasted_text_is_too_long",
            format_count(static_cast<std::uint64_t>(std::max<qsizetype>(0, room)))};
}

void say_paste_refused(QWidget& input, const PasteRefusal& refusal) {
    QToolTip::showText(input.mapToGlobal(QPoint(0, input.height())), to_qstring(refusal.text()), &input);
}

namespace {

// A paste into a single-line field, at its caret; whether it inserted.
bool paste_into(QLineEdit& edit, const QMimeData* source) {
    // The paste replaces the selection. The field's maximum counts UTF-16
    // units, as Qt does (it would cut a longer text short): the room is
    // those left, which is the characters left while no character beyond
    // the first 65,536 is pasted.
    const qsizetype kept = edit.text().size() - edit.selectedText().size();
    const qsizetype room = std::max<qsizetype>(0, edit.maxLength() - kept);
    PastedText pasted = pasted_text(source, PasteInto::line, room);
    if (pasted.text && pasted.text->size() > room) pasted = {std::nullopt, true};
    if (pasted.too_long) say_paste_refused(edit, paste_refusal(room, kept > 0));
    if (!pasted.text) return false;
    // As typed: the field's own checks apply and textEdited is sent.
    edit.insert(*pasted.text);
    return true;
}

const QMimeData* clipboard_data(QClipboard::Mode mode) { return QGuiApplication::clipboard()->mimeData(mode); }

// The Paste entry of a field's standard context menu: named so by newer Qt,
// otherwise told by its text (Qt's own, in the language of its catalog).
bool is_paste_action(const QAction& action) {
    if (action.objectName() == QLatin1String("edit-paste")) return true;
    return action.text().section(QLatin1Char('\t'), 0, 0) == QCoreApplication::translate("QLineEdit", "&Paste");
}

// Every paste into a QLineEdit of the application goes through the rule:
// the paste keys, the middle click, a drop and the context menu's Paste.
// A drag of a field's own text within it stays Qt's (a move of one line).
class LinePasteRule final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::KeyPress:
            case QEvent::MouseButtonRelease:
            case QEvent::DragEnter:
            case QEvent::DragMove:
            case QEvent::Drop:
            case QEvent::ContextMenu: break;
            default: return false;
        }
        auto* edit = qobject_cast<QLineEdit*>(watched);
        if (edit == nullptr || edit->isReadOnly() || !edit->isEnabled()) return false;
        switch (event->type()) {
            case QEvent::KeyPress:
                if (!static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste)) return false;
                paste_into(*edit, clipboard_data(QClipboard::Clipboard));
                return true;
            case QEvent::MouseButtonRelease:
                if (static_cast<QMouseEvent*>(event)->button() != Qt::MiddleButton ||
                    !QGuiApplication::clipboard()->supportsSelection())
                    return false;
                // The press put the caret where the pointer is.
                edit->deselect();
                paste_into(*edit, clipboard_data(QClipboard::Selection));
                return true;
            case QEvent::DragEnter:
            case QEvent::DragMove: {
                auto* drag = static_cast<QDragMoveEvent*>(event);
                if (drag->source() == edit) return false;
                if (!can_paste_text(drag->mimeData(), PasteInto::line)) {
                    drag->ignore();
                    return true;
                }
                // Qt shows the caret where plain text would go.
                if (has_plain_text(*drag->mimeData())) return false;
                edit->setCursorPosition(edit->cursorPositionAt(drag->position().toPoint()));
                drag->acceptProposedAction();
                return true;
            }
            case QEvent::Drop: {
                auto* drop = static_cast<QDropEvent*>(event);
                if (drop->source() == edit) return false;
                edit->setCursorPosition(edit->cursorPositionAt(drop->position().toPoint()));
                // Refused, the drag's source keeps what it would have moved.
                if (paste_into(*edit, drop->mimeData())) drop->acceptProposedAction();
                else drop->ignore();
                // The caret Qt showed for the drag is put away.
                QDragLeaveEvent leave;
                QCoreApplication::sendEvent(edit, &leave);
                return true;
            }
            case QEvent::ContextMenu: {
                QMenu* menu = edit->createStandardContextMenu();
                for (QAction* action : menu->actions()) {
                    if (!is_paste_action(*action)) continue;
                    QObject::disconnect(action, &QAction::triggered, edit, nullptr);
                    action->setEnabled(can_paste_text(clipboard_data(QClipboard::Clipboard), PasteInto::line));
                    QObject::connect(action, &QAction::triggered, edit,
                                     [edit] { paste_into(*edit, clipboard_data(QClipboard::Clipboard)); });
                }
                menu->setAttribute(Qt::WA_DeleteOnClose);
                menu->popup(static_cast<QContextMenuEvent*>(event)->globalPos());
                return true;
            }
            default: return false;
        }
    }
};

}  // namespace

void install_paste_rule(QApplication& app) {
    static LinePasteRule* rule = nullptr;
    if (rule != nullptr) return;
    rule = new LinePasteRule(&app);
    app.installEventFilter(rule);
}

}  // namespace dovu::ui
