/*
 * Builds the fixed widgets of the sharing page once and then redraws them from SharingModel
 * whenever refresh() runs. The controls' signals call the model and change nothing here
 * themselves, so a new state appears only with the next refresh. refresh() draws the blocks and
 * calls refresh_form(), which goes on to refresh_history() and refresh_membership(). Those two
 * make their rows anew, so each remembers what it last drew (history_key_, shown_membership_) and
 * skips the work when nothing changed. Focus is settled last, once widgets have been shown, hidden
 * or replaced.
 */
#include "ui/hosting/sharing_page_view.hpp"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "i18n/i18n.hpp"
#include "sharing/hosting.hpp"
#include "store/paths.hpp"
#include "ui/focus_chain.hpp"
#include "ui/hosting/members/members_panel.hpp"
#include "ui/hosting/sharing_model.hpp"
#include "ui/hosting/widgets.hpp"
#include "ui/outside_text.hpp"
#include "ui/widgets/flow_layout.hpp"
#include "ui/text.hpp"
#include "ui/widgets/rows.hpp"

namespace dovu::ui {

namespace {

// The row owns the layout made here, and the caller gets it through the reference parameter to
// fill it. The row itself is in no layout yet; the caller has to add it to one.
QWidget* row_widget(QWidget* parent, QHBoxLayout*& layout) {
    auto* row = new QWidget(parent);
    layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    return row;
}

// A row of buttons that wraps onto more lines in a narrow column, so that
// no button is cut or pushed out of the page.
QWidget* button_row_widget(QWidget* parent, FlowLayout*& layout) {
    auto* row = new QWidget(parent);
    // Ignored drops the width hint of the buttons, so the row takes whatever width the column has
    // instead of forcing the column wider. FlowLayout then wraps at that width.
    row->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout = new FlowLayout(row, 8);
    layout->setContentsMargins(0, 0, 0, 0);
    return row;
}

// The spacing of 6 is a default that the caller may replace through the layout handed back: the
// page sets 12 and the setup form 8.
QWidget* column_widget(QWidget* parent, QVBoxLayout*& layout, const char* id) {
    auto* column = new QWidget(parent);
    column->setObjectName(id);
    layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    return column;
}

// `wraps`: the text may hold a word longer than the line (a host's share
// name), which breaks anywhere.
QLabel* heading(QWidget* parent, const char* id, bool wraps = false) {
    QLabel* label = wraps ? wrapping_label(parent, id) : plain_label(parent, id);
    QFont font = label->font();
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

// The record drawn here belongs to a join the host refused. An Approved member can therefore only
// be one without read permission (see member_admitted), which is why that case asks for the
// permission.
std::string member_status_line(const Member& member) {
    switch (member.status) {
        case MemberStatus::Pending: return std::string(translate("members.pending_approval"));
        case MemberStatus::Banned: return std::string(translate("members.blocked"));
        case MemberStatus::Approved: return std::string(translate("hosting.ask_the_host_for_read_permission"));
    }
    // Reached only when the status holds a value outside the three cases; the status line is then
    // empty.
    return {};
}

}  // namespace

// The view keeps a reference to the model, so the model has to outlive it. Both children, the
// members panel and the page, sit in one outer layout, and refresh() shows exactly one of them at
// a time.
SharingPageView::SharingPageView(SharingModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName("sharing-page");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    members_ = new MembersPanel(model_, false, this);
    outer->addWidget(members_);

    QVBoxLayout* page = nullptr;
    page_ = column_widget(this, page, "sharing-panel");
    page->setSpacing(12);
    outer->addWidget(page_);

    add_title_row(page);
    add_host_block(page);
    add_guest_block(page);
    add_setup_row(page);
    add_setup_form(page);
    // Takes up the height left over, so the blocks stay together at the top however many of them
    // are hidden.
    page->addStretch(1);

    // Has to come last: refresh() uses the widget pointers set by the add_ methods without testing
    // them for null.
    refresh();
}

// The title and the button that closes the page.
void SharingPageView::add_title_row(QVBoxLayout* page) {
    QHBoxLayout* title_row = nullptr;
    page->addWidget(row_widget(page_, title_row));
    // page_ is only the first parent: adding the title to the row's layout makes the row its
    // parent. The same goes for the close button.
    title_ = heading(page_, "sharing-title");
    title_row->addWidget(title_, 1);
    close_ = sharing_button("close-sharing", page_);
    connect(close_, &QPushButton::clicked, this, [this] { model_.close_sharing_page(); });
    title_row->addWidget(close_);
}

// What this computer hosts: its folder and the invitation and stop buttons.
void SharingPageView::add_host_block(QVBoxLayout* page) {
    QVBoxLayout* host = nullptr;
    host_block_ = column_widget(page_, host, "hosting-block");
    host_title_ = heading(host_block_, "hosting-title");
    host->addWidget(host_title_);
    host_path_ = muted_label(host_block_, "hosting-folder");
    host->addWidget(host_path_);
    FlowLayout* host_buttons = nullptr;
    host->addWidget(button_row_widget(host_block_, host_buttons));
    // Made in the order in which the loop below lays them out, so that the Tab key goes through
    // them as they are seen.
    copy_ = sharing_button("copy-share-invite", host_block_);
    renew_ = sharing_button("renew-share-invite", host_block_);
    stop_ = sharing_button("stop-host", host_block_);
    connect(copy_, &QPushButton::clicked, this, [this] { model_.copy_invitation_code(); });
    connect(renew_, &QPushButton::clicked, this, [this] { model_.confirm_renew_invitation(); });
    connect(stop_, &QPushButton::clicked, this, [this] { model_.stop_hosting(); });
    for (QPushButton* b : {copy_, renew_, stop_}) host_buttons->addWidget(b);
    page->addWidget(host_block_);
}

// The joined share: where it is, its folder and its buttons.
void SharingPageView::add_guest_block(QVBoxLayout* page) {
    QVBoxLayout* guest = nullptr;
    guest_block_ = column_widget(page_, guest, "guest-block");
    // What the share's state is, in one line: connected, or why syncing
    // paused and what to do.
    guest_title_ = heading(guest_block_, "guest-state", true);
    // Where the focus goes once the share is joined: the line read first.
    guest_title_->setFocusPolicy(Qt::TabFocus);
    guest->addWidget(guest_title_);
    guest_paused_ = error_label(guest_block_, "guest-sync-paused");
    guest->addWidget(guest_paused_);
    guest_endpoint_ = wrapping_label(guest_block_, "guest-endpoint", true);
    guest->addWidget(guest_endpoint_);
    guest_folder_ = wrapping_label(guest_block_, "guest-folder", true);
    guest->addWidget(guest_folder_);
    FlowLayout* guest_buttons = nullptr;
    guest->addWidget(button_row_widget(guest_block_, guest_buttons));
    refresh_ = sharing_button("refresh-share", guest_block_);
    disconnect_ = sharing_button("disconnect-share", guest_block_);
    profile_ = sharing_button("edit-share-profile", guest_block_);
    connect(refresh_, &QPushButton::clicked, this, [this] { model_.refresh_shared_notes(); });
    connect(disconnect_, &QPushButton::clicked, this, [this] { model_.confirm_disconnect(); });
    // The profile belongs to the members part of the model, so this click goes there. refresh()
    // hides the button while the session has no member record.
    connect(profile_, &QPushButton::clicked, this, [this] { model_.members().open_own_profile(); });
    for (QPushButton* b : {refresh_, disconnect_, profile_}) guest_buttons->addWidget(b);
    page->addWidget(guest_block_);
}

// The buttons that open the host or join form.
void SharingPageView::add_setup_row(QVBoxLayout* page) {
    FlowLayout* setup = nullptr;
    setup_row_ = button_row_widget(page_, setup);
    setup_host_ = sharing_button("setup-host", setup_row_);
    setup_join_ = sharing_button("setup-join", setup_row_);
    // The flag picks the form: true opens the one for hosting, false the one for joining.
    connect(setup_host_, &QPushButton::clicked, this, [this] { model_.open_share_setup(true); });
    connect(setup_join_, &QPushButton::clicked, this, [this] { model_.open_share_setup(false); });
    setup->addWidget(setup_host_);
    setup->addWidget(setup_join_);
    page->addWidget(setup_row_);
}

// The host or join form: the recent connections, the invitation, folder,
// name and network fields, a refused join's membership and the actions.
void SharingPageView::add_setup_form(QVBoxLayout* page) {
    QVBoxLayout* form = nullptr;
    form_ = column_widget(page_, form, "share-setup-form");
    form->setSpacing(8);
    // The layout is kept in a member because refresh_history() empties and refills it later; the
    // column stays without rows until then.
    history_ = column_widget(form_, history_rows_, "remote-history");
    form->addWidget(history_);
    invitation_ = sharing_input("share-invitation", form_);
    // textEdited is emitted for the user's own edits only, not for setText(). With textChanged, a
    // text set by code during a refresh would be sent back to the model as if it had been typed.
    // The other inputs of the form use it for the same reason.
    connect(invitation_, &QLineEdit::textEdited, this,
            [this](const QString& text) { model_.set_invitation_text(to_utf8(text)); });
    form->addWidget(invitation_);
    QHBoxLayout* folder = nullptr;
    folder_row_ = row_widget(form_, folder);
    folder_ = sharing_input("share-folder", folder_row_);
    connect(folder_, &QLineEdit::textEdited, this, [this](const QString& text) { model_.set_folder_text(to_utf8(text)); });
    folder->addWidget(folder_, 1);
    choose_ = sharing_button("select-share-root", folder_row_);
    connect(choose_, &QPushButton::clicked, this, [this] { model_.choose_share_folder(); });
    folder->addWidget(choose_);
    form->addWidget(folder_row_);
    share_name_ = sharing_input("share-name", form_);
    connect(share_name_, &QLineEdit::textEdited, this,
            [this](const QString& text) { model_.set_share_name_text(to_utf8(text)); });
    form->addWidget(share_name_);
    network_ = sharing_button("share-network-settings", form_);
    connect(network_, &QPushButton::clicked, this, [this] { model_.toggle_network_settings(); });
    // Without the alignment the layout would stretch the button over the whole width of the form.
    form->addWidget(network_, 0, Qt::AlignLeft);
    QHBoxLayout* network = nullptr;
    network_row_ = row_widget(form_, network);
    address_ = sharing_input("share-address", network_row_);
    connect(address_, &QLineEdit::textEdited, this, [this](const QString& text) { model_.set_address_text(to_utf8(text)); });
    port_ = sharing_input("share-port", network_row_);
    // The port needs little room, so its width is capped and the address, added with stretch 1,
    // gets the rest of the row.
    port_->setMaximumWidth(110);
    connect(port_, &QLineEdit::textEdited, this, [this](const QString& text) { model_.set_port_text(to_utf8(text)); });
    network->addWidget(address_, 1);
    network->addWidget(port_);
    form->addWidget(network_row_);
    hint_ = muted_label(form_, "share-join-hint");
    form->addWidget(hint_);
    // Filled by refresh_membership(), which is why the layout is kept in a member.
    membership_ = column_widget(form_, membership_lines_, "share-membership");
    form->addWidget(membership_);
    FlowLayout* actions = nullptr;
    form->addWidget(button_row_widget(form_, actions));
    // One button serves both modes: refresh_form() changes only its text, and the click calls the
    // same submit_share_setup() for hosting and joining.
    apply_ = sharing_button("apply-share-setup", form_);
    cancel_ = sharing_button("cancel-share-setup", form_);
    connect(apply_, &QPushButton::clicked, this, [this] { model_.submit_share_setup(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { model_.cancel_share_setup(); });
    actions->addWidget(apply_);
    actions->addWidget(cancel_);
    page->addWidget(form_);
}

// The rows of the history and the membership hold translated texts, but neither remembered state
// includes the language. Both are reset so that refresh() makes the rows again. An empty
// history_key_ can't match, since a built key starts with "0" or "1".
void SharingPageView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        history_key_.clear();
        membership_built_ = false;
        refresh();
    }
}

// Safe to call at any time after construction and as often as wanted, since it reads the whole
// state from the model.
void SharingPageView::refresh() {
    // Read before anything is hidden or disabled: Qt moves the focus away from a control to which
    // that happens, and afterwards nobody could tell that it had been on this page.
    QWidget* had_focus = window()->focusWidget();
    const bool focus_here = had_focus != nullptr && page_->isAncestorOf(had_focus);
    const bool members_open = model_.members().members_page_open();
    members_->setVisible(members_open);
    page_->setVisible(!members_open);
    // The page is hidden now, so its widgets keep their old content. A waiting focus request isn't
    // taken either; it stays with the model until the page itself is drawn again.
    if (members_open) {
        members_->refresh();
        return;
    }
    const bool busy = model_.request_in_progress();
    set_label_text(title_, std::string(translate("common.sharing")));
    set_button_text(close_, "common.close");

    const sharing::HostSession* host = model_.host_session();
    host_block_->setVisible(host != nullptr);
    if (host != nullptr) {
        set_label_text(host_title_, translate_with("hosting.hosting", {{"0", outside_part(host->share_name())}}));
        set_outside_label(*host_path_, display_path(host->shared_folder()));
        set_button_text(copy_, "hosting.copy_invitation_code");
        set_button_text(renew_, "hosting.renew_invitation_code");
        set_button_text(stop_, "hosting.stop_hosting");
    }

    const GuestSession* guest = model_.guest_session();
    guest_block_->setVisible(guest != nullptr);
    if (guest != nullptr) {
        // The function may be unset, as it is during the refresh() in the constructor, and calling
        // an empty std::function throws. An unset one counts as not paused.
        const std::optional<std::string> paused = paused_sync_line_ ? paused_sync_line_() : std::nullopt;
        // The share stays named while its sync is paused; the pause is a
        // notice of its own below.
        set_label_text(guest_title_,
                       translate_with("hosting.connected_to", {{"0", outside_part(guest->directory.alias)}}));
        guest_paused_->setVisible(paused.has_value());
        if (paused) set_label_text(guest_paused_, *paused);
        set_outside_label(*guest_endpoint_, guest->endpoint());
        guest_folder_->setVisible(guest->folder.has_value());
        if (guest->folder) set_outside_label(*guest_folder_, display_path(*guest->folder));
        set_button_text(refresh_, "hosting.refresh_shared_notes");
        set_button_text(disconnect_, "hosting.disconnect");
        set_button_text(profile_, "members.my_profile");
        // Only one sharing request may run at a time, so the buttons that would start another are
        // disabled until it ends.
        refresh_->setEnabled(!busy);
        disconnect_->setEnabled(!busy);
        profile_->setVisible(guest->member.has_value());
    }

    // The row goes away only when this computer both hosts and has joined a share. With a host
    // session alone, the row stays and shows just the join button.
    setup_row_->setVisible(host == nullptr || guest == nullptr);
    setup_host_->setVisible(host == nullptr);
    setup_join_->setVisible(guest == nullptr);
    set_button_text(setup_host_, "hosting.start_hosting");
    set_button_text(setup_join_, "hosting.join_a_share");
    setup_host_->setEnabled(!busy);
    setup_join_->setEnabled(!busy);

    refresh_form();

    // Comes after refresh_form(), because the target may have been shown or made only there.
    // Taking the request hands it out for this drawing; if its target isn't visible, the focus is
    // left alone.
    if (auto focus = model_.take_focus_request()) {
        QWidget* now = window()->focusWidget();
        if (*focus == "state" || *focus == "membership") {
            // What a join came to, once it is known; unless the person went
            // elsewhere meanwhile.
            QWidget* target = *focus == "state" ? static_cast<QWidget*>(guest_title_)
                                                : membership_->findChild<QLabel*>(QStringLiteral("share-membership-status"));
            if (target != nullptr && target->isVisibleTo(window()) && (now == nullptr || page_->isAncestorOf(now)))
                target->setFocus(Qt::OtherFocusReason);
        } else {
            // "invitation" and "copy" name their widgets; whatever other text arrives goes to the
            // folder field.
            QWidget* target = *focus == "invitation" ? static_cast<QWidget*>(invitation_)
                              : *focus == "copy"     ? static_cast<QWidget*>(copy_)
                                                     : static_cast<QWidget*>(folder_);
            if (target->isVisibleTo(window())) target->setFocus(Qt::OtherFocusReason);
        }
    }
    // Runs after the focus request, so that a focus just set on purpose is found in the page and
    // kept.
    if (focus_here) keep_focus_in_page();
}

// Called only when the focus was on the page before the refresh. It picks a target that is still
// usable, and the close button is the fallback because refresh() never hides or disables it by
// itself.
void SharingPageView::keep_focus_in_page() {
    if (!page_->isVisible() || keeps_focus_in(window()->focusWidget(), page_)) return;
    // The page's state: the joined share's line, a refused join's
    // membership, else the button that closes the page.
    QWidget* target = close_;
    // The joined share comes before a refused join's membership: if both are visible, the focus
    // goes to the share's line.
    if (guest_block_->isVisible()) {
        target = guest_title_;
    } else if (QLabel* status = membership_->findChild<QLabel*>(QStringLiteral("share-membership-status"));
               status != nullptr && status->isVisible()) {
        target = status;
    }
    target->setFocus(Qt::OtherFocusReason);
}

// Draws the form from the model's optional record. Without a record the form is hidden and the
// rest is skipped, which refresh_membership() relies on, since it reads the record without testing
// it.
void SharingPageView::refresh_form() {
    const auto& form = model_.setup_form();
    form_->setVisible(form.has_value());
    if (!form) return;
    const bool busy = model_.request_in_progress();
    const bool host = form->mode == ShareSetupMode::Host;

    history_->setVisible(!host && !model_.recent_connections().entries().empty());
    // Skipped for the host form, which has no history. Rows from an earlier join form stay hidden,
    // and the key decides at the next join form whether they are still right.
    if (!host) refresh_history();
    invitation_->setVisible(!host);
    // Inputs of the other mode are filled too, although hidden, so each one matches the model
    // whenever it is shown.
    set_input(invitation_, form->invitation_text, kInvitationPlaceholderKey);
    set_input(folder_, form->folder_text, folder_placeholder_key(form->mode));
    set_button_text(choose_, "common.choose_folder");
    choose_->setEnabled(!busy);
    share_name_->setVisible(host);
    set_input(share_name_, form->share_name_text, kShareNamePlaceholderKey);
    network_->setVisible(host);
    set_button_text(network_, form->network_settings_open ? "hosting.hide_address_and_port"
                                                          : "hosting.address_and_port_settings");
    network_row_->setVisible(host && form->network_settings_open);
    set_input(address_, form->address_text, kAddressPlaceholderKey);
    set_input(port_, form->port_text, kPortPlaceholderKey);
    hint_->setVisible(!host);
    set_label_text(hint_, std::string(translate("hosting.you_can_view_notes_with_an_invitation_code")));
    refresh_membership();
    // Hosting has its own text. A join form that holds a refused membership offers to reconnect,
    // and one without it offers to connect.
    set_button_text(apply_, host ? "hosting.start_sharing" : form->membership ? "hosting.reconnect" : "common.connect");
    set_button_text(cancel_, "common.cancel");
    apply_->setEnabled(!busy);
    cancel_->setEnabled(!busy);

}

// Compares a key made of everything the rows depend on with the last one and returns early if they
// are equal. Otherwise it notes the focused control by name, makes all rows again, puts them into
// the Tab order and gives the focus back.
void SharingPageView::refresh_history() {
    const auto& entries = model_.recent_connections().entries();
    const auto sections = model_.recent_sections();
    const bool busy = model_.request_in_progress();
    // Rebuilt only when something a row shows changed.
    std::string key = busy ? "1" : "0";
    // Control characters separate the parts, so neighbouring texts can't run together. One recent
    // entry "h:1" titled "T", favorite and selected, with no request running, gives "0", \x1f,
    // "h:1", \x1e, "T", \x1e, "*s", \x1d.
    auto add_key = [&](std::size_t i) {
        const RemoteEntry& e = entries[i];
        key += '\x1f' + e.endpoint + '\x1e' + e.title + '\x1e' + (e.favorite ? "*" : "") +
               (model_.recent_row_selected(e) ? "s" : "");
    };
    for (std::size_t i : sections.recent) add_key(i);
    // Divides the two lists, so an entry that moves from one to the other changes the key even if
    // its own fields stay the same.
    key += '\x1d';
    for (std::size_t i : sections.favorites) add_key(i);
    if (key == history_key_) return;
    history_key_ = std::move(key);
    // A row or star with the keyboard focus hands it to the same one made
    // again.
    QString focused_row;
    QString focused_name;
    if (QWidget* focus = QApplication::focusWidget(); focus != nullptr && history_->isAncestorOf(focus)) {
        focused_name = focus->objectName();
        // Climbs from the focused widget to the direct child of history_, the wrapper named after
        // the endpoint. The control's own name isn't enough, because every row uses the same two
        // names.
        for (QWidget* w = focus; w != nullptr && w != history_; w = w->parentWidget())
            if (w->parentWidget() == history_) focused_row = w->objectName();
    }
    // The names had to be noted before this, as the old rows go away here.
    clear_layout(history_rows_);
    // The rows and stars in the order shown, before the invitation field.
    std::vector<QWidget*> stops;
    auto add_heading = [&](std::string_view text_key) {
        QLabel* label = muted_label(history_);
        label->setText(to_qstring(translate(text_key)));
        history_rows_->addWidget(label);
    };
    auto add_row = [&](const RemoteEntry& entry) {
        auto* wrapper = new QWidget(history_);
        wrapper->setObjectName(to_qstring("remote:" + entry.endpoint));
        auto* line = new QHBoxLayout(wrapper);
        line->setContentsMargins(0, 0, 0, 0);
        auto* row = new ListRow("select-recent", outside_text(entry.title) + u' ' + outside_text(entry.endpoint), wrapper);
        row->set_selected(model_.recent_row_selected(entry));
        row->setEnabled(!busy);
        auto* texts = new QVBoxLayout(row);
        texts->setContentsMargins(8, 4, 8, 4);
        texts->setSpacing(0);
        QLabel* title = plain_label(row);
        // A label without text interaction lets mouse clicks through to its parent, so clicking
        // the title or the endpoint activates the row.
        title->setTextInteractionFlags(Qt::NoTextInteraction);
        set_outside_label(*title, entry.title);
        texts->addWidget(title);
        QLabel* endpoint = muted_label(row);
        endpoint->setTextInteractionFlags(Qt::NoTextInteraction);
        set_outside_label(*endpoint, entry.endpoint);
        texts->addWidget(endpoint);
        // A copy, because the handlers run later, when the model's entries may have changed and a
        // reference to this one may no longer hold.
        const std::string target = entry.endpoint;
        connect(row, &ListRow::activated, this, [this, target] { model_.select_recent_connection(target); });
        line->addWidget(row, 1);
        auto* star = new QToolButton(wrapper);
        star->setObjectName("favorite-remote");
        star->setAutoRaise(true);
        star->setText(entry.favorite ? QStringLiteral("\u2605") : QStringLiteral("\u2606"));
        const QString tip = to_qstring(translate(entry.favorite ? "common.remove_favorite" : "common.add_favorite"));
        star->setToolTip(tip);
        star->setAccessibleName(tip);
        star->setEnabled(!busy);
        connect(star, &QToolButton::clicked, this, [this, target] { model_.toggle_favorite_clicked(target); });
        line->addWidget(star);
        history_rows_->addWidget(wrapper);
        stops.push_back(row);
        stops.push_back(star);
    };
    add_heading("history.recent_connections");
    for (std::size_t i : sections.recent) add_row(entries[i]);
    if (!sections.favorites.empty()) {
        add_heading("common.favorites");
        for (std::size_t i : sections.favorites) add_row(entries[i]);
    }
    // Qt puts new widgets at the end of the Tab order. Without this the rebuilt rows would come
    // after the form's last button, although they are shown above the invitation.
    place_in_tab_order_before(stops, invitation_);
    if (!focused_row.isEmpty()) {
        for (QWidget* stop : stops)
            if (stop->objectName() == focused_name && stop->parentWidget()->objectName() == focused_row) {
                // Qt ignores this for a disabled control, as the new rows are while a request
                // runs. refresh() then falls back on keep_focus_in_page().
                stop->setFocus(Qt::OtherFocusReason);
                break;
            }
    }
}

// Needs an open form: the record is read without a test, and refresh_form() returns before this
// call when there is none.
void SharingPageView::refresh_membership() {
    const auto& membership = model_.setup_form()->membership;
    membership_->setVisible(membership.has_value());
    // The flag is needed besides the comparison: after a language change the record is equal, yet
    // its lines have to be made again.
    if (membership_built_ && membership == shown_membership_) return;
    membership_built_ = true;
    shown_membership_ = membership;
    clear_layout(membership_lines_);
    if (!membership) return;
    QLabel* status = plain_label(membership_, "share-membership-status");
    // Where the focus goes when a join is refused: the line read first.
    status->setFocusPolicy(Qt::TabFocus);
    set_outside_label(*status, member_status_line(*membership), OutsideForm::lines);
    membership_lines_->addWidget(status);
    // At once (a layout shows it later): the focus may go to it now.
    status->show();
    if (membership->status == MemberStatus::Pending) {
        QLabel* hint = muted_label(membership_);
        hint->setText(to_qstring(translate("hosting.ask_the_host_to_approve_your_device_then")));
        membership_lines_->addWidget(hint);
    }
    // One line for each device in the record, whatever the status; an empty list adds nothing.
    for (const Device& device : membership->devices) {
        QLabel* line = muted_label(membership_);
        set_outside_label(*line, device.fingerprint);
        membership_lines_->addWidget(line);
    }
}

}  // namespace dovu::ui
