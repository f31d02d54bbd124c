// The plug-in manager driven headless: a fake engine stands in for the host,
// the real background jobs run the work, and the tests drain their results.

#include <gtest/gtest.h>

#include <QAccessible>

#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <stdexcept>

#include "i18n/i18n.hpp"
#include "plugins/installed.hpp"
#include "store/store.hpp"
#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>

#include "ui/plugins/palette/palette_dialog.hpp"
#include "ui/plugins/plugin_manager.hpp"
#include "ui/plugins/plugin_page_view.hpp"
#include "ui/plugins/plugin_settings_dialog.hpp"
#include "ui/plugins/plugin_window.hpp"
#include "support/wait_until.hpp"
#include "ui/layout_check.hpp"
#include "ui/text.hpp"
#include "ui/theme_apply.hpp"
#include "ui/ui_fixture.hpp"
#include "support/settle_jobs.hpp"
#include "ui/hostile_texts.hpp"
#include "ui/widgets/dialogs.hpp"

namespace dovu::ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

std::string digest_of(char c) { return std::string(64, c); }

Installed plugin(std::string id, bool enabled = true, char digest = '1') {
    Installed record;
    record.manifest.id = id;
    record.manifest.name = "Plugin " + id;
    record.manifest.version = "1.0";
    record.manifest.api_version = 2;
    record.digest = digest_of(digest);
    record.enabled = enabled;
    return record;
}

Command command(std::string name, std::string label = {}, bool runnable = true) {
    return Command{std::move(name), CommandDescription{CommandDescription::Kind::Text, std::move(label)}, runnable};
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += (out.empty() ? "" : ", ") + line;
    return "[" + out + "]";
}

// A gate a fake registration waits behind; released at the latest when the
// test ends, so that a failed test does not leave a pool thread waiting.
struct Release {
    std::promise<void> promise;
    std::shared_future<void> future = promise.get_future().share();
    bool released = false;
    void release() {
        if (!std::exchange(released, true)) promise.set_value();
    }
    ~Release() { release(); }
};

struct Invoked {
    std::string id;
    InvocationTarget target;
    year_month_day date;
};

class PluginManagerTest : public ::testing::Test {
protected:
    PluginManagerTest() : store_(data_.open_store()) {
        engine_.open_dir = [this](const fs::path& dir, const InstalledPlugins* installed,
                                  std::int64_t) -> Result<plugins::SweepReport> {
            std::lock_guard lock(mutex_);
            log_.push_back(installed ? "open" : "open without list");
            fs::create_directories(dir);
            return plugins::SweepReport{};
        };
        engine_.load = [this](const Installed& record, const fs::path&) -> Result<Exports> {
            std::function<Result<Exports>()> gate;
            {
                std::lock_guard lock(mutex_);
                log_.push_back("load " + record.manifest.id);
                if (auto it = gates_.find(record.manifest.id); it != gates_.end() && !it->second.empty()) {
                    gate = std::move(it->second.front());
                    it->second.erase(it->second.begin());
                }
            }
            if (gate) return gate();
            if (auto it = load_failures_.find(record.manifest.id); it != load_failures_.end()) {
                return fail(it->second);
            }
            auto it = exports_.find(record.manifest.id);
            return it == exports_.end() ? Exports{} : it->second;
        };
        engine_.invoke = [this](const Installed& record, const fs::path&, const InvocationTarget& target,
                                year_month_day date) -> Result<std::optional<PluginAction>> {
            std::lock_guard lock(mutex_);
            invoked_.push_back({record.manifest.id, target, date});
            return invoke_answer_;
        };
        context_.store = &store_;
        context_.data_dir = data_.data();
        context_.jobs = &jobs_;
        context_.today = [this] { return today_; };
        context_.show_error_line = [this](std::string text) { error_line_ = std::move(text); };
        context_.write_list = [this](const InstalledPlugins& list) -> Status {
            ++writes_;
            if (fail_writes_) return fail("disk full");
            return plugins::save_installed_plugins(store_, list);
        };
    }

    void store_list(const InstalledPlugins& list) { ASSERT_TRUE(plugins::save_installed_plugins(store_, list)); }

    PluginManager& make() {
        manager_ = std::make_unique<PluginManager>(context_, engine_);
        PluginWindowPorts ports;
        ports.ask = [this](PluginPrompt prompt, std::function<void(std::optional<std::size_t>)> answer) {
            prompts_.push_back(prompt);
            answer(answers_.empty() ? std::nullopt : std::optional<std::size_t>(answers_.front()));
            if (!answers_.empty()) answers_.erase(answers_.begin());
        };
        ports.pick_file = [this](std::string, PluginWindowPorts::PickAnswer answer) { answer(picked_); };
        ports.show_settings_form = [this](std::shared_ptr<PluginSettingsForm> form) { form_ = std::move(form); };
        ports.show_palette = [this](std::shared_ptr<const PaletteList> list) { palette_ = std::move(list); };
        manager_->set_window_ports(ports);
        return *manager_;
    }

    // Runs the jobs until no result is left to apply.
    void settle() { EXPECT_TRUE(testing::settle_jobs(jobs_)); }
    // One round: the running jobs finish and their results are applied.
    void step() { EXPECT_TRUE(testing::finish_running_jobs(jobs_)); }

    std::vector<std::string> log() {
        std::lock_guard lock(mutex_);
        return log_;
    }
    std::optional<std::string> stored_text() {
        auto text = get_setting(store_, plugins::installed_plugins_key);
        return text ? *text : std::nullopt;
    }

    testing::DataFolder data_;
    Store store_;
    jobs::BackgroundJobs jobs_{4};
    PluginEngine engine_;
    PluginContext context_;
    std::unique_ptr<PluginManager> manager_;

    std::mutex mutex_;
    std::vector<std::string> log_;
    std::map<std::string, std::vector<std::function<Result<Exports>()>>> gates_;
    std::map<std::string, std::string> load_failures_;
    std::map<std::string, Exports> exports_;
    std::vector<Invoked> invoked_;
    Result<std::optional<PluginAction>> invoke_answer_ = std::optional<PluginAction>();

    year_month_day today_ = 2026y / December / 16d;
    std::optional<std::string> error_line_;
    int writes_ = 0;
    bool fail_writes_ = false;
    std::vector<PluginPrompt> prompts_;
    std::vector<std::size_t> answers_;
    Result<std::optional<fs::path>> picked_ = std::optional<fs::path>();
    std::shared_ptr<PluginSettingsForm> form_;
    std::shared_ptr<const PaletteList> palette_;
};

// ---- Loading ----------------------------------------------------------------------------------------

TEST_F(PluginManagerTest, EnabledPluginsLoadOneAtATimeInIdOrderAfterTheFolderCheck) {
    store_list({{"c", plugin("c")}, {"a", plugin("a")}, {"b", plugin("b", false)}});
    exports_["a"] = Exports{{command("Hello")}, {PluginEvent::ready}};
    exports_["c"] = Exports{{command("World")}, {}};
    PluginManager& manager = make();

    // Loading from the first frame, but nothing runs before the window starts it.
    EXPECT_EQ(manager.loading().size(), 2u);
    EXPECT_TRUE(manager.loading().contains("a") && manager.loading().contains("c"));
    EXPECT_EQ(manager.page_rows()[1].status, PluginStatus::Disabled);
    ASSERT_TRUE(testing::jobs_idle(jobs_));
    EXPECT_TRUE(log().empty());

    manager.start();
    step();  // the folder check ran and was applied: "a" starts
    ASSERT_TRUE(testing::jobs_idle(jobs_));  // "a" ran; "c" waits until its outcome is applied
    EXPECT_EQ(log(), (std::vector<std::string>{"open", "load a"}));
    EXPECT_TRUE(manager.loading().contains("a"));
    settle();
    EXPECT_EQ(log(), (std::vector<std::string>{"open", "load a", "load c"}));
    EXPECT_TRUE(manager.loading().empty());
    ASSERT_NE(manager.usable_plugin("a"), nullptr);
    EXPECT_EQ(manager.usable_plugin("a")->commands, exports_["a"].commands);
    EXPECT_EQ(manager.usable_plugin("b"), nullptr);
    // The registrations were stored, and "ready" went to the plug-in that asked for it.
    auto stored = plugins::load_installed_plugins(store_);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->at("c").commands, exports_["c"].commands);
    ASSERT_EQ(invoked_.size(), 1u);
    EXPECT_EQ(invoked_[0].id, "a");
    EXPECT_EQ(std::get<EventTarget>(invoked_[0].target).event, PluginEvent::ready);
}

TEST_F(PluginManagerTest, LoadingWaitsForEachOutcomeBeforeTheNextStarts) {
    store_list({{"a", plugin("a")}, {"c", plugin("c")}});
    Release held;
    gates_["a"].push_back([released = held.future]() -> Result<Exports> {
        released.wait();
        return Exports{};
    });
    PluginManager& manager = make();
    manager.start();
    step();
    // "a" is held; however long it takes, "c" has not started.
    ASSERT_TRUE(testing::wait_until("the registration of \"a\" to start", [&] { return log().size() >= 2; },
                                    {.seen = [&] { return joined(log()); }}));
    for (int i = 0; i < 5; ++i) {
        jobs_.drain();
        std::this_thread::sleep_for(milliseconds(5));
    }
    EXPECT_EQ(log(), (std::vector<std::string>{"open", "load a"}));
    held.release();
    settle();
    EXPECT_EQ(log(), (std::vector<std::string>{"open", "load a", "load c"}));
}

TEST_F(PluginManagerTest, OnlyTheLastEnableCounts) {
    store_list({{"a", plugin("a", false)}});
    Release first, second;
    gates_["a"].push_back([held = first.future]() -> Result<Exports> {
        held.wait();
        return Exports{{command("first")}, {}};
    });
    gates_["a"].push_back([held = second.future]() -> Result<Exports> {
        held.wait();
        return Exports{{command("second")}, {}};
    });
    PluginManager& manager = make();
    manager.start();
    settle();
    manager.set_plugin_enabled("a", true);
    // Each enable's registration is a job of its own, and the pool may start
    // them in either order: the first one takes the first gate before the
    // next enable, so that "first" is the older registration's answer.
    ASSERT_TRUE(testing::wait_until("the first registration to start",
                                    [&] { return log().size() >= 2; }, {.seen = [&] { return joined(log()); }}));
    manager.set_plugin_enabled("a", false);
    manager.set_plugin_enabled("a", true);  // the last enable
    // The newer registration answers first, the older one later.
    second.release();
    ASSERT_TRUE(testing::wait_until("the last registration to be applied", [&] { return !manager.loading().contains("a"); },
                                    {.between = [&] { jobs_.drain(); }, .seen = [&] { return joined(log()); }}));
    first.release();
    settle();
    ASSERT_NE(manager.usable_plugin("a"), nullptr);
    ASSERT_EQ(manager.usable_plugin("a")->commands.size(), 1u);
    EXPECT_EQ(manager.usable_plugin("a")->commands[0].name, "second");
}

// A plug-in that is no longer enabled (or no longer installed) runs no code at all: not the registration planned for it when the
// window opened, nor its commands or events. Dropping the outcome afterwards
// is not enough.
TEST_F(PluginManagerTest, TheEngineIsNeverAskedToRunADisabledPlugin) {
    struct Case {
        const char* what;
        std::function<void(PluginManager&)> meanwhile;
    };
    const Case cases[] = {
        {"disabled", [](PluginManager& m) { m.set_plugin_enabled("a", false); }},
        {"removed", [](PluginManager& m) { m.remove_installed_plugin(m.installed().at("a")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Installed a = plugin("a");
        a.commands = {command("Run")};
        a.events = {PluginEvent::ready, PluginEvent::date_changed, PluginEvent::settings_changed};
        store_list({{"a", a}, {"b", plugin("b")}});
        exports_["a"] = Exports{a.commands, a.events};
        {
            std::lock_guard lock(mutex_);
            log_.clear();
            invoked_.clear();
        }
        PluginManager& manager = make();
        // Both registrations are planned; before they start, "a" changes.
        ASSERT_TRUE(manager.loading().contains("a"));
        c.meanwhile(manager);
        manager.start();
        settle();
        EXPECT_FALSE(manager.loading().contains("a")) << "a registration that never runs still counts as loading";
        // Whatever the window still asks of it.
        manager.run_plugin_command("a", "Run");
        today_ = std::chrono::sys_days(today_) + std::chrono::days(1);
        manager.check_local_date();
        if (manager.installed().contains("a")) (void)manager.save_plugin_settings(manager.installed().at("a"), {{"k", "v"}});
        settle();
        const auto asked = log();
        EXPECT_EQ(std::count(asked.begin(), asked.end(), "load a"), 0) << joined(asked);
        EXPECT_EQ(std::count(asked.begin(), asked.end(), "load b"), 1) << joined(asked);
        std::lock_guard lock(mutex_);
        for (const Invoked& invoked : invoked_) EXPECT_NE(invoked.id, "a");
    }
}

TEST_F(PluginManagerTest, AnOutcomeThatNoLongerFitsIsDropped) {
    struct Case {
        const char* what;
        std::function<void(PluginManager&)> meanwhile;
        bool still_loading;
    };
    const Case cases[] = {
        {"disabled while loading", [](PluginManager& m) { m.set_plugin_enabled("a", false); }, false},
        {"removed while loading",
         [](PluginManager& m) { m.remove_installed_plugin(m.installed().at("a")); }, false},
        {"an older token", [](PluginManager& m) { m.set_plugin_enabled("a", true); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        store_list({{"a", plugin("a")}});
        PluginManager& manager = make();
        const Uuid token = manager.loading().at("a");
        c.meanwhile(manager);
        if (manager.installed().contains("a")) {
            // A disabled plug-in still counts as loading until its outcome arrives.
            EXPECT_EQ(manager.page_rows()[0].status, PluginStatus::Loading);
        }
        manager.finish_plugin_load(token, plugin("a"), Exports{{command("stale")}, {}});
        EXPECT_EQ(manager.loading().contains("a"), c.still_loading);
        if (manager.installed().contains("a")) {
            EXPECT_TRUE(manager.installed().at("a").commands.empty());
        }
        EXPECT_TRUE(manager.load_errors().empty());
        EXPECT_FALSE(manager.page_error());
        settle();
    }
}

TEST_F(PluginManagerTest, AnOutcomeForAnUpdatedPackageIsDropped) {
    store_list({{"a", plugin("a", true, '1')}});
    PluginManager& manager = make();
    const Uuid token = manager.loading().at("a");
    // The registration ran for the old package; the list now holds another digest.
    manager.finish_plugin_load(token, plugin("a", true, '2'), Exports{{command("old")}, {}});
    EXPECT_FALSE(manager.loading().contains("a"));
    EXPECT_TRUE(manager.installed().at("a").commands.empty());
}

TEST_F(PluginManagerTest, LoadFailuresReachTheInboxUntilItIsOpened) {
    store_list({{"a", plugin("a")}, {"b", plugin("b")}});
    load_failures_["a"] = "Plugin host timed out";
    PluginManager& manager = make();
    manager.start();
    settle();
    EXPECT_EQ(manager.unread_failures(), (std::set<std::string>{"a"}));
    EXPECT_EQ(manager.load_failure_lines(),
              (std::vector<std::string>{"Could not load Plugin a. Plugin host timed out"}));
    const auto rows = manager.page_rows();
    EXPECT_EQ(rows[0].status, PluginStatus::Failed);
    EXPECT_TRUE(rows[0].show_retry);
    EXPECT_EQ(rows[0].error, "Plugin host timed out");
    EXPECT_EQ(rows[1].status, PluginStatus::Enabled);

    manager.mark_failures_seen();
    EXPECT_TRUE(manager.unread_failures().empty());
    EXPECT_EQ(manager.load_failure_lines().size(), 1u);  // the inbox still lists it

    // Retrying loads it again; disabling a failed plug-in clears the failure.
    load_failures_.clear();
    manager.set_plugin_enabled("a", true);
    EXPECT_EQ(manager.page_rows()[0].status, PluginStatus::Loading);
    settle();
    EXPECT_EQ(manager.page_rows()[0].status, PluginStatus::Enabled);
}

// A load job that fails on its own (it throws instead of answering) is a
// failed load: the plug-in does not stay "Loading…", and the next one loads.
TEST_F(PluginManagerTest, ALoadJobThatFailsItselfIsAFailedLoad) {
    store_list({{"a", plugin("a")}, {"b", plugin("b")}});
    gates_["a"].push_back([]() -> Result<Exports> { throw std::runtime_error("out of threads"); });
    PluginManager& manager = make();
    manager.start();
    settle();
    EXPECT_FALSE(manager.loading().contains("a"));
    const auto rows = manager.page_rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].status, PluginStatus::Failed);
    EXPECT_TRUE(rows[0].show_retry);
    ASSERT_TRUE(rows[0].error.has_value());
    EXPECT_NE(rows[0].error->find("out of threads"), std::string::npos) << *rows[0].error;
    EXPECT_EQ(manager.unread_failures(), (std::set<std::string>{"a"}));
    EXPECT_EQ(rows[1].status, PluginStatus::Enabled);
}

TEST_F(PluginManagerTest, AFailedSaveChangesNothing) {
    store_list({{"a", plugin("a", false)}});
    PluginManager& manager = make();
    manager.start();
    settle();
    fail_writes_ = true;
    manager.set_plugin_enabled("a", true);
    EXPECT_EQ(manager.page_error(), "disk full");
    EXPECT_FALSE(manager.installed().at("a").enabled);
    EXPECT_TRUE(manager.loading().empty());
    manager.remove_installed_plugin(manager.installed().at("a"));
    EXPECT_TRUE(manager.installed().contains("a"));
}

// ---- The stored list ------------------------------------------------------------------------------------

TEST_F(PluginManagerTest, AnUnreadableListDisablesInstallingAndIsNeverWrittenOver) {
    ASSERT_TRUE(put_setting(store_, plugins::installed_plugins_key, "{not json"));
    PluginManager& manager = make();
    EXPECT_FALSE(manager.list_readable());
    ASSERT_TRUE(manager.page_error());
    EXPECT_TRUE(manager.installed().empty());
    EXPECT_FALSE(manager.install_button_enabled());

    manager.start();
    settle();
    // The folder is made, but with no list to go by no package file is swept.
    EXPECT_EQ(log(), (std::vector<std::string>{"open without list"}));
    manager.pick_plugin_zip();
    EXPECT_FALSE(manager.installing());
    plugins::InstallResult result{plugin("a"), std::nullopt};
    EXPECT_FALSE(manager.finish_plugin_install(result));
    EXPECT_FALSE(manager.save_installed_plugins({{"a", plugin("a")}}));
    EXPECT_EQ(writes_, 0);
    EXPECT_EQ(stored_text(), "{not json");
}

TEST_F(PluginManagerTest, NoStoredListIsAnEmptyPageThatInstalls) {
    PluginManager& manager = make();
    EXPECT_TRUE(manager.list_readable());
    EXPECT_FALSE(manager.page_error());
    EXPECT_TRUE(manager.install_button_enabled());
    manager.start();
    settle();
    EXPECT_EQ(log(), (std::vector<std::string>{"open"}));
}

// ---- Installing -----------------------------------------------------------------------------------------

class PluginInstallTest : public PluginManagerTest {
protected:
    void write_package(const std::string& digest) {
        fs::create_directories(data_.data() / "plugins");
        std::ofstream(data_.data() / "plugins" / (digest + ".zip")) << "zip";
    }
    bool package_exists(const std::string& digest) {
        return fs::exists(data_.data() / "plugins" / (digest + ".zip"));
    }
};

TEST_F(PluginInstallTest, AFailingUpdateKeepsTheOldVersion) {
    Installed old = plugin("a", true, '1');
    old.commands = {command("Hello")};
    store_list({{"a", old}});
    write_package(digest_of('1'));
    write_package(digest_of('2'));
    PluginManager& manager = make();
    manager.start();
    exports_["a"] = Exports{{command("Hello")}, {}};
    settle();

    Status finished = manager.finish_plugin_install({plugin("a", true, '2'), "Plugin registered too many commands"});
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error().one_line(), "Plugin registered too many commands");
    EXPECT_EQ(manager.installed().at("a").digest, digest_of('1'));
    EXPECT_NE(manager.usable_plugin("a"), nullptr);
    EXPECT_TRUE(package_exists(digest_of('1')));
    EXPECT_FALSE(package_exists(digest_of('2')));  // the new file is not left behind
}

TEST_F(PluginInstallTest, AFailedSaveOfAnInstallLeavesNoPackageFileBehind) {
    struct Case {
        const char* what;
        bool old_present;
        char new_digest;
        bool new_file_kept;
    };
    const Case cases[] = {
        {"a new plug-in", false, '2', false},
        {"an update to another package", true, '2', false},
        {"the same package again", true, '1', true},  // the old record still names it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(data_.data() / "plugins");
        ASSERT_TRUE(put_setting(store_, plugins::installed_plugins_key, "{}"));
        if (c.old_present) store_list({{"a", plugin("a", true, '1')}});
        write_package(digest_of('1'));
        write_package(digest_of(c.new_digest));
        PluginManager& manager = make();
        const InstalledPlugins before = manager.installed();
        fail_writes_ = true;
        Status finished = manager.finish_plugin_install({plugin("a", true, c.new_digest), std::nullopt});
        fail_writes_ = false;
        EXPECT_FALSE(finished);
        EXPECT_EQ(manager.installed(), before);
        EXPECT_EQ(package_exists(digest_of(c.new_digest)), c.new_file_kept);
        if (c.old_present) {
            EXPECT_TRUE(package_exists(digest_of('1')));
        }
        settle();
    }
}

TEST_F(PluginInstallTest, AnUpdateCarriesSettingsOfTheSameKindAndReplacesTheOldFile) {
    Installed old = plugin("a", true, '1');
    old.manifest.settings = {Setting{"name", "Name", std::nullopt, "", SettingKind::text},
                             Setting{"flag", "Flag", std::nullopt, "false", SettingKind::toggle}};
    old.settings = {{"name", "kept"}, {"flag", "true"}};
    store_list({{"a", old}});
    write_package(digest_of('1'));
    write_package(digest_of('2'));
    PluginManager& manager = make();
    Installed fresh = plugin("a", true, '2');
    fresh.manifest.settings = {Setting{"name", "Name", std::nullopt, "", SettingKind::text},
                               Setting{"flag", "Flag", std::nullopt, "", SettingKind::text}};
    fresh.events = {PluginEvent::ready};
    ASSERT_TRUE(manager.finish_plugin_install({fresh, std::nullopt}));
    EXPECT_EQ(manager.installed().at("a").settings, (TextMap{{"name", "kept"}}));
    EXPECT_FALSE(manager.loading().contains("a"));
    EXPECT_FALSE(package_exists(digest_of('1')));
    EXPECT_TRUE(package_exists(digest_of('2')));
    settle();
    ASSERT_EQ(invoked_.size(), 1u);  // "ready" to the new version
}

TEST_F(PluginInstallTest, TheInstallAttemptFromPickerToList) {
    plugins::PluginPackage package;
    package.manifest = plugin("memo").manifest;
    package.manifest.permissions = {Permission::memo_create};
    package.digest = digest_of('3');
    std::vector<fs::path> read;
    engine_.read_package = [&](const fs::path& path) -> Result<plugins::PluginPackage> {
        read.push_back(path);
        return package;
    };
    int installs = 0;
    engine_.install = [&](plugins::PluginPackage p, const fs::path& dir) -> Result<plugins::InstallResult> {
        ++installs;
        Installed record;
        record.manifest = p.manifest;
        record.digest = p.digest;
        fs::create_directories(dir);
        std::ofstream(dir / (p.digest + ".zip")) << "zip";
        return plugins::InstallResult{record, std::nullopt};
    };
    PluginManager& manager = make();
    manager.start();
    settle();

    // Cancelled picker: no error, nothing read.
    picked_ = std::optional<fs::path>();
    manager.pick_plugin_zip();
    settle();
    EXPECT_FALSE(manager.installing());
    EXPECT_FALSE(manager.page_error());

    // Not a ZIP by its extension.
    picked_ = std::optional<fs::path>("/tmp/plugin.txt");
    manager.pick_plugin_zip();
    settle();
    EXPECT_EQ(manager.page_error(), "Could not install the plugin. Select a plugin ZIP");
    EXPECT_TRUE(read.empty());

    // The confirmation cancelled: nothing installed.
    picked_ = std::optional<fs::path>("/tmp/plugin.ZIP");
    answers_ = {0};
    manager.pick_plugin_zip();
    EXPECT_TRUE(manager.installing());
    settle();
    EXPECT_FALSE(manager.installing());
    EXPECT_FALSE(manager.page_error());
    ASSERT_EQ(prompts_.size(), 1u);
    EXPECT_EQ(prompts_[0].title, "Install and enable this plugin?");
    EXPECT_EQ(prompts_[0].detail,
              "Plugin memo · 1.0\nOnly install packages from publishers you trust.\n\n"
              "This plugin can open or create Markdown-linked memos in a folder you choose.");
    EXPECT_EQ(prompts_[0].answers, (std::vector<std::string>{"Cancel", "Install plugin…"}));
    EXPECT_EQ(installs, 0);

    // Confirmed: installed, listed, and the next attempt asks to replace it.
    answers_ = {1};
    manager.pick_plugin_zip();
    settle();
    EXPECT_EQ(installs, 1);
    EXPECT_TRUE(manager.installed().contains("memo"));
    EXPECT_FALSE(manager.page_error());
    answers_ = {0};
    manager.pick_plugin_zip();
    settle();
    EXPECT_EQ(prompts_.back().title, "Replace and enable this plugin?");

    // A package that does not validate never asks.
    engine_.read_package = [](const fs::path&) -> Result<plugins::PluginPackage> {
        return fail("Plugin ZIP exceeds 8 MiB");
    };
    make();
    manager_->pick_plugin_zip();
    settle();
    EXPECT_EQ(manager_->page_error(), "Could not install the plugin. Plugin ZIP exceeds 8 MiB");
}

TEST_F(PluginInstallTest, RemovingTakesTheRecordAndTheFile) {
    store_list({{"a", plugin("a")}});
    write_package(digest_of('1'));
    PluginManager& manager = make();
    manager.start();
    settle();
    answers_ = {0};
    manager.confirm_delete_plugin("a");
    EXPECT_TRUE(manager.installed().contains("a"));
    EXPECT_EQ(prompts_.back().detail, "Delete Plugin a and its plugin settings?");
    answers_ = {1};
    manager.confirm_delete_plugin("a");
    EXPECT_FALSE(manager.installed().contains("a"));
    EXPECT_FALSE(package_exists(digest_of('1')));
    EXPECT_FALSE(plugins::load_installed_plugins(store_)->contains("a"));
    // A file already gone is no error.
    store_list({{"b", plugin("b", false)}});
    make();
    manager_->remove_installed_plugin(manager_->installed().at("b"));
    EXPECT_FALSE(manager_->page_error());
}

// ---- The settings form ----------------------------------------------------------------------------------

TEST_F(PluginManagerTest, SavingTheSettingsForm) {
    Installed record = plugin("a");
    record.manifest.settings = {Setting{"text", "Text", std::nullopt, "hello", SettingKind::text},
                                Setting{"flag", "Flag", std::nullopt, "True", SettingKind::toggle},
                                Setting{"dir", "Folder", std::nullopt, "", SettingKind::folder}};
    record.events = {PluginEvent::settings_changed};
    record.settings = {{"gone", "dropped"}};
    store_list({{"a", record}});
    PluginManager& manager = make();
    manager.start();
    exports_["a"] = Exports{{}, {PluginEvent::settings_changed}};
    settle();

    manager.open_plugin_settings("a");
    ASSERT_TRUE(form_);
    ASSERT_EQ(form_->fields().size(), 3u);
    EXPECT_EQ(form_->fields()[0].value, "hello");
    EXPECT_FALSE(form_->toggle_on(1));  // "True" is not "true"
    EXPECT_EQ(form_->fields()[2].value, "");

    // Nothing edited still writes every declared key, and drops the undeclared one.
    const int before = writes_;
    EXPECT_TRUE(manager.submit_plugin_settings(*form_));
    EXPECT_EQ(writes_, before + 1);
    EXPECT_EQ(manager.installed().at("a").settings, (TextMap{{"text", "hello"}, {"flag", "True"}, {"dir", ""}}));
    settle();
    ASSERT_EQ(invoked_.size(), 1u);
    EXPECT_EQ(std::get<EventTarget>(invoked_[0].target).event, PluginEvent::settings_changed);

    // The same values again: no write, no event.
    EXPECT_TRUE(manager.submit_plugin_settings(*form_));
    EXPECT_EQ(writes_, before + 1);
    settle();
    EXPECT_EQ(invoked_.size(), 1u);

    struct Case {
        std::size_t length;
        bool saved;
    };
    for (const Case c : {Case{8192, true}, Case{8193, false}}) {
        SCOPED_TRACE(c.length);
        form_->set_text(0, std::string(c.length, 'x'));
        EXPECT_EQ(manager.submit_plugin_settings(*form_), c.saved);
        EXPECT_EQ(manager.installed().at("a").settings.at("text").size() == c.length, c.saved);
    }
    EXPECT_EQ(prompts_.back().title, "Settings");
    EXPECT_EQ(prompts_.back().detail, "A plugin setting exceeds the allowed length.");

    // A form opened before an update stores nothing, and closes.
    form_->set_text(0, "short");
    form_->set_toggle(1, true);
    TextMap stored = manager.installed().at("a").settings;
    Installed updated = manager.installed().at("a");
    updated.digest = digest_of('9');
    ASSERT_TRUE(manager.save_installed_plugins({{"a", updated}}));
    EXPECT_TRUE(manager.submit_plugin_settings(*form_));
    EXPECT_EQ(manager.installed().at("a").settings, stored);
}

// ---- Commands and results -------------------------------------------------------------------------------

TEST_F(PluginManagerTest, StaleInvocationResultsAreDropped) {
    struct Case {
        const char* what;
        std::function<void(PluginManager&)> meanwhile;
        bool shown;
    };
    const Case cases[] = {
        {"nothing changed", [](PluginManager&) {}, true},
        {"disabled", [](PluginManager& m) { m.set_plugin_enabled("a", false); }, false},
        {"loading again", [](PluginManager& m) { m.set_plugin_enabled("a", true); }, false},
        {"settings saved",
         [](PluginManager& m) { ASSERT_TRUE(m.save_plugin_settings(m.installed().at("a"), {{"k", "v"}})); }, false},
        {"updated",
         [](PluginManager& m) {
             Installed next = m.installed().at("a");
             next.digest = std::string(64, '7');
             ASSERT_TRUE(m.save_installed_plugins({{"a", next}}));
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Installed record = plugin("a");
        record.commands = {command("Run")};
        store_list({{"a", record}});
        exports_["a"] = Exports{{command("Run")}, {}};
        PluginManager& manager = make();
        manager.start();
        settle();
        error_line_.reset();
        const Installed copy = *manager.usable_plugin("a");
        c.meanwhile(manager);
        manager.apply_invocation_result(copy, fail("Plugin failed: boom"), true);
        EXPECT_EQ(error_line_.has_value(), c.shown);
        EXPECT_FALSE(manager.page_error());
        settle();
    }
}

TEST_F(PluginManagerTest, ACommandsErrorGoesToTheWindowAndAnEventsToThePage) {
    store_list({{"a", plugin("a")}});
    exports_["a"] = Exports{{command("Run"), command("No handler", "", false)}, {PluginEvent::date_changed}};
    PluginManager& manager = make();
    manager.start();
    settle();
    invoke_answer_ = fail(Error("Plugin command failed", {"attempt to call a nil value"}));
    manager.run_plugin_command("a", "Run");
    settle();
    // The window's line names the plug-in and the command.
    EXPECT_EQ(error_line_, "The command “Run” of Plugin a failed. Plugin command failed: attempt to call a nil value");
    EXPECT_FALSE(manager.page_error());
    manager.run_plugin_command("a", "No handler");  // never runs
    settle();
    EXPECT_EQ(invoked_.size(), 1u);
    error_line_.reset();
    today_ = 2026y / December / 17d;
    manager.check_local_date();
    settle();
    EXPECT_FALSE(error_line_);
    // The page lists every plug-in: its line names the plug-in and the
    // event, as the window's line does for a command.
    EXPECT_EQ(manager.page_error(),
              "The event “date_changed” of Plugin a failed. Plugin command failed: attempt to call a nil value");
    EXPECT_EQ(manager.page_rows()[0].status, PluginStatus::Enabled);  // a failed run does not fail the plug-in
}

TEST_F(PluginManagerTest, TheDateWatchSendsOneDateChangedToEachUsablePlugin) {
    store_list({{"a", plugin("a")}, {"b", plugin("b")}, {"c", plugin("c")}, {"d", plugin("d")}});
    exports_["a"] = Exports{{}, {PluginEvent::date_changed}};
    exports_["b"] = Exports{{}, {}};
    exports_["c"] = Exports{{}, {PluginEvent::date_changed}};
    exports_["d"] = Exports{{}, {PluginEvent::date_changed}};
    load_failures_["d"] = "broken";
    PluginManager& manager = make();
    manager.start();
    settle();
    manager.check_local_date();  // the same day: nothing
    settle();
    EXPECT_TRUE(invoked_.empty());
    today_ = 2026y / December / 15d;  // set back: still a change
    manager.check_local_date();
    manager.check_local_date();
    settle();
    ASSERT_EQ(invoked_.size(), 2u);
    std::set<std::string> ids{invoked_[0].id, invoked_[1].id};
    EXPECT_EQ(ids, (std::set<std::string>{"a", "c"}));
    EXPECT_EQ(invoked_[0].date, today_);
}

TEST_F(PluginManagerTest, OpenSettingsOpensTheFormOnlyForACommand) {
    Installed record = plugin("a");
    store_list({{"a", record}});
    exports_["a"] = Exports{{command("Settings")}, {PluginEvent::date_changed}};
    PluginManager& manager = make();
    manager.start();
    settle();
    const Installed copy = *manager.usable_plugin("a");
    manager.apply_invocation_result(copy, std::optional<PluginAction>(OpenSettings{}), false);
    EXPECT_FALSE(form_);
    manager.apply_invocation_result(copy, std::optional<PluginAction>(OpenSettings{}), true);
    EXPECT_TRUE(form_);
}

// ---- Memo results ---------------------------------------------------------------------------------------

TEST_F(PluginManagerTest, AFailedMemoResultLinksNothing) {
    PluginManager& manager = make();
    bool opened = false;
    context_.open_note = [&](const Uuid&, const fs::path&) { opened = true; };
    make();
    manager_->apply_memo_result(fail("Use a single Markdown filename ending in .md."), true, true);
    EXPECT_EQ(error_line_, "Use a single Markdown filename ending in .md.");
    EXPECT_TRUE(store_.notes().empty());
    EXPECT_FALSE(opened);
    (void)manager;
}

TEST_F(PluginManagerTest, AMemoInARenamedFolderAsksForTheFolderAgain) {
    engine_.ensure_memo = [](const ApprovedFolder& folder, const std::string& name, const std::string& content,
                             Language language) { return plugins::run_memo_job(folder, name, content, language); };
    const fs::path folder = data_.dir.path() / "memos";
    fs::create_directories(folder);
    auto approved = plugins::choose_approved_folder(folder);
    ASSERT_TRUE(approved);
    Installed record = plugin("a");
    record.manifest.permissions = {Permission::memo_create};
    record.manifest.settings = {Setting{"dir", "Folder", std::nullopt, "", SettingKind::folder}};
    record.settings = {{"dir", *write_approved_folder(*approved)}};
    store_list({{"a", record}});
    PluginManager& manager = make();

    // First a memo that is made and linked.
    manager.apply_ensure_memo(record, MemoRequest{"dir", "today.md", "# Today\n", false}, true);
    settle();
    EXPECT_FALSE(error_line_) << *error_line_;
    EXPECT_EQ(store_.notes().size(), 1u);

    fs::rename(folder, data_.dir.path() / "renamed");
    manager.apply_ensure_memo(record, MemoRequest{"dir", "tomorrow.md", "# Tomorrow\n", false}, true);
    settle();
    ASSERT_TRUE(error_line_);
    EXPECT_TRUE(error_line_->starts_with(
        "Choose the plugin folder again. Its location or identity has changed. "))
        << *error_line_;
    EXPECT_EQ(store_.notes().size(), 1u);
}

// ---- The palette ----------------------------------------------------------------------------------------

PaletteList palette_of(std::vector<std::pair<std::string, std::vector<Command>>> plugins_and_commands,
                       std::set<std::string> unusable = {}) {
    InstalledPlugins installed;
    for (auto& [id, commands] : plugins_and_commands) {
        Installed record = plugin(id);
        record.commands = commands;
        installed.emplace(id, record);
    }
    return PaletteList::build(installed, [&](const std::string& id) { return !unusable.contains(id); },
                              Language::English);
}

std::string chosen(const PaletteList& list, std::string_view text) {
    const PaletteCommand* entry = list.choose(PaletteList::query_of(text));
    return entry ? entry->plugin_id + "/" + entry->name : "none";
}

TEST(PluginPalette, EnterPrefersAnExactName) {
    const PaletteList list = palette_of({{"a", {command("Open log", "Show it"), command("Open", "Show the file")}}});
    struct Case {
        const char* query;
        const char* runs;
    };
    const Case cases[] = {
        {"open log", "a/Open log"}, {"OPEN", "a/Open"}, {"  log ", "a/Open log"},
        {"", "a/Open"},             {"file", "a/Open"}, {"nothing", "none"},
    };
    for (const Case& c : cases) EXPECT_EQ(chosen(list, c.query), c.runs) << c.query;
}

TEST(PluginPalette, OrderAndMatching) {
    const PaletteList list =
        palette_of({{"b", {command("apple"), command("Zip")}},
                    {"a", {command("apple"), command("New daily memo", "Makes today's note")}},
                    {"c", {command("Hidden")}},
                    {"d", {command("No handler", "", false)}}},
                   {"c"});
    std::vector<std::string> order;
    for (const PaletteCommand& e : list.entries()) order.push_back(e.plugin_id + "/" + e.name);
    EXPECT_EQ(order, (std::vector<std::string>{"a/New daily memo", "b/Zip", "a/apple", "b/apple"}));

    struct Case {
        const char* query;
        std::size_t matches;
    };
    const Case cases[] = {
        {"  MEMO   daily ", 1}, {"daily memo", 1}, {"daily-memo", 0}, {"today's", 1}, {"", 4}, {"zip", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(list.matches(PaletteList::query_of(c.query)).size(), c.matches) << c.query;
}

TEST(PluginPalette, AtMostThirtyRowsButEnterSearchesThemAll) {
    std::vector<Command> commands;
    for (int i = 0; i < 40; ++i) commands.push_back(command("Task " + std::to_string(100 + i)));
    const PaletteList list = palette_of({{"a", commands}});
    EXPECT_EQ(list.matches(PaletteList::query_of("task")).size(), 30u);
    EXPECT_EQ(chosen(list, "task 139"), "a/Task 139");
}

TEST_F(PluginManagerTest, ThePaletteListsOnlyUsablePlugins) {
    store_list({{"a", plugin("a")}, {"b", plugin("b")}});
    exports_["a"] = Exports{{command("Run a")}, {}};
    exports_["b"] = Exports{{command("Run b")}, {}};
    PluginManager& manager = make();
    manager.open_command_palette();
    ASSERT_TRUE(palette_);
    EXPECT_TRUE(palette_->entries().empty());  // still loading
    manager.start();
    settle();
    manager.set_plugin_enabled("b", false);
    manager.open_command_palette();
    ASSERT_EQ(palette_->entries().size(), 1u);
    EXPECT_EQ(palette_->entries()[0].name, "Run a");
}

// ---- The widgets ----------------------------------------------------------------------------------------

// A command row: the name at weight 500 above the label at 0.75 of the
// font in the muted colour, each on its own label that the row is tall
// enough to show.
void expect_command_row_style(QAbstractButton* row, const QString& name, const QString& label) {
    ASSERT_NE(row, nullptr);
    std::vector<QLabel*> texts;
    for (QLabel* l : row->findChildren<QLabel*>()) texts.push_back(l);
    ASSERT_EQ(texts.size(), 2u) << "the name and the label are one text";
    QLabel* shown_name = texts[0]->text() == name ? texts[0] : texts[1];
    QLabel* shown_label = shown_name == texts[0] ? texts[1] : texts[0];
    EXPECT_EQ(shown_name->text(), name);
    EXPECT_EQ(shown_label->text(), label);
    EXPECT_EQ(shown_name->font().weight(), QFont::Medium);
    EXPECT_NEAR(shown_label->font().pointSizeF(), row->font().pointSizeF() * 0.75, 0.01);
    EXPECT_EQ(shown_label->palette().color(QPalette::WindowText), to_qcolor(applied_theme_inks().muted));
    EXPECT_NE(shown_name->palette().color(QPalette::WindowText), to_qcolor(applied_theme_inks().muted));
    EXPECT_EQ(row->accessibleName(), name);
    EXPECT_GE(row->sizeHint().height(),
              shown_name->sizeHint().height() + shown_label->sizeHint().height());
}

TEST_F(PluginManagerTest, ThePageDrawsEachPluginAndForwardsItsButtons) {
    testing::qt_app();
    store_list({{"a", plugin("a")}, {"b", plugin("b")}});
    exports_["a"] = Exports{{command("Run", "Runs it"), command("Inert", "", false)}, {}};
    load_failures_["b"] = "Plugin host timed out";
    PluginManager& manager = make();
    manager.start();
    settle();
    PluginPageView page(&manager);
    QWidget* a = page.findChild<QWidget*>("a");
    QWidget* b = page.findChild<QWidget*>("b");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(b->findChild<QPushButton*>("plugin-retry") != nullptr, true);
    EXPECT_EQ(a->findChild<QPushButton*>("plugin-retry"), nullptr);
    auto* run = a->findChild<QAbstractButton*>("plugin-command-0");
    auto* inert = a->findChild<QAbstractButton*>("plugin-command-1");
    ASSERT_TRUE(run && inert);
    EXPECT_TRUE(run->isEnabled());
    EXPECT_FALSE(inert->isEnabled());
    expect_command_row_style(run, "Run", "Runs it");
    QTest::mouseClick(run, Qt::LeftButton);
    settle();
    ASSERT_EQ(invoked_.size(), 1u);
    EXPECT_EQ(std::get<CommandTarget>(invoked_[0].target).name, "Run");

    QTest::mouseClick(a->findChild<QPushButton*>("plugin-enable-toggle"), Qt::LeftButton);
    EXPECT_FALSE(manager.installed().at("a").enabled);
    page.refresh();
    testing::settle_events();
    QWidget* redrawn = page.findChild<QWidget*>("a");
    ASSERT_TRUE(redrawn);
    EXPECT_EQ(redrawn->findChild<QPushButton*>("plugin-enable-toggle")->text(), "Enable");
    EXPECT_FALSE(redrawn->findChild<QAbstractButton*>("plugin-command-0")->isEnabled());
}

// A narrow page (the settings column of a small window): a plug-in with a
// long unbreakable name and error and one whose error is a long traceback.
// The page keeps the column's width, every row and button fits in it, and
// the traceback takes a few lines, not the whole page.
TEST_F(PluginManagerTest, LongNamesAndErrorsNeitherWidenThePageNorPushItDown) {
    testing::qt_app();
    Installed wide = plugin("a");
    wide.manifest.name = std::string(120, 'N');
    store_list({{"a", wide}, {"b", plugin("b")}});
    exports_["a"] = Exports{{command("Run", std::string(150, 'd'))}, {}};
    load_failures_["a"] = std::string(300, 'x');
    std::string traceback = "main.lua:3: error";
    for (int i = 0; i < 24; ++i) traceback += "\n  [C]: in function 'step" + std::to_string(i) + "'";
    load_failures_["b"] = traceback;
    PluginManager& manager = make();
    manager.start();
    settle();
    constexpr int kColumn = 300;
    QWidget column;
    column.setFixedWidth(kColumn);
    auto* layout = new QVBoxLayout(&column);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* page = new PluginPageView(&manager, &column);
    layout->addWidget(page);
    layout->addStretch(1);
    column.resize(kColumn, 2000);
    column.show();
    testing::settle_events();
    EXPECT_LE(page->minimumSizeHint().width(), kColumn);
    EXPECT_LE(page->width(), kColumn);
    for (const std::string& fault : testing::layout_faults(&column)) ADD_FAILURE() << fault;
    QWidget* b = page->findChild<QWidget*>("b");
    ASSERT_NE(b, nullptr);
    auto* error = b->findChild<QLabel*>("plugin-load-error");
    ASSERT_NE(error, nullptr);
    EXPECT_LE(error->height(), 8 * error->fontMetrics().lineSpacing()) << "the traceback fills the page";
    EXPECT_EQ(error->accessibleName(), error->text());
}

TEST_F(PluginManagerTest, ControlPOpensThePaletteAndEnterRunsTheExactName) {
    testing::qt_app();
    store_list({{"a", plugin("a")}});
    exports_["a"] = Exports{{command("Open log", "Show it"), command("Open", "Show the file")}, {}};
    make();
    QWidget window;
    window.resize(800, 600);
    PluginWindow bridge(*manager_, &window);
    manager_->start();
    settle();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    window.setFocus();

    QTest::keyClick(&window, Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
    testing::settle_events();
    EXPECT_EQ(window.findChild<PaletteDialog*>(), nullptr);
    QTest::keyClick(&window, Qt::Key_P, Qt::ControlModifier);
    testing::settle_events();
    auto* palette = window.findChild<PaletteDialog*>();
    ASSERT_TRUE(palette);
    ASSERT_EQ(palette->findChildren<QAbstractButton*>(QRegularExpression("^plugin-palette-choice-")).size(), 2u);
    for (QAbstractButton* row : palette->findChildren<QAbstractButton*>(QRegularExpression("^plugin-palette-choice-"))) {
        const bool log = row->accessibleName() == QStringLiteral("Open log");
        expect_command_row_style(row, log ? "Open log" : "Open", log ? "Show it" : "Show the file");
    }
    QTest::keyClicks(&palette->search(), "OPEN");
    testing::settle_events();
    QTest::keyClick(&palette->search(), Qt::Key_Return);
    testing::settle_events();
    settle();
    ASSERT_EQ(invoked_.size(), 1u);
    EXPECT_EQ(std::get<CommandTarget>(invoked_[0].target).name, "Open");
    testing::process_until([&] { return window.findChild<PaletteDialog*>() == nullptr; });
    EXPECT_EQ(window.findChild<PaletteDialog*>(), nullptr);
}

// The window hands the bridge one of its inner views: Control+P still works
// wherever the keyboard is in that window, and not in another window.
TEST_F(PluginManagerTest, ControlPWorksAnywhereInTheWindowOfTheViewItIsGiven) {
    testing::qt_app();
    store_list({{"a", plugin("a")}});
    exports_["a"] = Exports{{command("Open")}, {}};
    make();
    QWidget window;
    window.resize(800, 600);
    auto* view = new QWidget(&window);
    auto* input = new QLineEdit(&window);  // beside the view, not inside it
    input->move(0, 300);
    PluginWindow bridge(*manager_, view);
    manager_->start();
    settle();
    QWidget other;
    auto* elsewhere = new QLineEdit(&other);
    other.show();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    QTest::keyClick(elsewhere, Qt::Key_P, Qt::ControlModifier);
    testing::settle_events();
    EXPECT_EQ(window.findChild<PaletteDialog*>(), nullptr) << "a key of another window";
    EXPECT_EQ(elsewhere->text(), QString()) << "the key was passed on";
    QTest::keyClick(input, Qt::Key_P, Qt::ControlModifier);
    testing::settle_events();
    EXPECT_NE(window.findChild<PaletteDialog*>(), nullptr);
}

TEST_F(PluginManagerTest, TheSettingsDialogSavesWhatIsTyped) {
    testing::qt_app();
    Installed record = plugin("a");
    record.manifest.settings = {Setting{"text", "Text", std::nullopt, "", SettingKind::text},
                                Setting{"flag", "Flag", std::nullopt, "false", SettingKind::toggle}};
    store_list({{"a", record}});
    PluginManager& manager = make();
    QWidget window;
    manager.open_plugin_settings("a");
    ASSERT_TRUE(form_);
    PluginSettingsDialog dialog(manager, form_, &window);
    dialog.setAttribute(Qt::WA_DeleteOnClose, false);
    auto* text = dialog.findChild<QPlainTextEdit*>();
    auto* flag = dialog.findChild<QCheckBox*>("plugin-setting-1");
    ASSERT_TRUE(text && flag);
    text->setPlainText("typed");
    flag->setChecked(true);
    QTest::mouseClick(dialog.findChild<QPushButton*>("plugin-settings-save"), Qt::LeftButton);
    EXPECT_EQ(manager.installed().at("a").settings, (TextMap{{"text", "typed"}, {"flag", "true"}}));
    EXPECT_EQ(plugins::load_installed_plugins(store_)->at("a").settings.at("text"), "typed");
}

// A toggle setting is a switch: wider than tall, and a click anywhere on
// its track turns it (a check box takes clicks on its box alone). A change
// of the language while the form is open relabels its rows and buttons.
TEST_F(PluginManagerTest, TheSettingsFormDrawsASwitchAndFollowsTheLanguage) {
    testing::qt_app();
    Installed record = plugin("a");
    record.manifest.settings = {Setting{"flag", "Flag", std::string("a.flag_label"), "false", SettingKind::toggle},
                                Setting{"dir", "Folder", std::nullopt, "", SettingKind::folder}};
    record.catalogs.en = {{"a.flag_label", "Show the flag"}};
    record.catalogs.ko = {{"a.flag_label", "깃발 보기"}};
    store_list({{"a", record}});
    PluginManager& manager = make();
    QWidget window;
    window.resize(500, 400);
    window.show();
    manager.open_plugin_settings("a");
    ASSERT_TRUE(form_);
    PluginSettingsDialog dialog(manager, form_, &window);
    dialog.setAttribute(Qt::WA_DeleteOnClose, false);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* flag = dialog.findChild<QCheckBox*>("plugin-setting-0");
    ASSERT_NE(flag, nullptr);
    EXPECT_GE(flag->width(), flag->height() * 3 / 2) << flag->width() << "×" << flag->height();
    // A screen reader (and a test driving the window from outside) is told
    // the place of the switch that is drawn, not of a check box's small
    // indicator square; it is still a check box with its state.
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(flag);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->rect(), QRect(flag->mapToGlobal(QPoint(0, 0)), flag->size()));
    EXPECT_EQ(flag->size(), QSize(40, 20));
    EXPECT_EQ(node->role(), QAccessible::CheckBox);
    EXPECT_FALSE(node->state().checked);
    QTest::mouseClick(flag, Qt::LeftButton, Qt::NoModifier, QPoint(flag->width() - 4, flag->height() / 2));
    EXPECT_TRUE(flag->isChecked()) << "a click on the right end of the switch did not turn it";
    EXPECT_TRUE(node->state().checked);
    EXPECT_EQ(flag->accessibleName(), QStringLiteral("Show the flag"));

    auto texts = [&] {
        std::vector<QString> out;
        for (QLabel* label : dialog.findChildren<QLabel*>())
            if (!label->text().isEmpty()) out.push_back(label->text());
        std::sort(out.begin(), out.end());
        return out;
    };
    auto* save = dialog.findChild<QPushButton*>("plugin-settings-save");
    auto* choose = dialog.findChild<QPushButton*>("plugin-folder-1");
    ASSERT_TRUE(save && choose);
    set_ui_language(Language::Korean);
    QEvent changed(QEvent::LanguageChange);
    QCoreApplication::sendEvent(&window, &changed);
    const QString korean_save = QString::fromStdString(std::string(translate("common.save")));
    const QString korean_choose = QString::fromStdString(std::string(translate("plugins.choose_folder")));
    const std::vector<QString> korean = texts();
    const QString korean_name = flag->accessibleName();
    set_ui_language(Language::English);
    EXPECT_NE(std::find(korean.begin(), korean.end(), QStringLiteral("깃발 보기")), korean.end());
    EXPECT_EQ(korean_name, QStringLiteral("깃발 보기"));
    EXPECT_EQ(save->text(), korean_save);
    EXPECT_EQ(choose->text(), korean_choose);
    QCoreApplication::sendEvent(&window, &changed);
    EXPECT_EQ(save->text(), QStringLiteral("Save"));
}

// The runner's own time-out text speaks of loading for every run: a command
// that ran into it says so in the window's language, naming what ran.
TEST_F(PluginManagerTest, ACommandsTimeOutIsSaidInTheWindowsLanguage) {
    store_list({{"a", plugin("a")}});
    exports_["a"] = Exports{{command("Run")}, {}};
    PluginManager& manager = make();
    manager.start();
    settle();
    invoke_answer_ = fail("Plugin loading timed out");
    struct Case {
        Language language;
        std::string line;
    };
    const std::vector<Case> cases = {
        {Language::English, "The command “Run” of Plugin a failed. It did not finish within 3 seconds."},
        {Language::Korean, "Plugin a의 “Run” 명령이 실패했습니다. 3초 안에 끝나지 않았습니다."},
    };
    for (const Case& c : cases) {
        LanguageOverrideScope language{c.language};
        manager.run_plugin_command("a", "Run");
        settle();
        EXPECT_EQ(error_line_, c.line);
    }
}

// A plug-in's texts — its name, version, commands, load error, the error of
// a command — on the page, the install prompt and the window's error line:
// plain text, no mnemonic, isolated, one line where one is meant.
TEST_F(PluginManagerTest, HostilePluginTextsAreShownAsPlainText) {
    using namespace dovu::testing;
    qt_app();
    for (const HostileText& hostile : hostile_texts()) {
        SCOPED_TRACE(hostile.what);
        Installed a = plugin("a");
        a.manifest.name = hostile.text;
        a.manifest.version = hostile.text;
        store_list({{"a", a}, {"b", plugin("b")}});
        exports_["a"] = Exports{{command(hostile.text, hostile.text)}, {}};
        load_failures_["b"] = hostile.text;
        plugins::PluginPackage package;
        package.manifest = a.manifest;
        package.manifest.id = "new";
        package.manifest.permissions = {Permission::memo_create};
        engine_.read_package = [package](const fs::path&) -> Result<plugins::PluginPackage> { return package; };
        PluginManager& manager = make();
        manager.start();
        settle();

        PluginPageView page(&manager);
        QWidget* row = page.findChild<QWidget*>(QStringLiteral("a"));
        expect_outside_announced(row, hostile, true, "plug-in row");
        int shown = 0;
        for (QLabel* label : page.findChildren<QLabel*>()) {
            if (!label->text().contains(ui::to_qstring(hostile.kept.substr(0, 4)))) continue;
            ++shown;
            expect_outside_label(label, hostile, false, "page label " + label->objectName().toStdString());
        }
        EXPECT_GE(shown, 3) << "the name, the version and the load error";
        // The command row's name and description are its labels, checked above.
        auto* entry = page.findChild<QAbstractButton*>(QStringLiteral("plugin-command-0"));
        ASSERT_NE(entry, nullptr);
        EXPECT_TRUE(QKeySequence::mnemonic(entry->text()).isEmpty()) << "command row: a mnemonic";
        expect_outside_announced(entry, hostile, true, "command row");

        // The install prompt, drawn by the window's own prompt.
        picked_ = std::optional<fs::path>("/tmp/plugin.zip");
        prompts_.clear();
        answers_ = {0};
        manager.pick_plugin_zip();
        settle();
        ASSERT_EQ(prompts_.size(), 1u);
        QWidget parent;
        QMessageBox* box = ask(&parent, prompts_[0].title, prompts_[0].detail, prompts_[0].answers,
                               [](std::size_t) {});
        const QLabel* detail = box->findChild<QLabel*>(QStringLiteral("prompt-detail"));
        expect_outside_label(detail, hostile, false, "install prompt");
        // Nothing of the package hides the warnings after its name.
        ASSERT_NE(detail, nullptr);
        const QStringList lines = detail->text().split(u'\n');
        ASSERT_EQ(lines.size(), 4) << detail->text().left(300).toStdString();
        EXPECT_EQ(lines[1], QStringLiteral("Only install packages from publishers you trust."));
        EXPECT_EQ(lines[3], QStringLiteral("This plugin can open or create Markdown-linked memos in a folder you choose."));
        box->close();

        // A failed command on the window's error line: its own line, whole
        // where its error has lines of its own.
        error_line_.reset();
        invoke_answer_ = fail(hostile.text);
        manager.run_plugin_command("a", hostile.text);
        settle();
        ASSERT_TRUE(error_line_);
        EXPECT_TRUE(error_line_->starts_with("The command “"));
        const QString line = ui::to_qstring(*error_line_);
        EXPECT_TRUE(direction_contained(line)) << "the plug-in's text reaches the window's own";
        EXPECT_FALSE(has_control(line));
    }
}

}  // namespace

}  // namespace dovu::ui
