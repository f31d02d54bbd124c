/*
 * Draws the open shared note's heading, notices and toolbar from a SharedNoteToolbar value and
 * passes clicks on to handlers. The constructor builds the widgets once; after that show_state
 * alone decides their texts, visibility and enabled state, and keeps a copy of the state it was
 * given. That copy serves the click that opens the note's location and the repeat render after a
 * language change. Colors take a separate path, through the theme callback, so a new state leaves
 * them alone.
 */
#include "ui/hosting/shared_note/shared_note_view.hpp"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "i18n/i18n.hpp"
#include "ui/hosting/widgets.hpp"
#include "ui/outside_text.hpp"
#include "ui/text.hpp"
#include "ui/theme_apply.hpp"
#include "ui/widgets/flow_layout.hpp"

namespace dovu::ui {

namespace {

QString css(std::uint32_t rgb) { return to_qcolor(rgb).name(QColor::HexRgb); }

QPushButton* small_button(const char* id, QWidget* parent) {
    QPushButton* b = sharing_button(id, parent);
    b->setProperty("small", true);
    // A click leaves the keyboard focus in the note; Tab still reaches it.
    b->setFocusPolicy(Qt::TabFocus);
    return b;
}

// The accessible name is read back from the label, so it matches the text held there, and it is
// written only when it differs, so repeated renders with the same text don't signal a name change
// to assistive tools.
void set_label(QLabel* label, const std::string& text) {
    set_label_text(label, text);
    if (label->accessibleName() != label->text()) label->setAccessibleName(label->text());
}

}  // namespace

SharedNoteView::SharedNoteView(QWidget* parent) : QWidget(parent) {
    setObjectName("shared-note-view");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    // The title, its icon and the location are the host's texts, of any
    // length: they wrap anywhere a word does not fit, so the view never
    // grows past the window.
    title_ = wrapping_label(this, "shared-note-title");
    QFont big = title_->font();
    // A font sized in pixels reports a point size of -1, which must not be scaled. Otherwise the
    // factor is about 1.71: 10.5 pt becomes 18 pt.
    if (big.pointSizeF() > 0) big.setPointSizeF(big.pointSizeF() * 1.5 / 0.875);
    big.setWeight(QFont::DemiBold);
    title_->setFont(big);
    column->addWidget(title_);
    location_ = wrapping_label(this, "shared-note-location", true);
    column->addWidget(location_);
    notice_ = plain_label(this, "shared-note-notice");
    notice_->setContentsMargins(12, 8, 12, 8);
    notice_->setAutoFillBackground(true);
    column->addWidget(notice_);
    sync_error_ = error_label(this, "sync-error");
    column->addWidget(sync_error_);

    auto* toolbar = new QWidget(this);
    toolbar->setObjectName("shared-note-toolbar");
    auto* tools = new FlowLayout(toolbar, 8);
    // Binds a button to a member of handlers_, not to the function it holds now. The member is
    // looked up at each click, so a handler set or replaced after construction is used, and an
    // empty one makes the click do nothing.
    auto wire = [this](QPushButton* b, std::function<void()> SharedNoteViewHandlers::*handler) {
        connect(b, &QPushButton::clicked, this, [this, handler] {
            if (handlers_.*handler) (handlers_.*handler)();
        });
    };
    open_ = small_button("open-note-location", toolbar);
    // Not wired like the others because this handler takes an argument: the path in the state
    // shown at the time of the click.
    connect(open_, &QPushButton::clicked, this, [this] {
        if (handlers_.open_location && state_.local_path) handlers_.open_location(*state_.local_path);
    });
    save_ = small_button("save-share", toolbar);
    save_->setProperty("primary", true);
    wire(save_, &SharedNoteViewHandlers::save);
    copy_ = small_button("copy-unsaved-draft", toolbar);
    wire(copy_, &SharedNoteViewHandlers::copy_edits);
    replace_ = small_button("replace-conflicted-share", toolbar);
    wire(replace_, &SharedNoteViewHandlers::replace);
    read_only_ = muted_label(toolbar, "shared-note-read-only");
    read_only_->setWordWrap(false);
    reload_ = small_button("reload-share", toolbar);
    wire(reload_, &SharedNoteViewHandlers::reload);
    delete_ = small_button("delete-shared-note", toolbar);
    delete_->setProperty("danger", true);
    wire(delete_, &SharedNoteViewHandlers::delete_note);
    unsaved_ = muted_label(toolbar, "shared-note-unsaved");
    unsaved_->setWordWrap(false);
    for (QWidget* w : std::initializer_list<QWidget*>{open_, save_, copy_, replace_, read_only_, reload_, delete_,
                                                      unsaved_})
        tools->addWidget(w);
    column->addWidget(toolbar);
    // The callback uses notice_ and delete_, so it is registered only after both exist.
    follow_theme(this, [this] { apply_theme_colors(); });
    // Renders the default state, so the optional parts start hidden and reload starts disabled.
    show_state(state_);
}

void SharedNoteView::apply_theme_colors() {
    const ThemePalette& colors = applied_theme_palette();
    QPalette accent = notice_->palette();
    accent.setColor(QPalette::Window, to_qcolor(colors.soft_accent));
    notice_->setPalette(accent);
    restyle(delete_, QStringLiteral("QPushButton { color: %1; }").arg(css(applied_theme_inks().danger)));
}

void SharedNoteView::show_state(const SharedNoteToolbar& state) {
    // The constructor and changeEvent pass state_ itself, so this may be a self-assignment, and
    // `state` may refer to the member from here on.
    state_ = state;
    std::string title = state.title;
    // With an icon and the favorite mark, a note "Plan" reads as icon, space, "Plan", space, star.
    if (state.icon) title = *state.icon + " " + title;
    if (state.favorite) title += " \u2605";
    set_outside_label(*title_, title);
    if (title_->accessibleName() != title_->text()) title_->setAccessibleName(title_->text());
    set_outside_label(*location_, state.location);
    if (location_->accessibleName() != location_->text()) location_->setAccessibleName(location_->text());
    notice_->setVisible(state.notice.has_value());
    // Without a notice the label is only hidden and keeps its old text; the sync error below works
    // the same way.
    if (state.notice) set_label(notice_, *state.notice);
    sync_error_->setVisible(state.sync_error.has_value());
    if (state.sync_error) set_label(sync_error_, *state.sync_error);

    open_->setVisible(state.local_path.has_value());
    set_button_text(open_, "common.open");
    open_->setToolTip(to_qstring(translate("ui.open_location_in_file_manager")));
    save_->setVisible(state.save_shown);
    save_->setEnabled(state.save_enabled);
    set_button_label(save_, state.save_label);
    copy_->setVisible(state.copy_shown);
    set_button_text(copy_, "hosting.copy_edits");
    replace_->setVisible(state.replace_shown);
    replace_->setEnabled(state.replace_enabled);
    set_button_text(replace_, "sync.save_my_edits");
    read_only_->setVisible(state.read_only_shown);
    set_label(read_only_, std::string(translate("hosting.read_only")));
    reload_->setEnabled(state.reload_enabled);
    set_button_label(reload_, state.reload_label);
    // Needs a handler as well as the state's consent. The handler is checked during the render, so
    // setting one later has no effect on the button until show_state runs again.
    delete_->setVisible(state.delete_shown && static_cast<bool>(handlers_.delete_note));
    delete_->setEnabled(state.delete_enabled);
    set_button_text(delete_, "deletion.delete_shared_note");
    unsaved_->setVisible(state.unsaved_shown);
    set_label(unsaved_, std::string(translate("hosting.unsaved_changes")));
}

void SharedNoteView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Translates again the captions looked up in show_state. Texts that arrive ready-made in the
    // state, such as save_label and reload_label, stay as they were until a new state is passed
    // in.
    if (event->type() == QEvent::LanguageChange) show_state(state_);
}

}  // namespace dovu::ui
