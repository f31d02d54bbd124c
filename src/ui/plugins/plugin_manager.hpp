#pragma once
// The window's plug-in manager: the installed list, which plug-ins are
// loading or failed, the plug-in page's error line, installing, the settings
// form, the command palette and what the answer of a command or event does.
// A plain class over small ports (the engine calls, the background jobs, the
// date, prompts and pickers), so tests drive it without a window; the
// widgets beside it render it and forward clicks.
//
// Every host run, package read, install and folder check is a background
// job. Its outcome is applied here on the UI thread, and only while it still
// fits: a registration while its load token is the plug-in's current one and
// the record is still enabled with the same digest; an invocation while the
// plug-in is usable with the same digest and stored settings. Otherwise it is
// dropped without a message. The installed list is written by one function,
// `save_installed_plugins`, and replaced in memory only after the write.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "i18n/i18n.hpp"
#include "jobs/background_jobs.hpp"
#include "json/uuid.hpp"
#include "plugins/installed.hpp"
#include "plugins/memo.hpp"
#include "plugins/package.hpp"
#include "records/plugin_exchange.hpp"
#include "records/plugin_records.hpp"
#include "ui/plugins/palette/palette_list.hpp"
#include "ui/plugins/plugin_engine.hpp"
#include "ui/plugins/plugin_settings_form.hpp"

namespace dovu {
class Store;
}

namespace dovu::ui {

// A warning prompt: with two answers the first cancels, the second confirms.
struct PluginPrompt {
    std::string title;
    std::string detail;
    std::vector<std::string> answers;
};

// What the window lends the manager. Without them every picker is
// cancelled, every prompt closed unanswered and nothing is shown.
struct PluginWindowPorts {
    using PickAnswer = std::function<void(Result<std::optional<std::filesystem::path>>)>;
    // A single file, or a single folder; none: cancelled.
    std::function<void(std::string title, PickAnswer)> pick_file;
    std::function<void(std::string title, PickAnswer)> pick_folder;
    // The index of the chosen answer; none: closed without an answer.
    std::function<void(PluginPrompt, std::function<void(std::optional<std::size_t>)>)> ask;
    std::function<void(std::shared_ptr<PluginSettingsForm>)> show_settings_form;
    std::function<void(std::shared_ptr<const PaletteList>)> show_palette;
    // Whether a dialog of the window is open (the palette key then does nothing).
    std::function<bool()> dialog_open;
};

// What the manager reads and changes of the rest of the window.
struct PluginContext {
    Store* store = nullptr;
    std::filesystem::path data_dir;
    jobs::BackgroundJobs* jobs = nullptr;
    // Today's local date, and the wall time in Unix seconds.
    std::function<std::chrono::year_month_day()> today;
    std::function<std::int64_t()> unix_seconds;
    std::function<void()> notify;
    // The main window's error line.
    std::function<void(std::string)> show_error_line;
    // Saves the selected note; false when that failed (and was shown).
    std::function<bool()> save_selected_note;
    // Shows the note in the list of linked paths and selects it.
    std::function<void(const Uuid&, const std::filesystem::path&)> open_note;
    // Notes a memo import created (for the hosted folder's activity).
    std::function<void(const std::vector<Uuid>&)> notes_created;
    // Replaces how "installed-plugins" is written (tests make it fail).
    std::function<Status(const InstalledPlugins&)> write_list;
};

enum class PluginStatus { Loading, Failed, Enabled, Disabled };

// One command row of a plug-in's page entry.
struct PluginCommandRow {
    std::string name;
    std::string description;
    bool clickable = false;
};

// One plug-in as the page draws it.
struct PluginRow {
    std::string id;
    std::string name;
    std::string version;
    PluginStatus status = PluginStatus::Disabled;
    bool failed = false;   // the status is drawn in the error colour
    bool enabled = false;  // the toggle reads "Disable"
    bool show_retry = false;
    bool configure_enabled = true;
    bool toggle_enabled = true;  // also retry and delete
    std::optional<std::string> error;
    std::vector<PluginCommandRow> commands;
};

class PluginManager {
public:
    // Reads the stored list and makes the load jobs of the enabled plug-ins
    // (they count as loading from now on); nothing runs before `start`.
    PluginManager(PluginContext context, PluginEngine engine);
    ~PluginManager();
    PluginManager(const PluginManager&) = delete;
    PluginManager& operator=(const PluginManager&) = delete;

    void set_window_ports(PluginWindowPorts ports) { ports_ = std::move(ports); }
    // The load-all task: the folder check, then one registration at a time
    // in id order. The window calls it once its first frame is drawn.
    void start();

    // ---- State ----------------------------------------------------------------------------------
    const std::filesystem::path& plugins_dir() const { return plugins_dir_; }
    const InstalledPlugins& installed() const { return installed_; }
    const std::map<std::string, Uuid>& loading() const { return loading_; }
    const std::map<std::string, std::string>& load_errors() const { return load_errors_; }
    const std::set<std::string>& unread_failures() const { return unread_failures_; }
    // In the language of the moment.
    std::optional<std::string> page_error() const {
        return page_error_ ? std::optional<std::string>(page_error_->render()) : std::nullopt;
    }
    bool installing() const { return installing_; }
    bool list_readable() const { return list_readable_; }
    std::chrono::year_month_day last_date() const { return last_date_; }
    // The record of a plug-in that is installed, enabled, not loading and not failed.
    const Installed* usable_plugin(const std::string& id) const;

    // The page's rows, in id order, texts in the current language.
    std::vector<PluginRow> page_rows() const;
    bool install_button_enabled() const { return !installing_ && list_readable_; }
    // The notification inbox's lines for failed loads ("plugins.load_failed"),
    // and its opening, which marks them seen.
    std::vector<std::string> load_failure_lines() const;
    void mark_failures_seen();

    // ---- The list -------------------------------------------------------------------------------
    Status save_installed_plugins(InstalledPlugins list);
    void show_page_error(const Error& error);

    // ---- Loading --------------------------------------------------------------------------------
    // Applies a registration outcome that carries `token`.
    void finish_plugin_load(const Uuid& token, const Installed& copy, Result<Exports> outcome);
    Status finish_plugin_install(plugins::InstallResult result);
    void send_plugin_event(const std::string& id, PluginEvent event, std::chrono::year_month_day date);
    // One look at the date: "date_changed" to the usable plug-ins that want it.
    void check_local_date();

    // ---- The page -------------------------------------------------------------------------------
    void set_plugin_enabled(const std::string& id, bool enabled);
    void confirm_delete_plugin(const std::string& id);
    void remove_installed_plugin(const Installed& confirmed);

    // ---- Installing -----------------------------------------------------------------------------
    void pick_plugin_zip();
    // What the file picker gave; the rest of the attempt follows from it.
    void install_plugin_zip(Result<std::optional<std::filesystem::path>> answer);
    void end_plugin_install(std::optional<ShownText> error);
    void end_plugin_install(const Error& error) { end_plugin_install(ShownText::plain(error.one_line())); }

    // ---- The settings form ----------------------------------------------------------------------
    void open_plugin_settings(const std::string& id);
    void choose_setting_folder(const std::shared_ptr<PluginSettingsForm>& form, std::size_t row);
    // The form's "Save": true when the form may close; a failure is shown in a prompt.
    bool submit_plugin_settings(PluginSettingsForm& form);
    Status save_plugin_settings(const Installed& snapshot, const TextMap& values);

    // ---- Commands, the palette and answers --------------------------------------------------------
    // Control+P: builds the list and opens the palette, unless a dialog is open.
    void open_command_palette();
    // The palette list as it would open now.
    PaletteList palette_list() const;
    void run_plugin_command(const std::string& id, const std::string& name);
    // Where a run came from: a command (true, named by its plug-in and its
    // name when known) or an event (false).
    struct RunOrigin {
        RunOrigin(bool command) : from_command(command) {}  // NOLINT(google-explicit-constructor)
        RunOrigin(std::string id, std::string command_name)
            : from_command(true), plugin_id(std::move(id)), command(std::move(command_name)) {}
        RunOrigin(std::string id, PluginEvent sent) : plugin_id(std::move(id)), event(sent) {}
        bool from_command = false;
        std::string plugin_id;
        std::string command;
        std::optional<PluginEvent> event;
    };
    void apply_invocation_result(const Installed& copy, Result<std::optional<PluginAction>> result,
                                 const RunOrigin& origin);
    // A command's failure goes to the window's error line, naming the
    // plug-in and the command, with the runner's own time-out text in the
    // window's language; an event's to the page's error line, naming the
    // plug-in and the event (the page may list several plug-ins).
    void show_plugin_error(const Error& error, const RunOrigin& origin);
    void apply_ensure_memo(const Installed& record, const MemoRequest& request, const RunOrigin& origin);
    void apply_memo_result(Result<plugins::MemoEntry> result, bool open, const RunOrigin& origin);

private:
    struct LoadJob {
        Installed record;
        Uuid token;
    };
    // Whether the plug-in's code may run now: it is installed and enabled
    // with the package of `record`. Asked before every registration, command
    // and event is handed to the engine.
    bool may_run(const Installed& record) const;
    void load_next(std::vector<LoadJob> jobs, std::size_t next);
    void start_load(Installed record, Uuid token, std::function<void()> after);
    void invocation_task(Installed record, InvocationTarget target, std::chrono::year_month_day date,
                         RunOrigin origin);
    std::chrono::year_month_day today() const;
    std::int64_t unix_seconds() const;
    void notify();
    void ask(PluginPrompt prompt, std::function<void(std::optional<std::size_t>)> answer);

    // One job with a slot of its own, so that jobs run side by side; its
    // result is applied while the manager lives.
    template <class T>
    void run_job(std::function<T()> work, std::function<void(T)> apply) {
        jobs::JobSlot& slot = *slots_.emplace_back(std::make_unique<jobs::JobSlot>());
        context_.jobs->run<T>(slot, std::move(work), [this, done = &slot, apply = std::move(apply)](T result) mutable {
            std::erase_if(slots_, [done](const auto& s) { return s.get() == done; });
            apply(std::move(result));
        });
    }

    PluginContext context_;
    PluginEngine engine_;
    PluginWindowPorts ports_;
    std::filesystem::path plugins_dir_;
    // Kept as its key and values: it follows a language switch.
    std::optional<ShownText> page_error_;
    std::set<std::string> unread_failures_;
    InstalledPlugins installed_;
    std::map<std::string, Uuid> loading_;
    std::map<std::string, std::string> load_errors_;
    std::chrono::year_month_day last_date_{};
    bool installing_ = false;
    bool list_readable_ = true;
    bool started_ = false;
    std::vector<LoadJob> initial_jobs_;
    std::vector<std::unique_ptr<jobs::JobSlot>> slots_;
    // Prompt and picker answers that arrive after the manager went are ignored.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// A fresh load token.
Uuid new_load_token();

}  // namespace dovu::ui
