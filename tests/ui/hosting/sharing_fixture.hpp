#pragma once
// The sharing page's model without a window: a note store in a fresh data
// folder, the flags and status line it shares with the Workspace, a job pool
// the test drains, and an engine whose guest calls are fakes the test
// scripts (hosting is real, on 127.0.0.1 with a port the system picks).

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>

#include "sharing/hosting.hpp"
#include "sharing/shared_folder.hpp"
#include "sharing/transport/invitation.hpp"
#include "ui/hosting/sharing_model.hpp"
#include "../ui_fixture.hpp"
#include "support/settle_jobs.hpp"

namespace dovu::testing {
using namespace dovu::ui;

// A gate a fake engine call waits at until the test opens it.
class Gate {
public:
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(20), [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

// A connection as a parsed code gives it, for the fake calls.
inline std::shared_ptr<const sharing::GuestConnection> fake_connection(std::string endpoint) {
    auto connection = std::make_shared<sharing::GuestConnection>();
    connection->invitation.endpoint = std::move(endpoint);
    return connection;
}

inline Member member_with(MemberStatus status, bool read) {
    Member m;
    m.id = Uuid::parse("11111111-2222-4333-8444-555555555555").value();
    m.display_name = "Guest";
    m.handle = "guest";
    m.status = status;
    m.permissions.read = read;
    m.devices.push_back(Device{"ab12cd", 100});
    return m;
}

struct SharingFixture : ::testing::Test {
    DataFolder folder;
    TempFolder files;
    std::optional<Store> store;
    WorkspaceSharing flags;
    StatusLine status;
    SidebarTab tab = SidebarTab::Paths;
    // The model's clock; a test sets it before SetUp to drive time itself.
    Clock clock = Clock::system();
    // What the open shared note's unsaved-changes check answers.
    bool unsaved_shared_note = false;
    int notified = 0;
    int guest_left = 0;
    // What the open shared note's model answers, where a test has one.
    std::function<void()> on_guest_left;
    std::function<bool()> shared_note_unsaved;
    std::function<void(bool)> on_schedule_sync;
    // What the fakes answer; set before the call.
    std::string probe = "127.0.0.1";
    std::function<Result<std::optional<Member>>()> membership = [] { return std::optional<Member>(); };
    std::function<Result<Directory>()> listing = [] {
        Directory d;
        d.alias = "Team";
        return d;
    };
    std::function<Result<Member>(std::string, std::string)> set_profile;
    std::function<Result<std::vector<Summary>>(std::string)> search = [](std::string) {
        return Result<std::vector<Summary>>(std::vector<Summary>{});
    };
    std::function<Status(const Uuid&)> remove = [](const Uuid&) { return Status{}; };
    std::function<Status()> renew;
    std::shared_ptr<Gate> host_gate;  // when set, a start waits at it
    // The pool before the model: the model goes first at the end.
    std::unique_ptr<jobs::BackgroundJobs> jobs = std::make_unique<jobs::BackgroundJobs>(2);
    std::unique_ptr<SharingModel> model;
    std::vector<std::string> copied;
    // The prompt last asked and its answer callback.
    std::optional<SharingPrompt> prompt;
    std::function<void(std::optional<std::size_t>)> answer_prompt;
    std::function<void(Result<std::optional<std::filesystem::path>>)> answer_picker;

    void SetUp() override {
        (void)qt_app();
        store.emplace(folder.open_store());
        make_model();
    }
    void TearDown() override {
        // As the window does: the pool first, then the model.
        jobs.reset();
        model.reset();
    }

    std::filesystem::path host_data() const { return files.path() / "host-data"; }

    SharingEngine fake_engine() {
        SharingEngine engine;
        engine.open_shared_folder = [](const std::filesystem::path& p) { return sharing::open_shared_folder(p); };
        engine.start_hosting = [this, dir = host_data(), gate = host_gate](const std::filesystem::path& folder,
                                                                        const std::string& name,
                                                                        const std::string& address, std::uint16_t) {
            if (gate) gate->wait();
            sharing::HostingOptions options;
            options.timeouts.accept_poll = std::chrono::milliseconds(5);
            // Always a port the system picks: tests never collide on one.
            return sharing::start_hosting(dir, folder, name, address == "localhost" ? "127.0.0.1" : address, 0,
                                          options);
        };
        engine.probe_local_address = [this] { return probe; };
        engine.renew_invitation = [this](sharing::HostSession& session) {
            return renew ? renew() : sharing::renew_invitation(session);
        };
        engine.parse_invitation = [](std::string_view code) -> Result<std::shared_ptr<const sharing::GuestConnection>> {
            if (code.empty()) return fail(std::string(translate("transport.paste_a_dovu_invitation_code")));
            if (code.starts_with("bad")) return fail(std::string(translate("sharing.invalid_invitation")));
            // "code@endpoint" names its endpoint.
            const auto at = code.find('@');
            return fake_connection(std::string(at == std::string_view::npos ? "10.0.0.9:40751" : code.substr(at + 1)));
        };
        engine.fetch_membership = [this](const sharing::GuestConnection&) { return membership(); };
        engine.request_list = [this](const std::shared_ptr<const sharing::GuestConnection>&) { return listing(); };
        engine.request_search = [this](const std::shared_ptr<const sharing::GuestConnection>&, std::string text) {
            return search(std::move(text));
        };
        engine.request_delete = [this](const std::shared_ptr<const sharing::GuestConnection>&, const Uuid& id) {
            return remove(id);
        };
        engine.request_set_profile = [this](const std::shared_ptr<const sharing::GuestConnection>&, std::string name,
                                            std::string handle) { return set_profile(std::move(name), std::move(handle)); };
        engine.make_image_folder = [] { return platform::make_scratch_folder("dovu-test-images-"); };
        return engine;
    }

    void make_model() {
        SharingContext context;
        context.store = &*store;
        context.data_dir = folder.data();
        context.flags = &flags;
        context.status_line = &status;
        context.jobs = jobs.get();
        context.clock = clock;
        context.notify = [this] { ++notified; };
        context.sidebar_tab = [this] { return tab; };
        context.set_sidebar_tab = [this](SidebarTab t) { tab = t; };
        context.guest_state_left = [this] {
            ++guest_left;
            if (on_guest_left) on_guest_left();
        };
        context.shared_note_has_unsaved_changes = [this] {
            return unsaved_shared_note || (shared_note_unsaved && shared_note_unsaved());
        };
        context.schedule_sync = [this](bool forced) {
            if (on_schedule_sync) on_schedule_sync(forced);
        };
        model = std::make_unique<SharingModel>(std::move(context), fake_engine());
        SharingWindowPorts ports;
        ports.copy_text = [this](const std::string& text) { copied.push_back(text); };
        ports.ask = [this](SharingPrompt p, std::function<void(std::optional<std::size_t>)> done) {
            prompt = std::move(p);
            answer_prompt = std::move(done);
        };
        ports.pick_folder = [this](std::function<void(Result<std::optional<std::filesystem::path>>)> done) {
            answer_picker = std::move(done);
        };
        model->set_window_ports(std::move(ports));
    }

    // Runs the finished jobs' results, as the window's event loop does.
    void settle() {
        EXPECT_TRUE(dovu::testing::finish_running_jobs(*jobs));
    }
    // Hands `apply` a result the way the request runner does: as the result
    // of a blocking request started now, which holds the flag until then.
    void as_request_result(std::function<void()> apply) {
        model->run_blocking_request<Status>([] { return Status{}; }, [apply = std::move(apply)](Status) { apply(); });
        EXPECT_TRUE(flags.request_in_progress) << "the request holds the flag";
        jobs->wait_idle();
        jobs->drain();
    }

    std::filesystem::path shared_dir(const std::string& name = "Project") {
        auto p = files.path() / name;
        std::filesystem::create_directories(p);
        return p;
    }

    // Hosts `dir` through the host form; the host runs on return.
    void host(const std::filesystem::path& dir) {
        model->open_share_setup(true);
        model->set_folder_text(dir.string());
        model->set_address_text("127.0.0.1");
        settle_submit();
        ASSERT_TRUE(model->hosting()) << status.value_or("");
    }
    void settle_submit() {
        model->submit_share_setup();
        settle();
    }
    // Joins through the join form with `code`.
    void join(const std::string& code, const std::string& folder_text = "") {
        if (!model->setup_form() || model->setup_form()->mode != ShareSetupMode::Join) model->open_share_setup(false);
        model->set_invitation_text(code);
        model->set_folder_text(folder_text);
        settle_submit();
    }
    std::string text(std::string_view key) const { return std::string(translate(key)); }
};

}  // namespace dovu::testing
