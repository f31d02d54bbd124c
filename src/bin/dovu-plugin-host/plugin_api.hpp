#pragma once
// The Lua API given to plug-in code: `T`, `addCmd`, `require`, `readResource`
// and the table `dovu` (ui.openSettings, openSettings, memo.ensure,
// settings.get, clock.localDate, on).

extern "C" {
#include <lua.h>
}

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "records/plugin_exchange.hpp"

namespace dovu::plugin_host {

// What one run shares between the host and the API functions. It lives on
// the host's stack for the whole run; the API functions reach it through an
// upvalue.
struct RunState {
    std::vector<Command> command_list;
    TextMap scripts;                 // the copy `require` reads
    const TextMap* resources = nullptr;
    std::set<std::string> loading_modules;
    const Invocation* invocation = nullptr;
};

// Installs `T`, the registries, `addCmd`, the host table with `on` as `dovu`,
// then `require` and `readResource`. Runs in a protected call, so a failure
// (the memory limit) is returned as the set-up's failure text.
Status install_api(lua_State* L, RunState& run);

// Takes the handler of a command or event out of its registry and pushes it;
// pushes nothing and returns false when there is none.
bool take_command_handler(lua_State* L, const std::string& name);
bool take_event_handler(lua_State* L, PluginEvent event);
// The events that have a handler, in their fixed order.
std::vector<PluginEvent> events_with_handlers(lua_State* L);

// Copies the action out of the value at `index` (a handler's first result):
// none for nil; "userdata is not expected type" for a userdata of another
// kind; "error converting Lua <type> to userdata" for anything else.
Result<std::optional<PluginAction>> action_from_lua(lua_State* L, int index);

}  // namespace dovu::plugin_host
