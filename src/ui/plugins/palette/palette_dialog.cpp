#include "ui/plugins/palette/palette_dialog.hpp"

#include "ui/plugins/command_row.hpp"
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "i18n/i18n.hpp"
#include "ui/plugins/palette/palette_list.hpp"
#include "ui/text.hpp"
#include "ui/theme_apply.hpp"

namespace dovu::ui {

PaletteDialog::PaletteDialog(std::shared_ptr<const PaletteList> list, Run run, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), list_(std::move(list)), run_(std::move(run)) {
    setObjectName("plugin-palette");
    setAccessibleName(to_qstring(translate("plugins.palette_search")));
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);
    if (parent) setFixedWidth(std::min(parent->width() - 32, 540));
    auto* column = new QVBoxLayout(this);
    search_ = new QLineEdit(this);
    search_->setObjectName("plugin-palette-search");
    search_->setPlaceholderText(to_qstring(translate("plugins.palette_search")));
    search_->setAccessibleName(search_->placeholderText());
    column->addWidget(search_);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setMaximumHeight(265);
    scroll->setFrameShape(QFrame::NoFrame);
    results_ = new QWidget(scroll);
    results_->setObjectName("plugin-palette-results");
    results_layout_ = new QVBoxLayout(results_);
    results_layout_->setContentsMargins(0, 0, 0, 0);
    results_layout_->setSpacing(2);
    scroll->setWidget(results_);
    column->addWidget(scroll);

    connect(search_, &QLineEdit::textChanged, this, [this] { show_matches(); });
    connect(search_, &QLineEdit::returnPressed, this, [this] {
        const PaletteCommand* entry = list_->choose(PaletteList::query_of(to_utf8(search_->text())));
        if (entry) choose(entry->plugin_id, entry->name);
    });
    show_matches();
    QTimer::singleShot(0, search_, [search = search_] { search->setFocus(Qt::PopupFocusReason); });
}

void PaletteDialog::show_matches() {
    while (QLayoutItem* item = results_layout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Out of the tree at once; deleted once the click that led here is over.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
    const auto matches = list_->matches(PaletteList::query_of(to_utf8(search_->text())));
    if (matches.empty()) {
        auto* none = new QLabel(to_qstring(translate("common.no_results")), results_);
        set_tone(none, Tone::Muted);
        results_layout_->addWidget(none);
    }
    for (std::size_t i = 0; i < matches.size(); ++i) {
        const PaletteCommand& entry = list_->entries()[matches[i]];
        auto* row = new CommandRow(entry.name, entry.label, results_);
        row->setObjectName(QStringLiteral("plugin-palette-choice-%1").arg(i));
        row->setFocusPolicy(Qt::NoFocus);
        const std::string plugin_id = entry.plugin_id;
        const std::string name = entry.name;
        connect(row, &QPushButton::clicked, this, [this, plugin_id, name] { choose(plugin_id, name); });
        results_layout_->addWidget(row);
    }
    results_layout_->addStretch(1);
}

void PaletteDialog::choose(const std::string& plugin_id, const std::string& name) {
    Run run = run_;
    close();
    if (run) run(plugin_id, name);
}

}  // namespace dovu::ui
