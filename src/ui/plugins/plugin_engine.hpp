#pragma once
// The plug-in manager's blocking work behind one port: opening the plugins
// folder, loading and invoking plug-ins, reading and installing packages,
// approving folders and memo files. Tests give fakes; the window gives the
// sandboxed host.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "error/error.hpp"
#include "i18n/i18n.hpp"
#include "plugins/installed.hpp"
#include "plugins/memo.hpp"
#include "plugins/package.hpp"
#include "records/plugin_exchange.hpp"
#include "records/plugin_records.hpp"

namespace dovu::ui {

// The blocking work, each run as a background job with copies.
struct PluginEngine {
    // Makes and checks the plugins folder, then sweeps what an interrupted
    // install left (no list: the stored one could not be read); `now` is the
    // wall time in Unix seconds the leftovers' age is judged by.
    std::function<Result<plugins::SweepReport>(const std::filesystem::path&, const InstalledPlugins*,
                                               std::int64_t now)>
        open_dir;
    // Reads and checks the installed package again, then registers it.
    std::function<Result<Exports>(const Installed&, const std::filesystem::path&)> load;
    std::function<Result<std::optional<PluginAction>>(const Installed&, const std::filesystem::path&,
                                                      const InvocationTarget&, std::chrono::year_month_day)>
        invoke;
    // A ZIP file the user chose, read and validated.
    std::function<Result<plugins::PluginPackage>(const std::filesystem::path&)> read_package;
    std::function<Result<plugins::InstallResult>(plugins::PluginPackage, const std::filesystem::path&)> install;
    // The approved folder of a picked path, as its stored JSON text.
    std::function<Result<std::string>(const std::filesystem::path&)> approve_folder;
    std::function<Result<plugins::MemoEntry>(const ApprovedFolder&, const std::string& filename,
                                             const std::string& content, Language)>
        ensure_memo;

    // The real engine: the sandboxed host with `options`.
    static PluginEngine real(plugins::RunnerOptions options);
};

}  // namespace dovu::ui
