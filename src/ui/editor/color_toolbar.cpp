/*
 * Builds and lays out the small floating panel that recolours the selected text or the background
 * behind it. The constructor creates the buttons once and wires each click to the editor that the
 * view shows at that moment. update_toolbar then gives them their texts, colours, visibility and
 * places for one menu state. The panel keeps no menu state of its own: a click only sends a
 * command to the editor, and the look follows at the next update_toolbar call.
 */
#include "ui/editor/color_toolbar.hpp"

#include <QPushButton>

#include "i18n/i18n.hpp"
#include "theme/theme.hpp"
#include "ui/accessibility.hpp"
#include "ui/editor/editor_view.hpp"
#include "ui/text.hpp"
#include "ui/theme_apply.hpp"

namespace dovu::ui {

namespace {

// The parent widget owns the button, so the pointers the toolbar keeps are never deleted by hand.
QPushButton* make_button(QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setFocusPolicy(Qt::NoFocus);  // the selection stays where it is
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// An open button has the same fill as a hovered one, so hovering over it changes nothing; a closed
// one is transparent until hovered.
QString button_style(bool open) {
    const ThemePalette& c = applied_theme_palette();
    return QStringLiteral("QPushButton{border:none;border-radius:4px;padding:0 8px;color:%1;background:%2;}"
                          "QPushButton:hover{background:%3;}")
        .arg(to_qcolor(c.foreground).name(), open ? to_qcolor(c.soft_accent).name() : QStringLiteral("transparent"),
             to_qcolor(c.soft_accent).name());
}

}  // namespace

ColorToolbar::ColorToolbar(EditorView& view, QWidget* parent) : QFrame(parent), view_(view) {
    setObjectName(QStringLiteral("selection-color-toolbar"));
    setFocusPolicy(Qt::NoFocus);
    set_accessible_role(this, QAccessible::ToolBar);
    text_ = make_button(this);
    background_ = make_button(this);
    default_ = make_button(this);
    // The two kind buttons open their row of swatches.
    for (QPushButton* b : {text_, background_}) set_accessible_role(b, QAccessible::Button);
    // Created in the order of kPaletteSwatches, because update_toolbar pairs swatches_[i] with
    // kPaletteSwatches[i].
    for (const editor::PaletteSwatch& swatch : editor::kPaletteSwatches) {
        QPushButton* button = make_button(this);
        button->setObjectName(to_qstring(swatch.name_key));
        const PaletteColor color = swatch.color;
        QObject::connect(button, &QPushButton::clicked, this, [this, color] {
            // Looked up at each click, since the view may show another editor by then, or none.
            editor::Editor* ed = view_.editor();
            if (ed == nullptr) return;
            // The row is read at click time, so one swatch serves both rows: TextRow colours the
            // text, any other state the background.
            const bool text = ed->color_target().menu == editor::ColorMenu::TextRow;
            ed->color_toolbar().apply({text ? editor::ColorCommand::Kind::Text : editor::ColorCommand::Kind::Background,
                                       color});
        });
        swatches_.push_back(button);
    }
    QObject::connect(text_, &QPushButton::clicked, this, [this] {
        if (editor::Editor* ed = view_.editor()) ed->color_toolbar().toggle_row(editor::ColorCommand::Kind::Text);
    });
    QObject::connect(background_, &QPushButton::clicked, this, [this] {
        if (editor::Editor* ed = view_.editor()) ed->color_toolbar().toggle_row(editor::ColorCommand::Kind::Background);
    });
    QObject::connect(default_, &QPushButton::clicked, this, [this] {
        if (editor::Editor* ed = view_.editor()) ed->color_toolbar().apply({editor::ColorCommand::Kind::Clear, {}});
    });
}

QSize ColorToolbar::update_toolbar(editor::ColorMenu menu) {
    const ThemePalette& c = applied_theme_palette();
    const bool dark = applied_theme_is_dark();
    // The selector names the object name set in the constructor, which keeps the border off the
    // child buttons; the two must change together.
    restyle(this, QStringLiteral("#selection-color-toolbar{background:%1;border:1px solid %2;border-radius:6px;}")
                      .arg(to_qcolor(c.background).name(), to_qcolor(c.line).name()));
    const bool text_open = menu == editor::ColorMenu::TextRow;
    const bool background_open = menu == editor::ColorMenu::BackgroundRow;
    const bool row_open = text_open || background_open;
    const QString text_label = to_qstring(translate("editor.text_color"));
    const QString background_label = to_qstring(translate("editor.background_color"));
    const QString default_label = to_qstring(translate("common.default"));
    text_->setText(text_label);
    text_->setObjectName(text_label);
    background_->setText(background_label);
    background_->setObjectName(background_label);
    default_->setText(default_label);
    default_->setObjectName(default_label);
    setAccessibleName(to_qstring(translate("editor.selection_colors")));
    set_accessible_expanded(text_, text_open);
    set_accessible_expanded(background_, background_open);
    restyle(text_, button_style(text_open));
    restyle(background_, button_style(background_open));
    restyle(default_, button_style(false));

    // 0.25 rem padding and gap; the first line holds the kind buttons.
    constexpr int pad = 4;
    constexpr int line = 28;
    int x = pad;
    for (QPushButton* b : {text_, background_}) {
        // sizeHint depends on the label and the padding, so this has to come after setText and
        // restyle above.
        const int w = b->sizeHint().width();
        b->setGeometry(x, pad + 1, w, line);
        x += w + pad;
    }
    default_->setVisible(row_open);
    for (QPushButton* s : swatches_) s->setVisible(row_open);
    if (row_open) {
        // The second line starts at 4 + 1 + 28 + 4 = 37.
        const int y = pad + 1 + line + pad;
        default_->setGeometry(pad, y, default_->sizeHint().width(), line);
        int sx = pad + default_->sizeHint().width() + pad;
        for (std::size_t i = 0; i < swatches_.size(); ++i) {
            const PaletteColor color = editor::kPaletteSwatches[i].color;
            // The glyph takes the text shade in both rows; only the fill below it switches to the
            // background shade.
            const QColor fg = to_qcolor(text_palette_rgb(color, dark, false));
            const QColor bg = background_open ? to_qcolor(text_palette_rgb(color, dark, true)) : to_qcolor(c.background);
            QPushButton* s = swatches_[i];
            s->setText(text_open ? QStringLiteral("A") : QStringLiteral("\u25a0"));
            // The glyph is the same on each swatch of a row, so the translated colour name is what
            // tells them apart for screen readers and in the tooltip.
            s->setAccessibleName(to_qstring(translate(editor::kPaletteSwatches[i].name_key)));
            s->setToolTip(s->accessibleName());
            restyle(s, QStringLiteral("QPushButton{border:1px solid %1;border-radius:4px;padding:0;color:%2;"
                                            "background:%3;}")
                                 .arg(to_qcolor(c.line).name(), fg.name(), bg.name()));
            // Swatches advance by 30: with a default button 60 wide they start at 68, 98, 128 and
            // so on.
            s->setGeometry(sx, y, 27, 27);
            sx += 27 + 3;
        }
    }
    // The size comes from the editor's own figures, not from the buttons placed above, so a change
    // to the spacing here needs a matching change there.
    const QSize size(editor::kColorToolbarWidth, editor::color_toolbar_height(row_open));
    setFixedSize(size);
    return size;
}

}  // namespace dovu::ui
