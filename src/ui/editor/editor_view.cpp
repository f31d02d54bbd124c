#include "ui/editor/editor_view.hpp"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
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
#include "ui/app_state.hpp"
#include "ui/editor/gutter.hpp"
#include "ui/editor/overlays.hpp"
#include "ui/editor/search_input.hpp"
#include "ui/icon.hpp"
#include "ui/text.hpp"
#include "ui/theme_apply.hpp"

namespace dovu::ui {

using editor::BlockId;
using Kind = TextStyle::Kind;

namespace {

constexpr int kRowSpacing = 4;      // 0.25 rem between rows
constexpr int kRightPadding = 16;   // 1 rem
constexpr int kBottomPadding = 24;  // 1.5 rem
constexpr int kFoldWidth = 22;
constexpr int kCheckWidth = 24;
constexpr int kCodeBarHeight = 24;
constexpr int kCodePadding = 8;

QIcon svg_icon(std::string_view path, const QColor& color) { return QIcon(tinted_icon(path, color, 32)); }

QFont font_for(TextStyle style, const QFont& base) {
    const editor::Typography t = editor::typography(style);
    QFont font = base;
    if (style.kind == Kind::Code) font.setFamilies({QStringLiteral("monospace")});
    font.setPixelSize(t.size);
    font.setWeight(static_cast<QFont::Weight>(t.weight));
    return font;
}

std::string key_name(int key) {
    switch (key) {
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            return "tab";
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return "enter";
        case Qt::Key_Escape:
            return "escape";
        case Qt::Key_Backspace:
            return "backspace";
        case Qt::Key_Delete:
            return "delete";
        case Qt::Key_Up:
            return "up";
        case Qt::Key_Down:
            return "down";
        case Qt::Key_Left:
            return "left";
        case Qt::Key_Right:
            return "right";
        case Qt::Key_Shift:
            return "shift";
        case Qt::Key_Alt:
            return "alt";
        case Qt::Key_Meta:
            return "cmd";
        case Qt::Key_Control:
            return "ctrl";
        case Qt::Key_Slash:
            return "/";
        default:
            break;
    }
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return std::string(1, static_cast<char>('a' + (key - Qt::Key_A)));
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return std::string(1, static_cast<char>('0' + (key - Qt::Key_0)));
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35) return "f" + std::to_string(key - Qt::Key_F1 + 1);
    if (key > 0x20 && key < 0x7f) return std::string(1, static_cast<char>(key));
    return "unknown";
}

}  // namespace

// ---- BlockTextEdit -----------------------------------------------------------------------------

BlockTextEdit::BlockTextEdit(QWidget* parent) : QTextEdit(parent) {
    setFrameShape(QFrame::NoFrame);
    setAcceptRichText(false);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    document()->setDocumentMargin(0);
    setAccessibleName(QStringLiteral("block"));
}

int BlockTextEdit::height_for(int width) {
    document()->setTextWidth(std::max(1, width));
    return static_cast<int>(std::ceil(document()->size().height()));
}

void BlockTextEdit::inputMethodEvent(QInputMethodEvent* event) {
    composing_ = !event->preeditString().isEmpty();
    QTextEdit::inputMethodEvent(event);
    composing_ = !event->preeditString().isEmpty();
}

void BlockTextEdit::focusInEvent(QFocusEvent* event) {
    QTextEdit::focusInEvent(event);
    if (owner_ != nullptr) owner_->report(editor::InputEvent::Focus);
}

void BlockTextEdit::focusOutEvent(QFocusEvent* event) {
    QTextEdit::focusOutEvent(event);
    composing_ = false;
    if (owner_ != nullptr) owner_->report(editor::InputEvent::Blur);
}

void BlockTextEdit::wheelEvent(QWheelEvent* event) {
    // The list scrolls, not the block.
    event->ignore();
}

// ---- QtBlockInput -----------------------------------------------------------------------------------

QtBlockInput::QtBlockInput(EditorView& view, editor::InputSetup setup)
    : view_(&view),
      id_(setup.id),
      kind_(setup.kind),
      text_(std::move(setup.text)),
      placeholder_(std::move(setup.placeholder)),
      read_only_(setup.read_only),
      listener_(std::move(setup.listener)) {}

QtBlockInput::~QtBlockInput() { unrealize(); }

void QtBlockInput::report(editor::InputEvent event) {
    if (listener_) listener_(*this, event);
}

editor::InputSelection QtBlockInput::selection() const {
    if (widget_) {
        const QTextCursor cursor = widget_->textCursor();
        return {utf8_offset(qtext_, cursor.anchor()), utf8_offset(qtext_, cursor.position())};
    }
    return {anchor_, head_};
}

std::optional<std::pair<std::size_t, std::size_t>> QtBlockInput::composition() const {
    if (!widget_ || !widget_->composing()) return std::nullopt;
    const std::size_t caret = selection().head;
    return std::pair{caret, caret};
}

bool QtBlockInput::has_focus() const { return widget_ && widget_->hasFocus(); }

void QtBlockInput::apply_cursor() {
    if (!widget_) return;
    QTextCursor cursor = widget_->textCursor();
    cursor.setPosition(utf16_offset(text_, anchor_));
    cursor.setPosition(utf16_offset(text_, head_), QTextCursor::KeepAnchor);
    applying_ = true;
    widget_->setTextCursor(cursor);
    applying_ = false;
}

void QtBlockInput::set_caret(std::size_t offset) {
    anchor_ = head_ = std::min(offset, text_.size());
    if (!widget_ && view_) view_->ensure_realized(id_);
    if (!widget_) return;
    apply_cursor();
    widget_->setFocus(Qt::OtherFocusReason);
}

void QtBlockInput::select(std::size_t anchor, std::size_t head) {
    anchor_ = std::min(anchor, text_.size());
    head_ = std::min(head, text_.size());
    apply_cursor();
}

void QtBlockInput::replace_selection(std::string_view text) {
    if (widget_) {
        QTextCursor cursor = widget_->textCursor();
        cursor.insertText(to_qstring(text));
        widget_->setTextCursor(cursor);
        return;
    }
    const editor::InputSelection sel{anchor_, head_};
    text_.replace(sel.start(), sel.end() - sel.start(), text);
    anchor_ = head_ = sel.start() + text.size();
    report(editor::InputEvent::Change);
}

void QtBlockInput::set_placeholder(std::string_view text) {
    placeholder_ = text;
    if (view_) view_->schedule_render();
}

void QtBlockInput::set_read_only(bool read_only) {
    read_only_ = read_only;
    if (widget_) {
        const bool locked = read_only || kind_ == editor::InputKind::Caption;
        widget_->setReadOnly(locked);
        if (locked) widget_->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    }
}

std::optional<editor::CaretBounds> QtBlockInput::caret_bounds(std::size_t offset) const {
    if (!widget_ || !view_) return std::nullopt;
    QTextCursor cursor(widget_->document());
    cursor.setPosition(utf16_offset(text_, std::min(offset, text_.size())));
    const QRect rect = widget_->cursorRect(cursor);
    const QPointF top_left = view_->to_content(widget_->viewport(), rect.topLeft());
    return editor::CaretBounds{top_left.x(), top_left.y(), static_cast<double>(rect.width()),
                               static_cast<double>(rect.height())};
}

std::optional<std::size_t> QtBlockInput::offset_at(editor::Point point) const {
    if (!widget_ || !view_) return std::nullopt;
    const QPointF local = view_->from_content(widget_->viewport(), QPointF(point.x, point.y));
    const QTextCursor cursor = widget_->cursorForPosition(local.toPoint());
    return utf8_offset(qtext_, cursor.position());
}

BlockTextEdit* QtBlockInput::realize(QWidget* parent) {
    if (widget_) {
        if (widget_->parentWidget() != parent) widget_->setParent(parent);
        return widget_;
    }
    auto* edit = new BlockTextEdit(parent);
    // The UTF-16 copy of the text is kept only while the input has a widget.
    qtext_ = to_qstring(text_);
    edit->setPlainText(qtext_);
    widget_ = edit;
    set_read_only(read_only_);
    apply_cursor();
    edit->set_owner(this);
    QObject::connect(edit, &QTextEdit::textChanged, edit, [edit] {
        if (edit->owner() != nullptr) edit->owner()->widget_text_changed();
    });
    QObject::connect(edit, &QTextEdit::cursorPositionChanged, edit, [edit] {
        if (edit->owner() != nullptr) edit->owner()->widget_cursor_moved();
    });
    edit->show();
    return edit;
}

void QtBlockInput::unrealize() {
    if (!widget_) return;
    BlockTextEdit* edit = widget_;
    const QTextCursor cursor = edit->textCursor();
    anchor_ = utf8_offset(qtext_, cursor.anchor());
    head_ = utf8_offset(qtext_, cursor.position());
    qtext_.clear();
    edit->set_owner(nullptr);
    widget_ = nullptr;
    // Never deleted inside one of its own signals.
    edit->hide();
    edit->deleteLater();
}

void QtBlockInput::widget_text_changed() {
    if (!widget_) return;
    QString now = widget_->toPlainText();
    if (now == qtext_) return;
    qtext_ = std::move(now);
    text_ = to_utf8(qtext_);
    widget_cursor_moved();
    if (view_) view_->schedule_render();
    report(editor::InputEvent::Change);
}

void QtBlockInput::widget_cursor_moved() {
    if (!widget_ || applying_) return;
    const QTextCursor cursor = widget_->textCursor();
    anchor_ = utf8_offset(qtext_, cursor.anchor());
    head_ = utf8_offset(qtext_, cursor.position());
}

// ---- Rows --------------------------------------------------------------------------------------------

class BlockRowWidget final : public QWidget {
public:
    BlockRowWidget(EditorView& view, BlockId id, QWidget* parent)
        : QWidget(parent), view_(view), id_(id), gutter_([this](std::uint64_t line) { request_line_comment(line); }) {
        setObjectName(QStringLiteral("text-block"));
    }
    BlockId id() const { return id_; }
    // Brings the row up to the block and lays it out at the width; returns
    // its height.
    int update_row(editor::Editor& editor, const editor::BlockRow& row, bool hint, int width, int left);

private:
    void update_text_row(editor::Editor& editor, const editor::BlockRow& row, const TextBlock& text,
                         QtBlockInput& input, bool hint);
    void request_line_comment(std::uint64_t line) {
        if (editor::Editor* editor = view_.editor())
            if (const auto index = editor->index_of(id_)) editor->request_line_comment(*index, line);
    }
    EditorView& view_;
    BlockId id_;
    RowGutter gutter_;
    QtBlockInput* attached_ = nullptr;
    std::optional<TextStyle> styled_as_;
    QToolButton* fold_ = nullptr;
    QToolButton* check_ = nullptr;
    QLabel* prefix_ = nullptr;
    QToolButton* language_ = nullptr;
    QLabel* picture_ = nullptr;
    QToolButton* remove_ = nullptr;
    std::string picture_key_;
    std::string extras_key_;
};

void BlockRowWidget::update_text_row(editor::Editor& editor, const editor::BlockRow& row, const TextBlock& text,
                                     QtBlockInput& input, bool hint) {
    BlockTextEdit* edit = input.widget();
    const ThemePalette& colors = applied_theme_palette();
    const bool dark = applied_theme_is_dark();
    if (!styled_as_ || !(*styled_as_ == text.style)) {
        const editor::Typography t = editor::typography(text.style);
        edit->setFont(font_for(text.style, font()));
        QTextCursor all(edit->document());
        all.select(QTextCursor::Document);
        QTextBlockFormat format;
        format.setLineHeight(t.line_height, QTextBlockFormat::FixedHeight);
        edit->document()->setUndoRedoEnabled(false);
        all.mergeBlockFormat(format);
        edit->document()->setUndoRedoEnabled(true);
        styled_as_ = text.style;
    }
    const QString placeholder = hint ? to_qstring(translate("editor.type_text_or_use_to_add_a_block"))
                                     : to_qstring(input.placeholder());
    if (edit->placeholderText() != placeholder) edit->setPlaceholderText(placeholder);

    QPalette palette = edit->palette();
    palette.setColor(QPalette::Text, text.format.foreground
                                         ? to_qcolor(text_palette_rgb(*text.format.foreground, dark, false))
                                         : to_qcolor(colors.foreground));
    palette.setColor(QPalette::Base, Qt::transparent);
    if (palette != edit->palette()) edit->setPalette(palette);

    // Colour spans and the part of the document selection in this block are
    // painted over the text; neither is part of the text itself.
    const auto part = editor.selected_part(row.index);
    std::string key;
    for (const ColorSpan& span : text.colors) {
        key += std::to_string(span.range.start) + "-" + std::to_string(span.range.end) + ":" +
               std::to_string(span.colors.foreground ? int(*span.colors.foreground) : -1) + "/" +
               std::to_string(span.colors.background ? int(*span.colors.background) : -1) + ";";
    }
    if (part) key += "sel" + std::to_string(part->first) + "-" + std::to_string(part->second);
    key += dark ? "d" : "l";
    if (key == extras_key_) return;
    extras_key_ = std::move(key);
    QList<QTextEdit::ExtraSelection> extras;
    auto range = [&](std::size_t from, std::size_t to) {
        QTextCursor cursor(edit->document());
        cursor.setPosition(utf16_offset(text.text, from));
        cursor.setPosition(utf16_offset(text.text, to), QTextCursor::KeepAnchor);
        return cursor;
    };
    for (const ColorSpan& span : text.colors) {
        QTextEdit::ExtraSelection extra;
        extra.cursor = range(span.range.start, span.range.end);
        if (span.colors.foreground)
            extra.format.setForeground(to_qcolor(text_palette_rgb(*span.colors.foreground, dark, false)));
        if (span.colors.background)
            extra.format.setBackground(to_qcolor(text_palette_rgb(*span.colors.background, dark, true)));
        extras.push_back(extra);
    }
    if (part && part->second > part->first) {
        QTextEdit::ExtraSelection extra;
        extra.cursor = range(part->first, part->second);
        extra.format.setBackground(palette.color(QPalette::Highlight));
        extra.format.setForeground(palette.color(QPalette::HighlightedText));
        extras.push_back(extra);
    }
    edit->setExtraSelections(extras);
}

int BlockRowWidget::update_row(editor::Editor& editor, const editor::BlockRow& row, bool hint, int width, int left) {
    const editor::EditorBlock& view = editor.blocks()[row.index];
    auto* input = static_cast<QtBlockInput*>(view.input.get());
    if (input != attached_) {
        attached_ = input;
        styled_as_.reset();
        extras_key_.clear();
    }
    BlockTextEdit* edit = input != nullptr ? input->realize(this) : nullptr;
    const ThemePalette& colors = applied_theme_palette();
    const bool dark = applied_theme_is_dark();
    const BlockId id = id_;
    EditorView* editor_view = &view_;

    auto hide = [](QWidget* w) {
        if (w != nullptr) w->hide();
    };

    if (const Attachment* image = view.block.as_image()) {
        setObjectName(QStringLiteral("image-block"));
        hide(fold_);
        hide(check_);
        hide(prefix_);
        hide(language_);
        setAutoFillBackground(false);
        if (picture_ == nullptr) {
            picture_ = new QLabel(this);
            picture_->setObjectName(QStringLiteral("image-content"));
            picture_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        }
        if (remove_ == nullptr) {
            remove_ = new QToolButton(this);
            remove_->setObjectName(QStringLiteral("remove-image"));
            remove_->setText(QStringLiteral("\u00d7"));
            QObject::connect(remove_, &QToolButton::clicked, this, [editor_view, id] {
                if (editor_view->editor() != nullptr) editor_view->editor()->remove_block(id);
            });
        }
        remove_->setEnabled(!editor.read_only());
        const int x = left;
        const int available = std::max(40, width - x - kRightPadding - 28);
        const std::filesystem::path path = attachment_path(*image, editor.attachments_dir());
        const std::string key = path.string() + "@" + std::to_string(available);
        if (key != picture_key_) {
            picture_key_ = key;
            QPixmap pixmap(QString::fromStdString(path.string()));
            if (pixmap.isNull()) {
                picture_->setText(to_qstring(image->name));
            } else {
                int shown = image->display_size ? std::max<int>(1, image->display_size->width)
                                                 : pixmap.width() * std::max<int>(1, image->size_percent) / 100;
                shown = std::clamp(shown, 1, available);
                picture_->setPixmap(pixmap.scaledToWidth(shown, Qt::SmoothTransformation));
            }
        }
        const QSize picture_size = picture_->sizeHint();
        picture_->setGeometry(x, 0, std::min(available, picture_size.width()), picture_size.height());
        picture_->show();
        remove_->setGeometry(x + std::min(available, picture_size.width()) + 4, 0, 24, 24);
        remove_->show();
        int y = picture_size.height() + 4;
        if (edit != nullptr) {
            const int h = edit->height_for(available);
            edit->setPlaceholderText(to_qstring(input->placeholder()));
            edit->setGeometry(x, y, available, std::max(h, 20));
            y += std::max(h, 20);
        }
        gutter_.update(editor, row, this, {0}, 24, left);
        return y;
    }

    const TextBlock& text = *view.block.as_text();
    setObjectName(QStringLiteral("text-block"));
    hide(picture_);
    hide(remove_);
    const editor::Typography t = editor::typography(text.style);
    const bool code = text.style.kind == Kind::Code;
    int x = left + editor::row_indent_px(text.format.indent);
    int top = 0;

    // The row's background: a block colour (not for code), or the code box.
    QPalette row_palette = palette();
    if (code) {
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
    setPalette(row_palette);

    const bool list_like = text.is_list_like();
    const bool show_fold = list_like && (text.style.kind == Kind::Toggle || row.has_children);
    if (show_fold) {
        if (fold_ == nullptr) {
            fold_ = new QToolButton(this);
            fold_->setObjectName(QStringLiteral("fold-list"));
            fold_->setAutoRaise(true);
            QObject::connect(fold_, &QToolButton::clicked, this, [editor_view, id] {
                if (editor_view->editor() != nullptr) editor_view->editor()->toggle_fold(id);
            });
        }
        const bool open = row.has_children && !row.collapsed;
        fold_->setIcon(svg_icon(open ? "icons/chevron-down.svg" : "icons/chevron-right.svg", to_qcolor(colors.muted)));
        const bool enabled =
            row.has_children || (text.style.kind == Kind::Toggle && !editor.read_only() && text.format.indent < 5);
        fold_->setEnabled(enabled);
        QString tip;
        if (enabled) {
            tip = to_qstring(row.has_children ? translate(row.collapsed ? "editor.expand_sublist" : "editor.collapse_sublist")
                                              : translate("editor.add_toggle_child"));
        }
        fold_->setToolTip(tip);
        fold_->setGeometry(x, (t.line_height - 20) / 2, 20, 20);
        fold_->show();
        x += kFoldWidth;
    } else {
        hide(fold_);
    }
    if (text.style.is_task()) {
        if (check_ == nullptr) {
            check_ = new QToolButton(this);
            check_->setObjectName(QStringLiteral("task-toggle"));
            QObject::connect(check_, &QToolButton::clicked, this, [editor_view, id] {
                if (editor_view->editor() != nullptr) editor_view->editor()->toggle_task(id);
            });
        }
        const bool checked = text.style.checked;
        check_->setText(checked ? QStringLiteral("\u2713") : QString());
        check_->setToolTip(to_qstring(translate(checked ? "editor.mark_as_incomplete" : "editor.mark_as_complete")));
        const QColor border = to_qcolor(checked ? colors.primary : colors.muted);
        check_->setStyleSheet(QStringLiteral("QToolButton{border:1px solid %1;border-radius:3px;background:%2;color:%3;"
                                             "padding:0;font-size:12px;}")
                                  .arg(border.name(), checked ? border.name() : QStringLiteral("transparent"),
                                       to_qcolor(colors.on_primary).name()));
        check_->setGeometry(x, 3, 18, 18);
        check_->show();
        x += kCheckWidth;
    } else {
        hide(check_);
    }
    const std::string prefix = editor::list_prefix(text.style, row.number);
    if (!prefix.empty()) {
        if (prefix_ == nullptr) {
            prefix_ = new QLabel(this);
            prefix_->setObjectName(QStringLiteral("list-prefix"));
        }
        prefix_->setFont(font_for(text.style, font()));
        prefix_->setText(to_qstring(prefix));
        const int w = prefix_->sizeHint().width() + 6;
        prefix_->setGeometry(x, 0, w, t.line_height);
        prefix_->show();
        x += w;
    } else {
        hide(prefix_);
    }
    if (code) {
        if (language_ == nullptr) {
            language_ = new QToolButton(this);
            language_->setObjectName(QStringLiteral("code-language"));
            language_->setAutoRaise(true);
            language_->setPopupMode(QToolButton::InstantPopup);
            auto* menu = new QMenu(language_);
            language_->setMenu(menu);
            QObject::connect(menu, &QMenu::aboutToShow, menu, [menu, editor_view, id] {
                menu->clear();
                editor::Editor* ed = editor_view->editor();
                if (ed == nullptr) return;
                const auto index = ed->index_of(id);
                if (!index) return;
                const TextBlock* block = ed->blocks()[*index].block.as_text();
                if (block == nullptr) return;
                for (const code::CodeLanguageMenuItem& item :
                     code::code_language_menu(id, block->code_language, translate("editor.plain_text"))) {
                    QAction* action = menu->addAction(to_qstring(item.label));
                    action->setCheckable(true);
                    action->setChecked(item.checked);
                    const std::optional<std::string> choice = code::code_language_choice(item.language);
                    QObject::connect(action, &QAction::triggered, menu, [editor_view, id, choice] {
                        if (editor_view->editor() != nullptr) editor_view->editor()->choose_code_language(id, choice);
                    });
                }
            });
        }
        language_->setText(text.code_language ? to_qstring(*text.code_language)
                                              : to_qstring(translate("editor.plain_text")));
        language_->setToolTip(to_qstring(translate("editor.code_language")));
        language_->setEnabled(!editor.read_only());
        const int w = language_->sizeHint().width();
        language_->setGeometry(width - kRightPadding - w - kCodePadding, 0, w, kCodeBarHeight);
        language_->show();
        top = kCodeBarHeight;
        x += kCodePadding;
    } else {
        hide(language_);
    }

    int height = t.line_height;
    if (edit != nullptr) {
        update_text_row(editor, row, text, *input, hint);
        const int input_width = std::max(40, width - x - kRightPadding - (code ? kCodePadding : 0));
        const int h = std::max(edit->height_for(input_width), t.line_height);
        edit->setGeometry(x, top, input_width, h);
        height = top + h + (code ? kCodePadding : 0);
        gutter_.update(editor, row, this, line_tops_of(*edit), t.line_height, left);
    }
    return height;
}

// ---- EditorView ---------------------------------------------------------------------------------------

class EditorView::EventHook final : public QObject {
public:
    explicit EventHook(EditorView& view) : view_(view) {}
    bool eventFilter(QObject* watched, QEvent* event) override { return view_.filter_event(watched, event); }

private:
    EditorView& view_;
};

EditorView::EditorView(QWidget* parent) : QAbstractScrollArea(parent) {
    setObjectName(QStringLiteral("document-blocks"));
    // The blocks take the focus; a click on the list or on a tool over it
    // leaves it where it is.
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(24);
}

EditorView::~EditorView() {
    hook_.reset();
    editor_ = nullptr;
}

void EditorView::set_editor(editor::Editor* editor) {
    if (editor == editor_) return;
    editor_ = editor;
    for (auto& [id, row] : rows_by_id_) {
        row->hide();
        row->deleteLater();
    }
    rows_by_id_.clear();
    heights_.clear();
    slots_.clear();
    slot_of_.clear();
    verticalScrollBar()->setValue(0);
    if (editor_ != nullptr) editor_->enable_block_palette();
    if (editor_ != nullptr && !hook_) {
        hook_ = std::make_unique<EventHook>(*this);
        qApp->installEventFilter(hook_.get());
    } else if (editor_ == nullptr) {
        hook_.reset();
    }
    schedule_render();
}

std::unique_ptr<editor::BlockInput> EditorView::create_input(editor::InputSetup setup) {
    if (setup.kind == editor::InputKind::Search) return std::make_unique<QtSearchInput>(*this, std::move(setup));
    return std::make_unique<QtBlockInput>(*this, std::move(setup));
}

void EditorView::schedule_render() {
    if (render_pending_) return;
    render_pending_ = true;
    QTimer::singleShot(0, this, [this] {
        if (render_pending_) render_now();
    });
}

void EditorView::render() { schedule_render(); }

void EditorView::render_now() {
    render_pending_ = false;
    layout_pass(std::nullopt);
    update_overlays();
    if (editor_ != nullptr) {
        // Inputs dropped by the edits that led here are out of their
        // handlers by now.
        editor_->release_dropped_inputs();
        if (editor_->take_caret_reveal()) {
            QPointer<EditorView> self(this);
            QTimer::singleShot(0, this, [self] {
                if (self && self->editor_ != nullptr) self->editor_->scroll_caret_into_view();
            });
        }
    }
}

void EditorView::ensure_realized(BlockId id) { layout_pass(id); }

void EditorView::update_overlays() {
    if (!overlays_) overlays_ = std::make_unique<EditorOverlays>(*this);
    const int height = overlays_->update(editor_);
    // The block list starts 0.5 rem below the palette.
    const int top = height > 0 ? height + 8 : 0;
    if (top != palette_height_) {
        palette_height_ = top;
        setViewportMargins(0, top, 0, 0);
    }
}

int EditorView::content_left() const {
    const Preferences* preferences = app_preferences();
    const bool line_numbers = preferences == nullptr || preferences->line_numbers;
    return editor::gutter_width(line_numbers, editor_ != nullptr && editor_->comment_gutter_enabled());
}

double EditorView::estimate_height(const Block& block, int width) const {
    const TextBlock* text = block.as_text();
    if (text == nullptr) return 240;
    const editor::Typography t = editor::typography(text->style);
    const double char_width = t.size * 0.55;
    const double usable = std::max(40.0, width - content_left() - editor::row_indent_px(text->format.indent) - 60.0);
    const std::size_t per_line = std::max<std::size_t>(1, static_cast<std::size_t>(usable / char_width));
    std::size_t lines = 0;
    std::size_t run = 0;
    for (char c : text->text) {
        if (c == '\n') {
            lines += 1 + run / per_line;
            run = 0;
        } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++run;
        }
    }
    lines += 1 + run / per_line;
    double h = static_cast<double>(lines) * t.line_height;
    if (text->style.kind == Kind::Code) h += kCodeBarHeight + kCodePadding;
    return h;
}

void EditorView::layout_pass(std::optional<BlockId> force) {
    if (in_layout_) {
        relayout_again_ = true;
        return;
    }
    in_layout_ = true;
    if (editor_ == nullptr) {
        in_layout_ = false;
        return;
    }
    for (int round = 0; round < 3; ++round) {
        relayout_again_ = false;
        const editor::RowPlan plan = editor::build_rows(*editor_);
        const int width = viewport()->width();
        const auto& blocks = editor_->blocks();

        slots_.resize(plan.rows.size());
        slot_of_.clear();
        slot_of_.reserve(plan.rows.size());
        double top = 0;
        for (std::size_t r = 0; r < plan.rows.size(); ++r) {
            const editor::BlockRow& row = plan.rows[r];
            const Block& block = blocks[row.index].block;
            CachedHeight& cached = heights_[row.id];
            const std::size_t size = block.is_text() ? block.as_text()->text.size() : 0;
            // A height is estimated once per text size and width; a row
            // with a widget measures its own.
            if (cached.width != width || cached.text_size != size) {
                cached.height = estimate_height(block, width);
                cached.measured = false;
                cached.width = width;
                cached.text_size = size;
            }
            slots_[r] = Slot{row.id, row.index, top, cached.height};
            slot_of_[row.id] = r;
            top += cached.height + kRowSpacing;
        }
        total_height_ = top + kBottomPadding;

        // Rows within a quarter screen of the viewport, the focused one and
        // the forced one have widgets.
        const double view_top = verticalScrollBar()->value();
        const double view_height = viewport()->height();
        const double from = view_top - view_height / 4;
        const double to = view_top + view_height * 5 / 4;
        std::optional<BlockId> focused;
        if (auto* edit = qobject_cast<BlockTextEdit*>(window()->focusWidget()); edit && edit->owner())
            focused = edit->owner()->id();
        std::vector<std::size_t> wanted;
        for (std::size_t r = 0; r < slots_.size(); ++r) {
            const Slot& s = slots_[r];
            const bool near = s.top + s.height >= from && s.top <= to;
            if (near || focused == s.id || force == s.id) wanted.push_back(r);
        }
        // Rows no longer wanted give up their widgets (never the focused one).
        for (auto it = rows_by_id_.begin(); it != rows_by_id_.end();) {
            const auto slot = slot_of_.find(it->first);
            const bool keep = slot != slot_of_.end() &&
                              std::ranges::binary_search(wanted, slot->second);
            if (keep) {
                ++it;
                continue;
            }
            const auto index = slot != slot_of_.end() ? std::optional(slots_[slot->second].index)
                                                      : editor_->index_of(it->first);
            if (index) {
                if (auto* input = static_cast<QtBlockInput*>(blocks[*index].input.get())) input->unrealize();
            }
            it->second->hide();
            it->second->deleteLater();
            it = rows_by_id_.erase(it);
        }
        const int left = content_left();
        bool moved = false;
        for (std::size_t r : wanted) {
            const Slot& s = slots_[r];
            BlockRowWidget*& row = rows_by_id_[s.id];
            if (row == nullptr) row = new BlockRowWidget(*this, s.id, viewport());
            const int h = row->update_row(*editor_, plan.rows[r], plan.show_empty_hint, width, left);
            CachedHeight& cached = heights_[s.id];
            if (std::abs(cached.height - h) > 0.5) moved = true;
            cached.height = h;
            cached.measured = true;
        }
        if (moved) {
            top = 0;
            for (Slot& s : slots_) {
                s.top = top;
                s.height = heights_[s.id].height;
                top += s.height + kRowSpacing;
            }
            total_height_ = top + kBottomPadding;
        }
        for (std::size_t r : wanted) {
            const Slot& s = slots_[r];
            BlockRowWidget* row = rows_by_id_[s.id];
            row->setGeometry(0, static_cast<int>(std::lround(s.top - view_top)), width,
                             static_cast<int>(std::lround(s.height)));
            row->show();
        }
        const int maximum = std::max(0, static_cast<int>(std::ceil(total_height_ - view_height)));
        verticalScrollBar()->setPageStep(std::max(1, static_cast<int>(view_height)));
        verticalScrollBar()->setRange(0, maximum);
        if (relayout_again_) continue;
        if (!moved) break;
        // Measured heights moved the rows: another pass only when other
        // rows come near the viewport.
        bool same = true;
        for (std::size_t r = 0; r < slots_.size() && same; ++r) {
            const Slot& s = slots_[r];
            const bool near = s.top + s.height >= from && s.top <= to;
            if (near && !rows_by_id_.contains(s.id)) same = false;
        }
        if (same) break;
    }
    in_layout_ = false;
}

void EditorView::scroll_to_row(std::size_t row) {
    if (render_pending_) render_now();
    if (row >= slots_.size()) return;
    const Slot& s = slots_[row];
    const double top = scroll_top();
    const double height = viewport_height();
    if (s.top < top) {
        set_scroll_top(s.top);
    } else if (s.top + s.height > top + height) {
        set_scroll_top(std::min(s.top, s.top + s.height - height));
    }
}

std::optional<editor::RowBounds> EditorView::row_bounds(std::size_t row) const {
    if (row >= slots_.size()) return std::nullopt;
    return editor::RowBounds{slots_[row].top, slots_[row].top + slots_[row].height};
}

double EditorView::scroll_top() const { return verticalScrollBar()->value(); }
double EditorView::viewport_height() const { return viewport()->height(); }
double EditorView::max_scroll_top() const { return verticalScrollBar()->maximum(); }

void EditorView::set_scroll_top(double top) {
    const int value = static_cast<int>(std::lround(top));
    if (value > verticalScrollBar()->maximum()) verticalScrollBar()->setRange(0, value);
    verticalScrollBar()->setValue(value);
}

void EditorView::scroll_row_to_top(std::size_t row) {
    if (render_pending_) render_now();
    editor::EditorHost::scroll_row_to_top(row);
}

void EditorView::write_clipboard(std::string_view text) { QGuiApplication::clipboard()->setText(to_qstring(text)); }

QPointF EditorView::to_content(const QWidget* widget, QPointF point) const {
    const QPointF in_viewport = viewport()->mapFromGlobal(widget->mapToGlobal(point));
    return {in_viewport.x(), in_viewport.y() + scroll_top()};
}

QPointF EditorView::from_content(const QWidget* widget, QPointF point) const {
    const QPointF in_viewport(point.x(), point.y() - scroll_top());
    return widget->mapFromGlobal(viewport()->mapToGlobal(in_viewport));
}

QWidget* EditorView::row_widget(BlockId id) const {
    const auto it = rows_by_id_.find(id);
    return it == rows_by_id_.end() ? nullptr : it->second;
}

BlockRowWidget* EditorView::find_row(const QWidget* widget) const {
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        if (w->parentWidget() == viewport()) {
            for (const auto& [id, row] : rows_by_id_)
                if (row == w) return row;
            return nullptr;
        }
    }
    return nullptr;
}

void EditorView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    schedule_render();
}

void EditorView::scrollContentsBy(int, int) { render_now(); }

bool EditorView::handle_key(QKeyEvent* event) {
    editor::KeyPress press;
    press.key = key_name(event->key());
    press.text = to_utf8(event->text());
    const Qt::KeyboardModifiers mods = event->modifiers();
    press.control = mods.testFlag(Qt::ControlModifier);
    press.alt = mods.testFlag(Qt::AltModifier);
    press.shift = mods.testFlag(Qt::ShiftModifier) || event->key() == Qt::Key_Backtab;
    press.platform = mods.testFlag(Qt::MetaModifier);
    QPointer<EditorView> self(this);
    // The emoji picker's interception comes first while it is shown.
    bool handled = editor_->handle_emoji_picker_key(press);
    if (!handled && self) handled = editor_->handle_key_down(press, app_preferences());
    if (self && render_pending_) render_now();
    return handled;
}

bool EditorView::filter_event(QObject* watched, QEvent* event) {
    if (editor_ == nullptr) return false;
    const QEvent::Type type = event->type();
    if (type == QEvent::KeyRelease) {
        key_decision_ = {};
        return false;
    }
    if (type == QEvent::ShortcutOverride || type == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Keys of another window (a dialog) are not the editor's.
        if (QWidget* focus = QApplication::focusWidget(); focus != nullptr && focus->window() != window()) return false;
        // Qt shows one event to the filter once per widget it travels
        // through; it is decided once. A ShortcutOverride comes first and
        // decides for the KeyPress that follows it.
        if (key_decision_.event == event && key_decision_.type == type) {
            if (type == QEvent::ShortcutOverride && key_decision_.handled) event->accept();
            return key_decision_.handled;
        }
        bool handled = false;
        if (type == QEvent::KeyPress && key_decision_.type == QEvent::ShortcutOverride &&
            key_decision_.key == key->key() && key_decision_.modifiers == static_cast<int>(key->modifiers())) {
            handled = key_decision_.handled;
        } else {
            handled = handle_key(key);
        }
        key_decision_ = {event, type, key->key(), static_cast<int>(key->modifiers()), handled};
        if (type == QEvent::ShortcutOverride && handled) event->accept();
        return handled;
    }
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseMove || type == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const quint64 time = mouse->timestamp();
        if (seen_mouse_ == event && seen_mouse_type_ == type && seen_mouse_time_ == time) return false;
        seen_mouse_ = event;
        seen_mouse_type_ = type;
        seen_mouse_time_ = time;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget == nullptr) return false;
        // A gutter cell is a button beside the text, not a place in it.
        if (qobject_cast<GutterCellButton*>(widget) != nullptr) return false;
        const QPointF global = mouse->globalPosition();
        const QPointF in_viewport = viewport()->mapFromGlobal(global);
        const editor::Point content{in_viewport.x(), in_viewport.y() + scroll_top()};
        if (type == QEvent::MouseButtonPress) {
            if (BlockRowWidget* row = find_row(widget)) {
                editor_->on_block_mouse_down(row->id(), content, mouse->button() == Qt::LeftButton,
                                             mouse->modifiers().testFlag(Qt::ShiftModifier));
            }
        } else if (type == QEvent::MouseMove) {
            editor_->on_editor_mouse_drag(content, mouse->buttons().testFlag(Qt::LeftButton));
        } else {
            editor_->on_editor_mouse_up(mouse->button() == Qt::LeftButton);
        }
        if (render_pending_) render_now();
        return false;
    }
    return false;
}

}  // namespace dovu::ui
