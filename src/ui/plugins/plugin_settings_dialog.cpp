#include "ui/plugins/plugin_settings_dialog.hpp"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "i18n/i18n.hpp"
#include "ui/plugins/plugin_manager.hpp"
#include "ui/outside_text.hpp"
#include "ui/text.hpp"
#include "ui/theme_apply.hpp"

namespace dovu::ui {

namespace {
QString tr_key(std::string_view key) { return to_qstring(translate(key)); }
}  // namespace

PluginSettingsDialog::PluginSettingsDialog(PluginManager& manager, std::shared_ptr<PluginSettingsForm> form,
                                           QWidget* parent)
    : QDialog(parent), manager_(manager), form_(std::move(form)) {
    setObjectName("plugin-settings");
    setWindowTitle(outside_text(form_->title()));
    setAccessibleName(windowTitle());
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);
    auto* column = new QVBoxLayout(this);
    const Language language = current_language();

    if (form_->fields().empty()) {
        auto* none = new QLabel(tr_key("plugins.no_settings"), this);
        column->addWidget(none);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
        buttons->button(QDialogButtonBox::Ok)->setObjectName("plugin-settings-ok");
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        column->addWidget(buttons);
        return;
    }

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setMaximumHeight(360);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* rows = new QWidget(scroll);
    rows->setObjectName("plugin-configuration-fields");
    auto* rows_layout = new QVBoxLayout(rows);
    scroll->setWidget(rows);
    column->addWidget(scroll);

    folder_labels_.assign(form_->fields().size(), nullptr);
    for (std::size_t i = 0; i < form_->fields().size(); ++i) {
        const SettingField& field = form_->fields()[i];
        // A plug-in's label: plain, and its '&' no mnemonic (a label with a
        // buddy reads one).
        const QString label_text = outside_text(form_->label(i, language));
        auto* label = new QLabel(outside_button_text(form_->label(i, language)), rows);
        label->setTextFormat(Qt::PlainText);
        rows_layout->addWidget(label);
        const QString row_id = to_qstring(field.row_id);
        switch (field.setting.kind) {
            case SettingKind::text: {
                auto* input = new QPlainTextEdit(rows);
                input->setObjectName(QStringLiteral("plugin-text-") + row_id);
                input->setAccessibleName(label_text);
                input->setFixedHeight(132);
                input->setPlainText(to_qstring(field.value));
                label->setBuddy(input);
                connect(input, &QPlainTextEdit::textChanged, this,
                        [this, i, input] { form_->set_text(i, to_utf8(input->toPlainText())); });
                rows_layout->addWidget(input);
                break;
            }
            case SettingKind::toggle: {
                auto* toggle = new QCheckBox(rows);
                toggle->setObjectName(QStringLiteral("plugin-setting-") + row_id);
                toggle->setAccessibleName(label_text);
                toggle->setChecked(form_->toggle_on(i));
                connect(toggle, &QCheckBox::toggled, this, [this, i](bool on) { form_->set_toggle(i, on); });
                rows_layout->addWidget(toggle);
                break;
            }
            case SettingKind::folder: {
                auto* line = new QHBoxLayout();
                auto* choose = new QPushButton(tr_key("plugins.choose_folder"), rows);
                choose->setObjectName(QStringLiteral("plugin-folder-") + row_id);
                choose->setAccessibleName(label_text + QStringLiteral(": ") + choose->text());
                choose->setAutoDefault(false);
                connect(choose, &QPushButton::clicked, this, [this, i] { manager_.choose_setting_folder(form_, i); });
                line->addWidget(choose);
                auto* path = new QLabel(rows);
                path->setTextFormat(Qt::PlainText);
                QFont font = path->font();
                if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() * 0.75);
                path->setFont(font);
                QPalette palette = path->palette();
                palette.setColor(QPalette::WindowText, to_qcolor(applied_theme_palette().muted));
                path->setPalette(palette);
                line->addWidget(path, 1);
                folder_labels_[i] = path;
                rows_layout->addLayout(line);
                break;
            }
        }
    }
    show_folders();
    form_->on_change = [this] { show_folders(); };

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* save = new QPushButton(tr_key("common.save"), this);
    save->setObjectName("plugin-settings-save");
    save->setAutoDefault(false);
    connect(save, &QPushButton::clicked, this, [this] {
        if (manager_.submit_plugin_settings(*form_)) accept();
    });
    auto* cancel = new QPushButton(tr_key("common.cancel"), this);
    cancel->setObjectName("plugin-settings-cancel");
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(save);
    buttons->addWidget(cancel);
    column->addLayout(buttons);
}

PluginSettingsDialog::~PluginSettingsDialog() { form_->on_change = nullptr; }

void PluginSettingsDialog::show_folders() {
    for (std::size_t i = 0; i < folder_labels_.size(); ++i) {
        if (!folder_labels_[i]) continue;
        const auto path = form_->folder_path(i);
        set_outside_label(*folder_labels_[i], path ? path->string() : std::string());
        folder_labels_[i]->setVisible(path.has_value());
    }
}

}  // namespace dovu::ui
