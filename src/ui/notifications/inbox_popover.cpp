#include "ui/notifications/inbox_popover.hpp"

#include <QApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

#include "i18n/i18n.hpp"
#include "ui/accessibility.hpp"
#include "ui/hosting/widgets.hpp"
#include "ui/icon.hpp"
#include "ui/notifications/inbox_model.hpp"
#include "ui/outside_text.hpp"
#include "ui/widgets/wrap_label.hpp"
#include "ui/text.hpp"
#include "ui/theme_apply.hpp"
#include "ui/widgets/rows.hpp"

namespace dovu::ui {

namespace {

constexpr int kPopoverWidth = 300;
constexpr int kListMaxHeight = 265;
constexpr int kSmallPixels = 12;  // 0.75 rem

QString rgb(std::uint32_t color) { return to_qcolor(color).name(QColor::HexRgb); }

void make_small(QWidget* widget) {
    QFont font = widget->font();
    font.setPixelSize(kSmallPixels);
    widget->setFont(font);
}

// One line of a row: plain text that wraps, sized by the row's layout.
QLabel* row_label(QWidget* parent, const std::string& text, bool small, bool muted) {
    // One line of the text each (a peer's line breaks shown as "⏎" inside
    // its isolate), wrapped to the popover's width, a long word anywhere.
    auto* label = new WrapLabel(parent);
    set_outside_label(*label, text, OutsideForm::line);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (small) make_small(label);
    if (muted) label->setProperty("muted", true);
    return label;
}

// A row: a list item holding its lines in a column, highlighted under the
// pointer, under the keyboard focus and, while unread, all the time. Its
// height is its lines' height at the popover's width.
ListRow* inbox_row(QWidget* parent, const QString& id, const QString& name, bool unread) {
    auto* row = new ListRow(id, name, parent);
    row->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    row->setProperty("unread", unread);
    return row;
}

}  // namespace

// ---- The popover -------------------------------------------------------------------------------------------------

InboxPopover::InboxPopover(InboxModel& model, QWidget* bell)
    : QFrame(bell->window()), model_(model), bell_(bell) {
    setObjectName("notification-inbox");
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    hide();
    setFixedWidth(kPopoverWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(6, 8, 6, 8);
    column->setSpacing(8);
    title_ = plain_label(this, "notification-inbox-title");
    title_->setContentsMargins(8, 0, 8, 0);
    QFont font = title_->font();
    font.setWeight(QFont::DemiBold);
    title_->setFont(font);
    column->addWidget(title_);
    host_error_ = plain_label(this, "host-inbox-error");
    make_small(host_error_);
    column->addWidget(host_error_);
    guest_error_ = plain_label(this, "guest-inbox-error");
    make_small(guest_error_);
    column->addWidget(guest_error_);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("inbox-items");
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setMaximumHeight(kListMaxHeight);
    // The rows are the stops, not the area around them.
    scroll_->setFocusPolicy(Qt::NoFocus);
    auto* list = new QWidget;
    // Laid out by its height at its width: the rows' minimum heights (their
    // wrapping lines measured at no particular width) would otherwise make
    // it taller than its rows and scroll a list that fits.
    list->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    set_accessible_role(list, QAccessible::List);
    rows_ = new QVBoxLayout(list);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(4);
    scroll_->setWidget(list);
    column->addWidget(scroll_);
    empty_ = muted_label(this, "inbox-empty");
    empty_->setContentsMargins(8, 0, 8, 0);
    column->addWidget(empty_);
    // The rows are highlighted under the pointer, under the keyboard focus
    // and, while unread, all the time.
    follow_theme(this, [this] {
        restyle(this, QStringLiteral("[row=\"true\"] { border: none; border-radius: 6px; background: transparent; }"
                                     "[row=\"true\"][unread=\"true\"], [row=\"true\"]:hover, [row=\"true\"]:focus"
                                     " { background: %1; }"
                                     "QLabel[muted=\"true\"] { color: %2; }")
                          .arg(rgb(applied_theme_palette().soft_accent), rgb(applied_theme_inks().muted)));
    });
}

void InboxPopover::refresh(const std::function<void(const std::string&)>& open_plugin) {
    const std::vector<PluginFailureRow> plugins = model_.plugin_rows();
    const std::vector<InboxItem> items = model_.items();
    std::vector<InboxRowText> texts;
    texts.reserve(items.size());
    for (const InboxItem& item : items) texts.push_back(inbox_row_text(*item.entry));

    // What the popover shows, to build it again only when that changed.
    std::vector<std::string> shown;
    shown.push_back(std::string(translate("collaboration.notifications")));
    shown.push_back(model_.host_inbox_error().value_or(""));
    shown.push_back(model_.guest_inbox_error().value_or(""));
    for (const PluginFailureRow& p : plugins) shown.push_back("p" + p.id + "\n" + p.text);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const InboxRowText& t = texts[i];
        shown.push_back(std::string(items[i].origin == CommentSource::Host ? "h" : "g") + t.element_id + "\n" +
                        t.header + "\n" + t.text + "\n" + t.path.value_or("\x01") + "\n" + t.time.value_or("") +
                        (t.unread ? "\nu" : ""));
    }
    if (shown == shown_) return;
    shown_ = std::move(shown);
    ++builds_;
    // A row with the keyboard focus is made again: the focus stays on it
    // (on the first row when it is gone), not on what lies under the popover.
    QWidget* focus = QApplication::focusWidget();
    const bool focus_inside = focus != nullptr && isAncestorOf(focus);
    const QString focused_row = focus_inside ? focus->objectName() : QString();
    if (focus_inside) setFocus(Qt::OtherFocusReason);

    set_label_text(title_, std::string(translate("collaboration.notifications")));
    title_->setAccessibleName(title_->text());
    scroll_->widget()->setAccessibleName(title_->text());
    const auto error_line = [](QLabel* label, const std::optional<std::string>& text) {
        set_label_text(label, text.value_or(""));
        label->setAccessibleName(label->text());
        label->setVisible(text.has_value());
    };
    error_line(host_error_, model_.host_inbox_error());
    error_line(guest_error_, model_.guest_inbox_error());

    clear_layout(rows_);
    QWidget* list = scroll_->widget();
    for (const PluginFailureRow& p : plugins) {
        ListRow* row = inbox_row(list, to_qstring("inbox-plugin:" + p.id), outside_text(p.text), false);
        auto* lines = new QVBoxLayout(row);
        lines->setContentsMargins(8, 4, 8, 4);
        lines->addWidget(row_label(row, p.text, true, false));
        QObject::connect(row, &ListRow::activated, row, [open_plugin, id = p.id] {
            if (open_plugin) open_plugin(id);
        });
        rows_->addWidget(row);
        // At once (a layout shows it later): the list is measured now.
        row->show();
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        const InboxRowText& t = texts[i];
        std::string name = t.header + ". " + t.text;
        if (t.path) name += ". " + *t.path;
        ListRow* row = inbox_row(list, to_qstring(t.element_id), outside_text(name), t.unread);
        auto* lines = new QVBoxLayout(row);
        lines->setContentsMargins(8, 8, 8, 8);
        lines->setSpacing(4);
        auto* header = new QHBoxLayout;
        header->setSpacing(6);
        if (t.unread) {
            auto* dot = new QLabel(row);
            dot->setFixedSize(6, 6);
            dot->setAttribute(Qt::WA_TransparentForMouseEvents);
            dot->setStyleSheet(
                QStringLiteral("background: %1; border-radius: 3px;").arg(rgb(applied_theme_palette().primary)));
            header->addWidget(dot, 0, Qt::AlignVCenter);
        }
        QLabel* head = row_label(row, t.header, false, false);
        QFont medium = head->font();
        medium.setWeight(QFont::Medium);
        head->setFont(medium);
        header->addWidget(head, 1);
        lines->addLayout(header);
        lines->addWidget(row_label(row, t.text, false, false));
        if (t.path) lines->addWidget(row_label(row, *t.path, true, true));
        if (t.time) lines->addWidget(row_label(row, *t.time, true, true));
        const CommentSource origin = items[i].origin;
        const Uuid id = items[i].entry->id;
        QObject::connect(row, &ListRow::activated, row, [this, origin, id] {
            // The entry as the list holds it now.
            const std::vector<Notification>& list =
                origin == CommentSource::Host ? model_.host_inbox() : model_.guest_inbox();
            for (const Notification& n : list) {
                if (n.id == id) {
                    model_.open_inbox_entry(origin, n);
                    return;
                }
            }
        });
        rows_->addWidget(row);
        // At once (a layout shows it later): the list is measured now.
        row->show();
    }
    rows_->addStretch(1);
    const bool empty = plugins.empty() && items.empty();
    scroll_->setVisible(!empty);
    set_label_text(empty_, std::string(translate("collaboration.no_notifications_yet")));
    empty_->setAccessibleName(empty_->text());
    empty_->setVisible(empty);
    fit(available_);
    if (focus_inside) {
        const std::vector<QWidget*> stops = focus_stops();
        QWidget* to = stops.size() > 1 ? stops[1] : bell_;
        for (QWidget* stop : stops) {
            if (stop != bell_ && stop->objectName() == focused_row) to = stop;
        }
        to->setFocus(Qt::OtherFocusReason);
    }
}

std::vector<QWidget*> InboxPopover::focus_stops() const {
    std::vector<QWidget*> stops;
    if (bell_->isVisible() && bell_->isEnabled()) stops.push_back(bell_);
    std::vector<std::pair<int, QWidget*>> rows;
    if (scroll_->isVisibleTo(this)) {
        QWidget* list = scroll_->widget();
        for (ListRow* row : list->findChildren<ListRow*>(Qt::FindDirectChildrenOnly)) {
            if (row->isVisibleTo(list) && row->isEnabled()) rows.emplace_back(row->y(), row);
        }
    }
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [y, row] : rows) stops.push_back(row);
    return stops;
}

bool InboxPopover::walk_by_key(const QKeyEvent& key) {
    const Qt::KeyboardModifiers mods = key.modifiers() & ~Qt::KeypadModifier;
    int step = 0;
    bool wraps = false;
    if ((key.key() == Qt::Key_Tab && mods == Qt::NoModifier)) {
        step = 1;
        wraps = true;
    } else if (key.key() == Qt::Key_Backtab || (key.key() == Qt::Key_Tab && mods == Qt::ShiftModifier)) {
        step = -1;
        wraps = true;
    } else if (key.key() == Qt::Key_Down && mods == Qt::NoModifier) {
        step = 1;
    } else if (key.key() == Qt::Key_Up && mods == Qt::NoModifier) {
        step = -1;
    } else {
        return false;
    }
    const std::vector<QWidget*> stops = focus_stops();
    if (stops.empty()) return true;
    const auto n = static_cast<int>(stops.size());
    const auto at = std::find(stops.begin(), stops.end(), QApplication::focusWidget());
    int to = 0;
    if (at == stops.end()) {
        // From outside the popover the keys enter it: forwards at its first
        // row, backwards at its last.
        to = step > 0 ? std::min(1, n - 1) : n - 1;
    } else {
        to = static_cast<int>(at - stops.begin()) + step;
        if (wraps) to = (to + n) % n;
        to = std::clamp(to, 0, n - 1);
    }
    QWidget* stop = stops[static_cast<std::size_t>(to)];
    if (stop != bell_) scroll_->ensureWidgetVisible(stop, 0, 0);
    stop->setFocus(step > 0 ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void InboxPopover::fit(int available_height) {
    available_ = available_height;
    QWidget* list = scroll_->widget();
    QLayout* rows = list->layout();
    const QMargins m = layout()->contentsMargins();
    const int width = kPopoverWidth - m.left() - m.right() - 2 * frameWidth();
    list->ensurePolished();
    const int content = rows->hasHeightForWidth() ? rows->totalHeightForWidth(width) : rows->totalSizeHint().height();
    // The list as tall as its rows, up to its most; the rest scrolls.
    int list_height = std::min(content, kListMaxHeight);
    scroll_->setFixedHeight(list_height);
    if (available_ > 0) {
        // The popover stays inside the window: the list gives up what the
        // window lacks, down to about two lines.
        layout()->activate();
        const int whole = layout()->totalHeightForWidth(kPopoverWidth);
        if (whole > available_) {
            const int floor = std::min(list_height, 2 * fontMetrics().lineSpacing());
            list_height = std::max(floor, list_height - (whole - available_));
            scroll_->setFixedHeight(list_height);
        }
    }
    adjustSize();
}

void InboxPopover::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    // A press anywhere else, or Escape, closes it.
    qApp->installEventFilter(this);
    // The content fades in.
    auto* effect = new QGraphicsOpacityEffect(this);
    setGraphicsEffect(effect);
    auto* fade = new QPropertyAnimation(effect, "opacity", this);
    fade->setObjectName("inbox-enter");
    fade->setDuration(145);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    connect(fade, &QPropertyAnimation::finished, this, [this] { setGraphicsEffect(nullptr); });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void InboxPopover::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    qApp->removeEventFilter(this);
    // The focus on one of its rows goes back to the bell, not to whatever
    // follows the popover among the window's widgets; what an opened entry
    // shows may take it from there.
    QWidget* focus = QApplication::focusWidget();
    if (focus != nullptr && isAncestorOf(focus) && bell_->isVisible()) bell_->setFocus(Qt::OtherFocusReason);
    // Closed from outside (the window hid it): the model hears it.
    if (model_.inbox_open()) model_.set_inbox_open(false);
}

bool InboxPopover::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType() && model_.inbox_open()) {
        // The bell's own click closes it; a press inside is the popover's.
        const QPoint at = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
        const auto covers = [&](const QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()).contains(at); };
        if (!covers(this) && !covers(bell_)) model_.set_inbox_open(false);
    } else if (event->type() == QEvent::KeyPress && model_.inbox_open() && watched->isWidgetType() &&
               static_cast<QWidget*>(watched)->window() == window()) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            // Closed by Escape, the focus goes back to the bell.
            model_.set_inbox_open(false);
            if (bell_->isVisible()) bell_->setFocus(Qt::OtherFocusReason);
            return true;
        }
        // While it is open the keyboard walks its rows, never what lies
        // hidden under it.
        if (walk_by_key(*key)) return true;
    }
    return QFrame::eventFilter(watched, event);
}

}  // namespace dovu::ui
