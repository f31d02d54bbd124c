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
            if (html.size() > 8 * kMaxPastedUnits) return {QString(), true};
            QString text = QTextDocumentFragment::fromHtml(html).toPlainText();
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
    // Beyond the longest bound of any input the text is not looked at again.
    if (found.too_long || found.text.size() > kMaxPastedUnits) return {std::nullopt, true};
    if (into == PasteInto::line) found.text = one_line(found.text);
    if (found.text.isEmpty()) return {};
    if (found.text.size() > limit) return {std::nullopt, true};
    return {std::move(found.text), false};
}

bool can_paste_text(const QMimeData* source, PasteInto into) {
    if (source == nullptr || source->formats().isEmpty()) return false;
    if (into != PasteInto::block) {
        if (has_plain_text(*source) && !source->text().isEmpty()) return true;
        if (source->hasHtml()) return true;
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

void say_paste_refused(QWidget& input, qsizetype limit) {
    const QString text =
        to_qstring(translate_with("editor.the_pasted_text_is_too_long", {{"count", std::to_string(limit)}}));
    QToolTip::showText(input.mapToGlobal(QPoint(0, input.height())), text, &input);
}

namespace {

// The room a paste into `edit` has: it replaces the selection.
qsizetype room_in(const QLineEdit& edit) {
    return std::max<qsizetype>(0, edit.maxLength() - (edit.text().size() - edit.selectedText().size()));
}

// A paste into a single-line field, at its caret; whether it inserted.
bool paste_into(QLineEdit& edit, const QMimeData* source) {
    const PastedText pasted = pasted_text(source, PasteInto::line, room_in(edit));
    if (pasted.too_long) say_paste_refused(edit, edit.maxLength());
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
