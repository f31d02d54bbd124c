#include "ui/hosting/members/members_panel.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

#include "i18n/i18n.hpp"
#include "ui/accessibility.hpp"
#include "ui/focus_chain.hpp"
#include "ui/hosting/members/members_model.hpp"
#include "ui/hosting/sharing_model.hpp"
#include "ui/hosting/widgets.hpp"
#include "ui/outside_text.hpp"
#include "ui/widgets/wrap_label.hpp"
#include "ui/text.hpp"
#include "ui/theme_apply.hpp"
#include "ui/widgets/flow_layout.hpp"
#include "ui/widgets/rows.hpp"

namespace dovu::ui {

namespace {

// A menu button whose text is cut with "…" when the line is narrower than
// it (the full text stays its tooltip and accessible name), so that a long
// label in a narrow sidebar neither widens the page nor is clipped.
class ElidingToolButton final : public QToolButton {
public:
    explicit ElidingToolButton(QWidget* parent) : QToolButton(parent) {}

    void set_full_text(const QString& text) {
        if (text == full_) return;
        full_ = text;
        setToolTip(text);
        setAccessibleName(text);
        elide();
        updateGeometry();
    }
    // As wide as the whole text wants.
    QSize sizeHint() const override {
        const QSize shown = QToolButton::sizeHint();
        return {shown.width() + fontMetrics().horizontalAdvance(full_) - fontMetrics().horizontalAdvance(text()),
                shown.height()};
    }
    QSize minimumSizeHint() const override { return QSize(0, QToolButton::minimumSizeHint().height()); }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QToolButton::resizeEvent(event);
        elide();
    }

private:
    void elide() {
        // What the button's frame, padding and arrow take besides the text.
        const int chrome = sizeHint().width() - fontMetrics().horizontalAdvance(full_);
        const int room = std::max(0, width() - chrome);
        const QString shown = width() >= sizeHint().width() ? full_ : fontMetrics().elidedText(full_, Qt::ElideRight, room);
        if (text() != shown) setText(shown);
    }
    QString full_;
};

}  // namespace

MembersPanel::MembersPanel(SharingModel& model, bool compact, QWidget* parent)
    : QWidget(parent), model_(model), compact_(compact) {
    setObjectName(compact ? "admin-tab-enter" : "members-page");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    title_ = plain_label(this, "members-title");
    QFont font = title_->font();
    font.setWeight(QFont::DemiBold);
    title_->setFont(font);
    header->addWidget(title_, 1);
    back_sharing_ = sharing_button("back-sharing", this);
    connect(back_sharing_, &QPushButton::clicked, this, [this] { model_.members().back_to_sharing(); });
    header->addWidget(back_sharing_);
    column->addLayout(header);
    // The way back from a member's editor stands under the title, on screen
    // however long the editor is (in the sidebar it needs scrolling).
    back_list_ = sharing_button("back-member-list", this);
    connect(back_list_, &QPushButton::clicked, this, [this] { model_.members().back_to_list(); });
    column->addWidget(back_list_, 0, Qt::AlignLeft);
    error_ = error_label(this, "members-error");
    column->addWidget(error_);

    list_ = new QWidget(this);
    list_->setObjectName("share-members-list");
    list_rows_ = new QVBoxLayout(list_);
    list_rows_->setContentsMargins(0, 0, 0, 0);
    list_rows_->setSpacing(0);
    column->addWidget(list_);

    editor_ = new QWidget(this);
    editor_->setObjectName("member-editor");
    auto* form = new QVBoxLayout(editor_);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(6);
    name_label_ = plain_label(editor_);
    form->addWidget(name_label_);
    name_ = sharing_input("member-display-name", editor_);
    connect(name_, &QLineEdit::textEdited, this,
            [this](const QString& text) { model_.members().set_display_name_text(to_utf8(text)); });
    form->addWidget(name_);
    handle_label_ = plain_label(editor_);
    form->addWidget(handle_label_);
    handle_ = sharing_input("member-handle", editor_);
    connect(handle_, &QLineEdit::textEdited, this,
            [this](const QString& text) { model_.members().set_handle_text(to_utf8(text)); });
    form->addWidget(handle_);
    devices_ = new QScrollArea(editor_);
    devices_->setObjectName("member-devices");
    devices_->setFrameShape(QFrame::NoFrame);
    devices_->setWidgetResizable(true);
    devices_->setMaximumHeight(90);
    devices_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* device_list = new QWidget;
    device_rows_ = new QVBoxLayout(device_list);
    device_rows_->setContentsMargins(0, 0, 0, 0);
    devices_->setWidget(device_list);
    form->addWidget(devices_);
    auto checkbox = [&](const char* id, MemberPermission which) {
        auto* box = new QCheckBox(editor_);
        box->setObjectName(id);
        connect(box, &QCheckBox::clicked, this, [this, which](bool on) { model_.members().set_permission(which, on); });
        form->addWidget(box);
        return box;
    };
    read_ = checkbox("member-read", MemberPermission::Read);
    create_ = checkbox("member-create", MemberPermission::Create);
    edit_ = checkbox("member-edit", MemberPermission::Edit);
    delete_ = checkbox("member-delete", MemberPermission::Delete);
    // The buttons wrap onto more lines in the narrow sidebar.
    auto* button_row = new QWidget(editor_);
    button_row->setObjectName("member-editor-buttons");
    button_row->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* buttons = new FlowLayout(button_row, 6);
    buttons->setContentsMargins(0, 0, 0, 0);
    save_ = sharing_button("save-member", editor_);
    connect(save_, &QPushButton::clicked, this, [this] { model_.members().save_clicked(); });
    ban_ = sharing_button("ban-member", editor_);
    connect(ban_, &QPushButton::clicked, this, [this] { model_.members().ban_clicked(); });
    link_ = new ElidingToolButton(editor_);
    // Its menu of link targets opens as a window of its own: reached through it.
    set_accessible_menu_button(link_);
    link_->setObjectName("link-member-device");
    link_->setPopupMode(QToolButton::InstantPopup);
    link_->setMenu(new QMenu(link_));
    buttons->addWidget(save_);
    buttons->addWidget(ban_);
    buttons->addWidget(link_);
    form->addWidget(button_row);
    column->addWidget(editor_);
    column->addStretch(1);
    refresh();
}

void MembersPanel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        shown_members_.reset();
        shown_devices_.reset();
        shown_targets_.reset();
        refresh();
    }
}

void MembersPanel::refresh() {
    QWidget* had_focus = window()->focusWidget();
    const bool focus_here = had_focus != nullptr && isAncestorOf(had_focus);
    const MembersModel& members = model_.members();
    const auto& editor = members.member_editor();
    const bool own = editor && editor->own_profile;
    set_label_text(title_, std::string(translate(own ? "members.my_profile" : "members.manage_members")));
    back_sharing_->setVisible(own);
    back_list_->setVisible(editor && !own);
    set_button_text(back_sharing_, "members.back_to_sharing");
    back_sharing_->setEnabled(!model_.request_in_progress());
    error_->setVisible(members.members_error().has_value());
    set_label_text(error_, members.members_error().value_or(""));
    list_->setVisible(!editor);
    editor_->setVisible(editor.has_value());
    if (editor) {
        refresh_editor();
    } else {
        refresh_list();
    }
    const QString edited_before = std::exchange(
        edited_, editor ? to_qstring(member_row_text(editor->edited_member).element_id) : QString());
    if (focus_here) keep_focus(edited_before);
}

void MembersPanel::keep_focus(const QString& edited_before) {
    if (!isVisible()) return;
    QWidget* now = window()->focusWidget();
    const bool kept = keeps_focus_in(now, this);
    if (editor_->isVisible()) {
        if (kept && edited_before == edited_) return;
        // An editor just opened starts at its first field; one whose
        // control went away keeps the focus at its way back.
        QWidget* target = edited_before != edited_ || !back_list_->isVisible() ? static_cast<QWidget*>(name_) : back_list_;
        target->setFocus(Qt::OtherFocusReason);
        return;
    }
    if (kept && edited_before.isEmpty()) return;
    // Back on the list (saved, approved or left): the member's row, else
    // the first row, else the list.
    QWidget* target = nullptr;
    for (QPushButton* b : list_->findChildren<QPushButton*>()) {
        if (!b->isVisibleTo(list_) || !b->isEnabled()) continue;
        if (b->objectName() == edited_before) {
            target = b;
            break;
        }
        if (target == nullptr) target = b;
    }
    (target != nullptr ? target : list_)->setFocus(Qt::OtherFocusReason);
}

void MembersPanel::refresh_list() {
    const auto& members = model_.members().members_shown();
    if (shown_members_ == members) return;
    shown_members_ = members;
    clear_layout(list_rows_);
    if (members.empty()) {
        QLabel* empty = muted_label(list_, "members-empty");
        empty->setText(to_qstring(translate("members.no_join_requests_yet_people_will_appear_here")));
        list_rows_->addWidget(empty);
        return;
    }
    for (const Member& member : members) {
        const MemberRowText text = member_row_text(member);
        auto* row = new QFrame(list_);
        row->setObjectName(to_qstring("member:" + text.element_id));
        row->setFrameShape(QFrame::NoFrame);
        // In the sidebar's narrow column the button stands under the texts,
        // which keep the whole width (beside it a long handle took five
        // lines).
        QBoxLayout* line = compact_ ? static_cast<QBoxLayout*>(new QVBoxLayout(row)) : new QHBoxLayout(row);
        line->setContentsMargins(0, 6, 0, 6);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(0);
        // Wrapped, a long word anywhere, in the room the button leaves: a
        // handle or a device count is what tells the rows apart, so it is
        // never cut off (nor does it push the button out of the sidebar).
        auto* title = new WrapLabel(row);
        title->setObjectName(QStringLiteral("member-title"));
        set_outside_label(*title, text.title);
        title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        texts->addWidget(title);
        auto* detail = new WrapLabel(row);
        detail->setObjectName(QStringLiteral("member-detail"));
        set_outside_label(*detail, text.detail);
        detail->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        set_tone(detail, Tone::Muted);
        texts->addWidget(detail);
        line->addLayout(texts, 1);
        QPushButton* admin = sharing_button("", row);
        admin->setObjectName(to_qstring(text.element_id));
        set_button_label(admin, std::string(translate("common.admin")));
        admin->setAccessibleName(to_qstring(translate("common.admin")) + u' ' + outside_text(text.title));
        const Member copy = member;
        connect(admin, &QPushButton::clicked, this, [this, copy] { model_.members().open_member_editor(copy, false); });
        if (compact_) line->addWidget(admin, 0, Qt::AlignLeft);
        else line->addWidget(admin);
        list_rows_->addWidget(row);
        // At once (a layout shows it later): the focus may go to it now.
        row->show();
        // A 1 px line between rows.
        auto* rule = new QFrame(list_);
        rule->setFrameShape(QFrame::HLine);
        rule->setFixedHeight(1);
        list_rows_->addWidget(rule);
    }
}

void MembersPanel::refresh_editor() {
    const MembersModel& members = model_.members();
    const MemberEditor& editor = *members.member_editor();
    set_label_text(name_label_, std::string(translate("members.display_name")));
    set_input(name_, editor.display_name_text, "members.display_name");
    set_label_text(handle_label_, std::string(translate("members.handle")));
    set_input(handle_, editor.handle_text, "members.handle");

    const auto& devices = editor.edited_member.devices;
    devices_->setVisible(!devices.empty());
    const std::int64_t now = model_.context().clock.unix_seconds ? model_.context().clock.unix_seconds() : 0;
    // The relative times are drawn again at most once a minute.
    if (shown_devices_ != devices || now / 60 != devices_drawn_at_ / 60) {
        shown_devices_ = devices;
        devices_drawn_at_ = now;
        clear_layout(device_rows_);
        for (const Device& device : devices) {
            // The whole fingerprint and its relative time, wrapped (the
            // fingerprint anywhere) in a narrow column.
            auto* line = new WrapLabel(devices_->widget());
            line->setObjectName(QStringLiteral("member-device"));
            set_outside_label(*line, member_device_text(device, now));
            line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            QFont font = line->font();
            if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() * 0.85);
            line->setFont(font);
            set_tone(line, Tone::Muted);
            line->setAccessibleName(line->text());
            device_rows_->addWidget(line);
        }
    }

    const bool permissions = members.shows_permissions();
    const Permissions& p = editor.edited_member.permissions;
    struct Box {
        QCheckBox* box;
        const char* key;
        bool on;
    } boxes[] = {{read_, "members.read", p.read},
                 {create_, "common.add", p.create},
                 {edit_, "common.edit", p.edit},
                 {delete_, "common.delete", p.delete_}};
    for (const Box& b : boxes) {
        b.box->setVisible(permissions);
        set_button_text(b.box, b.key);
        if (b.box->isChecked() != b.on) b.box->setChecked(b.on);
    }
    set_button_text(save_, members.save_label_key());
    save_->setEnabled(!model_.request_in_progress());
    ban_->setVisible(members.shows_ban_button());
    set_button_text(ban_, members.ban_label_key());
    link_->setVisible(members.shows_link_menu());
    static_cast<ElidingToolButton*>(link_)->set_full_text(to_qstring(translate("members.link_to_existing_member")));
    link_->menu()->setAccessibleName(to_qstring(translate("members.link_to_existing_member")));
    // Made again only when the targets change (never under a chosen entry).
    std::vector<Member> targets = members.link_targets();
    if (shown_targets_ != targets) {
        QMenu* menu = link_->menu();
        menu->clear();
        for (const Member& target : targets) {
            QAction* action = menu->addAction(outside_button_text(member_label(target)));
            const Uuid id = target.id;
            // Queued: the save may close the editor under the menu.
            connect(action, &QAction::triggered, this, [this, id] { model_.members().link_to(id); },
                    Qt::QueuedConnection);
        }
        shown_targets_ = std::move(targets);
    }
    set_button_text(back_list_, "members.list");
}

}  // namespace dovu::ui
