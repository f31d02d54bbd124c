// The open note of a joined share, headless, against a host kept in memory
// that answers the guest's requests as the real one does: opening by path,
// by id and from an inbox entry, the guards, the sync's timing, merges and
// conflicts, a note leaving the share, saving with its images, and the
// session and editor checks of every result. Time is a manual clock.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>

#include "document/document_json.hpp"
#include "records/base64.hpp"
#include "sharing/shared_images.hpp"
#include "sharing_fixture.hpp"
#include "ui/hosting/shared_note/shared_note_model.hpp"
#include "support/settle_jobs.hpp"

// Its own names, apart from the other test files built with it.
namespace shared_note_model_test {

namespace fs = std::filesystem;
using namespace dovu;
using namespace dovu::ui;
using namespace std::chrono_literals;
using dovu::testing::Gate;
using dovu::testing::member_with;

namespace {

Block para(std::string text) { return new_text_block(TextStyle{TextStyle::Kind::Paragraph}, text, {}, {}); }

// A PNG signature and header of a 2 x 3 image.
std::string tiny_png() {
    std::string b = "\x89PNG\r\n\x1a\n";
    b += std::string("\0\0\0\x0dIHDR\0\0\0\x02\0\0\0\x03\x08\x06\0\0\0", 21);
    b += "crc!";
    return b;
}

std::vector<std::string> texts(const std::vector<Block>& blocks) {
    std::vector<std::string> out;
    for (const Block& b : blocks) out.push_back(b.as_text() ? b.as_text()->text : "[image]");
    return out;
}

Uuid id_of(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "%08d-0000-4000-8000-000000000000", n);
    return Uuid::parse(text).value();
}

// The host's side of the share, in memory: its notes, its listing, the
// requests it was sent. Requests arrive on the pool's threads.
struct FakeHost {
    std::mutex mutex;
    Directory directory;
    std::vector<SharedNote> notes;
    std::map<std::string, std::string> images;  // image id -> base64
    std::vector<Request> sent;
    // When set, a request of that kind waits at the gate first.
    std::shared_ptr<Gate> gate;
    std::size_t gated_kind = std::variant_npos;
    // An answer that replaces the host's own (a failure, say).
    std::function<std::optional<Result<Reply>>(const Request&)> intercept;
    int revisions = 0;

    FakeHost() {
        directory.alias = "Team";
        directory.supports_search = true;
        directory.supports_live_editing = true;
    }

    // Lists the note (replacing one with its id) with a fresh revision.
    SharedNote& put(Uuid id, std::vector<sharing::RelativePath> paths, std::vector<Block> blocks) {
        std::lock_guard lock(mutex);
        SharedNote note;
        note.summary.id = id;
        note.summary.paths = std::move(paths);
        note.document.blocks = std::move(blocks);
        note.revision = "rev-" + std::to_string(++revisions);
        return store(std::move(note));
    }
    void edit(const Uuid& id, std::vector<Block> blocks) {
        std::lock_guard lock(mutex);
        SharedNote note = *find(id);
        note.document.blocks = std::move(blocks);
        note.revision = "rev-" + std::to_string(++revisions);
        store(std::move(note));
    }
    void remove(const Uuid& id) {
        std::lock_guard lock(mutex);
        std::erase_if(notes, [&](const SharedNote& n) { return n.summary.id == id; });
        std::erase_if(directory.notes, [&](const Summary& s) { return s.id == id; });
    }
    std::string revision(const Uuid& id) {
        std::lock_guard lock(mutex);
        return find(id)->revision;
    }
    std::vector<Request> take_sent() {
        std::lock_guard lock(mutex);
        return std::exchange(sent, {});
    }
    template <class Kind>
    std::vector<Kind> sent_of() {
        std::lock_guard lock(mutex);
        std::vector<Kind> out;
        for (const Request& r : sent)
            if (auto* k = std::get_if<Kind>(&r)) out.push_back(*k);
        return out;
    }

    Result<Reply> answer(Request request) {
        std::shared_ptr<Gate> wait_at;
        {
            std::lock_guard lock(mutex);
            sent.push_back(request);
            if (request.index() == gated_kind) wait_at = gate;
        }
        if (wait_at) wait_at->wait();
        std::lock_guard lock(mutex);
        if (intercept) {
            if (auto replaced = intercept(request)) return std::move(*replaced);
        }
        if (auto* open = std::get_if<request::Open>(&request)) {
            for (const SharedNote& n : notes)
                for (const auto& p : n.summary.paths)
                    if (p == open->path) return Reply(reply::Note{n});
            return Reply(reply::Error{std::string(translate("sharing.the_host_does_not_have_this_file_or"))});
        }
        if (auto* existing = std::get_if<request::OpenExisting>(&request)) {
            if (const SharedNote* n = find(existing->id)) return Reply(reply::Note{*n});
            return Reply(reply::Error{std::string(translate("sharing.this_note_is_outside_the_shared_folder"))});
        }
        if (auto* sync = std::get_if<request::Synchronize>(&request)) {
            ShareSnapshot snapshot;
            snapshot.directory = directory;
            if (sync->current) {
                const SharedNote* n = find(sync->current->first);
                if (n != nullptr && n->revision != sync->current->second) snapshot.note = *n;
            }
            return Reply(reply::Snapshot{std::move(snapshot)});
        }
        if (auto* save = std::get_if<request::Save>(&request)) {
            SharedNote* n = find(save->id);
            if (n == nullptr) return Reply(reply::Error{"gone"});
            if (n->revision != save->revision) {
                if (save->distinguish_stale) return Reply(reply::Stale{});
                return Reply(reply::Error{std::string(translate("sharing.the_host_has_updated_this_note_reload_it"))});
            }
            for (const ImageUpload& upload : save->images) images[upload.id.to_string()] = upload.data;
            SharedNote updated = *n;
            updated.document = save->document;
            updated.revision = "rev-" + std::to_string(++revisions);
            store(updated);
            return Reply(reply::Saved{updated.revision});
        }
        if (auto* image = std::get_if<request::Image>(&request)) {
            auto found = images.find(image->image.id.to_string());
            if (found == images.end()) return Reply(reply::Error{"no image"});
            return Reply(reply::Image{found->second});
        }
        return Reply(reply::Error{"unexpected"});
    }

private:
    SharedNote* find(const Uuid& id) {
        for (SharedNote& n : notes)
            if (n.summary.id == id) return &n;
        return nullptr;
    }
    SharedNote& store(SharedNote note) {
        bool listed = false;
        for (Summary& s : directory.notes) {
            if (s.id == note.summary.id) {
                s = note.summary;
                listed = true;
            }
        }
        if (!listed) directory.notes.push_back(note.summary);
        for (SharedNote& n : notes) {
            if (n.summary.id == note.summary.id) {
                n = std::move(note);
                return n;
            }
        }
        notes.push_back(std::move(note));
        return notes.back();
    }
};

struct SharedNoteTest : dovu::testing::SharingFixture {
    ManualClock manual;
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    std::unique_ptr<SharedNoteModel> notes;
    // The selected local note: its editor and whether saving it works.
    editor::MemoryHost local_host;
    std::unique_ptr<editor::Editor> local_editor;
    bool local_saves = true;
    int dropped_local = 0;
    int form_closed = 0;
    int comments_refreshed = 0;
    std::vector<std::string> clipboard;

    void SetUp() override {
        clock = manual.clock();
        SharingFixture::SetUp();
        // The clock starts somewhere past zero, as a monotonic one does.
        manual.advance(100s);
        listing = [host = host]() -> Result<Directory> {
            std::lock_guard lock(host->mutex);
            return host->directory;
        };
        on_guest_left = [this] {
            if (notes) notes->share_left();
        };
        shared_note_unsaved = [this] { return notes && notes->has_unsaved_changes(); };
        on_schedule_sync = [this](bool forced) {
            if (notes) notes->schedule_sync(forced);
        };
        make_notes();
    }
    void TearDown() override {
        jobs.reset();
        notes.reset();
        local_editor.reset();
        SharingFixture::TearDown();
    }

    void make_notes() {
        SharedNoteContext context;
        context.save_selected_note = [this] {
            if (model->shared_folder().shared_note_open()) return model->shared_folder().confirm_can_leave_shared_note();
            return local_saves;
        };
        context.local_editor = [this] { return local_editor.get(); };
        context.drop_local_selection = [this] {
            ++dropped_local;
            local_editor.reset();
        };
        context.close_note_form = [this] { ++form_closed; };
        context.refresh_comments = [this] { ++comments_refreshed; };
        notes = std::make_unique<SharedNoteModel>(
            *model, std::move(context),
            SharedNoteEngine::over([host = host](const SharedNoteEngine::Connection&) -> sharing::GuestTransport {
                return [host](Request r) { return host->answer(std::move(r)); };
            }));
        SharingWindowPorts ports;
        ports.copy_text = [this](const std::string& text) { clipboard.push_back(text); };
        ports.ask = [this](SharingPrompt p, std::function<void(std::optional<std::size_t>)> done) {
            prompt = std::move(p);
            answer_prompt = std::move(done);
        };
        notes->set_window_ports(std::move(ports));
        model->shared_folder().set_note_ports(notes->folder_ports());
    }

    void join_share(std::optional<Member> member = std::nullopt) {
        membership = [member] { return member; };
        join("code");
        ASSERT_NE(model->guest_session(), nullptr) << status.value_or("");
    }
    GuestSession& session() { return *model->guest_session(); }

    // Opens by path and waits for the result.
    void open(sharing::RelativePath path, std::optional<Uuid> id = std::nullopt) {
        model->shared_folder().open_shared_note_at_path(std::move(path), id, false, std::nullopt);
        settle();
    }
    // The host holds note 1 at "a.md" with `blocks`; B joins and opens it.
    Uuid open_joined_note(std::vector<Block> blocks) {
        const Uuid a = id_of(1);
        host->put(a, {{"a.md"}}, std::move(blocks));
        join_share();
        open({"a.md"});
        return a;
    }
    const OpenSharedNote& note() { return *notes->open_note(); }
    editor::Editor& editor() { return *notes->editor(); }
    editor::MemoryInput& input(std::size_t i) {
        return static_cast<editor::MemoryInput&>(*editor().blocks().at(i).input);
    }
    // Types at the end of block i, as a person does.
    void type_at_end(std::size_t i, std::string_view text) {
        editor::MemoryInput& in = input(i);
        in.set_caret(in.text().size());
        in.type(text);
    }
    // Runs results until none is left: a result may start the next job (a
    // sync's automatic save, a stale save's sync).
    void settle() {
        EXPECT_TRUE(dovu::testing::settle_jobs(*jobs));
    }
    // Replaces the whole text of block i, as typing over a selection does.
    void retype(std::size_t i, std::string_view text) {
        editor::MemoryInput& in = input(i);
        in.select(0, in.text().size());
        in.type(text);
    }
    void tick(bool forced = false) {
        notes->schedule_sync(forced);
        settle();
    }
    std::size_t syncs_sent() { return host->sent_of<request::Synchronize>().size(); }
};

// ---- Opening ---------------------------------------------------------------------------------------

TEST_F(SharedNoteTest, OpenPathTable) {
    const Uuid plan = id_of(1);
    host->put(plan, {{"docs", "plan.md"}, {"plan.md"}}, {para("Plan")});
    join_share();
    struct Case {
        const char* name;
        SharedNoteTarget target;
        std::size_t request_kind;
        sharing::RelativePath opened;
    };
    Notification entry;
    entry.note_id = plan;
    const std::size_t open_kind = Request(request::Open{}).index();
    const std::size_t existing_kind = Request(request::OpenExisting{}).index();
    const Case cases[] = {
        {"inbox entry", {entry}, existing_kind, {"docs", "plan.md"}},
        {"id, path still linked", {SharedNoteTarget::Path{{"plan.md"}, {}, plan}}, existing_kind, {"plan.md"}},
        {"id, path no longer linked", {SharedNoteTarget::Path{{"old.md"}, {}, plan}}, existing_kind, {"docs", "plan.md"}},
        // A path that matches only in its case is another path.
        {"id, path differs in case", {SharedNoteTarget::Path{{"Plan.md"}, {}, plan}}, existing_kind, {"docs", "plan.md"}},
        {"path alone", {SharedNoteTarget::Path{{"plan.md"}, {}, {}}}, open_kind, {"docs", "plan.md"}},
    };
    for (const Case& c : cases) {
        host->take_sent();
        // Folded folders on the way to the note unfold; others stay.
        for (const auto& folded : {sharing::RelativePath{"docs"}, sharing::RelativePath{"other"}})
            if (!model->shared_folder().collapsed_shared_folders().contains(folded))
                model->shared_folder().toggle_shared_folder(folded);
        notes->open_shared_note(c.target, false);
        EXPECT_TRUE(flags.request_in_progress) << c.name;
        settle();
        const auto sent = host->take_sent();
        ASSERT_EQ(sent.size(), 1u) << c.name;
        EXPECT_EQ(sent[0].index(), c.request_kind) << c.name;
        ASSERT_NE(notes->open_note(), nullptr) << c.name << ": " << status.value_or("");
        EXPECT_EQ(note().path, c.opened) << c.name;
        EXPECT_FALSE(flags.request_in_progress) << c.name;
        EXPECT_EQ(texts(editor().snapshot_blocks()), std::vector<std::string>{"Plan"}) << c.name;
        EXPECT_EQ(model->shared_folder().collapsed_shared_folders().contains({"docs"}), c.opened.size() == 1)
            << c.name;
        EXPECT_TRUE(model->shared_folder().collapsed_shared_folders().contains({"other"})) << c.name;
    }
}

TEST_F(SharedNoteTest, OpenMakesTheSharedNoteTheOnlyOneOpen) {
    const Uuid plan = id_of(1);
    host->put(plan, {{"plan.md"}}, {para("Plan"), para("Two")});
    join_share(member_with(MemberStatus::Approved, true));  // read, no edit
    local_editor = std::make_unique<editor::Editor>(std::vector<Block>{para("local")}, folder.data(), local_host);
    flags.sharing_page_open = true;
    flags.shared_folder_shown = false;
    status = "old";
    open({"plan.md"});
    ASSERT_NE(notes->open_note(), nullptr);
    EXPECT_EQ(dropped_local, 1);
    EXPECT_EQ(form_closed, 1);
    EXPECT_FALSE(flags.sharing_page_open);
    EXPECT_TRUE(flags.shared_folder_shown);
    EXPECT_FALSE(status);
    EXPECT_EQ(comments_refreshed, 1);
    // A member without the edit permission reads only.
    EXPECT_TRUE(editor().read_only());
    EXPECT_TRUE(notes->toolbar().read_only_shown);
    EXPECT_FALSE(notes->toolbar().save_shown);
    // The first text block takes the caret.
    EXPECT_TRUE(input(0).has_focus());
    EXPECT_EQ(note().last_edit, manual.now());
    // The listed summary follows the opened note.
    ASSERT_EQ(session().directory.notes.size(), 1u);
    EXPECT_EQ(session().directory.notes[0], note().base.summary);
}

TEST_F(SharedNoteTest, GuardsBeforeAnOpen) {
    host->put(id_of(1), {{"a.md"}}, {para("A")});
    join_share();
    // A selected local note that cannot be saved stops the open.
    local_saves = false;
    model->shared_folder().open_shared_note_at_path({"a.md"}, {}, false, {});
    EXPECT_FALSE(flags.request_in_progress);
    EXPECT_TRUE(host->take_sent().empty());
    local_saves = true;

    open({"a.md"});
    host->take_sent();
    type_at_end(0, "!");
    // The open note's unsaved edits stop the next open, and say so.
    model->shared_folder().open_shared_note_at_path({"a.md"}, {}, false, {});
    EXPECT_EQ(status, text("hosting.save_the_shared_note_before_leaving"));
    EXPECT_TRUE(host->take_sent().empty());
    // With the discard confirmed (skip-save) it goes.
    model->shared_folder().open_shared_note_at_path({"a.md"}, {}, true, {});
    settle();
    EXPECT_EQ(host->take_sent().size(), 1u);
    EXPECT_FALSE(notes->has_unsaved_changes());

    // A second open while one runs is ignored.
    host->gate = std::make_shared<Gate>();
    host->gated_kind = Request(request::Open{}).index();
    model->shared_folder().open_shared_note_at_path({"a.md"}, {}, false, {});
    model->shared_folder().open_shared_note_at_path({"a.md"}, {}, false, {});
    host->gate->open();
    settle();
    EXPECT_EQ(host->take_sent().size(), 1u);
}

TEST_F(SharedNoteTest, FailedOpenKeepsTheOpenNoteWithItsEdits) {
    open_joined_note({para("A")});
    type_at_end(0, " typed");
    notes->open_shared_note(SharedNoteTarget{SharedNoteTarget::Path{{"missing.md"}, {}, {}}}, true);
    settle();
    EXPECT_EQ(status, text("sharing.the_host_does_not_have_this_file_or"));
    EXPECT_FALSE(flags.request_in_progress);
    ASSERT_NE(notes->open_note(), nullptr);
    EXPECT_EQ(texts(editor().snapshot_blocks()), std::vector<std::string>{"A typed"});
    EXPECT_FALSE(editor().read_only());
}

TEST_F(SharedNoteTest, EditorsTakeNoTypingWhileAnOpenRuns) {
    host->put(id_of(1), {{"a.md"}}, {para("A")});
    host->put(id_of(2), {{"b.md"}}, {para("B")});
    join_share();
    open({"a.md"});
    host->gate = std::make_shared<Gate>();
    host->gated_kind = Request(request::Open{}).index();
    model->shared_folder().open_shared_note_at_path({"b.md"}, {}, false, {});
    // What would be typed now could only be lost with the note it went into.
    type_at_end(0, " lost");
    EXPECT_TRUE(editor().read_only());
    EXPECT_EQ(texts(editor().snapshot_blocks()), std::vector<std::string>{"A"});
    host->gate->open();
    settle();
    EXPECT_EQ(texts(editor().snapshot_blocks()), std::vector<std::string>{"B"});
    EXPECT_FALSE(editor().read_only());

    // The same holds for the selected local note: its failed save could not
    // be shown any more once the shared note took its place.
    local_editor = std::make_unique<editor::Editor>(std::vector<Block>{para("local")}, folder.data(), local_host);
    host->gate = std::make_shared<Gate>();
    model->shared_folder().open_shared_note_at_path({"a.md"}, {}, true, {});
    EXPECT_TRUE(local_editor->read_only());
    // A failed open gives both their typing back.
    host->intercept = [](const Request&) -> std::optional<Result<Reply>> { return Result<Reply>(fail("down")); };
    host->gate->open();
    settle();
    EXPECT_EQ(status, "down");
    ASSERT_NE(local_editor, nullptr);
    EXPECT_FALSE(local_editor->read_only());
    EXPECT_FALSE(editor().read_only());
}

TEST_F(SharedNoteTest, OpenResultOfAnotherSessionIsDropped) {
    const Uuid a = id_of(1);
    host->put(a, {{"a.md"}}, {para("A")});
    join_share();
    // The share is left while the note is on its way: the result finds no
    // share and only clears the flag.
    host->gate = std::make_shared<Gate>();
    host->gated_kind = Request(request::Open{}).index();
    model->shared_folder().open_shared_note_at_path({"a.md"}, {}, false, {});
    const Uuid first_session = session().session_id;
    model->leave_shared_session();
    host->gate->open();
    settle();
    EXPECT_EQ(notes->open_note(), nullptr);
    EXPECT_FALSE(flags.request_in_progress);

    // Joined anew, a result asked for in the old session is not this one's.
    join_share();
    ASSERT_NE(session().session_id, first_session);
    SharedNote received;
    received.summary.id = a;
    received.summary.paths = {{"a.md"}};
    received.document.blocks = {para("A")};
    const int dropped_before = dropped_local;
    as_request_result([&] {
        notes->on_shared_note_opened(std::pair{sharing::RelativePath{"a.md"}, received}, first_session, {}, {});
    });
    EXPECT_EQ(notes->open_note(), nullptr);
    EXPECT_FALSE(flags.request_in_progress);
    EXPECT_EQ(dropped_local, dropped_before);
    EXPECT_TRUE(session().directory.notes.size() == 1u);
    // The same result in its own session opens the note.
    as_request_result([&] {
        notes->on_shared_note_opened(std::pair{sharing::RelativePath{"a.md"}, received}, session().session_id, {}, {});
    });
    EXPECT_NE(notes->open_note(), nullptr);
}

TEST_F(SharedNoteTest, ImagesOfTheShareStayInItsOwnFolder) {
    const Uuid pic = id_of(7);
    Attachment attachment;
    attachment.id = pic;
    attachment.name = "pic.png";
    {
        std::lock_guard lock(host->mutex);
        host->images[pic.to_string()] = encode_base64(tiny_png());
    }
    open_joined_note({para("A"), Block{attachment}});
    ASSERT_NE(notes->open_note(), nullptr) << status.value_or("");
    const fs::path images = session().image_folder->path();
    EXPECT_EQ(editor().attachments_dir(), images);
    EXPECT_NE(editor().attachments_dir(), store->attachments_dir());
    EXPECT_TRUE(fs::exists(attachment_path(attachment, images)));
    EXPECT_FALSE(fs::exists(attachment_path(attachment, store->attachments_dir())));
    // The open note keeps its images' folder while the editor shows them.
    EXPECT_EQ(note().image_folder, session().image_folder);
}

// ---- Leaving the open note -------------------------------------------------------------------------

// The share's images live in a temporary folder of its own: leaving the
// share, or closing the window while joined, takes it away with the images
// in it.
TEST_F(SharedNoteTest, TheSharesImageFolderGoesWithTheShare) {
    const Uuid pic = id_of(7);
    Attachment attachment;
    attachment.id = pic;
    attachment.name = "pic.png";
    {
        std::lock_guard lock(host->mutex);
        host->images[pic.to_string()] = encode_base64(tiny_png());
    }
    const auto joined_with_an_image = [&]() -> fs::path {
        open_joined_note({para("A"), Block{attachment}});
        if (notes->open_note() == nullptr || !session().image_folder) return {};
        const fs::path images = session().image_folder->path();
        EXPECT_TRUE(fs::exists(attachment_path(attachment, images))) << "the image was not written";
        return images;
    };

    const fs::path left = joined_with_an_image();
    ASSERT_FALSE(left.empty()) << status.value_or("");
    model->leave_shared_session();
    settle();
    EXPECT_FALSE(fs::exists(left)) << "leaving the share left " << left;

    // Joined again, and the window closes while joined.
    const fs::path closed = joined_with_an_image();
    ASSERT_FALSE(closed.empty()) << status.value_or("");
    EXPECT_NE(closed, left);
    jobs.reset();
    notes.reset();
    model.reset();
    EXPECT_FALSE(fs::exists(closed)) << "closing the window while joined left " << closed;
}

TEST_F(SharedNoteTest, ReloadAndClose) {
    open_joined_note({para("A")});
    const std::uint64_t first = note().editor_serial;
    // Nothing unsaved: reopened by id without a prompt, in a new editor.
    host->take_sent();
    notes->reload_shared_note();
    settle();
    EXPECT_FALSE(prompt);
    EXPECT_EQ(host->sent_of<request::OpenExisting>().size(), 1u);
    EXPECT_NE(note().editor_serial, first);

    // Unsaved: the discard prompt; cancel keeps everything.
    type_at_end(0, "!");
    notes->reload_shared_note();
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->answers, (std::vector<std::string>{text("common.cancel"), text("hosting.discard_changes")}));
    answer_prompt(0);
    settle();
    EXPECT_EQ(texts(editor().snapshot_blocks()), std::vector<std::string>{"A!"});
    notes->reload_shared_note();
    answer_prompt(1);
    settle();
    EXPECT_EQ(texts(editor().snapshot_blocks()), std::vector<std::string>{"A"});
}

TEST_F(SharedNoteTest, ClosingAGoneNoteClosesOnlyTheNoteItAskedAbout) {
    const Uuid a = id_of(1);
    host->put(a, {{"a.md"}}, {para("A")});
    host->put(id_of(2), {{"b.md"}}, {para("B")});
    join_share();
    open({"a.md"});
    type_at_end(0, "!");
    host->remove(a);
    tick(true);
    ASSERT_TRUE(note().gone);
    notes->reload_shared_note();
    ASSERT_TRUE(prompt);
    // While the prompt stands, the note comes back and another one is
    // opened in its place.
    host->put(a, {{"a.md"}}, {para("A")});
    model->shared_folder().open_shared_note_at_path({"b.md"}, {}, true, {});
    settle();
    ASSERT_EQ(texts(editor().snapshot_blocks()), std::vector<std::string>{"B"});
    answer_prompt(1);
    ASSERT_NE(notes->open_note(), nullptr);
    EXPECT_EQ(texts(editor().snapshot_blocks()), std::vector<std::string>{"B"});

    // Asked about the note that is still open, it closes without a request.
    type_at_end(0, "?");
    host->remove(id_of(2));
    tick(true);
    ASSERT_TRUE(note().gone);
    host->take_sent();
    const int refreshed = comments_refreshed;
    notes->reload_shared_note();
    answer_prompt(1);
    EXPECT_EQ(notes->open_note(), nullptr);
    EXPECT_TRUE(host->take_sent().empty());
    EXPECT_EQ(comments_refreshed, refreshed + 1);
}

TEST_F(SharedNoteTest, DiscardingForAReloadDiscardsOnlyTheEditsItAskedAbout) {
    host->put(id_of(1), {{"a.md"}}, {para("A")});
    host->put(id_of(2), {{"b.md"}}, {para("B")});
    join_share();
    open({"a.md"});
    type_at_end(0, "!");
    notes->reload_shared_note();
    ASSERT_TRUE(prompt);
    // While the prompt stands, the user discards in another way, opens b.md
    // and types into it.
    notes->open_shared_note(SharedNoteTarget{SharedNoteTarget::Path{{"b.md"}, {}, {}}}, true);
    settle();
    type_at_end(0, " mine");
    host->take_sent();
    answer_prompt(1);
    settle();
    EXPECT_TRUE(host->take_sent().empty());
    EXPECT_EQ(texts(editor().snapshot_blocks()), std::vector<std::string>{"B mine"});
}

TEST_F(SharedNoteTest, LeavingTheShareDropsTheNoteAndItsSync) {
    open_joined_note({para("A")});
    host->gate = std::make_shared<Gate>();
    host->gated_kind = Request(request::Synchronize{}).index();
    notes->schedule_sync(true);
    model->leave_shared_session();
    EXPECT_EQ(notes->open_note(), nullptr);
    EXPECT_FALSE(notes->sync().running);
    EXPECT_FALSE(notes->sync().last_started);
    host->gate->open();
    settle();
    EXPECT_FALSE(notes->sync().error);
}

// ---- Sync timing -------------------------------------------------------------------------------------

TEST_F(SharedNoteTest, SyncTiming) {
    join_share();
    tick();
    EXPECT_EQ(syncs_sent(), 1u);
    const auto started = notes->sync().last_started;
    ASSERT_TRUE(started);
    manual.advance(500ms);
    tick();
    EXPECT_EQ(syncs_sent(), 1u) << "0.5 s after the last start";
    EXPECT_EQ(notes->sync().last_started, started);
    tick(true);
    EXPECT_EQ(syncs_sent(), 2u) << "forced";
    manual.advance(899ms);
    tick();
    EXPECT_EQ(syncs_sent(), 2u);
    manual.advance(1ms);
    tick();
    EXPECT_EQ(syncs_sent(), 3u) << "0.9 s after the forced one";

    // A running sync holds the next back, forced or not; so does a request.
    host->gate = std::make_shared<Gate>();
    host->gated_kind = Request(request::Synchronize{}).index();
    manual.advance(1s);
    notes->schedule_sync(false);
    notes->schedule_sync(true);
    host->gate->open();
    settle();
    EXPECT_EQ(syncs_sent(), 4u);
    flags.request_in_progress = true;
    manual.advance(1s);
    const auto before = notes->sync().last_started;
    tick(true);
    EXPECT_EQ(syncs_sent(), 4u);
    EXPECT_EQ(notes->sync().last_started, before) << "a refused tick does not move it";
    flags.request_in_progress = false;
}

TEST_F(SharedNoteTest, RefusedMembersDoNotSync) {
    struct Case {
        MemberStatus status;
        bool read;
    } cases[] = {{MemberStatus::Pending, true}, {MemberStatus::Banned, true}, {MemberStatus::Approved, false}};
    join_share();
    for (const Case& c : cases) {
        session().member = member_with(c.status, c.read);
        tick(true);
        EXPECT_EQ(syncs_sent(), 0u);
        EXPECT_FALSE(notes->sync().last_started);
    }
    session().member = member_with(MemberStatus::Approved, true);
    tick(true);
    EXPECT_EQ(syncs_sent(), 1u);
    // A host that does not edit live is never synced.
    session().directory.supports_live_editing = false;
    manual.advance(2s);
    tick(true);
    EXPECT_EQ(syncs_sent(), 1u);
}

TEST_F(SharedNoteTest, CurrentNamesThePendingRevision) {
    const Uuid a = open_joined_note({para("one"), para("two")});
    tick(true);
    auto sent = host->sent_of<request::Synchronize>();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].current, (std::pair{a, note().base.revision}));
    // A composition in the focused block holds the merge back; the next sync
    // names the pending version.
    input(0).compose("x");
    EXPECT_FALSE(notes->editor_is_idle());
    host->edit(a, {para("one"), para("two, host")});
    tick(true);
    ASSERT_TRUE(note().incoming);
    EXPECT_EQ(note().incoming->revision, host->revision(a));
    tick(true);
    sent = host->sent_of<request::Synchronize>();
    EXPECT_EQ(sent.back().current->second, host->revision(a));
    // Saving waits for the merge too.
    notes->save_shared_note();
    EXPECT_TRUE(host->sent_of<request::Save>().empty());
    input(0).commit("x");
    tick(true);
    EXPECT_FALSE(note().incoming);
    EXPECT_EQ(texts(editor().snapshot_blocks()), (std::vector<std::string>{"xone", "two, host"}));
}

TEST_F(SharedNoteTest, SyncErrorIsShownOnceAndClearedBySuccess) {
    join_share();
    host->intercept = [](const Request&) -> std::optional<Result<Reply>> {
        return Result<Reply>(fail(Error(std::string(translate("transport.could_not_connect_to_the_host")), {"refused"})));
    };
    const std::string paused = translate_with(
        "sync.sync_paused", {{"error", text("transport.could_not_connect_to_the_host") + " refused"}});
    int before = notified;
    tick(true);
    EXPECT_EQ(notes->sync().error, paused);
    EXPECT_EQ(notified, before + 1);
    before = notified;
    tick(true);
    EXPECT_EQ(notified, before) << "the same text again";
    host->intercept = nullptr;
    tick(true);
    EXPECT_FALSE(notes->sync().error);
}

// ---- Merging -----------------------------------------------------------------------------------------

TEST_F(SharedNoteTest, DisjointEditsMergeAndSaveOnceQuiet) {
    const Uuid a = open_joined_note({para("one"), para("two"), para("three")});
    type_at_end(0, " guest");
    host->edit(a, {para("one"), para("two"), para("three host")});
    const std::string host_revision = host->revision(a);
    manual.advance(100ms);
    tick(true);
    // Merged, not yet saved: the edit is only 100 ms old.
    EXPECT_EQ(texts(editor().snapshot_blocks()), (std::vector<std::string>{"one guest", "two", "three host"}));
    EXPECT_EQ(note().base.revision, host_revision);
    EXPECT_FALSE(note().incoming);
    EXPECT_TRUE(notes->has_unsaved_changes());
    EXPECT_TRUE(host->sent_of<request::Save>().empty());
    manual.advance(349ms);
    tick(true);
    EXPECT_TRUE(host->sent_of<request::Save>().empty()) << "449 ms";
    manual.advance(1ms);
    tick(true);
    const auto saves = host->sent_of<request::Save>();
    ASSERT_EQ(saves.size(), 1u) << "450 ms";
    EXPECT_EQ(saves[0].revision, host_revision);
    EXPECT_TRUE(saves[0].distinguish_stale);
    EXPECT_EQ(texts(saves[0].document.blocks), (std::vector<std::string>{"one guest", "two", "three host"}));
    EXPECT_FALSE(notes->has_unsaved_changes());
    EXPECT_EQ(note().base.revision, host->revision(a));
    // Nothing left: the next quiet sync sends nothing.
    manual.advance(1s);
    tick();
    EXPECT_EQ(host->sent_of<request::Save>().size(), 1u);
}

// A sync holds the listing it read by its hash; a listing changed on this
// side (the save's own summary) is the host's no more, so the next sync
// reads the host's again even though the host's bytes did not change.
TEST_F(SharedNoteTest, AListingChangedHereIsReadAgainAtTheNextSync) {
    open_joined_note({para("one")});
    manual.advance(1s);
    tick();
    ASSERT_TRUE(session().listing_hash) << "the synced listing is held by its hash";
    const sharing::ListingHash held = *session().listing_hash;
    manual.advance(1s);
    tick();
    EXPECT_EQ(session().listing_hash, held) << "the same listing again";

    // The guest's save lists the note with the tags it now has; this host
    // keeps its listing as it was.
    type_at_end(0, " #tagged");
    manual.advance(1s);
    tick(true);
    ASSERT_EQ(host->sent_of<request::Save>().size(), 1u);
    EXPECT_FALSE(session().listing_hash) << "the listing changed here is not the host's";
    manual.advance(1s);
    tick();
    std::lock_guard lock(host->mutex);
    EXPECT_EQ(session().directory, host->directory) << "the host's listing is read again";
    EXPECT_EQ(session().listing_hash, held);
}

TEST_F(SharedNoteTest, WithoutLocalEditsTheHostsVersionIsShown) {
    const Uuid a = open_joined_note({para("one"), para("two"), para("three")});
    input(1).set_caret(1);
    struct Step {
        const char* name;
        std::vector<Block> host;
    } steps[] = {
        {"one block changed", {para("one"), para("TWO"), para("three")}},
        {"a block added", {para("one"), para("TWO"), para("two and a half"), para("three")}},
        {"blocks removed", {para("three")}},
    };
    for (const Step& step : steps) {
        host->edit(a, step.host);
        manual.advance(1s);
        tick();
        EXPECT_EQ(texts(editor().snapshot_blocks()), texts(step.host)) << step.name;
        EXPECT_EQ(note().base.revision, host->revision(a)) << step.name;
        EXPECT_FALSE(notes->has_unsaved_changes()) << step.name;
    }
    EXPECT_TRUE(host->sent_of<request::Save>().empty());
}

TEST_F(SharedNoteTest, TypingDuringTheSyncIsMergedToo) {
    const Uuid a = open_joined_note({para("one"), para("two")});
    host->edit(a, {para("one"), para("two host")});
    host->gate = std::make_shared<Gate>();
    host->gated_kind = Request(request::Synchronize{}).index();
    notes->schedule_sync(true);
    // Typed after the sync was asked for, before its answer.
    type_at_end(0, " typed");
    host->gate->open();
    settle();
    EXPECT_EQ(texts(editor().snapshot_blocks()), (std::vector<std::string>{"one typed", "two host"}));
}

TEST_F(SharedNoteTest, SameBlockGivesOneConflictAndSaveMyEditsOverwrites) {
    const Uuid a = open_joined_note({para("one"), para("two")});
    retype(1, "2 guest");
    host->edit(a, {para("one"), para("TWO host")});
    int before = notified;
    tick(true);
    ASSERT_TRUE(note().conflict);
    EXPECT_EQ(notified, before + 1) << "one notice";
    EXPECT_EQ(notes->toolbar().notice, text("hosting.the_same_section_was_edited_at_the_same"));
    EXPECT_TRUE(notes->toolbar().replace_shown);
    EXPECT_TRUE(notes->toolbar().copy_shown);
    EXPECT_FALSE(notes->toolbar().save_shown);
    EXPECT_FALSE(editor().read_only());
    before = notified;
    manual.advance(1s);
    tick();
    EXPECT_TRUE(note().conflict);
    EXPECT_EQ(notified, before) << "a later sync that still conflicts says nothing new";
    // An ordinary save is refused meanwhile.
    notes->save_shared_note();
    EXPECT_TRUE(host->sent_of<request::Save>().empty());

    // "Save my edits": cancelled changes nothing; confirmed overwrites with
    // the host's revision as the expected one.
    notes->confirm_overwrite_shared_note();
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->title, text("sync.replace_the_shared_note_with_your_edits"));
    answer_prompt(0);
    EXPECT_TRUE(host->sent_of<request::Save>().empty());
    notes->confirm_overwrite_shared_note();
    answer_prompt(1);
    settle();
    const auto saves = host->sent_of<request::Save>();
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(texts(saves[0].document.blocks), (std::vector<std::string>{"one", "2 guest"}));
    EXPECT_FALSE(note().conflict);
    EXPECT_FALSE(note().incoming);
    EXPECT_FALSE(notes->has_unsaved_changes());
}

TEST_F(SharedNoteTest, OverwriteConfirmedAfterTheHostMovedOnSendsNothing) {
    const Uuid a = open_joined_note({para("two")});
    retype(0, "2 guest");
    host->edit(a, {para("TWO host")});
    tick(true);
    ASSERT_TRUE(note().conflict);
    notes->confirm_overwrite_shared_note();
    host->edit(a, {para("TWO host again")});
    manual.advance(1s);
    tick();
    answer_prompt(1);
    settle();
    EXPECT_TRUE(host->sent_of<request::Save>().empty());
}

TEST_F(SharedNoteTest, ConflictEndsWhenTheEditsMergeAgain) {
    const Uuid a = open_joined_note({para("one"), para("two")});
    retype(1, "2 guest");
    host->edit(a, {para("one"), para("TWO host")});
    tick(true);
    ASSERT_TRUE(note().conflict);
    // The user makes the block what the host has: nothing left to merge.
    retype(1, "TWO host");
    manual.advance(1s);
    tick();
    EXPECT_FALSE(note().conflict);
    EXPECT_EQ(note().base.revision, host->revision(a));
    EXPECT_FALSE(notes->has_unsaved_changes());
}

TEST_F(SharedNoteTest, StaleSaveLeadsToAForcedSync) {
    const Uuid a = open_joined_note({para("one"), para("two")});
    type_at_end(0, " guest");
    host->edit(a, {para("one"), para("two host")});
    host->take_sent();
    // Saved before the sync brought the host's change: stale.
    manual.advance(1ms);
    notes->save_shared_note();
    settle();
    const auto sent = host->take_sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<request::Save>(sent[0]));
    EXPECT_TRUE(std::holds_alternative<request::Synchronize>(sent[1])) << "forced, 1 ms after the last";
    EXPECT_EQ(texts(editor().snapshot_blocks()), (std::vector<std::string>{"one guest", "two host"}));
}

// ---- A note that leaves the share ---------------------------------------------------------------------

TEST_F(SharedNoteTest, VanishedNoteWithoutEditsCloses) {
    const Uuid a = open_joined_note({para("A")});
    host->remove(a);
    const int refreshed = comments_refreshed;
    tick(true);
    EXPECT_EQ(notes->open_note(), nullptr);
    EXPECT_EQ(status, text("sync.the_open_note_was_deleted_or_moved_outside"));
    EXPECT_EQ(comments_refreshed, refreshed + 1);
}

TEST_F(SharedNoteTest, VanishedNoteWithEditsTurnsGoneAndComesBack) {
    const Uuid a = open_joined_note({para("A")});
    type_at_end(0, " mine");
    host->remove(a);
    tick(true);
    ASSERT_NE(notes->open_note(), nullptr);
    EXPECT_TRUE(note().gone);
    EXPECT_TRUE(editor().read_only());
    EXPECT_EQ(texts(editor().snapshot_blocks()), std::vector<std::string>{"A mine"});
    const SharedNoteToolbar bar = notes->toolbar();
    EXPECT_EQ(bar.notice, text("hosting.this_note_is_no_longer_available_from_the"));
    EXPECT_EQ(bar.reload_label, text("hosting.close_note"));
    EXPECT_FALSE(bar.save_shown);
    EXPECT_FALSE(bar.delete_shown);
    // Gone, it is not saved, however quiet.
    const int before = notified;
    manual.advance(2s);
    tick();
    EXPECT_EQ(notified, before) << "later snapshots without the note change nothing";
    EXPECT_TRUE(host->sent_of<request::Save>().empty());
    notes->copy_shared_note_edits();
    EXPECT_EQ(clipboard, std::vector<std::string>{"A mine"});

    // Listed again: editable, and the status line is cleared.
    host->put(a, {{"moved", "a.md"}}, {para("A")});
    model->shared_folder().toggle_shared_folder({"moved"});
    status = "stale";
    manual.advance(1s);
    tick();
    EXPECT_FALSE(note().gone);
    EXPECT_FALSE(editor().read_only());
    EXPECT_FALSE(status);
    EXPECT_EQ(note().path, (sharing::RelativePath{"moved", "a.md"}));
    EXPECT_FALSE(model->shared_folder().collapsed_shared_folders().contains({"moved"}));
}

// ---- Saving -----------------------------------------------------------------------------------------

TEST_F(SharedNoteTest, SaveGuards) {
    const Uuid a = id_of(1);
    host->put(a, {{"a.md"}}, {para("A")});
    Member editor_member = member_with(MemberStatus::Approved, true);
    editor_member.permissions.edit = true;
    join_share(editor_member);
    open({"a.md"});
    // Without unsaved changes nothing is sent; without the edit permission
    // neither.
    notes->save_shared_note();
    settle();
    EXPECT_TRUE(host->sent_of<request::Save>().empty());
    type_at_end(0, "!");
    session().member->permissions.edit = false;
    notes->save_shared_note();
    settle();
    EXPECT_TRUE(host->sent_of<request::Save>().empty());
    // The palette open: not idle.
    session().member->permissions.edit = true;
    editor().slash_palette().open(0, 0);
    if (editor().palette() != nullptr) {
        notes->save_shared_note();
        settle();
        EXPECT_TRUE(host->sent_of<request::Save>().empty());
        editor().slash_palette().close();
    }
    notes->save_shared_note();
    settle();
    EXPECT_EQ(host->sent_of<request::Save>().size(), 1u);
}

TEST_F(SharedNoteTest, TypingWhileASaveRunsStaysUnsaved) {
    const Uuid a = open_joined_note({para("A")});
    type_at_end(0, " one");
    host->gate = std::make_shared<Gate>();
    host->gated_kind = Request(request::Save{}).index();
    notes->save_shared_note();
    EXPECT_TRUE(flags.request_in_progress);
    EXPECT_EQ(notes->toolbar().save_label, text("hosting.working"));
    EXPECT_FALSE(notes->toolbar().save_enabled);
    type_at_end(0, " two");
    host->gate->open();
    settle();
    EXPECT_FALSE(flags.request_in_progress);
    EXPECT_EQ(texts(note().base.document.blocks), std::vector<std::string>{"A one"});
    EXPECT_EQ(note().base.revision, host->revision(a));
    EXPECT_TRUE(notes->has_unsaved_changes());
    EXPECT_TRUE(notes->toolbar().unsaved_shown);
}

TEST_F(SharedNoteTest, SaveFailureKeepsTheEdits) {
    open_joined_note({para("A")});
    type_at_end(0, "!");
    host->intercept = [](const Request& r) -> std::optional<Result<Reply>> {
        if (!std::holds_alternative<request::Save>(r)) return std::nullopt;
        return Result<Reply>(Reply(reply::Error{std::string(translate("sharing.the_host_has_unsaved_edits_in_this_note"))}));
    };
    notes->save_shared_note();
    settle();
    EXPECT_EQ(status, translate_with("hosting.could_not_save_the_shared_note",
                                     {{"error", text("sharing.the_host_has_unsaved_edits_in_this_note")}}));
    EXPECT_TRUE(notes->has_unsaved_changes());
    EXPECT_FALSE(flags.request_in_progress);
}

TEST_F(SharedNoteTest, SaveResultForAnotherEditorIsNotApplied) {
    open_joined_note({para("A")});
    type_at_end(0, "!");
    const std::uint64_t serial = note().editor_serial;
    // Answers arriving for an editor no longer open, or a share no longer
    // joined, change nothing but the flag.
    as_request_result([&] {
        notes->on_shared_note_saved(sharing::SaveOutcome(reply::Saved{"r9"}), session().session_id, serial + 1,
                                    Document{{para("A!")}});
    });
    EXPECT_FALSE(flags.request_in_progress);
    EXPECT_NE(note().base.revision, "r9");
    as_request_result([&] {
        notes->on_shared_note_saved(sharing::SaveOutcome(reply::Saved{"r9"}), id_of(99), serial, Document{{para("A!")}});
    });
    EXPECT_FALSE(flags.request_in_progress);
    EXPECT_NE(note().base.revision, "r9");
}

TEST_F(SharedNoteTest, SavedImagesTravelOnceAndOversizedOnesFailBeforeSending) {
    const Uuid a = id_of(1);
    Attachment kept;
    kept.id = id_of(7);
    kept.name = "kept.png";
    {
        std::lock_guard lock(host->mutex);
        host->images[kept.id.to_string()] = encode_base64(tiny_png());
    }
    host->put(a, {{"a.md"}}, {para("A"), Block{kept}});
    join_share();
    open({"a.md"});
    const fs::path images = session().image_folder->path();
    // A new image, added in the editor's own folder.
    Attachment added;
    added.id = id_of(8);
    added.name = "new.png";
    std::ofstream(attachment_path(added, images), std::ios::binary) << tiny_png();
    editor().image_blocks().insert(editor().blocks()[0].id, added);
    notes->save_shared_note();
    settle();
    auto saves = host->sent_of<request::Save>();
    ASSERT_EQ(saves.size(), 1u) << status.value_or("");
    ASSERT_EQ(saves[0].images.size(), 1u);
    EXPECT_EQ(saves[0].images[0].id, added.id) << "the unchanged image is not sent again";

    // One byte over 32 MiB: the save fails before anything is sent.
    Attachment big;
    big.id = id_of(9);
    big.name = "big.png";
    {
        std::ofstream out(attachment_path(big, images), std::ios::binary);
        out << tiny_png();
        out.seekp(33'554'432);
        out.put('\0');
    }
    ASSERT_EQ(fs::file_size(attachment_path(big, images)), 33'554'433u);
    editor().image_blocks().insert(editor().blocks()[0].id, big);
    host->take_sent();
    notes->save_shared_note();
    settle();
    EXPECT_TRUE(host->take_sent().empty());
    EXPECT_EQ(status, translate_with("hosting.could_not_save_the_shared_note",
                                     {{"error", text("sharing.shared_images_can_be_up_to_32_mb")}}));
    EXPECT_TRUE(notes->has_unsaved_changes());
}

// ---- Toolbar ----------------------------------------------------------------------------------------

TEST_F(SharedNoteTest, ToolbarFollowsTheNote) {
    const Uuid a = id_of(1);
    host->put(a, {{"docs", "a.md"}}, {para("A")});
    join("code", shared_dir("Local").string());
    ASSERT_NE(model->guest_session(), nullptr);
    open({"docs", "a.md"});
    SharedNoteToolbar bar = notes->toolbar();
    EXPECT_EQ(bar.title, "docs/a.md");
    EXPECT_EQ(bar.location, "Team/docs/a.md");
    EXPECT_EQ(bar.local_path, fs::canonical(shared_dir("Local")) / "docs" / "a.md");
    EXPECT_TRUE(bar.save_shown);
    EXPECT_FALSE(bar.save_enabled) << "nothing unsaved";
    EXPECT_EQ(bar.reload_label, text("hosting.reload_latest_note"));
    EXPECT_FALSE(bar.delete_shown) << "no member record";
    EXPECT_FALSE(bar.notice);
    type_at_end(0, "!");
    bar = notes->toolbar();
    EXPECT_TRUE(bar.save_enabled);
    EXPECT_TRUE(bar.unsaved_shown);
    session().member = member_with(MemberStatus::Approved, true);
    session().member->permissions.edit = true;
    session().member->permissions.delete_ = true;
    EXPECT_TRUE(notes->toolbar().delete_shown);
    session().member->status = MemberStatus::Pending;
    EXPECT_FALSE(notes->toolbar().delete_shown);
}

// ---- The host stops ----------------------------------------------------------------------------------

TEST_F(SharedNoteTest, HostThatStoppedShowsSyncPaused) {
    open_joined_note({para("A")});
    tick(true);
    EXPECT_FALSE(notes->sync().error);
    // The host's port answers no more.
    host->intercept = [](const Request&) -> std::optional<Result<Reply>> {
        return Result<Reply>(fail(std::string(translate("transport.could_not_connect_to_the_host"))));
    };
    manual.advance(1s);
    tick();
    EXPECT_EQ(notes->sync().error,
              translate_with("sync.sync_paused", {{"error", text("transport.could_not_connect_to_the_host")}}));
    // The line says what the person can do, in the language of the moment.
    const std::string what_to_do = text("sync.check_that_the_host_is_still_sharing_ask");
    EXPECT_EQ(notes->paused_sync_line(), *notes->sync().error + " " + what_to_do);
    EXPECT_EQ(notes->toolbar().sync_error, notes->paused_sync_line());
    const std::string detail = text("transport.could_not_connect_to_the_host");
    set_ui_language(Language::Korean);
    EXPECT_EQ(notes->paused_sync_line(), translate_with("sync.sync_paused", {{"error", detail}}) + " " +
                                             text("sync.check_that_the_host_is_still_sharing_ask"));
    EXPECT_EQ(notes->paused_sync_line()->find(what_to_do), std::string::npos);
    set_ui_language(Language::English);
    // The refresh button of a live share is a sync at once.
    host->take_sent();
    manual.advance(1ms);
    model->refresh_shared_notes();
    settle();
    EXPECT_EQ(syncs_sent(), 1u);
    EXPECT_FALSE(flags.request_in_progress);
}

}  // namespace

}  // namespace shared_note_model_test
