#include "ui/views/right_panel.hpp"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

#include "i18n/i18n.hpp"
#include "ui/accessibility.hpp"
#include "ui/outside_text.hpp"
#include "ui/text.hpp"
#include "ui/theme_apply.hpp"
#include "ui/widgets/flow_layout.hpp"
#include "ui/widgets/rows.hpp"

namespace dovu::ui {

namespace {

constexpr int kOutlineRowSpacing = 4;  // 0.25 rem between rows

bool same_rows(const std::vector<OutlineRow>& a, const std::vector<OutlineRow>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const OutlineRow& x, const OutlineRow& y) {
        return x.block == y.block && x.text == y.text && x.level == y.level && x.highlighted == y.highlighted;
    });
}

}  // namespace

RightPanel::RightPanel(QWidget* parent) : QWidget(parent) {
    setObjectName("right-panel");
    setAutoFillBackground(true);
    follow_theme(this, [this] {
        // The sheet first: a new sheet puts back the palette the widget had
        // when its first sheet came.
        restyle(this, list_style_sheet());
        // From the theme's palette: its own (every role, once set) would
        // keep the colours of the theme before.
        QPalette p = QApplication::palette(this);
        p.setColor(QPalette::Window, to_qcolor(applied_theme_palette().surface));
        setPalette(p);
    });
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 20, 12, 20);
    column->setSpacing(12);

    tabs_ = new QWidget(this);
    tabs_->setObjectName("right-panel-tabs");
    // The tabs wrap in a narrow panel.
    auto* tab_row = new FlowLayout(tabs_, 4);
    tab_row->setContentsMargins(0, 0, 0, 0);
    column->addWidget(tabs_);
    build_tabs();

    outline_ = new QScrollArea(this);
    outline_->setObjectName("outline");
    outline_->setFrameShape(QFrame::NoFrame);
    outline_->setWidgetResizable(true);
    outline_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outline_->viewport()->setAutoFillBackground(false);
    // The headings take the focus, and the list scrolls to the focused
    // one; the scroll area itself is no stop of its own.
    outline_->setFocusPolicy(Qt::NoFocus);
    column->addWidget(outline_, 1);
    // The list stays for the panel's life; only its rows change. They are
    // placed by hand, each at its row's place.
    list_ = new QWidget;
    list_->setProperty("list", true);
    set_accessible_role(list_, QAccessible::List);
    list_->setAccessibleName(to_qstring(translate("ui.outline")));
    outline_->setWidget(list_);
    outline_->viewport()->installEventFilter(this);
    list_->installEventFilter(this);
    connect(outline_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { place_rows(false); });
    build();
}

void RightPanel::build_tabs() {
    QLayout* row = tabs_->layout();
    while (QLayoutItem* item = row->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Hidden first: a shown widget taken out of its parent becomes a
            // window of its own, which takes the focus from the main window.
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
    QPushButton* outline_tab = make_section_row(to_qstring(translate("ui.outline")), !comments_selected_, false, tabs_);
    outline_tab_ = outline_tab;
    comments_tab_button_ = nullptr;
    connect(outline_tab, &QPushButton::clicked, this, [this, outline_tab] {
        outline_tab->setChecked(!comments_selected_);
        if (show_outline_) show_outline_();
    });
    set_accessible_selected(outline_tab, !comments_selected_);
    row->addWidget(outline_tab);
    if (comments_tab_) {
        QPushButton* comments_tab =
            make_section_row(to_qstring(translate("common.comments")), comments_selected_, false, tabs_);
        connect(comments_tab, &QPushButton::clicked, this, [this, comments_tab] {
            comments_tab->setChecked(comments_selected_);
            if (show_comments_) show_comments_();
        });
        set_accessible_selected(comments_tab, comments_selected_);
        row->addWidget(comments_tab);
        comments_tab_button_ = comments_tab;
    }
}

void RightPanel::set_comments_view(QWidget* view, std::function<void()> show_outline,
                                   std::function<void()> show_comments) {
    comments_ = view;
    show_outline_ = std::move(show_outline);
    show_comments_ = std::move(show_comments);
    view->setParent(this);
    layout()->addWidget(view);
    static_cast<QVBoxLayout*>(layout())->setStretchFactor(view, 1);
    view->setVisible(false);
}

void RightPanel::show_tabs(bool comments_tab, bool comments_selected) {
    comments_selected = comments_selected && comments_tab && comments_ != nullptr;
    if (comments_tab == comments_tab_ && comments_selected == comments_selected_) return;
    // The same two tabs with the other one selected: their buttons stay
    // (with their places in the Tab order) and show the new selection.
    const bool same_tabs = comments_tab == comments_tab_ && comments_tab && outline_tab_ && comments_tab_button_;
    comments_tab_ = comments_tab;
    comments_selected_ = comments_selected;
    if (same_tabs) {
        outline_tab_->setChecked(!comments_selected_);
        set_accessible_selected(outline_tab_, !comments_selected_);
        comments_tab_button_->setChecked(comments_selected_);
        set_accessible_selected(comments_tab_button_, comments_selected_);
    } else {
        build_tabs();
    }
    outline_->setVisible(!comments_selected_);
    if (comments_ != nullptr) comments_->setVisible(comments_selected_);
}

void RightPanel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    switch (event->type()) {
        case QEvent::LanguageChange:
            list_->setAccessibleName(to_qstring(translate("ui.outline")));
            build_tabs();
            build();
            break;
        case QEvent::FontChange:
        case QEvent::StyleChange:
            // The rows' height follows the font and the sheet.
            row_height_ = 0;
            if (built_) place_rows(true);
            break;
        default:
            break;
    }
}

bool RightPanel::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize && (watched == list_ || watched == outline_->viewport())) place_rows(false);
    return QWidget::eventFilter(watched, event);
}

void RightPanel::show_outline(const std::vector<OutlineRow>& rows, std::uint64_t editor) {
    const bool other_editor = editor != editor_;
    editor_ = editor;
    if (built_ && !other_editor && same_rows(rows, rows_)) return;
    rows_ = rows;
    // Another editor's outline starts at its top.
    if (other_editor) outline_->verticalScrollBar()->setValue(0);
    build();
}

void RightPanel::build() {
    built_ = true;
    ++builds_;
    if (rows_.empty() && none_ == nullptr) {
        none_ = new QLabel(list_);
        none_->setObjectName("no-headings");
        none_->setProperty("muted", true);
        set_tone(none_, Tone::Muted);
        none_->setContentsMargins(8, 0, 8, 0);
    } else if (!rows_.empty() && none_ != nullptr) {
        // Gone, not hidden: the list holds rows or this text, never both.
        none_->hide();
        none_->deleteLater();
        none_->setParent(nullptr);
        none_ = nullptr;
    }
    if (none_ != nullptr) {
        none_->setText(to_qstring(translate("ui.no_headings_yet")));
        none_->show();
    }
    place_rows(true);
}

int RightPanel::row_height() {
    if (row_height_ > 0) return row_height_;
    if (pool_.empty()) new_row();
    PooledRow& probe = pool_.front();
    probe.row->ensurePolished();
    probe.text->ensurePolished();
    row_height_ = std::max(1, probe.row->sizeHint().height());
    return row_height_;
}

void RightPanel::new_row() {
    PooledRow pooled;
    pooled.row = new ListRow(QString(), QString(), list_);
    pooled.row->hide();
    pooled.layout = new QHBoxLayout(pooled.row);
    pooled.layout->setContentsMargins(8, 4, 8, 4);
    pooled.text = new ElidedLabel(QString(), pooled.row);
    pooled.layout->addWidget(pooled.text, 1);
    const std::size_t slot = pool_.size();
    // The heading a click jumps to is the one the row shows at that moment.
    connect(pooled.row, &ListRow::activated, this, [this, slot] {
        const std::size_t index = pool_[slot].index;
        if (index < rows_.size() && jump_) jump_(rows_[index].block);
    });
    pool_.push_back(pooled);
}

void RightPanel::show_row(PooledRow& pooled, std::size_t index) {
    const OutlineRow& r = rows_[index];
    const QString id = QStringLiteral("heading:%1").arg(r.block);
    if (pooled.row->objectName() != id) pooled.row->setObjectName(id);
    // A shared note's headings are a peer's text.
    const QString text = outside_text(r.text);
    if (pooled.text->full_text() != text || pooled.index == kNoRow) {
        pooled.text->set_full_text(text);
        pooled.row->setAccessibleName(text);
    }
    const int left = static_cast<int>(r.left_padding);
    if (pooled.layout->contentsMargins().left() != left) pooled.layout->setContentsMargins(left, 4, 8, 4);
    // Heading 1 rows are heavier; the others take the panel's weight.
    const bool heavy = pooled.text->font().weight() == QFont::Medium;
    if (r.heavy != heavy) {
        if (r.heavy) {
            QFont f = pooled.text->font();
            f.setWeight(QFont::Medium);
            pooled.text->setFont(f);
        } else {
            pooled.text->setFont(QFont());
        }
    }
    if (pooled.row->selected() != r.highlighted) pooled.row->set_selected(r.highlighted);
    pooled.index = index;
}

void RightPanel::place_rows(bool refill) {
    const int width = list_->width();
    if (rows_.empty()) {
        for (PooledRow& pooled : pool_) {
            pooled.row->hide();
            pooled.index = kNoRow;
        }
        const QSize text = none_ != nullptr ? none_->sizeHint() : QSize();
        const int height = text.height();
        // Never narrower than its text, as in a layout.
        if (none_ != nullptr) none_->setGeometry(0, 0, std::max(width, text.width()), height);
        list_->setFixedHeight(height);
        return;
    }
    const int height = row_height();
    const int step = height + kOutlineRowSpacing;
    const auto count = static_cast<long>(rows_.size());
    list_->setFixedHeight(static_cast<int>(count * step - kOutlineRowSpacing));
    // The rows in the viewport and one viewport's worth above and below.
    const long top = outline_->verticalScrollBar()->value();
    const long seen = std::max(1, outline_->viewport()->height());
    const auto first = static_cast<std::size_t>(std::clamp<long>((top - seen) / step, 0, count));
    const auto last = static_cast<std::size_t>(std::clamp<long>((top + 2 * seen) / step + 1, 0, count));
    std::vector<bool> placed(last - first, false);
    std::vector<std::size_t> free;
    for (std::size_t slot = 0; slot < pool_.size(); ++slot) {
        PooledRow& pooled = pool_[slot];
        if (pooled.index != kNoRow && pooled.index >= first && pooled.index < last) {
            if (refill) show_row(pooled, pooled.index);
            placed[pooled.index - first] = true;
        } else {
            free.push_back(slot);
        }
    }
    std::size_t next_free = 0;
    for (std::size_t index = first; index < last; ++index) {
        if (placed[index - first]) continue;
        if (next_free < free.size()) {
            show_row(pool_[free[next_free++]], index);
        } else {
            new_row();
            show_row(pool_.back(), index);
        }
    }
    for (; next_free < free.size(); ++next_free) {
        pool_[free[next_free]].row->hide();
        pool_[free[next_free]].index = kNoRow;
    }
    for (PooledRow& pooled : pool_) {
        if (pooled.index == kNoRow) continue;
        pooled.row->setGeometry(0, static_cast<int>(static_cast<long>(pooled.index) * step), width, height);
        if (pooled.row->isHidden()) pooled.row->show();
    }
}

}  // namespace dovu::ui
