#include "ui/views/right_panel.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "i18n/i18n.hpp"
#include "ui/accessibility.hpp"
#include "ui/text.hpp"
#include "ui/theme_apply.hpp"
#include "ui/views/rows.hpp"

namespace dovu::ui {

namespace {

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
        QPalette p = palette();
        p.setColor(QPalette::Window, to_qcolor(applied_theme_palette().surface));
        setPalette(p);
    });
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 20, 12, 20);
    column->setSpacing(12);

    tabs_ = new QWidget(this);
    tabs_->setObjectName("right-panel-tabs");
    auto* tab_row = new QHBoxLayout(tabs_);
    tab_row->setContentsMargins(0, 0, 0, 0);
    tab_row->setSpacing(4);
    column->addWidget(tabs_);
    build_tabs();

    outline_ = new QScrollArea(this);
    outline_->setObjectName("outline");
    outline_->setFrameShape(QFrame::NoFrame);
    outline_->setWidgetResizable(true);
    outline_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outline_->viewport()->setAutoFillBackground(false);
    column->addWidget(outline_, 1);
    build();
}

void RightPanel::build_tabs() {
    auto* row = static_cast<QHBoxLayout*>(tabs_->layout());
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
    // The outline is the only view until the comments come.
    QPushButton* outline_tab = make_section_row(to_qstring(translate("ui.outline")), true, false, tabs_);
    connect(outline_tab, &QPushButton::clicked, outline_tab, [outline_tab] { outline_tab->setChecked(true); });
    row->addWidget(outline_tab);
    row->addStretch(1);
}

void RightPanel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::LanguageChange) return;
    build_tabs();
    build();
}

void RightPanel::show_outline(const std::vector<OutlineRow>& rows) {
    if (built_ && same_rows(rows, rows_)) return;
    rows_ = rows;
    build();
}

void RightPanel::build() {
    built_ = true;
    ++builds_;
    auto* list = new QWidget;
    list->setProperty("list", true);
    set_accessible_role(list, QAccessible::List);
    list->setAccessibleName(to_qstring(translate("ui.outline")));
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    if (rows_.empty()) {
        auto* none = new QLabel(to_qstring(translate("ui.no_headings_yet")), list);
        none->setObjectName("no-headings");
        none->setProperty("muted", true);
        none->setContentsMargins(8, 0, 8, 0);
        column->addWidget(none);
    }
    for (const OutlineRow& r : rows_) {
        auto* row = new ListRow(QStringLiteral("heading:%1").arg(r.block), to_qstring(r.text), list);
        row->set_selected(r.highlighted);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(static_cast<int>(r.left_padding), 4, 8, 4);
        auto* text = new ElidedLabel(to_qstring(r.text), row);
        if (r.heavy) {
            QFont f = text->font();
            f.setWeight(QFont::Medium);
            text->setFont(f);
        }
        layout->addWidget(text, 1);
        const editor::BlockId block = r.block;
        connect(row, &ListRow::activated, this, [this, block] {
            if (jump_) jump_(block);
        });
        column->addWidget(row);
    }
    column->addStretch(1);
    if (QWidget* old = outline_->takeWidget()) {
        old->hide();
        old->setParent(nullptr);
        old->deleteLater();
    }
    outline_->setWidget(list);
}

}  // namespace dovu::ui
