#include "ui/views/sidebar_view.hpp"

#include <QEvent>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "i18n/i18n.hpp"
#include "store/paths.hpp"
#include "ui/text.hpp"
#include "ui/theme_apply.hpp"

namespace fs = std::filesystem;

namespace dovu::ui {

// ---- Rows as drawn ------------------------------------------------------------------------------

std::vector<SidebarRow> tree_sidebar_rows(const std::vector<NoteTreeRow>& rows) {
    std::vector<SidebarRow> out;
    out.reserve(rows.size());
    for (const NoteTreeRow& r : rows) {
        SidebarRow row;
        row.kind = SidebarRow::Kind::Tree;
        row.element_id = display_path(r.path);
        row.wrapper_id = r.note_element_id();
        row.title = r.label;
        row.holds_note = r.note != nullptr;
        if (r.note) {
            row.icon = r.note->icon;
            row.favorite = r.note->favorite;
            row.note_id = r.note->id;
        }
        row.has_children = r.has_children;
        row.glyph = std::string(r.glyph());
        row.indent = r.indent;
        row.selected = r.selected;
        row.path = r.path;
        out.push_back(std::move(row));
    }
    return out;
}

namespace {

SidebarRow listed_row(const ListedNoteRow& r, bool in_group) {
    SidebarRow row;
    row.kind = SidebarRow::Kind::Listed;
    row.element_id = r.element_id();
    row.wrapper_id = r.menu_element_id();
    row.title = r.title;
    row.holds_note = true;
    if (r.note) {
        row.icon = r.note->icon;
        row.favorite = r.note->favorite;
        row.note_id = r.note->id;
    }
    row.selected = r.selected;
    row.in_group = in_group;
    row.path = r.path;
    row.tag = r.tag;
    return row;
}

}  // namespace

std::vector<SidebarRow> listed_sidebar_rows(const std::vector<ListedNoteRow>& rows) {
    std::vector<SidebarRow> out;
    out.reserve(rows.size());
    for (const ListedNoteRow& r : rows) out.push_back(listed_row(r, false));
    return out;
}

std::vector<SidebarRow> tag_sidebar_rows(const std::vector<TagGroup>& groups) {
    std::vector<SidebarRow> out;
    for (const TagGroup& g : groups) {
        SidebarRow header;
        header.kind = SidebarRow::Kind::TagHeader;
        header.element_id = "toggle-tag";
        header.wrapper_id = g.element_id();
        header.title = g.header();
        header.tag = g.tag;
        out.push_back(std::move(header));
        for (const ListedNoteRow& r : g.rows) out.push_back(listed_row(r, true));
    }
    return out;
}

// ---- The view -----------------------------------------------------------------------------------------

SidebarView::SidebarView(QWidget* parent) : QWidget(parent) {
    setObjectName("sidebar");
    setAccessibleName("sidebar");
    setAutoFillBackground(true);
    root_ = new QVBoxLayout(this);
    root_->setSpacing(16);

    // Title and the new-note button.
    auto* header = new QHBoxLayout;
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

    // Search and tabs.
    auto* search_and_tabs = new QVBoxLayout;
    search_and_tabs->setSpacing(8);
    search_ = new QLineEdit(this);
    search_->setObjectName("search");
    search_->setClearButtonEnabled(true);
    connect(search_, &QLineEdit::textEdited, this, [this](const QString& text) {
        scroll_->verticalScrollBar()->setValue(0);
        if (handlers_.search_changed) handlers_.search_changed(to_utf8(text));
    });
    search_and_tabs->addWidget(search_);
    tab_bar_ = new QWidget(this);
    tab_bar_->setObjectName("sidebar-tabs");
    auto* tabs = new QHBoxLayout(tab_bar_);
    tabs->setContentsMargins(0, 0, 0, 0);
    tabs->setSpacing(4);
    search_and_tabs->addWidget(tab_bar_);
    root_->addLayout(search_and_tabs);

    // The list.
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("sidebar-rows");
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    root_->addWidget(scroll_, 1);

    // The footer with the theme switch.
    auto* footer = new QWidget(this);
    footer->setObjectName("sidebar-footer");
    auto* footer_row = new QHBoxLayout(footer);
    footer_row->setContentsMargins(0, 12, 0, 0);
    theme_toggle_ = new QCheckBox(footer);
    theme_toggle_->setObjectName("theme-toggle");
    theme_toggle_->setVisible(false);
    connect(theme_toggle_, &QCheckBox::clicked, this, [this](bool on) {
        if (handlers_.set_dark) handlers_.set_dark(on);
    });
    footer_row->addWidget(theme_toggle_);
    footer_row->addStretch(1);
    root_->addWidget(footer);

    retranslate();
    set_dark(applied_theme_is_dark());
    set_sidebar_width(264);
    build_tabs();
    build_list();
}

// Every catalog text again, after the language changed.
void SidebarView::retranslate() {
    new_note_->setText(to_qstring(translate("ui.note")));
    search_->setAccessibleName(to_qstring(translate("workspace.search_placeholder")));
    search_->setPlaceholderText(to_qstring(translate("workspace.search_placeholder")));
    theme_toggle_->setToolTip(to_qstring(translate("ui.switch_theme")));
    theme_toggle_->setAccessibleName(to_qstring(translate("ui.switch_theme")));
    theme_toggle_->setText(to_qstring(translate(theme_toggle_->isChecked() ? "theme.dark" : "theme.light")));
}

void SidebarView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::LanguageChange) return;
    retranslate();
    build_tabs();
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
    QPalette p = palette();
    p.setColor(QPalette::Window, to_qcolor(applied_theme_palette().sidebar));
    setPalette(p);
    QString style = list_style_sheet();
    if (style != style_) {
        style_ = style;
        setStyleSheet(style_);
    }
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

void SidebarView::set_tabs(std::optional<SidebarTabButton> selected, bool hosting) {
    if (tabs_built_ && selected == selected_tab_ && hosting == hosting_) return;
    selected_tab_ = selected;
    hosting_ = hosting;
    build_tabs();
}

void SidebarView::build_tabs() {
    tabs_built_ = true;
    auto* layout = static_cast<QHBoxLayout*>(tab_bar_->layout());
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
        connect(button, &QPushButton::clicked, this, [this, button, tab] {
            // The drawn state follows the Workspace, not the click.
            button->setChecked(selected_tab_ == tab);
            if (handlers_.tab_selected) handlers_.tab_selected(tab);
        });
        layout->addWidget(button);
    }
    layout->addStretch(1);
}

void SidebarView::set_rows(std::vector<SidebarRow> rows, const std::string& empty_text) {
    if (built_ && rows == rows_ && empty_text == empty_text_) return;
    rows_ = std::move(rows);
    empty_text_ = empty_text;
    build_list();
}

void SidebarView::build_list() {
    built_ = true;
    ++list_builds_;
    const int scrolled = scroll_->verticalScrollBar()->value();
    auto* list = new QWidget;
    list->setObjectName("sidebar-list");
    list->setProperty("list", true);
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (rows_.empty() && !empty_text_.empty()) {
        auto* empty = new QLabel(to_qstring(empty_text_), list);
        empty->setObjectName("sidebar-empty");
        empty->setProperty("muted", true);
        empty->setWordWrap(true);
        empty->setContentsMargins(8, 0, 8, 0);
        column->addWidget(empty);
    }
    QWidget* group = nullptr;
    QVBoxLayout* group_rows = nullptr;
    for (const SidebarRow& row : rows_) {
        if (row.kind == SidebarRow::Kind::TagHeader) {
            group = new QWidget(list);
            group->setObjectName(to_qstring(row.wrapper_id));
            auto* group_column = new QVBoxLayout(group);
            group_column->setContentsMargins(0, 0, 0, 0);
            group_column->setSpacing(0);
            group_column->addWidget(build_row(row, group));
            auto* entries = new QWidget(group);
            entries->setObjectName("tag-entries");
            group_rows = new QVBoxLayout(entries);
            group_rows->setContentsMargins(16, 0, 0, 0);
            group_rows->setSpacing(0);
            group_column->addWidget(entries);
            column->addWidget(group);
            continue;
        }
        if (row.in_group && group_rows != nullptr) {
            group_rows->addWidget(build_row(row, group));
        } else {
            column->addWidget(build_row(row, list));
        }
    }
    column->addStretch(1);
    // The old rows may be inside their own click handler: they go once
    // control is back in the event loop.
    if (QWidget* old = scroll_->takeWidget()) {
        old->hide();
        old->setParent(nullptr);
        old->deleteLater();
    }
    scroll_->setWidget(list);
    scroll_->verticalScrollBar()->setValue(scrolled);
}

QWidget* SidebarView::build_row(const SidebarRow& row, QWidget* parent) {
    auto* strip = new ListRow(to_qstring(row.element_id), to_qstring(row.title), nullptr);
    strip->set_selected(row.selected);
    auto* layout = new QHBoxLayout(strip);
    layout->setSpacing(4);
    switch (row.kind) {
        case SidebarRow::Kind::Tree: {
            strip->setMinimumHeight(31);
            layout->setContentsMargins(static_cast<int>(row.indent), 0, 8, 0);
            // The fold slot: the glyph for a node with children, else empty
            // so that labels line up.
            if (row.has_children) {
                auto* glyph = new QToolButton(strip);
                glyph->setObjectName("expand");
                glyph->setText(to_qstring(row.glyph));
                glyph->setAutoRaise(true);
                glyph->setFixedWidth(18);
                glyph->setCursor(Qt::PointingHandCursor);
                glyph->setAccessibleName(to_qstring(row.title));
                glyph->setProperty("muted", true);
                const fs::path path = row.path;
                connect(glyph, &QToolButton::clicked, this, [this, path] {
                    if (handlers_.toggle_folder) handlers_.toggle_folder(path);
                });
                layout->addWidget(glyph);
            } else {
                auto* slot = new QWidget(strip);
                slot->setObjectName("expand");
                slot->setFixedWidth(18);
                layout->addWidget(slot);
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
            auto* text = new ElidedLabel(to_qstring(row.title), strip);
            layout->addWidget(text, 1);
            break;
        }
    }

    const SidebarRow copy = row;
    connect(strip, &ListRow::activated, this, [this, copy] {
        if (copy.kind == SidebarRow::Kind::TagHeader) {
            if (handlers_.toggle_tag && copy.tag) handlers_.toggle_tag(*copy.tag);
        } else if (copy.note_id) {
            if (handlers_.open_note) handlers_.open_note(*copy.note_id, copy.path, copy.tag);
        } else if (handlers_.toggle_folder) {
            handlers_.toggle_folder(copy.path);
        }
    });
    if (!row.note_id || row.kind == SidebarRow::Kind::TagHeader) {
        strip->setParent(parent);
        return strip;
    }
    connect(strip, &ListRow::menu_requested, this, [this, copy](QPoint global) { show_menu(copy, global); });
    // A note row sits inside a wrapper named by the note (and path), which
    // carries the menu.
    auto* wrapper = new QWidget(parent);
    wrapper->setObjectName(to_qstring(row.wrapper_id));
    auto* wrap = new QVBoxLayout(wrapper);
    wrap->setContentsMargins(0, 0, 0, 0);
    strip->setParent(wrapper);
    wrap->addWidget(strip);
    return wrapper;
}

void SidebarView::show_menu(const SidebarRow& row, QPoint global) {
    QMenu* menu = make_note_menu(row.favorite, this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const Uuid id = *row.note_id;
    const fs::path path = row.path;
    connect(menu, &QMenu::triggered, this, [this, id, path](QAction* action) {
        if (handlers_.note_menu) handlers_.note_menu(static_cast<NoteMenuAction>(action->data().toInt()), id, path);
    });
    menu->popup(global);
}

}  // namespace dovu::ui
