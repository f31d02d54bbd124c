/*
 * Keeps the one shared note a guest has open: its editor, the base version last agreed with the
 * host, and a newer host version, incoming, while that waits to be taken in. Opens and saves run
 * as blocking requests of the sharing model and syncs in a slot of their own; their results are
 * checked against the session id, and where a note is concerned against the editor serial, before
 * they change anything. A sync result updates the listing, then replaces the base, merges three
 * ways or marks a conflict, and may end in an automatic save.
 */
#include "ui/hosting/shared_note/shared_note_model.hpp"

#include <algorithm>

#include "discovery/tags.hpp"
#include "i18n/i18n.hpp"
#include "merge/merge.hpp"
#include "sharing/guest_exchange.hpp"
#include "sharing/shared_folder.hpp"

namespace fs = std::filesystem;

namespace dovu::ui {

namespace {

bool same_blocks(const std::vector<Block>& a, const std::vector<Block>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!blocks_equal(a[i], b[i])) return false;
    return true;
}

// The time since `since`; none before it counts as no time at all.
Clock::duration elapsed(Clock::time_point now, Clock::time_point since) {
    // With now at 10 s and since at 12 s the result is zero, so after the clock steps back the
    // waits measured with it hold until it has passed since again, instead of working with a
    // negative time.
    return now < since ? Clock::duration::zero() : now - since;
}

// The path {"a", "b"} gives "a/b"; the empty path, the shared folder itself, gives ".".
std::string joined_path(const sharing::RelativePath& path) {
    if (path.empty()) return ".";
    std::string out;
    for (const std::string& segment : path) {
        if (!out.empty()) out += '/';
        out += segment;
    }
    return out;
}

// Replaces the listed summary of the same note, or appends it.
// Changes the session's listing here: it is no longer the host's listing
// its hash is of.
void update_listed_summary(GuestSession& session, const Summary& summary) {
    session.listing_hash.reset();
    Directory& directory = session.directory;
    for (Summary& listed : directory.notes) {
        if (listed.id == summary.id) {
            listed = summary;
            return;
        }
    }
    directory.notes.push_back(summary);
}

// Counts the tags anew from the blocks themselves. A save needs this because its result brings a
// revision but no summary, and the listed summary must match the text just sent.
std::map<std::string, std::uint64_t> summary_tags(const std::vector<Block>& blocks) {
    std::map<std::string, std::uint64_t> tags;
    for (const auto& [tag, count] : document_tags(blocks)) tags.emplace(tag, static_cast<std::uint64_t>(count));
    return tags;
}

}  // namespace

SharedNoteModel::SharedNoteModel(SharingModel& sharing, SharedNoteContext context, SharedNoteEngine engine)
    : sharing_(sharing), context_(std::move(context)), engine_(std::move(engine)) {}

// The note is released in the body, while the members its editor's callbacks reach, such as
// context_ and memory_host_, still exist whatever order they are declared in.
SharedNoteModel::~SharedNoteModel() {
    *alive_ = false;
    // The editor's subscription goes before the editor.
    note_.reset();
}

// ---- Queries ------------------------------------------------------------------------------------

bool SharedNoteModel::has_unsaved_changes() const {
    if (!note_) return false;
    // Compared in place: this runs at every render of the toolbar.
    const auto& shown = note_->editor->blocks();
    // The measure is the agreed base, not incoming: text typed and then taken back counts as no
    // change, and a host version still waiting does not make the note look edited.
    const auto& agreed = note_->base.document.blocks;
    if (shown.size() != agreed.size()) return true;
    for (std::size_t i = 0; i < shown.size(); ++i)
        if (!blocks_equal(shown[i].block, agreed[i])) return true;
    return false;
}

// Gate for sending a save and for putting a synced version into the editor: either would cut
// across a palette, a drag, a resize or a composition under way. A version held back here stays in
// incoming, and the next sync result that gets through tries again. With no note open the answer
// is true.
bool SharedNoteModel::editor_is_idle() const {
    if (!note_) return true;
    const editor::Editor& e = *note_->editor;
    if (e.palette() != nullptr) return false;
    if (e.document_selection().dragging()) return false;
    if (context_.image_resizing && context_.image_resizing(e)) return false;
    // Only the focused input's composition counts.
    for (const editor::EditorBlock& block : e.blocks()) {
        if (block.input && block.input->has_focus() && block.input->composition()) return false;
    }
    return true;
}

// A missing session or member record counts as allowed; a member record without the edit
// permission is what forbids it.
bool SharedNoteModel::may_edit() const {
    const GuestSession* s = session();
    return s == nullptr || !s->member || s->member->permissions.edit;
}

bool SharedNoteModel::editor_locked() const { return note_ && (note_->gone || !may_edit()); }

SharedNoteToolbar SharedNoteModel::toolbar() const {
    SharedNoteToolbar bar;
    if (!note_) return bar;
    const GuestSession* s = session();
    const Summary& summary = note_->base.summary;
    // The alias wins over the path as title, while the location below shows the path in either
    // case.
    bar.title = summary.alias ? *summary.alias : joined_path(note_->path);
    bar.icon = summary.icon;
    bar.favorite = summary.favorite;
    // With the listing's alias "Team" and the path {"a", "b"} this reads "Team/a/b"; without a
    // session it starts with the slash.
    bar.location = (s ? s->directory.alias : std::string()) + "/" + joined_path(note_->path);
    if (note_->gone) {
        bar.notice = std::string(translate("hosting.this_note_is_no_longer_available_from_the"));
    } else if (note_->conflict) {
        bar.notice = std::string(translate("hosting.the_same_section_was_edited_at_the_same"));
    }
    bar.sync_error = paused_sync_line();
    if (s && s->folder) {
        if (auto local = sharing::resolve_shared_path(note_->path, *s->folder)) bar.local_path = std::move(*local);
    }
    const bool busy = sharing_.request_in_progress();
    const bool unsaved = has_unsaved_changes();
    const bool editable = may_edit();
    bar.save_shown = editable && !note_->conflict && !note_->gone;
    // While a host version waits in incoming the base is already outdated, so saving stays off
    // until the two are brought together. save_shared_note refuses on the same condition.
    bar.save_enabled = unsaved && !busy && !note_->incoming;
    bar.save_label = std::string(translate(busy ? "hosting.working" : "hosting.save_shared_note"));
    // Shown in the two states where the save button is hidden from someone who may edit, so that
    // the typed text can still be taken out.
    bar.copy_shown = note_->conflict || note_->gone;
    bar.replace_shown = note_->conflict && editable;
    bar.replace_enabled = !busy;
    bar.read_only_shown = !editable;
    bar.reload_label = std::string(translate(note_->gone ? "hosting.close_note" : "hosting.reload_latest_note"));
    bar.reload_enabled = !busy;
    // Stricter than may_edit: without a session and a member record that is approved, deleting is
    // not offered.
    bar.delete_shown = s && s->member && s->member->status == MemberStatus::Approved &&
                       s->member->permissions.delete_ && !note_->gone;
    bar.delete_enabled = !busy;
    bar.unsaved_shown = unsaved;
    return bar;
}

// ---- Opening ------------------------------------------------------------------------------------

SharedNotePorts SharedNoteModel::folder_ports() {
    // The functions hold a bare this, so they must not be called once the model is gone.
    SharedNotePorts ports;
    ports.open_note = [this]() -> std::optional<OpenSharedNoteView> {
        if (!note_) return std::nullopt;
        return OpenSharedNoteView{note_->path, note_->base.summary.id, note_->gone};
    };
    ports.open_shared_note = [this](SharedPath path, std::optional<Uuid> note_id, bool skip_save,
                                    std::optional<std::string> tag) {
        open_shared_note(SharedNoteTarget{SharedNoteTarget::Path{std::move(path), std::move(tag), note_id}}, skip_save);
    };
    ports.reveal_tag = [this](const std::string& tag) {
        if (!note_) return;
        note_->editor->jumps().reveal_tag(tag);
        notify();
    };
    // Closes at once without looking at unsaved edits; whoever calls this port has to have settled
    // those before.
    ports.close_shared_note = [this] {
        drop_open_note();
        if (context_.refresh_comments) context_.refresh_comments();
    };
    ports.cancel_sync = [this] { cancel_sync(); };
    return ports;
}

// Starts the request and returns; the note on screen stays until on_shared_note_opened has a good
// result. Nothing happens while another request runs, when the selected local note could not be
// saved, or without a session.
void SharedNoteModel::open_shared_note(SharedNoteTarget target, bool skip_save) {
    if (sharing_.request_in_progress()) return;
    if (!skip_save && context_.save_selected_note && !context_.save_selected_note()) return;
    GuestSession* s = session();
    if (s == nullptr) return;
    // Copied out of the session, which may be left or replaced while the request runs. The session
    // id lets the result handler notice that.
    auto connection = s->connection;
    auto images = s->image_folder;
    const Uuid session_id = s->session_id;
    // A sync still in flight was asked for the note shown now, and its result must not arrive in
    // the middle of the change.
    cancel_sync();
    sharing_.status().reset();
    if (context_.close_note_form) context_.close_note_form();
    // Nothing typed while the request runs could survive its result: the
    // editors take no typing until it is in.
    open_running_ = true;
    if (note_) note_->editor->set_read_only(true);
    if (context_.local_editor) {
        if (editor::Editor* local = context_.local_editor()) local->set_read_only(true);
    }
    // Taken from target before it is moved into the job: the tag and the inbox entry are used once
    // the note is open, not for the request.
    std::optional<std::string> tag;
    std::optional<Notification> entry;
    if (auto* path = std::get_if<SharedNoteTarget::Path>(&target.value)) {
        tag = path->tag_to_reveal;
    } else {
        entry = std::get<Notification>(target.value);
    }
    using Opened = Result<std::pair<sharing::RelativePath, SharedNote>>;
    // The job works on copies of the engine, the target and the connection and holds no this, so
    // it reads no model state from its own thread.
    sharing_.run_blocking_request<Opened>(
        [engine = engine_, target = std::move(target), connection, images]() -> Opened {
            const fs::path folder = images ? images->path() : fs::path();
            if (auto* entry = std::get_if<Notification>(&target.value)) {
                return engine.request_open_existing(connection, entry->note_id, folder);
            }
            const auto& path = std::get<SharedNoteTarget::Path>(target.value);
            if (path.note_id) {
                auto opened = engine.request_open_existing(connection, *path.note_id, folder);
                if (!opened) return opened;
                // The asked path stays while the note is still linked there.
                const auto& paths = opened->second.summary.paths;
                // For a note linked at a/n and b/n and asked for as b/n, b/n is kept even if the
                // reply names a/n, so the user stays in the folder they clicked in.
                if (std::find(paths.begin(), paths.end(), path.path) != paths.end()) opened->first = path.path;
                return opened;
            }
            auto note = engine.request_note(connection, request::Open{path.path}, folder);
            DOVU_TRY(note);
            // The path shown is the first one linked, so a note without paths has to end as an
            // error before front() is called.
            if (note->summary.paths.empty()) {
                return fail(std::string(translate("sharing.the_shared_note_has_no_linked_path")));
            }
            sharing::RelativePath first = note->summary.paths.front();
            return std::pair{std::move(first), std::move(*note)};
        },
        [this, session_id, tag = std::move(tag), entry = std::move(entry)](Opened opened) mutable {
            on_shared_note_opened(std::move(opened), session_id, std::move(tag), std::move(entry));
        });
    notify();
}

// Undoes the lock set by open_shared_note and does nothing if no open is running. The local editor
// simply becomes writable again, while the shared one follows editor_locked, as it may have lost
// its permission or its place in the share meanwhile.
void SharedNoteModel::restore_editors_after_open() {
    if (!open_running_) return;
    open_running_ = false;
    if (note_) note_->editor->set_read_only(editor_locked());
    if (context_.local_editor) {
        if (editor::Editor* local = context_.local_editor()) local->set_read_only(false);
    }
}

// The locks come off before anything is checked, so that each early return below leaves the
// previous note usable. After a failure that note stays open and the error goes to the status
// line.
void SharedNoteModel::on_shared_note_opened(Result<std::pair<sharing::RelativePath, SharedNote>> opened,
                                            const Uuid& session_id, std::optional<std::string> tag,
                                            std::optional<Notification> entry) {
    restore_editors_after_open();
    GuestSession* s = session();
    // A note of a share left (or joined anew) meanwhile is not this share's.
    if (s == nullptr || s->session_id != session_id) {
        notify();
        return;
    }
    if (!opened) {
        sharing_.status() = opened.error().one_line();
        notify();
        return;
    }
    auto& [path, received] = *opened;
    editor::EditorHost* host = context_.editor_host ? context_.editor_host() : nullptr;
    const bool in_memory = host == nullptr;
    // Without a host from the context the editor works on the model's own in-memory one, which is
    // attached to it further down, once the note is in place.
    if (in_memory) host = &memory_host_;
    // The note's images live in the share's own folder, never among the
    // local notes' attachments.
    const fs::path images = s->image_folder ? s->image_folder->path() : fs::path();
    OpenSharedNote next;
    next.editor = std::make_unique<editor::Editor>(received.document.blocks, images, *host);
    next.editor_serial = next_serial_++;
    // The serial travels with the subscription, so a late change from an editor already replaced
    // cannot move the last_edit of its successor.
    next.changes = next.editor->subscribe_changes([this, serial = next.editor_serial] { on_editor_changed(serial); });
    next.line_comments = next.editor->subscribe_line_comments([this](const editor::LineCommentRequested& asked) {
        if (context_.line_comment) context_.line_comment(asked.block, asked.line);
    });
    next.editor->set_read_only(s->member && !s->member->permissions.edit);
    // The summary and the path are used here before both are moved into next below; these lines
    // cannot go after the moves.
    update_listed_summary(*s, received.summary);
    sharing_.shared_folder().reveal_shared_path(path);
    next.path = std::move(path);
    next.base = std::move(received);
    // Opening counts as an edit, so the quiet time before an automatic save starts from here.
    next.last_edit = sharing_.context().clock.now();
    next.image_folder = s->image_folder;
    editor::Editor* shown = next.editor.get();
    // The old note is held in previous instead of being destroyed by the assignment, because the
    // view still shows its editor until notify has run.
    std::optional<OpenSharedNote> previous = std::exchange(note_, std::move(next));
    if (in_memory) memory_host_.attach(shown);
    if (!tag) sharing_.flags().shared_folder_shown = true;
    sharing_.shared_folder().restart_shared_search();
    sharing_.flags().sharing_page_open = false;
    if (context_.drop_local_selection) context_.drop_local_selection();
    sharing_.status().reset();
    if (context_.refresh_comments) context_.refresh_comments();
    // The view takes the new editor before the old one goes.
    notify();
    previous.reset();
    if (entry && context_.inbox_entry_opened) context_.inbox_entry_opened(*entry);
    if (tag) {
        shown->jumps().reveal_tag(*tag);
    } else {
        // The caret goes to the start of the first text block; a note with images alone gets no
        // caret.
        const auto& blocks = shown->blocks();
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            if (blocks[i].block.is_text()) {
                shown->place_caret(i, 0);
                break;
            }
        }
    }
}

// A stale serial leaves last_edit alone, but the listeners are still told. notify is the fallback
// for a context without a document_changed hook.
void SharedNoteModel::on_editor_changed(std::uint64_t serial) {
    if (note_ && note_->editor_serial == serial) note_->last_edit = sharing_.context().clock.now();
    if (context_.document_changed) {
        context_.document_changed();
    } else {
        notify();
    }
}

SharingPrompt SharedNoteModel::discard_prompt() const {
    // The order of the choices matters: ask takes index 1 as consent, so cancelling has to stay at
    // index 0.
    return SharingPrompt{std::string(translate("hosting.this_shared_note_has_unsaved_changes")),
                         std::string(translate("hosting.discard_your_edits_and_continue")),
                         {std::string(translate("common.cancel")), std::string(translate("hosting.discard_changes"))}};
}

void SharedNoteModel::ask(SharingPrompt prompt, std::function<void()> confirmed) {
    // Without a port to ask through, the action is dropped, not carried out unasked.
    if (!ports_.ask) return;
    ports_.ask(std::move(prompt), [alive = std::weak_ptr<bool>(alive_), confirmed = std::move(confirmed)](
                                      std::optional<std::size_t> answer) {
        // The weak pointer is tested first because confirmed usually holds a bare this. A prompt
        // closed without a choice gives an empty answer, which differs from 1 and so counts as
        // cancelled.
        if (alive.expired() || answer != 1) return;
        confirmed();
    });
}

void SharedNoteModel::reload_shared_note() {
    if (!note_) return;
    const std::uint64_t serial = note_->editor_serial;
    // A note that is gone cannot be fetched again, so reloading it means closing it, and the
    // prompt comes first because its text exists nowhere but in this editor.
    if (note_->gone) {
        ask(discard_prompt(), [this, serial] { close_shared_note(serial); });
        return;
    }
    // The id finds the note even if it was moved since, and the path keeps the current place if
    // the note is still linked there.
    SharedNoteTarget target{SharedNoteTarget::Path{note_->path, std::nullopt, note_->base.summary.id}};
    if (has_unsaved_changes()) {
        // The edits confirmed to go are those of this editor: with another
        // note opened while the prompt stood, its edits are not skipped over.
        ask(discard_prompt(), [this, target, serial] {
            if (!note_ || note_->editor_serial != serial) return;
            open_shared_note(target, true);
        });
        return;
    }
    open_shared_note(std::move(target), false);
}

void SharedNoteModel::close_shared_note(std::uint64_t serial) {
    // The prompt stood open: the note it asked about may have been replaced.
    if (!note_ || note_->editor_serial != serial) return;
    drop_open_note();
    if (context_.refresh_comments) context_.refresh_comments();
    notify();
}

void SharedNoteModel::drop_open_note() {
    if (!note_) return;
    // note_ is empty before the listeners run, so they let go of the editor while it still exists;
    // it is destroyed after that.
    std::optional<OpenSharedNote> previous = std::exchange(note_, std::nullopt);
    if (previous->editor.get() != nullptr) memory_host_.attach(nullptr);
    notify();
    previous.reset();
}

// ---- Saving -------------------------------------------------------------------------------------

void SharedNoteModel::save_shared_note() {
    if (!note_ || note_->gone || note_->conflict || note_->incoming || !has_unsaved_changes()) return;
    send_shared_note_save(note_->base);
}

// reference is the version the edits claim to build on: the base for a normal save, the incoming
// version when the user chose to overwrite it. The conditions are tested again here because the
// overwrite comes in through a prompt, without passing save_shared_note.
void SharedNoteModel::send_shared_note_save(SharedNote reference) {
    GuestSession* s = session();
    if (s == nullptr || !note_ || sharing_.request_in_progress() || note_->gone || !may_edit() || !editor_is_idle())
        return;
    // A stale answer is handled by a forced sync, and schedule_sync does nothing for a host
    // without live editing, so the distinction is asked for only where it can be acted on.
    const bool distinguish_stale = s->directory.supports_live_editing;
    // A copy of this moment. The editor is not locked during a save, so the result handler needs
    // exactly these blocks to know what the host agreed to.
    Document sent{note_->editor->snapshot_blocks()};
    auto connection = s->connection;
    auto images = s->image_folder;
    const Uuid session_id = s->session_id;
    const std::uint64_t serial = note_->editor_serial;
    // A sync begun before this save could bring back the state from before it.
    cancel_sync();
    sharing_.status().reset();
    sharing_.run_blocking_request<Result<sharing::SaveOutcome>>(
        [engine = engine_, connection, images, reference = std::move(reference), sent, distinguish_stale] {
            return engine.request_save(connection, reference, sent, distinguish_stale,
                                       images ? images->path() : fs::path());
        },
        [this, session_id, serial, sent](Result<sharing::SaveOutcome> outcome) mutable {
            on_shared_note_saved(std::move(outcome), session_id, serial, std::move(sent));
        });
    notify();
}

void SharedNoteModel::on_shared_note_saved(Result<sharing::SaveOutcome> outcome, const Uuid& session_id,
                                           std::uint64_t serial, Document sent) {
    GuestSession* s = session();
    // A result for a share left or a note replaced meanwhile is dropped without a message, even if
    // the save failed.
    if (s == nullptr || s->session_id != session_id) return;
    if (!note_ || note_->editor_serial != serial) return;
    if (!outcome) {
        sharing_.status() =
            translate_with("hosting.could_not_save_the_shared_note", {{"error", outcome.error().one_line()}});
    } else if (std::holds_alternative<reply::Stale>(*outcome)) {
        // The host has a newer version: fetch it without waiting for the interval. It then arrives
        // as incoming and is merged or becomes a conflict.
        schedule_sync(true);
    } else {
        // The agreed version is what was sent: what was typed since stays
        // an unsaved change.
        note_->base.revision = std::get<reply::Saved>(*outcome).revision;
        note_->base.summary.tags = summary_tags(sent.blocks);
        // If "ab" was sent and "abc" stands in the editor by now, the base becomes "ab" and the c
        // still counts as unsaved. The tags are counted above because sent is moved away here.
        note_->base.document = std::move(sent);
        note_->incoming.reset();
        note_->conflict = false;
        update_listed_summary(*s, note_->base.summary);
        sharing_.shared_folder().restart_shared_search();
        if (context_.refresh_comments) context_.refresh_comments();
        sharing_.status().reset();
    }
    notify();
}

void SharedNoteModel::confirm_overwrite_shared_note() {
    if (!note_ || !note_->conflict || !note_->incoming) return;
    const std::uint64_t serial = note_->editor_serial;
    // The consent is for overwriting this one version. A sync may bring a newer one while the
    // prompt stands open, and the answer then does nothing.
    const std::string revision = note_->incoming->revision;
    SharingPrompt prompt{std::string(translate("sync.replace_the_shared_note_with_your_edits")),
                         std::string(translate("sync.this_will_overwrite_other_people_s_changes_saved")),
                         {std::string(translate("common.cancel")), std::string(translate("sync.save_my_edits"))}};
    ask(std::move(prompt), [this, serial, revision] {
        if (!note_ || note_->editor_serial != serial || !note_->conflict || note_->gone || !note_->incoming ||
            note_->incoming->revision != revision)
            return;
        // With the host's own newest version as reference the save no longer counts as based on an
        // older one, which is what lets it replace the conflicting text.
        send_shared_note_save(*note_->incoming);
    });
}

void SharedNoteModel::copy_shared_note_edits() {
    if (!note_ || !ports_.copy_text) return;
    std::string text;
    // A flag and not text.empty() decides on the line break, so an empty first block still gives
    // its line. A text "a" and an image captioned "b" give "a" and "b" on two lines; a block of
    // another kind leaves an empty line.
    bool first = true;
    for (const Block& block : note_->editor->snapshot_blocks()) {
        if (!first) text += '\n';
        first = false;
        if (const TextBlock* t = block.as_text()) {
            text += t->text;
        } else if (const Attachment* image = block.as_image()) {
            text += image->caption;
        }
    }
    ports_.copy_text(text);
}

// ---- Sync ---------------------------------------------------------------------------------------

void SharedNoteModel::release_off_ui_thread(Document document) {
    // Freeing a note of thousands of blocks is no work for the UI thread.
    if (document.blocks.size() < 256) return;
    auto held = std::make_shared<Document>(std::move(document));
    sharing_.context().jobs->run<Status>(
        release_slot_,
        [held]() mutable {
            // The blocks are freed here, inside the job. Whoever drops the last hold on the
            // document afterwards frees an empty one.
            held->blocks = {};
            return Status{};
        },
        [](Status) {});
}

void SharedNoteModel::cancel_sync() {
    sync_slot_.invalidate();
    // Cleared here and not left to on_sync_result: as long as it is set, schedule_sync starts
    // nothing.
    sync_.running = false;
}

// Unlike share_left, this keeps the note and its text on screen, locked, so that the edits can
// still be copied. Being gone, it takes no save and no merge; a later listing that names it again
// lifts the state.
void SharedNoteModel::access_revoked() {
    cancel_sync();
    if (!note_) return;
    note_->gone = true;
    note_->incoming.reset();
    note_->conflict = false;
    note_->editor->set_read_only(true);
}

void SharedNoteModel::membership_changed() {
    // An open in flight keeps the editors locked until its result is in.
    if (note_ && !open_running_) note_->editor->set_read_only(editor_locked());
}

void SharedNoteModel::share_left() {
    cancel_sync();
    // The fresh state also forgets the last start and the last error, so a share joined next syncs
    // without waiting and shows no message of this one.
    sync_ = SyncState{};
    drop_open_note();
}

// Can be called as often as wanted: it returns unless a sync is due. forced skips the interval and
// nothing else; a running request or sync, or a member not approved or without the read
// permission, still stops it.
void SharedNoteModel::schedule_sync(bool forced) {
    GuestSession* s = session();
    if (s == nullptr || !s->directory.supports_live_editing) return;
    const Clock::time_point now = sharing_.context().clock.now();
    if (sharing_.request_in_progress() || sync_.running) return;
    if (!forced && sync_.last_started && elapsed(now, *sync_.last_started) < kSyncInterval) return;
    if (s->member && !(s->member->status == MemberStatus::Approved && s->member->permissions.read)) return;
    std::optional<std::pair<Uuid, std::string>> current;
    std::optional<std::uint64_t> serial;
    if (note_) {
        // Names the newest version held, incoming before base, so that a version already waiting
        // is not taken for a missing one.
        current = std::pair{note_->base.summary.id, note_->incoming ? note_->incoming->revision : note_->base.revision};
        serial = note_->editor_serial;
    }
    // The interval runs from the start of a sync, not from its success, so a failing host is not
    // asked in quick succession.
    sync_.last_started = now;
    sync_.running = true;
    sharing_.context().jobs->run<Result<sharing::SyncedSnapshot>>(
        sync_slot_,
        [engine = engine_, connection = s->connection, images = s->image_folder, current = std::move(current),
         held = s->listing_hash, room = s->reply_buffer] {
            return engine.request_synchronize(connection, current, images ? images->path() : fs::path(), held,
                                              room.get());
        },
        [this, session_id = s->session_id, serial](Result<sharing::SyncedSnapshot> snapshot) {
            on_sync_result(std::move(snapshot), session_id, serial);
        });
}

namespace {

// A cause as a sentence of its own between two of ours: its first letter a
// capital, a full stop at its end unless it ends a sentence already.
std::string as_sentence(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
    // Text made of blanks and line breaks alone comes out empty and gets no full stop. "connection
    // refused" followed by a line break becomes "Connection refused."
    if (text.empty()) return text;
    // Just the letters a to z are raised; any other first character stays, as it may be one byte
    // of a longer UTF-8 sequence.
    if (text.front() >= 'a' && text.front() <= 'z') text.front() = static_cast<char>(text.front() - 'a' + 'A');
    const char last = text.back();
    // The ideographic full stop and the ellipsis take several bytes in UTF-8, so they are looked
    // for as strings and not in last.
    const bool ended = last == '.' || last == '!' || last == '?' || text.ends_with("\u3002") ||
                       text.ends_with("\u2026");
    if (!ended) text += '.';
    return text;
}

}  // namespace

std::optional<std::string> SharedNoteModel::paused_sync_line() const {
    if (!sync_.error) return std::nullopt;
    return translate_with("sync.sync_paused", {{"error", as_sentence(sync_.error_detail)}}) + " " +
           std::string(translate("sync.check_that_the_host_is_still_sharing_ask"));
}

// The bare cause as the error gave it, without the sentence around it that paused_sync_line
// builds.
std::optional<std::string> SharedNoteModel::paused_sync_cause() const {
    if (!sync_.error) return std::nullopt;
    return sync_.error_detail;
}

void SharedNoteModel::on_sync_result(Result<sharing::SyncedSnapshot> snapshot, const Uuid& session_id,
                                     std::optional<std::uint64_t> serial) {
    GuestSession* s = session();
    // Tested before running is cleared: a result from an earlier share must not mark the sync of
    // the present one as finished.
    if (s == nullptr || s->session_id != session_id) return;
    sync_.running = false;
    // An open or save under way will change the note itself, so this result is dropped and a later
    // sync brings the state again.
    if (sharing_.request_in_progress()) return;
    if (!snapshot) {
        std::string detail = snapshot.error().one_line();
        std::string text = translate_with("sync.sync_paused", {{"error", detail}});
        // The same failure again is not announced, so repeated tries against an absent host do not
        // redraw the view each time.
        if (sync_.error == text) return;
        sync_.error = std::move(text);
        sync_.error_detail = std::move(detail);
        notify();
        return;
    }
    // A note asked about for another editor than the one open now is not
    // this editor's.
    const std::optional<std::uint64_t> open_serial = note_ ? std::optional(note_->editor_serial) : std::nullopt;
    // Just the note is dropped; the listing that came with it holds for the whole share and is
    // still applied.
    if (open_serial != serial) snapshot->note.reset();
    if (sync_.error) {
        sync_.error.reset();
        notify();
    }
    apply_share_snapshot(std::move(*snapshot));
    // Looked at after the snapshot is in, which may have closed the note or left a version
    // waiting. Edits go out by themselves once typing has rested for kAutoSaveQuiet;
    // save_shared_note still declines on a conflict or when nothing changed.
    if (note_ && !note_->gone && !note_->incoming &&
        elapsed(sharing_.context().clock.now(), note_->last_edit) >= kAutoSaveQuiet) {
        save_shared_note();
    }
}

void SharedNoteModel::apply_share_snapshot(ShareSnapshot snapshot) {
    // Gives a snapshot that carries no listing hash the form the sync uses, so that both go
    // through the same steps.
    apply_share_snapshot(sharing::SyncedSnapshot{std::move(snapshot.directory), {}, std::move(snapshot.note)});
}

// Works in two stages. First the listing is taken in and the open note is looked up in it, which
// may close, lock, unlock or move it. Then a version waiting in incoming, from this snapshot or an
// earlier one, is brought into the editor if that is idle.
void SharedNoteModel::apply_share_snapshot(sharing::SyncedSnapshot snapshot) {
    GuestSession* s = session();
    if (s == nullptr) return;
    bool listing_unchanged = true;
    if (snapshot.directory) {
        // Compared before the move below replaces the session's listing; an equal one spares the
        // search restart and the redraw at the end.
        listing_unchanged = *snapshot.directory == s->directory;
        s->directory = std::move(*snapshot.directory);
        s->listing_hash = snapshot.listing;
    } else if (s->listing_hash != snapshot.listing) {
        // The host's listing is the one the sync was asked with, but the
        // session's changed meanwhile: it stays until the next sync reads
        // the host's again.
        s->listing_hash.reset();
    }
    if (note_) {
        const Summary* found = nullptr;
        for (const Summary& listed : s->directory.notes) {
            if (listed.id == note_->base.summary.id) {
                found = &listed;
                break;
            }
        }
        if (found == nullptr) {
            // With nothing unsaved the note can simply close, with a line in the status saying
            // why.
            if (!has_unsaved_changes()) {
                drop_open_note();
                sharing_.status() = ShownText::of("sync.the_open_note_was_deleted_or_moved_outside");
                if (context_.refresh_comments) context_.refresh_comments();
                notify();
            } else if (!note_->gone) {
                // The edits stay, out of reach of typing, until the note is
                // listed again or the user takes them out.
                note_->gone = true;
                note_->incoming.reset();
                note_->conflict = false;
                note_->editor->set_read_only(true);
                if (context_.refresh_comments) context_.refresh_comments();
                notify();
            }
        } else {
            if (note_->gone) {
                note_->gone = false;
                sharing_.status().reset();
                // The note is listed again, but an open in flight has locked the editors too, and
                // that lock has to last until its result.
                note_->editor->set_read_only(open_running_ || editor_locked());
                notify();
            }
            const auto& paths = found->paths;
            // A note open at a/n that is now linked at b/n and c/n moves to b/n; if a/n is still
            // among its paths it stays there.
            if (!paths.empty() && std::find(paths.begin(), paths.end(), note_->path) == paths.end()) {
                note_->path = paths.front();
                sharing_.shared_folder().reveal_shared_path(note_->path);
                notify();
            }
            // The summary follows the listing at once, while the base's document and revision wait
            // for the merge below.
            note_->base.summary = *found;
            if (snapshot.note && snapshot.note->summary.id == note_->base.summary.id) {
                // Takes the place of an older version still waiting, so one merge against the
                // newest is enough.
                note_->incoming = std::move(*snapshot.note);
            }
        }
    }
    if (!listing_unchanged) {
        sharing_.shared_folder().restart_shared_search();
        notify();
    }
    if (!note_ || !note_->incoming || !editor_is_idle()) return;
    if (!has_unsaved_changes()) {
        // Nothing local to merge: the host's version is the merge.
        SharedNote replaced = std::exchange(note_->base, std::move(*note_->incoming));
        // An optional still counts as set after its value was moved out; without the reset the
        // note would seem to have a version waiting, and saving would stay blocked.
        note_->incoming.reset();
        note_->conflict = false;
        note_->editor->apply_synced_document(note_->base.document.blocks);
        release_off_ui_thread(std::move(replaced.document));
    } else {
        // The editor's blocks of this moment: what was typed while the sync
        // ran is merged too.
        const std::vector<Block> local = note_->editor->snapshot_blocks();
        // The base is the common ancestor: if the host changed the first paragraph and the user
        // the second, the result holds both changes.
        auto merged = merge_blocks_three_way(note_->base.document.blocks, note_->incoming->document.blocks, local);
        if (!merged) {
            if (!note_->conflict) {
                // Base and incoming both stay as they are: confirm_overwrite_shared_note needs the
                // host's version, and a later try can still merge from the same ancestor. The
                // listeners are told just once for a lasting conflict.
                note_->conflict = true;
                notify();
            }
            return;
        }
        // The base becomes the host's version and not the merged text, so the user's part of the
        // merge still counts as unsaved and goes out with the next save.
        SharedNote replaced = std::exchange(note_->base, std::move(*note_->incoming));
        note_->incoming.reset();
        note_->conflict = false;
        // If the merge equals what is on screen, the editor is left alone.
        if (!same_blocks(*merged, local)) note_->editor->apply_synced_document(*merged);
        release_off_ui_thread(std::move(replaced.document));
    }
    if (context_.refresh_comments) context_.refresh_comments();
    notify();
}

}  // namespace dovu::ui
