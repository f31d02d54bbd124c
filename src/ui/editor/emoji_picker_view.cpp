#include "ui/editor/emoji_picker_view.hpp"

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

constexpr int kEmojiRowHeight = 30;

}  // namespace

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

}  // namespace dovu::ui
