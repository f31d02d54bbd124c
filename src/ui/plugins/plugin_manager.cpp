#include "ui/plugins/plugin_manager.hpp"

#include <algorithm>
#include <ctime>
#include <utility>

#include "clock/clock.hpp"
#include "platform/files.hpp"
#include "platform/random.hpp"
#include "plugins/host_runner.hpp"
#include "plugins/registration.hpp"
#include "store/store.hpp"
#include "ui/outside_text.hpp"

namespace dovu::ui {

namespace fs = std::filesystem;

Uuid new_load_token() { return Uuid::from_bytes(platform::random_uuid_v4_bytes()); }

// ---- Building ---------------------------------------------------------------------------------------

PluginManager::PluginManager(PluginContext context, PluginEngine engine)
    : context_(std::move(context)), engine_(std::move(engine)) {
    plugins_dir_ = context_.data_dir / "plugins";
    auto stored = get_setting(*context_.store, plugins::installed_plugins_key);
    if (!stored) {
        page_error_ = ShownText::plain(stored.error().one_line());
        list_readable_ = false;
    } else if (*stored) {
        auto parsed = read_installed_plugins(**stored);
        if (!parsed) {
            page_error_ = ShownText::plain(parsed.error().one_line());
            list_readable_ = false;
        } else {
            installed_ = std::move(*parsed);
        }
    }
    for (const auto& [id, record] : installed_) {
        if (!record.enabled) continue;
        LoadJob job{record, new_load_token()};
        loading_.insert_or_assign(id, job.token);
        initial_jobs_.push_back(std::move(job));
    }
    last_date_ = today();
}

PluginManager::~PluginManager() { *alive_ = false; }

std::int64_t PluginManager::unix_seconds() const {
    return context_.unix_seconds ? context_.unix_seconds() : Clock::system().unix_seconds();
}

std::chrono::year_month_day PluginManager::today() const {
    if (context_.today) return context_.today();
    const auto now = static_cast<std::time_t>(unix_seconds());
    std::tm local{};
    localtime_r(&now, &local);
    return std::chrono::year_month_day{std::chrono::year(local.tm_year + 1900),
                                       std::chrono::month(static_cast<unsigned>(local.tm_mon + 1)),
                                       std::chrono::day(static_cast<unsigned>(local.tm_mday))};
}

void PluginManager::notify() {
    if (context_.notify) context_.notify();
}

void PluginManager::ask(PluginPrompt prompt, std::function<void(std::optional<std::size_t>)> answer) {
    if (!ports_.ask) return answer(std::nullopt);
    std::weak_ptr<bool> alive = alive_;
    ports_.ask(std::move(prompt), [alive, answer = std::move(answer)](std::optional<std::size_t> chosen) {
        if (alive.lock()) answer(chosen);
    });
}

void PluginManager::start() {
    if (started_) return;
    started_ = true;
    std::vector<LoadJob> jobs = std::move(initial_jobs_);
    // With no readable list no package file is named, so the sweep removes none.
    std::optional<InstalledPlugins> listed;
    if (list_readable_) listed = installed_;
    run_job<Result<plugins::SweepReport>>(
        [open = engine_.open_dir, dir = plugins_dir_, listed = std::move(listed), now = unix_seconds()]() {
            return open(dir, listed ? &*listed : nullptr, now);
        },
        [this, jobs = std::move(jobs)](Result<plugins::SweepReport> opened) mutable {
            if (!opened) {
                show_page_error(opened.error());
            } else if (!opened->failures.empty()) {
                show_page_error(opened->failures.front());
            }
            load_next(std::move(jobs), 0);
        });
}

void PluginManager::load_next(std::vector<LoadJob> jobs, std::size_t next) {
    if (next >= jobs.size()) return;
    Installed record = jobs[next].record;
    const Uuid token = jobs[next].token;
    start_load(std::move(record), token, [this, jobs = std::move(jobs), next]() mutable {
        load_next(std::move(jobs), next + 1);
    });
}

bool PluginManager::may_run(const Installed& record) const {
    auto current = installed_.find(record.manifest.id);
    return current != installed_.end() && current->second.enabled && current->second.digest == record.digest;
}

void PluginManager::start_load(Installed record, Uuid token, std::function<void()> after) {
    if (!may_run(record)) {
        // Disabled, removed or replaced since this load was planned: its
        // code does not run, and it no longer counts as loading.
        finish_plugin_load(token, record, Exports{});
        if (after) after();
        return;
    }
    struct Outcome {
        Installed record;
        Result<Exports> exports;
    };
    Installed copy = record;
    run_job<Result<Outcome>>(
        [load = engine_.load, record = std::move(record), dir = plugins_dir_]() -> Result<Outcome> {
            return Outcome{record, load(record, dir)};
        },
        [this, token, copy = std::move(copy), after = std::move(after)](Result<Outcome> outcome) {
            // A job that failed on its own (it threw) is a failed load like
            // any other: the plug-in does not stay "Loading…".
            if (outcome) {
                finish_plugin_load(token, outcome->record, std::move(outcome->exports));
            } else {
                finish_plugin_load(token, copy, std::unexpected(std::move(outcome.error())));
            }
            if (after) after();
        });
}

// ---- The list -----------------------------------------------------------------------------------------

Status PluginManager::save_installed_plugins(InstalledPlugins list) {
    // A list that could not be read stays as stored: nothing here may write
    // over it while the window is open.
    if (!list_readable_) return fail("The installed plugin list could not be read");
    Status written = context_.write_list ? context_.write_list(list)
                                         : plugins::save_installed_plugins(*context_.store, list);
    if (!written) return written;
    installed_ = std::move(list);
    return {};
}

void PluginManager::show_page_error(const Error& error) {
    page_error_ = ShownText::plain(error.one_line());
    notify();
}

const Installed* PluginManager::usable_plugin(const std::string& id) const {
    auto it = installed_.find(id);
    if (it == installed_.end() || !it->second.enabled) return nullptr;
    if (loading_.contains(id) || load_errors_.contains(id)) return nullptr;
    return &it->second;
}

std::vector<std::string> PluginManager::load_failure_lines() const {
    std::vector<std::string> out;
    for (const auto& [id, text] : load_errors_) {
        auto it = installed_.find(id);
        const std::string name = it == installed_.end() ? id : it->second.manifest.name;
        out.push_back(translate_with("plugins.load_failed", {{"name", name}, {"error", text}}));
    }
    return out;
}

void PluginManager::mark_failures_seen() {
    if (unread_failures_.empty()) return;
    unread_failures_.clear();
    notify();
}

// ---- Loading ------------------------------------------------------------------------------------------

void PluginManager::finish_plugin_load(const Uuid& token, const Installed& copy, Result<Exports> outcome) {
    const std::string id = copy.manifest.id;
    auto waiting = loading_.find(id);
    if (waiting == loading_.end() || waiting->second != token) return;
    loading_.erase(waiting);
    auto current = installed_.find(id);
    if (current == installed_.end() || !current->second.enabled || current->second.digest != copy.digest) {
        notify();
        return;
    }
    if (!outcome) {
        load_errors_.insert_or_assign(id, outcome.error().one_line());
        unread_failures_.insert(id);
        notify();
        return;
    }
    load_errors_.erase(id);
    unread_failures_.erase(id);
    InstalledPlugins next = installed_;
    Installed& record = next.at(id);
    record.commands = std::move(outcome->commands);
    record.events = std::move(outcome->events);
    if (Status saved = save_installed_plugins(std::move(next)); !saved) {
        show_page_error(saved.error());
        return;
    }
    send_plugin_event(id, PluginEvent::ready, today());
    notify();
}

Status PluginManager::finish_plugin_install(plugins::InstallResult result) {
    const std::string id = result.installed.manifest.id;
    const bool failed = result.load_error.has_value();
    std::optional<std::string> load_error = result.load_error;
    // The engine keeps the old version when an update failed to register, and
    // removes a new package file no stored record will name when anything
    // after the write fails.
    auto committed = plugins::commit_installed_plugin(
        [this](const InstalledPlugins& list) { return save_installed_plugins(list); }, installed_, std::move(result),
        plugins_dir_);
    DOVU_TRY(committed);
    loading_.erase(id);
    if (failed) {
        load_errors_.insert_or_assign(id, *load_error);
        unread_failures_.insert(id);
    } else {
        load_errors_.erase(id);
        unread_failures_.erase(id);
        send_plugin_event(id, PluginEvent::ready, today());
    }
    notify();
    return {};
}

void PluginManager::send_plugin_event(const std::string& id, PluginEvent event, std::chrono::year_month_day date) {
    auto it = installed_.find(id);
    if (it == installed_.end() || !it->second.enabled || loading_.contains(id) || load_errors_.contains(id)) return;
    const auto& events = it->second.events;
    if (std::find(events.begin(), events.end(), event) == events.end()) return;
    invocation_task(it->second, EventTarget{event}, date, RunOrigin(id, event));
}

void PluginManager::check_local_date() {
    const auto now = today();
    if (now == last_date_) return;
    last_date_ = now;
    std::vector<std::string> ids;
    for (const auto& [id, record] : installed_) {
        if (!usable_plugin(id)) continue;
        const auto& events = record.events;
        if (std::find(events.begin(), events.end(), PluginEvent::date_changed) != events.end()) ids.push_back(id);
    }
    for (const std::string& id : ids) send_plugin_event(id, PluginEvent::date_changed, now);
}

// ---- The page -----------------------------------------------------------------------------------------

std::vector<PluginRow> PluginManager::page_rows() const {
    std::vector<PluginRow> rows;
    const Language language = current_language();
    for (const auto& [id, record] : installed_) {
        PluginRow row;
        row.id = id;
        row.name = record.manifest.name;
        row.version = record.manifest.version;
        const bool loading = loading_.contains(id);
        auto error = load_errors_.find(id);
        row.failed = error != load_errors_.end();
        row.enabled = record.enabled;
        if (loading) {
            row.status = PluginStatus::Loading;
        } else if (record.enabled && row.failed) {
            row.status = PluginStatus::Failed;
        } else {
            row.status = record.enabled ? PluginStatus::Enabled : PluginStatus::Disabled;
        }
        row.show_retry = record.enabled && row.failed;
        row.configure_enabled = !installing_;
        row.toggle_enabled = !loading && !installing_;
        if (row.failed) row.error = error->second;
        const bool usable = usable_plugin(id) != nullptr;
        for (const Command& command : record.commands) {
            row.commands.push_back(PluginCommandRow{command.name, command_label(record, command, language),
                                                    command.runnable && usable});
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

void PluginManager::set_plugin_enabled(const std::string& id, bool enabled) {
    InstalledPlugins next = installed_;
    auto it = next.find(id);
    if (it == next.end()) return;
    it->second.enabled = enabled;
    if (Status saved = save_installed_plugins(std::move(next)); !saved) {
        show_page_error(saved.error());
        return;
    }
    load_errors_.erase(id);
    unread_failures_.erase(id);
    if (enabled) {
        const Uuid token = new_load_token();
        loading_.insert_or_assign(id, token);
        start_load(installed_.at(id), token, nullptr);
    }
    notify();
}

void PluginManager::confirm_delete_plugin(const std::string& id) {
    auto it = installed_.find(id);
    if (it == installed_.end()) return;
    Installed confirmed = it->second;
    PluginPrompt prompt{std::string(translate("plugins.confirm_delete")),
                        translate_with("plugins.confirm_delete_detail", {{"name", confirmed.manifest.name}}),
                        {std::string(translate("common.cancel")), std::string(translate("common.delete"))}};
    ask(std::move(prompt), [this, confirmed = std::move(confirmed)](std::optional<std::size_t> answer) {
        if (answer == 1u) remove_installed_plugin(confirmed);
    });
}

void PluginManager::remove_installed_plugin(const Installed& confirmed) {
    if (installing_) return;
    const std::string id = confirmed.manifest.id;
    auto it = installed_.find(id);
    if (it == installed_.end() || it->second.digest != confirmed.digest) return;
    auto path = plugins::installed_zip_path(plugins_dir_, confirmed);
    if (!path) return show_page_error(path.error());
    InstalledPlugins next = installed_;
    next.erase(id);
    if (Status saved = save_installed_plugins(std::move(next)); !saved) return show_page_error(saved.error());
    loading_.erase(id);
    load_errors_.erase(id);
    unread_failures_.erase(id);
    if (const std::error_code ec = platform::remove_file_or_empty_folder(*path)) {
        page_error_ = ShownText::plain(Error(path->string(), {ec.message()}).one_line());
    }
    notify();
}

// ---- Installing -----------------------------------------------------------------------------------------

void PluginManager::pick_plugin_zip() {
    if (installing_ || !list_readable_) return;
    installing_ = true;
    page_error_.reset();
    notify();
    if (!ports_.pick_file) return install_plugin_zip(std::optional<fs::path>());
    std::weak_ptr<bool> alive = alive_;
    ports_.pick_file(std::string(translate("plugins.select_zip")),
                     [this, alive](Result<std::optional<fs::path>> answer) {
                         if (alive.lock()) install_plugin_zip(std::move(answer));
                     });
}

namespace {

bool has_zip_extension(const fs::path& path) {
    const std::string extension = path.extension().string();
    if (extension.size() != 4) return false;
    std::string lowered = extension.substr(1);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered == "zip";
}

}  // namespace

void PluginManager::install_plugin_zip(Result<std::optional<fs::path>> answer) {
    if (!answer) return end_plugin_install(std::move(answer.error()));
    if (!*answer || (*answer)->empty()) return end_plugin_install(std::nullopt);
    const fs::path path = **answer;
    if (!has_zip_extension(path)) return end_plugin_install(ShownText::of("plugins.select_zip"));
    run_job<Result<plugins::PluginPackage>>(
        [read = engine_.read_package, path]() { return read(path); },
        [this](Result<plugins::PluginPackage> package) {
            if (!package) return end_plugin_install(std::move(package.error()));
            const Manifest& manifest = package->manifest;
            PluginPrompt prompt;
            prompt.title = std::string(
                translate(installed_.contains(manifest.id) ? "plugins.confirm_update" : "plugins.confirm_install"));
            prompt.detail = translate_with("plugins.confirm_install_detail",
                                           {{"name", outside_part(manifest.name)}, {"version", outside_part(manifest.version)}});
            if (!manifest.permissions.empty()) {
                prompt.detail += "\n\n";
                prompt.detail += translate("plugins.memo_permission");
            }
            prompt.answers = {std::string(translate("common.cancel")), std::string(translate("plugins.install"))};
            auto held = std::make_shared<plugins::PluginPackage>(std::move(*package));
            ask(std::move(prompt), [this, held](std::optional<std::size_t> chosen) {
                if (chosen != 1u) return end_plugin_install(std::nullopt);
                run_job<Result<plugins::InstallResult>>(
                    [install = engine_.install, held, dir = plugins_dir_]() {
                        return install(std::move(*held), dir);
                    },
                    [this](Result<plugins::InstallResult> installed) {
                        if (!installed) return end_plugin_install(std::move(installed.error()));
                        Status finished = finish_plugin_install(std::move(*installed));
                        if (!finished) return end_plugin_install(std::move(finished.error()));
                        end_plugin_install(std::nullopt);
                    });
            });
        });
}

void PluginManager::end_plugin_install(std::optional<ShownText> error) {
    installing_ = false;
    if (error) {
        page_error_ = ShownText::of("plugins.install_failed", {std::move(*error).as("error")});
    } else {
        page_error_.reset();
    }
    notify();
}

// ---- The settings form ----------------------------------------------------------------------------------

void PluginManager::open_plugin_settings(const std::string& id) {
    auto it = installed_.find(id);
    if (it == installed_.end()) return;
    auto form = std::make_shared<PluginSettingsForm>(it->second);
    if (ports_.show_settings_form) ports_.show_settings_form(std::move(form));
}

void PluginManager::choose_setting_folder(const std::shared_ptr<PluginSettingsForm>& form, std::size_t row) {
    std::weak_ptr<PluginSettingsForm> weak = form;
    auto failed = [this](const Error& error) {
        ask(PluginPrompt{std::string(translate("plugins.choose_folder")), error.one_line(), {"OK"}},
            [](std::optional<std::size_t>) {});
    };
    if (!ports_.pick_folder) return;
    std::weak_ptr<bool> alive = alive_;
    ports_.pick_folder(
        std::string(translate("plugins.choose_folder")),
        [this, alive, weak, row, failed](Result<std::optional<fs::path>> answer) {
            if (!alive.lock()) return;
            if (!answer) return failed(answer.error());
            if (!*answer || (*answer)->empty()) return;
            run_job<Result<std::string>>(
                [approve = engine_.approve_folder, path = **answer]() { return approve(path); },
                [this, weak, row, failed](Result<std::string> approved) {
                    if (!approved) return failed(approved.error());
                    if (auto form = weak.lock(); form && row < form->fields().size()) {
                        form->set_text(row, std::move(*approved));
                        if (form->on_change) form->on_change();
                    }
                });
        });
}

bool PluginManager::submit_plugin_settings(PluginSettingsForm& form) {
    Status saved = save_plugin_settings(form.snapshot(), form.values());
    if (saved) return true;
    ask(PluginPrompt{std::string(translate("common.settings")), saved.error().one_line(), {"OK"}},
        [](std::optional<std::size_t>) {});
    return false;
}

Status PluginManager::save_plugin_settings(const Installed& snapshot, const TextMap& values) {
    for (const auto& [key, value] : values) {
        if (value.size() > plugin_setting_limit) return fail(std::string(translate("plugins.settings_too_long")));
    }
    const std::string& id = snapshot.manifest.id;
    auto current = installed_.find(id);
    if (current == installed_.end() || current->second.digest != snapshot.digest) return {};
    if (current->second.settings == values) return {};
    InstalledPlugins next = installed_;
    next.at(id).settings = values;
    DOVU_TRY(save_installed_plugins(std::move(next)));
    send_plugin_event(id, PluginEvent::settings_changed, today());
    notify();
    return {};
}

// ---- Commands and the palette -----------------------------------------------------------------------------

PaletteList PluginManager::palette_list() const {
    const Language language = current_language();
    return PaletteList::build(installed_, [this](const std::string& id) { return usable_plugin(id) != nullptr; },
                              language);
}

void PluginManager::open_command_palette() {
    if (ports_.dialog_open && ports_.dialog_open()) return;
    if (ports_.show_palette) ports_.show_palette(std::make_shared<const PaletteList>(palette_list()));
}

void PluginManager::run_plugin_command(const std::string& id, const std::string& name) {
    const Installed* record = usable_plugin(id);
    if (!record) return;
    const auto& commands = record->commands;
    auto command = std::find_if(commands.begin(), commands.end(),
                                [&](const Command& c) { return c.name == name && c.runnable; });
    if (command == commands.end()) return;
    invocation_task(*record, CommandTarget{name}, today(), RunOrigin(id, name));
}

void PluginManager::invocation_task(Installed record, InvocationTarget target, std::chrono::year_month_day date,
                                    RunOrigin origin) {
    if (!may_run(record)) return;
    struct Outcome {
        Installed record;
        Result<std::optional<PluginAction>> result;
    };
    run_job<Result<Outcome>>(
        [invoke = engine_.invoke, record = std::move(record), dir = plugins_dir_, target = std::move(target),
         date]() -> Result<Outcome> { return Outcome{record, invoke(record, dir, target, date)}; },
        [this, origin = std::move(origin)](Result<Outcome> outcome) {
            if (!outcome) return;
            apply_invocation_result(outcome->record, std::move(outcome->result), origin);
        });
}

void PluginManager::apply_invocation_result(const Installed& copy, Result<std::optional<PluginAction>> result,
                                            const RunOrigin& origin) {
    const Installed* current = usable_plugin(copy.manifest.id);
    if (!current || current->digest != copy.digest || current->settings != copy.settings) return;
    if (!result) return show_plugin_error(result.error(), origin);
    if (!*result) return;
    if (std::holds_alternative<OpenSettings>(**result)) {
        if (origin.from_command) open_plugin_settings(copy.manifest.id);
        return;
    }
    apply_ensure_memo(copy, std::get<EnsureMemo>(**result).memo, origin);
}

namespace {

// The runner's fixed English time-out text is ours to say in the window's
// language when a command ran into it (it speaks of loading, for every run).
std::string command_error_text(const Error& error) {
    const auto ours = [](const std::string& text) {
        return text == plugins::host_timed_out_text ? std::string(translate("plugins.command_timed_out")) : text;
    };
    std::vector<std::string> causes;
    for (const std::string& cause : error.causes()) causes.push_back(ours(cause));
    return Error(ours(error.message()), std::move(causes)).one_line();
}

// The event as the plug-in registered it.
const char* event_name(PluginEvent event) {
    switch (event) {
        case PluginEvent::ready: return "ready";
        case PluginEvent::date_changed: return "date_changed";
        case PluginEvent::settings_changed: return "settings_changed";
    }
    return "ready";
}

}  // namespace

void PluginManager::show_plugin_error(const Error& error, const RunOrigin& origin) {
    const auto record = installed_.find(origin.plugin_id);
    const std::string& name = record != installed_.end() ? record->second.manifest.name : origin.plugin_id;
    if (!origin.from_command) {
        if (origin.plugin_id.empty() || !origin.event) return show_page_error(error);
        page_error_ = ShownText::of("plugins.event_failed",
                                    {ShownText::plain(outside_part(name)).as("name"),
                                     ShownText::plain(std::string(event_name(*origin.event))).as("event"),
                                     ShownText::plain(outside_part(command_error_text(error), OutsideForm::lines)).as("error")});
        notify();
        return;
    }
    std::string text = command_error_text(error);
    if (!origin.plugin_id.empty()) {
        text = translate_with("plugins.command_failed", {{"name", outside_part(name)},
                                                         {"command", outside_part(origin.command)},
                                                         {"error", outside_part(text, OutsideForm::lines)}});
    }
    if (context_.show_error_line) context_.show_error_line(std::move(text));
    notify();
}

}  // namespace dovu::ui
