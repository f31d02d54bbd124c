#include "ui/plugins/plugin_engine.hpp"

#include <utility>

#include "plugins/host_runner.hpp"
#include "plugins/registration.hpp"

namespace dovu::ui {

namespace fs = std::filesystem;

PluginEngine PluginEngine::real(plugins::RunnerOptions options) {
    PluginEngine engine;
    engine.open_dir = [](const fs::path& dir, const InstalledPlugins* installed, std::int64_t now) {
        return plugins::open_plugins_dir(dir, installed, now);
    };
    engine.load = [options](const Installed& record, const fs::path& dir) {
        return plugins::load_plugin(record, dir, options);
    };
    engine.invoke = [options](const Installed& record, const fs::path& dir, const InvocationTarget& target,
                              std::chrono::year_month_day date) {
        return plugins::invoke_plugin(record, dir, target, date, options);
    };
    engine.read_package = [](const fs::path& path) -> Result<plugins::PluginPackage> {
        auto bytes = plugins::read_plugin_zip(path);
        DOVU_TRY(bytes);
        return plugins::read_plugin_package(std::move(*bytes));
    };
    engine.install = [options](plugins::PluginPackage package, const fs::path& dir) {
        return plugins::install_plugin(std::move(package), dir, options);
    };
    engine.approve_folder = [](const fs::path& path) -> Result<std::string> {
        auto folder = plugins::choose_approved_folder(path);
        DOVU_TRY(folder);
        return write_approved_folder(*folder);
    };
    engine.ensure_memo = [](const ApprovedFolder& folder, const std::string& filename, const std::string& content,
                            Language language) { return plugins::run_memo_job(folder, filename, content, language); };
    return engine;
}

}  // namespace dovu::ui
