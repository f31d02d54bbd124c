#include "ui/editor/palette.hpp"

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
#include "ui/editor/search_input.hpp"
#include "ui/text.hpp"
#include "ui/theme_apply.hpp"

namespace dovu::ui {

namespace {

constexpr int kPanelMaxWidth = 420;
constexpr int kListMaxHeight = 220;
constexpr int kEmojiRowHeight = 30;

QString frame_style(const QString& name) {
    const ThemePalette& c = applied_theme_palette();
    return QStringLiteral("#%1{background:%2;color:%3;border:1px solid %4;border-radius:8px;}")
        .arg(name, to_qcolor(c.background).name(), to_qcolor(c.foreground).name(), to_qcolor(c.line).name());
}

QString muted_style() {
    return QStringLiteral("color:%1;").arg(to_qcolor(applied_theme_palette().muted).name());
}

void add_shadow(QWidget* widget) {
    auto* shadow = new QGraphicsDropShadowEffect(widget);
    shadow->setColor(QColor(0, 0, 0, 26));
    shadow->setOffset(0, 10);
    shadow->setBlurRadius(15);
    widget->setGraphicsEffect(shadow);
}

// Puts the field of a search input into a header row (once).
QWidget* take_search_field(QHBoxLayout* header, QWidget* current, editor::BlockInput* input) {
    auto* search = input != nullptr ? static_cast<QtSearchInput*>(input)->widget() : nullptr;
    if (search == current) return current;
    if (search != nullptr) {
        header->addWidget(search, 1);
        search->show();
    }
    return search;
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
    if (selected_ || underMouse()) fill_highlight(p, rect(), 6);
    const QRect icon(8, 0, 30, height());
    p.setPen(to_qcolor(c.primary));
    p.drawText(icon, Qt::AlignCenter, to_qstring(command_->icon));
    p.setPen(to_qcolor(c.foreground));
    p.drawText(rect().adjusted(8 + 30 + 12, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft, text());
}

// ---- Emoji results ----------------------------------------------------------------------------------

class EmojiResultsModel final : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    static constexpr int kEmojiRole = Qt::UserRole + 1;
    static constexpr int kSelectedRole = Qt::UserRole + 2;

    void set(const emoji::EmojiResults& results, std::size_t selected) {
        if (results != results_) {
            beginResetModel();
            results_ = results;
            selected_ = selected;
            endResetModel();
            return;
        }
        if (selected == selected_) return;
        const std::size_t old = selected_;
        selected_ = selected;
        if (old < size()) emit dataChanged(index(static_cast<int>(old)), index(static_cast<int>(old)));
        if (selected < size()) emit dataChanged(index(static_cast<int>(selected)), index(static_cast<int>(selected)));
    }
    std::size_t size() const { return results_ ? results_->size() : 0; }
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : static_cast<int>(size()); }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || static_cast<std::size_t>(index.row()) >= size()) return {};
        const emoji::EmojiEntry& entry = *(*results_)[static_cast<std::size_t>(index.row())];
        switch (role) {
            case Qt::DisplayRole:
            case Qt::AccessibleTextRole:
                return to_qstring(entry.name);
            case kEmojiRole:
                return to_qstring(entry.emoji);
            case kSelectedRole:
                return static_cast<std::size_t>(index.row()) == selected_;
            case Qt::SizeHintRole:
                return QSize(200, kEmojiRowHeight);
            default:
                return {};
        }
    }

private:
    emoji::EmojiResults results_;
    std::size_t selected_ = 0;
};

namespace {

class EmojiRowDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const ThemePalette& c = applied_theme_palette();
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const bool hovered = option.state.testFlag(QStyle::State_MouseOver);
        if (index.data(EmojiResultsModel::kSelectedRole).toBool() || hovered) fill_highlight(*p, option.rect, 6);
        QFont big = option.font;
        big.setPixelSize(18);
        p->setFont(big);
        p->setPen(to_qcolor(c.foreground));
        const QRect cell(option.rect.left() + 8, option.rect.top(), 34, option.rect.height());
        p->drawText(cell, Qt::AlignCenter, index.data(EmojiResultsModel::kEmojiRole).toString());
        p->setFont(option.font);
        const QRect name = option.rect.adjusted(8 + 34 + 8, 0, -8, 0);
        p->drawText(name, Qt::AlignVCenter | Qt::AlignLeft,
                    option.fontMetrics.elidedText(index.data().toString(), Qt::ElideRight, name.width()));
        p->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {200, kEmojiRowHeight}; }
};

}  // namespace

EmojiPickerView::EmojiPickerView(EditorView& view, QWidget* parent) : QFrame(parent), view_(view) {
    setObjectName(QStringLiteral("emoji-picker"));
    set_accessible_role(this, QAccessible::Dialog);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(8);
    header_ = new QHBoxLayout();
    header_->setSpacing(8);
    back_ = new QPushButton(this);
    back_->setObjectName(QStringLiteral("emoji-back"));
    back_->setFocusPolicy(Qt::NoFocus);
    back_->setCursor(Qt::PointingHandCursor);
    header_->addWidget(back_);
    column->addLayout(header_);
    list_ = new QListView(this);
    list_->setObjectName(QStringLiteral("emoji-results"));
    list_->setUniformItemSizes(true);
    list_->setFocusPolicy(Qt::NoFocus);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setMouseTracking(true);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->viewport()->setAutoFillBackground(false);
    model_ = new EmojiResultsModel(this);
    list_->setModel(model_);
    list_->setItemDelegate(new EmojiRowDelegate(list_));
    column->addWidget(list_);
    empty_ = new QLabel(this);
    empty_->setContentsMargins(8, 0, 8, 0);
    column->addWidget(empty_);
    footer_ = new QLabel(this);
    footer_->setContentsMargins(8, 0, 8, 0);
    column->addWidget(footer_);

    QObject::connect(back_, &QPushButton::clicked, this, [this] {
        if (editor::Editor* ed = view_.editor()) ed->on_emoji_picker_event({emoji::EmojiPickerEvent::Kind::Dismissed, {}});
    });
    QObject::connect(list_, &QListView::clicked, this, [this](const QModelIndex& index) {
        editor::Editor* ed = view_.editor();
        if (ed == nullptr || ed->palette() == nullptr || ed->palette()->picker == nullptr) return;
        if (auto event = ed->palette()->picker->model.click_row(static_cast<std::size_t>(index.row())))
            ed->on_emoji_picker_event(*event);
    });
}

EmojiPickerView::~EmojiPickerView() = default;

void EmojiPickerView::update_picker(editor::PalettePicker& picker) {
    restyle(this, frame_style(objectName()));
    const QString title = to_qstring(translate("common.emoji"));
    setAccessibleName(title);
    list_->setAccessibleName(title);
    back_->setText(to_qstring(translate("emoji.back")));
    search_ = take_search_field(header_, search_, picker.search.get());
    const emoji::EmojiPickerModel& model = picker.model;
    model_->set(model.results(), model.selected());
    const std::size_t n = model.result_count();
    // The list's own selection is the picker's: a screen reader reads the
    // selected emoji from it (the rows are drawn from the model's flag).
    if (model.selected() < n) {
        const QModelIndex selected = model_->index(static_cast<int>(model.selected()));
        if (list_->selectionModel()->currentIndex() != selected || !list_->selectionModel()->isSelected(selected))
            list_->selectionModel()->setCurrentIndex(selected, QItemSelectionModel::ClearAndSelect);
    }
    list_->setVisible(n > 0);
    list_->setFixedHeight(kEmojiRowHeight * static_cast<int>(model.visible_rows()) + 2 * list_->frameWidth());
    empty_->setVisible(n == 0);
    empty_->setText(to_qstring(translate("common.no_results")));
    restyle(empty_, muted_style());
    QFont small = font();
    small.setPixelSize(12);
    footer_->setFont(small);
    restyle(footer_, muted_style());
    footer_->setText(to_qstring(translate_with("emoji.results_move_enter_select", {{"count", std::to_string(n)}})));
    if (picker.scroll && picker.scroll->row < n) {
        const auto hint = picker.scroll->align == emoji::EmojiScrollRequest::Align::Top
                              ? QAbstractItemView::PositionAtTop
                              : QAbstractItemView::PositionAtBottom;
        list_->scrollTo(model_->index(static_cast<int>(picker.scroll->row)), hint);
    }
    picker.scroll.reset();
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
        restyle(slash_, QStringLiteral("color:%1;").arg(to_qcolor(applied_theme_palette().primary).name()));
        search_ = take_search_field(header_, search_, palette->search.get());
        hand_focus(picker_, search_);
        picker_->hide();
        const auto commands = editor.palette_commands();
        while (rows_.size() < commands.size()) {
            auto* row = new PaletteRow(list_);
            QObject::connect(row, &QAbstractButton::clicked, row, [this, row] {
                editor::Editor* ed = view_.editor();
                if (ed != nullptr && row->command() != nullptr) ed->apply_block_command(row->command()->kind);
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
