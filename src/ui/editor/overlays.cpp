#include "ui/editor/overlays.hpp"

#include "suggestions/placement.hpp"
#include "ui/accessibility.hpp"
#include "ui/editor/color_toolbar.hpp"
#include "ui/editor/editor_view.hpp"
#include "ui/editor/palette_panel.hpp"
#include "ui/editor/suggestion_popup.hpp"

namespace dovu::ui {

namespace {

void hide(QWidget* widget) {
    if (widget != nullptr && widget->isVisible()) widget->hide();
    announce_popup(widget, false);
}

void hide(PalettePanel* panel) {
    if (panel != nullptr) announce_popup(panel->picker_view(), false);
    hide(static_cast<QWidget*>(panel));
}

// The caret bounds of a block's input at an offset in window coordinates.
std::optional<PopupAnchor> anchor_of(EditorView& view, editor::Editor& editor, editor::BlockId id,
                                     std::size_t offset) {
    const auto index = editor.index_of(id);
    if (!index) return std::nullopt;
    editor::BlockInput* input = editor.blocks()[*index].input.get();
    if (input == nullptr) return std::nullopt;
    const auto caret = input->caret_bounds(offset);
    if (!caret) return std::nullopt;
    const double top = caret->y - view.scroll_top();
    if (top + caret->height < 0 || top > view.viewport_height()) return std::nullopt;  // scrolled away
    const QPoint at = view.viewport()->mapTo(view.window(), QPoint(static_cast<int>(caret->x), static_cast<int>(top)));
    return PopupAnchor{static_cast<double>(at.x()), static_cast<double>(at.y()), at.y() + caret->height};
}

void show_at(QWidget* widget, PopupPlace place) {
    widget->move(static_cast<int>(place.x), static_cast<int>(place.y));
    widget->show();
    widget->raise();
    announce_popup(widget, true);
}

// A floating widget lives in the window so that it may stand outside the list.
template <typename W, typename... Args>
W* floating(QPointer<W>& slot, EditorView& view, Args&&... args) {
    QWidget* window = view.window();
    if (slot && slot->parentWidget() != window) {
        slot->deleteLater();
        slot = nullptr;
    }
    if (!slot) slot = new W(std::forward<Args>(args)..., window);
    return slot.data();
}

}  // namespace

EditorOverlays::EditorOverlays(EditorView& view) : view_(view) {}

PalettePanel* EditorOverlays::palette() const { return palette_.data(); }
ColorToolbar* EditorOverlays::toolbar() const { return toolbar_.data(); }
SuggestionPopup* EditorOverlays::suggestions() const { return suggestions_.data(); }

EditorOverlays::~EditorOverlays() {
    for (QWidget* w : {static_cast<QWidget*>(palette_.data()), static_cast<QWidget*>(toolbar_.data()),
                       static_cast<QWidget*>(suggestions_.data())})
        if (w != nullptr) w->deleteLater();
}

int EditorOverlays::update(editor::Editor* editor) {
    if (editor == nullptr) {
        hide(palette_);
        hide(toolbar_);
        hide(suggestions_);
        return 0;
    }
    place_toolbar(*editor);
    place_suggestions(*editor);
    if (editor->palette() == nullptr) {
        hide(palette_);
        return 0;
    }
    if (!palette_) palette_ = new PalettePanel(view_, &view_);
    const int h = palette_->update_panel(*editor, view_.width());
    palette_->move(0, 0);
    palette_->show();
    palette_->raise();
    announce_popup(palette_, true);
    return h;
}

void EditorOverlays::place_toolbar(editor::Editor& editor) {
    const editor::ColorTarget& target = editor.color_target();
    if (target.menu == editor::ColorMenu::Hidden || editor.read_only()) {
        hide(toolbar_);
        return;
    }
    const auto anchor = anchor_of(view_, editor, target.block, target.start);
    if (!anchor) {
        hide(toolbar_);
        return;
    }
    ColorToolbar* toolbar = floating(toolbar_, view_, view_);
    const QSize size = toolbar->update_toolbar(target.menu);
    const QWidget* window = view_.window();
    const PopupPlace place =
        place_color_toolbar(*anchor, size.width(), size.height(), window->width(), window->height());
    show_at(toolbar, place);
}

void EditorOverlays::place_suggestions(editor::Editor& editor) {
    const auto& suggestion = editor.suggestion();
    if (!suggestion) {
        hide(suggestions_);
        return;
    }
    const auto anchor = anchor_of(view_, editor, suggestion->block, suggestion->list.caret);
    if (!anchor) {
        hide(suggestions_);
        return;
    }
    EditorView* view = &view_;
    SuggestionPopup* popup = floating(suggestions_, view_, [view](std::size_t index) {
        if (editor::Editor* ed = view->editor()) ed->accept_block_suggestion(index);
    });
    const QSize size = popup->update_list(suggestion->list);
    const QWidget* window = view_.window();
    const PopupPlace place =
        place_suggestion_list(*anchor, size.width(), size.height(), window->width(), window->height());
    show_at(popup, place);
}

}  // namespace dovu::ui
