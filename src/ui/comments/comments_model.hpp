#pragma once
// The comments of the note on screen: which store they come from, the
// state of the comments panel (`CommentComposer`), every comment operation
// as a `CommentJob` (local and host jobs on the UI thread, guest jobs as
// background jobs whose outcomes are checked against the composer that asked
// for them), the silent reload, the composer's keys, posting and
// completion, and the comment markers of the editor's gutter.
//
// A plain class over small ports (the stores, the sharing state, the
// editors, the jobs): tests drive it without a window. The panel widget
// renders `composer()` and forwards clicks, keys and input changes here.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "editor/keys.hpp"
#include "error/error.hpp"
#include "jobs/background_jobs.hpp"
#include "json/uuid.hpp"
#include "records/sharing_records.hpp"
#include "sharing/collaboration/comments.hpp"
#include "sharing/collaboration/store.hpp"
#include "sharing/guest_requests.hpp"
#include "store/store.hpp"
#include "suggestions/suggestions.hpp"
#include "ui/comments/comment_rules.hpp"

namespace dovu::editor {
class Editor;
}
namespace dovu::sharing {
struct GuestConnection;
}

namespace dovu::ui {

struct GuestSession;

// ---- Jobs ----------------------------------------------------------------------------

struct CommentJob {
    struct Load {};
    struct Add {
        std::optional<CommentAnchor> anchor;
        std::string body;  // trimmed
        std::optional<std::string> expected_revision;
        std::optional<Uuid> parent_id;
    };
    struct Resolve {
        Uuid comment_id;
        bool resolved = false;
    };
    struct OpenNotification {
        Notification notification;
    };
    std::variant<Load, Add, Resolve, OpenNotification> value;
};

struct CommentJobOutcome {
    struct Loaded {
        std::vector<Comment> comments;
    };
    struct Added {
        Comment comment;
    };
    struct Resolved {
        Uuid comment_id;
        bool resolved = false;
    };
    struct Opened {
        Notification notification;
        std::vector<Comment> comments;
        std::optional<Error> read_error;
    };
    struct Failed {
        Error error;
    };
    std::variant<Loaded, Added, Resolved, Opened, Failed> value;
};

// The hosted folder's side of a Host job.
struct HostedComments {
    std::filesystem::path shared_folder;
    sharing::CollaborationStore* store = nullptr;
};

// The three places a job runs against. Blocking; Local and Host on the UI
// thread, Guest on a background job. With a memo, a listing that is still
// current is not read again.
CommentJobOutcome run_local_comment_job(sharing::CollaborationStore& local, const Note& note, const CommentJob& job,
                                        sharing::CommentListMemo* memo = nullptr);
CommentJobOutcome run_host_comment_job(const HostedComments& host, const std::vector<Note>& notes,
                                       const Uuid& note_id, const CommentJob& job,
                                       sharing::CommentListMemo* memo = nullptr);
CommentJobOutcome run_guest_comment_job(const sharing::GuestTransport& send, const Uuid& note_id,
                                        const CommentJob& job);

// ---- The composer ----------------------------------------------------------------------

// The comment input as the model knows it: what the widget shows and where.
struct CommentInput {
    std::string text;
    std::size_t caret = 0;             // byte offset
    std::size_t selection_anchor = 0;  // the other end of the selection (the caret when none)
    bool focused = false;
    // An input-method composition (marked text) is in progress.
    bool composing = false;
    // Raised whenever the model changed the text itself: the widget puts
    // `text` and `caret` into its input when this differs from what it last
    // took over.
    std::uint64_t revision = 0;

    std::size_t anchor_of_selection() const { return selection_anchor; }
};

// The state of the comments panel for one target.
struct CommentComposer {
    std::optional<CommentAnchor> anchor;
    std::vector<Comment> shown_comments;
    std::optional<SuggestionList> suggestions;
    std::optional<std::string> error_text;
    std::optional<Block> anchor_block;
    CommentInput input;
    Uuid composer_id;
    std::optional<Uuid> reply_to;
    std::optional<Uuid> focus_comment;
    bool job_running = false;
    CommentTarget target;
    // Where the thread list is to scroll: raised with each request; the
    // row of `scroll_to` (none: the top).
    std::uint64_t scroll_request = 0;
    std::optional<Uuid> scroll_to;
    // The input is to take the keyboard focus (taken once by the widget).
    bool focus_requested = false;
};

// ---- Ports ---------------------------------------------------------------------------

struct CommentsContext {
    const Store* store = nullptr;
    // The #tags of every note (lower-cased, sorted, once each), kept from
    // each note's last change; without it they are read from the notes.
    std::function<std::vector<std::string>()> note_tags;
    // The local store "local", or why it could not be opened (asked for
    // when first needed: it may still be opening).
    std::function<Result<sharing::CollaborationStore>*()> local;
    // While hosting: the hosted folder and its store.
    std::function<std::optional<HostedComments>()> hosted;
    std::function<const GuestSession*()> guest_session;
    // The open shared note of a joined share, and its editor (null when
    // dropped). Another part of the window owns it; none while closed.
    std::function<std::optional<OpenSharedNoteInfo>()> open_shared_note;
    std::function<editor::Editor*()> shared_note_editor;
    // Whether the open shared note holds edits not yet saved on the host
    // (asked only when a line comment is about to be posted: it compares
    // the whole note).
    std::function<bool()> shared_note_unsaved;
    std::function<std::optional<Uuid>()> selected_note;
    std::function<editor::Editor*()> selected_editor;
    // The selected note's last save failed (its error stands).
    std::function<bool()> save_failed;
    std::function<void(std::string)> set_status_line;
    std::function<void()> notify;
    jobs::BackgroundJobs* jobs = nullptr;
    // The exchange of a guest job over the share's connection.
    std::function<sharing::GuestTransport(std::shared_ptr<const sharing::GuestConnection>)> guest_transport;
    // The inbox lists of the host's own member and of the joined share's
    // own member (none while nobody keeps them).
    std::function<std::vector<Notification>*(CommentSource)> inbox;
    // Marks these entries read in the list of the source and in its store.
    std::function<void(CommentSource, std::vector<Uuid>)> mark_inbox_read;
};

class CommentsModel {
public:
    explicit CommentsModel(CommentsContext context);
    CommentsModel(const CommentsModel&) = delete;
    CommentsModel& operator=(const CommentsModel&) = delete;

    // ---- State ----------------------------------------------------------------------------
    const std::optional<CommentComposer>& composer() const { return composer_; }
    bool panel_open() const { return panel_open_; }
    // The panel is drawn: open, and the composer is the current target's.
    bool panel_shown() const;
    const std::optional<Uuid>& my_comments_note() const { return my_comments_note_; }
    // An inbox entry opened its note: the panel starts on the note's own tab.
    void clear_my_comments_note() { my_comments_note_.reset(); }
    const std::optional<std::pair<CommentTarget, Uuid>>& pending_load() const { return pending_load_; }
    const std::optional<std::pair<CommentTarget, std::vector<Comment>>>& last_comments() const {
        return last_comments_;
    }

    // ---- Targets --------------------------------------------------------------------------
    std::optional<CommentTarget> current_target() const;
    bool selected_note_is_shared() const;
    // The open shared note's editor when one is open and alive, else the
    // selected note's, else null.
    editor::Editor* current_note_editor() const;
    // Posting is allowed: Local or Host; Guest with an own member that may edit.
    bool posting_allowed() const;
    // The "resolve" button of a top comment is offered.
    bool may_resolve(const Comment& comment) const;

    // ---- Jobs -----------------------------------------------------------------------------
    void start_comment_job(CommentJob job);
    void apply_comment_job_outcome(const Uuid& composer_id, CommentJobOutcome outcome);
    // Reloads what the panel and the gutter show, silently.
    void refresh_comments();
    // A guest reload's result (`session_id` as captured at its start).
    void apply_comment_load(const CommentTarget& target, const Uuid& token, const Uuid& session_id,
                            Result<std::vector<Comment>> loaded);
    void apply_comments(const CommentTarget& target, std::vector<Comment> comments);
    // The panel's tabs "collaboration.my_comments" (Local) and "common.sharing" (Host).
    void switch_comment_tab(CommentSource tab);
    // The right panel's "common.comments" tab.
    void start_note_comment();
    // The right panel's "ui.outline" tab.
    void show_outline();
    // Hosting stopped / the joined share was left: what belonged to it goes.
    void drop_source(CommentSource source);

    // ---- The composer ---------------------------------------------------------------------
    void open_comment_composer(std::optional<Notification> notification, std::optional<CommentAnchor> anchor);
    // The gutter's add-comment button.
    void start_line_comment(std::uint64_t block, std::uint64_t line);
    // A key seen before the focused element gets it; true when consumed.
    bool comment_input_key(const Uuid& composer_id, const editor::KeyPress& key);
    void post_comment();
    void accept_comment_completion(std::size_t row);
    // The input's text changed (the widget's new text and caret).
    void comment_input_changed(const Uuid& composer_id, std::string text, std::size_t caret);
    // Any other event of the input (caret or selection moved, focus in or
    // out): the popup closes.
    void comment_input_event(const Uuid& composer_id, std::size_t caret, std::size_t anchor, bool focused);
    // An input-method composition began or ended (the popup stays).
    void comment_input_composing(const Uuid& composer_id, bool composing);
    // The panel's buttons.
    void reply_to(const Uuid& comment_id);
    void cancel_reply();
    void show_all_lines();
    void jump_to_comment_line(std::uint64_t block, std::uint64_t line);
    // The focus request was carried out.
    void focus_taken();
    // Who draws a change of the composer's input alone (its text, caret and
    // suggestion list): a key typed into the input changes nothing else the
    // window shows. It returns false when it cannot draw it (the panel is
    // not the composer's); the window is then told as for any change.
    void set_input_drawer(std::function<bool()> drawer) { input_drawer_ = std::move(drawer); }

    // ---- Completion and markers -------------------------------------------------------------
    CompletionVocabulary mention_vocabulary() const;
    void update_comment_markers();

private:
    // Within one operation the window is told once, at its end: opening a
    // composer runs its load and applies the outcome, and each step changes
    // what the panel shows, but only the last state is ever drawn.
    class OneNotice {
    public:
        explicit OneNotice(const CommentsModel& model) : model_(model) { ++model_.notice_depth_; }
        ~OneNotice();
        OneNotice(const OneNotice&) = delete;
        OneNotice& operator=(const OneNotice&) = delete;

    private:
        const CommentsModel& model_;
    };
    void notify() const;
    // A change of the composer's input alone.
    void notify_input() const;
    void run_now(const CommentTarget& target, CommentJob job);
    void start_guest_job(const CommentTarget& target, CommentJob job);
    bool line_save_blocked() const;
    std::optional<Block> current_anchor_block(const CommentAnchor& anchor) const;
    void mark_mentions_on_anchor();
    void request_scroll(std::optional<Uuid> to);

    CommentsContext context_;
    std::optional<CommentComposer> composer_;
    bool panel_open_ = false;
    std::optional<Uuid> my_comments_note_;
    std::optional<std::pair<CommentTarget, Uuid>> pending_load_;
    std::optional<std::pair<CommentTarget, std::vector<Comment>>> last_comments_;
    jobs::JobSlot job_slot_;
    jobs::JobSlot load_slot_;
    // Selecting a note lists its comments and opening the panel lists them
    // again: the second is answered from the first while nothing changed.
    sharing::CommentListMemo listed_;
    std::function<bool()> input_drawer_;
    mutable int notice_depth_ = 0;
    mutable bool notice_pending_ = false;
};

}  // namespace dovu::ui
