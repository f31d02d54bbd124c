#include "ui/views/settings_page_view.hpp"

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
#include "ui/widgets/text_button.hpp"
#include "ui/accessibility.hpp"
#include "ui/paths_from_window.hpp"
#include "ui/plugins/plugin_manager.hpp"
#include "ui/plugins/plugin_page_view.hpp"
#include "ui/outside_text.hpp"
#include "ui/text.hpp"
#include "ui/theme_apply.hpp"
#include "ui/widgets/flow_layout.hpp"

namespace dovu::ui {

namespace {

QString tr_key(std::string_view key) { return to_qstring(translate(key)); }

// 1 rem in pixels: the application font's pixel size.
int rem(const QWidget* widget) {
    const int px = QFontInfo(widget->font()).pixelSize();
    return px > 0 ? px : 16;
}

QPushButton* option_button(const char* id, QWidget* parent) {
    // One height for every choice, whatever the script of its text.
    auto* button = new TextButton(parent, true);
    button->setObjectName(id);
    button->setCheckable(true);
    button->setAutoExclusive(false);
    // One choice of several: checked while it is the current one.
    set_accessible_role(button, QAccessible::RadioButton);
    return button;
}

// The container of one block of settings: a bordered, rounded column.
QFrame* settings_card(QWidget* parent) {
    auto* card = new QFrame(parent);
    card->setObjectName("settings-card");
    card->setFrameShape(QFrame::NoFrame);
    follow_theme(card, [card] {
        restyle(card, QStringLiteral("QFrame#settings-card { border: 1px solid %1; border-radius: 8px; }")
                          .arg(to_qcolor(applied_theme_palette().line).name()));
    });
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    return card;
}

QLabel* help_text(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() * 0.75);
    label->setFont(font);
    follow_theme(label, [label] {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, to_qcolor(applied_theme_inks().muted));
        label->setPalette(palette);
    });
    return label;
}

QHBoxLayout* row(QWidget* parent, int spacing) {
    auto* layout = new QHBoxLayout();
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    if (auto* box = qobject_cast<QVBoxLayout*>(parent->layout())) box->addLayout(layout);
    return layout;
}

// A row that wraps onto more lines when the page is narrow.
FlowLayout* flow_row(QWidget* parent, int spacing) {
    auto* holder = new QWidget(parent);
    auto* layout = new FlowLayout(holder, spacing);
    if (auto* box = qobject_cast<QVBoxLayout*>(parent->layout())) box->addWidget(holder);
    return layout;
}

QIcon swatch(std::uint32_t rgb) {
    QPixmap pixmap(16, 16);
    pixmap.fill(to_qcolor(rgb));
    QPainter painter(&pixmap);
    painter.setPen(to_qcolor(applied_theme_palette().line));
    painter.drawRect(0, 0, 15, 15);
    return QIcon(pixmap);
}

}  // namespace

// ---- The page --------------------------------------------------------------------------

SettingsPageView::SettingsPageView(SettingsPage& page, std::function<void(const Error&)> show_error, QWidget* parent)
    : QWidget(parent), page_(page), show_error_(std::move(show_error)) {
    setObjectName(to_qstring(settings_section_key(page_.section())));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
}

void SettingsPageView::fit_bodies() {
    QWidget* page = bodies_ != nullptr ? bodies_->currentWidget() : nullptr;
    if (page == nullptr || page->layout() == nullptr || bodies_->width() <= 0) return;
    QLayout* layout = page->layout();
    const int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(bodies_->width())
                                                   : layout->totalSizeHint().height();
    if (bodies_->minimumHeight() != height || bodies_->maximumHeight() != height) bodies_->setFixedHeight(height);
}

bool SettingsPageView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == bodies_ && event->type() == QEvent::Resize) fit_bodies();
    return QWidget::eventFilter(watched, event);
}

void SettingsPageView::showEvent(QShowEvent* event) {
    ensure_built();
    QWidget::showEvent(event);
}

void SettingsPageView::ensure_built() {
    if (built_) return;
    built_ = true;
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Its rows wrap: the page scrolls down, never sideways.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The page's controls take the focus, and the page scrolls to the
    // focused one; the scroll area itself is no stop of its own.
    scroll->setFocusPolicy(Qt::NoFocus);
    layout()->addWidget(scroll);

    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, rem(this));
    column->setSpacing(rem(this));
    scroll->setWidget(content);

    auto* header = new QHBoxLayout();
    header->setSpacing(rem(this) / 2);
    title_ = new QLabel(content);
    title_->setObjectName("settings-title");
    QFont title_font = title_->font();
    if (title_font.pointSizeF() > 0) title_font.setPointSizeF(title_font.pointSizeF() * 1.5);
    title_font.setWeight(QFont::DemiBold);
    title_->setFont(title_font);
    header->addWidget(title_);
    header->addStretch(1);
    install_plugin_ = new QPushButton(content);
    install_plugin_->setObjectName("install-plugin-zip");
    connect(install_plugin_, &QPushButton::clicked, this, [this] {
        if (plugins_) plugins_->pick_plugin_zip();
    });
    header->addWidget(install_plugin_);
    column->addLayout(header);

    bodies_ = new QStackedWidget(content);
    bodies_->addWidget(build_language());
    bodies_->addWidget(build_theme());
    bodies_->addWidget(build_shortcuts());
    bodies_->addWidget(build_import());
    bodies_->addWidget(build_plugins());
    column->addWidget(bodies_);
    bodies_->installEventFilter(this);
    column->addStretch(1);

    progress_timer_ = new QTimer(this);
    progress_timer_->setInterval(100);
    connect(progress_timer_, &QTimer::timeout, this, [this] { refresh(); });

    retranslate();
    // Made while the page is being shown: its parts are shown with it.
    if (isVisible()) scroll->show();
}

QLineEdit& SettingsPageView::text_shortcut_input() {
    ensure_built();
    return *text_shortcut_;
}

QLineEdit& SettingsPageView::background_shortcut_input() {
    ensure_built();
    return *background_shortcut_;
}

SettingsPageView::~SettingsPageView() = default;

QWidget* SettingsPageView::build_language() {
    QFrame* card = settings_card(this);
    FlowLayout* buttons = flow_row(card, 8);
    for (std::size_t i = 0; i < kLanguageOptions.size(); ++i) {
        const LanguageOption option = kLanguageOptions[i];
        QPushButton* button = option_button(option.id.data(), card);
        connect(button, &QPushButton::clicked, this, [this, option] {
            report(page_.set_language(option.language));
            refresh();
        });
        buttons->addWidget(button);
        language_buttons_[i] = button;
    }
    language_help_ = help_text(card);
    card->layout()->addWidget(language_help_);
    return card;
}

QWidget* SettingsPageView::build_theme() {
    QFrame* card = settings_card(this);
    QHBoxLayout* modes = row(card, 8);
    light_ = option_button("white", card);
    dark_ = option_button("black", card);
    connect(light_, &QPushButton::clicked, this, [this] { page_.set_appearance(false); refresh(); });
    connect(dark_, &QPushButton::clicked, this, [this] { page_.set_appearance(true); refresh(); });
    modes->addWidget(light_);
    modes->addWidget(dark_);
    modes->addStretch(1);

    FlowLayout* pickers = flow_row(card, 12);
    for (std::size_t i = 0; i < pickers_.size(); ++i) {
        auto* picker = new QPushButton(card);
        picker->setObjectName(to_qstring(kThemeColorLabels[i]));
        picker->setMinimumWidth(132);
        picker->setCursor(Qt::PointingHandCursor);
        connect(picker, &QPushButton::clicked, this, [this, i] { pick_color(i); });
        pickers->addWidget(picker);
        pickers_[i] = picker;
    }

    FlowLayout* actions = flow_row(card, 8);
    save_theme_ = new QPushButton(card);
    save_theme_->setObjectName("save-theme");
    save_theme_->setDefault(true);
    reset_theme_ = new QPushButton(card);
    reset_theme_->setObjectName("reset-theme");
    connect(save_theme_, &QPushButton::clicked, this, [this] { report(page_.save_theme_colors(false)); refresh(); });
    connect(reset_theme_, &QPushButton::clicked, this, [this] { report(page_.save_theme_colors(true)); refresh(); });
    actions->addWidget(save_theme_);
    actions->addWidget(reset_theme_);
    return card;
}

QWidget* SettingsPageView::build_shortcuts() {
    QFrame* card = settings_card(this);
    shortcuts_help_ = help_text(card);
    card->layout()->addWidget(shortcuts_help_);
    FlowLayout* inputs = flow_row(card, 12);
    const Preferences& preferences = SettingsPage::preferences();
    auto labeled = [&](QLabel*& label, QLineEdit*& input, const char* id, const std::string& text) {
        auto* field = new QWidget(card);
        auto* column = new QVBoxLayout(field);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(4);
        label = new QLabel(field);
        input = new QLineEdit(to_qstring(text), field);
        input->setObjectName(id);
        label->setBuddy(input);
        column->addWidget(label);
        column->addWidget(input);
        field->setMinimumWidth(135);
        inputs->addWidget(field);
    };
    labeled(text_shortcut_label_, text_shortcut_, "text-shortcut", preferences.foreground_shortcut);
    labeled(background_shortcut_label_, background_shortcut_, "background-shortcut", preferences.background_shortcut);
    QHBoxLayout* actions = row(card, 8);
    save_shortcuts_ = new QPushButton(card);
    save_shortcuts_->setObjectName("save-shortcuts");
    connect(save_shortcuts_, &QPushButton::clicked, this, [this] {
        report(page_.save_color_shortcuts(to_utf8(text_shortcut_->text()), to_utf8(background_shortcut_->text())));
    });
    actions->addWidget(save_shortcuts_);
    actions->addStretch(1);
    return card;
}

QWidget* SettingsPageView::build_import() {
    QFrame* card = settings_card(this);
    QHBoxLayout* actions = row(card, 8);
    import_ = new QPushButton(card);
    import_->setObjectName("import-obsidian");
    connect(import_, &QPushButton::clicked, this, [this] { prompt_obsidian_vault(); });
    actions->addWidget(import_);
    actions->addStretch(1);
    import_status_ = help_text(card);
    import_status_->setObjectName("import-status");
    card->layout()->addWidget(import_status_);
    return card;
}

QWidget* SettingsPageView::build_plugins() {
    auto* body = new QWidget(this);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(rem(this));
    plugin_page_ = new PluginPageView(plugins_, body);
    column->addWidget(plugin_page_);
    return body;
}

void SettingsPageView::report(const Status& status) {
    if (!status && show_error_) show_error_(status.error());
}

void SettingsPageView::prompt_obsidian_vault() {
    if (!page_.begin_import()) return;
    refresh();
    // Qt's own dialog, so its texts follow the interface language.
    picker_ = new QFileDialog(window(), tr_key("settings.select_obsidian_vault"));
    picker_->setObjectName("obsidian-vault-picker");
    picker_->setAttribute(Qt::WA_DeleteOnClose);
    picker_->setFileMode(QFileDialog::Directory);
    picker_->setOption(QFileDialog::ShowDirsOnly, true);
    picker_->setOption(QFileDialog::DontUseNativeDialog, true);
    picker_->setAcceptMode(QFileDialog::AcceptOpen);
    connect(picker_, &QFileDialog::finished, this, [this](int result) {
        std::optional<std::filesystem::path> folder;
        std::optional<Error> refused;
        if (result == QDialog::Accepted) {
            const QStringList chosen = picker_->selectedFiles();
            if (!chosen.isEmpty() && !chosen.last().isEmpty()) {
                auto path = path_from_window(chosen.last());
                if (path) folder = std::move(*path);
                else refused = std::move(path.error());
            }
        }
        picker_ = nullptr;
        if (refused) page_.picker_failed(*refused);
        else page_.folder_chosen(std::move(folder));
        refresh();
    });
    picker_->open();
}

void SettingsPageView::pick_color(std::size_t slot) {
    const auto current = page_.pickers()[slot];
    auto* dialog = new QColorDialog(current ? to_qcolor(*current) : QColor(), window());
    dialog->setObjectName("color-dialog");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(tr_key(kThemeColorLabels[slot]));
    connect(dialog, &QColorDialog::colorSelected, this, [this, slot](const QColor& color) {
        page_.set_picker(static_cast<ThemeColorSlot>(slot), static_cast<std::uint32_t>(color.rgb() & 0xFFFFFFu));
        refresh();
    });
    dialog->open();
}

void SettingsPageView::refresh() {
    const SettingsSection section = page_.section();
    const QString key = to_qstring(settings_section_key(section));
    setObjectName(key);
    if (!built_) return;
    title_->setText(to_qstring(translate(settings_section_key(section))));
    install_plugin_->setVisible(section == SettingsSection::Plugins);
    install_plugin_->setEnabled(plugins_ && plugins_->install_button_enabled());
    if (section == SettingsSection::Plugins) plugin_page_->refresh();
    bodies_->setCurrentIndex(static_cast<int>(section));
    // The stack as tall (and wide) as the section shown, not its largest.
    for (int i = 0; i < bodies_->count(); ++i) {
        const QSizePolicy::Policy policy = i == bodies_->currentIndex() ? QSizePolicy::Preferred : QSizePolicy::Ignored;
        bodies_->widget(i)->setSizePolicy(policy, policy);
    }
    bodies_->updateGeometry();
    fit_bodies();

    const std::optional<Language> stored = SettingsPage::preferences().language;
    for (std::size_t i = 0; i < language_buttons_.size(); ++i)
        language_buttons_[i]->setChecked(kLanguageOptions[i].language == stored);
    light_->setChecked(!page_.dark());
    dark_->setChecked(page_.dark());
    for (std::size_t i = 0; i < pickers_.size(); ++i) {
        const auto rgb = page_.pickers()[i];
        pickers_[i]->setIcon(rgb ? swatch(*rgb) : QIcon());
        pickers_[i]->setToolTip(rgb ? to_qcolor(*rgb).name() : QString());
    }

    const ObsidianImport& status = page_.import_status();
    const bool importing = status.state == ObsidianImport::State::Importing;
    import_->setEnabled(!importing);
    const auto text = obsidian_import_text(status, page_.files_read());
    // It names the vault's files, and quotes the system's errors.
    set_outside_label(*import_status_, text ? std::string_view(*text) : std::string_view(), OutsideForm::lines);
    import_status_->setVisible(text.has_value());
    set_tone(import_status_, status.state == ObsidianImport::State::Failed ? Tone::Danger : Tone::Muted);
    if (importing && !progress_timer_->isActive()) progress_timer_->start();
    if (!importing) progress_timer_->stop();
}

void SettingsPageView::retranslate() {
    if (!built_) return;  // it takes the texts of the moment when it is made
    install_plugin_->setText(tr_key("plugins.install"));
    install_plugin_->setAccessibleName(install_plugin_->text());
    for (std::size_t i = 0; i < language_buttons_.size(); ++i)
        language_buttons_[i]->setText(tr_key(kLanguageOptions[i].label_key));
    language_help_->setText(tr_key("settings.language_help"));
    light_->setText(tr_key("theme.light"));
    dark_->setText(tr_key("theme.dark"));
    for (std::size_t i = 0; i < pickers_.size(); ++i) pickers_[i]->setText(tr_key(kThemeColorLabels[i]));
    save_theme_->setText(tr_key("settings.save_theme"));
    reset_theme_->setText(tr_key("settings.restore_default_colors"));
    shortcuts_help_->setText(tr_key("settings.join_two_modifier_keys_and_a_letter_or"));
    text_shortcut_label_->setText(tr_key("settings.text_color"));
    background_shortcut_label_->setText(tr_key("editor.background_color"));
    text_shortcut_->setPlaceholderText(tr_key("settings.text_shortcut_placeholder"));
    background_shortcut_->setPlaceholderText(tr_key("settings.background_shortcut_placeholder"));
    save_shortcuts_->setText(tr_key("settings.save_shortcuts"));
    import_->setText(tr_key("settings.import_obsidian"));
    if (picker_ != nullptr) picker_->setWindowTitle(tr_key("settings.select_obsidian_vault"));
    refresh();
}

void SettingsPageView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}

}  // namespace dovu::ui
