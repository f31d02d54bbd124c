#pragma once
// The single-line search fields of the slash palette and its emoji picker, as
// the editor model sees an input. The widget lives as long as the input; the
// panel that shows it takes it into its layout.

#include <QLineEdit>
#include <QPointer>

#include "editor/block_input.hpp"

namespace dovu::ui {

class EditorView;

// A QLineEdit that knows whether an input-method composition is pending.
class SearchLineEdit final : public QLineEdit {
    Q_OBJECT
public:
    explicit SearchLineEdit(QWidget* parent = nullptr);
    bool composing() const { return composing_; }

protected:
    void inputMethodEvent(QInputMethodEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool composing_ = false;
};

class QtSearchInput final : public editor::BlockInput {
public:
    QtSearchInput(EditorView& view, editor::InputSetup setup);
    ~QtSearchInput() override;

    std::string text() const override;
    editor::InputSelection selection() const override;
    std::optional<std::pair<std::size_t, std::size_t>> composition() const override;
    bool has_focus() const override;
    void set_caret(std::size_t offset) override;
    void select(std::size_t anchor, std::size_t head) override;
    void replace_selection(std::string_view text) override;
    void set_placeholder(std::string_view text) override;
    void set_read_only(bool read_only) override;
    std::optional<editor::CaretBounds> caret_bounds(std::size_t) const override { return std::nullopt; }
    std::optional<std::size_t> offset_at(editor::Point) const override { return std::nullopt; }

    SearchLineEdit* widget() const { return widget_.data(); }

private:
    QPointer<EditorView> view_;
    QPointer<SearchLineEdit> widget_;
    editor::InputListener listener_;
};

}  // namespace dovu::ui
