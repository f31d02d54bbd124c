/*
 * Draws the plug-in manager's state as a page of Qt widgets and hands clicks back to the manager.
 * The page pulls: refresh reads the manager, sets the error, installing and empty lines, then has
 * the rows compared with what is on screen. The rows are reduced to one text key, and the frames
 * are torn down and built anew only when that key differs from the stored one. Button handlers
 * keep a copy of the plug-in's id rather than a pointer into the row data, which lives only as
 * long as the rebuild. Nothing here listens to the manager, so a change in it shows only after a
 * call to refresh.
 */
#include "ui/plugins/plugin_page_view.hpp"
#include "ui/plugins/command_row.hpp"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "i18n/i18n.hpp"
#include "ui/accessibility.hpp"
#include "ui/outside_text.hpp"
#include "ui/widgets/failure_text.hpp"
#include "ui/widgets/wrap_label.hpp"
#include "ui/plugins/plugin_manager.hpp"
#include "ui/text.hpp"
#include "ui/theme_apply.hpp"
#include "ui/widgets/flow_layout.hpp"
#include "ui/widgets/rows.hpp"

namespace dovu::ui {

namespace {

QString tr_key(std::string_view key) { return to_qstring(translate(key)); }

// Plain text format keeps Qt from guessing at rich text, so markup in a plug-in's strings is shown
// literally. A weight of 400 leaves the label's inherited font untouched.
QLabel* plain_label(QWidget* parent, int weight = 400) {
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    if (weight != 400) {
        QFont font = label->font();
        font.setWeight(static_cast<QFont::Weight>(weight));
        label->setFont(font);
    }
    return label;
}

void colour(QLabel* label, bool error, float scale = 1.0f) {
    set_tone(label, error ? Tone::Danger : Tone::Muted);
    if (scale != 1.0f) {
        QFont font = label->font();
        // Qt reports a point size of -1 for a font sized in pixels; such a font keeps its size
        // instead of being given an invalid one.
        if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() * scale);
        label->setFont(font);
    }
}

// A failure text may be one long unbreakable word or a traceback of many
// lines: it takes the page's width and at most a few lines, with a way to
// read and copy the rest.
constexpr int kFailureLines = 6;

FailureText* failure_text(QWidget* parent, const char* id) {
    auto* text = new FailureText(kFailureLines, parent);
    // The object name goes on the inner label, so a lookup by id finds the QLabel and not the
    // FailureText around it.
    text->label()->setObjectName(id);
    set_tone(text->label(), Tone::Danger);
    return text;
}

const char* status_key(PluginStatus status) {
    switch (status) {
        case PluginStatus::Loading: return "plugins.loading";
        case PluginStatus::Failed: return "plugins.failed";
        case PluginStatus::Enabled: return "plugins.enabled";
        case PluginStatus::Disabled: return "plugins.disabled";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so compilers can
    // warn when a new status lacks a case.
    return "plugins.disabled";
}

// Must cover whatever a row draws: a field left out here could change without the page following.
// The control characters keep neighbouring texts apart, so "ab" then "c" differs from "a" then
// "bc". An enabled plug-in without failure or retry and with both buttons active gives "2-e-ct"
// between its version and its error.
std::string row_key(const PluginRow& row) {
    std::string key = row.id + '\x1f' + row.name + '\x1f' + row.version + '\x1f' +
                      std::to_string(static_cast<int>(row.status)) + (row.failed ? "f" : "-") +
                      (row.enabled ? "e" : "-") + (row.show_retry ? "r" : "-") + (row.configure_enabled ? "c" : "-") +
                      (row.toggle_enabled ? "t" : "-") + '\x1f' + row.error.value_or("") + '\x1e';
    for (const PluginCommandRow& command : row.commands) {
        key += command.name + '\x1f' + command.description + (command.clickable ? "1" : "0") + '\x1e';
    }
    return key;
}

QPushButton* button(QWidget* parent, const char* id, std::string_view label_key, bool enabled) {
    auto* b = new QPushButton(tr_key(label_key), parent);
    b->setObjectName(id);
    b->setAccessibleName(b->text());
    b->setEnabled(enabled);
    return b;
}

}  // namespace

PluginPageView::PluginPageView(PluginManager* manager, QWidget* parent) : QWidget(parent), manager_(manager) {
    setObjectName("plugin-page");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    error_ = failure_text(this, "plugin-page-error");
    column->addWidget(error_);
    installing_ = plain_label(this);
    installing_->setObjectName("plugin-installing");
    column->addWidget(installing_);
    empty_ = plain_label(this);
    empty_->setObjectName("plugins-empty");
    column->addWidget(empty_);
    rows_ = new QWidget(this);
    rows_layout_ = new QVBoxLayout(rows_);
    rows_layout_->setContentsMargins(0, 0, 0, 0);
    rows_layout_->setSpacing(12);
    column->addWidget(rows_);
    // Room to spare stays below the list: spread over the lines above, a
    // one-line error took the height of several.
    column->addStretch(1);
    // Comes last because refresh uses the labels and the rows layout made above.
    refresh();
}

// Without a manager the page reads as an empty list. The fixed texts are set again on each call,
// so they follow the current language.
void PluginPageView::refresh() {
    const std::optional<std::string> error = manager_ ? manager_->page_error() : std::nullopt;
    error_->set_text(error ? std::string_view(*error) : std::string_view());
    const bool installing = manager_ && manager_->installing();
    installing_->setText(tr_key("plugins.installing"));
    installing_->setVisible(installing);
    const bool empty = !manager_ || manager_->installed().empty();
    empty_->setText(tr_key("plugins.empty"));
    empty_->setVisible(empty);
    colour(empty_, false);
    rebuild_rows();
}

void PluginPageView::rebuild_rows() {
    std::vector<PluginRow> rows = manager_ ? manager_->page_rows() : std::vector<PluginRow>{};
    std::string key = to_utf8(tr_key("plugins.commands"));
    for (const PluginRow& row : rows) key += row_key(row);
    // Equal content keeps the existing widgets, so a refresh that changes nothing does not take
    // away keyboard focus or replace a button while it is being pressed.
    if (key == rows_key_) return;
    rows_key_ = std::move(key);
    // takeAt hands over the layout item but not its widget, so the two are released separately.
    while (QLayoutItem* item = rows_layout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Out of the tree at once; deleted once the click that led here is over.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
    for (const PluginRow& row : rows) {
        auto* frame = new QFrame(rows_);
        frame->setObjectName(to_qstring(row.id));
        frame->setAccessibleName(outside_text(row.name));
        frame->setFrameShape(QFrame::StyledPanel);
        auto* column = new QVBoxLayout(frame);
        column->setContentsMargins(12, 12, 12, 12);
        column->setSpacing(8);

        auto* header = new QHBoxLayout();
        // A long name is cut with "…" (the whole name is its tooltip)
        // rather than widening the page.
        auto* name = new ElidedLabel(outside_text(row.name), frame);
        QFont name_font = name->font();
        name_font.setWeight(static_cast<QFont::Weight>(600));
        name->setFont(name_font);
        header->addWidget(name, 1);
        QLabel* version = plain_label(frame);
        set_outside_label(*version, row.version);
        colour(version, false);
        header->addWidget(version);
        QLabel* status = plain_label(frame);
        status->setObjectName("plugin-status");
        status->setText(tr_key(status_key(row.status)));
        // The colour follows the row's failed flag, not its status value.
        colour(status, row.failed);
        header->addWidget(status);
        column->addLayout(header);

        // The buttons wrap onto more lines in a narrow page.
        auto* button_line = new QWidget(frame);
        // An ignored width hint keeps the button line from setting a minimum width for the page,
        // which is what lets the buttons wrap.
        button_line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        auto* buttons = new FlowLayout(button_line, 6);
        buttons->setContentsMargins(0, 0, 0, 0);
        // Copied because the handlers run long after the local rows vector is gone. They use the
        // manager unchecked: rows exist only when there is one.
        const std::string id = row.id;
        QPushButton* configure = button(frame, "plugin-configure", "common.settings", row.configure_enabled);
        connect(configure, &QPushButton::clicked, this, [this, id] { manager_->open_plugin_settings(id); });
        buttons->addWidget(configure);
        QPushButton* toggle = button(frame, "plugin-enable-toggle", row.enabled ? "plugins.disable" : "plugins.enable",
                                     row.toggle_enabled);
        // The state as drawn: a button reading "Disable" captures true and so asks for false. The
        // flag is part of the row key, so a refresh after a change builds a new button with the
        // new value.
        const bool enabled = row.enabled;
        connect(toggle, &QPushButton::clicked, this, [this, id, enabled] { manager_->set_plugin_enabled(id, !enabled); });
        buttons->addWidget(toggle);
        if (row.show_retry) {
            QPushButton* retry = button(frame, "plugin-retry", "plugins.retry", row.toggle_enabled);
            // Retrying is the same request as enabling, sent although the plug-in may already be
            // enabled.
            connect(retry, &QPushButton::clicked, this, [this, id] { manager_->set_plugin_enabled(id, true); });
            buttons->addWidget(retry);
        }
        QPushButton* remove = button(frame, "plugin-delete", "common.delete", row.toggle_enabled);
        connect(remove, &QPushButton::clicked, this, [this, id] { manager_->confirm_delete_plugin(id); });
        buttons->addWidget(remove);
        column->addWidget(button_line);

        if (row.error) {
            FailureText* error = failure_text(frame, "plugin-load-error");
            error->set_text(*row.error);
            column->addWidget(error);
        }
        QLabel* commands = plain_label(frame, 500);
        commands->setText(tr_key("plugins.commands"));
        column->addWidget(commands);
        if (row.commands.empty()) {
            QLabel* none = plain_label(frame);
            none->setText(tr_key("plugins.no_commands"));
            colour(none, false);
            column->addWidget(none);
        }
        for (std::size_t i = 0; i < row.commands.size(); ++i) {
            const PluginCommandRow& command = row.commands[i];
            auto* entry = new CommandRow(command.name, command.description, frame);
            // The numbering restarts at 0 in each plug-in's frame, so these names are unique only
            // within one frame.
            entry->setObjectName(QStringLiteral("plugin-command-%1").arg(i));
            // A disabled button emits no clicked signal, so a command that is not clickable stays
            // listed but cannot be run from here.
            entry->setEnabled(command.clickable);
            // A long command text does not widen the page.
            entry->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            const std::string name_text = command.name;
            connect(entry, &QPushButton::clicked, this,
                    [this, id, name_text] { manager_->run_plugin_command(id, name_text); });
            column->addWidget(entry);
        }
        rows_layout_->addWidget(frame);
    }
}

void PluginPageView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        // The key holds only one translated text, the commands heading. If two languages share
        // that word the key would match and the buttons would keep their old labels, so it is
        // emptied to force a rebuild.
        rows_key_.clear();
        refresh();
    }
    QWidget::changeEvent(event);
}

}  // namespace dovu::ui
