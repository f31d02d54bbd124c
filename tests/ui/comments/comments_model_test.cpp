// The comments panel's rules and model, driven without a window: whose
// comments are shown, the thread order, the composer's keys and posting
// guards, stale guest results, the completion vocabulary and the gutter's
// markers.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>

#include "editor/editor.hpp"
#include "editor/memory_input.hpp"
#include "i18n/i18n.hpp"
#include "platform/random.hpp"
#include "sharing/collaboration/comments.hpp"
#include "sharing/collaboration/members.hpp"
#include "ui/comments/comments_model.hpp"
#include "ui/hosting/sharing_state.hpp"
#include "ui/ui_fixture.hpp"
#include "support/settle_jobs.hpp"

namespace fs = std::filesystem;
using namespace dovu;
using namespace dovu::ui;
using editor::KeyPress;

namespace {

Uuid id_of(std::uint8_t n) {
    Uuid::Bytes bytes{};
    bytes[15] = n;
    return Uuid::from_bytes(bytes);
}

Comment comment(std::uint8_t id, std::optional<std::uint8_t> parent = std::nullopt,
                std::optional<std::uint64_t> block = std::nullopt, std::optional<std::uint64_t> line = std::nullopt) {
    Comment c;
    c.id = id_of(id);
    if (parent) c.parent_id = id_of(*parent);
    c.block_index = block;
    c.line_index = line;
    c.body = "comment " + std::to_string(id);
    return c;
}

std::vector<std::pair<std::uint8_t, std::size_t>> order(const std::vector<ThreadRow>& rows) {
    std::vector<std::pair<std::uint8_t, std::size_t>> out;
    for (const ThreadRow& r : rows) out.emplace_back(r.comment->id.bytes()[15], r.depth);
    return out;
}

Block paragraph(std::string text) { return new_text_block(TextStyle::Kind::Paragraph, text, {}, {}); }

// ---- The thread list ----------------------------------------------------------------------

TEST(CommentThreads, RepliesFollowTheirThreadDepthFirstOldestFirst) {
    // A, B (reply to A), C, D (reply to A), E (reply to B).
    const std::vector<Comment> comments{comment(1), comment(2, 1), comment(3), comment(4, 1), comment(5, 2)};
    using Row = std::pair<std::uint8_t, std::size_t>;
    EXPECT_EQ(order(build_thread_list(comments, std::nullopt)),
              (std::vector<Row>{{1, 0}, {2, 1}, {5, 2}, {4, 1}, {3, 0}}));
}

TEST(CommentThreads, TheLineFilterAndRepliesWithoutTheirThread) {
    std::vector<Comment> comments{
        comment(1, std::nullopt, 2),     // block 2, no line: line 0
        comment(2, std::nullopt, 2, 1),  // block 2, line 1
        comment(3),                      // the whole note
        comment(4, 2),                   // a reply in a filtered thread
        comment(5, 9),                   // a reply whose parent is gone
        comment(6, 1),
    };
    using Row = std::pair<std::uint8_t, std::size_t>;
    EXPECT_EQ(order(build_thread_list(comments, CommentAnchor{2, 0})), (std::vector<Row>{{1, 0}, {6, 1}}));
    EXPECT_EQ(order(build_thread_list(comments, CommentAnchor{2, 1})), (std::vector<Row>{{2, 0}, {4, 1}}));
    // Unfiltered, the orphan is still never shown, not even at depth 0.
    EXPECT_EQ(order(build_thread_list(comments, std::nullopt)),
              (std::vector<Row>{{1, 0}, {6, 1}, {2, 0}, {4, 1}, {3, 0}}));
}

TEST(CommentThreads, DeepRepliesNeedNoRecursionAndStopIndentingAtThree) {
    std::vector<Comment> chain{comment(0)};
    for (int i = 1; i < 200; ++i) chain.push_back(comment(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i - 1)));
    const auto rows = build_thread_list(chain, std::nullopt);
    ASSERT_EQ(rows.size(), 200u);
    EXPECT_EQ(rows.back().depth, 199u);
    EXPECT_EQ(thread_row_indent(0), 0);
    EXPECT_EQ(thread_row_indent(1), 7);
    EXPECT_EQ(thread_row_indent(3), 21);
    EXPECT_EQ(thread_row_indent(5), 21);
}

// ---- Whose comments -----------------------------------------------------------------------

TEST(CommentTargets, WhoseCommentsAreOnScreen) {
    const Uuid shared = id_of(7);
    const Uuid selected = id_of(8);
    struct Case {
        const char* name;
        CommentTargetInput input;
        std::optional<CommentTarget> expected;
    };
    OpenSharedNoteInfo open{shared, false, "rev"};
    OpenSharedNoteInfo gone = open;
    gone.gone = true;
    const std::vector<Case> cases{
        {"shared note of a collaborating host", {open, true, true, selected, true, std::nullopt},
         CommentTarget{CommentSource::Guest, shared}},
        {"host without collaboration", {open, true, false, selected, false, std::nullopt}, std::nullopt},
        {"shared note gone", {gone, true, true, selected, false, std::nullopt}, std::nullopt},
        {"shared note after the share was left", {open, false, true, selected, false, std::nullopt}, std::nullopt},
        {"hosted note", {std::nullopt, false, false, selected, true, std::nullopt},
         CommentTarget{CommentSource::Host, selected}},
        {"hosted note, my comments", {std::nullopt, false, false, selected, true, selected},
         CommentTarget{CommentSource::Local, selected}},
        {"hosted note, my comments of another", {std::nullopt, false, false, selected, true, shared},
         CommentTarget{CommentSource::Host, selected}},
        {"local note", {std::nullopt, false, false, selected, false, std::nullopt},
         CommentTarget{CommentSource::Local, selected}},
        {"nothing", {std::nullopt, true, true, std::nullopt, false, std::nullopt}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(comment_target_for(c.input), c.expected) << c.name;
}

// ---- The composer's keys ------------------------------------------------------------------

TEST(ComposerKeys, TheKeyTable) {
    struct Case {
        const char* key;
        bool shift, control, alt;
        bool popup, composing, job;
        ComposerKey expected;
    };
    using K = ComposerKey;
    const std::vector<Case> cases{
        {"up", false, false, false, true, false, false, K::Previous},
        {"down", false, false, false, true, false, false, K::Next},
        {"tab", false, false, false, true, false, false, K::Accept},
        {"escape", false, false, false, true, false, false, K::ClosePopup},
        {"up", false, false, false, false, false, false, K::PassOn},
        {"tab", false, false, false, false, false, false, K::PassOn},
        {"escape", false, false, false, false, false, false, K::PassOn},
        {"up", true, false, false, true, false, false, K::PassOn},      // Shift+Up with the popup
        {"tab", true, false, false, true, false, false, K::PassOn},
        {"enter", true, false, false, false, false, false, K::InsertNewline},
        {"enter", true, false, false, true, false, false, K::InsertNewline},
        {"enter", true, false, false, false, false, true, K::Swallow},  // a job runs
        {"enter", false, false, false, true, false, false, K::Accept},
        {"enter", false, false, false, false, false, false, K::Post},
        {"enter", false, false, false, false, false, true, K::Post},    // post_comment refuses it
        {"enter", false, true, false, false, false, false, K::PassOn},  // Ctrl+Enter
        {"up", false, false, true, true, false, false, K::PassOn},      // Alt+Up
        {"enter", false, false, false, true, true, false, K::PassOn},   // composing
        {"enter", false, false, false, false, true, false, K::PassOn},
        {"up", false, false, false, true, true, false, K::PassOn},
        {"tab", false, false, false, true, true, false, K::PassOn},
        {"escape", false, false, false, true, true, false, K::PassOn},
        {"a", false, false, false, true, false, false, K::PassOn},
        {"left", false, false, false, true, false, false, K::PassOn},
    };
    for (const Case& c : cases) {
        KeyPress key;
        key.key = c.key;
        key.shift = c.shift;
        key.control = c.control;
        key.alt = c.alt;
        EXPECT_EQ(composer_key(key, c.popup, c.composing, c.job), c.expected)
            << c.key << " shift " << c.shift << " ctrl " << c.control << " alt " << c.alt << " popup " << c.popup
            << " composing " << c.composing << " job " << c.job;
    }
    KeyPress platform;
    platform.key = "enter";
    platform.platform = true;
    EXPECT_EQ(composer_key(platform, false, false, false), K::PassOn);
    KeyPress fn;
    fn.key = "down";
    fn.function = true;
    EXPECT_EQ(composer_key(fn, true, false, false), K::PassOn);
}

TEST(CommentVocabulary, TagsOfEveryNoteAndTheListingOnceEachInOrder) {
    std::vector<Note> notes(2);
    notes[0].document = Document{{paragraph("#Zeta and #alpha"), new_text_block(TextStyle::Kind::Code, "#code", {}, {})}};
    notes[1].document = Document{{paragraph("#alpha #한글 #beta")}};
    std::vector<Summary> listed(1);
    listed[0].tags = {{"beta", 1}, {"gamma", 2}};
    EXPECT_EQ(vocabulary_tags(notes, &listed),
              (std::vector<std::string>{"alpha", "beta", "gamma", "zeta", "한글"}));
    EXPECT_EQ(vocabulary_tags(notes, nullptr), (std::vector<std::string>{"alpha", "beta", "zeta", "한글"}));
}

// ---- The model over real stores -----------------------------------------------------------

// Guest requests answered by the test: each request is kept, each reply
// taken from the front of the queue.
struct FakeHost {
    std::mutex mutex;
    std::vector<Request> requests;
    std::deque<Result<Reply>> replies;
    void answer(Result<Reply> reply) {
        std::lock_guard lock(mutex);
        replies.push_back(std::move(reply));
    }
    sharing::GuestTransport transport() {
        return [this](Request request) -> Result<Reply> {
            std::lock_guard lock(mutex);
            requests.push_back(std::move(request));
            if (replies.empty()) return fail(std::string("no reply"));
            Result<Reply> reply = std::move(replies.front());
            replies.pop_front();
            return reply;
        };
    }
};

struct CommentsFixture : ::testing::Test {
    dovu::testing::DataFolder folder;
    Store store = folder.open_store();
    Result<sharing::CollaborationStore> local = sharing::open_local_collaboration(folder.data());
    fs::path shared_folder = folder.dir.path() / "shared";
    std::optional<sharing::CollaborationStore> hosted_store;
    bool hosting = false;
    std::optional<GuestSession> guest;
    std::optional<OpenSharedNoteInfo> shared_note;
    std::optional<Uuid> selected;
    editor::MemoryHost host;
    std::unique_ptr<editor::Editor> editor;
    std::unique_ptr<editor::Editor> shared_editor;
    bool save_failed = false;
    bool shared_unsaved = false;
    std::optional<std::string> status;
    int notified = 0;
    std::map<CommentSource, std::vector<Notification>> inboxes;
    std::vector<std::pair<CommentSource, std::vector<Uuid>>> marked;
    FakeHost fake;
    jobs::BackgroundJobs jobs{1};
    std::unique_ptr<CommentsModel> model;

    void SetUp() override {
        ASSERT_TRUE(local) << local.error().one_line();
        fs::create_directories(shared_folder);
        shared_folder = fs::canonical(shared_folder);
        auto opened = sharing::open_host_collaboration(folder.data(), shared_folder, "share");
        ASSERT_TRUE(opened) << opened.error().one_line();
        hosted_store.emplace(std::move(*opened));
        CommentsContext c;
        c.store = &store;
        c.local = [this] { return &local; };
        c.hosted = [this]() -> std::optional<HostedComments> {
            if (!hosting) return std::nullopt;
            return HostedComments{shared_folder, &*hosted_store};
        };
        c.guest_session = [this]() -> const GuestSession* { return guest ? &*guest : nullptr; };
        c.open_shared_note = [this] { return shared_note; };
        c.shared_note_editor = [this] { return shared_editor.get(); };
        c.shared_note_unsaved = [this] { return shared_unsaved; };
        c.selected_note = [this] { return selected; };
        c.selected_editor = [this] { return editor.get(); };
        c.save_failed = [this] { return save_failed; };
        c.set_status_line = [this](std::string text) { status = std::move(text); };
        c.notify = [this] { ++notified; };
        c.jobs = &jobs;
        c.guest_transport = [this](std::shared_ptr<const sharing::GuestConnection>) { return fake.transport(); };
        c.inbox = [this](CommentSource source) { return &inboxes[source]; };
        c.mark_inbox_read = [this](CommentSource source, std::vector<Uuid> ids) { marked.emplace_back(source, ids); };
        model = std::make_unique<CommentsModel>(std::move(c));
    }

    // A note linked to a new file `name` (inside the shared folder when
    // `shared`), holding `blocks`.
    Uuid make_note(const std::string& name, std::vector<Block> blocks, bool shared = false) {
        const fs::path file = (shared ? shared_folder : folder.dir.path()) / name;
        std::ofstream(file) << "";
        auto created = create_note_for_path(store, file.string());
        EXPECT_TRUE(created) << created.error().one_line();
        EXPECT_TRUE(save_note_document(store, created->id, Document{blocks}));
        return created->id;
    }
    void select(const Uuid& id) {
        selected = id;
        editor = std::make_unique<editor::Editor>(note_by_id(store, id)->document.blocks(), store.attachments_dir(), host);
        model->refresh_comments();
    }
    // Types into the composer's input as the widget reports it.
    void type(const std::string& text) {
        const Uuid id = model->composer()->composer_id;
        model->comment_input_event(id, model->composer()->input.caret, model->composer()->input.caret, true);
        std::string now = model->composer()->input.text + text;
        model->comment_input_changed(id, now, now.size());
    }
    bool key(const char* name, bool shift = false) {
        KeyPress press;
        press.key = name;
        press.shift = shift;
        return model->comment_input_key(model->composer()->composer_id, press);
    }
    void join(bool edit, const Uuid& member_id = id_of(42)) {
        GuestSession session;
        session.directory.supports_collaboration = true;
        Member member;
        member.id = member_id;
        member.status = MemberStatus::Approved;
        member.permissions.read = true;
        member.permissions.edit = edit;
        session.member = member;
        session.session_id = platform::new_uuid_v4();
        session.handles = {"host", "ana", "host"};
        guest = std::move(session);
    }
    void open_shared(const Uuid& id, std::vector<Block> blocks) {
        shared_note = OpenSharedNoteInfo{id, false, "rev-1"};
        shared_editor = std::make_unique<editor::Editor>(blocks, store.attachments_dir(), host);
    }
    void settle() {
        EXPECT_TRUE(dovu::testing::finish_running_jobs(jobs));
    }
    const CommentComposer& composer() { return *model->composer(); }
};

TEST_F(CommentsFixture, ALineCommentOnALocalNoteIsStoredListedAndMarked) {
    const Uuid note = make_note("a.md", {paragraph("first"), paragraph("second\nthird")});
    select(note);
    model->start_line_comment(1, 1);
    ASSERT_TRUE(model->panel_shown());
    EXPECT_TRUE(composer().focus_requested);
    type("on the third line");
    EXPECT_TRUE(key("enter"));
    ASSERT_EQ(composer().shown_comments.size(), 1u);
    const Comment& posted = composer().shown_comments[0];
    EXPECT_EQ(posted.block_index, 1u);
    EXPECT_EQ(posted.line_index, 1u);
    EXPECT_EQ(posted.body, "on the third line");
    EXPECT_EQ(posted.author_name, translate("activity.local_author"));
    EXPECT_EQ(composer().input.text, "");
    EXPECT_EQ(composer().focus_comment, posted.id);
    // The gutter marks the line; the store keeps the comment.
    EXPECT_EQ(editor->comment_gutter().marker(1, 1), std::optional<bool>(false));
    EXPECT_FALSE(editor->comment_gutter().marker(1, 0));
    EXPECT_TRUE(editor->comment_gutter().enabled());
    EXPECT_TRUE(editor->comment_gutter().adding_allowed());
    auto stored = sharing::list_note_comments(*local, note, note_by_id(store, note)->document.unpack());
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 1u);
    EXPECT_EQ((*stored)[0].body, "on the third line");
}

// Every step of an operation (the composer opened, its load, the outcome
// applied) changes what the panel shows; the window is told once, at the
// end, and draws only the last state.
TEST_F(CommentsFixture, EachOperationTellsTheWindowOnce) {
    const Uuid note = make_note("a.md", {paragraph("first"), paragraph("second")});
    select(note);
    model->start_line_comment(0, 0);
    type("a first comment");
    ASSERT_TRUE(key("enter"));
    ASSERT_EQ(composer().shown_comments.size(), 1u);
    const Uuid first = composer().shown_comments[0].id;
    struct Case {
        const char* name;
        std::function<void()> act;
    };
    const std::vector<Case> cases{
        {"the panel opened", [&] { model->open_comment_composer(std::nullopt, std::nullopt); }},
        {"a line comment started", [&] { model->start_line_comment(1, 0); }},
        {"a comment posted", [&] {
             type("another");
             notified = 0;
             ASSERT_TRUE(key("enter"));
         }},
        {"a thread resolved", [&] { model->start_comment_job({CommentJob::Resolve{first, true}}); }},
    };
    for (const Case& c : cases) {
        notified = 0;
        c.act();
        EXPECT_EQ(notified, 1) << c.name;
    }
    EXPECT_EQ(composer().shown_comments.size(), 2u);
    EXPECT_TRUE(composer().shown_comments[0].resolved);
}

// A local note deleted while its composer stands: the post says it could
// not add the comment, not that the note is outside a shared folder.
TEST_F(CommentsFixture, APostOnALocalNoteThatWentSaysItCouldNotAddTheComment) {
    const Uuid note = make_note("a.md", {paragraph("first")});
    select(note);
    model->start_line_comment(0, 0);
    ASSERT_TRUE(model->panel_shown());
    type("still there?");
    ASSERT_TRUE(delete_note(store, note));
    EXPECT_TRUE(key("enter"));
    EXPECT_EQ(composer().error_text, std::optional<std::string>(std::string(translate("sharing.could_not_add_the_comment"))));
    EXPECT_EQ(composer().input.text, "still there?") << "the typed text stays";
}

TEST_F(CommentsFixture, ALineCommentIsRefusedWhenItsBlockChangedOrWent) {
    const Uuid note = make_note("a.md", {paragraph("one\ntwo\nthree"), paragraph("after")});
    select(note);
    const std::string refused(translate("collaboration.save_the_note_then_select_the_line_to"));

    model->start_line_comment(0, 1);
    editor->replace_block(0, paragraph("one\nTWO\nthree"));
    type("changed");
    EXPECT_TRUE(key("enter"));
    EXPECT_EQ(composer().error_text, refused);
    EXPECT_EQ(composer().input.text, "changed");
    EXPECT_TRUE(composer().shown_comments.empty());

    // Replying on an anchored composer skips the line check.
    model->open_comment_composer(std::nullopt, std::nullopt);
    type("a thread");
    key("enter");
    ASSERT_EQ(composer().shown_comments.size(), 1u);
    const Uuid thread = composer().shown_comments[0].id;
    model->start_line_comment(0, 1);
    editor->replace_block(0, paragraph("one\ntwo again\nthree"));
    model->reply_to(thread);
    type("a reply");
    key("enter");
    EXPECT_FALSE(composer().error_text);
    EXPECT_EQ(composer().shown_comments.size(), 2u);

    // A block deleted since the comment was started.
    model->start_line_comment(1, 0);
    editor->remove_block(editor->blocks()[1].id);
    type("gone");
    key("enter");
    EXPECT_EQ(composer().error_text, refused);

    // A save error standing refuses too.
    model->start_line_comment(0, 0);
    save_failed = true;
    type("unsaved");
    key("enter");
    EXPECT_EQ(composer().error_text, refused);
    // And a gutter click while it stands opens nothing.
    const Uuid before = composer().composer_id;
    model->start_line_comment(0, 2);
    EXPECT_EQ(status, std::string(translate("collaboration.save_the_note_before_commenting_on_this_line")));
    EXPECT_EQ(composer().composer_id, before);
}

TEST_F(CommentsFixture, AnEmptyPostDoesNothingAndShiftEnterBreaksTheLine) {
    const Uuid note = make_note("a.md", {paragraph("x")});
    select(note);
    model->start_note_comment();
    type(" \n\t ");
    EXPECT_TRUE(key("enter"));
    EXPECT_TRUE(composer().shown_comments.empty());
    EXPECT_FALSE(composer().error_text);
    model->comment_input_changed(composer().composer_id, "ab", 1);
    model->comment_input_event(composer().composer_id, 1, 1, true);
    EXPECT_TRUE(key("enter", true));
    EXPECT_EQ(composer().input.text, "a\nb");
    EXPECT_EQ(composer().input.caret, 2u);
    // Keys are left to the input while an input method composes.
    model->comment_input_composing(composer().composer_id, true);
    EXPECT_FALSE(key("enter"));
    EXPECT_FALSE(key("enter", true));
    EXPECT_EQ(composer().input.text, "a\nb");
    EXPECT_TRUE(composer().shown_comments.empty());
}

TEST_F(CommentsFixture, TagCompletionInTheComposer) {
    make_note("b.md", {paragraph("#plan and #plot")});
    const Uuid note = make_note("a.md", {paragraph("#plan again")});
    select(note);
    // The editor's own completion got the same words.
    model->start_note_comment();
    type("see #pl");
    ASSERT_TRUE(composer().suggestions);
    EXPECT_EQ(composer().suggestions->items, (std::vector<std::string>{"plan", "plot"}));
    EXPECT_TRUE(key("down"));
    EXPECT_EQ(composer().suggestions->selected, 1u);
    EXPECT_TRUE(key("down"));
    EXPECT_EQ(composer().suggestions->selected, 0u);
    EXPECT_TRUE(key("up"));
    EXPECT_EQ(composer().suggestions->selected, 1u);
    // Shift+Up goes to the input and keeps the highlight.
    EXPECT_FALSE(key("up", true));
    EXPECT_EQ(composer().suggestions->selected, 1u);
    EXPECT_TRUE(key("enter"));  // accepts, does not post
    EXPECT_EQ(composer().input.text, "see #plot ");
    EXPECT_TRUE(composer().shown_comments.empty());
    EXPECT_FALSE(composer().suggestions);

    // A popup left over from another caret is closed by the key, which then
    // passes on.
    type("#pl");
    ASSERT_TRUE(composer().suggestions);
    model->composer();
    const Uuid id = composer().composer_id;
    // The caret moved without an event reaching the model (the input's
    // own handling) — the key sees the stale popup.
    const_cast<CommentComposer&>(composer()).input.caret = 2;
    EXPECT_FALSE(key("up"));
    EXPECT_FALSE(composer().suggestions);
    (void)id;
}

TEST_F(CommentsFixture, MyCommentsIsRememberedForOneHostedNote) {
    const Uuid a = make_note("a.md", {paragraph("a")}, true);
    const Uuid b = make_note("b.md", {paragraph("b")}, true);
    hosting = true;
    select(a);
    model->start_note_comment();
    EXPECT_EQ(composer().target, (CommentTarget{CommentSource::Host, a}));
    model->switch_comment_tab(CommentSource::Local);
    EXPECT_EQ(composer().target, (CommentTarget{CommentSource::Local, a}));
    select(b);
    EXPECT_EQ(model->current_target(), (CommentTarget{CommentSource::Host, b}));
    EXPECT_FALSE(model->panel_shown());  // the composer is still a's
    select(a);
    EXPECT_EQ(model->current_target(), (CommentTarget{CommentSource::Local, a}));
    EXPECT_TRUE(model->panel_shown());
    // The tab already chosen opens nothing new.
    const Uuid same = composer().composer_id;
    model->switch_comment_tab(CommentSource::Local);
    EXPECT_EQ(composer().composer_id, same);
    model->switch_comment_tab(CommentSource::Host);
    EXPECT_EQ(composer().target, (CommentTarget{CommentSource::Host, a}));
    EXPECT_FALSE(model->my_comments_note());

    // The host's comments go to the hosted store, its handles complete.
    type("for @");
    ASSERT_TRUE(composer().suggestions);
    EXPECT_EQ(composer().suggestions->items, (std::vector<std::string>{"host"}));
    model->comment_input_changed(composer().composer_id, "for everyone", 12);
    key("enter");
    ASSERT_EQ(composer().shown_comments.size(), 1u);
    // What the host wrote is its own: "Me", as on a local note (the guests
    // read the share's name).
    EXPECT_EQ(composer().shown_comments[0].author_name, translate("activity.local_author"));
    auto in_host = sharing::list_note_comments(*hosted_store, a, note_by_id(store, a)->document.unpack());
    ASSERT_TRUE(in_host);
    EXPECT_EQ(in_host->size(), 1u);
    EXPECT_EQ(in_host->front().author_name, "share") << "stored under the share's name";
    // Loaded again, in the language of the moment.
    set_ui_language(Language::Korean);
    model->refresh_comments();
    settle();
    ASSERT_EQ(composer().shown_comments.size(), 1u);
    EXPECT_EQ(composer().shown_comments[0].author_name, translate("activity.local_author"));
    set_ui_language(Language::English);
    auto in_local = sharing::list_note_comments(*local, a, note_by_id(store, a)->document.unpack());
    ASSERT_TRUE(in_local);
    EXPECT_TRUE(in_local->empty());

    // Hosting stops: the host's panel closes, a local one would stay.
    hosting = false;
    model->drop_source(CommentSource::Host);
    EXPECT_FALSE(model->composer());
    EXPECT_FALSE(model->panel_open());
}

TEST_F(CommentsFixture, ASharedNoteWithoutCollaborationHasNoComments) {
    const Uuid local_note = make_note("a.md", {paragraph("a")});
    select(local_note);
    join(true);
    guest->directory.supports_collaboration = false;
    open_shared(id_of(9), {paragraph("shared")});
    EXPECT_FALSE(model->current_target());
    model->start_note_comment();
    EXPECT_FALSE(model->composer());
    model->refresh_comments();
    settle();
    EXPECT_TRUE(fake.requests.empty());
    EXPECT_FALSE(shared_editor->comment_gutter().enabled());
}

TEST_F(CommentsFixture, GuestJobsAndReloadsFromAnotherTimeAreDropped) {
    join(true);
    const Uuid note = id_of(9);
    open_shared(note, {paragraph("one"), paragraph("two")});
    Comment theirs = comment(1, std::nullopt, 1, 0);
    theirs.note_id = note;
    fake.answer(Reply{reply::Comments{{theirs}}});
    model->start_note_comment();
    EXPECT_TRUE(composer().job_running);
    const Uuid first = composer().composer_id;
    settle();
    EXPECT_FALSE(composer().job_running);
    ASSERT_EQ(composer().shown_comments.size(), 1u);
    EXPECT_EQ(shared_editor->comment_gutter().marker(1, 0), std::optional<bool>(false));

    // An outcome for a composer that was replaced changes nothing.
    fake.answer(Reply{reply::Comments{{}}});
    model->open_comment_composer(std::nullopt, std::nullopt);
    const Uuid second = composer().composer_id;
    ASSERT_NE(first, second);
    model->apply_comment_job_outcome(first, {CommentJobOutcome::Failed{Error("late")}});
    EXPECT_TRUE(composer().job_running);
    EXPECT_FALSE(composer().error_text);
    settle();
    EXPECT_FALSE(composer().job_running);

    // Two refreshes start one request.
    fake.requests.clear();
    fake.answer(Reply{reply::Comments{{theirs}}});
    model->refresh_comments();
    ASSERT_TRUE(model->pending_load());
    const Uuid token = model->pending_load()->second;
    model->refresh_comments();
    settle();
    EXPECT_EQ(fake.requests.size(), 1u);
    EXPECT_FALSE(model->pending_load());
    EXPECT_EQ(composer().shown_comments.size(), 1u);

    const CommentTarget target{CommentSource::Guest, note};
    Comment other = comment(2);
    // A reload whose token was dropped by a job.
    model->apply_comment_load(target, token, guest->session_id, std::vector<Comment>{other});
    EXPECT_EQ(composer().shown_comments.size(), 1u);
    // A reload for another session (left and joined again).
    fake.answer(Reply{reply::Comments{{}}});
    model->refresh_comments();
    const Uuid pending = model->pending_load()->second;
    const Uuid old_session = guest->session_id;
    guest->session_id = platform::new_uuid_v4();
    settle();
    model->apply_comment_load(target, pending, old_session, std::vector<Comment>{other});
    EXPECT_EQ(composer().shown_comments.size(), 1u);
    // A reload that returns after a job started.
    fake.answer(Reply{reply::Comments{{other}}});
    model->refresh_comments();
    const Uuid dropped = model->pending_load()->second;
    fake.answer(Reply{reply::Comments{{theirs}}});
    model->start_comment_job({CommentJob::Load{}});
    EXPECT_FALSE(model->pending_load());
    model->apply_comment_load(target, dropped, guest->session_id, std::vector<Comment>{other});
    settle();
    EXPECT_EQ(composer().shown_comments.size(), 1u);
    EXPECT_EQ(composer().shown_comments[0].id, theirs.id);
}

TEST_F(CommentsFixture, AGuestResolvesOnlyItsOwnThreadsAndPostsOnlyWithEdit) {
    const Uuid me = id_of(42);
    join(false, me);
    const Uuid note = id_of(9);
    open_shared(note, {paragraph("one")});
    Comment mine = comment(1);
    mine.author_id = me;
    Comment theirs = comment(2);
    theirs.author_id = id_of(43);
    fake.answer(Reply{reply::Comments{{mine, theirs}}});
    model->start_line_comment(0, 0);
    settle();
    // Without edit: no posting, no focus.
    EXPECT_FALSE(model->posting_allowed());
    EXPECT_FALSE(composer().focus_requested);
    type("hello");
    key("enter");
    settle();
    EXPECT_EQ(fake.requests.size(), 1u);  // only the load

    guest->member->permissions.edit = true;
    EXPECT_TRUE(model->may_resolve(composer().shown_comments[0]));
    EXPECT_FALSE(model->may_resolve(composer().shown_comments[1]));
    // A post carries the base revision and the anchor.
    Comment added = comment(3, std::nullopt, 0, 0);
    added.author_id = me;
    fake.answer(Reply{reply::Comment{added}});
    model->post_comment();
    settle();
    ASSERT_EQ(fake.requests.size(), 2u);
    const auto* add = std::get_if<request::AddComment>(&fake.requests[1]);
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->expected_revision, std::string("rev-1"));
    EXPECT_EQ(add->block_index, 0u);
    EXPECT_EQ(add->line_index, 0u);
    EXPECT_EQ(add->body, "hello");
    EXPECT_EQ(composer().shown_comments.size(), 3u);
}

TEST_F(CommentsFixture, ALineOfASharedNoteWithUnsavedEditsTakesNoCommentUntilSaved) {
    join(true);
    open_shared(id_of(9), {paragraph("one")});
    fake.answer(Reply{reply::Comments{{}}});
    model->refresh_comments();
    settle();
    shared_unsaved = true;
    model->start_line_comment(0, 0);
    EXPECT_EQ(status, std::string(translate("collaboration.save_the_note_before_commenting_on_this_line")));
    // Saved meanwhile, the line can be commented on; unsaved again before
    // the post, the post is held back.
    shared_unsaved = false;
    fake.answer(Reply{reply::Comments{{}}});
    model->start_line_comment(0, 0);
    settle();
    ASSERT_TRUE(model->composer());
    type("hello");
    shared_unsaved = true;
    model->post_comment();
    settle();
    EXPECT_EQ(composer().error_text, std::string(translate("collaboration.save_the_note_then_select_the_line_to")));
    for (const auto& sent : fake.requests) EXPECT_EQ(std::get_if<request::AddComment>(&sent), nullptr);
}

TEST_F(CommentsFixture, AnOpenedMentionFocusesItsLineAndMarksItRead) {
    join(true);
    const Uuid note = id_of(9);
    open_shared(note, {paragraph("one"), paragraph("two\nthree")});
    Comment on_line = comment(1, std::nullopt, 1, 1);
    Notification mention;
    mention.id = id_of(77);
    mention.note_id = note;
    mention.comment_id = on_line.id;
    inboxes[CommentSource::Guest] = {mention};
    fake.answer(Reply{reply::Comments{{on_line}}});
    fake.answer(Reply{reply::Done{}});
    // The unread mention flags its line's marker.
    model->open_comment_composer(mention, std::nullopt);
    settle();
    EXPECT_EQ(composer().anchor, (CommentAnchor{1, 1}));
    EXPECT_EQ(composer().focus_comment, on_line.id);
    ASSERT_TRUE(composer().anchor_block);
    EXPECT_TRUE(inboxes[CommentSource::Guest][0].read);
    ASSERT_EQ(fake.requests.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<request::MarkNotificationRead>(fake.requests[1]));
    EXPECT_EQ(shared_editor->comment_gutter().marker(1, 1), std::optional<bool>(false));
}

}  // namespace
