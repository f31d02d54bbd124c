#include "ui/views/sidebar_view.hpp"

#include <QApplication>
#include <QEvent>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

#include "i18n/i18n.hpp"
#include "ui/accessibility.hpp"
#include "ui/outside_text.hpp"
#include "ui/text.hpp"
#include "ui/theme_apply.hpp"
#include "ui/widgets/flow_layout.hpp"

namespace fs = std::filesystem;

namespace dovu::ui {

// ---- The view -----------------------------------------------------------------------------------------

SidebarView::SidebarView(QWidget* parent)
    : QWidget(parent), rows_(std::make_shared<MadeSidebarRows>(std::vector<SidebarRow>{})) {
    setObjectName("sidebar");
    setAutoFillBackground(true);
    root_ = new QVBoxLayout(this);
    root_->setSpacing(16);

    add_title_row();
    add_search_and_tabs();
    add_share_header();
    add_list();
    add_footer();

    retranslate();
    set_dark(applied_theme_is_dark());
    follow_theme(this, [this] { apply_theme_colors(); });
    set_sidebar_width(264);
    // The tab buttons are made by the first set_tabs (or a change of the
    // compact look), when the drawn tab is known: made here they would only
    // be made again at once.
    build_list();
}

// Title and the new-note button.
void SidebarView::add_title_row() {
    auto* header = new QHBoxLayout;
    title_row_ = header;
    auto* title = new QLabel(QStringLiteral("dovu"), this);
    title->setObjectName("product-title");
    QFont title_font = title->font();
    title_font.setPixelSize(20);
    title_font.setWeight(QFont::Bold);
    title->setFont(title_font);
    header->addWidget(title);
    header->addStretch(1);
    new_note_ = new QPushButton(this);
    new_note_->setObjectName("new-note");
    new_note_->setDefault(false);
    new_note_->setAutoDefault(false);
    connect(new_note_, &QPushButton::clicked, this, [this] {
        if (handlers_.new_note) handlers_.new_note();
    });
    header->addWidget(new_note_);
    root_->addLayout(header);
}

// Search and tabs.
void SidebarView::add_search_and_tabs() {
    auto* search_and_tabs = new QVBoxLayout;
    search_and_tabs->setSpacing(8);
    search_ = new QLineEdit(this);
    search_->setObjectName("search");
    search_->setClearButtonEnabled(true);
    // The field's clear button is reached with Tab while there is text to
    // clear (Qt leaves it to the mouse); pressing it leaves the keyboard in
    // the field.
    for (QToolButton* clear : search_->findChildren<QToolButton*>()) {
        clear->setFocusPolicy(Qt::NoFocus);
        connect(clear, &QToolButton::clicked, search_, [this] { search_->setFocus(Qt::OtherFocusReason); });
    }
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        for (QToolButton* clear : search_->findChildren<QToolButton*>()) {
            clear->setFocusPolicy(text.isEmpty() ? Qt::NoFocus : Qt::TabFocus);
            // Right after the field, wherever the window's order has put
            // the field meanwhile.
            if (!text.isEmpty()) QWidget::setTabOrder(search_, clear);
        }
    });
    // Down from the field goes to the first row of the list it filters.
    search_->installEventFilter(this);
    connect(search_, &QLineEdit::textEdited, this, [this](const QString& text) {
        // The key is on screen before anything that follows it is done.
        search_->repaint();
        scroll_->verticalScrollBar()->setValue(0);
        if (handlers_.search_changed) handlers_.search_changed(to_utf8(text));
    });
    search_and_tabs->addWidget(search_);
    tab_bar_ = new QWidget(this);
    tab_bar_->setObjectName("sidebar-tabs");
    // The tabs wrap onto a second line in a narrow sidebar, shared out
    // evenly over the lines (never the last tab alone under the others).
    (new FlowLayout(tab_bar_, 4))->set_balanced(true);
    search_and_tabs->addWidget(tab_bar_);
    root_->addLayout(search_and_tabs);
}

// The joined share's name above its folder.
void SidebarView::add_share_header() {
    // A host's name of any length: one line, cut with "…" to the sidebar.
    header_ = new ElidedLabel(QString(), this);
    header_->setObjectName("shared-folder-header");
    header_->setContentsMargins(8, 0, 8, 0);
    header_->setTextFormat(Qt::PlainText);
    QFont header_font = header_->font();
    header_font.setWeight(QFont::DemiBold);
    header_->setFont(header_font);
    set_tone(header_, Tone::Primary);
    header_->hide();
    root_->addWidget(header_);
}

// The list.
void SidebarView::add_list() {
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("sidebar-rows");
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    // The rows take the focus, and the list scrolls to the focused one; the
    // scroll area itself is no stop of its own.
    scroll_->setFocusPolicy(Qt::NoFocus);
    list_ = new QWidget;
    list_->setObjectName("sidebar-list");
    list_->setProperty("list", true);
    scroll_->setWidget(list_);
    list_->installEventFilter(this);
    scroll_->viewport()->installEventFilter(this);
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { fill_band(); });
    root_->addWidget(scroll_, 1);
}

// The footer with the theme switch and the sharing button, below a line
// in the border colour.
void SidebarView::add_footer() {
    auto* footer = new QFrame(this);
    footer->setObjectName("sidebar-footer");
    auto* footer_row = new QHBoxLayout(footer);
    footer_row->setContentsMargins(0, 12, 0, 0);
    theme_toggle_ = new QCheckBox(footer);
    theme_toggle_->setObjectName("theme-toggle");
    theme_toggle_->setVisible(false);
    connect(theme_toggle_, &QCheckBox::clicked, this, [this](bool on) {
        // The drawn state follows the appearance, not the click.
        theme_toggle_->setChecked(!on);
        if (handlers_.set_dark) handlers_.set_dark(on);
    });
    footer_row->addWidget(theme_toggle_);
    // The sharing button at the far end.
    footer_row->addStretch(1);
    sharing_ = new QPushButton(footer);
    sharing_->setObjectName("sharing");
    sharing_->setAutoDefault(false);
    connect(sharing_, &QPushButton::clicked, this, [this] {
        if (handlers_.toggle_sharing) handlers_.toggle_sharing();
    });
    footer_row->addWidget(sharing_);
    root_->addWidget(footer);
}

// Every catalog text again, after the language changed.
void SidebarView::retranslate() {
    new_note_->setText(to_qstring(translate("ui.note")));
    search_->setAccessibleName(to_qstring(translate("workspace.search_placeholder")));
    search_->setPlaceholderText(to_qstring(translate("workspace.search_placeholder")));
    // The field's clear button shows only an icon.
    for (QToolButton* clear : search_->findChildren<QToolButton*>())
        clear->setAccessibleName(to_qstring(translate("ui.clear_search")));
    theme_toggle_->setToolTip(to_qstring(translate("ui.switch_theme")));
    theme_toggle_->setAccessibleName(to_qstring(translate("ui.switch_theme")));
    theme_toggle_->setText(to_qstring(translate(theme_toggle_->isChecked() ? "theme.dark" : "theme.light")));
    const QString sharing = to_qstring(translate(sharing_active_ ? "hosting.sharing_active" : "common.sharing"));
    sharing_->setText(sharing);
    sharing_->setAccessibleName(sharing);
}

void SidebarView::set_sharing_active(bool hosting) {
    if (hosting == sharing_active_) return;
    sharing_active_ = hosting;
    retranslate();
}

void SidebarView::set_admin_panel(QWidget* panel) {
    admin_panel_ = panel;
    panel->setParent(this);
    root_->insertWidget(root_->indexOf(scroll_) + 1, panel, 1);
    panel->hide();
}

void SidebarView::show_admin_panel(bool shown) {
    if (admin_panel_ == nullptr) return;
    admin_panel_->setVisible(shown);
    if (shown) scroll_->hide();
}

void SidebarView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    const QEvent::Type type = event->type();
    if (type != QEvent::LanguageChange && type != QEvent::FontChange && type != QEvent::StyleChange) return;
    if (type == QEvent::LanguageChange) {
        retranslate();
        if (tabs_built_) build_tabs();
    }
    // The rows' heights may differ in another font, style or script.
    measured_ = false;
    if (built_) layout_list();
}

bool SidebarView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize && (watched == list_ || watched == scroll_->viewport())) fill_band();
    if (event->type() == QEvent::KeyPress) {
        // Up and Down walk the rows (a key a row leaves unused comes here
        // from it), Down from the search field enters them, Up from the
        // first row goes back to the field.
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool up = key->key() == Qt::Key_Up;
        if ((up || key->key() == Qt::Key_Down) && key->modifiers() == Qt::NoModifier) {
            if (watched == search_) return !up && focus_row_at(0);
            QWidget* focus = QApplication::focusWidget();
            if (watched == list_ && focus != nullptr && list_->isAncestorOf(focus) && qobject_cast<ListRow*>(focus)) {
                if (!step_row_focus(focus, up ? -1 : 1) && up && search_->isVisible())
                    search_->setFocus(Qt::OtherFocusReason);
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool SidebarView::step_row_focus(const QWidget* from, int step) {
    const QString id = from->objectName();
    for (const BandItem& item : band_) {
        for (int i = item.first; i <= item.last; ++i) {
            if (to_qstring(rows_->row(static_cast<std::size_t>(i)).element_id()) != id) continue;
            const int to = i + step;
            return to >= 0 && focus_row_at(static_cast<std::size_t>(to));
        }
    }
    return false;
}

std::vector<std::string> SidebarView::row_ids() const {
    std::vector<std::string> ids;
    if (!rows_->current()) return ids;
    ids.reserve(rows_->size());
    for (std::size_t i = 0; i < rows_->size(); ++i) ids.push_back(rows_->row(i).element_id());
    return ids;
}

std::optional<std::size_t> SidebarView::selected_row() const {
    return rows_->current() ? rows_->first_selected() : std::nullopt;
}

bool SidebarView::focus_row(const std::string& id) {
    if (!rows_->current()) return false;
    for (std::size_t i = 0; i < rows_->size(); ++i)
        if (rows_->row(i).element_id() == id) return focus_row_at(i);
    return false;
}

void SidebarView::focus_search() {
    if (search_->isVisible() && search_->isEnabled()) search_->setFocus(Qt::OtherFocusReason);
}

bool SidebarView::focus_row_at(std::size_t index) {
    if (index >= rows_->size() || tops_.size() != rows_->size() + 1 || !scroll_->isVisible()) return false;
    const int top = tops_[index];
    const int half = (tops_[index + 1] - top) / 2;
    scroll_->ensureVisible(0, top + half, 0, half + 1);
    fill_band();
    const QString id = to_qstring(rows_->row(index).element_id());
    for (ListRow* row : list_->findChildren<ListRow*>(id)) {
        if (!row->isVisibleTo(list_)) continue;
        row->setFocus(Qt::OtherFocusReason);
        return true;
    }
    return false;
}

void SidebarView::set_handlers(SidebarHandlers handlers) {
    handlers_ = std::move(handlers);
    theme_toggle_->setVisible(static_cast<bool>(handlers_.set_dark));
}

void SidebarView::set_sidebar_width(int width) {
    setFixedWidth(width);
    const int side = width < 184 ? 10 : 16;
    root_->setContentsMargins(side, 20, side, 20);
    const bool compact = width < 240;
    if (compact != compact_) {
        compact_ = compact;
        build_tabs();
    }
}

void SidebarView::set_dark(bool dark) {
    theme_toggle_->setChecked(dark);
    theme_toggle_->setText(to_qstring(translate(dark ? "theme.dark" : "theme.light")));
}

void SidebarView::apply_theme_colors() {
    const ThemePalette& colors = applied_theme_palette();
    // The sheet first: a new sheet puts back the palette the widget had when
    // its first sheet came. The sidebar's own sheet holds no colour (it
    // stays the same, polishing none of the rows again); the footer's line
    // is in a sheet of the footer's own.
    restyle(this, list_style_sheet());
    if (auto* footer = findChild<QFrame*>(QStringLiteral("sidebar-footer"), Qt::FindDirectChildrenOnly))
        restyle(footer, QStringLiteral("QFrame#sidebar-footer { border: none; border-top: 1px solid %1; }")
                            .arg(to_qcolor(colors.line).name()));
    // From the theme's palette: its own (every role, once set) would keep
    // the colours of the theme before.
    QPalette p = QApplication::palette(this);
    p.setColor(QPalette::Window, to_qcolor(colors.sidebar));
    setPalette(p);
}

void SidebarView::set_search_text(const std::string& text) {
    const QString q = to_qstring(text);
    if (search_->text() != q) search_->setText(q);
}

void SidebarView::set_search_visible(bool visible) { search_->setVisible(visible); }

void SidebarView::set_settings_sections(QWidget* sections) {
    settings_sections_ = sections;
    sections->setParent(this);
    root_->insertWidget(root_->indexOf(scroll_) + 1, sections, 1);
    sections->hide();
}

void SidebarView::show_settings_sections(bool shown) {
    if (settings_sections_ == nullptr) return;
    settings_sections_->setVisible(shown);
    scroll_->setVisible(!shown);
}

void SidebarView::set_tabs(std::optional<SidebarTabButton> selected, bool hosting, std::optional<bool> shared_folder) {
    if (tabs_built_ && selected == selected_tab_ && hosting == hosting_ && shared_folder == shared_folder_) return;
    selected_tab_ = selected;
    hosting_ = hosting;
    shared_folder_ = shared_folder;
    build_tabs();
}

void SidebarView::set_inbox_button(QWidget* bell) {
    // The title group: the bell, 4 px, the title; the new-note button at the
    // far end.
    title_row_->setSpacing(0);
    title_row_->insertWidget(0, bell);
    title_row_->insertSpacing(1, 4);
    // First in the Tab order too, as it is seen: the bell, "+ Note", the
    // search field.
    QWidget::setTabOrder(bell, new_note_);
    QWidget::setTabOrder(new_note_, search_);
}

void SidebarView::set_list_header(const std::optional<std::string>& header) {
    if (header) {
        // It names the joined share (and its host): one plain line.
        header_->set_full_text(to_qstring(*header));
        header_->setAccessibleName(header_->full_text());
    }
    header_->setVisible(header.has_value());
}

void SidebarView::build_tabs() {
    tabs_built_ = true;
    QLayout* layout = tab_bar_->layout();
    // A tab with the keyboard focus keeps it in its new button (without
    // this, hiding the old one hands the focus on to the page).
    QVariant focused_tab;
    if (QWidget* focus = QApplication::focusWidget(); focus != nullptr && focus->parentWidget() == tab_bar_)
        focused_tab = focus->property("tab");
    // A button may be inside its own click handler: it goes later.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
    struct Tab {
        SidebarTabButton tab;
        std::string_view key;
    };
    std::vector<Tab> tabs{{SidebarTabButton::Paths, "ui.paths"},
                          {SidebarTabButton::Favorites, "common.favorites"},
                          {SidebarTabButton::Tags, "common.tags"}};
    if (hosting_) tabs.push_back({SidebarTabButton::Admin, "common.admin"});
    tabs.push_back({SidebarTabButton::Settings, "common.settings"});
    for (const Tab& t : tabs) {
        QPushButton* button =
            make_section_row(to_qstring(translate(t.key)), selected_tab_ == t.tab, compact_, tab_bar_);
        const SidebarTabButton tab = t.tab;
        button->setProperty("tab", static_cast<int>(tab));
        connect(button, &QPushButton::clicked, this, [this, button, tab] {
            // The drawn state follows the Workspace, not the click.
            button->setChecked(selected_tab_ == tab);
            if (handlers_.tab_selected) handlers_.tab_selected(tab);
        });
        layout->addWidget(button);
    }
    if (shared_folder_) {
        QPushButton* button =
            make_section_row(to_qstring(translate("hosting.shared_folder")), *shared_folder_, compact_, tab_bar_);
        connect(button, &QPushButton::clicked, this, [this, button] {
            button->setChecked(shared_folder_.value_or(false));
            if (handlers_.show_shared_folder) handlers_.show_shared_folder();
        });
        button->setProperty("tab", -1);
        layout->addWidget(button);
    }
    if (focused_tab.isValid()) {
        for (QWidget* button : tab_bar_->findChildren<QPushButton*>(Qt::FindDirectChildrenOnly))
            if (button->property("tab") == focused_tab) {
                // Shown now: the layout would show it only later.
                button->show();
                button->setFocus(Qt::TabFocusReason);
            }
    }
}

void SidebarView::set_rows(std::vector<SidebarRow> rows, const std::string& empty_text, bool fresh,
                           bool empty_is_error) {
    set_row_source(std::make_shared<MadeSidebarRows>(std::move(rows)), empty_text, fresh, empty_is_error);
}

void SidebarView::set_row_source(std::shared_ptr<const SidebarRows> rows, const std::string& empty_text, bool fresh,
                                 bool empty_is_error) {
    if (built_ && rows->same_rows(*rows_) && empty_text == empty_text_ && empty_is_error == empty_is_error_) {
        // The same rows, from what the store holds now.
        rows_ = std::move(rows);
        if (fresh) scroll_->verticalScrollBar()->setValue(fresh_position());
        return;
    }
    if (built_ && !fresh && empty_text == empty_text_ && empty_is_error == empty_is_error_ && move_selection(*rows)) {
        rows_ = std::move(rows);
        return;
    }
    rows_ = std::move(rows);
    empty_text_ = empty_text;
    empty_is_error_ = empty_is_error;
    fresh_ = fresh;
    build_list();
    fresh_ = false;
}

bool SidebarView::move_selection(const SidebarRows& next) {
    const std::size_t count = next.size();
    if (count == 0 || count != rows_->size() || tops_.size() != count + 1 || !next.current() || !rows_->current())
        return false;
    // The rows' places stand: every row has its kind and group as before.
    for (std::size_t i = 0; i < count; ++i) {
        if (next.kind(i) != rows_->kind(i) || next.in_group(i) != rows_->in_group(i)) return false;
    }
    // Each row with a widget shows the same but for its selected state.
    std::vector<std::pair<ListRow*, bool>> moved;
    for (const BandItem& item : band_) {
        if (item.widget == nullptr) return false;
        if (item.group) {
            const auto header = static_cast<std::size_t>(group_of_[item.first]);
            if (next.row(header) != rows_->row(header)) return false;
        }
        for (int i = item.first; i <= item.last; ++i) {
            const SidebarRow now = next.row(static_cast<std::size_t>(i));
            SidebarRow before = rows_->row(static_cast<std::size_t>(i));
            if (before.selected == now.selected) {
                if (before != now) return false;
                continue;
            }
            before.selected = now.selected;
            if (before != now) return false;
            const QString id = to_qstring(now.element_id());
            auto* row = qobject_cast<ListRow*>(item.widget);
            if (row == nullptr || row->objectName() != id) row = item.widget->findChild<ListRow*>(id);
            if (row == nullptr) return false;
            moved.emplace_back(row, now.selected);
        }
    }
    for (const auto& [row, selected] : moved) row->set_selected(selected);
    return true;
}

int SidebarView::fresh_position() const {
    if (tops_.size() != rows_->size() + 1) return 0;
    const std::optional<std::size_t> selected = rows_->first_selected();
    if (!selected) return 0;
    // The least scrolling that shows the whole row.
    return std::max(0, tops_[*selected + 1] - scroll_->viewport()->height());
}

namespace {

// How far beyond the viewport the band of built rows reaches, in px.
constexpr int kBandMargin = 120;

}  // namespace

void SidebarView::build_list() {
    built_ = true;
    ++list_builds_;
    layout_list();
}

void SidebarView::layout_list() {
    // The rows changed: no built widget shows the right row any more.
    note_focus();
    filling_ = true;
    for (const BandItem& item : band_) drop_widget(item.widget);
    band_.clear();
    const std::size_t count = rows_->size();
    // The sample rows are made once there are rows to place (an empty list,
    // as at the first start, needs no heights).
    if (!measured_ && count > 0) measure_rows();
    const int scrolled = scroll_->verticalScrollBar()->value();
    tops_.assign(1, 0);
    tops_.reserve(count + 1);
    group_of_.assign(count, -1);
    int header = -1;
    for (std::size_t i = 0; i < count; ++i) {
        const SidebarRow::Kind kind = rows_->kind(i);
        if (kind == SidebarRow::Kind::TagHeader) header = static_cast<int>(i);
        else if (!rows_->in_group(i)) header = -1;
        group_of_[i] = header;
        tops_.push_back(tops_.back() + row_height(kind));
    }
    if (count == 0 && !empty_text_.empty()) {
        if (empty_ == nullptr) {
            empty_ = new QLabel(list_);
            empty_->setObjectName("sidebar-empty");
            empty_->setProperty("muted", true);
            set_tone(empty_, Tone::Muted);
            empty_->setWordWrap(true);
            empty_->setContentsMargins(8, 0, 8, 0);
        }
        if (empty_->property("danger").toBool() != empty_is_error_) {
            empty_->setProperty("muted", !empty_is_error_);
            empty_->setProperty("danger", empty_is_error_);
            set_tone(empty_, empty_is_error_ ? Tone::Danger : Tone::Muted);
        }
        empty_->setText(to_qstring(empty_text_));
    } else if (empty_ != nullptr) {
        drop_widget(empty_);
        empty_ = nullptr;
    }
    const int height = empty_ != nullptr ? empty_->heightForWidth(list_->width()) : tops_.back();
    list_->setMinimumHeight(height);
    // At once, so that the scroll bar's range is the new one before the old
    // position is put back.
    list_->resize(list_->width(), std::max(height, scroll_->viewport()->height()));
    filling_ = false;
    scroll_->verticalScrollBar()->setValue(fresh_ ? fresh_position() : scrolled);
    fill_band();
}

void SidebarView::measure_rows() {
    // Samples with everything that can make a row taller: the fold glyph,
    // the favourite mark and an icon.
    SidebarRow tree;
    tree.kind = SidebarRow::Kind::Tree;
    tree.title = "Ag";
    tree.icon = "\xF0\x9F\x93\x9D";
    tree.favorite = true;
    tree.holds_note = true;
    tree.has_children = true;
    tree.expanded = true;
    SidebarRow listed = tree;
    listed.kind = SidebarRow::Kind::Listed;
    SidebarRow header;
    header.kind = SidebarRow::Kind::TagHeader;
    header.title = std::string(tree.glyph()) + " #Ag (1)";
    auto height_of = [this](const SidebarRow& sample) {
        QWidget* row = build_row(sample, list_);
        row->ensurePolished();
        const int h = std::max({row->sizeHint().height(), row->minimumSizeHint().height(), row->minimumHeight()});
        delete row;
        return h;
    };
    measured_ = false;
    tree_height_ = height_of(tree);
    listed_height_ = height_of(listed);
    header_height_ = height_of(header);
    measured_ = true;
}

int SidebarView::row_height(SidebarRow::Kind kind) const {
    switch (kind) {
        case SidebarRow::Kind::Tree:
        case SidebarRow::Kind::SharedTree: return tree_height_;
        case SidebarRow::Kind::Listed:
        case SidebarRow::Kind::SharedListed: return listed_height_;
        case SidebarRow::Kind::TagHeader: return header_height_;
    }
    return listed_height_;
}

void SidebarView::note_focus() {
    QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr || !list_->isAncestorOf(focus)) return;
    for (QWidget* w = focus; w != nullptr && w != list_; w = w->parentWidget()) {
        if (qobject_cast<ListRow*>(w) != nullptr) focus_row_ = w->objectName();
        if (w->parentWidget() == list_) focus_item_ = w->objectName();
    }
}

void SidebarView::set_band_margin(bool beyond_view) {
    if (band_margin_ == beyond_view) return;
    band_margin_ = beyond_view;
    fill_band();
}

void SidebarView::fill_band() {
    if (filling_ || tops_.size() != rows_->size() + 1 || group_of_.size() != rows_->size()) return;
    // Rows whose notes changed are not made; the new rows follow at once.
    if (!rows_->current()) return;
    filling_ = true;
    note_focus();
    const int width = list_->width();
    std::vector<BandItem> wanted;
    const int count = static_cast<int>(rows_->size());
    if (count > 0) {
        const int scrolled = scroll_->verticalScrollBar()->value();
        const int margin = band_margin_ ? kBandMargin : 0;
        const int top = scrolled - margin;
        const int bottom = scrolled + scroll_->viewport()->height() + margin;
        auto row_at = [&](int y) {
            const auto at = std::upper_bound(tops_.begin(), tops_.end(), y) - tops_.begin() - 1;
            return std::clamp(static_cast<int>(at), 0, count - 1);
        };
        const int first = row_at(top);
        const int last = row_at(bottom - 1);
        for (int i = first; i <= last; ++i) {
            BandItem item{i, i, group_of_[i] >= 0, nullptr};
            if (item.group)
                while (item.last < last && group_of_[item.last + 1] == group_of_[i]) ++item.last;
            i = item.last;
            wanted.push_back(item);
        }
    }
    // Widgets still in the band stay; the others go.
    for (BandItem& item : wanted) {
        auto kept = std::find_if(band_.begin(), band_.end(), [&](const BandItem& old) {
            return old.first == item.first && old.last == item.last && old.group == item.group;
        });
        if (kept != band_.end()) {
            item.widget = kept->widget;
            kept->widget = nullptr;
        }
    }
    for (const BandItem& old : band_)
        if (old.widget != nullptr) drop_widget(old.widget);
    bool focus_back = false;
    for (BandItem& item : wanted) {
        if (item.widget == nullptr) {
            item.widget = build_item(item);
            focus_back = focus_back || (!focus_item_.isEmpty() && item.widget->objectName() == focus_item_);
        }
        const QRect geometry(0, tops_[item.first], width, tops_[item.last + 1] - tops_[item.first]);
        if (item.widget->geometry() != geometry) item.widget->setGeometry(geometry);
        if (item.widget->isHidden()) item.widget->show();
    }
    band_ = std::move(wanted);
    if (empty_ != nullptr) {
        const int height = empty_->heightForWidth(width);
        list_->setMinimumHeight(height);
        empty_->setGeometry(0, 0, width, height);
        if (empty_->isHidden()) empty_->show();
    }
    // The focused row's new widget takes the focus back.
    if (focus_back) {
        for (const BandItem& item : band_) {
            if (item.widget->objectName() != focus_item_) continue;
            QWidget* row = item.widget->objectName() == focus_row_ ? item.widget
                                                                   : item.widget->findChild<ListRow*>(focus_row_);
            if (row != nullptr) row->setFocus();
            break;
        }
    }
    focus_item_.clear();
    focus_row_.clear();
    filling_ = false;
}

QWidget* SidebarView::build_item(const BandItem& item) {
    if (!item.group) return build_row(rows_->row(static_cast<std::size_t>(item.first)), list_);
    // A tag group: the wrapper named by the group, its header when in the
    // band, then its entries indented.
    const SidebarRow header = rows_->row(static_cast<std::size_t>(group_of_[item.first]));
    auto* group = new QWidget(list_);
    group->setObjectName(to_qstring(header.wrapper_id()));
    auto* column = new QVBoxLayout(group);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    int i = item.first;
    if (i == group_of_[item.first]) {
        column->addWidget(build_row(header, group));
        ++i;
    }
    auto* entries = new QWidget(group);
    entries->setObjectName("tag-entries");
    auto* entry_rows = new QVBoxLayout(entries);
    entry_rows->setContentsMargins(16, 0, 0, 0);
    entry_rows->setSpacing(0);
    entries->setFixedHeight(tops_[item.last + 1] - tops_[i]);
    for (; i <= item.last; ++i) entry_rows->addWidget(build_row(rows_->row(static_cast<std::size_t>(i)), entries));
    column->addWidget(entries);
    return group;
}

// A row may be inside its own click handler: it goes once control is back
// in the event loop.
void SidebarView::drop_widget(QWidget* widget) {
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

namespace {

// The fold slot of a tree row: the glyph button of a node with children
// (returned, for the caller's click), else an empty slot so that labels
// line up.
QToolButton* add_fold_slot(const SidebarRow& row, QWidget* strip, QHBoxLayout* layout, const char* name) {
    if (!row.has_children) {
        auto* slot = new QWidget(strip);
        slot->setObjectName(name);
        slot->setFixedWidth(18);
        layout->addWidget(slot);
        return nullptr;
    }
    auto* glyph = new QToolButton(strip);
    glyph->setObjectName(name);
    glyph->setText(to_qstring(row.glyph()));
    glyph->setAutoRaise(true);
    glyph->setFixedWidth(18);
    glyph->setCursor(Qt::PointingHandCursor);
    set_accessible_role(glyph, QAccessible::Button);
    glyph->setAccessibleName(to_qstring(translate(row.expanded ? "editor.collapse_sublist" : "editor.expand_sublist")));
    set_accessible_expanded(glyph, row.expanded);
    glyph->setProperty("muted", true);
    set_tone(glyph, Tone::Muted);
    layout->addWidget(glyph);
    return glyph;
}

// A row with a context menu: `strip` inside a wrapper named by the row
// (its note, and path), which carries the menu that `show` opens at the
// pointer; `receiver` is the context of that connection.
QWidget* wrapped_with_menu(ListRow* strip, const SidebarRow& row, int height, QWidget* parent, QObject* receiver,
                           std::function<void(QPoint)> show) {
    set_accessible_context_menu(strip);
    QObject::connect(strip, &ListRow::menu_requested, receiver, std::move(show));
    auto* wrapper = new QWidget(parent);
    wrapper->setObjectName(to_qstring(row.wrapper_id()));
    if (height > 0) wrapper->setFixedHeight(height);
    auto* wrap = new QVBoxLayout(wrapper);
    wrap->setContentsMargins(0, 0, 0, 0);
    strip->setParent(wrapper);
    wrap->addWidget(strip);
    return wrapper;
}

}  // namespace

QWidget* SidebarView::build_row(const SidebarRow& row, QWidget* parent) {
    if (row.kind == SidebarRow::Kind::SharedTree || row.kind == SidebarRow::Kind::SharedListed)
        return build_shared_row(row, parent);
    auto* strip = new ListRow(to_qstring(row.element_id()), to_qstring(row.title), nullptr);
    strip->set_selected(row.selected);
    // Once measured, every row of a kind has its kind's height.
    const int height = measured_ ? row_height(row.kind) : 0;
    auto* layout = new QHBoxLayout(strip);
    layout->setSpacing(4);
    switch (row.kind) {
        case SidebarRow::Kind::Tree: {
            strip->setMinimumHeight(31);
            set_accessible_role(strip, QAccessible::TreeItem);
            if (row.has_children) set_accessible_expanded(strip, row.expanded);
            layout->setContentsMargins(static_cast<int>(row.indent), 0, 8, 0);
            // The fold slot: the glyph for a node with children, else empty
            // so that labels line up.
            if (QToolButton* glyph = add_fold_slot(row, strip, layout, "expand")) {
                const fs::path path(row.path);
                connect(glyph, &QToolButton::clicked, this, [this, path] {
                    if (handlers_.toggle_folder) handlers_.toggle_folder(path);
                });
            }
            layout->addWidget(make_note_label(row.title, row.icon, row.favorite, strip,
                                              row.holds_note ? QFont::Medium : QFont::Normal),
                              1);
            break;
        }
        case SidebarRow::Kind::Listed:
            layout->setContentsMargins(8, 4, 8, 4);
            layout->addWidget(make_note_label(row.title, row.icon, row.favorite, strip), 1);
            break;
        case SidebarRow::Kind::TagHeader: {
            layout->setContentsMargins(8, 4, 8, 4);
            auto* text = new ElidedLabel(outside_text(row.title), strip);
            layout->addWidget(text, 1);
            break;
        }
        case SidebarRow::Kind::SharedTree:
        case SidebarRow::Kind::SharedListed:
            break;
    }

    const SidebarRow copy = row;
    connect(strip, &ListRow::activated, this, [this, copy] {
        if (copy.kind == SidebarRow::Kind::TagHeader) {
            if (handlers_.toggle_tag && copy.tag) handlers_.toggle_tag(*copy.tag);
        } else if (copy.note_id) {
            if (handlers_.open_note) handlers_.open_note(*copy.note_id, fs::path(copy.path), copy.tag);
        } else if (handlers_.toggle_folder) {
            handlers_.toggle_folder(fs::path(copy.path));
        }
    });
    if (height > 0) strip->setFixedHeight(height);
    if (!row.note_id || row.kind == SidebarRow::Kind::TagHeader) {
        strip->setParent(parent);
        return strip;
    }
    // A note row sits inside a wrapper named by the note (and path), which
    // carries the menu.
    return wrapped_with_menu(strip, row, height, parent, this,
                             [this, copy, strip](QPoint global) { show_menu(copy, global, strip); });
}

void SidebarView::show_menu(const SidebarRow& row, QPoint global, QWidget* opener) {
    QMenu* menu = make_note_menu(row.favorite, this);
    menu->setAccessibleName(outside_text(row.title));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    attach_accessible_menu(opener, menu);
    const Uuid id = *row.note_id;
    const fs::path path(row.path);
    connect(menu, &QMenu::triggered, this, [this, id, path](QAction* action) {
        if (handlers_.note_menu) handlers_.note_menu(static_cast<NoteMenuAction>(action->data().toInt()), id, path);
    });
    menu->popup(global);
}

// A row of the joined share's folder: a tree node (a note, a folder or
// both) or a listed note. A note row with a local copy sits in a wrapper
// named by that path, which carries the "Open" menu.
QWidget* SidebarView::build_shared_row(const SidebarRow& row, QWidget* parent) {
    // The host names the segments and notes: shown as plain text on one
    // line, in a direction run of their own.
    const QString title = outside_text(row.title);
    auto* strip = new ListRow(to_qstring(row.element_id()), title, nullptr);
    strip->set_selected(row.selected);
    const int height = measured_ ? row_height(row.kind) : 0;
    auto* layout = new QHBoxLayout(strip);
    layout->setSpacing(4);
    const std::vector<std::string> segments = row.segments.value_or(std::vector<std::string>{});
    if (row.kind == SidebarRow::Kind::SharedTree) {
        strip->setMinimumHeight(31);
        set_accessible_role(strip, QAccessible::TreeItem);
        if (row.has_children) set_accessible_expanded(strip, row.expanded);
        layout->setContentsMargins(static_cast<int>(row.indent), 0, 8, 0);
        if (QToolButton* glyph = add_fold_slot(row, strip, layout, "expand-shared")) {
            // The toggle's click stays its own: the row does not open.
            connect(glyph, &QToolButton::clicked, this, [this, segments] {
                if (handlers_.toggle_shared_folder) handlers_.toggle_shared_folder(segments);
            });
        }
        layout->addWidget(make_note_label(title, row.icon, false, strip), 1);
        strip->setCursor(Qt::PointingHandCursor);
    } else {
        layout->setContentsMargins(8, 4, 8, 4);
        layout->addWidget(make_note_label(title, row.icon, row.favorite, strip), 1);
        if (row.segments) strip->setCursor(Qt::PointingHandCursor);
    }
    const SidebarRow copy = row;
    connect(strip, &ListRow::activated, this, [this, copy] {
        if (copy.kind == SidebarRow::Kind::SharedTree && !copy.note_id) {
            if (handlers_.toggle_shared_folder) handlers_.toggle_shared_folder(copy.segments.value_or(std::vector<std::string>{}));
        } else if (copy.segments && handlers_.open_shared) {
            handlers_.open_shared(*copy.segments, copy.note_id, copy.tag);
        }
    });
    if (height > 0) strip->setFixedHeight(height);
    if (!row.location) {
        strip->setParent(parent);
        return strip;
    }
    return wrapped_with_menu(strip, row, height, parent, this,
                             [this, copy, strip](QPoint global) { show_shared_menu(copy, global, strip); });
}

void SidebarView::show_shared_menu(const SidebarRow& row, QPoint global, QWidget* opener) {
    auto* menu = new QMenu(this);
    menu->setObjectName("context-menu");
    menu->setAccessibleName(outside_text(row.title));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    attach_accessible_menu(opener, menu);
    QAction* open = menu->addAction(to_qstring(translate("common.open")));
    const fs::path path(row.location.value_or(std::string()));
    connect(open, &QAction::triggered, this, [this, path] {
        if (handlers_.open_shared_location) handlers_.open_shared_location(path);
    });
    menu->popup(global);
}

}  // namespace dovu::ui
