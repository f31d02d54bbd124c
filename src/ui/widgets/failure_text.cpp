#include "ui/widgets/failure_text.hpp"

#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "i18n/i18n.hpp"
#include "ui/outside_text.hpp"
#include "ui/text.hpp"
#include "ui/widgets/wrap_label.hpp"

namespace dovu::ui {

FailureText::FailureText(int lines, QWidget* parent) : QWidget(parent), lines_(lines) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    label_ = new WrapLabel(this);
    label_->set_most_lines(lines_);
    label_->set_selectable(true);
    // The width of the column, whatever the text: a long unbreakable error
    // never widens it.
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    label_->setSizePolicy(policy);
    column->addWidget(label_);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    more_ = new QPushButton(this);
    more_->setObjectName(QStringLiteral("failure-more"));
    more_->setAutoDefault(false);
    copy_ = new QPushButton(this);
    copy_->setObjectName(QStringLiteral("failure-copy"));
    copy_->setAutoDefault(false);
    buttons->addWidget(more_);
    buttons->addWidget(copy_);
    buttons->addStretch(1);
    column->addLayout(buttons);
    connect(more_, &QPushButton::clicked, this, [this] {
        expanded_ = !expanded_;
        refresh();
    });
    connect(copy_, &QPushButton::clicked, this, [this] {
        if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(label_->text());
    });
    connect(label_, &WrapLabel::laid_out, this, [this] { refresh(); });
    setVisible(false);
    refresh();
}

void FailureText::set_text(std::string_view utf8) {
    const QString shown = outside_text(utf8, OutsideForm::lines);
    if (label_->text() != shown) {
        label_->setText(shown);
        label_->setAccessibleName(shown);
        expanded_ = false;
    }
    setVisible(!shown.isEmpty());
    refresh();
}

QString FailureText::text() const { return label_->text(); }

void FailureText::set_color(const QColor& color) {
    QPalette palette = label_->palette();
    palette.setColor(QPalette::WindowText, color);
    label_->setPalette(palette);
}

void FailureText::refresh() {
    label_->set_most_lines(expanded_ ? 0 : lines_);
    const int count = label_->text().isEmpty() ? 0 : label_->line_count(label_->width());
    const bool longer = count > lines_;
    more_->setVisible(longer);
    copy_->setVisible(longer);
    if (!longer) return;
    const QString more = expanded_ ? to_qstring(translate("ui.failure_show_less"))
                                   : to_qstring(translate_with("ui.failure_show_all", {{"count", std::to_string(count)}}));
    if (more_->text() != more) {
        more_->setText(more);
        more_->setAccessibleName(more);
    }
    const QString copy = to_qstring(translate("ui.failure_copy"));
    if (copy_->text() != copy) {
        copy_->setText(copy);
        copy_->setAccessibleName(copy);
    }
}

void FailureText::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) refresh();
}

}  // namespace dovu::ui
