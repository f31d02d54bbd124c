#pragma once
// What floats over or above the block list: the slash palette above it, the
// colour toolbar over the selected text and the suggestion list at the caret.
// Each is shown, placed or hidden from the editor's state after every render.

#include <QPointer>

#include "editor/editor.hpp"

namespace dovu::ui {

class EditorView;
class PalettePanel;
class ColorToolbar;
class SuggestionPopup;

class EditorOverlays {
public:
    explicit EditorOverlays(EditorView& view);
    ~EditorOverlays();
    EditorOverlays(const EditorOverlays&) = delete;
    EditorOverlays& operator=(const EditorOverlays&) = delete;

    // Answers the height the palette takes above the block list (0 when closed).
    int update(editor::Editor* editor);

    PalettePanel* palette() const;
    ColorToolbar* toolbar() const;
    SuggestionPopup* suggestions() const;

private:
    void place_toolbar(editor::Editor& editor);
    void place_suggestions(editor::Editor& editor);
    EditorView& view_;
    QPointer<PalettePanel> palette_;
    QPointer<ColorToolbar> toolbar_;
    QPointer<SuggestionPopup> suggestions_;
};

}  // namespace dovu::ui
