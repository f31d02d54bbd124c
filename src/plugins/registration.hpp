#pragma once
// The two things the program asks of a plug-in: what it offers (a
// registration) and to handle one command or event (an invocation). Each is
// one run of the sandboxed host; the answer must be of the kind asked for.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "plugins/host_runner.hpp"
#include "records/plugin_exchange.hpp"
#include "records/plugin_records.hpp"

namespace dovu::plugins {

// The exports of a registration answer: "Expected plugin command
// registrations" for an `Invoked` answer, "Plugin registered too many
// commands" above 128 commands.
Result<Exports> registration_exports(PluginResponse answer);
// The action of an invocation answer: "Expected a plugin command action" for
// a `Registered` answer.
Result<std::optional<PluginAction>> invocation_action(PluginResponse answer);

// Runs the host with a registration request (no `invoke`).
Result<Exports> register_plugin(const Registration& registration, const RunnerOptions& options);

// The load job: the installed package read and checked again, then
// registered. A load failure is returned without a registration.
Result<Exports> load_plugin(const Installed& installed, const std::filesystem::path& plugins_dir,
                            const RunnerOptions& options);

// The local date as the plug-in receives it: "%Y-%m-%d", the year with at
// least four digits.
std::string local_date_text(std::chrono::year_month_day date);

// Loads the installed package again (digest and every package rule checked
// before any process starts), then runs the host with the invocation.
Result<std::optional<PluginAction>> invoke_plugin(const Installed& installed, const std::filesystem::path& plugins_dir,
                                                  const InvocationTarget& target, std::chrono::year_month_day date,
                                                  const RunnerOptions& options);

// The text of a setting: the stored text for any kind, else the default of
// the manifest's setting of that key unless it is a folder setting.
std::optional<std::string> setting_value(const Installed& installed, std::string_view key);

// Every manifest setting as the host receives it; the approved folder's path
// never goes to the host, only whether one is stored.
std::map<std::string, SettingValue> request_setting_values(const Installed& installed);

}  // namespace dovu::plugins
