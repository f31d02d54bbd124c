#pragma once
// The note form card of the centre column (Open, Link, Alias): its title,
// the input, the icon buttons of the Alias form, the file and folder buttons
// of the others, Cancel and the submit button. A new form (a new token) gets
// a fresh input with the keyboard focus; everything typed is handed on.

#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace dovu::ui {

struct NoteFormState {
    enum class Kind { Open, Link, Alias };
    Kind kind = Kind::Open;
    std::uint64_t token = 0;  // a new value for every opened form
    std::string title;        // translated
    std::string placeholder;
    std::string submit_label;
    std::string text;
    std::optional<std::string> icon;
    bool icon_picker_open = false;
};

struct NoteFormHandlers {
    std::function<void(const std::string&)> text_changed;
    std::function<void()> submit;
    std::function<void()> cancel;
    std::function<void(bool folder)> pick_path;
    std::function<void()> open_icon_picker;
    std::function<void()> clear_icon;
    // The emoji picker's answer: an emoji, or none when it was dismissed.
    std::function<void(std::optional<std::string>)> icon_chosen;
};

class FormEmojiPicker;

class NoteFormView final : public QWidget {
    Q_OBJECT
public:
    explicit NoteFormView(QWidget* parent = nullptr);
    void set_handlers(NoteFormHandlers handlers) { handlers_ = std::move(handlers); }
    void show_form(const NoteFormState& state);
    QLineEdit* input() const { return input_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslate();
    NoteFormHandlers handlers_;
    std::optional<std::string> icon_text_;
    std::optional<std::uint64_t> token_;
    QLabel* title_ = nullptr;
    QPushButton* icon_ = nullptr;
    QLineEdit* input_ = nullptr;
    QPushButton* clear_icon_ = nullptr;
    QPushButton* pick_file_ = nullptr;
    QPushButton* pick_folder_ = nullptr;
    QPushButton* submit_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QWidget* picker_slot_ = nullptr;
    FormEmojiPicker* picker_ = nullptr;
};

}  // namespace dovu::ui
