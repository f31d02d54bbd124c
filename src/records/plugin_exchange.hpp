#pragma once
// The two texts exchanged with the plug-in host for each run: the request
// (`Registration`, written by the desktop program, read by the host) and the
// answer (`PluginResponse`, written by the host, read by the desktop program).
// Both are compact JSON with fields in declaration order; maps are ordered by
// their keys' bytes, so equal records give equal bytes.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error/error.hpp"
#include "records/plugin_records.hpp"

namespace dovu {

// Size limits of the exchange, checked by the side named.
inline constexpr std::size_t plugin_request_limit = 16 * 1024 * 1024;   // both sides
inline constexpr std::size_t plugin_response_limit = 256 * 1024;        // both sides
inline constexpr std::size_t plugin_command_limit = 128;                // addCmd; desktop on Registered
inline constexpr std::size_t memo_folder_limit = 64;                    // dovu.memo.ensure
inline constexpr std::size_t memo_filename_limit = 200;                 // dovu.memo.ensure
inline constexpr std::size_t memo_content_limit = 32768;                // dovu.memo.ensure

// The handler an invocation runs. JSON: {"Command":"name"} or {"Event":"ready"}.
struct CommandTarget {
    std::string name;
    friend bool operator==(const CommandTarget&, const CommandTarget&) = default;
};
struct EventTarget {
    PluginEvent event = PluginEvent::ready;
    friend bool operator==(const EventTarget&, const EventTarget&) = default;
};
using InvocationTarget = std::variant<CommandTarget, EventTarget>;

// A setting's value as the plug-in sees it.
// JSON: {"Text":"..."}, {"Toggle":true} or {"FolderSelected":false}.
struct TextSetting {
    std::string text;
    friend bool operator==(const TextSetting&, const TextSetting&) = default;
};
struct ToggleSetting {
    bool on = false;
    friend bool operator==(const ToggleSetting&, const ToggleSetting&) = default;
};
struct FolderSetting {
    bool selected = false;  // an approved folder is stored for the setting
    friend bool operator==(const FolderSetting&, const FolderSetting&) = default;
};
using SettingValue = std::variant<TextSetting, ToggleSetting, FolderSetting>;

struct Invocation {
    InvocationTarget target;
    std::string local_date;  // "%Y-%m-%d", handed to the plug-in unchecked
    std::map<std::string, SettingValue> settings;

    friend bool operator==(const Invocation&, const Invocation&) = default;
};

// The request. Without `invoke` it is a registration run.
struct Registration {
    std::string entry;
    TextMap scripts;    // package path -> Lua source
    TextMap resources;  // path below "resources/" -> standard padded base64
    std::optional<Invocation> invoke;  // omitted when none

    friend bool operator==(const Registration&, const Registration&) = default;
};

struct MemoRequest {
    std::string folder;  // key of a folder setting, not a path
    std::string filename;
    std::string content;
    bool open = false;

    friend bool operator==(const MemoRequest&, const MemoRequest&) = default;
};

// What a handler asks the desktop program to do.
// JSON: "OpenSettings" or {"EnsureMemo":{...}}.
struct OpenSettings {
    friend bool operator==(const OpenSettings&, const OpenSettings&) = default;
};
struct EnsureMemo {
    MemoRequest memo;
    friend bool operator==(const EnsureMemo&, const EnsureMemo&) = default;
};
using PluginAction = std::variant<OpenSettings, EnsureMemo>;

struct Exports {
    std::vector<Command> commands;
    std::vector<PluginEvent> events;

    friend bool operator==(const Exports&, const Exports&) = default;
};

// The answer: {"Registered":{...}}, {"Invoked":null|action} or {"Error":"..."}.
struct Registered {
    Exports exports;
    friend bool operator==(const Registered&, const Registered&) = default;
};
struct Invoked {
    std::optional<PluginAction> action;  // none: the handler asked for nothing
    friend bool operator==(const Invoked&, const Invoked&) = default;
};
struct ErrorAnswer {
    std::string text;
    friend bool operator==(const ErrorAnswer&, const ErrorAnswer&) = default;
};
using PluginResponse = std::variant<Registered, Invoked, ErrorAnswer>;

// The request text (compact JSON). Cannot fail.
std::string write_registration(const Registration& request);
// Reads the whole request; the error text carries line and column.
Result<Registration> read_registration(std::string_view bytes);
// The answer text (compact JSON). Cannot fail.
std::string write_response(const PluginResponse& response);
// Reads the whole answer; the error text carries line and column.
Result<PluginResponse> read_plugin_response(std::string_view bytes);

}  // namespace dovu
