#include "ui/comments/comments_model.hpp"

#include <algorithm>
#include <map>

#include "editor/editor.hpp"
#include "i18n/i18n.hpp"
#include "platform/random.hpp"
#include "records/connection.hpp"
#include "sharing/collaboration/comments.hpp"
#include "sharing/collaboration/inbox.hpp"
#include "sharing/host_local.hpp"
#include "sharing/shared_folder.hpp"
#include "ui/hosting/sharing_state.hpp"

namespace dovu::ui {

namespace {

CommentJobOutcome failed(Error error) { return {CommentJobOutcome::Failed{std::move(error)}}; }

const Comment* find_comment(const std::vector<Comment>& comments, const Uuid& id) {
    auto found = std::find_if(comments.begin(), comments.end(), [&](const Comment& c) { return c.id == id; });
    return found == comments.end() ? nullptr : &*found;
}

// The load of an OpenNotification continued: the notification's comment
// must be among the loaded ones; `mark` marks it read (none: nothing to mark).
CommentJobOutcome opened(const Notification& n, std::vector<Comment> comments,
                         const std::function<Status()>& mark) {
    if (find_comment(comments, n.comment_id) == nullptr)
        return failed(Error(std::string(translate("collaboration.could_not_find_the_comment_linked_to_this"))));
    CommentJobOutcome::Opened out{n, std::move(comments), std::nullopt};
    if (!n.read && mark) {
        if (Status marked = mark(); !marked) out.read_error = std::move(marked.error());
    }
    return {std::move(out)};
}

Result<std::vector<Comment>> list_comments(sharing::CollaborationStore& store, const Uuid& note_id,
                                           const Document& document, sharing::CommentListMemo* memo) {
    return memo != nullptr ? memo->list(store, note_id, document) : sharing::list_note_comments(store, note_id, document);
}

// What the person wrote themselves reads "Me", on the host's notes as on
// local ones. The name is looked up once for all of their comments.
Result<std::vector<Comment>> own_comments_named(Result<std::vector<Comment>> listed) {
    if (!listed) return listed;
    const Comment* named = nullptr;
    for (Comment& c : *listed) {
        if (!c.author_id.is_nil()) continue;
        if (named == nullptr) {
            c = sharing::local_author_name(std::move(c));
            named = &c;
        } else {
            c.author_name = named->author_name;
        }
    }
    return listed;
}

Result<std::vector<Comment>> load_local(sharing::CollaborationStore& local, const Note& note,
                                        sharing::CommentListMemo* memo) {
    return own_comments_named(list_comments(local, note.id, note.document.unpack(), memo));
}

Result<std::vector<Comment>> load_hosted(const HostedComments& host, const std::vector<Note>& notes,
                                         const Uuid& note_id, sharing::CommentListMemo* memo) {
    auto shared = sharing::ensure_note_in_shared_folder(notes, host.shared_folder, note_id);
    if (!shared) return std::unexpected(std::move(shared.error()));
    return own_comments_named(list_comments(*host.store, note_id, shared->note->document.unpack(), memo));
}

}  // namespace

// ---- The three places ----------------------------------------------------------------

CommentJobOutcome run_local_comment_job(sharing::CollaborationStore& local, const Note& note, const CommentJob& job,
                                        sharing::CommentListMemo* memo) {
    return std::visit(
        [&](const auto& j) -> CommentJobOutcome {
            using J = std::decay_t<decltype(j)>;
            if constexpr (std::is_same_v<J, CommentJob::Load>) {
                auto listed = load_local(local, note, memo);
                if (!listed) return failed(std::move(listed.error()));
                return {CommentJobOutcome::Loaded{std::move(*listed)}};
            } else if constexpr (std::is_same_v<J, CommentJob::Add>) {
                auto added = sharing::add_local_comment(local, note, j.anchor, j.parent_id, j.body);
                if (!added) return failed(std::move(added.error()));
                return {CommentJobOutcome::Added{std::move(*added)}};
            } else if constexpr (std::is_same_v<J, CommentJob::Resolve>) {
                Status set = sharing::set_comment_resolved(local, Uuid::nil(), note.id, j.comment_id, j.resolved);
                if (!set) return failed(std::move(set.error()));
                return {CommentJobOutcome::Resolved{j.comment_id, j.resolved}};
            } else {
                auto listed = load_local(local, note, memo);
                if (!listed) return failed(std::move(listed.error()));
                // The local inbox keeps no read marks.
                return opened(j.notification, std::move(*listed), {});
            }
        },
        job.value);
}

CommentJobOutcome run_host_comment_job(const HostedComments& host, const std::vector<Note>& notes,
                                       const Uuid& note_id, const CommentJob& job, sharing::CommentListMemo* memo) {
    return std::visit(
        [&](const auto& j) -> CommentJobOutcome {
            using J = std::decay_t<decltype(j)>;
            if constexpr (std::is_same_v<J, CommentJob::Load>) {
                auto listed = load_hosted(host, notes, note_id, memo);
                if (!listed) return failed(std::move(listed.error()));
                return {CommentJobOutcome::Loaded{std::move(*listed)}};
            } else if constexpr (std::is_same_v<J, CommentJob::Add>) {
                std::optional<std::uint64_t> block, line;
                if (j.anchor) {
                    block = j.anchor->first;
                    line = j.anchor->second;
                }
                auto added = sharing::add_host_comment(host.shared_folder, *host.store, notes, note_id, block, line,
                                                       j.parent_id, j.body);
                if (!added) return failed(std::move(added.error()));
                return {CommentJobOutcome::Added{sharing::local_author_name(std::move(*added))}};
            } else if constexpr (std::is_same_v<J, CommentJob::Resolve>) {
                auto shared = sharing::ensure_note_in_shared_folder(notes, host.shared_folder, note_id);
                if (!shared) return failed(std::move(shared.error()));
                Status set = sharing::set_comment_resolved(*host.store, sharing::kHostMemberId, note_id, j.comment_id,
                                                           j.resolved);
                if (!set) return failed(std::move(set.error()));
                return {CommentJobOutcome::Resolved{j.comment_id, j.resolved}};
            } else {
                auto listed = load_hosted(host, notes, note_id, memo);
                if (!listed) return failed(std::move(listed.error()));
                const Uuid entry = j.notification.id;
                return opened(j.notification, std::move(*listed),
                              [&] { return sharing::mark_read(*host.store, sharing::kHostMemberId, entry); });
            }
        },
        job.value);
}

CommentJobOutcome run_guest_comment_job(const sharing::GuestTransport& send, const Uuid& note_id,
                                        const CommentJob& job) {
    return std::visit(
        [&](const auto& j) -> CommentJobOutcome {
            using J = std::decay_t<decltype(j)>;
            if constexpr (std::is_same_v<J, CommentJob::Load>) {
                auto listed = sharing::request_comments(send, note_id);
                if (!listed) return failed(std::move(listed.error()));
                return {CommentJobOutcome::Loaded{std::move(*listed)}};
            } else if constexpr (std::is_same_v<J, CommentJob::Add>) {
                std::optional<std::uint64_t> block, line;
                if (j.anchor) {
                    block = j.anchor->first;
                    line = j.anchor->second;
                }
                auto added = sharing::request_add_comment(send, note_id, block, line, j.parent_id, j.body,
                                                          j.expected_revision);
                if (!added) return failed(std::move(added.error()));
                return {CommentJobOutcome::Added{std::move(*added)}};
            } else if constexpr (std::is_same_v<J, CommentJob::Resolve>) {
                Status set = sharing::request_resolve_comment(send, note_id, j.comment_id, j.resolved);
                if (!set) return failed(std::move(set.error()));
                return {CommentJobOutcome::Resolved{j.comment_id, j.resolved}};
            } else {
                auto listed = sharing::request_comments(send, note_id);
                if (!listed) return failed(std::move(listed.error()));
                const Uuid entry = j.notification.id;
                return opened(j.notification, std::move(*listed),
                              [&] { return sharing::request_mark_notification_read(send, entry); });
            }
        },
        job.value);
}

// ---- The model -------------------------------------------------------------------------

CommentsModel::CommentsModel(CommentsContext context) : context_(std::move(context)) {}

void CommentsModel::notify() const {
    if (notice_depth_ > 0) {
        notice_pending_ = true;
        return;
    }
    if (context_.notify) context_.notify();
}

void CommentsModel::notify_input() const {
    // Within an operation the window is told at its end anyway.
    if (notice_depth_ > 0 || !input_drawer_ || !input_drawer_()) notify();
}

CommentsModel::OneNotice::~OneNotice() {
    // The window may call back into the model while it draws: by then this
    // operation is over.
    if (--model_.notice_depth_ > 0 || !model_.notice_pending_) return;
    model_.notice_pending_ = false;
    model_.notify();
}

bool CommentsModel::panel_shown() const {
    if (!panel_open_ || !composer_) return false;
    const auto target = current_target();
    return target && *target == composer_->target;
}

bool CommentsModel::selected_note_is_shared() const {
    const auto selected = context_.selected_note ? context_.selected_note() : std::nullopt;
    if (!selected || !context_.hosted || context_.store == nullptr) return false;
    const auto hosted = context_.hosted();
    if (!hosted) return false;
    const Note* note = note_by_id(*context_.store, *selected);
    return note != nullptr && note_is_in_shared_folder(*note, hosted->shared_folder);
}

std::optional<CommentTarget> CommentsModel::current_target() const {
    CommentTargetInput input;
    if (context_.open_shared_note) input.shared_note = context_.open_shared_note();
    const GuestSession* guest = context_.guest_session ? context_.guest_session() : nullptr;
    input.joined = guest != nullptr;
    input.supports_collaboration = guest != nullptr && guest->directory.supports_collaboration;
    if (!input.shared_note) {
        input.selected_note = context_.selected_note ? context_.selected_note() : std::nullopt;
        input.selected_note_is_shared = selected_note_is_shared();
    }
    input.my_comments_note = my_comments_note_;
    return comment_target_for(input);
}

editor::Editor* CommentsModel::current_note_editor() const {
    const bool shared_open = context_.open_shared_note && context_.open_shared_note().has_value();
    if (shared_open && context_.shared_note_editor) {
        if (editor::Editor* editor = context_.shared_note_editor()) return editor;
    }
    if (context_.selected_note && context_.selected_note() && context_.selected_editor) return context_.selected_editor();
    return nullptr;
}

bool CommentsModel::posting_allowed() const {
    if (!composer_) return false;
    if (composer_->target.source != CommentSource::Guest) return true;
    const GuestSession* guest = context_.guest_session ? context_.guest_session() : nullptr;
    return guest != nullptr && guest->member && guest->member->permissions.edit;
}

bool CommentsModel::may_resolve(const Comment& comment) const {
    if (comment.parent_id || !posting_allowed()) return false;
    if (composer_->target.source != CommentSource::Guest) return true;
    // A guest resolves only the threads it started.
    const GuestSession* guest = context_.guest_session();
    return guest->member->id == comment.author_id;
}

bool CommentsModel::line_save_blocked() const {
    const bool shared_open = context_.open_shared_note && context_.open_shared_note().has_value();
    if (shared_open && context_.shared_note_unsaved && context_.shared_note_unsaved()) return true;
    return context_.save_failed && context_.save_failed();
}

std::optional<Block> CommentsModel::current_anchor_block(const CommentAnchor& anchor) const {
    editor::Editor* editor = current_note_editor();
    if (editor == nullptr || anchor.first >= editor->blocks().size()) return std::nullopt;
    return block_at_anchor({editor->blocks()[anchor.first].block}, {0, anchor.second});
}

void CommentsModel::request_scroll(std::optional<Uuid> to) {
    if (!composer_) return;
    composer_->scroll_to = std::move(to);
    ++composer_->scroll_request;
}

// ---- Jobs ------------------------------------------------------------------------------

void CommentsModel::start_comment_job(CommentJob job) {
    const OneNotice notice(*this);
    const auto target = current_target();
    if (!target || !composer_ || composer_->target != *target || composer_->job_running) return;
    composer_->job_running = true;
    pending_load_.reset();
    composer_->error_text.reset();
    if (target->source == CommentSource::Guest) {
        start_guest_job(*target, std::move(job));
    } else {
        run_now(*target, std::move(job));
    }
    notify();
}

namespace {

// What a local comment job says when its note is no longer in the store.
Error missing_local_note(const CommentJob& job) {
    return std::visit(
        [](const auto& kind) {
            using Kind = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, CommentJob::Add>) {
                return Error(std::string(translate("sharing.could_not_add_the_comment")));
            } else if constexpr (std::is_same_v<Kind, CommentJob::Resolve>) {
                return Error(std::string(translate("sharing.could_not_change_the_comment_resolution_status")));
            } else if constexpr (std::is_same_v<Kind, CommentJob::OpenNotification>) {
                return Error(std::string(translate("collaboration.could_not_find_the_note_linked_to_this")));
            } else {
                return Error(std::string(trim_unicode_white_space(
                    translate_with("collaboration.could_not_open_local_comments", {{"error", ""}}))));
            }
        },
        job.value);
}

}  // namespace

void CommentsModel::run_now(const CommentTarget& target, CommentJob job) {
    CommentJobOutcome outcome;
    if (target.source == CommentSource::Local) {
        const Note* note = context_.store ? note_by_id(*context_.store, target.note_id) : nullptr;
        Result<sharing::CollaborationStore>* local = context_.local ? context_.local() : nullptr;
        if (local == nullptr) {
            outcome = failed(Error(translate_with("collaboration.could_not_open_local_comments", {{"error", ""}})));
        } else if (!*local) {
            outcome = failed(Error(translate_with("collaboration.could_not_open_local_comments",
                                                  {{"error", local->error().one_line()}})));
        } else if (note == nullptr) {
            // The note went (deleted meanwhile): the job says what it could
            // not do; a local note is in no shared folder.
            outcome = failed(missing_local_note(job));
        } else {
            outcome = run_local_comment_job(**local, *note, job, &listed_);
        }
    } else {
        const auto hosted = context_.hosted ? context_.hosted() : std::nullopt;
        if (!hosted) {
            outcome = failed(Error(std::string(translate("sharing.this_note_is_outside_the_shared_folder"))));
        } else {
            outcome = run_host_comment_job(*hosted, context_.store->notes(), target.note_id, job, &listed_);
        }
    }
    apply_comment_job_outcome(composer_->composer_id, std::move(outcome));
}

void CommentsModel::start_guest_job(const CommentTarget& target, CommentJob job) {
    const GuestSession* guest = context_.guest_session ? context_.guest_session() : nullptr;
    const Uuid composer_id = composer_->composer_id;
    if (guest == nullptr || !context_.jobs || !context_.guest_transport) {
        apply_comment_job_outcome(composer_id, failed(Error(std::string(
                                                   translate("sharing.could_not_read_comments_on_the_shared_note")))));
        return;
    }
    sharing::GuestTransport send = context_.guest_transport(guest->connection);
    const Uuid note_id = target.note_id;
    context_.jobs->run<Result<CommentJobOutcome>>(
        job_slot_,
        [send = std::move(send), note_id, job = std::move(job)] {
            return Result<CommentJobOutcome>(run_guest_comment_job(send, note_id, job));
        },
        [this, composer_id](Result<CommentJobOutcome> outcome) {
            apply_comment_job_outcome(composer_id, outcome ? std::move(*outcome) : failed(std::move(outcome.error())));
        });
}

void CommentsModel::apply_comment_job_outcome(const Uuid& composer_id, CommentJobOutcome outcome) {
    if (!composer_ || composer_->composer_id != composer_id) return;
    const OneNotice notice(*this);
    CommentComposer& c = *composer_;
    c.job_running = false;
    bool opened_anchored = false;
    std::visit(
        [&](auto& o) {
            using O = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<O, CommentJobOutcome::Failed>) {
                c.error_text = o.error.one_line();
            } else if constexpr (std::is_same_v<O, CommentJobOutcome::Added>) {
                c.focus_comment = o.comment.id;
                c.shown_comments.push_back(std::move(o.comment));
                c.reply_to.reset();
                c.input.text.clear();
                c.input.caret = 0;
                c.suggestions.reset();
                ++c.input.revision;
            } else if constexpr (std::is_same_v<O, CommentJobOutcome::Resolved>) {
                for (Comment& comment : c.shown_comments) {
                    if (comment.id == o.comment_id) {
                        comment.resolved = o.resolved;
                        break;
                    }
                }
            } else if constexpr (std::is_same_v<O, CommentJobOutcome::Opened>) {
                const Notification& n = o.notification;
                c.focus_comment = n.comment_id;
                c.shown_comments = o.comments;
                const Comment* found = find_comment(c.shown_comments, n.comment_id);
                if (found != nullptr && found->block_index) {
                    c.anchor = CommentAnchor{*found->block_index, found->line_index.value_or(0)};
                    opened_anchored = true;
                } else {
                    c.anchor.reset();
                }
                if (o.read_error) {
                    c.error_text = o.read_error->one_line();
                } else if (c.target.source != CommentSource::Local && context_.inbox) {
                    if (std::vector<Notification>* list = context_.inbox(c.target.source)) {
                        for (Notification& entry : *list) {
                            if (entry.id == n.id) entry.read = true;
                        }
                    }
                }
            } else {
                c.shown_comments = std::move(o.comments);
            }
        },
        outcome.value);
    if (c.focus_comment) {
        const std::vector<ThreadRow> rows = build_thread_list(c.shown_comments, c.anchor);
        const Uuid focus = *c.focus_comment;
        if (std::any_of(rows.begin(), rows.end(), [&](const ThreadRow& r) { return r.comment->id == focus; }))
            request_scroll(focus);
    }
    const auto target = current_target();
    if (target && *target == c.target) {
        if (last_comments_ && last_comments_->first == c.target && last_comments_->second == c.shown_comments) {
            // The list the gutter shows already (a load that found what the
            // selection's refresh read): only the markers are drawn again.
            update_comment_markers();
        } else {
            apply_comments(c.target, c.shown_comments);
        }
        if (opened_anchored && composer_) {
            composer_->anchor_block = current_anchor_block(*composer_->anchor);
            jump_to_comment_line(composer_->anchor->first, composer_->anchor->second);
        }
        mark_mentions_on_anchor();
    }
    notify();
}

void CommentsModel::mark_mentions_on_anchor() {
    if (!composer_ || !composer_->anchor || !last_comments_ || last_comments_->first != composer_->target) return;
    const CommentSource source = composer_->target.source;
    if (source == CommentSource::Local || !context_.inbox || !context_.mark_inbox_read) return;
    const std::vector<Notification>* list = context_.inbox(source);
    if (list == nullptr) return;
    const CommentAnchor anchor = *composer_->anchor;
    std::vector<Uuid> ids;
    for (const Notification& n : *list) {
        if (n.read || n.kind != NotificationKind::CommentMention || n.note_id != composer_->target.note_id) continue;
        const Comment* c = find_comment(last_comments_->second, n.comment_id);
        if (c != nullptr && c->block_index == anchor.first && c->line_index.value_or(0) == anchor.second)
            ids.push_back(n.id);
    }
    if (!ids.empty()) context_.mark_inbox_read(source, std::move(ids));
}

void CommentsModel::refresh_comments() {
    if (editor::Editor* editor = current_note_editor()) {
        CompletionVocabulary words = mention_vocabulary();
        editor->suggestions().set_vocabulary(std::move(words.tags), std::move(words.handles));
    }
    update_comment_markers();
    const auto target = current_target();
    if (!target) return;
    switch (target->source) {
        case CommentSource::Host: {
            const auto hosted = context_.hosted ? context_.hosted() : std::nullopt;
            if (!hosted) return;
            auto listed = load_hosted(*hosted, context_.store->notes(), target->note_id, &listed_);
            if (listed) apply_comments(*target, std::move(*listed));
            return;
        }
        case CommentSource::Local: {
            Result<sharing::CollaborationStore>* local = context_.local ? context_.local() : nullptr;
            if (local == nullptr || !*local) return;
            const Note* note = note_by_id(*context_.store, target->note_id);
            if (note == nullptr) return;
            auto listed = load_local(**local, *note, &listed_);
            if (listed) apply_comments(*target, std::move(*listed));
            return;
        }
        case CommentSource::Guest: {
            if (pending_load_ && pending_load_->first == *target) return;
            if (composer_ && composer_->target == *target && composer_->job_running) return;
            const GuestSession* guest = context_.guest_session ? context_.guest_session() : nullptr;
            if (guest == nullptr || !context_.jobs || !context_.guest_transport) return;
            const Uuid token = platform::new_uuid_v4();
            pending_load_ = std::pair(*target, token);
            sharing::GuestTransport send = context_.guest_transport(guest->connection);
            const Uuid session_id = guest->session_id;
            const CommentTarget asked = *target;
            context_.jobs->run<Result<std::vector<Comment>>>(
                load_slot_, [send = std::move(send), note_id = asked.note_id] {
                    return sharing::request_comments(send, note_id);
                },
                [this, asked, token, session_id](Result<std::vector<Comment>> loaded) {
                    apply_comment_load(asked, token, session_id, std::move(loaded));
                });
            return;
        }
    }
}

void CommentsModel::apply_comment_load(const CommentTarget& target, const Uuid& token, const Uuid& session_id,
                                       Result<std::vector<Comment>> loaded) {
    if (!pending_load_ || pending_load_->first != target || pending_load_->second != token) return;
    pending_load_.reset();
    const GuestSession* guest = context_.guest_session ? context_.guest_session() : nullptr;
    if (guest == nullptr || guest->session_id != session_id) return;
    const auto current = current_target();
    if (!current || *current != target) return;
    if (!loaded) return;
    apply_comments(target, std::move(*loaded));
}

void CommentsModel::apply_comments(const CommentTarget& target, std::vector<Comment> comments) {
    if (composer_ && composer_->target == target && !composer_->job_running && composer_->shown_comments != comments) {
        composer_->shown_comments = comments;
        notify();
    }
    last_comments_ = std::pair(target, std::move(comments));
    update_comment_markers();
}

void CommentsModel::switch_comment_tab(CommentSource tab) {
    const auto target = current_target();
    if (!target) return;
    if (!selected_note_is_shared() || tab == target->source) return;
    const OneNotice notice(*this);
    if (tab == CommentSource::Local) {
        my_comments_note_ = target->note_id;
    } else {
        my_comments_note_.reset();
    }
    open_comment_composer(std::nullopt, std::nullopt);
    refresh_comments();
}

void CommentsModel::start_note_comment() {
    const auto target = current_target();
    if (composer_ && target && composer_->target == *target) {
        panel_open_ = true;
        notify();
        return;
    }
    open_comment_composer(std::nullopt, std::nullopt);
}

void CommentsModel::show_outline() {
    panel_open_ = false;
    notify();
}

void CommentsModel::drop_source(CommentSource source) {
    if (composer_ && composer_->target.source == source) {
        composer_.reset();
        panel_open_ = false;
    }
    if (last_comments_ && last_comments_->first.source == source) last_comments_.reset();
    if (pending_load_ && pending_load_->first.source == source) pending_load_.reset();
    update_comment_markers();
    notify();
}

// ---- The composer --------------------------------------------------------------------------

void CommentsModel::open_comment_composer(std::optional<Notification> notification,
                                          std::optional<CommentAnchor> anchor) {
    const auto target = current_target();
    if (!target) return;
    const OneNotice notice(*this);
    panel_open_ = true;
    CommentComposer c;
    c.composer_id = platform::new_uuid_v4();
    if (last_comments_ && last_comments_->first == *target) c.shown_comments = last_comments_->second;
    if (anchor) c.anchor_block = current_anchor_block(*anchor);
    c.anchor = anchor;
    c.target = *target;
    // The previous composer goes with what was typed into it.
    composer_ = std::move(c);
    if (anchor && !notification) composer_->focus_requested = posting_allowed();
    if (notification) {
        start_comment_job({CommentJob::OpenNotification{std::move(*notification)}});
    } else {
        start_comment_job({CommentJob::Load{}});
    }
    notify();
}

void CommentsModel::start_line_comment(std::uint64_t block, std::uint64_t line) {
    if (line_save_blocked()) {
        if (context_.set_status_line)
            context_.set_status_line(std::string(translate("collaboration.save_the_note_before_commenting_on_this_line")));
        notify();
        return;
    }
    open_comment_composer(std::nullopt, CommentAnchor{block, line});
}

bool CommentsModel::comment_input_key(const Uuid& composer_id, const editor::KeyPress& key) {
    if (!panel_open_ || !composer_ || composer_->composer_id != composer_id) return false;
    const auto target = current_target();
    if (!target || *target != composer_->target) return false;
    CommentInput& input = composer_->input;
    if (!input.focused) return false;
    using editor::Key;
    const Key k = editor::key_named(key.key);
    const bool watched = k == Key::Up || k == Key::Down || k == Key::Tab || k == Key::Enter || k == Key::Escape;
    if (!watched || !key.only_shift_allowed() || input.composing) return false;
    // A popup left from another caret or text goes before the key is looked at.
    if (composer_->suggestions && !suggestion_is_current(*composer_->suggestions, input.text, input.caret)) {
        composer_->suggestions.reset();
        notify();
    }
    switch (composer_key(key, composer_->suggestions.has_value(), input.composing, composer_->job_running)) {
        case ComposerKey::PassOn:
            return false;
        case ComposerKey::Previous:
        case ComposerKey::Next:
            cycle_suggestion_comment(*composer_->suggestions, k == Key::Up);
            notify();
            return true;
        case ComposerKey::Accept:
            accept_comment_completion(composer_->suggestions->selected);
            return true;
        case ComposerKey::ClosePopup:
            composer_->suggestions.reset();
            notify();
            return true;
        case ComposerKey::InsertNewline: {
            const std::size_t from = std::min(std::min(input.anchor_of_selection(), input.caret), input.text.size());
            const std::size_t to = std::min(std::max(input.anchor_of_selection(), input.caret), input.text.size());
            std::string text = input.text.substr(0, from);
            text.push_back('\n');
            text.append(input.text, to, std::string::npos);
            input.text = std::move(text);
            input.caret = from + 1;
            input.selection_anchor = input.caret;
            ++input.revision;
            composer_->suggestions.reset();
            notify();
            return true;
        }
        case ComposerKey::Swallow:
            return true;
        case ComposerKey::Post:
            post_comment();
            return true;
    }
    return false;
}

void CommentsModel::post_comment() {
    if (!composer_ || composer_->job_running) return;
    if (!posting_allowed()) return;
    CommentComposer& c = *composer_;
    if (c.anchor && !c.reply_to) {
        if (line_save_blocked()) {
            c.error_text = std::string(translate("collaboration.save_the_note_then_select_the_line_to"));
            notify();
            return;
        }
        const std::optional<Block> now = current_anchor_block(*c.anchor);
        if (now != c.anchor_block) {
            // The line's block changed, went or lost the line since the
            // comment was started.
            c.error_text = std::string(translate("collaboration.save_the_note_then_select_the_line_to"));
            notify();
            return;
        }
    }
    const std::string body(trim_unicode_white_space(c.input.text));
    if (body.empty()) return;
    CommentJob::Add add;
    add.anchor = c.anchor;
    add.body = body;
    add.parent_id = c.reply_to;
    if (context_.open_shared_note) {
        if (auto shared = context_.open_shared_note()) add.expected_revision = shared->revision;
    }
    start_comment_job({std::move(add)});
}

void CommentsModel::accept_comment_completion(std::size_t row) {
    if (!composer_ || !composer_->suggestions) return;
    SuggestionList list = std::move(*composer_->suggestions);
    composer_->suggestions.reset();
    CommentInput& input = composer_->input;
    if (auto accepted = accept_suggestion(list, row, input.text, input.caret)) {
        input.text = std::move(accepted->text);
        input.caret = accepted->caret;
        input.selection_anchor = input.caret;
        ++input.revision;
        // The input's own change notice follows, as after typing.
        composer_->suggestions = collect_suggestions(input.text, input.caret, mention_vocabulary(), nullptr);
    }
    notify();
}

void CommentsModel::comment_input_changed(const Uuid& composer_id, std::string text, std::size_t caret) {
    if (!composer_ || composer_->composer_id != composer_id) return;
    CommentInput& input = composer_->input;
    const bool same = input.text == text && input.caret == caret;
    input.text = std::move(text);
    input.caret = std::min(caret, input.text.size());
    input.selection_anchor = input.caret;
    if (same && !composer_->suggestions) return;
    const SuggestionList* previous = composer_->suggestions ? &*composer_->suggestions : nullptr;
    auto list = collect_suggestions(input.text, input.caret, mention_vocabulary(), previous);
    composer_->suggestions = std::move(list);
    notify_input();
}

void CommentsModel::comment_input_event(const Uuid& composer_id, std::size_t caret, std::size_t anchor, bool focused) {
    if (!composer_ || composer_->composer_id != composer_id) return;
    CommentInput& input = composer_->input;
    input.caret = std::min(caret, input.text.size());
    input.selection_anchor = std::min(anchor, input.text.size());
    input.focused = focused;
    if (!composer_->suggestions) return;
    composer_->suggestions.reset();
    notify_input();
}

void CommentsModel::comment_input_composing(const Uuid& composer_id, bool composing) {
    if (!composer_ || composer_->composer_id != composer_id) return;
    composer_->input.composing = composing;
}

void CommentsModel::reply_to(const Uuid& comment_id) {
    if (!composer_) return;
    composer_->reply_to = comment_id;
    composer_->focus_requested = true;
    notify();
}

void CommentsModel::cancel_reply() {
    if (!composer_) return;
    composer_->reply_to.reset();
    notify();
}

void CommentsModel::show_all_lines() {
    if (!composer_) return;
    composer_->anchor.reset();
    composer_->anchor_block.reset();
    composer_->reply_to.reset();
    request_scroll(std::nullopt);
    notify();
}

void CommentsModel::focus_taken() {
    if (composer_) composer_->focus_requested = false;
}

void CommentsModel::jump_to_comment_line(std::uint64_t block, std::uint64_t line) {
    if (editor::Editor* editor = current_note_editor()) editor->jumps().select_block_line(block, line);
}

// ---- Completion and markers ------------------------------------------------------------------

CompletionVocabulary CommentsModel::mention_vocabulary() const {
    CompletionVocabulary words;
    const GuestSession* guest = context_.guest_session ? context_.guest_session() : nullptr;
    static const std::vector<Note> no_notes;
    if (context_.note_tags) {
        words.tags = context_.note_tags();
        if (guest != nullptr) {
            for (const Summary& summary : guest->directory.notes)
                for (const auto& [tag, count] : summary.tags) words.tags.push_back(tag);
        }
        words.tags = sorted_unique(std::move(words.tags));
    } else {
        words.tags = vocabulary_tags(context_.store ? context_.store->notes() : no_notes,
                                     guest != nullptr ? &guest->directory.notes : nullptr);
    }
    const bool shared_open = context_.open_shared_note && context_.open_shared_note().has_value();
    if (shared_open) {
        if (guest != nullptr) words.handles = sorted_unique(guest->handles);
        return words;
    }
    const auto target = current_target();
    if (target && target->source == CommentSource::Host && context_.hosted) {
        if (const auto hosted = context_.hosted()) {
            if (auto handles = sharing::list_mention_handles(*hosted->store)) words.handles = sorted_unique(std::move(*handles));
        }
    }
    return words;
}

void CommentsModel::update_comment_markers() {
    editor::Editor* editor = current_note_editor();
    if (editor == nullptr) return;
    const auto target = current_target();
    // Per line: whether a comment there is unread, and how many there are.
    std::map<CommentAnchor, std::pair<bool, std::uint32_t>> marks;
    if (target && last_comments_ && last_comments_->first == *target) {
        const std::vector<Notification>* inbox =
            target->source != CommentSource::Local && context_.inbox ? context_.inbox(target->source) : nullptr;
        for (const Comment& c : last_comments_->second) {
            if (!c.block_index) continue;
            bool unread = false;
            if (inbox != nullptr) {
                unread = std::any_of(inbox->begin(), inbox->end(),
                                     [&](const Notification& n) { return n.comment_id == c.id && !n.read; });
            }
            auto& [any_unread, count] = marks[{*c.block_index, c.line_index.value_or(0)}];
            any_unread = any_unread || unread;
            ++count;
        }
    }
    std::vector<editor::CommentMarker> markers;
    markers.reserve(marks.size());
    for (const auto& [place, mark] : marks) markers.push_back({place.first, place.second, mark.first, mark.second});
    bool may_add = false;
    if (target) {
        if (target->source == CommentSource::Guest) {
            const GuestSession* guest = context_.guest_session ? context_.guest_session() : nullptr;
            may_add = guest != nullptr && guest->member && guest->member->permissions.edit;
        } else {
            may_add = true;
        }
    }
    editor->set_comment_markers(target.has_value(), may_add, std::move(markers));
}

}  // namespace dovu::ui
