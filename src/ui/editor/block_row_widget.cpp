/*
 * Brings one block's row up to date and works out its height. The row update takes either an image
 * path or a text path and hides the controls of the other. Child widgets are made at first need
 * and then hidden rather than deleted, so their pointers are either null or still usable. On the
 * text path the left edge x is handed from control to control, and what remains of the width goes
 * to the input. The row update also records the gutter's mode, line height and left edge, which
 * the gutter placement reads later, so it has to run first.
 */
#include "ui/editor/block_row_widget.hpp"

#include <QAbstractTextDocumentLayout>
#include <QPaintEvent>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QUrl>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cmath>

#include "editor/code/code_language.hpp"
#include "editor/rows.hpp"
#include "i18n/i18n.hpp"
#include "theme/theme.hpp"
#include "ui/accessibility.hpp"
#include "ui/app_state.hpp"
#include "ui/editor/row_gutter.hpp"
#include "ui/editor/overlays.hpp"
#include "ui/editor/qt_search_input.hpp"
#include "ui/focus_chain.hpp"
#include "ui/icon.hpp"
#include "ui/background.hpp"
#include "ui/editor/image_frame.hpp"
#include "ui/editor/image_import.hpp"
#include "ui/outside_text.hpp"
#include "ui/text.hpp"
#include "ui/theme_apply.hpp"
#include "ui/widgets/dialogs.hpp"


namespace dovu::ui {

using Kind = TextStyle::Kind;

namespace {

// Both widths are the control plus its gap: the fold button is 20 wide and moves the text on by
// 22, the task box is 18 wide and moves it on by 24.
constexpr int kFoldWidth = 22;
constexpr int kCheckWidth = 24;

// What a block's input is read as: the name of its kind of block, as the
// command palette calls it.
std::string_view block_name_key(TextStyle style) {
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // out a kind added later; until it gets its own case, it is read as plain text by the return
    // below.
    switch (style.kind) {
        case Kind::Paragraph: return "common.text";
        case Kind::Heading1: return "commands.heading_1";
        case Kind::Heading2: return "commands.heading_2";
        case Kind::Heading3: return "commands.heading_3";
        case Kind::Bullet: return "commands.bulleted_list";
        case Kind::Numbered: return "commands.numbered_list";
        case Kind::Toggle: return "commands.toggle_list";
        case Kind::Task: return "commands.checkbox";
        case Kind::Quote: return "commands.quote";
        case Kind::Code: return "commands.code";
    }
    return "common.text";
}

// Takes null because a row's controls do not exist until they are first shown.
void hide_widget(QWidget* widget) {
    if (widget != nullptr) widget->hide();
}

// Compares first because rows are updated again and again, and Qt reports a name change to
// assistive technology whenever the name is set.
void set_name(QWidget* widget, const QString& name) {
    if (widget->accessibleName() != name) widget->setAccessibleName(name);
}

QIcon svg_icon(std::string_view path, const QColor& color) { return QIcon(tinted_icon(path, color, 32)); }

// Starts from the base font, so what is not set here carries over from it; the family is replaced
// for code alone. The size is in pixels, the same unit as the line height the rows are laid out
// by. The list prefix uses this too, so it matches the text beside it.
QFont font_for(TextStyle style, const QFont& base) {
    const editor::Typography t = editor::typography(style);
    QFont font = base;
    if (style.kind == Kind::Code) font.setFamilies({QStringLiteral("monospace")});
    font.setPixelSize(t.size);
    font.setWeight(static_cast<QFont::Weight>(t.weight));
    return font;
}

}  // namespace


// Stacks the frame, the caption and the line with the file name from the top down. y is the top of
// the next part, with 8 pixels between parts, and the bottom of the last one is returned as the
// row's height. The click handler below captures the view and the block's id, not the editor,
// because the view may show another editor, or none, by the time of the click.
int BlockRowWidget::update_image_row(editor::Editor& editor, const Attachment& image, BlockTextEdit* caption,
                                     QtBlockInput& input, int width, int left) {
    const BlockId id = id_;
    EditorView* editor_view = &view_;
    const bool editable = !editor.read_only();
    if (frame_ == nullptr) frame_ = new ImageFrame(view_, id, this);
    frame_->show_file(attachment_path(image, editor.attachments_dir()));
    frame_->set_editable(editable);

    // The frame at the display size, centred in its box and never wider.
    const int box = std::max(40, width - left - kRightPadding);
    // The resize preview is passed in as well, so a row updated during a resize can follow it
    // before the image's own size changes.
    const ImageSize shown = editor::shown_image_size(image, frame_->natural_size(), view_.resize_preview(id));
    // At least 1 each way, which keeps the division by w below from dividing by zero.
    int w = std::max<int>(1, shown.width);
    int h = std::max<int>(1, shown.height);
    if (w > box) {
        // The height is scaled before w is overwritten, since the ratio needs the old width. An
        // image of 1600 by 900 in a box of 800 becomes 800 by 450; a very flat one, 5000 by 1 in a
        // box of 100, would round to 0 and is kept at 1.
        h = std::max(1, static_cast<int>(std::lround(static_cast<double>(h) * box / w)));
        w = box;
    }
    frame_->set_row_width(box);
    // Half of the spare width goes on the left: with left 20, a box of 600 and a width of 400, the
    // frame starts at 120.
    frame_->setGeometry(left + (box - w) / 2, 0, w, h);
    frame_->show();
    int y = h + 8;

    if (caption != nullptr) {
        // An empty caption stays visible while it can be typed into. In a read-only document it is
        // hidden and adds nothing to y, so the file name moves up under the image.
        const bool shown_caption = editable || !input.current_text().empty();
        caption->setPlaceholderText(editable ? to_qstring(input.placeholder()) : QString());
        set_name(caption, to_qstring(translate("editor.caption_placeholder")));
        // Read-only, the caption is shown as text at 0.875 rem; editable
        // again, the input takes the row's font back.
        QFont font = this->font();
        if (!editable) font.setPixelSize(14);
        if (caption->font() != font) caption->setFont(font);
        // The input is given its text for this width after the font is set and before it is
        // measured, because the width and height asked for below depend on both.
        input.give_text(box);
        if (shown_caption) {
            const int caption_width = caption->layout_width(box);
            const int ch = std::max(caption->height_for(caption_width), 20);
            caption->setGeometry(left, y, caption_width, ch);
            caption->show();
            y += ch + 8;
        } else {
            caption->hide();
        }
    }

    if (file_name_ == nullptr) {
        file_name_ = new QLabel(this);
        file_name_->setObjectName(QStringLiteral("image-name"));
    }
    QFont small = file_name_->font();
    small.setPixelSize(12);
    file_name_->setFont(small);
    set_tone(file_name_, Tone::Muted);
    set_outside_label(*file_name_, image.name);
    int name_width = box;
    if (editable) {
        // Made the first time the row is editable, and only hidden when it turns read-only, so the
        // connection is made once.
        if (remove_ == nullptr) {
            remove_ = new QToolButton(this);
            remove_->setObjectName(QString::fromStdString(editor::image_element_id("remove-image", id)));
            QObject::connect(remove_, &QToolButton::clicked, this, [editor_view, id] {
                if (editor_view->editor() != nullptr) editor_view->editor()->remove_block(id);
            });
        }
        remove_->setText(to_qstring(translate("common.remove")));
        // Asked for after the text is set, as the width depends on the translated word. The name
        // gets what is left of the box less a gap of 8, and never a negative width when the button
        // is wider than the box.
        const QSize button = remove_->sizeHint();
        name_width = std::max(0, box - button.width() - 8);
        remove_->setGeometry(left + box - button.width(), y, button.width(), button.height());
        remove_->show();
    } else if (remove_ != nullptr) {
        remove_->hide();
    }
    const int line = remove_ != nullptr && remove_->isVisible() ? remove_->height() : file_name_->sizeHint().height();
    file_name_->setGeometry(left, y, name_width, line);
    file_name_->show();
    return y + line;
}

// Brings the input's look up to the block: font and line height, placeholder and name, palette,
// and what its painter draws. The input's widget must already exist. It runs before the row is
// measured, because font and line height decide how tall the text is. Setters that would cause new
// layout or repainting are skipped where the value is unchanged.
void BlockRowWidget::update_text_row(editor::Editor& editor, const editor::BlockRow& row, const TextBlock& text,
                                     QtBlockInput& input, bool hint) {
    BlockTextEdit* edit = input.widget();
    const ThemePalette& colors = applied_theme_palette();
    const bool dark = applied_theme_is_dark();
    // Formatting the whole document is costly, so it is done when the style differs from the one
    // last applied. update_row empties styled_as_ when the row gets another input, whose document
    // has not had this formatting from this row.
    if (!styled_as_ || !(*styled_as_ == text.style)) {
        const editor::Typography t = editor::typography(text.style);
        edit->setFont(font_for(text.style, font()));
        QTextCursor all(edit->document());
        all.select(QTextCursor::Document);
        QTextBlockFormat format;
        // A fixed height in pixels gives the text the same line height that places the fold
        // button, the list prefix and the gutter's cells.
        format.setLineHeight(t.line_height, QTextBlockFormat::FixedHeight);
        // Undo is off during the merge, so that the line height does not become a step the user
        // could undo. Turning it off also empties the document's own undo stack in Qt.
        edit->document()->setUndoRedoEnabled(false);
        all.mergeBlockFormat(format);
        edit->document()->setUndoRedoEnabled(true);
        // Code runs left to right (as the painter lays it out); the layout
        // then need not look for the direction of every line, which it does
        // for all lines of the block after each edit.
        QTextOption option = edit->document()->defaultTextOption();
        const Qt::LayoutDirection direction =
            text.style.kind == Kind::Code ? Qt::LeftToRight : Qt::LayoutDirectionAuto;
        // Setting the option makes Qt lay out the document again, so it is left alone when the
        // direction is already right.
        if (option.textDirection() != direction) {
            option.setTextDirection(direction);
            edit->document()->setDefaultTextOption(option);
        }
        styled_as_ = text.style;
    }
    const QString placeholder = hint ? to_qstring(translate("editor.type_text_or_use_to_add_a_block"))
                                     : to_qstring(input.placeholder());
    if (edit->placeholderText() != placeholder) edit->setPlaceholderText(placeholder);
    set_name(edit, to_qstring(translate(block_name_key(text.style))));

    QPalette palette = edit->palette();
    // The same choice of colour is made for the setup's default_color below; the two must stay in
    // step, or text the painter leaves alone would differ from text it colours.
    palette.setColor(QPalette::Text, text.format.foreground
                                         ? to_qcolor(text_palette_rgb(*text.format.foreground, dark, false))
                                         : to_qcolor(colors.foreground));
    // A transparent base lets the row's own background, a block colour or the code box, show
    // through the input.
    palette.setColor(QPalette::Base, Qt::transparent);
    if (palette != edit->palette()) edit->setPalette(palette);

    // Colour spans, syntax colours, pills and the part of the document
    // selection in this block are painted by the block's painter; none of
    // them is part of the text itself.
    const bool code = text.style.kind == Kind::Code;
    PaintSetup setup;
    setup.spans = text.colors;
    setup.default_color = text.format.foreground ? text_palette_rgb(*text.format.foreground, dark, false)
                                                 : colors.foreground;
    setup.dark = dark;
    setup.tokens = !code;
    setup.primary = colors.primary;
    setup.selection_color = QApplication::palette().color(QPalette::Highlight);
    setup.selection_text = QApplication::palette().color(QPalette::HighlightedText);
    setup.selection = editor.document_selection().selected_part(row.index);
    // True for a row with a selected part when the selection ends in a later block. With a
    // selection from block 2 to block 4 it holds for rows 2 and 3, but not for row 4, where the
    // selection ends.
    setup.selection_continues =
        setup.selection && editor.selection().active && editor.selection().end().block > row.index;
    // The setup is moved away here and must not be read afterwards.
    input.set_painting(std::move(setup), code, text.code_language);
    // The input's own selection is fainter under the painter's colours.
    const bool painted = edit->painter().paints_anything(input.current_text(), input.highlight() != nullptr &&
                                                                           input.highlight()->highlighter() != nullptr);
    // Taken afresh from the application's palette, not from the input's, which already holds the
    // result of the last update. Otherwise the factor would build up: an opaque highlight would go
    // to 0.62, then to about 0.38, and fade further with each update.
    QColor own = QApplication::palette().color(QPalette::Highlight);
    if (painted) own.setAlphaF(own.alphaF() * 0.62f);
    QPalette with_selection = edit->palette();
    with_selection.setColor(QPalette::Highlight, own);
    if (with_selection != edit->palette()) edit->setPalette(with_selection);
}

// Expects row.index to be a valid index into the editor's blocks, and their inputs to be of the Qt
// kind, as the cast does not check. The controls are laid out before the text because their widths
// decide where it starts and how wide it may be.
int BlockRowWidget::update_row(editor::Editor& editor, const editor::BlockRow& row, bool hint, int width, int left) {
    const editor::EditorBlock& view = editor.blocks()[row.index];
    auto* input = static_cast<QtBlockInput*>(view.input.get());
    // Another input means another document, so the remembered style no longer says anything about
    // what is on screen.
    if (input != attached_) {
        attached_ = input;
        styled_as_.reset();
    }
    BlockTextEdit* edit = input != nullptr ? input->realize(this) : nullptr;

    // The same row can change between image and text, so each path hides the other's controls.
    // This one also turns off the background fill a coloured or code block may have left on.
    if (const Attachment* image = view.block.as_image()) {
        setObjectName(QString::fromStdString(editor::image_element_id("image-block", id_)));
        hide_widget(fold_);
        hide_widget(check_);
        hide_widget(prefix_);
        hide_widget(language_);
        setAutoFillBackground(false);
        const int height = update_image_row(editor, *image, edit, *input, width, left);
        // An image counts as a single gutter line, of a fixed height since it has no text line to
        // measure.
        gutter_lines_ = GutterLines::Image;
        gutter_line_height_ = 24;
        gutter_left_ = left;
        return height;
    }

    // A block that is not an image is taken to be text; a further kind of block would need its own
    // branch before this line.
    const TextBlock& text = *view.block.as_text();
    setObjectName(QStringLiteral("text-block"));
    hide_widget(frame_);
    hide_widget(file_name_);
    hide_widget(remove_);
    const editor::Typography t = editor::typography(text.style);
    const bool code = text.style.kind == Kind::Code;
    // The controls before the text, left to right, each moving the text on.
    int x = update_row_background(text, left + editor::row_indent_px(text.format.indent));
    x = update_fold_button(editor, row, text, t.line_height, x);
    x = update_task_box(text, x);
    x = update_list_prefix(row, text, t.line_height, x);
    int top = 0;
    // The code bar lies above the text, so the input starts 24 pixels down and 8 further in.
    if (code) {
        update_language_button(editor, text, width);
        top = kCodeBarHeight;
        x += kCodePadding;
    } else {
        hide_widget(language_);
    }

    // The height of one line stands when the block has no input; the gutter then gets no lines.
    int height = t.line_height;
    gutter_lines_ = GutterLines::None;
    if (edit != nullptr) {
        update_text_row(editor, row, text, *input, hint);
        // The right padding is taken off, and for code the box's inner padding too: with a width
        // of 700 and x at 40, code gets 700 - 40 - 16 - 8 = 636. The floor of 40 keeps a deep
        // indent in a narrow window from giving a zero or negative width.
        const int input_width = std::max(40, width - x - kRightPadding - (code ? kCodePadding : 0));
        input->give_text(input_width);
        const int text_width = edit->layout_width(input_width);
        // Never less than one line, so an empty block keeps its place.
        const int h = std::max(edit->height_for(text_width), t.line_height);
        edit->setGeometry(x, top, text_width, h);
        // For code this adds the bar above and the padding below: text 40 high makes a row of 24 +
        // 40 + 8 = 72.
        height = top + h + (code ? kCodePadding : 0);
        gutter_lines_ = GutterLines::Text;
        gutter_line_height_ = t.line_height;
        gutter_left_ = left;
    }
    return height;
}

// The action is a pointer to an editor method taking the block's id, so one helper serves both the
// fold button and the task box. The row is the connection's context, so the connection ends with
// the row. A click while the view has no editor does nothing. The caller places the button and
// shows it.
QToolButton* BlockRowWidget::new_block_button(const QString& name, QAccessible::Role role,
                                              void (editor::Editor::*action)(BlockId)) {
    auto* button = new QToolButton(this);
    button->setObjectName(name);
    set_accessible_role(button, role);
    // The editor the view shows when the button is clicked.
    EditorView* editor_view = &view_;
    const BlockId id = id_;
    QObject::connect(button, &QToolButton::clicked, this, [editor_view, id, action] {
        if (editor::Editor* editor = editor_view->editor()) (editor->*action)(id);
    });
    return button;
}

// The colour goes into the palette's Window role, which Qt fills the widget with when auto-fill is
// on. Without a background the old colour stays in the palette but is not filled in. A coloured
// block's text moves in by 8; code does not move here, because update_row adds its padding after
// the other controls.
int BlockRowWidget::update_row_background(const TextBlock& text, int x) {
    const ThemePalette& colors = applied_theme_palette();
    const bool dark = applied_theme_is_dark();
    // A block colour (not for code), or the code box.
    QPalette row_palette = palette();
    if (text.style.kind == Kind::Code) {
        row_palette.setColor(QPalette::Window, text.format.background
                                                   ? to_qcolor(text_palette_rgb(*text.format.background, dark, true))
                                                   : to_qcolor(colors.surface));
        setAutoFillBackground(true);
    } else if (text.format.background) {
        row_palette.setColor(QPalette::Window, to_qcolor(text_palette_rgb(*text.format.background, dark, true)));
        setAutoFillBackground(true);
        x += 8;
    } else {
        setAutoFillBackground(false);
    }
    if (row_palette != palette()) setPalette(row_palette);
    return x;
}

int BlockRowWidget::update_fold_button(editor::Editor& editor, const editor::BlockRow& row, const TextBlock& text,
                                       int line_height, int x) {
    // A toggle has the button even without children, while other list items get it once they have
    // some.
    const bool show_fold = text.is_list_like() && (text.style.kind == Kind::Toggle || row.has_children);
    if (!show_fold) {
        hide_widget(fold_);
        return x;
    }
    const ThemePalette& colors = applied_theme_palette();
    if (fold_ == nullptr) {
        fold_ = new_block_button(QStringLiteral("fold-list"), QAccessible::Button, &editor::Editor::toggle_fold);
        fold_->setAutoRaise(true);
    }
    // A toggle without children counts as closed, whatever its collapsed flag says.
    const bool open = row.has_children && !row.collapsed;
    // Drawn from its SVG only when it shows something else.
    if (fold_icon_ != std::pair{open, colors.muted}) {
        fold_->setIcon(svg_icon(open ? "icons/chevron-down.svg" : "icons/chevron-right.svg", to_qcolor(colors.muted)));
        fold_icon_ = std::pair{open, colors.muted};
    }
    // With children the button folds, which is also allowed in a read-only document. Without them
    // it offers to add a child, so the document must be writable and the indent below 5: at indent
    // 4 it is enabled, at 5 it is not.
    const bool enabled =
        row.has_children || (text.style.kind == Kind::Toggle && !editor.read_only() && text.format.indent < 5);
    fold_->setEnabled(enabled);
    QString tip;
    if (enabled) {
        tip = to_qstring(row.has_children ? translate(row.collapsed ? "editor.expand_sublist" : "editor.collapse_sublist")
                                          : translate("editor.add_toggle_child"));
    }
    if (fold_->toolTip() != tip) fold_->setToolTip(tip);
    // Read by what it does, also while it is disabled (and so has no tooltip).
    set_name(fold_, to_qstring(row.has_children ? translate(row.collapsed ? "editor.expand_sublist"
                                                                           : "editor.collapse_sublist")
                                                : translate("editor.add_toggle_child")));
    set_accessible_expanded(fold_, open);
    // Centred on the first line, not on the whole text: with a line height of 28 the button sits 4
    // pixels down.
    fold_->setGeometry(x, (line_height - 20) / 2, 20, 20);
    fold_->show();
    return x + kFoldWidth;
}

// The box is a tool button drawn by a style sheet, with the tick as its text. Its name tells what
// a click will do, while the checked state is reported separately, so both have to be brought up
// to date here.
int BlockRowWidget::update_task_box(const TextBlock& text, int x) {
    if (!text.style.is_task()) {
        hide_widget(check_);
        return x;
    }
    const ThemePalette& colors = applied_theme_palette();
    if (check_ == nullptr)
        check_ = new_block_button(QStringLiteral("task-toggle"), QAccessible::CheckBox, &editor::Editor::toggle_task);
    const bool checked = text.style.checked;
    const QString mark = checked ? QStringLiteral("\u2713") : QString();
    if (check_->text() != mark) check_->setText(mark);
    const QString tip = to_qstring(translate(checked ? "editor.mark_as_incomplete" : "editor.mark_as_complete"));
    if (check_->toolTip() != tip) check_->setToolTip(tip);
    set_name(check_, check_->toolTip());
    set_accessible_checked(check_, checked);
    // Unchecked, the box is a muted outline with nothing inside; checked, the primary colour is
    // both border and fill, and the tick takes the colour meant to lie on it.
    const QColor border = to_qcolor(checked ? colors.primary : colors.muted);
    const QString sheet =
        QStringLiteral("QToolButton{border:1px solid %1;border-radius:3px;background:%2;color:%3;"
                       "padding:0;font-size:12px;}QToolButton:focus{border:2px solid %4;}")
            .arg(border.name(), checked ? border.name() : QStringLiteral("transparent"),
                 to_qcolor(colors.on_primary).name(), to_qcolor(colors.primary).name());
    // A new sheet polishes the button again: only when it changed.
    if (check_->styleSheet() != sheet) check_->setStyleSheet(sheet);
    check_->setGeometry(x, 3, 18, 18);
    check_->show();
    return x + kCheckWidth;
}

// Whether there is a prefix is decided by the text that list_prefix returns: an empty one hides
// the label and leaves x as it was.
int BlockRowWidget::update_list_prefix(const editor::BlockRow& row, const TextBlock& text, int line_height, int x) {
    const std::string prefix = editor::list_prefix(text.style, row.number);
    if (prefix.empty()) {
        hide_widget(prefix_);
        return x;
    }
    if (prefix_ == nullptr) {
        prefix_ = new QLabel(this);
        prefix_->setObjectName(QStringLiteral("list-prefix"));
    }
    const QFont prefix_font = font_for(text.style, font());
    if (prefix_->font() != prefix_font) prefix_->setFont(prefix_font);
    const QString prefix_text = to_qstring(prefix);
    if (prefix_->text() != prefix_text) prefix_->setText(prefix_text);
    // Measured after font and text are set, since both change it. The 6 is the gap before the
    // text: a label 18 wide moves it on by 24.
    const int w = prefix_->sizeHint().width() + 6;
    prefix_->setGeometry(x, 0, w, line_height);
    prefix_->show();
    return x + w;
}

// Creates the button and its menu once, but fills the menu each time it opens, so that the checked
// language and the translated labels are current. Unlike the controls before the text it returns
// no x, because it sits in the bar above.
void BlockRowWidget::update_language_button(editor::Editor& editor, const TextBlock& text, int width) {
    const BlockId id = id_;
    EditorView* editor_view = &view_;
    if (language_ == nullptr) {
        language_ = new QToolButton(this);
        // Its menu opens as a window of its own: reached through it.
        set_accessible_menu_button(language_);
        language_->setObjectName(QStringLiteral("code-language"));
        language_->setAutoRaise(true);
        language_->setPopupMode(QToolButton::InstantPopup);
        auto* menu = new QMenu(language_);
        language_->setMenu(menu);
        QObject::connect(menu, &QMenu::aboutToShow, menu, [menu, editor_view, id] {
            menu->setAccessibleName(to_qstring(translate("editor.code_language")));
            // Clearing deletes the actions the menu owns, and their connections with them, so
            // entries do not pile up from one opening to the next.
            menu->clear();
            editor::Editor* ed = editor_view->editor();
            if (ed == nullptr) return;
            // The id is looked up at each opening because the block's index changes when blocks
            // are added or removed above it. If the block is gone or is no longer text, the menu
            // stays empty.
            const auto index = ed->index_of(id);
            if (!index) return;
            const TextBlock* block = ed->blocks()[*index].block.as_text();
            if (block == nullptr) return;
            for (const code::CodeLanguageMenuItem& item :
                 code::code_language_menu(id, block->code_language, translate("editor.plain_text"))) {
                QAction* action = menu->addAction(to_qstring(item.label));
                action->setCheckable(true);
                action->setChecked(item.checked);
                // Held by value, so the handler does not depend on the item, which ends with this
                // turn of the loop.
                const std::optional<std::string> choice = code::code_language_choice(item.language);
                QObject::connect(action, &QAction::triggered, menu, [editor_view, id, choice] {
                    if (editor_view->editor() != nullptr) editor_view->editor()->choose_code_language(id, choice);
                });
            }
        });
    }
    const QString language = text.code_language ? to_qstring(*text.code_language)
                                                : to_qstring(translate("editor.plain_text"));
    if (language_->text() != language) language_->setText(language);
    const QString language_tip = to_qstring(translate("editor.code_language"));
    if (language_->toolTip() != language_tip) language_->setToolTip(language_tip);
    language_->setEnabled(!editor.read_only());
    const int w = language_->sizeHint().width();
    // Placed from the right edge inwards: with a width of 700 and a button 90 wide it starts at
    // 700 - 16 - 90 - 8 = 586.
    language_->setGeometry(width - kRightPadding - w - kCodePadding, 0, w, kCodeBarHeight);
    language_->show();
}

std::vector<QWidget*> BlockRowWidget::focus_stops() const {
    std::vector<QWidget*> stops;
    // The cells are held by guarded pointers, which turn null when a button is destroyed, so those
    // are skipped.
    for (const QPointer<GutterCellButton>& cell : gutter_.cells())
        if (cell) stops.push_back(cell.data());
    QWidget* text = attached_ != nullptr ? attached_->widget() : nullptr;
    // The order of this list is the Tab order. The casts give its elements one common type, which
    // the loop over a braced list needs.
    for (QWidget* w : {static_cast<QWidget*>(fold_), static_cast<QWidget*>(check_), static_cast<QWidget*>(language_),
                       text, static_cast<QWidget*>(remove_)})
        if (w != nullptr) stops.push_back(w);
    // Controls from an earlier state of the row still exist while hidden, so a pointer that is not
    // null does not yet make a stop; the filter decides, and leaves the order as it is.
    std::erase_if(stops, [](const QWidget* w) { return !takes_tab_stop(w); });
    return stops;
}

// Works from what the last update_row recorded, so it can be called with a new clip area without
// laying the row out again. For text it asks for the lines within the clip area. With nothing
// recorded, the gutter is updated with an empty list.
void BlockRowWidget::place_gutter(editor::Editor& editor, const editor::BlockRow& row, int clip_top,
                                  int clip_bottom) {
    std::vector<GutterLine> lines;
    if (gutter_lines_ == GutterLines::Image) {
        lines.push_back({0, 0});
    } else if (gutter_lines_ == GutterLines::Text && attached_ != nullptr && attached_->widget() != nullptr) {
        lines = visible_lines_of(*attached_->widget(), clip_top, clip_bottom);
    }
    gutter_.update(editor, row, this, lines, gutter_line_height_, gutter_left_, clip_top, clip_bottom);
}

}  // namespace dovu::ui
