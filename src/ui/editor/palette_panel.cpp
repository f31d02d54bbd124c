#include "ui/editor/palette_panel.hpp"

#include <QAbstractListModel>
#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>

#include "i18n/i18n.hpp"
#include "ui/accessibility.hpp"
#include "ui/editor/editor_view.hpp"
#include "ui/editor/palette_frame.hpp"
#include "ui/editor/qt_search_input.hpp"
#include "ui/text.hpp"
#include "ui/theme_apply.hpp"

namespace dovu::ui {

namespace {

constexpr int kPanelMaxWidth = 420;
constexpr int kListMaxHeight = 220;

void add_shadow(QWidget* widget) {
    auto* shadow = new QGraphicsDropShadowEffect(widget);
    shadow->setColor(QColor(0, 0, 0, 26));
    shadow->setOffset(0, 10);
    shadow->setBlurRadius(15);
    widget->setGraphicsEffect(shadow);
}

}  // namespace

// ---- Command rows ---------------------------------------------------------------------------------

PaletteRow::PaletteRow(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(29);
    setAttribute(Qt::WA_Hover);
    set_accessible_role(this, QAccessible::ListItem);
}

void PaletteRow::set_command(const editor::BlockCommand* command, bool selected) {
    const bool changed = command != command_ || selected != selected_;
    command_ = command;
    selected_ = selected;
    setObjectName(to_qstring(command->title_key));
    const QString title = to_qstring(translate(command->title_key));
    setText(title);
    setAccessibleName(title);
    set_accessible_selected(this, selected);
    if (changed) update();
}

void PaletteRow::paintEvent(QPaintEvent*) {
    if (command_ == nullptr) return;
    const ThemePalette& c = applied_theme_palette();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The row the keys move is marked apart from the one under the pointer.
    if (selected_) {
        fill_highlight(p, rect(), 6);
        draw_chosen_bar(p, rect(), Qt::LeftEdge, layoutDirection());
    } else if (underMouse()) {
        fill_hover(p, rect(), 6);
    }
    const QRect icon(8, 0, 30, height());
    p.setPen(to_qcolor(c.primary));
    p.drawText(icon, Qt::AlignCenter, to_qstring(command_->icon));
    p.setPen(to_qcolor(c.foreground));
    p.drawText(rect().adjusted(8 + 30 + 12, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft, text());
}

// ---- The panel ----------------------------------------------------------------------------------------

PalettePanel::PalettePanel(EditorView& view, QWidget* parent) : QFrame(parent), view_(view) {
    setObjectName(QStringLiteral("block-palette"));
    set_accessible_role(this, QAccessible::Dialog);
    add_shadow(this);
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    commands_ = new QFrame(this);
    commands_->setObjectName(QStringLiteral("block-command-panel"));
    auto* inner = new QVBoxLayout(commands_);
    inner->setContentsMargins(8, 8, 8, 8);
    inner->setSpacing(8);
    header_ = new QHBoxLayout();
    header_->setSpacing(8);
    slash_ = new QLabel(QStringLiteral("/"), commands_);
    slash_->setContentsMargins(8, 0, 8, 0);
    header_->addWidget(slash_);
    inner->addLayout(header_);
    scroll_ = new QScrollArea(commands_);
    scroll_->setObjectName(QStringLiteral("block-commands"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidgetResizable(true);
    scroll_->setFocusPolicy(Qt::NoFocus);
    list_ = new QWidget(scroll_);
    list_->setAutoFillBackground(false);
    set_accessible_role(list_, QAccessible::List);
    list_layout_ = new QVBoxLayout(list_);
    list_layout_->setContentsMargins(0, 0, 0, 0);
    list_layout_->setSpacing(0);
    empty_ = new QLabel(list_);
    empty_->setContentsMargins(8, 4, 8, 4);
    list_layout_->addWidget(empty_);
    list_layout_->addStretch(1);
    scroll_->setWidget(list_);
    scroll_->viewport()->setAutoFillBackground(false);
    inner->addWidget(scroll_);
    footer_ = new QLabel(commands_);
    footer_->setContentsMargins(8, 0, 8, 0);
    inner->addWidget(footer_);
    column_->addWidget(commands_);
    picker_ = new EmojiPickerView(view_, this);
    picker_->hide();
    column_->addWidget(picker_);
}

int PalettePanel::update_panel(editor::Editor& editor, int width) {
    editor::BlockPalette* palette = editor.palette();
    if (palette == nullptr) return 0;
    const int panel_width = std::min(width, kPanelMaxWidth);
    const QString title = to_qstring(translate("editor.block_commands"));
    setAccessibleName(title);
    list_->setAccessibleName(title);
    // The part shown first takes the focus from the part hidden after it: a
    // hidden focused field would hand the focus to a block, which closes the
    // palette.
    const auto hand_focus = [](QWidget* from, QWidget* to) {
        if (to != nullptr && from->isAncestorOf(QApplication::focusWidget())) to->setFocus(Qt::OtherFocusReason);
    };
    if (palette->picker) {
        picker_->show();
        picker_->update_picker(*palette->picker);
        hand_focus(commands_, picker_->search_field());
        commands_->hide();
        announce_popup(picker_, true);
    } else {
        announce_popup(picker_, false);
        commands_->show();
        restyle(commands_, frame_style(commands_->objectName()));
        restyle(slash_, QStringLiteral("color:%1;").arg(to_qcolor(applied_theme_inks().primary).name()));
        search_ = take_search_field(header_, search_, palette->search.get());
        hand_focus(picker_, search_);
        picker_->hide();
        const auto commands = editor.slash_palette().commands();
        while (rows_.size() < commands.size()) {
            auto* row = new PaletteRow(list_);
            QObject::connect(row, &QAbstractButton::clicked, row, [this, row] {
                editor::Editor* ed = view_.editor();
                if (ed != nullptr && row->command() != nullptr) ed->slash_palette().apply(row->command()->kind);
            });
            list_layout_->insertWidget(static_cast<int>(rows_.size()), row);
            rows_.push_back(row);
        }
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            if (i < commands.size()) {
                rows_[i]->set_command(commands[i], i == palette->selected);
                rows_[i]->show();
            } else {
                rows_[i]->hide();
            }
        }
        empty_->setVisible(commands.empty());
        empty_->setText(to_qstring(translate("common.no_results")));
        restyle(empty_, muted_style());
        const int list_height = commands.empty() ? empty_->sizeHint().height()
                                                 : std::min<int>(kListMaxHeight, 29 * static_cast<int>(commands.size()));
        scroll_->setFixedHeight(list_height);
        QFont small = font();
        small.setPixelSize(12);
        footer_->setFont(small);
        restyle(footer_, muted_style());
        footer_->setText(to_qstring(translate("editor.move_enter_select_esc_back")));
        list_->adjustSize();
        if (palette->scroll_to && *palette->scroll_to < commands.size()) {
            const int row = static_cast<int>(*palette->scroll_to);
            scroll_->verticalScrollBar()->setRange(0, std::max(0, 29 * static_cast<int>(commands.size()) - list_height));
            const int top = 29 * row;
            QScrollBar* bar = scroll_->verticalScrollBar();
            if (top < bar->value()) bar->setValue(top);
            else if (top + 29 > bar->value() + list_height) bar->setValue(top + 29 - list_height);
        }
        palette->scroll_to.reset();
    }
    setFixedWidth(panel_width);
    adjustSize();
    const int h = sizeHint().height();
    resize(panel_width, h);
    return h;
}

}  // namespace dovu::ui
