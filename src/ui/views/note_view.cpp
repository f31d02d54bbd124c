#include "ui/views/note_view.hpp"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

#include "i18n/i18n.hpp"
#include "ui/outside_text.hpp"
#include "ui/text.hpp"
#include "ui/theme_apply.hpp"
#include "ui/widgets/flow_layout.hpp"
#include "ui/widgets/rows.hpp"

namespace dovu::ui {

namespace {

QString css(std::uint32_t rgb) { return to_qcolor(rgb).name(QColor::HexRgb); }

QPushButton* small_button(const char* id, QWidget* parent) {
    auto* b = new QPushButton(parent);
    b->setObjectName(id);
    b->setAutoDefault(false);
    b->setProperty("small", true);
    // A click leaves the keyboard focus where the user was typing; Tab
    // still reaches the button.
    b->setFocusPolicy(Qt::TabFocus);
    return b;
}

QScrollArea* capped_scroll(const char* id, int max_height, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setObjectName(id);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMaximumHeight(max_height);
    scroll->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    scroll->viewport()->setAutoFillBackground(false);
    // Lines to read, not a control: Tab passes by (a screen reader reads
    // the lines themselves).
    scroll->setFocusPolicy(Qt::NoFocus);
    return scroll;
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> path_warning_colors(bool dark) {
    return dark ? std::pair<std::uint32_t, std::uint32_t>{0x4D3616, 0xFFE1A1}
                : std::pair<std::uint32_t, std::uint32_t>{0xFFEDB5, 0x69430B};
}

NoteView::NoteView(QWidget* parent) : QWidget(parent) {
    setObjectName("note-view");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    header_ = new QWidget(this);
    header_->setObjectName("note-header");
    header_layout_ = new QVBoxLayout(header_);
    header_layout_->setContentsMargins(0, 0, 0, 0);
    column->addWidget(header_);

    warnings_ = capped_scroll("path-warnings", 148, this);
    warnings_->setVisible(false);
    column->addWidget(warnings_);

    paths_scroll_ = capped_scroll("linked-paths", 92, this);
    paths_ = new ElidedLines(paths_scroll_);
    paths_->setObjectName("linked-path-lines");
    paths_->setTextFormat(Qt::PlainText);
    paths_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    paths_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QFont small = paths_->font();
    if (small.pointSizeF() > 0) small.setPointSizeF(small.pointSizeF() * 0.75 / 0.875);
    paths_->setFont(small);
    paths_scroll_->setWidget(paths_);
    column->addWidget(paths_scroll_);

    auto* toolbar = new QWidget(this);
    toolbar_ = toolbar;
    toolbar->setObjectName("note-toolbar");
    // The buttons wrap onto more lines in a narrow column.
    auto* tools = new FlowLayout(toolbar, 4);
    auto connect_button = [this](QPushButton* b, std::function<void()> NoteViewHandlers::*handler) {
        connect(b, &QPushButton::clicked, this, [this, handler] {
            if (handlers_.*handler) (handlers_.*handler)();
        });
    };
    open_ = small_button("open-note-location", toolbar);
    connect_button(open_, &NoteViewHandlers::open_location);
    alias_ = small_button("alias", toolbar);
    connect_button(alias_, &NoteViewHandlers::rename);
    link_ = small_button("link", toolbar);
    connect_button(link_, &NoteViewHandlers::link);
    favorite_ = small_button("favorite", toolbar);
    connect_button(favorite_, &NoteViewHandlers::toggle_favorite);
    delete_ = small_button("delete", toolbar);
    delete_->setProperty("danger", true);
    connect_button(delete_, &NoteViewHandlers::delete_note);
    for (QPushButton* b : {open_, alias_, link_, favorite_, delete_}) tools->addWidget(b);
    column->addWidget(toolbar);

    editor_box_ = new QFrame(this);
    editor_box_->setObjectName("editor-container");
    auto* box = new QVBoxLayout(editor_box_);
    box->setContentsMargins(0, 8, 0, 0);
    column->addWidget(editor_box_, 1);
    retranslate();
    follow_theme(this, [this] { apply_theme_colors(); });
}

void NoteView::apply_theme_colors() {
    const ThemePalette& colors = applied_theme_palette();
    set_tone(paths_, Tone::Muted);
    restyle(delete_, QStringLiteral("QPushButton { color: %1; }").arg(css(applied_theme_inks().danger)));
    restyle(editor_box_, QStringLiteral("QFrame#editor-container { border-top: 1px solid %1; }").arg(css(colors.line)));
    // The warning rows carry the mode's amber.
    if (shown_ && !state_.warnings.empty()) build_warnings();
}

void NoteView::retranslate() {
    open_->setText(to_qstring(translate("common.open")));
    open_->setToolTip(to_qstring(translate("ui.open_location_in_file_manager")));
    alias_->setText(to_qstring(translate("common.alias")));
    link_->setText(to_qstring(translate("ui.link_path")));
    favorite_->setText(to_qstring(translate(state_.favorite ? "ui.remove_favorite" : "ui.add_favorite")));
    delete_->setText(to_qstring(translate("ui.delete_note")));
}

void NoteView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) retranslate();
}

QScrollArea* make_column_scroll(QWidget* content, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setObjectName("centre-scroll");
    // No stop of its own for the keyboard: a click on a button in the
    // column leaves the focus where the user was typing.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // The window's background shows through, as it did without the area.
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(content);
    content->setAutoFillBackground(false);
    return scroll;
}

void NoteView::set_editor_widget(QWidget* editor) {
    editor->setParent(editor_box_);
    editor->setMinimumHeight(kEditorMinimumLines * editor->fontMetrics().lineSpacing());
    editor_box_->layout()->addWidget(editor);
}

void NoteView::show_note_parts(bool shown) {
    if (note_parts_shown_ == shown) return;
    note_parts_shown_ = shown;
    header_->setVisible(shown);
    paths_scroll_->setVisible(shown);
    toolbar_->setVisible(shown);
    warnings_->setVisible(shown && !state_.warnings.empty());
}

void NoteView::show_state(const NoteViewState& state) {
    if (shown_ && state == state_) return;
    const bool warnings_changed = !shown_ || state.warnings != state_.warnings;
    state_ = state;
    shown_ = true;

    // The header: 1.5 rem, weight 600.
    while (QLayoutItem* item = header_layout_->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    QWidget* label = make_note_label(state_.title, state_.icon, state_.favorite, header_, QFont::DemiBold);
    QFont big = label->font();
    if (big.pointSizeF() > 0) big.setPointSizeF(big.pointSizeF() / 0.875 * 1.5);
    for (QWidget* w : label->findChildren<QWidget*>()) {
        QFont f = w->font();
        f.setPointSizeF(big.pointSizeF());
        w->setFont(f);
    }
    header_layout_->addWidget(label);

    QStringList lines;
    for (const auto& p : state_.paths) lines << to_qstring(p);
    paths_->set_lines(lines);
    // As high as its lines, at most 92 px; it scrolls beyond.
    paths_scroll_->setFixedHeight(std::min(paths_->sizeHint().height(), 92));

    favorite_->setText(to_qstring(translate(state_.favorite ? "ui.remove_favorite" : "ui.add_favorite")));
    if (warnings_changed) build_warnings();
}

void NoteView::build_warnings() {
    // Absent, not empty, while nothing is wrong.
    warnings_->setVisible(note_parts_shown_ && !state_.warnings.empty());
    if (QWidget* old = warnings_->takeWidget()) {
        old->hide();
        old->setParent(nullptr);
        old->deleteLater();
    }
    if (state_.warnings.empty()) return;
    const auto [background, text] = path_warning_colors(applied_theme_is_dark());
    auto* list = new QWidget;
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    for (const PathWarningLine& w : state_.warnings) {
        auto* row = new QFrame(list);
        row->setObjectName(QStringLiteral("path-warning:%1").arg(w.index));
        row->setAccessibleName(outside_text(w.message, OutsideForm::lines));
        row->setStyleSheet(QStringLiteral("QFrame#path-warning\\:%1 { background: %2; border-radius: 6px; }"
                                          "QLabel { color: %3; }")
                               .arg(w.index)
                               .arg(css(background), css(text)));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(10, 6, 10, 6);
        // The path is a file's name, the message may quote the system's.
        auto* words = new QLabel(outside_text(w.path_text) + u'\n' + outside_text(w.message, OutsideForm::lines), row);
        words->setObjectName("path-warning-text");
        words->setTextFormat(Qt::PlainText);
        words->setWordWrap(true);
        line->addWidget(words, 1);
        auto* button = new QPushButton(to_qstring(w.button_label), row);
        button->setObjectName(QStringLiteral("%1:%2").arg(to_qstring(w.button_id)).arg(w.index));
        button->setAutoDefault(false);
        button->setFocusPolicy(Qt::TabFocus);
        const std::filesystem::path path = w.path;
        connect(button, &QPushButton::clicked, this, [this, path] {
            if (handlers_.choose_replacement) handlers_.choose_replacement(path);
        });
        line->addWidget(button);
        column->addWidget(row);
    }
    warnings_->setWidget(list);
    warnings_->setFixedHeight(std::min(list->sizeHint().height(), 148));
}

}  // namespace dovu::ui
