/*
 * Draws the comments panel from the model's composer and hands clicks, keys and text changes back
 * to the model. refresh() reads the composer and brings the header, the threads and the input up
 * to date; draw_input() is the short way for a change of the input alone. Threads pass through
 * three lists: shown_ holds the comments, views_ says what each row shows and points into shown_
 * by index, and rows_ holds the widgets made so far for the first entries of views_. Rows are kept
 * where their content is unchanged, and further ones are made as scrolling or resizing needs them.
 * Text typed by the user goes to the model, text set by the model comes back under a new revision,
 * and taking_text_ keeps the second from being reported as the first.
 */
#include "ui/comments/comments_panel.hpp"

#include <QApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "editor/editor.hpp"
#include "i18n/i18n.hpp"
#include "records/connection.hpp"
#include "ui/accessibility.hpp"
#include "ui/editor/mention_text.hpp"
#include "ui/editor/suggestion_popup.hpp"
#include "ui/outside_text.hpp"
#include "ui/widgets/wrap_label.hpp"
#include "ui/hosting/sharing_state.hpp"
#include "ui/text.hpp"
#include "ui/theme_apply.hpp"
#include "ui/widgets/flow_layout.hpp"
#include "ui/widgets/rows.hpp"

namespace dovu::ui {

namespace {

// Rows are made a few at a time, down to this many viewport heights below
// the top of the view.
constexpr std::size_t kRowPage = 6;
constexpr int kViewsAhead = 1;

QString tr_key(std::string_view key) { return to_qstring(translate(key)); }

// The button starts without text; retranslate() or make_row() sets it through set_label(). The id
// becomes the object name, which does not depend on the language, so update_rows() can find
// "reply" and "resolve" by it.
QPushButton* small_button(const char* id, QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(id));
    button->setCursor(Qt::PointingHandCursor);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

void set_label(QPushButton* button, const QString& text) {
    if (button->text() != text) button->setText(text);
    button->setAccessibleName(text);
}

// Names only the keys the composer may act on. None for any other key means eventFilter() leaves
// it to the input. Backtab is folded into "tab", so the caller has to put the shift back.
std::optional<std::string> key_of(int key) {
    switch (key) {
        case Qt::Key_Up: return "up";
        case Qt::Key_Down: return "down";
        case Qt::Key_Tab:
        case Qt::Key_Backtab: return "tab";
        case Qt::Key_Return:
        case Qt::Key_Enter: return "enter";
        case Qt::Key_Escape: return "escape";
        default: return std::nullopt;
    }
}

}  // namespace

// ---- The panel -------------------------------------------------------------------------------

CommentsPanel::CommentsPanel(CommentsModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("comments-panel"));
    // build() comes before retranslate(), which sets texts on the widgets made there.
    build();
    retranslate();
    // The drawer captures this panel, so the destructor has to take it back from the model, and
    // the model has to outlive the panel.
    model_.set_input_drawer([this] { return draw_input(); });
}

CommentsPanel::~CommentsPanel() {
    model_.set_input_drawer(nullptr);
    // The child widgets are deleted by the base class after this body has run. Without the
    // removal, events sent to them in the meantime would still be filtered through a panel that is
    // partly destroyed.
    input_->removeEventFilter(this);
    threads_->viewport()->removeEventFilter(this);
}

void CommentsPanel::build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    // Rows of controls wrap onto more lines in a narrow panel.
    tabs_ = new QWidget(this);
    // Ignored horizontally: the row's own preferred width does not hold the panel wide, and the
    // flow layout wraps instead.
    tabs_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* tab_row = new FlowLayout(tabs_, 4);
    tab_row->setContentsMargins(0, 0, 0, 0);
    sharing_tab_ = make_section_row(QString(), false, false, tabs_);
    mine_tab_ = make_section_row(QString(), false, false, tabs_);
    connect(sharing_tab_, &QPushButton::clicked, this, [this] {
        model_.switch_comment_tab(CommentSource::Host);
        // Which tab is checked follows the composer's target, not the click, so the panel is
        // refreshed right after the switch.
        refresh();
    });
    connect(mine_tab_, &QPushButton::clicked, this, [this] {
        model_.switch_comment_tab(CommentSource::Local);
        refresh();
    });
    tab_row->addWidget(sharing_tab_);
    tab_row->addWidget(mine_tab_);
    column->addWidget(tabs_);

    header_ = new QWidget(this);
    header_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* header_row = new FlowLayout(header_, 6);
    header_row->setContentsMargins(0, 0, 0, 0);
    line_label_ = new QLabel(header_);
    line_label_->setObjectName(QStringLiteral("comment-line"));
    all_lines_ = small_button("all-comment-lines", header_);
    connect(all_lines_, &QPushButton::clicked, this, [this] { model_.show_all_lines(); });
    refresh_ = small_button("refresh-comments", header_);
    // refresh_header() shows this button only for a guest target and disables it while a job runs.
    connect(refresh_, &QPushButton::clicked, this, [this] { model_.start_comment_job({CommentJob::Load{}}); });
    header_row->addWidget(line_label_);
    header_row->addWidget(all_lines_);
    header_row->addWidget(refresh_);
    column->addWidget(header_);

    error_ = new QLabel(this);
    error_->setObjectName(QStringLiteral("comment-error"));
    error_->setWordWrap(true);
    // Plain text, so that characters in a message that look like markup are shown as they are.
    error_->setTextFormat(Qt::PlainText);
    set_tone(error_, Tone::Danger);
    column->addWidget(error_);

    threads_ = new QScrollArea(this);
    threads_->setObjectName(QStringLiteral("comment-threads"));
    threads_->setFrameShape(QFrame::NoFrame);
    // The list takes the viewport's width, which is the width fill_view() measures the rows at.
    threads_->setWidgetResizable(true);
    threads_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    threads_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    threads_->viewport()->setAutoFillBackground(false);
    list_ = new QWidget;
    list_->setProperty("list", true);
    set_accessible_role(list_, QAccessible::List);
    list_layout_ = new QVBoxLayout(list_);
    list_layout_->setContentsMargins(0, 0, 0, 0);
    list_layout_->setSpacing(6);
    empty_ = new QLabel(list_);
    empty_->setObjectName(QStringLiteral("no-comments"));
    empty_->setProperty("muted", true);
    set_tone(empty_, Tone::Muted);
    list_layout_->addWidget(empty_);
    // The stretch has to stay the last item: make_more_rows() inserts at count() - 1. With only
    // the empty label and the stretch in place, the first row goes in at index 1, between them.
    list_layout_->addStretch(1);
    threads_->setWidget(list_);
    // Scrolled, or grown: the rows that come into view (moving the keyboard
    // focus to a row scrolls it into view, so the focus meets the rows after
    // it already made).
    connect(threads_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { fill_view(); });
    // A resize changes the visible height and the width at which rows wrap, so it can call for
    // more rows without any scrolling.
    threads_->viewport()->installEventFilter(this);
    column->addWidget(threads_, 1);

    composer_area_ = new QWidget(this);
    auto* composer_column = new QVBoxLayout(composer_area_);
    composer_column->setContentsMargins(0, 0, 0, 0);
    composer_column->setSpacing(6);
    banner_ = new QWidget(composer_area_);
    banner_->setObjectName(QStringLiteral("comment-reply-banner"));
    auto* banner_row = new QHBoxLayout(banner_);
    banner_row->setContentsMargins(0, 0, 0, 0);
    banner_text_ = new QLabel(banner_);
    banner_text_->setTextFormat(Qt::PlainText);
    banner_text_->setWordWrap(true);
    cancel_reply_ = small_button("cancel-comment-reply", banner_);
    connect(cancel_reply_, &QPushButton::clicked, this, [this] { model_.cancel_reply(); });
    banner_row->addWidget(banner_text_, 1);
    banner_row->addWidget(cancel_reply_);
    composer_column->addWidget(banner_);
    input_ = new CommentInputEdit(composer_area_);
    input_->installEventFilter(this);
    connect(input_, &QPlainTextEdit::textChanged, this, [this] { take_input_text(); });
    connect(input_, &QPlainTextEdit::cursorPositionChanged, this, [this] { take_input_state(); });
    connect(input_, &CommentInputEdit::composition_changed, this, [this](bool composing) {
        if (const auto& c = model_.composer()) model_.comment_input_composing(c->composer_id, composing);
    });
    composer_column->addWidget(input_);
    popup_ = new SuggestionPopup(
        [this](std::size_t row) {
            model_.accept_comment_completion(row);
            // Choosing a word in the list may have taken the focus from the input; it goes back so
            // that typing can continue.
            input_->setFocus(Qt::OtherFocusReason);
        },
        composer_area_);
    popup_->hide();
    composer_column->addWidget(popup_);
    post_ = small_button("post-comment", composer_area_);
    connect(post_, &QPushButton::clicked, this, [this] { model_.post_comment(); });
    auto* post_row = new QHBoxLayout;
    post_row->addStretch(1);
    post_row->addWidget(post_);
    composer_column->addLayout(post_row);
    column->addWidget(composer_area_);
}

void CommentsPanel::retranslate() {
    const QString sharing = tr_key("common.sharing");
    sharing_tab_->setText(sharing);
    // Unlike the small buttons, the two tabs use their translated text as object name, so it
    // changes with the language.
    sharing_tab_->setObjectName(sharing);
    sharing_tab_->setAccessibleName(sharing);
    const QString mine = tr_key("collaboration.my_comments");
    mine_tab_->setText(mine);
    mine_tab_->setObjectName(mine);
    mine_tab_->setAccessibleName(mine);
    set_label(all_lines_, tr_key("collaboration.all"));
    set_label(refresh_, tr_key("collaboration.refresh"));
    set_label(cancel_reply_, tr_key("common.cancel"));
    set_label(post_, tr_key("collaboration.post"));
    threads_->setAccessibleName(tr_key("common.comments"));
    list_->setAccessibleName(tr_key("common.comments"));
    popup_->setAccessibleName(tr_key("editor.suggestions"));
    // The rows' own texts are made again.
    views_.clear();
}

void CommentsPanel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::LanguageChange) return;
    retranslate();
    // The placeholder, the line label and the rows get their texts during a refresh, so
    // retranslate() alone would leave them in the old language.
    refresh();
}

void CommentsPanel::take_input_text() {
    // Set while the panel itself replaces the text: setPlainText() emits its signals at once, and
    // without this check the model's own text would be reported back as typing.
    if (taking_text_) return;
    const auto& c = model_.composer();
    if (!c) return;
    const QString text = input_->toPlainText();
    // The model counts the caret in UTF-8 bytes, Qt in UTF-16 units. After a single "é" Qt's
    // position is 1 and the offset passed on is 2.
    model_.comment_input_changed(c->composer_id, to_utf8(text), utf8_offset(text, input_->textCursor().position()));
}

void CommentsPanel::take_input_state() {
    if (taking_text_) return;
    const auto& c = model_.composer();
    if (!c) return;
    const QString text = input_->toPlainText();
    const std::size_t caret = utf8_offset(text, input_->textCursor().position());
    const std::size_t anchor = utf8_offset(text, input_->textCursor().anchor());
    // The caret move that comes with typing is no event of its own.
    if (caret == c->input.caret && anchor == c->input.selection_anchor && input_->hasFocus() == c->input.focused)
        return;
    // Reached only when the caret, the selection or the focus differs from what the model already
    // holds. Reporting plain typing here as well would close the suggestion list after each
    // letter.
    model_.comment_input_event(c->composer_id, caret, anchor, input_->hasFocus());
}

// Watches two widgets: the thread viewport, for resizes only, and the input, for focus changes and
// keys. It returns true only for a key press the model consumed; in the other cases the widget
// still handles the event itself.
bool CommentsPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == threads_->viewport()) {
        if (event->type() == QEvent::Resize) fill_view();
        return false;
    }
    if (watched != input_) return QWidget::eventFilter(watched, event);
    const auto& c = model_.composer();
    if (!c) return false;
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
        const QString text = input_->toPlainText();
        // The focus flag is taken from the type of the event, which says directly whether the
        // focus comes or goes.
        model_.comment_input_event(c->composer_id, utf8_offset(text, input_->textCursor().position()),
                                   utf8_offset(text, input_->textCursor().anchor()), event->type() == QEvent::FocusIn);
        return false;
    }
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const auto name = key_of(key->key());
    if (!name) return false;
    editor::KeyPress press;
    press.key = *name;
    const Qt::KeyboardModifiers mods = key->modifiers();
    press.control = mods.testFlag(Qt::ControlModifier);
    press.alt = mods.testFlag(Qt::AltModifier);
    // Qt delivers Shift+Tab as Key_Backtab, which key_of() has already turned into "tab". Setting
    // shift for it here lets the model tell the two directions apart.
    press.shift = mods.testFlag(Qt::ShiftModifier) || key->key() == Qt::Key_Backtab;
    press.platform = mods.testFlag(Qt::MetaModifier);
    // The model's view of the input is brought up to date first.
    model_.comment_input_composing(c->composer_id, input_->composing());
    if (event->type() == QEvent::ShortcutOverride) {
        // Decided with the KeyPress that follows; claimed here so that no
        // shortcut takes the key.
        const ComposerKey action = composer_key(press, c->suggestions.has_value(), input_->composing(), c->job_running);
        // Accepting a ShortcutOverride makes Qt deliver the key to the input as an ordinary
        // KeyPress instead of running a shortcut. Nothing is carried out yet, so the key does not
        // act twice.
        if (action != ComposerKey::PassOn) event->accept();
        return false;
    }
    // True stops the key here. On false the input handles it as usual, for instance by moving the
    // caret or breaking the line.
    return model_.comment_input_key(c->composer_id, press);
}

// A new composer has to be taken over first, since the steps after it compare the input's revision
// and the scroll request with the values stored there. The editor and the posting right are asked
// for once and shared by the steps that need them.
void CommentsPanel::refresh() {
    const auto& composer = model_.composer();
    if (!model_.panel_shown() || !composer) {
        // Forgetting the id makes the next visible refresh treat the composer as new, even if it
        // is the same one: its text is put in again and the panel fades in.
        composer_id_.reset();
        return;
    }
    const CommentComposer& c = *composer;
    if (composer_id_ != c.composer_id) take_new_composer(c);
    editor::Editor* editor = model_.current_note_editor();
    refresh_header(c, editor);
    const bool posting = model_.posting_allowed();
    refresh_threads(c, editor, posting);
    // Without the right to post, the whole input area is hidden and refresh_composer() is skipped,
    // so a focus request is not taken then either.
    composer_area_->setVisible(posting);
    if (posting) refresh_composer(c);
}

// Returns true only if the change can be drawn entirely within the input area. The ids differ
// while refresh() has not yet taken over the current composer; drawing then would mix its state
// with the text of the one before.
bool CommentsPanel::draw_input() {
    const auto& c = model_.composer();
    if (!c || !isVisible() || !model_.panel_shown() || composer_id_ != c->composer_id || !model_.posting_allowed())
        return false;
    refresh_composer(*c);
    return true;
}

// A new composer: its text replaces the input's and the panel fades in.
void CommentsPanel::take_new_composer(const CommentComposer& c) {
    composer_id_ = c.composer_id;
    // Counting this revision as taken keeps refresh_composer() from putting the same text in a
    // second time.
    input_revision_ = c.input.revision;
    scroll_request_ = c.scroll_request;
    taking_text_ = true;
    input_->setPlainText(to_qstring(c.input.text));
    taking_text_ = false;
    // The rows stay when the new composer shows the same threads (the
    // same note opened again): they are made only from what they show.
    // The panel fades in once for each new composer.
    auto* effect = new QGraphicsOpacityEffect(this);
    // Installing an effect deletes the one before it. The animation is a child of its effect, so a
    // fade still running ends with it and two fades never overlap.
    setGraphicsEffect(effect);
    auto* fade = new QPropertyAnimation(effect, "opacity", effect);
    fade->setDuration(145);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    // Removing the effect lets the panel paint directly again, and deletes the finished animation
    // along with its parent.
    connect(fade, &QPropertyAnimation::finished, this, [this] { setGraphicsEffect(nullptr); });
    fade->start();
}

// The placeholder, the source tabs of a hosted note, the line filter, the
// guest's refresh button and the error.
void CommentsPanel::refresh_header(const CommentComposer& c, editor::Editor* editor) {
    const QString placeholder =
        tr_key(c.target.source == CommentSource::Local ? "comments.local_placeholder" : "comments.shared_placeholder");
    if (input_->placeholderText() != placeholder) {
        input_->setPlaceholderText(placeholder);
        input_->setAccessibleName(placeholder);
        input_->fit_rows();
    }
    const bool shared = model_.selected_note_is_shared();
    tabs_->setVisible(shared);
    if (shared) {
        sharing_tab_->setChecked(c.target.source == CommentSource::Host);
        mine_tab_->setChecked(c.target.source == CommentSource::Local);
        set_accessible_selected(sharing_tab_, c.target.source == CommentSource::Host);
        set_accessible_selected(mine_tab_, c.target.source == CommentSource::Local);
    }
    // The line number can only be worked out by an editor, so without one the filter's label and
    // its "all" button stay hidden even if an anchor is set.
    const bool line_shown = c.anchor.has_value() && editor != nullptr;
    const bool guest = c.target.source == CommentSource::Guest;
    // The header holds the line filter and the guest's refresh button, and is hidden when neither
    // applies.
    header_->setVisible(line_shown || guest);
    line_label_->setVisible(line_shown);
    all_lines_->setVisible(line_shown);
    if (line_shown) {
        const std::uint64_t number = editor->absolute_line_number(c.anchor->first, c.anchor->second);
        line_label_->setText(to_qstring(translate_with("collaboration.line", {{"0", std::to_string(number)}})));
    }
    refresh_->setVisible(guest);
    refresh_->setEnabled(!c.job_running);
    error_->setVisible(c.error_text.has_value());
    if (c.error_text) set_outside_label(*error_, *c.error_text, OutsideForm::lines);
}

// The threads: their order is found again only when the comments or the
// line filter changed.
void CommentsPanel::refresh_threads(const CommentComposer& c, editor::Editor* editor, bool posting) {
    // Stands for "the rows may be out of date": set when the comments differ, and also when only
    // the line filter changed, as that gives a new order.
    bool comments_changed = false;
    std::vector<Comment> previous;
    if (!threads_known_ || c.shown_comments != shown_) {
        // The entries of views_ still index the comments as they were at the last refresh. That
        // list is kept here so that update_rows() can look up what each existing row was made
        // from.
        previous = std::move(shown_);
        shown_ = c.shown_comments;
        comments_changed = true;
    } else {
        previous = shown_;
    }
    if (comments_changed || c.anchor != threads_anchor_) {
        threads_anchor_ = c.anchor;
        threads_order_.clear();
        // build_thread_list() gives pointers into shown_. They are stored as indexes, which do not
        // dangle when the vector is replaced at a later refresh.
        for (const ThreadRow& r : build_thread_list(shown_, threads_anchor_))
            threads_order_.emplace_back(static_cast<std::size_t>(r.comment - shown_.data()), r.depth);
        threads_known_ = true;
        comments_changed = true;
    }
    // The first line of every block, counted once for all jump labels.
    std::vector<std::uint64_t> block_starts;
    auto line_number = [&](std::uint64_t block, std::uint64_t line) -> std::uint64_t {
        if (block_starts.empty()) {
            const auto& blocks = editor->blocks();
            block_starts.reserve(blocks.size() + 1);
            block_starts.push_back(1);
            for (const auto& b : blocks) block_starts.push_back(block_starts.back() + block_line_count(b.block));
        }
        return block_starts[std::min<std::uint64_t>(block, block_starts.size() - 1)] + line;
    };
    std::vector<CommentRowView> views;
    views.reserve(threads_order_.size());
    for (const auto& [index, depth] : threads_order_) {
        const Comment& comment = shown_[index];
        CommentRowView v;
        v.index = index;
        v.depth = depth;
        // Only a top comment tied to a block gets a jump button. Without an editor the value is 0,
        // which no real line has, and make_row() then uses a label without a number; no value at
        // all means no button.
        if (depth == 0 && comment.block_index)
            v.jump_line = editor != nullptr ? line_number(*comment.block_index, comment.line_index.value_or(0)) : 0;
        v.focused = c.focus_comment == comment.id;
        v.reply = posting;
        v.resolve = depth == 0 && model_.may_resolve(comment);
        v.busy = c.job_running;
        views.push_back(v);
    }
    empty_->setVisible(views.empty());
    // An empty list during a job is shown as still loading, not as a note without comments.
    if (views.empty()) empty_->setText(tr_key(c.job_running ? "collaboration.loading_comments" : "collaboration.no_comments_yet"));
    if (comments_changed || views != views_) {
        // update_rows() gets a copy, so the views are still whole for show_rows() if it refuses.
        if (!update_rows(previous, views)) show_rows(std::move(views));
    }
    // Comes last, as it looks for the wanted comment in the views_ just brought up to date.
    apply_scroll();
}

// Tries to keep the existing rows, and returns false before changing anything if they have to be
// made anew. Each made row must still show an equal comment at the same depth. With 6 rows made of
// 12, a comment added at the end passes, while one inserted at the third place shifts the rows
// below it and fails.
bool CommentsPanel::update_rows(const std::vector<Comment>& previous, std::vector<CommentRowView> rows) {
    // Views cleared (the language changed: every row's texts are made
    // again) or fewer rows than made.
    if (views_.size() < rows_.size() || rows.size() < rows_.size()) return false;
    // The positions of rows to replace, in ascending order. Up to 8 are always replaced one by
    // one; beyond that only if they are at most half of the rows. So 9 of 20 are replaced singly,
    // while 9 of 16 (18 > 16) lead to a full rebuild.
    std::vector<std::size_t> made_again;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const CommentRowView& was = views_[i];
        const CommentRowView& now = rows[i];
        if (was.index >= previous.size() || !(previous[was.index] == shown_[now.index]) || was.depth != now.depth)
            return false;
        // A copy with the old index and busy state, so that these two do not count as differences.
        // The index may move while the comment is equal, and the busy state needs no new row,
        // since the loop below sets it on the buttons.
        CommentRowView busy_aside = now;
        busy_aside.index = was.index;
        busy_aside.busy = was.busy;
        if (busy_aside != was) made_again.push_back(i);
    }
    // Rows made again alone: a few per post (the comment that had the
    // focus and the one that takes it), never every row.
    if (made_again.size() > 8 && made_again.size() * 2 > rows_.size()) return false;
    // Past the last refusal: from here on views_ describes the new state, and each row has to be
    // brought in line with it.
    views_ = std::move(rows);
    std::size_t again = 0;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (again < made_again.size() && made_again[again] == i) {
            ++again;
            QWidget* old = rows_[i];
            const int place = list_layout_->indexOf(old);
            // made_height_ is the sum over the rows in rows_, so the old row's share is taken off
            // and the new row's added. A width of 0 means nothing has been measured yet, and
            // fill_view() will count all rows itself.
            if (heights_width_ > 0) made_height_ -= row_height(old);
            QWidget* row = make_row(views_[i]);
            list_layout_->insertWidget(place, row);
            rows_[i] = row;
            if (heights_width_ > 0) made_height_ += row_height(row);
            // The keyboard's focus stays on the same button of the row.
            if (QWidget* focus = QApplication::focusWidget(); focus != nullptr && old->isAncestorOf(focus)) {
                // Buttons are matched by object name, because the old row and the new one share no
                // widgets. If the new row lacks that button, the focus is not moved here.
                for (QPushButton* button : row->findChildren<QPushButton*>())
                    if (button->objectName() == focus->objectName()) {
                        button->setFocus(Qt::OtherFocusReason);
                        break;
                    }
            }
            // Hidden only after the focus has moved, since Qt passes the focus elsewhere when the
            // widget holding it is hidden. Deletion waits for the event loop, so a button of this
            // row whose click led here outlives its own signal.
            old->hide();
            old->deleteLater();
            chain_row(i);
            continue;
        }
        // Only the buttons' state follows a job that starts or ends.
        for (QPushButton* button : rows_[i]->findChildren<QPushButton*>())
            if (button->objectName() == QLatin1String("reply") || button->objectName() == QLatin1String("resolve"))
                button->setEnabled(!views_[i].busy);
    }
    // The last row may just have been replaced, and the button last_control_ pointed to with it.
    // Rows made next are chained to this pointer.
    if (!rows_.empty()) {
        const QList<QPushButton*> controls = rows_.back()->findChildren<QPushButton*>();
        if (!controls.isEmpty()) last_control_ = controls.back();
    }
    make_more_rows(rows_up_to_focus());
    fill_view();
    return true;
}

// Puts the buttons of a replaced row back in their place in the tab order. They are linked after
// the last button of the nearest row above that has any, or after the refresh button if there is
// none, and the next row below with buttons is linked after them. Rows without buttons are skipped
// both ways.
void CommentsPanel::chain_row(std::size_t at) {
    const QList<QPushButton*> controls = rows_[at]->findChildren<QPushButton*>();
    if (controls.isEmpty()) return;
    QWidget* before = refresh_;
    // Counts down from the row above: for row 3 it visits 2, 1 and 0, and for row 0 none.
    for (std::size_t i = at; i-- > 0;) {
        const QList<QPushButton*> above = rows_[i]->findChildren<QPushButton*>();
        if (!above.isEmpty()) {
            before = above.back();
            break;
        }
    }
    for (QPushButton* control : controls) {
        QWidget::setTabOrder(before, control);
        before = control;
    }
    for (std::size_t i = at + 1; i < rows_.size(); ++i) {
        const QList<QPushButton*> below = rows_[i]->findChildren<QPushButton*>();
        if (!below.isEmpty()) {
            QWidget::setTabOrder(before, below.front());
            break;
        }
    }
}

// The reply banner, the input, "post-comment" and the suggestion list.
void CommentsPanel::refresh_composer(const CommentComposer& c) {
    // Stays null if the comment being answered is no longer among those shown; the banner is then
    // hidden.
    const Comment* replied = nullptr;
    if (c.reply_to) {
        for (const Comment& comment : c.shown_comments)
            if (comment.id == *c.reply_to) replied = &comment;
    }
    banner_->setVisible(replied != nullptr);
    if (replied != nullptr)
        banner_text_->setText(to_qstring(translate_with("collaboration.reply_to", {{"0", outside_part(replied->author_name)}})));
    input_->setEnabled(!c.job_running);
    if (c.input.revision != input_revision_) {
        // The model changed the text (an accepted word, a line break, a post).
        input_revision_ = c.input.revision;
        // The revision is recorded before the text is set and reported. If the report below leads
        // back here through draw_input(), the revisions already match and the text is not put in
        // again.
        taking_text_ = true;
        const QString text = to_qstring(c.input.text);
        input_->setPlainText(text);
        QTextCursor cursor = input_->textCursor();
        // setPlainText() leaves the caret at the start. The model's byte offset is turned back
        // into Qt's UTF-16 position.
        cursor.setPosition(utf16_offset(c.input.text, c.input.caret));
        input_->setTextCursor(cursor);
        taking_text_ = false;
        // The signals were ignored while the text was set, so the model is told of it once, with
        // the text and the caret together. This can change the composer, which is why it is looked
        // up again afterwards.
        model_.comment_input_changed(c.composer_id, c.input.text, c.input.caret);
        if (!model_.composer()) return;
    }
    const auto& now = *model_.composer();
    // Text made up only of white space, such as a single line break, does not enable posting.
    post_->setEnabled(!now.job_running && !trim_unicode_white_space(now.input.text).empty());
    if (now.suggestions) {
        popup_->set_width_limit(composer_area_->width());
        popup_->update_list(*now.suggestions);
        popup_->show();
    } else {
        popup_->hide();
    }
    // A disabled input (a job runs) takes the focus once it is enabled.
    if (now.focus_requested && input_->isEnabled()) {
        input_->setFocus(Qt::OtherFocusReason);
        // The request is cleared only once the input has really been given the focus. While the
        // input is disabled it stays pending for a later refresh.
        model_.focus_taken();
    }
}

// Throws away every row and starts over with new views. As in update_rows(), the old rows are
// deleted later; being hidden, they take no room in the layout until then.
void CommentsPanel::show_rows(std::vector<CommentRowView> rows) {
    for (QWidget* row : rows_) {
        row->hide();
        row->deleteLater();
    }
    rows_.clear();
    // The buttons of the old rows are going, so the tab order starts again from the refresh
    // button.
    last_control_ = nullptr;
    made_height_ = 0;
    views_ = std::move(rows);
    make_more_rows(rows_up_to_focus());
    fill_view();
}

void CommentsPanel::fill_view() {
    // With every view already made into a row, there is nothing to add.
    if (rows_.size() >= views_.size()) return;
    // The rows' heights at the viewport's width, as the list will lay them
    // out; until a screen below what is in view is covered.
    const QWidget* viewport = threads_->viewport();
    const int width = std::max(1, viewport->width());
    // The height to be covered, measured from the top of the list. Scrolled to 300 in a viewport
    // 400 high, it is 300 + 2 * 400 = 1100: the part above, the screen in view and one more below.
    const int wanted = threads_->verticalScrollBar()->value() + (kViewsAhead + 1) * std::max(1, viewport->height());
    // Wrapped text makes heights depend on the width, so a sum taken at another width is of no use
    // and every row is measured again.
    if (width != heights_width_) {
        heights_width_ = width;
        made_height_ = 0;
        for (QWidget* row : rows_) made_height_ += row_height(row);
    }
    while (rows_.size() < views_.size() && made_height_ < wanted) make_more_rows(rows_.size() + kRowPage);
}

int CommentsPanel::row_height(QWidget* row) const {
    // The rows made lately are shown only by the next turn of the event
    // loop: their own heights count, not the list's.
    const int width = heights_width_;
    // A row whose layout wraps is asked for its height at this width, any other for its preferred
    // height. The spacing is added because the list puts it between rows: a row of 52 counts as
    // 58.
    return (row->hasHeightForWidth() ? row->heightForWidth(width) : row->sizeHint().height()) + list_layout_->spacing();
}

std::size_t CommentsPanel::rows_up_to_focus() const {
    // The rows up to the comment the composer gives the focus to are made,
    // so that it can take it.
    std::size_t wanted = 0;
    if (const auto& c = model_.composer(); c && c->focus_comment) {
        for (std::size_t i = 0; i < views_.size(); ++i)
            if (shown_[views_[i].index].id == *c->focus_comment) wanted = std::max(wanted, i + 1);
    }
    // This is a count, not an index: a focused comment at index 7 gives 8. Without one, or if it
    // is not in the views, the result is 0 and no row is made on its account.
    return wanted;
}

void CommentsPanel::make_more_rows(std::size_t up_to) {
    // Callers may ask for more than there is, as fill_view() does with its fixed step. A number
    // below what is already made adds nothing and removes nothing.
    up_to = std::min(up_to, views_.size());
    // Before the stretch at the end.
    while (rows_.size() < up_to) {
        QWidget* row = make_row(views_[rows_.size()]);
        list_layout_->insertWidget(list_layout_->count() - 1, row);
        rows_.push_back(row);
        if (heights_width_ > 0) made_height_ += row_height(row);
        // Its controls come after those of the row above (or after the
        // header's, for the first row), wherever the row was made.
        for (QPushButton* control : row->findChildren<QPushButton*>()) {
            // Qt would otherwise order the buttons by when they were created, and rows are made at
            // different times.
            QWidget::setTabOrder(last_control_ != nullptr ? last_control_ : refresh_, control);
            last_control_ = control;
        }
    }
}

// Builds the widget for one view but leaves it to the caller to put it in the layout, in rows_ and
// in the tab order. What it shows comes from the view and its comment alone, which is what allows
// update_rows() to decide by comparing those whether a row can stay.
QWidget* CommentsPanel::make_row(const CommentRowView& v) {
    const Comment& comment = shown_[v.index];
    auto* row = new QFrame(list_);
    row->setObjectName(QStringLiteral("comment:") + to_qstring(comment.id.to_string()));
    row->setAccessibleName(outside_text(comment.author_name) + QStringLiteral(": ") +
                           outside_text(comment.body, OutsideForm::lines));
    set_accessible_role(row, QAccessible::ListItem);
    if (v.focused) set_tone(row, Tone::AccentFill);
    auto* outer = new QHBoxLayout(row);
    outer->setContentsMargins(thread_row_indent(v.depth), 4, 4, 4);
    outer->setSpacing(6);
    if (v.depth > 0) {
        auto* rule = new QFrame(row);
        rule->setFrameShape(QFrame::VLine);
        rule->setFixedWidth(1);
        outer->addWidget(rule);
    }
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    // The author's name stands whole on its own line (wrapped in a narrow
    // panel: a name cut to "Device 490666…" no longer says who wrote); the
    // badge and the jump button wrap onto more lines under it.
    auto* author = new WrapLabel(row);
    author->setObjectName(QStringLiteral("comment-author"));
    set_outside_label(*author, comment.author_name);
    author->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QFont bold = author->font();
    bold.setWeight(QFont::DemiBold);
    author->setFont(bold);
    column->addWidget(author);
    auto* head_line = new QWidget(row);
    head_line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* head = new FlowLayout(head_line, 6);
    head->setContentsMargins(0, 0, 0, 0);
    if (v.depth == 0 && comment.resolved) {
        auto* badge = new QLabel(tr_key("collaboration.resolved"), head_line);
        badge->setObjectName(QStringLiteral("comment-resolved"));
        badge->setProperty("muted", true);
        set_tone(badge, Tone::Muted);
        head->addWidget(badge);
    }
    if (v.jump_line) {
        auto* jump = small_button("jump-comment-block", head_line);
        set_label(jump, to_qstring(*v.jump_line > 0 ? translate_with("collaboration.line_2",
                                                                     {{"number", std::to_string(*v.jump_line)}})
                                                    : std::string(translate("collaboration.jump_to_line"))));
        // The block is present here, since refresh_threads() sets jump_line only for a comment
        // that has one. Block and line are copied for the click handler, because shown_ may be
        // replaced while the row lives on.
        const std::uint64_t block = *comment.block_index;
        const std::uint64_t line = comment.line_index.value_or(0);
        connect(jump, &QPushButton::clicked, this, [this, block, line] { model_.jump_to_comment_line(block, line); });
        head->addWidget(jump);
    }
    if (head->count() > 0) {
        column->addWidget(head_line);
    } else {
        // An empty line would still take up the column's spacing. It is not in any layout yet and
        // can be deleted at once.
        delete head_line;
    }
    auto* body = new MentionText(row);
    body->set_text(comment.body);
    column->addWidget(body);
    if (v.reply || v.resolve) {
        auto* action_line = new QWidget(row);
        action_line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        auto* actions = new FlowLayout(action_line, 6);
        actions->setContentsMargins(0, 0, 0, 0);
        if (v.reply) {
            auto* reply = small_button("reply", action_line);
            set_label(reply, tr_key("collaboration.reply"));
            reply->setEnabled(!v.busy);
            const Uuid id = comment.id;
            connect(reply, &QPushButton::clicked, this, [this, id] { model_.reply_to(id); });
            actions->addWidget(reply);
        }
        if (v.resolve) {
            auto* resolve = small_button("resolve", action_line);
            set_label(resolve, tr_key(comment.resolved ? "collaboration.reopen" : "collaboration.resolve"));
            resolve->setEnabled(!v.busy);
            const Uuid id = comment.id;
            // Fixed together with the label from the same comment, so a click asks for the state
            // the button names, not for a switch of whatever state holds by then.
            const bool to = !comment.resolved;
            connect(resolve, &QPushButton::clicked, this,
                    [this, id, to] { model_.start_comment_job({CommentJob::Resolve{id, to}}); });
            actions->addWidget(resolve);
        }
        column->addWidget(action_line);
    }
    outer->addLayout(column, 1);
    return row;
}

void CommentsPanel::apply_scroll() {
    const auto& c = model_.composer();
    // Requests are told apart by their number, not by their target, so asking for the same comment
    // twice scrolls twice, while a plain refresh does not disturb the user's position.
    if (!c || c->scroll_request == scroll_request_) return;
    // Marked as done before the search: a request for a comment that is not in the views is
    // dropped, not tried again at each refresh.
    scroll_request_ = c->scroll_request;
    if (!c->scroll_to) {
        threads_->verticalScrollBar()->setValue(0);
        return;
    }
    for (std::size_t i = 0; i < views_.size(); ++i) {
        if (shown_[views_[i].index].id != *c->scroll_to) continue;
        // The wanted row may lie far below those made so far, so all rows up to it are made first;
        // rows_[i] exists only after that.
        make_more_rows(i + 1);
        QWidget* row = rows_[i];
        // Once laid out.
        QTimer::singleShot(0, this, [this, row = QPointer<QWidget>(row)] {
            if (row) threads_->ensureWidgetVisible(row, 0, 8);
        });
        return;
    }
}

}  // namespace dovu::ui
