#include "ui/views/empty_note_state.hpp"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

#include "i18n/i18n.hpp"
#include "ui/outside_text.hpp"
#include "ui/text.hpp"
#include "ui/theme_apply.hpp"
#include "ui/widgets/flow_layout.hpp"
#include "ui/widgets/rows.hpp"

namespace dovu::ui {

EmptyNoteState::EmptyNoteState(QWidget* parent) : QWidget(parent) {
    setObjectName("empty-note-state");
    auto* column = new QVBoxLayout(this);
    column->setSpacing(8);
    column->addStretch(1);
    title_ = new QLabel(this);
    title_->setObjectName("empty-title");
    title_->setAlignment(Qt::AlignCenter);
    QFont f = title_->font();
    if (f.pointSizeF() > 0) f.setPointSizeF(f.pointSizeF() / 0.875 * 1.125);
    f.setWeight(QFont::DemiBold);
    title_->setFont(f);
    column->addWidget(title_);
    hint_ = new QLabel(this);
    hint_->setObjectName("empty-hint");
    hint_->setAlignment(Qt::AlignCenter);
    follow_theme(hint_, [hint = hint_] {
        QPalette muted = hint->palette();
        muted.setColor(QPalette::WindowText, to_qcolor(applied_theme_inks().muted));
        hint->setPalette(muted);
    });
    column->addWidget(hint_);
    column->addStretch(1);
    retranslate();
}

void EmptyNoteState::retranslate() {
    title_->setText(to_qstring(translate("ui.open_a_linked_note")));
    hint_->setText(to_qstring(translate("ui.link_notes_to_files_or_folders")));
}

void EmptyNoteState::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) retranslate();
}

}  // namespace dovu::ui
