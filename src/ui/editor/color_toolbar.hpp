#pragma once
// The selection colour toolbar: two kind buttons, and while a row is open the
// "Default" button and the six swatches. It floats over the selected text;
// its clicks go to the editor.

#include <QFrame>

#include <vector>

#include "editor/editor.hpp"

class QPushButton;

namespace dovu::ui {

class EditorView;

class ColorToolbar final : public QFrame {
    Q_OBJECT
public:
    ColorToolbar(EditorView& view, QWidget* parent);
    // Brings the buttons up to the menu state; answers the toolbar's size.
    QSize update_toolbar(editor::ColorMenu menu);

private:
    EditorView& view_;
    QPushButton* text_ = nullptr;
    QPushButton* background_ = nullptr;
    QPushButton* default_ = nullptr;
    std::vector<QPushButton*> swatches_;
};

}  // namespace dovu::ui
