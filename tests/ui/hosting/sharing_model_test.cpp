// The sharing page's decisions, headless: the setup form's rules, starting
// hosting, the join decision table, leaving, renewing and stopping, the
// recent connections, and the one-request-at-a-time flag with its session
// checks.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "platform/files.hpp"
#include "records/settings_values.hpp"
#include "sharing_fixture.hpp"

namespace fs = std::filesystem;
using namespace dovu;
using namespace dovu::ui;
using dovu::testing::Gate;
using dovu::testing::member_with;

namespace {

using Sharing = dovu::testing::SharingFixture;

// Keeps just the nine permission bits, so a result can be compared with 0600u. A file that cannot
// be examined gives 0, which none of the tests expects, so a missing file fails the comparison
// instead of passing unseen.
unsigned mode_of(const fs::path& p) {
    struct stat st{};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

// Counts the threads of this process whose name starts with "dovu host", read from each thread's
// comm entry under /proc, so it works on Linux only. The tests compare two counts taken around an
// action, as a bare number would also depend on what else is being hosted. A thread that ends
// while the folder is walked leaves the name empty and is not counted.
std::size_t host_threads() {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(e.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name.starts_with("dovu host")) ++n;
    }
    return n;
}

// ---- The setup form -------------------------------------------------------------------------------

TEST(SharingPort, PortTexts) {
    // An empty `port` stands for a refused text. Zero is a valid value of its own, so a parser
    // that returned 0 for bad input would fail the rows from "65536" on.
    struct Case {
        const char* text;
        std::optional<std::uint16_t> port;
    } cases[] = {
        {"8080", 8080},     {"+8080", 8080},       {"08080", 8080}, {" 8080 ", 8080}, {"\t8080\xE2\x80\x83", 8080},
        {"65535", 65535},   {"0", 0},              {"000", 0},      {"65536", {}},    {"-1", {}},
        {"+", {}},          {"", {}},              {"80a", {}},     {"1e3", {}},      {"++80", {}},
        {"99999999999", {}}, {"\xEF\xBC\x98", {}},  // a full-width digit
    };
    // Blanks around the number, a single plus sign and leading zeros are let through, while a
    // second sign, an exponent or trailing letters refuse the whole text. "65535" is the last
    // value that fits and "65536" the first that does not; the eleven-digit row checks that a much
    // larger number is refused and not wrapped into range.
    for (const Case& c : cases) EXPECT_EQ(parse_port_text(c.text), c.port) << '"' << c.text << '"';
}

// The folder is blank in every row, so each submit has at least one thing wrong. The message tells
// which check spoke first: with "65536" both the port and the folder are bad, and the port's
// message has to win.
TEST_F(Sharing, PortIsCheckedBeforeTheFolder) {
    const std::string bad_port = text("hosting.enter_a_valid_port_number");
    const std::string no_folder = text("hosting.choose_a_folder_to_share");
    struct Case {
        const char* port;
        // A reference to one of the two strings above, which outlive the table.
        const std::string& expected;
    } cases[] = {{"8080", no_folder}, {"+8080", no_folder}, {"08080", no_folder}, {" 8080 ", no_folder},
                 {"65536", bad_port}, {"-1", bad_port},     {"+", bad_port},      {"", bad_port},
                 {"80a", bad_port},   {"1e3", bad_port}};
    for (const Case& c : cases) {
        model->open_share_setup(true);
        model->set_folder_text("   ");
        model->set_port_text(c.port);
        // No settle follows, because both refusals come straight from the submit, before any job
        // is started. That is also why the flag must already read false on the next lines.
        model->submit_share_setup();
        EXPECT_EQ(status, c.expected) << c.port;
        EXPECT_FALSE(flags.request_in_progress);
        // The form keeps what was typed.
        ASSERT_TRUE(model->setup_form());
        EXPECT_EQ(model->setup_form()->port_text, c.port);
    }
}

// The rows share one store and nothing removes the setting between them, so the row without a
// stored value has to stay first. A stored value with no port, or with 70000, which is above
// 65535, is dropped whole, its address included. A null address with a good port keeps the port
// and takes the probed address. Port 0 counts as a good port.
TEST_F(Sharing, HostFormOpensWithTheRememberedNetworkOrTheDefaults) {
    probe = "192.0.2.77";
    struct Case {
        std::optional<std::string> stored;
        std::string address;
        std::string port;
    } cases[] = {
        {std::nullopt, "192.0.2.77", "40751"},
        {"{not json", "192.0.2.77", "40751"},
        {R"({"address":"host.lan"})", "192.0.2.77", "40751"},   // no port
        {R"({"address":"host.lan","port":70000})", "192.0.2.77", "40751"},
        {R"({"address":null,"port":8080})", "192.0.2.77", "8080"},
        {R"({"address":"host.lan","port":0})", "host.lan", "0"},
    };
    for (const Case& c : cases) {
        if (c.stored) {
            ASSERT_TRUE(put_setting(*store, kHostNetworkKey, *c.stored));
        }
        // A stale line is planted so that the check below proves opening the form clears it, and
        // does not merely find it empty.
        status = "old";
        model->open_share_setup(true);
        ASSERT_TRUE(model->setup_form());
        EXPECT_EQ(model->setup_form()->address_text, c.address) << c.stored.value_or("none");
        EXPECT_EQ(model->setup_form()->port_text, c.port) << c.stored.value_or("none");
        EXPECT_FALSE(status) << "opened silently";
        EXPECT_EQ(model->take_focus_request(), "folder");
    }
    // The join form replaces the host form that is still open from the last row. Each kind asks
    // for focus on its own first field, and a fresh join form carries no membership from an
    // earlier attempt.
    model->open_share_setup(false);
    EXPECT_EQ(model->take_focus_request(), "invitation");
    EXPECT_FALSE(model->setup_form()->membership);
}

TEST_F(Sharing, ChosenFolderFillsTheFormItWasChosenFor) {
    // The fixture's folder picker only stores its callback. The test calls it later, which lets it
    // put other actions between the question and the answer.
    model->open_share_setup(true);
    model->choose_share_folder();
    ASSERT_TRUE(answer_picker);
    answer_picker(shared_dir("Quarterly plans"));
    EXPECT_EQ(model->setup_form()->folder_text, shared_dir("Quarterly plans").string());
    // The name field was still empty, so the last part of the chosen path is offered as the share
    // name.
    EXPECT_EQ(model->setup_form()->share_name_text, "Quarterly plans");

    // A typed name (even spaces) stays; a long name is cut to 80 characters.
    model->set_share_name_text(" ");
    model->choose_share_folder();
    // This folder does not exist, and the pick is taken all the same; whether it can be opened
    // matters at the start of hosting. The name field holds one space, which counts as typed, so
    // the 100-letter folder name does not replace it.
    answer_picker(files.path() / std::string(100, 'n'));
    EXPECT_EQ(model->setup_form()->share_name_text, " ");
    model->set_share_name_text("");
    model->choose_share_folder();
    // The folder name is 79 letters and two characters of three bytes each: 81 characters in 85
    // bytes. Cutting to 80 characters drops the last one whole and leaves 79 + 3 = 82 bytes. A cut
    // at 80 bytes would split a character and fail the next check.
    answer_picker(files.path() / (std::string(79, 'n') + "\xED\x95\x9C\xEA\xB8\x80"));
    EXPECT_EQ(model->setup_form()->share_name_text, std::string(79, 'n') + "\xED\x95\x9C");

    // Cancelled: nothing; for a form opened again or cancelled: dropped.
    model->choose_share_folder();
    answer_picker(std::nullopt);
    model->choose_share_folder();
    auto late = answer_picker;
    // The new form is of the same kind as the old one, so comparing the mode would not be enough
    // to tell that the pending answer belongs to a form that is gone.
    model->open_share_setup(true);
    late(shared_dir("Late"));
    EXPECT_EQ(model->setup_form()->folder_text, "");
    model->choose_share_folder();
    late = answer_picker;
    model->cancel_share_setup();
    // With no form at all, the late answer must neither bring one back nor write into the one that
    // was cancelled.
    late(shared_dir("Late"));
    EXPECT_FALSE(model->setup_form());
}

// ---- Starting hosting -------------------------------------------------------------------------------

TEST_F(Sharing, StartRemembersNullAddressWhenItEqualsTheProbe) {
    // An address equal to the probed one is stored as null, which the host form later reads as
    // "use whatever the probe says then", so the setting still fits after the machine's address
    // changes. The typed text is trimmed before it is compared, and "+08123" is stored as the
    // number 8123. The fake engine listens on a port the system picks, so 8123 itself is not
    // opened.
    probe = "127.0.0.1";
    model->open_share_setup(true);
    model->set_folder_text(shared_dir().string());
    model->set_address_text(" 127.0.0.1 ");
    model->set_port_text("+08123");
    model->submit_share_setup();
    // The start runs in the pool and its result is applied by settle, so between the two the flag
    // is up and no session exists yet.
    EXPECT_TRUE(flags.request_in_progress);
    settle();
    ASSERT_TRUE(model->hosting()) << status.value_or("");
    EXPECT_FALSE(flags.request_in_progress);
    EXPECT_FALSE(model->setup_form());
    EXPECT_FALSE(status);
    // No share name was typed, so the session takes the folder's own name.
    EXPECT_EQ(model->host_session()->share_name(), "Project");
    EXPECT_EQ(get_setting(*store, kHostNetworkKey).value(), std::optional<std::string>(R"({"address":null,"port":8123})"));

    // Another address is remembered as typed.
    model->stop_hosting();
    probe = "192.0.2.1";
    model->open_share_setup(true);
    model->set_folder_text(shared_dir().string());
    model->set_share_name_text("  Notes  ");
    model->set_address_text("localhost");
    model->set_port_text("0");
    settle_submit();
    ASSERT_TRUE(model->hosting()) << status.value_or("");
    EXPECT_EQ(model->host_session()->share_name(), "Notes");
    EXPECT_EQ(get_setting(*store, kHostNetworkKey).value(), std::optional<std::string>(R"({"address":"localhost","port":0})"));
}

TEST_F(Sharing, QueuedGuestRequestsWakeTheWindowForEveryHostSession) {
    // The counters are shared with the callback, so it owns what it counts into for as long as the
    // model or a session keeps it. They are atomic so that a wake-up from another thread would be
    // counted correctly too.
    auto woken = std::make_shared<std::atomic<int>>(0);
    // Puts a membership request straight into the running session's queue, in place of a guest on
    // the network, and returns the receiving end of its reply channel. The session is looked up on
    // each call, and the request carries the token that is current at that moment, so the helper
    // must be used only while hosting.
    auto offer = [&] {
        auto channel = sharing::make_reply_channel();
        sharing::HostSession& session = *model->host_session();
        EXPECT_TRUE(session.queue().offer(sharing::PendingRequest{Request{request::Membership{}}, std::string(64, 'a'),
                                                                  session.token_lock().current(), Language::English,
                                                                  std::move(channel.sender)}));
        return std::move(channel.receiver);
    };
    // Set before hosting starts: the session started later wakes it.
    model->set_guest_request_wakeup([woken] { ++*woken; });
    // The session is made after the callback was set, so a wake-up below shows that the model
    // passes its callback on to sessions it starts later.
    host(shared_dir());
    auto first = offer();
    EXPECT_EQ(*woken, 1);
    // The request is answered by the pump the wake-up leads to.
    (void)model->poll_host(std::nullopt);
    // A wait of zero accepts nothing but an answer that is already there, so the request has to be
    // answered by the time poll_host returns.
    EXPECT_TRUE(first.wait(Clock::system(), std::chrono::milliseconds(0)).has_value());

    // Replaced while hosting: the running session wakes the new one only.
    auto replaced = std::make_shared<std::atomic<int>>(0);
    model->set_guest_request_wakeup([replaced] { ++*replaced; });
    auto second = offer();
    // The old counter stays at 1 while the new one reaches 1. Had the session kept both callbacks,
    // the first would now read 2.
    EXPECT_EQ(*woken, 1);
    EXPECT_EQ(*replaced, 1);

    // Removed (the window closes): nobody is woken.
    model->set_guest_request_wakeup({});
    // The queue still takes the request, as the check inside the helper shows, with no callback
    // set. An empty callback must therefore be skipped and not called.
    auto third = offer();
    EXPECT_EQ(*replaced, 1);
}

TEST_F(Sharing, FailedStartKeepsTheFormAndTheSetting) {
    // A value that a successful start would overwrite. The last check of the test reads it back,
    // so remembering the network before the start is known to have worked would be caught.
    ASSERT_TRUE(put_setting(*store, kHostNetworkKey, R"({"address":"keep","port":1})"));
    // One character over the limit of 80.
    const std::string too_long(81, 'x');
    struct Case {
        std::string folder;
        std::string name;
        // Only the beginning of the message is compared, because the text after it may hold the
        // system's own reason, which differs between systems. The trailing space in the first row
        // makes sure the sentence is complete before that reason.
        std::string expected_start;
    } cases[] = {
        {(files.path() / "missing").string(), "", text("sharing.could_not_open_the_shared_folder") + " "},
        {"", "", ""},  // filled below: a file
        {shared_dir().string(), too_long, text("transport.enter_a_share_name_of_1_to_80")},
    };
    const fs::path file = files.path() / "a-file";
    std::ofstream(file) << "x";
    cases[1] = {file.string(), "", text("sharing.choose_a_folder")};
    for (const Case& c : cases) {
        model->open_share_setup(true);
        model->set_folder_text(c.folder);
        model->set_share_name_text(c.name);
        model->set_address_text("127.0.0.1");
        // Runs the submit and applies its result, so a failure found by the job and one found at
        // once by the form are both finished before the checks.
        settle_submit();
        EXPECT_FALSE(model->hosting());
        EXPECT_FALSE(flags.request_in_progress);
        ASSERT_TRUE(status);
        EXPECT_TRUE(status->starts_with(c.expected_start)) << *status;
        ASSERT_TRUE(model->setup_form());
        // The typed name has to survive the failure, even the one that is too long, so that it can
        // be corrected instead of typed again.
        EXPECT_EQ(model->setup_form()->share_name_text, c.name);
    }
    EXPECT_EQ(get_setting(*store, kHostNetworkKey).value(), std::optional<std::string>(R"({"address":"keep","port":1})"));
}

TEST_F(Sharing, ClosingWhileHostingStartsLeavesNoHost) {
    // The gate must be set before the model is made: the fake engine copies the pointer when it is
    // built, and the model from SetUp was built without one.
    host_gate = std::make_shared<Gate>();
    make_model();
    // Taken before the submit, so that any host thread left over after the close shows up as a
    // difference.
    const std::size_t before = host_threads();
    model->open_share_setup(true);
    model->set_folder_text(shared_dir().string());
    model->set_address_text("127.0.0.1");
    model->submit_share_setup();
    // The start is let go a moment after the window begins to close, so the
    // close meets it still held; the test holds however the two fall (a
    // start let go first is dropped all the same), the pause only makes the
    // held case the usual one.
    std::thread release([gate = host_gate] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        gate->open();
    });
    // The window closes: the pool waits for the job and drops its host.
    jobs.reset();
    // The thread must be joined before its object goes out of scope, or the program would be
    // terminated.
    release.join();
    EXPECT_FALSE(model->hosting());
    // A session that was started and then lost with the dropped result would still have its
    // threads running, and the count would be higher than before.
    EXPECT_EQ(host_threads(), before);
}

// ---- Joining ------------------------------------------------------------------------------------------

TEST_F(Sharing, JoinDecisionTable) {
    // The table calls the join job directly on the test's thread, without form, pool or flag, so a
    // row depends on nothing but the membership answer and whether the code was a saved one.
    const std::string saved = text("hosting.could_not_connect_with_the_saved_code_check");
    enum class Kind { Joined, NotAdmitted, Failed };
    // `known` marks a code from the recent list, which puts a hint in front of a connection error.
    // `listed` says whether the notes may be asked for at all. A guest without a member record is
    // let in, but one with a record needs both the approved status and the read permission: the
    // pending and blocked rows have read set, so there the status alone must refuse them.
    struct Case {
        const char* name;
        std::function<Result<std::optional<Member>>()> membership;
        bool known;
        Kind kind;
        bool listed;
        std::string error;
    } cases[] = {
        {"error", [] { return Result<std::optional<Member>>(fail("down")); }, false, Kind::Failed, false, "down"},
        {"error, saved code", [] { return Result<std::optional<Member>>(fail("down")); }, true, Kind::Failed, false,
         saved + " down"},
        {"no record", [] { return Result<std::optional<Member>>(std::nullopt); }, false, Kind::Joined, true, ""},
        {"approved, read", [] { return Result<std::optional<Member>>(member_with(MemberStatus::Approved, true)); },
         false, Kind::Joined, true, ""},
        {"approved, no read", [] { return Result<std::optional<Member>>(member_with(MemberStatus::Approved, false)); },
         false, Kind::NotAdmitted, false, ""},
        {"pending", [] { return Result<std::optional<Member>>(member_with(MemberStatus::Pending, true)); }, false,
         Kind::NotAdmitted, false, ""},
        {"blocked", [] { return Result<std::optional<Member>>(member_with(MemberStatus::Banned, true)); }, false,
         Kind::NotAdmitted, false, ""},
    };
    for (const Case& c : cases) {
        int lists = 0;
        // Each row gets its own engine. Its fakes refer to this row's locals, which works because
        // the job runs to its end within the row and the engine goes with it.
        SharingEngine engine = fake_engine();
        engine.fetch_membership = [&](const sharing::GuestConnection&) { return c.membership(); };
        engine.request_list = [&](const std::shared_ptr<const sharing::GuestConnection>&) -> Result<Directory> {
            ++lists;
            return Directory{"Team", {}, true, true, true, true};
        };
        JoinOutcome outcome = join_share_job(engine, "  ", dovu::testing::fake_connection("h:1"), c.known);
        // A guest who is not admitted, or whose membership check failed, must not cause a listing
        // request; an admitted one causes exactly one.
        EXPECT_EQ(lists, c.listed ? 1 : 0) << c.name;
        switch (c.kind) {
            case Kind::Joined: {
                auto* joined = std::get_if<JoinOutcome::Joined>(&outcome.value);
                ASSERT_NE(joined, nullptr) << c.name;
                EXPECT_EQ(joined->session.directory.alias, "Team");
                EXPECT_FALSE(joined->session.folder) << "a folder text of spaces is no folder";
                EXPECT_TRUE(joined->session.handles.empty());
                ASSERT_TRUE(joined->session.image_folder);
                EXPECT_TRUE(fs::is_directory(joined->session.image_folder->path()));
                // The id tells one join from the next, even of the same share, so it must be set
                // for every session.
                EXPECT_NE(joined->session.session_id, Uuid::nil());
                break;
            }
            case Kind::NotAdmitted:
                EXPECT_TRUE(std::holds_alternative<JoinOutcome::NotAdmitted>(outcome.value)) << c.name;
                break;
            case Kind::Failed: {
                auto* failed = std::get_if<JoinOutcome::Failed>(&outcome.value);
                ASSERT_NE(failed, nullptr) << c.name;
                // For a saved code the error is the hint, a space and the reason, "down" in this
                // table. For a typed code it is the reason alone.
                EXPECT_EQ(failed->error.one_line(), c.error);
                break;
            }
        }
    }
    // A listing failure is wrapped for a saved code too; the folder check
    // and the image folder are not.
    SharingEngine engine = fake_engine();
    // The membership fake still gives its default answer, no record, so the job passes that step
    // and fails at the listing.
    engine.request_list = [](const auto&) -> Result<Directory> { return fail("refused"); };
    auto failed = join_share_job(engine, "", dovu::testing::fake_connection("h:1"), true);
    EXPECT_EQ(std::get<JoinOutcome::Failed>(failed.value).error.one_line(), saved + " refused");
    // This engine's listing would fail as well. Getting the folder's message shows that a bad
    // folder is reported ahead of the listing error, and without the saved-code hint although
    // `known` is true.
    failed = join_share_job(engine, (files.path() / "nowhere").string(), dovu::testing::fake_connection("h:1"), true);
    EXPECT_TRUE(std::get<JoinOutcome::Failed>(failed.value).error.one_line().starts_with(
        text("sharing.could_not_open_the_shared_folder")));
    // Starts from a fresh engine, as the one above would still fail at the listing and hide the
    // image folder's error.
    engine = fake_engine();
    engine.make_image_folder = []() -> Result<std::shared_ptr<platform::ScratchFolder>> { return fail("no tmp"); };
    failed = join_share_job(engine, "", dovu::testing::fake_connection("h:1"), true);
    EXPECT_EQ(std::get<JoinOutcome::Failed>(failed.value).error.one_line(), "no tmp");
    // A folder with spaces around it is checked as typed.
    const fs::path spaced = shared_dir(" spaced ");
    engine = fake_engine();
    auto joined = join_share_job(engine, spaced.string(), dovu::testing::fake_connection("h:1"), false);
    ASSERT_TRUE(std::holds_alternative<JoinOutcome::Joined>(joined.value));
    EXPECT_EQ(std::get<JoinOutcome::Joined>(joined.value).session.folder, fs::canonical(spaced));
}

TEST_F(Sharing, JoinedShareIsRememberedAndTheFormCloses) {
    listing = [] { return Result<Directory>(Directory{"Team notes", {}, false, false, false, false}); };
    // The fixture takes the endpoint from the part after the "@". The code is typed with spaces
    // around it and must be remembered without them, since later joins compare against the stored
    // text.
    join(" code-1@10.0.0.5:40751 ", shared_dir().string());
    ASSERT_TRUE(model->guest_session()) << status.value_or("");
    EXPECT_TRUE(flags.shared_folder_shown);
    EXPECT_FALSE(model->setup_form());
    EXPECT_FALSE(status);
    EXPECT_FALSE(flags.request_in_progress);
    const auto& entries = model->recent_connections().entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].endpoint, "10.0.0.5:40751");
    EXPECT_EQ(entries[0].title, "Team notes");
    EXPECT_EQ(entries[0].invitation, "code-1@10.0.0.5:40751");
    // The resolved path is stored and not the typed one, so the entry does not depend on links or
    // relative parts in what was typed.
    EXPECT_EQ(entries[0].folder, fs::canonical(shared_dir()).string());
    // The file holds whole codes: only its owner may read it.
    EXPECT_EQ(mode_of(folder.data() / "remote-history.json"), 0600u);
}

TEST_F(Sharing, RecentFileStaysPrivateWhenItWasNot) {
    // An empty but valid list. The mode is then set explicitly, because the one a new file gets
    // depends on the umask of whoever runs the tests.
    std::ofstream(folder.data() / "remote-history.json") << "[]";
    ::chmod((folder.data() / "remote-history.json").c_str(), 0644);
    // The list is read when the model is made, so the model from SetUp would not have seen this
    // file.
    make_model();
    join("code@h:1");
    ASSERT_TRUE(model->guest_session());
    // Saving has to narrow the mode to 0600 and not carry over the 0644 of the file it replaces.
    EXPECT_EQ(mode_of(folder.data() / "remote-history.json"), 0600u);
}

TEST_F(Sharing, NotAdmittedFillsTheFormAndFailuresKeepIt) {
    membership = [] { return Result<std::optional<Member>>(member_with(MemberStatus::Pending, false)); };
    join("code@h:1", "");
    EXPECT_FALSE(model->guest_session());
    ASSERT_TRUE(model->setup_form());
    ASSERT_TRUE(model->setup_form()->membership);
    EXPECT_EQ(model->setup_form()->membership->status, MemberStatus::Pending);
    // A code is remembered once it has led to a join. A guest who still waits for approval leaves
    // no entry.
    EXPECT_TRUE(model->recent_connections().entries().empty());

    membership = [] { return Result<std::optional<Member>>(fail("The host said no {0} {error}")); };
    // Submits the same form again without typing the code anew, which works because being refused
    // left the form open with its text.
    model->submit_share_setup();
    settle();
    // A peer's text is shown as it came, braces and all.
    EXPECT_EQ(status, "The host said no {0} {error}");
    ASSERT_TRUE(model->setup_form());
    EXPECT_EQ(model->setup_form()->invitation_text, "code@h:1");

    // A code the engine refuses starts nothing.
    model->set_invitation_text("bad code");
    model->submit_share_setup();
    EXPECT_EQ(status, text("sharing.invalid_invitation"));
    EXPECT_FALSE(flags.request_in_progress);
}

TEST_F(Sharing, SavedCodeIsKnownByItsTrimmedText) {
    // The first join saves the code and thereby makes it known; the failing answers set below then
    // show which message each later text gets.
    join("code@h:1");
    ASSERT_TRUE(model->guest_session());
    model->leave_shared_session();
    membership = [] { return Result<std::optional<Member>>(fail("gone")); };
    const std::string saved = text("hosting.could_not_connect_with_the_saved_code_check");
    join("  code@h:1\n");
    EXPECT_EQ(status, saved + " gone");
    // One more character makes it a different code, so it is not in the list and the hint about a
    // saved code must be left out.
    join("code@h:1x");
    EXPECT_EQ(status, "gone");
}

TEST_F(Sharing, JoiningAgainLeavesTheOldShareFirst) {
    join("a@h:1");
    ASSERT_TRUE(model->guest_session());
    const Uuid first = model->guest_session()->session_id;
    // Noted now, because the session that holds this path is replaced below.
    const fs::path first_images = model->guest_session()->image_folder->path();
    EXPECT_EQ(guest_left, 0);
    // The join result for another share while one is joined.
    JoinOutcome again = join_share_job(model->engine(), "", dovu::testing::fake_connection("h:2"), false);
    model->on_share_joined(std::move(again), "b@h:2");
    ASSERT_TRUE(model->guest_session());
    EXPECT_NE(model->guest_session()->session_id, first);
    EXPECT_EQ(guest_left, 1) << "the old share's note, sync and composers are dropped";
    EXPECT_TRUE(flags.shared_folder_shown);
    // The old session's scratch folder must leave the disk together with the session, or each
    // rejoin would leave images behind.
    EXPECT_FALSE(fs::exists(first_images));
}

// ---- One request at a time ----------------------------------------------------------------------------

TEST_F(Sharing, SecondRequestsWaitForTheFirst) {
    // Joins and leaves once so that the recent list has an entry for "h:1". Without it, the row
    // and star clicks below would do nothing anyway and prove nothing.
    join("a@h:1");
    ASSERT_TRUE(model->guest_session());
    ASSERT_TRUE(model->recent_connections().entries().size() == 1);
    model->leave_shared_session();
    auto gate = std::make_shared<Gate>();
    // Written by the job's thread and read only after settle, when the job has ended.
    int calls = 0;
    membership = [&calls, gate] {
        ++calls;
        gate->wait();
        return Result<std::optional<Member>>(std::nullopt);
    };
    model->open_share_setup(false);
    model->set_invitation_text("a@h:1");
    model->submit_share_setup();
    EXPECT_TRUE(flags.request_in_progress);
    // Refused while it runs: a second submit, a new form, cancel, a recent
    // row, a star.
    model->submit_share_setup();
    model->open_share_setup(true);
    model->cancel_share_setup();
    // Typing is still accepted while the request runs. The next call would put "a@h:1" back into
    // the field if it were not refused, so the text "changed" is what reveals it.
    model->set_invitation_text("changed");
    model->select_recent_connection("h:1");
    model->toggle_favorite_clicked("h:1");
    EXPECT_EQ(model->setup_form()->mode, ShareSetupMode::Join);
    EXPECT_EQ(model->setup_form()->invitation_text, "changed");
    EXPECT_FALSE(model->recent_connections().entries()[0].favorite);
    gate->open();
    settle();
    // One membership call means that the second submit was dropped and not queued to run after the
    // first.
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(flags.request_in_progress);
    EXPECT_TRUE(model->guest_session());
}

TEST_F(Sharing, StaleProfileResultIsDroppedAndClearsTheFlag) {
    membership = [] { return Result<std::optional<Member>>(member_with(MemberStatus::Approved, true)); };
    // The first round checks a reply that finds no session, the second one that finds a newer
    // session of the same share. In the second, endpoint and code are the same as before, so they
    // cannot serve to recognise the stale reply.
    for (const bool rejoin : {false, true}) {
        join("a@h:1");
        ASSERT_TRUE(model->guest_session());
        auto gate = std::make_shared<Gate>();
        set_profile = [gate](std::string name, std::string handle) -> Result<Member> {
            gate->wait();
            Member m = member_with(MemberStatus::Approved, true);
            m.display_name = name;
            m.handle = handle;
            return m;
        };
        model->members().open_own_profile();
        ASSERT_TRUE(model->members().members_page_open());
        model->members().set_display_name_text("  New name ");
        model->members().save_clicked();
        EXPECT_TRUE(flags.request_in_progress);
        // Left (and, the second time, joined anew) before the reply.
        model->leave_shared_session();
        if (rejoin) {
            // The same share joined anew (its result applied directly: the
            // page itself refuses a join while a request runs).
            model->on_share_joined(join_share_job(model->engine(), "", dovu::testing::fake_connection("h:1"), false),
                                   "a@h:1");
            ASSERT_TRUE(model->guest_session());
            // Raised by hand so that the flag is certainly up when the old reply arrives, and the
            // check after settle shows that the dropped reply lowers it.
            flags.request_in_progress = true;
        }
        gate->open();
        settle();
        EXPECT_FALSE(flags.request_in_progress) << "a dropped result must not keep the flag";
        if (rejoin) {
            // The new session's member is called "Guest"; had the old reply been applied, it would
            // read "New name".
            EXPECT_EQ(model->guest_session()->member->display_name, "Guest");
            model->leave_shared_session();
        }
        EXPECT_FALSE(model->members().members_error());
    }
    // A current reply is applied: the member changes and the page closes.
    join("a@h:1");
    // This fake answers at once and echoes its arguments, so the trimmed "New name" and "me"
    // further down show how the typed texts were cleaned up.
    set_profile = [](std::string name, std::string handle) -> Result<Member> {
        Member m = member_with(MemberStatus::Approved, true);
        m.display_name = name;
        m.handle = handle;
        return m;
    };
    model->members().open_own_profile();
    model->members().set_display_name_text("  New name ");
    model->members().set_handle_text(" me ");
    model->members().save_clicked();
    settle();
    EXPECT_FALSE(flags.request_in_progress);
    EXPECT_EQ(model->guest_session()->member->display_name, "New name");
    EXPECT_EQ(model->guest_session()->member->handle, "me");
    EXPECT_FALSE(model->members().members_page_open());
    // A failed one stays in the editor with its message.
    set_profile = [](std::string, std::string) -> Result<Member> {
        return fail(std::string(translate("sharing.this_member_is_blocked")));
    };
    model->members().open_own_profile();
    model->members().save_clicked();
    settle();
    EXPECT_EQ(model->members().members_error(), text("sharing.this_member_is_blocked"));
    EXPECT_TRUE(model->members().member_editor());
}

TEST_F(Sharing, ListingRefreshReplacesTheListingOfItsOwnShareOnly) {
    join("a@h:1");
    ASSERT_TRUE(model->guest_session());
    auto gate = std::make_shared<Gate>();
    // Every listing through the fixture's engine now waits at the gate, the refresh below first of
    // all.
    listing = [gate] {
        gate->wait();
        return Result<Directory>(Directory{"Renamed", {}, false, false, false, false});
    };
    model->refresh_shared_notes();
    EXPECT_TRUE(flags.request_in_progress);
    model->refresh_shared_notes();  // a second one waits for the first
    // Left and joined anew before the answer: the old share's listing is
    // not the new one's.
    model->leave_shared_session();
    // The new share is joined with an engine of its own. The fixture's listing is still held at
    // the closed gate, and the join job runs on this thread, so using it here would stall until
    // the gate gives up after 20 seconds.
    SharingEngine second = fake_engine();
    second.request_list = [](const auto&) { return Result<Directory>(Directory{"Second", {}, false, false, false, false}); };
    model->on_share_joined(join_share_job(second, "", dovu::testing::fake_connection("h:2"), false), "b@h:2");
    ASSERT_TRUE(model->guest_session());
    gate->open();
    settle();
    EXPECT_FALSE(flags.request_in_progress);
    // The held refresh has come back with "Renamed" by now, but it belonged to the share that was
    // left.
    EXPECT_EQ(model->guest_session()->directory.alias, "Second");
    // Its own share's answer is applied; a failure keeps the listing.
    model->refresh_shared_notes();
    settle();
    EXPECT_EQ(model->guest_session()->directory.alias, "Renamed");
    listing = [] { return Result<Directory>(fail("host gone")); };
    model->refresh_shared_notes();
    settle();
    EXPECT_EQ(status, "host gone");
    EXPECT_EQ(model->guest_session()->directory.alias, "Renamed");
}

// Every request that blocks the others holds the flag until its result has
// been dealt with, whatever became of it: applied, failed, come back for a
// share left meanwhile, or dropped unapplied with the job pool (the window
// closing). The handlers themselves never touch it.
TEST_F(Sharing, TheRequestFlagIsClearedWhateverBecomesOfTheResult) {
    enum class End { Applied, Failed, ShareLeft, Dropped };
    // One blocking request in two parts: its name for the trace and the action that starts it. A
    // new kind of request is covered against all four endings by adding a row to `kinds`.
    struct Kind {
        const char* name;
        // Starts the request; its engine call waits at `gate` and fails when
        // `failing` is set.
        std::function<void(std::shared_ptr<Gate> gate, bool failing)> start;
    };
    const std::vector<Kind> kinds = {
        {"listing refresh",
         [this](std::shared_ptr<Gate> gate, bool failing) {
             // The fake captures the gate by value, so the gate lives as long as the job may wait
             // at it, even when the pool is taken down early.
             listing = [gate, failing]() -> Result<Directory> {
                 gate->wait();
                 if (failing) return fail("host gone");
                 return Directory{"Renamed", {}, false, false, false, false};
             };
             model->refresh_shared_notes();
         }},
        {"own profile",
         [this](std::shared_ptr<Gate> gate, bool failing) {
             set_profile = [gate, failing](std::string, std::string) -> Result<Member> {
                 gate->wait();
                 if (failing) return fail("host gone");
                 return member_with(MemberStatus::Approved, true);
             };
             model->members().open_own_profile();
             model->members().set_display_name_text("New name");
             model->members().save_clicked();
         }},
    };
    const struct {
        const char* name;
        End end;
    } ends[] = {{"applied", End::Applied}, {"failed", End::Failed}, {"share left", End::ShareLeft},
                {"dropped", End::Dropped}};
    for (const Kind& kind : kinds) {
        for (const auto& end : ends) {
            SCOPED_TRACE(std::string(kind.name) + ", " + end.name);
            // Both answers are set again in every round, because starting a listing refresh leaves
            // behind a fake that waits or fails, and the join below needs one that works.
            listing = [] { return Result<Directory>(Directory{"Team", {}, false, false, false, false}); };
            membership = [] { return Result<std::optional<Member>>(member_with(MemberStatus::Approved, true)); };
            join("a@h:1");
            ASSERT_TRUE(model->guest_session()) << status.value_or("");
            auto gate = std::make_shared<Gate>();
            kind.start(gate, end.end == End::Failed);
            EXPECT_TRUE(flags.request_in_progress) << "the request runs";
            // Leaving comes before the gate opens, so the reply certainly finds its share gone.
            if (end.end == End::ShareLeft) model->leave_shared_session();
            gate->open();
            // Waits until the job has finished but does not apply its result; that happens in
            // drain. The gap between the two is where the pool can be dropped with a finished
            // result still in it.
            jobs->wait_idle();
            if (end.end == End::Dropped) {
                // The pool goes with its finished result unapplied, as when
                // the window closes; the model is made anew afterwards.
                jobs.reset();
                EXPECT_FALSE(flags.request_in_progress) << "a dropped result must not keep the flag";
                // The pool is made before the model, since the model is given a plain pointer to
                // it. The old model still points to the pool that is gone, so it has to be
                // replaced before the next round.
                jobs = std::make_unique<jobs::BackgroundJobs>(2);
                make_model();
                continue;
            }
            jobs->drain();
            EXPECT_FALSE(flags.request_in_progress);
            // Each round starts with a join, so a share that is still open is left first. In the
            // "share left" round there is none.
            if (model->guest_session()) model->leave_shared_session();
        }
    }
}

TEST_F(Sharing, DisconnectPromptAnsweredAfterARequestStartedDoesNothing) {
    bool unsaved = true;
    // Copies the model's own wiring and changes a single answer, so that the test can switch the
    // unsaved state while the model lives. The model made from it replaces the one from SetUp.
    SharingContext context = model->context();
    context.shared_note_has_unsaved_changes = [&unsaved] { return unsaved; };
    model = std::make_unique<SharingModel>(std::move(context), fake_engine());
    // The new model has no window ports yet. This test needs only the prompt, so the others are
    // left empty.
    SharingWindowPorts ports;
    ports.ask = [this](SharingPrompt p, std::function<void(std::optional<std::size_t>)> done) {
        prompt = std::move(p);
        answer_prompt = std::move(done);
    };
    model->set_window_ports(std::move(ports));
    join("a@h:1");
    ASSERT_TRUE(model->guest_session());

    model->confirm_disconnect();
    ASSERT_TRUE(prompt);
    // An answer is an index into this list: 0 cancels and 1 discards. Changing the order of the
    // buttons would change what the numbers below mean.
    EXPECT_EQ(prompt->answers, (std::vector<std::string>{text("common.cancel"), text("hosting.discard_changes")}));
    answer_prompt(0);
    EXPECT_TRUE(model->guest_session());
    // No value stands for a prompt closed without choosing, which must count as a cancel.
    answer_prompt(std::nullopt);
    EXPECT_TRUE(model->guest_session());

    // A request started while the prompt stood: the answer is refused.
    model->confirm_disconnect();
    // Stands in for a request that began after the question was asked. The condition has to be
    // checked again when the answer comes, not just when the prompt opens.
    flags.request_in_progress = true;
    answer_prompt(1);
    EXPECT_TRUE(model->guest_session());
    flags.request_in_progress = false;
    // Left and joined again meanwhile: the old prompt does not leave the new share.
    model->confirm_disconnect();
    auto old_answer = answer_prompt;
    model->leave_shared_session();
    join("a@h:1");
    // The share is the same one, joined with the same code, but the prompt asked about the earlier
    // session. Leaving now would throw away edits the user was not asked about.
    old_answer(1);
    EXPECT_TRUE(model->guest_session());
    // Confirmed: left.
    model->confirm_disconnect();
    answer_prompt(1);
    EXPECT_FALSE(model->guest_session());

    // Without unsaved edits it leaves at once; while a request runs not at all.
    unsaved = false;
    join("a@h:1");
    flags.request_in_progress = true;
    model->confirm_disconnect();
    EXPECT_TRUE(model->guest_session());
    flags.request_in_progress = false;
    model->confirm_disconnect();
    EXPECT_FALSE(model->guest_session());
}

// ---- Leaving, renewing, stopping ----------------------------------------------------------------------

TEST_F(Sharing, LeavingAndStoppingAreIndependent) {
    // One model hosts a folder and is a guest of another share at the same time, so each half can
    // be ended while the other is watched.
    host(shared_dir());
    join("a@h:1");
    ASSERT_TRUE(model->guest_session());
    // Opened so that leaving has a members page to close.
    model->members().open_own_profile();
    model->leave_shared_session();
    EXPECT_TRUE(model->hosting());
    EXPECT_FALSE(model->guest_session());
    EXPECT_FALSE(flags.shared_folder_shown);
    EXPECT_FALSE(model->members().members_page_open());

    join("a@h:1");
    // The tab that belongs to hosting. Stopping must move away from it, as there is nothing left
    // to administer.
    tab = SidebarTab::Admin;
    const std::size_t threads = host_threads();
    // Also protects the subtraction below: the count is unsigned, so 0 - 1 would wrap to a huge
    // number.
    EXPECT_GE(threads, 1u);
    model->stop_hosting();
    EXPECT_FALSE(model->hosting());
    EXPECT_EQ(host_threads(), threads - 1) << "the accept thread has ended";
    EXPECT_EQ(tab, SidebarTab::Paths);
    EXPECT_TRUE(model->guest_session());
}

TEST_F(Sharing, RenewAndCopyInvitation) {
    host(shared_dir());
    model->copy_invitation_code();
    const std::string first = model->host_session()->invitation_code();
    EXPECT_EQ(copied, std::vector<std::string>{first});

    // Two prompts confirmed one after the other: only the first renews.
    model->confirm_renew_invitation();
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->answers, (std::vector<std::string>{text("common.cancel"), text("hosting.renew")}));
    auto first_prompt = answer_prompt;
    // A second prompt may be opened while the first still stands. Both were asked about the same
    // code, which matters when the second is confirmed.
    model->confirm_renew_invitation();
    auto second_prompt = answer_prompt;
    first_prompt(1);
    const std::string renewed = model->host_session()->invitation_code();
    EXPECT_NE(renewed, first);
    // The code this prompt was asked about has been replaced already. Renewing again would void an
    // invitation the user may have just handed out.
    second_prompt(1);
    EXPECT_EQ(model->host_session()->invitation_code(), renewed);
    model->copy_invitation_code();
    EXPECT_EQ(copied.back(), renewed);

    // A failure keeps the code; its text is the host's, once filled in.
    renew = [] { return Status(fail("disk {error} {0}")); };
    model->confirm_renew_invitation();
    answer_prompt(1);
    EXPECT_EQ(model->host_session()->invitation_code(), renewed);
    const std::string renew_text(translate("hosting.could_not_renew_the_invitation_code"));
    std::string expected = renew_text;
    // Fills in the message by hand: the 7 characters of "{error}" are replaced once, and the
    // braces that come with the reason stay. Filling the text in a second time would alter them
    // and break the comparison.
    expected.replace(expected.find("{error}"), 7, "disk {error} {0}");
    EXPECT_EQ(status, expected);

    // Confirmed after hosting stopped: nothing.
    renew = nullptr;
    model->confirm_renew_invitation();
    model->stop_hosting();
    answer_prompt(1);
    EXPECT_FALSE(model->hosting());
}

// ---- Recent connections ---------------------------------------------------------------------------------

TEST_F(Sharing, RecentListKeepsFavouritesBeyondTheFifth) {
    // Seven entries, h:1 to h:7, of which the last two are starred. The first five places are kept
    // for recent ones, so h:6 and h:7 are there only because of their star.
    std::vector<RemoteEntry> seven;
    for (int i = 1; i <= 7; ++i) {
        seven.push_back({"h:" + std::to_string(i), "T" + std::to_string(i), std::nullopt, "c" + std::to_string(i), i >= 6});
    }
    // Written before the model is made, because the list is loaded at that point.
    ASSERT_TRUE(platform::write_file_atomically(folder.data(), "remote-history.json", write_recent_connections(seven),
                                                0600, platform::Replace::existing));
    make_model();
    ASSERT_EQ(model->recent_connections().entries().size(), 7u);
    auto sections = model->recent_sections();
    // The sections hold positions in the list, counted from 0, and not copies of the entries. They
    // must be computed again after each change, as a join or a removal shifts the positions.
    EXPECT_EQ(sections.recent, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(sections.favorites, (std::vector<std::size_t>{5, 6}));
    // A save keeps all seven.
    model->toggle_favorite_clicked("h:1");
    EXPECT_EQ(model->recent_connections().entries().size(), 7u);
    // Takes the star off again, so that h:1 is an ordinary entry for the steps below. It is among
    // the first five, so losing the star does not remove it.
    model->toggle_favorite_clicked("h:1");
    // A join puts its share first: the fifth entry moves to sixth and, not
    // a favourite, goes; the two favourites stay.
    join("new@h:8");
    std::vector<std::string> endpoints;
    for (const auto& e : model->recent_connections().entries()) endpoints.push_back(e.endpoint);
    EXPECT_EQ(endpoints, (std::vector<std::string>{"h:8", "h:1", "h:2", "h:3", "h:4", "h:6", "h:7"}));
    // Un-starring an entry after the fifth removes it from list and file.
    model->toggle_favorite_clicked("h:6");
    EXPECT_EQ(model->recent_connections().entries().size(), 6u);
    auto file = read_recent_connections(platform::read_file(folder.data() / "remote-history.json").value());
    ASSERT_TRUE(file);
    EXPECT_EQ(*file, model->recent_connections().entries());
    // A favourite among the first five shows in the first list only.
    model->toggle_favorite_clicked("h:2");
    sections = model->recent_sections();
    EXPECT_EQ(sections.favorites, (std::vector<std::size_t>{5}));
}

TEST_F(Sharing, SelectingARecentEntryFillsTheJoinForm) {
    join("code-a@h:1", shared_dir().string());
    model->leave_shared_session();
    // A copy, so that it can be compared with the form whatever happens to the list afterwards.
    const RemoteEntry entry = model->recent_connections().entries()[0];
    // Not with the host form, nor without a form.
    model->select_recent_connection("h:1");
    model->open_share_setup(true);
    model->select_recent_connection("h:1");
    EXPECT_EQ(model->setup_form()->folder_text, "");
    model->open_share_setup(false);
    model->setup_form();
    status = "old";
    EXPECT_FALSE(model->recent_row_selected(entry));
    model->select_recent_connection("h:1");
    EXPECT_EQ(model->setup_form()->invitation_text, "code-a@h:1");
    EXPECT_EQ(model->setup_form()->folder_text, fs::canonical(shared_dir()).string());
    EXPECT_FALSE(status);
    EXPECT_TRUE(model->recent_row_selected(entry));
    // A row counts as selected while the form's texts match its entry. Nothing remembers the
    // click, so changing the folder is enough to end the selection.
    model->set_folder_text("");
    EXPECT_FALSE(model->recent_row_selected(entry));
}

TEST_F(Sharing, FailedRecentSaveKeepsTheJoinAndTheList) {
    // This join is saved normally and leaves the one entry that has to outlast the failed save.
    join("a@h:1");
    model->leave_shared_session();
    // A folder in the way of the file's rename: the next join stands,
    // unremembered.
    const fs::path file = folder.data() / "remote-history.json";
    fs::remove(file);
    // The inner folder keeps the obstacle from being empty, so it could not be cleared away as an
    // empty folder either.
    fs::create_directories(file / "keep");
    join("b@h:2");
    ASSERT_TRUE(model->guest_session());
    ASSERT_TRUE(status);
    std::string prefix(translate("hosting.could_not_save_the_recent_connection"));
    // Cuts the message just before its placeholder. The reason that follows comes from the system
    // and is not compared.
    prefix.resize(prefix.find("{error}"));
    EXPECT_TRUE(status->starts_with(prefix)) << *status;
    // The list in memory has to match what could be saved, so it still shows h:1 and not the share
    // just joined.
    ASSERT_EQ(model->recent_connections().entries().size(), 1u);
    EXPECT_EQ(model->recent_connections().entries()[0].endpoint, "h:1");
}

// ---- The page's small handlers ------------------------------------------------------------------------------

TEST_F(Sharing, PageHandlers) {
    model->copy_invitation_code();  // not hosting: nothing
    EXPECT_TRUE(copied.empty());
    model->toggle_network_settings();  // no form: nothing
    model->open_share_setup(true);
    // The toggle made without a form must have left nothing behind. Had it been remembered, this
    // one would close the settings and the next check would fail.
    model->toggle_network_settings();
    EXPECT_TRUE(model->setup_form()->network_settings_open);
    model->toggle_sharing_page();
    EXPECT_TRUE(flags.sharing_page_open);
    model->close_sharing_page();
    EXPECT_FALSE(flags.sharing_page_open);
    EXPECT_TRUE(model->setup_form()) << "closing the page keeps the form";
    // Cancelling leaves the status line alone, unlike opening a form, which clears it.
    status = "kept";
    model->cancel_share_setup();
    EXPECT_FALSE(model->setup_form());
    EXPECT_EQ(status, "kept");
}

}  // namespace
