#include "ui/plugins/plugin_settings_dialog.hpp"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "i18n/i18n.hpp"
#include "ui/accessibility.hpp"
#include "ui/outside_text.hpp"
#include "ui/plugins/plugin_manager.hpp"
#include "ui/text.hpp"
#include "ui/theme_apply.hpp"
#include "ui/widgets/plain_text_input.hpp"

namespace dovu::ui {

namespace {
QString tr_key(std::string_view key) { return to_qstring(translate(key)); }

// A toggle setting's control: a switch (a rounded track with a knob that
// sits right, on the primary colour, when on), not a check box. It stays a
// check box for the keyboard and the accessibility tree, and the whole
// track takes the click. Qt's own interface of a check box would report the
// style's small indicator square as its place; marked as a check box of
// ours, the tree reports the track the user sees.
class SettingSwitch final : public QCheckBox {
public:
    explicit SettingSwitch(QWidget* parent) : QCheckBox(parent) {
        set_accessible_role(this, QAccessible::CheckBox);
        setCursor(Qt::PointingHandCursor);
        setProperty("switch", true);
    }
    QSize sizeHint() const override { return {40, 20}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    bool hitButton(const QPoint& at) const override { return rect().contains(at); }
    void paintEvent(QPaintEvent*) override {
        const ThemePalette& theme = applied_theme_palette();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The whole widget, its 1 px outline drawn inside the edge.
        const QRectF track = QRectF(QPointF(0, 0), QSizeF(sizeHint())).adjusted(0.5, 0.5, -0.5, -0.5);
        const double radius = track.height() / 2;
        painter.setPen(QPen(to_qcolor(theme.line), 1));
        painter.setBrush(isChecked() ? to_qcolor(theme.primary) : to_qcolor(theme.soft_accent));
        painter.drawRoundedRect(track, radius, radius);
        const double knob = track.height() - 4;
        const double x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
        painter.setPen(Qt::NoPen);
        painter.setBrush(isChecked() ? to_qcolor(theme.on_primary) : to_qcolor(theme.surface));
        painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
        if (hasFocus()) {
            painter.setPen(QPen(to_qcolor(theme.primary), 1, Qt::DotLine));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(track.adjusted(-0.5, -0.5, 0.5, 0.5), radius, radius);
        }
    }
};
}  // namespace

PluginSettingsDialog::PluginSettingsDialog(PluginManager& manager, std::shared_ptr<PluginSettingsForm> form,
                                           QWidget* parent)
    : QDialog(parent), manager_(manager), form_(std::move(form)) {
    setObjectName("plugin-settings");
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);
    auto* column = new QVBoxLayout(this);

    if (form_->fields().empty()) {
        none_ = new QLabel(this);
        column->addWidget(none_);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
        buttons->button(QDialogButtonBox::Ok)->setObjectName("plugin-settings-ok");
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        column->addWidget(buttons);
        retranslate();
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
    controls_.assign(form_->fields().size(), nullptr);
    for (std::size_t i = 0; i < form_->fields().size(); ++i) {
        const SettingField& field = form_->fields()[i];
        auto* label = new QLabel(rows);
        label->setTextFormat(Qt::PlainText);
        labels_.push_back(label);
        rows_layout->addWidget(label);
        const QString row_id = to_qstring(field.row_id);
        switch (field.setting.kind) {
            case SettingKind::text: {
                auto* input = new PlainTextInput(rows);
                input->setObjectName(QStringLiteral("plugin-text-") + row_id);
                controls_[i] = input;
                input->setFixedHeight(132);
                input->setPlainText(to_qstring(field.value));
                label->setBuddy(input);
                connect(input, &QPlainTextEdit::textChanged, this,
                        [this, i, input] { form_->set_text(i, to_utf8(input->toPlainText())); });
                rows_layout->addWidget(input);
                break;
            }
            case SettingKind::toggle: {
                auto* toggle = new SettingSwitch(rows);
                toggle->setObjectName(QStringLiteral("plugin-setting-") + row_id);
                toggle->setChecked(form_->toggle_on(i));
                label->setBuddy(toggle);
                controls_[i] = toggle;
                connect(toggle, &QCheckBox::toggled, this, [this, i](bool on) { form_->set_toggle(i, on); });
                rows_layout->addWidget(toggle, 0, Qt::AlignLeft);
                break;
            }
            case SettingKind::folder: {
                auto* line = new QHBoxLayout();
                auto* choose = new QPushButton(rows);
                choose->setObjectName(QStringLiteral("plugin-folder-") + row_id);
                choose->setAutoDefault(false);
                controls_[i] = choose;
                connect(choose, &QPushButton::clicked, this, [this, i] { manager_.choose_setting_folder(form_, i); });
                line->addWidget(choose);
                auto* path = new QLabel(rows);
                path->setTextFormat(Qt::PlainText);
                QFont font = path->font();
                if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() * 0.75);
                path->setFont(font);
                set_tone(path, Tone::Muted);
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
    save_ = new QPushButton(this);
    save_->setObjectName("plugin-settings-save");
    save_->setAutoDefault(false);
    connect(save_, &QPushButton::clicked, this, [this] {
        if (manager_.submit_plugin_settings(*form_)) accept();
    });
    cancel_ = new QPushButton(this);
    cancel_->setObjectName("plugin-settings-cancel");
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(save_);
    buttons->addWidget(cancel_);
    column->addLayout(buttons);
    retranslate();
}

void PluginSettingsDialog::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) retranslate();
}

void PluginSettingsDialog::retranslate() {
    const Language language = current_language();
    setWindowTitle(outside_text(form_->title()));
    setAccessibleName(windowTitle());
    if (none_ != nullptr) none_->setText(tr_key("plugins.no_settings"));
    for (std::size_t i = 0; i < labels_.size(); ++i) {
        // The plug-in's label, as plain text of its own direction; its '&'
        // no mnemonic (a label with a buddy reads one).
        const std::string label = form_->label(i, language);
        labels_[i]->setTextFormat(Qt::PlainText);
        labels_[i]->setText(outside_button_text(label));
        const QString label_text = outside_text(label);
        QWidget* control = controls_[i];
        if (control == nullptr) continue;
        if (auto* choose = qobject_cast<QPushButton*>(control)) {
            choose->setText(tr_key("plugins.choose_folder"));
            choose->setAccessibleName(label_text + QStringLiteral(": ") + choose->text());
        } else {
            control->setAccessibleName(label_text);
        }
    }
    if (save_ != nullptr) save_->setText(tr_key("common.save"));
    if (cancel_ != nullptr) cancel_->setText(tr_key("common.cancel"));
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
