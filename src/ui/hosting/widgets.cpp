#include "ui/hosting/widgets.hpp"

#include <QLayout>

#include "i18n/i18n.hpp"
#include "ui/widgets/text_button.hpp"
#include "ui/outside_text.hpp"
#include "ui/text.hpp"
#include "ui/theme_apply.hpp"
#include "ui/widgets/wrap_label.hpp"

namespace dovu::ui {

QPushButton* sharing_button(const char* id, QWidget* parent) {
    // Its text clear of its edges in any script.
    auto* button = new TextButton(parent);
    button->setObjectName(id);
    button->setAutoDefault(false);
    return button;
}

QLineEdit* sharing_input(const char* id, QWidget* parent) {
    auto* input = new QLineEdit(parent);
    input->setObjectName(id);
    return input;
}

QLabel* plain_label(QWidget* parent, const char* id) {
    auto* label = new QLabel(parent);
    if (id != nullptr) label->setObjectName(id);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

namespace {

QLabel* muted(QLabel* label) {
    QFont font = label->font();
    if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    set_tone(label, Tone::Muted);
    return label;
}

}  // namespace

QLabel* muted_label(QWidget* parent, const char* id) { return muted(plain_label(parent, id)); }

QLabel* wrapping_label(QWidget* parent, const char* id, bool muted_text) {
    auto* label = new WrapLabel(parent);
    label->set_selectable(true);
    if (id != nullptr) label->setObjectName(id);
    return muted_text ? muted(label) : label;
}

QLabel* error_label(QWidget* parent, const char* id) {
    // An error often quotes a host's or a peer's text, a long token or path
    // among them: it wraps anywhere a word does not fit.
    auto* label = new WrapLabel(parent);
    label->set_selectable(true);
    if (id != nullptr) label->setObjectName(id);
    set_tone(label, Tone::Danger);
    return label;
}

// The sharing views' texts often hold a peer's (a share's, a note's, a
// member's name): all of them are shown as outside texts.
void set_button_label(QAbstractButton* button, const std::string& text) {
    const QString shown = outside_button_text(text);
    if (button->text() != shown) button->setText(shown);
    const QString name = outside_text(text);
    if (button->accessibleName() != name) button->setAccessibleName(name);
}

void set_button_text(QAbstractButton* button, std::string_view key) { set_button_label(button, std::string(translate(key))); }

void set_label_text(QLabel* label, const std::string& text) { set_outside_label(*label, text, OutsideForm::lines); }

void set_input(QLineEdit* input, const std::string& text, std::string_view placeholder_key) {
    const QString q = to_qstring(text);
    if (input->text() != q) {
        input->setText(q);
        // A text put in from outside the field (not typed) shows from its
        // start, as it is read; Qt leaves the caret, and the view, at its end.
        if (!input->hasFocus()) input->setCursorPosition(0);
    }
    const QString placeholder = to_qstring(translate(placeholder_key));
    if (input->placeholderText() != placeholder) input->setPlaceholderText(placeholder);
    if (input->accessibleName() != placeholder) input->setAccessibleName(placeholder);
}

void clear_layout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        } else if (QLayout* inner = item->layout()) {
            clear_layout(inner);
        }
        delete item;
    }
}

}  // namespace dovu::ui
