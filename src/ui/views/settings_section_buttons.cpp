/*
 * Builds a column of checkable buttons, one per settings section, whose texts and checked states
 * are both set in a single pass that runs at construction, after each click and on a language
 * change.
 */
#include "ui/views/settings_section_buttons.hpp"

#include <QColorDialog>
#include <QEvent>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "i18n/i18n.hpp"
#include "ui/accessibility.hpp"
#include "ui/plugins/plugin_manager.hpp"
#include "ui/plugins/plugin_page_view.hpp"
#include "ui/outside_text.hpp"
#include "ui/text.hpp"
#include "ui/theme_apply.hpp"
#include "ui/widgets/flow_layout.hpp"

namespace dovu::ui {

namespace {

QString tr_key(std::string_view key) { return to_qstring(translate(key)); }

}  // namespace

// ---- The section buttons ---------------------------------------------------------

SettingsSectionButtons::SettingsSectionButtons(SettingsPage& page, QWidget* parent) : QWidget(parent), page_(page) {
    setObjectName("settings-sections");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    for (std::size_t i = 0; i < kSettingsSections.size(); ++i) {
        const SettingsSection section = kSettingsSections[i];
        auto* button = new QPushButton(this);
        // The name is the untranslated catalog key, so it stays the same in every language.
        button->setObjectName(to_qstring(settings_section_key(section)));
        button->setCheckable(true);
        set_accessible_role(button, QAccessible::PageTab);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(button, &QPushButton::clicked, this, [this, section] {
            // The page changes first, since refresh() reads the section back from it.
            page_.select_section(section);
            refresh();
        });
        column->addWidget(button);
        // Both arrays are walked with one index, so `kSettingsSections` must hold exactly as many
        // entries as `buttons_`.
        buttons_[i] = button;
    }
    column->addStretch(1);
    refresh();
}

void SettingsSectionButtons::refresh() {
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        buttons_[i]->setText(tr_key(settings_section_key(kSettingsSections[i])));
        // Qt toggles a checkable button on click, so clicking the current section would uncheck
        // it; this checks it again and unchecks the others. setChecked() does not emit clicked, so
        // the handler is not re-entered.
        buttons_[i]->setChecked(kSettingsSections[i] == page_.section());
    }
}

void SettingsSectionButtons::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) refresh();
    QWidget::changeEvent(event);
}

}  // namespace dovu::ui
