#include "ui/notifications/inbox_button.hpp"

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

#include "i18n/i18n.hpp"
#include "ui/accessibility.hpp"
#include "ui/hosting/widgets.hpp"
#include "ui/icon.hpp"
#include "ui/notifications/inbox_model.hpp"
#include "ui/outside_text.hpp"
#include "ui/text.hpp"
#include "ui/theme_apply.hpp"
#include "ui/widgets/rows.hpp"

namespace dovu::ui {

namespace {

QString rgb(std::uint32_t color) { return to_qcolor(color).name(QColor::HexRgb); }

}  // namespace

// ---- The bell -------------------------------------------------------------------------------------------------

InboxButton::InboxButton(InboxModel& model, QWidget* parent) : QToolButton(parent), model_(model) {
    setObjectName("open-inbox");
    setAutoRaise(true);
    setFocusPolicy(Qt::StrongFocus);
    setIconSize(QSize(14, 14));
    setFixedSize(16, 16);
    dot_ = new QLabel(this);
    dot_->setObjectName("open-inbox-dot");
    dot_->setFixedSize(6, 6);
    dot_->setAttribute(Qt::WA_TransparentForMouseEvents);
    dot_->hide();
    popover_ = new InboxPopover(model_, this);
    connect(this, &QToolButton::clicked, this, [this] { model_.set_inbox_open(!model_.inbox_open()); });
    follow_theme(this, [this] { apply_colors(); });
    refresh();
}

InboxButton::~InboxButton() = default;

void InboxButton::apply_colors() {
    setIcon(QIcon(tinted_icon("icons/bell.svg", palette().color(QPalette::ButtonText), 32)));
    dot_->setStyleSheet(QStringLiteral("background: %1; border-radius: 3px;").arg(rgb(applied_theme_palette().danger)));
}

void InboxButton::changeEvent(QEvent* event) {
    QToolButton::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) refresh();
    if (event->type() == QEvent::PaletteChange) apply_colors();
}

void InboxButton::resizeEvent(QResizeEvent* event) {
    QToolButton::resizeEvent(event);
    dot_->move(width() - 2 - dot_->width(), 2);
}

void InboxButton::place_popover() {
    // The popover lies over the window's content, below the bell, inside
    // the window.
    QWidget* top = window();
    if (popover_->parentWidget() != top) popover_->setParent(top);
    QPoint at = mapTo(top, QPoint(0, height() + 4));
    at.setX(std::max(0, std::min(at.x(), top->width() - popover_->width())));
    popover_->move(at);
    // As tall as its content, down to the window's bottom edge at most.
    popover_->fit(std::max(0, top->height() - at.y() - 4));
    popover_->raise();
}

void InboxButton::refresh() {
    const QString label = to_qstring(model_.bell_label());
    if (toolTip() != label) setToolTip(label);
    if (accessibleName() != label) setAccessibleName(label);
    dot_->setVisible(model_.unread_count() > 0);
    if (model_.inbox_open()) {
        popover_->refresh(open_plugin_);
        // Placed and sized again on every drawing: the window may have
        // changed its size under it.
        place_popover();
        if (!popover_->isVisible()) {
            popover_->show();
            popover_->raise();
        }
    } else if (popover_->isVisible()) {
        popover_->hide();
    }
}

}  // namespace dovu::ui
