/*
 * Installs the functions plug-in code can call, checks their arguments, and hands what the plug-in
 * registers or returns back to the host. `install_api` comes first: it creates the metatables,
 * handler tables and module cache in the Lua registry and publishes the globals. Plug-in code then
 * fills `RunState::command_list` and the handler tables through `addCmd` and `on`, and the host
 * removes handlers with the `take_` functions and turns a handler's result into an action with
 * `action_from_lua`. Functions that need the run get a raw pointer to it as their first upvalue,
 * so the `RunState` must stay in place for as long as they can be called.
 */
#include "utf8/utf8.hpp"
#include "bin/dovu-plugin-host/plugin_api.hpp"

extern "C" {
#include <lauxlib.h>
}

#include <array>
#include <new>
#include <string_view>

#include "bin/dovu-plugin-host/lua_sandbox.hpp"
#include "records/base64.hpp"

namespace dovu::plugin_host {
namespace {

// Keys into the Lua registry, which C code reaches but ordinary Lua code does not. The first two
// name metatables and also serve as the type tags of the host's userdata; the other three name
// plain tables.
constexpr const char* key_type = "dovu.TranslationKey";
constexpr const char* action_type = "dovu.PluginAction";
constexpr const char* command_handlers_key = "dovu.command_handlers";
constexpr const char* event_handlers_key = "dovu.event_handlers";
constexpr const char* module_cache_key = "dovu.module_cache";

// A name's position is its event number: `on` stores by this position, while the take and list
// functions below index by the `PluginEvent` value. The order here therefore has to match the
// enumerators.
constexpr std::array<std::string_view, 3> event_names = {"ready", "date_changed", "settings_changed"};

// Limits on untrusted text, compared with `size()` and so counted in bytes, not characters. A
// length equal to the limit is still accepted.
constexpr std::size_t key_limit = 192;
constexpr std::size_t name_limit = 96;
constexpr std::size_t description_limit = 512;
constexpr std::size_t module_name_limit = 160;

// ---- Host values in Lua ------------------------------------------------------

// The payload of the two userdata types. `alive` makes the release idempotent:
// the collector, or plug-in code that somehow calls the finaliser again,
// releases the payload at most once.
template <class T>
struct Boxed {
    bool alive = true;
    // Bytes charged to the state's memory limit for this value; the finaliser gives back exactly
    // this amount.
    std::uint64_t charged = 0;
    T value;
};

// Returns the payload only if the value's metatable is the very table registered under `type`, so
// `T` must be the type registered with that name. The C call `lua_getmetatable` sees the real
// table even though `__metatable` hides it from Lua. Gives null for other values and for a payload
// that is not alive; the stack is left as it was.
template <class T>
Boxed<T>* to_boxed(lua_State* L, int index, const char* type) {
    if (lua_type(L, index) != LUA_TUSERDATA || !lua_getmetatable(L, index)) return nullptr;
    lua_getfield(L, LUA_REGISTRYINDEX, type);
    const bool same = lua_rawequal(L, -1, -2) != 0;
    lua_pop(L, 2);
    if (!same) return nullptr;
    auto* b = static_cast<Boxed<T>*>(lua_touserdata(L, index));
    return b->alive ? b : nullptr;
}

template <class T>
int boxed_gc(lua_State* L) {
    // Called by the collector with the value; check it is ours.
    const char* type = lua_tostring(L, lua_upvalueindex(1));
    if (type == nullptr) return 0;
    if (Boxed<T>* b = to_boxed<T>(L, 1, type)) {
        // Cleared before the release, so that a second call gets null from `to_boxed` and neither
        // the charge nor the destructor is applied twice.
        b->alive = false;
        release_memory(L, b->charged);
        b->value.~T();
    }
    return 0;
}

// Builds the metatable for one payload type and stores it under `type`. The finaliser carries that
// name as its upvalue, since it needs it to verify the value it is given; `shown` is the fixed
// text `tostring` returns.
template <class T>
void register_boxed_type(lua_State* L, const char* type, const char* shown) {
    lua_newtable(L);
    lua_pushstring(L, type);
    lua_pushcclosure(L, boxed_gc<T>, 1);
    lua_setfield(L, -2, "__gc");
    lua_pushstring(L, shown);
    lua_pushcclosure(
        L,
        [](lua_State* S) -> int {
            lua_pushvalue(S, lua_upvalueindex(1));
            return 1;
        },
        1);
    lua_setfield(L, -2, "__tostring");
    // getmetatable() gives this text instead of the table, so plug-in code
    // never reaches the finaliser.
    lua_pushliteral(L, "locked");
    lua_setfield(L, -2, "__metatable");
    lua_setfield(L, LUA_REGISTRYINDEX, type);
}

// Leaves a new userdata holding `value` on the stack. `size` is the memory the payload keeps
// outside the Lua allocator, which would otherwise escape the state's limit.
template <class T>
void push_boxed(lua_State* L, const char* type, T&& value, std::uint64_t size) {
    void* mem = lua_newuserdata(L, sizeof(Boxed<T>));
    auto* b = new (mem) Boxed<T>();
    b->alive = false;  // nothing to release until the payload is in
    lua_getfield(L, LUA_REGISTRYINDEX, type);
    lua_setmetatable(L, -2);
    // The charge is made before the payload moves in. If it is refused, the userdata stays not
    // alive with nothing charged, so its later collection releases nothing.
    if (!charge_memory(L, size)) raise_memory_failure(L);
    b->value = std::move(value);
    b->charged = size;
    b->alive = true;
}

// Valid only in functions whose first upvalue is the run pointer. `api_get` and `api_localDate`
// keep other values there and must not use it.
RunState& run_of(lua_State* L) { return *static_cast<RunState*>(lua_touserdata(L, lua_upvalueindex(1))); }

// ---- Arguments ---------------------------------------------------------------

[[noreturn]] void argument_error(lua_State* L, int position, const char* function, std::string_view expected) {
    std::string text = "bad argument #" + std::to_string(position) + " to '" + function + "' (" +
                       std::string(expected) + " expected, got " + lua_type_name(L, position) + ")";
    raise_api_failure(L, text, true);
}

// A text argument: a valid UTF-8 string, or a number in its string form.
std::string text_argument(lua_State* L, int position, const char* function) {
    const int t = lua_type(L, position);
    if (t == LUA_TSTRING || t == LUA_TNUMBER) {
        std::size_t len = 0;
        // `lua_tolstring` turns a number into a string in place. Working on a copy leaves the
        // caller's argument a number.
        lua_pushvalue(L, position);
        const char* s = lua_tolstring(L, -1, &len);
        std::string text(s, len);
        lua_pop(L, 1);
        if (!utf8::is_valid(text)) argument_error(L, position, function, "UTF-8 string");
        return text;
    }
    argument_error(L, position, function, "string");
}

bool is_word_byte(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
}

// Accepts words of ASCII letters, digits, `_` and `-` separated by single spaces. "new note"
// passes; " note", "new  note" and "note " fail, because each space must follow a word and the
// name must end in one.
bool valid_command_name(std::string_view name) {
    if (name.empty() || name.size() > name_limit) return false;
    bool word_started = false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c == ' ') {
            if (!word_started) return false;
            word_started = false;
        } else if (is_word_byte(c)) {
            word_started = true;
        } else {
            return false;
        }
    }
    return word_started;
}

// Dots may stand anywhere in a key, even doubled or at the ends, unlike in module names.
bool valid_key(std::string_view key) {
    if (key.empty() || key.size() > key_limit) return false;
    for (unsigned char c : key) {
        if (!is_word_byte(c) && c != '.') return false;
    }
    return true;
}

// Accepts non-empty segments joined by single dots. "ui.list" passes, while "", ".ui", "ui..list"
// and "ui." fail. As slashes are refused and dots become slashes in `require`, a name cannot form
// a ".." path step.
bool valid_module_name(std::string_view name) {
    if (name.size() > module_name_limit) return false;
    bool segment = false;
    for (unsigned char c : name) {
        if (c == '.') {
            if (!segment) return false;
            segment = false;
        } else if (is_word_byte(c)) {
            segment = true;
        } else {
            return false;
        }
    }
    return segment;
}

// Runs `body`, turning a C++ failure of allocation into the out-of-memory
// failure of the state (no C++ exception may cross into the interpreter).
template <class F>
int guarded(lua_State* L, F&& body) {
    // An API function that reads a plug-in table may run its metamethods,
    // which may call the API again: bound the native stack here as well.
    check_native_stack(L);
    try {
        return body();
    } catch (const std::bad_alloc&) {
    }
    // Raised after the handler has ended, so the C++ exception is finished with before Lua starts
    // to unwind.
    raise_memory_failure(L);
}

// ---- T, addCmd, on -----------------------------------------------------------

int api_T(lua_State* L) {
    return guarded(L, [&] {
        std::string key = text_argument(L, 1, "T");
        if (!valid_key(key)) raise_api_failure(L, "Invalid translation key");
        // Read into a local first, because `key` is given away in the next call and the order of
        // argument evaluation is not fixed.
        const std::uint64_t size = key.size();
        push_boxed<std::string>(L, key_type, std::move(key), size);
        return 1;
    });
}

int api_addCmd(lua_State* L) {
    return guarded(L, [&] {
        RunState& run = run_of(L);
        std::string name = text_argument(L, 1, "addCmd");
        // The handler's type is checked before the name and description, so a call with several
        // faults reports the handler first. Nil or a missing argument is allowed and gives a
        // command that is listed but not runnable.
        const int handler = lua_type(L, 3);
        if (handler != LUA_TNONE && handler != LUA_TNIL && handler != LUA_TFUNCTION) {
            argument_error(L, 3, "addCmd", "function or nil");
        }
        if (!valid_command_name(name) || run.command_list.size() >= plugin_command_limit) {
            raise_api_failure(L, "Invalid, duplicate or excess command name");
        }
        for (const Command& c : run.command_list) {
            if (c.name == name) raise_api_failure(L, "Invalid, duplicate or excess command name");
        }
        CommandDescription description;
        // A number is not taken as a description here, though `text_argument` would accept one as
        // a name. The length is checked before the bytes are copied.
        if (lua_type(L, 2) == LUA_TSTRING) {
            std::size_t len = 0;
            const char* s = lua_tolstring(L, 2, &len);
            if (len > description_limit) raise_api_failure(L, "Expected a description or T(translation_key)");
            std::string text(s, len);
            if (!utf8::is_valid(text)) raise_api_failure(L, "error converting Lua string to string (invalid UTF-8)", true);
            description.kind = CommandDescription::Kind::Text;
            description.text = std::move(text);
        } else if (lua_type(L, 2) == LUA_TUSERDATA) {
            Boxed<std::string>* key = to_boxed<std::string>(L, 2, key_type);
            if (key == nullptr) raise_api_failure(L, "userdata is not expected type", true);
            description.kind = CommandDescription::Kind::Key;
            description.text = key->value;
        } else {
            raise_api_failure(L, "Expected a description or T(translation_key)");
        }
        const bool runnable = handler == LUA_TFUNCTION;
        // Room is made before the handler is stored. If growing the list fails, no handler is left
        // behind for a command that was never listed.
        run.command_list.reserve(run.command_list.size() + 1);
        if (runnable) {
            lua_getfield(L, LUA_REGISTRYINDEX, command_handlers_key);
            lua_pushlstring(L, name.data(), name.size());
            lua_pushvalue(L, 3);
            // A raw set, so the entry goes straight into the table. Names are unique by the check
            // above, so no earlier handler is overwritten by this.
            lua_rawset(L, -3);
            lua_pop(L, 1);
        }
        run.command_list.push_back(Command{std::move(name), std::move(description), runnable});
        return 0;
    });
}

int api_on(lua_State* L) {
    return guarded(L, [&] {
        std::string name = text_argument(L, 1, "on");
        if (lua_type(L, 2) != LUA_TFUNCTION) argument_error(L, 2, "on", "function");
        int index = -1;
        for (std::size_t i = 0; i < event_names.size(); ++i) {
            if (event_names[i] == name) index = static_cast<int>(i);
        }
        if (index < 0) raise_api_failure(L, "Unknown plugin event");
        lua_getfield(L, LUA_REGISTRYINDEX, event_handlers_key);
        // Lua slots start at 1: "date_changed" has index 1 and lives in slot 2. A filled slot is
        // refused rather than replaced, but a slot emptied by `take_event_handler` can be filled
        // again.
        lua_rawgeti(L, -1, index + 1);
        const bool taken = !lua_isnil(L, -1);
        lua_pop(L, 1);
        if (taken) raise_api_failure(L, "Event handler already registered");
        lua_pushvalue(L, 2);
        lua_rawseti(L, -2, index + 1);
        lua_pop(L, 1);
        return 0;
    });
}

// ---- require, readResource -----------------------------------------------------

int api_require(lua_State* L) {
    return guarded(L, [&] {
        RunState& run = run_of(L);
        std::string name = text_argument(L, 1, "require");
        if (!valid_module_name(name)) raise_api_failure(L, "Invalid plugin module name");

        lua_getfield(L, LUA_REGISTRYINDEX, module_cache_key);
        const int cache = lua_gettop(L);
        lua_pushlstring(L, name.data(), name.size());
        lua_rawget(L, cache);
        // A cached `false` counts as a hit, since only nil means the module has not been loaded.
        if (!lua_isnil(L, -1)) return 1;
        lua_pop(L, 1);

        std::string path = name;
        for (char& c : path) {
            if (c == '.') c = '/';
        }
        // "ui.list" is looked up as "ui/list.lua" first and then as "ui/list/init.lua", so the
        // plain file wins when both exist.
        auto found = run.scripts.find(path + ".lua");
        if (found == run.scripts.end()) found = run.scripts.find(path + "/init.lua");
        if (found == run.scripts.end()) raise_api_failure(L, "Plugin module not found");
        // A module still being loaded is not in the cache yet. Without this mark, two modules
        // requiring each other would recurse until the stack bound stopped them.
        if (run.loading_modules.contains(name)) raise_api_failure(L, "Plugin module cycle");
        run.loading_modules.insert(name);

        const std::string& key = found->first;
        const std::string& text = found->second;
        int status = 0;
        // Text with the LuaJIT bytecode signature is loaded as it stands, so that mode "t" refuses
        // it for what it is. The "return " prefix would hide the signature.
        if (text.starts_with("\x1bLJ")) {
            status = luaL_loadbufferx(L, text.data(), text.size(), key.c_str(), "t");
        } else {
            // Tried as an expression first, so a script holding only `{ a = 1 }` yields that
            // table. A script starting with `local` does not compile this way and is loaded
            // unchanged. The prefix adds no line break, so line numbers in messages stay right.
            std::string with_return = "return " + text;
            status = luaL_loadbufferx(L, with_return.data(), with_return.size(), key.c_str(), "t");
            if (status != 0) {
                // Drops the message of the first attempt; if the second fails too, its message
                // describes the script as written.
                lua_pop(L, 1);
                status = luaL_loadbufferx(L, text.data(), text.size(), key.c_str(), "t");
            }
        }
        if (status == 0) status = raw_protected_call(L, 1);
        // Unmarked before any failure is raised again. Otherwise a plug-in that caught the failure
        // and retried would be told of a cycle instead of the real cause.
        run.loading_modules.erase(name);
        if (status != 0) reraise_module_failure(L, status);

        // A module returning nil is recorded as `true`, because nil cannot be stored in a table
        // and the module would run again on the next call.
        if (lua_isnil(L, -1)) {
            lua_pop(L, 1);
            lua_pushboolean(L, 1);
        }
        lua_pushlstring(L, name.data(), name.size());
        lua_pushvalue(L, -2);
        lua_rawset(L, cache);
        return 1;
    });
}

// The decoder's fault in the words plug-in authors see.
std::string describe_base64_fault(std::string_view text) {
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::size_t symbols = text.size();
    while (symbols > 0 && text[symbols - 1] == '=') --symbols;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c == '=' && i < symbols) || (c != '=' && alphabet.find(static_cast<char>(c)) == std::string_view::npos)) {
            return "Invalid symbol " + std::to_string(c) + ", offset " + std::to_string(i);
        }
    }
    // One symbol carries 6 bits, less than a byte, so a remainder of 1 cannot occur in valid text.
    // A remainder of 2 needs two `=` and a remainder of 3 needs one.
    if (symbols % 4 == 1) return "Invalid input length: " + std::to_string(symbols);
    const std::size_t padding = text.size() - symbols;
    const std::size_t expected = symbols % 4 == 0 ? 0 : 4 - symbols % 4;
    if (padding != expected) return "Invalid padding";
    if (symbols > 0) {
        const auto v = alphabet.find(text[symbols - 1]);
        // Two leftover symbols hold 12 bits for one byte, leaving 4 unused; three hold 18 for two
        // bytes, leaving 2. These must be zero. In "QR==", R has value 17, and 17 & 0x0F is 1, so
        // the answer is "Invalid last symbol 82, offset 1".
        const unsigned mask = symbols % 4 == 2 ? 0x0F : symbols % 4 == 3 ? 0x03 : 0;
        if ((v & mask) != 0) {
            return "Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[symbols - 1])) +
                   ", offset " + std::to_string(symbols - 1);
        }
    }
    return "Invalid padding";
}

int api_readResource(lua_State* L) {
    return guarded(L, [&] {
        RunState& run = run_of(L);
        std::string name = text_argument(L, 1, "readResource");
        auto found = run.resources->find(name);
        if (found == run.resources->end()) raise_api_failure(L, "Plugin resource not found");
        // Resources are kept as base64 and decoded anew on each call. The result is a Lua string
        // of raw bytes and need not be UTF-8.
        auto bytes = decode_base64(found->second);
        if (!bytes) raise_api_failure(L, describe_base64_fault(found->second));
        lua_pushlstring(L, bytes->data(), bytes->size());
        return 1;
    });
}

// ---- The host table ------------------------------------------------------------

int api_openSettings(lua_State* L) {
    return guarded(L, [&] {
        // This action holds no text, so nothing is charged for it.
        push_boxed<PluginAction>(L, action_type, PluginAction{OpenSettings{}}, 0);
        return 1;
    });
}

// A text field of the memo request, or none when nil and optional.
std::optional<std::string> memo_field(lua_State* L, const char* field, bool required) {
    // An ordinary field access, which may run the table's `__index` metamethod and so enter
    // plug-in code. The field is read from argument 1, which `api_ensure` has already checked to
    // be a table.
    lua_getfield(L, 1, field);
    const int t = lua_type(L, -1);
    if (t == LUA_TNIL && !required) {
        lua_pop(L, 1);
        return std::nullopt;
    }
    if (t == LUA_TSTRING || t == LUA_TNUMBER) {
        std::size_t len = 0;
        const char* s = lua_tolstring(L, -1, &len);
        std::string text(s, len);
        lua_pop(L, 1);
        if (utf8::is_valid(text)) return text;
        raise_api_failure(L, std::string("error converting Lua string to string (invalid UTF-8 in field `") + field + "`)",
                          true);
    }
    std::string found = lua_type_name(L, -1);
    lua_pop(L, 1);
    raise_api_failure(L, "error converting Lua " + found + " to string (field `" + field + "`)", true);
}

int api_ensure(lua_State* L) {
    return guarded(L, [&] {
        if (lua_type(L, 1) != LUA_TTABLE) argument_error(L, 1, "ensure", "table");
        MemoRequest memo;
        // Dereferencing is right here because a required field either comes back with text or
        // raises.
        memo.folder = *memo_field(L, "folder", true);
        memo.filename = *memo_field(L, "filename", true);
        memo.content = memo_field(L, "content", false).value_or("");
        lua_getfield(L, 1, "open");
        // Follows Lua's truth rule: a missing field or `false` gives false, and any other value,
        // even 0, gives true.
        memo.open = lua_toboolean(L, -1) != 0;
        lua_pop(L, 1);
        if (memo.folder.size() > memo_folder_limit || memo.filename.size() > memo_filename_limit ||
            memo.content.size() > memo_content_limit) {
            raise_api_failure(L, "Memo request exceeds the size limit");
        }
        // The three texts are what the action keeps in host memory, so their sum is charged to the
        // state.
        const std::uint64_t size = memo.folder.size() + memo.filename.size() + memo.content.size();
        push_boxed<PluginAction>(L, action_type, PluginAction{EnsureMemo{std::move(memo)}}, size);
        return 1;
    });
}

int api_get(lua_State* L) {
    return guarded(L, [&] {
        std::string key = text_argument(L, 1, "get");
        lua_pushlstring(L, key.data(), key.size());
        // The upvalue is the private settings table built in `install`. A key not in it gives nil,
        // and the table itself is never handed out.
        lua_rawget(L, lua_upvalueindex(1));
        return 1;
    });
}

int api_localDate(lua_State* L) {
    lua_pushvalue(L, lua_upvalueindex(1));
    return 1;
}

void set_function(lua_State* L, const char* name, lua_CFunction f, RunState* run) {
    lua_pushlightuserdata(L, run);
    lua_pushcclosure(L, f, 1);
    lua_setfield(L, -2, name);
}

struct InstallContext {
    RunState* run;
};

// Runs inside `lua_cpcall`, so a Lua failure such as running out of memory comes back to
// `install_api` as a status.
int install(lua_State* L) {
    auto* ctx = static_cast<InstallContext*>(lua_touserdata(L, 1));
    RunState* run = ctx->run;
    // Drops the context argument once it has been read, leaving an empty stack for the relative
    // indexes below.
    lua_settop(L, 0);

    register_boxed_type<std::string>(L, key_type, "TranslationKey");
    register_boxed_type<PluginAction>(L, action_type, "PluginAction");

    // 1. T
    lua_pushlightuserdata(L, run);
    lua_pushcclosure(L, api_T, 1);
    lua_setglobal(L, "T");
    // 2. The registries.
    lua_newtable(L);
    lua_setfield(L, LUA_REGISTRYINDEX, command_handlers_key);
    lua_newtable(L);
    lua_setfield(L, LUA_REGISTRYINDEX, event_handlers_key);
    // 3. addCmd
    lua_pushlightuserdata(L, run);
    lua_pushcclosure(L, api_addCmd, 1);
    lua_setglobal(L, "addCmd");
    // 4. The host table.
    lua_newtable(L);  // dovu
    lua_newtable(L);  // ui
    lua_pushlightuserdata(L, run);
    lua_pushcclosure(L, api_openSettings, 1);
    // The same closure is placed in both `dovu.ui` and `dovu`. The copy goes into `ui`; the insert
    // then lifts `ui` above the remaining one, so each can be stored into `dovu` in turn.
    lua_pushvalue(L, -1);
    lua_setfield(L, -3, "openSettings");
    lua_insert(L, -2);  // dovu, openSettings, ui
    lua_setfield(L, -3, "ui");
    lua_setfield(L, -2, "openSettings");
    lua_newtable(L);  // memo
    set_function(L, "ensure", api_ensure, run);
    lua_setfield(L, -2, "memo");
    // settings.get with its private values
    lua_newtable(L);  // settings
    lua_newtable(L);  // setting_values
    // Without an invocation the table stays empty, and `settings.get` gives nil for every key.
    // `localDate` likewise gives nil.
    if (run->invocation != nullptr) {
        for (const auto& [key, value] : run->invocation->settings) {
            lua_pushlstring(L, key.data(), key.size());
            if (const auto* text = std::get_if<TextSetting>(&value)) {
                lua_pushlstring(L, text->text.data(), text->text.size());
            } else if (const auto* toggle = std::get_if<ToggleSetting>(&value)) {
                lua_pushboolean(L, toggle->on ? 1 : 0);
            } else {
                // For a folder, plug-in code learns only whether one is selected.
                lua_pushboolean(L, std::get<FolderSetting>(value).selected ? 1 : 0);
            }
            lua_rawset(L, -3);
        }
    }
    lua_pushcclosure(L, api_get, 1);
    lua_setfield(L, -2, "get");
    lua_setfield(L, -2, "settings");
    // clock.localDate with its copy of the date
    lua_newtable(L);  // clock
    if (run->invocation != nullptr) {
        lua_pushlstring(L, run->invocation->local_date.data(), run->invocation->local_date.size());
    } else {
        lua_pushnil(L);
    }
    lua_pushcclosure(L, api_localDate, 1);
    lua_setfield(L, -2, "localDate");
    lua_setfield(L, -2, "clock");
    // 5. on, a field of the host table only.
    set_function(L, "on", api_on, run);
    // 6. Published as `dovu`.
    lua_setglobal(L, "dovu");
    // 7. require (with its private cache) and readResource.
    lua_newtable(L);
    lua_setfield(L, LUA_REGISTRYINDEX, module_cache_key);
    lua_pushlightuserdata(L, run);
    lua_pushcclosure(L, api_require, 1);
    lua_setglobal(L, "require");
    lua_pushlightuserdata(L, run);
    lua_pushcclosure(L, api_readResource, 1);
    lua_setglobal(L, "readResource");
    return 0;
}

}  // namespace

// `ctx` may live on this stack frame because `install` reads it during the call; the closures keep
// the `run` pointer, not the context.
Status install_api(lua_State* L, RunState& run) {
    InstallContext ctx{&run};
    const int status = lua_cpcall(L, install, &ctx);
    if (status != 0) return fail(failure_from_status(L, status).description);
    return {};
}

// On success the handler is left on top of the stack, ready to be called, and its entry is gone,
// so it can be taken once. On false the stack is unchanged.
bool take_command_handler(lua_State* L, const std::string& name) {
    lua_getfield(L, LUA_REGISTRYINDEX, command_handlers_key);
    lua_pushlstring(L, name.data(), name.size());
    lua_rawget(L, -2);
    if (lua_type(L, -1) != LUA_TFUNCTION) {
        lua_pop(L, 2);
        return false;
    }
    lua_pushlstring(L, name.data(), name.size());
    lua_pushnil(L);
    // With the name and nil pushed, the stack is table, handler, name, nil, which puts the table
    // at -4. The remove that follows leaves the handler alone.
    lua_rawset(L, -4);
    lua_remove(L, -2);
    return true;
}

// Works like `take_command_handler`, but by slot number: event value plus one, as stored by `on`.
bool take_event_handler(lua_State* L, PluginEvent event) {
    const int index = static_cast<int>(event) + 1;
    lua_getfield(L, LUA_REGISTRYINDEX, event_handlers_key);
    lua_rawgeti(L, -1, index);
    if (lua_type(L, -1) != LUA_TFUNCTION) {
        lua_pop(L, 2);
        return false;
    }
    lua_pushnil(L);
    lua_rawseti(L, -3, index);
    lua_remove(L, -2);
    return true;
}

std::vector<PluginEvent> events_with_handlers(lua_State* L) {
    std::vector<PluginEvent> out;
    lua_getfield(L, LUA_REGISTRYINDEX, event_handlers_key);
    // The bound is the number of entries in `event_names`. The result comes in event order, not in
    // the order of registration, and omits handlers already taken.
    for (int i = 0; i < 3; ++i) {
        lua_rawgeti(L, -1, i + 1);
        if (lua_type(L, -1) == LUA_TFUNCTION) out.push_back(static_cast<PluginEvent>(i));
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return out;
}

// Nil or no value is a success without an action. An action userdata is copied out, so the result
// does not depend on the Lua value surviving collection. Anything else, including a `T(...)` key,
// is a failure.
Result<std::optional<PluginAction>> action_from_lua(lua_State* L, int index) {
    const int t = lua_type(L, index);
    if (t == LUA_TNIL || t == LUA_TNONE) return std::optional<PluginAction>{};
    if (t == LUA_TUSERDATA) {
        if (Boxed<PluginAction>* b = to_boxed<PluginAction>(L, index, action_type)) {
            return std::optional<PluginAction>{b->value};
        }
        return fail("userdata is not expected type");
    }
    return fail("error converting Lua " + lua_type_name(L, index) + " to userdata");
}

}  // namespace dovu::plugin_host
