/*
 * Backs a search field of the editor with a one-line Qt text widget that holds the text, caret and
 * selection itself. Callers speak in UTF-8 byte offsets while the widget counts UTF-16 units, so
 * positions are converted on the way in and out. Edits travel back through the widget's
 * textChanged signal to the listener as Change events. Without a widget, queries answer empty and
 * setters do nothing.
 */
#include "ui/editor/qt_search_input.hpp"

#include <QInputMethodEvent>

#include "ui/editor/editor_view.hpp"
#include "ui/text.hpp"

namespace dovu::ui {

SearchLineEdit::SearchLineEdit(QWidget* parent) : QLineEdit(parent) {
    setFrame(false);
}

void SearchLineEdit::inputMethodEvent(QInputMethodEvent* event) {
    // Set ahead of the base call, which can emit textChanged: a listener asking for the
    // composition then already sees the new state.
    composing_ = !event->preeditString().isEmpty();
    QLineEdit::inputMethodEvent(event);
    composing_ = !event->preeditString().isEmpty();
}

void SearchLineEdit::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    // A composition does not outlive the focus, even if no closing input method event arrives.
    composing_ = false;
}

QtSearchInput::QtSearchInput(EditorView& view, editor::InputSetup setup)
    : view_(&view), listener_(std::move(setup.listener)) {
    // Parked hidden in the view until a panel takes it into its layout.
    auto* edit = new SearchLineEdit(&view);
    edit->hide();
    // The placeholder says what the field searches: it is also its name.
    edit->setPlaceholderText(to_qstring(setup.placeholder));
    edit->setAccessibleName(edit->placeholderText());
    edit->setText(to_qstring(setup.text));
    edit->setReadOnly(setup.read_only);
    widget_ = edit;
    // Connected after setText, so the initial text is not reported as a change.
    QObject::connect(edit, &QLineEdit::textChanged, edit, [this] {
        if (listener_) listener_(*this, editor::InputEvent::Change);
    });
}

QtSearchInput::~QtSearchInput() {
    if (!widget_) return;
    SearchLineEdit* edit = widget_;
    widget_ = nullptr;
    // The lambda holds this, but the widget lives on until deleteLater runs, so the connection
    // must go first.
    QObject::disconnect(edit, nullptr, nullptr, nullptr);
    edit->hide();
    edit->deleteLater();
}

std::string QtSearchInput::text() const { return widget_ ? to_utf8(widget_->text()) : std::string(); }

editor::InputSelection QtSearchInput::selection() const {
    if (!widget_) return {};
    const QString text = widget_->text();
    const int cursor = widget_->cursorPosition();
    int anchor = cursor;
    if (widget_->hasSelectedText()) {
        const int start = widget_->selectionStart();
        const int end = start + static_cast<int>(widget_->selectedText().size());
        // Qt gives the selection's ends without direction; the anchor is the end without the
        // cursor. With 2 to 5 selected and the cursor at 2, it is 5.
        anchor = cursor == start ? end : start;
    }
    return {utf8_offset(text, anchor), utf8_offset(text, cursor)};
}

std::optional<std::pair<std::size_t, std::size_t>> QtSearchInput::composition() const {
    if (!widget_ || !widget_->composing()) return std::nullopt;
    const std::size_t caret = selection().head;
    return std::pair{caret, caret};
}

bool QtSearchInput::has_focus() const { return widget_ && widget_->hasFocus(); }

void QtSearchInput::set_caret(std::size_t offset) {
    if (!widget_) return;
    // The panel that shows the field is laid out first, so that it can take the focus.
    if (view_) view_->update_overlays();
    widget_->setCursorPosition(utf16_offset(text(), offset));
    widget_->setFocus(Qt::OtherFocusReason);
}

void QtSearchInput::select(std::size_t anchor, std::size_t head) {
    if (!widget_) return;
    const std::string t = text();
    const int a = utf16_offset(t, anchor);
    const int h = utf16_offset(t, head);
    // A backward selection has a negative length: anchor 5 and head 2 give -3, leaving the cursor
    // at 2.
    widget_->setSelection(a, h - a);
}

void QtSearchInput::replace_selection(std::string_view text) {
    // Inserting replaces any selected text and emits textChanged, which reports the change.
    if (widget_) widget_->insert(to_qstring(text));
}

void QtSearchInput::set_placeholder(std::string_view text) {
    if (!widget_) return;
    widget_->setPlaceholderText(to_qstring(text));
    widget_->setAccessibleName(widget_->placeholderText());
}

void QtSearchInput::set_read_only(bool read_only) {
    if (widget_) widget_->setReadOnly(read_only);
}

}  // namespace dovu::ui
