#include "ui/views/note_form_view.hpp"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "emoji/picker_model.hpp"
#include "i18n/i18n.hpp"
#include "ui/accessibility.hpp"
#include "ui/outside_text.hpp"
#include "ui/widgets/flow_layout.hpp"
#include "ui/text.hpp"
#include "ui/theme_apply.hpp"

namespace dovu::ui {

// The emoji choice inside the Alias form: a search input over the catalogue
// and its results; the model decides what a key or click means.
class FormEmojiPicker final : public QWidget {
public:
    FormEmojiPicker(std::function<void(emoji::EmojiPickerEvent)> on_event, QWidget* parent)
        : QWidget(parent), on_event_(std::move(on_event)) {
        setObjectName("emoji-picker");
        set_accessible_role(this, QAccessible::Dialog);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        search_ = new QLineEdit(this);
        search_->setObjectName("emoji-search");
        search_->installEventFilter(this);
        column->addWidget(search_);
        list_ = new QListWidget(this);
        list_->setObjectName("emoji-results");
        column->addWidget(list_);
        retranslate();
        connect(search_, &QLineEdit::textEdited, this, [this](const QString& text) {
            model_.on_search_changed(to_utf8(text));
            fill();
        });
        connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
            if (auto event = model_.click_row(static_cast<std::size_t>(list_->row(item)))) on_event_(*event);
        });
        fill();
    }
    void focus_search() { search_->setFocus(); }

protected:
    void changeEvent(QEvent* event) override {
        QWidget::changeEvent(event);
        if (event->type() == QEvent::LanguageChange) retranslate();
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == search_ && event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            std::string_view name;
            switch (key->key()) {
                case Qt::Key_Up: name = "up"; break;
                case Qt::Key_Down: name = "down"; break;
                case Qt::Key_Return:
                case Qt::Key_Enter: name = "enter"; break;
                case Qt::Key_Escape: name = "escape"; break;
                default: return false;
            }
            emoji::EmojiPickerKeystroke stroke{name};
            stroke.control = key->modifiers() & Qt::ControlModifier;
            stroke.alt = key->modifiers() & Qt::AltModifier;
            stroke.shift = key->modifiers() & Qt::ShiftModifier;
            if (!emoji::EmojiPickerModel::intercepts(stroke, true, false)) return false;
            const emoji::EmojiPickerKeyOutcome outcome = model_.handle_key(name);
            if (outcome.rerender) list_->setCurrentRow(static_cast<int>(model_.selected()));
            if (outcome.event) on_event_(*outcome.event);
            return true;
        }
        return QWidget::eventFilter(watched, event);
    }

private:
    void retranslate() {
        const QString title = to_qstring(translate("common.emoji"));
        setAccessibleName(title);
        list_->setAccessibleName(title);
        search_->setPlaceholderText(to_qstring(translate("emoji.search_placeholder")));
        search_->setAccessibleName(search_->placeholderText());
    }
    void fill() {
        list_->clear();
        for (const emoji::EmojiEntry* e : *model_.results())
            list_->addItem(to_qstring(e->emoji) + QStringLiteral("  ") + to_qstring(e->name));
        if (list_->count() > 0) list_->setCurrentRow(static_cast<int>(model_.selected()));
        const int row = list_->sizeHintForRow(0) > 0 ? list_->sizeHintForRow(0) : 20;
        list_->setFixedHeight(row * static_cast<int>(std::max<std::size_t>(model_.visible_rows(), 1)) + 4);
    }
    std::function<void(emoji::EmojiPickerEvent)> on_event_;
    emoji::EmojiPickerModel model_;
    QLineEdit* search_ = nullptr;
    QListWidget* list_ = nullptr;
};

namespace {

QPushButton* button(const char* id, QWidget* parent) {
    auto* b = new QPushButton(parent);
    b->setObjectName(id);
    b->setAutoDefault(false);
    // A click leaves the keyboard focus in the form's input.
    b->setFocusPolicy(Qt::TabFocus);
    return b;
}

}  // namespace

NoteFormView::NoteFormView(QWidget* parent) : QWidget(parent) {
    setObjectName("note-form");
    setAttribute(Qt::WA_StyledBackground);
    follow_theme(this, [this] {
        const ThemePalette& colors = applied_theme_palette();
        restyle(this, QStringLiteral("QWidget#note-form { background: %1; border: 1px solid %2; border-radius: 8px; }")
                          .arg(to_qcolor(colors.sidebar).name(), to_qcolor(colors.line).name()));
    });
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);

    title_ = new QLabel(this);
    title_->setObjectName("form-title");
    QFont f = title_->font();
    f.setWeight(QFont::Medium);
    title_->setFont(f);
    column->addWidget(title_);

    auto* input_row = new QHBoxLayout;
    input_row->setSpacing(8);
    icon_ = button("alias-icon", this);
    connect(icon_, &QPushButton::clicked, this, [this] {
        if (handlers_.open_icon_picker) handlers_.open_icon_picker();
    });
    input_row->addWidget(icon_);
    input_ = new QLineEdit(this);
    input_->setObjectName("form-input");
    connect(input_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (handlers_.text_changed) handlers_.text_changed(to_utf8(text));
    });
    // Enter submits, with or without Ctrl.
    connect(input_, &QLineEdit::returnPressed, this, [this] {
        if (handlers_.submit) handlers_.submit();
    });
    input_row->addWidget(input_, 1);
    clear_icon_ = button("clear-alias-icon", this);
    clear_icon_->setFlat(true);
    connect(clear_icon_, &QPushButton::clicked, this, [this] {
        if (handlers_.clear_icon) handlers_.clear_icon();
    });
    input_row->addWidget(clear_icon_);
    column->addLayout(input_row);

    picker_slot_ = new QWidget(this);
    picker_slot_->setObjectName("emoji-picker-slot");
    auto* slot = new QVBoxLayout(picker_slot_);
    slot->setContentsMargins(0, 0, 0, 0);
    column->addWidget(picker_slot_);

    // The buttons wrap onto more lines in a narrow column rather than being
    // cut.
    auto* button_row = new QWidget(this);
    button_row->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* buttons = new FlowLayout(button_row, 8);
    buttons->setContentsMargins(0, 0, 0, 0);
    pick_file_ = button("pick-file", button_row);
    connect(pick_file_, &QPushButton::clicked, this, [this] {
        if (handlers_.pick_path) handlers_.pick_path(false);
    });
    pick_folder_ = button("pick-folder", button_row);
    connect(pick_folder_, &QPushButton::clicked, this, [this] {
        if (handlers_.pick_path) handlers_.pick_path(true);
    });
    buttons->addWidget(pick_file_);
    buttons->addWidget(pick_folder_);
    cancel_ = button("cancel-form", button_row);
    cancel_->setFlat(true);
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (handlers_.cancel) handlers_.cancel();
    });
    buttons->addWidget(cancel_);
    submit_ = button("submit-form", button_row);
    connect(submit_, &QPushButton::clicked, this, [this] {
        if (handlers_.submit) handlers_.submit();
    });
    buttons->addWidget(submit_);
    column->addWidget(button_row);
    retranslate();
}

void NoteFormView::retranslate() {
    icon_->setToolTip(to_qstring(translate("ui.choose_an_emoji_for_this_note")));
    icon_->setText(icon_text_ ? to_qstring(*icon_text_) : to_qstring(translate("ui.add_icon")));
    clear_icon_->setText(to_qstring(translate("workspace.remove_icon")));
    pick_file_->setText(to_qstring(translate("ui.choose_file")));
    pick_folder_->setText(to_qstring(translate("common.choose_folder")));
    cancel_->setText(to_qstring(translate("common.cancel")));
}

void NoteFormView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) retranslate();
}

void NoteFormView::show_form(const NoteFormState& state) {
    const bool alias = state.kind == NoteFormState::Kind::Alias;
    const bool fresh = token_ != state.token;
    token_ = state.token;
    // The title may name the note (a file's name).
    set_outside_label(*title_, state.title);
    input_->setPlaceholderText(to_qstring(state.placeholder));
    input_->setAccessibleName(title_->text());
    submit_->setText(to_qstring(state.submit_label));
    const QString text = to_qstring(state.text);
    if (input_->text() != text) input_->setText(text);
    icon_->setVisible(alias);
    icon_text_ = state.icon;
    icon_->setText(state.icon ? to_qstring(*state.icon) : to_qstring(translate("ui.add_icon")));
    clear_icon_->setVisible(alias && state.icon.has_value());
    pick_file_->setVisible(!alias);
    pick_folder_->setVisible(!alias);

    const bool picker_wanted = alias && state.icon_picker_open;
    if (picker_wanted && (picker_ == nullptr || fresh)) {
        if (picker_ != nullptr) picker_->deleteLater();
        picker_ = new FormEmojiPicker(
            [this](emoji::EmojiPickerEvent event) {
                if (!handlers_.icon_chosen) return;
                if (event.kind == emoji::EmojiPickerEvent::Kind::Picked) {
                    handlers_.icon_chosen(std::string(event.emoji));
                } else {
                    handlers_.icon_chosen(std::nullopt);
                }
            },
            picker_slot_);
        picker_slot_->layout()->addWidget(picker_);
        announce_popup(picker_, true);
        picker_->focus_search();
    } else if (!picker_wanted && picker_ != nullptr) {
        announce_popup(picker_, false);
        picker_->hide();
        picker_->deleteLater();
        picker_ = nullptr;
        input_->setFocus();
    }
    if (fresh && !picker_wanted) input_->setFocus();
}

}  // namespace dovu::ui
