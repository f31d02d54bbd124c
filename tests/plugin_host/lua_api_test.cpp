// The restricted Lua state and the plug-in API, through whole requests: each
// case is a request and the exact answer the host gives. Checks of many small
// rules run as Lua assertions inside one script, whose answer then has to be
// the plain registration.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bin/dovu-plugin-host/lua_sandbox.hpp"
#include "bin/dovu-plugin-host/plugin_host.hpp"
#include "records/base64.hpp"
#include "records/plugin_exchange.hpp"

// Its own names, apart from the other test files built with it.
namespace lua_api_test {

namespace {

using namespace dovu;
using namespace std::string_literals;

// The answer of a script that registers nothing. Self-checking scripts are compared with it: a
// failed check raises a Lua error, the answer becomes an Error object, and the mismatch prints the
// message of that check.
const std::string nothing = R"({"Registered":{"commands":[],"events":[]}})";

// Helpers available to the self-checking scripts.
const std::string prelude = R"lua(
local function first_line(e) return (tostring(e):match("^[^\n]*")) end
local function fails(expected, f, ...)
  local ok, e = pcall(f, ...)
  if ok then error("no failure, expected: " .. expected, 2) end
  if first_line(e) ~= expected then error("got: " .. first_line(e) .. " | expected: " .. expected, 2) end
end
local function check(c, what) if not c then error("check failed: " .. what, 2) end end
)lua";

std::string answer(std::string_view request) { return write_response(plugin_host::respond(request)); }

// Returns the record and not its JSON, so that a test can still change the entry name or add an
// invocation before writing it. The entry script is stored after the modules and replaces an
// init.lua among them.
Registration request_for(std::string script, TextMap modules = {}, TextMap resources = {}) {
    Registration r;
    r.entry = "init.lua";
    r.scripts = std::move(modules);
    r.scripts["init.lua"] = std::move(script);
    r.resources = std::move(resources);
    return r;
}

// The script passes through the JSON writer and reader on its way to Lua, so quotes, line breaks
// and control bytes in it need no JSON escaping in the tests.
std::string run(std::string script, TextMap modules = {}, TextMap resources = {}) {
    return answer(write_registration(request_for(std::move(script), std::move(modules), std::move(resources))));
}

std::string run_checked(const std::string& checks, TextMap modules = {}, TextMap resources = {}) {
    return run(prelude + checks, std::move(modules), std::move(resources));
}

// One request does both steps: the entry script runs first and registers its handlers, then the
// target is looked up among them. The script therefore has to declare the command or event that
// the test calls.
std::string invoke(std::string script, InvocationTarget target, std::map<std::string, SettingValue> settings = {}) {
    Registration r = request_for(std::move(script));
    Invocation i;
    i.target = std::move(target);
    i.local_date = "2026-03-09";
    i.settings = std::move(settings);
    r.invoke = std::move(i);
    return answer(write_registration(r));
}

// Lets a test write the expected text with real tabs and line breaks. The writer turns them into
// JSON escapes exactly as it does for the host's own answer.
std::string error_json(std::string text) { return write_response(ErrorAnswer{std::move(text)}); }

TEST(LuaSandbox, RemovedGlobalsFailAsNilCalls) {
    // Each name is called as a global of the entry script. Lua names the global in its message, so
    // the text shows that the value is nil, not that a function of that name ran and failed.
    for (const char* name : {"print", "load", "loadstring", "dofile", "loadfile", "getfenv", "setfenv", "newproxy"}) {
        EXPECT_EQ(run(std::string(name) + "(\"x\")"),
                  error_json(std::string("runtime error: [string \"init.lua\"]:1: attempt to call global '") + name +
                             "' (a nil value)\nstack traceback:\n\t[string \"init.lua\"]:1: in main chunk"))
            << name;
    }
    // The jit library is a table, so a plug-in meets its absence one step earlier, when indexing
    // the nil global, and the message says index where the others say call.
    EXPECT_EQ(run("jit.on()"), error_json("runtime error: [string \"init.lua\"]:1: attempt to index global 'jit' (a nil "
                                          "value)\nstack traceback:\n\t[string \"init.lua\"]:1: in main chunk"));
}

// Looks at both sides of the restriction: the names that must be nil and a sample of what plug-ins
// may rely on. Removing too much fails here just as removing too little does.
TEST(LuaSandbox, LibrariesKeptAndRemoved) {
    EXPECT_EQ(run_checked(R"lua(
      check(io == nil and os == nil and package == nil and debug == nil and ffi == nil and bit == nil, "libraries")
      check(module == nil and jit == nil, "module, jit")
      check(type(coroutine.wrap) == "function", "coroutine")
      check(string.format("%d-%s", 3, "x") == "3-x", "string.format")
      check(table.concat({1, 2}, ",") == "1,2", "table.concat")
      check(math.floor(2.5) == 2, "math.floor")
      check(type(pcall) == "function" and type(collectgarbage) == "function" and type(unpack) == "function", "base")
    )lua"),
              nothing);
}

TEST(LuaSandbox, CompileFailures) {
    EXPECT_EQ(run("local a = 1\nlocal b = 2\nx = = 3\n"),
              error_json("syntax error: [string \"init.lua\"]:3: unexpected symbol near '='"));
    // Lua takes a chunk that starts with the escape byte 0x1B for precompiled code. The host
    // accepts source text only, so this is refused by its mode before any of it is read as a
    // program. The literal is converted from a C string, so the script ends before the zero byte;
    // the first byte is enough.
    EXPECT_EQ(run("\x1bLJ\x02\x00"), error_json("syntax error: attempt to load chunk with wrong mode"));
}

TEST(LuaSandbox, MemoryLimit) {
    // A single request for 17 MiB is over the limit and one for 6 MiB, below, is not. The failure
    // has its own prefix, memory error, and carries no traceback.
    EXPECT_EQ(run("local s = string.rep('x', 17 * 1024 * 1024)"), error_json("memory error: not enough memory"));
    // Below the limit the script runs, and a caught memory failure lets it go on.
    EXPECT_EQ(run("local s = string.rep('x', 6 * 1024 * 1024)"), nothing);
    // string.rep is handed to pcall directly, so the failed allocation is caught inside the
    // script. The command registered afterwards proves that the state still works and that the
    // earlier failure does not reach the answer.
    EXPECT_EQ(run("local ok = pcall(string.rep, 'x', 17 * 1024 * 1024) assert(not ok) addCmd('after', 'x')"),
              R"({"Registered":{"commands":[{"name":"after","description":{"Text":"x"},"runnable":false}],"events":[]}})");
    // Endless growth of a table ends in the same failure, not in a crash.
    EXPECT_EQ(run("local t = {} local i = 0 while true do i = i + 1 t[i] = {i} end"), error_json("memory error: not enough memory"));
}

TEST(LuaSandbox, ErrorValuesAndTheirText) {
    // The error value is a table, so its text comes from its __tostring. The traceback lists the C
    // function error above the script line that called it.
    EXPECT_EQ(run("error(setmetatable({}, {__tostring = function() return 'custom' end}))"),
              error_json("runtime error: custom\nstack traceback:\n\t[C]: in function 'error'\n\t[string "
                         "\"init.lua\"]:1: in main chunk"));
    // Invalid UTF-8 in an error is replaced, so the answer stays valid JSON.
    const std::string bad = answer(write_registration(request_for("error('\\255\\254ok\\237\\160\\128', 0)")));
    // Each invalid byte is replaced by its own U+FFFD. Bytes 255 and 254 give two, and 237 160
    // 128, the encoded form of a surrogate, gives three because none of them belongs to a valid
    // character. The valid ok between them stays.
    EXPECT_EQ(bad, error_json("runtime error: \xEF\xBF\xBD\xEF\xBF\xBDok\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\nstack "
                              "traceback:\n\t[C]: in function 'error'\n\t[string \"init.lua\"]:1: in main chunk"));
    EXPECT_TRUE(read_plugin_response(bad).has_value());
}

// The expected text of the first case needs the s suffix at its end: it makes the joined literal a
// std::string of known length, where a plain C string would stop at the zero byte and lose the
// word right and the traceback.
TEST(LuaSandbox, ErrorValuesConvertAsTostringDoes) {
    // A NUL inside the value is kept, with what follows it.
    EXPECT_EQ(run("error('left\\0right', 0)"),
              error_json("runtime error: left\0right\nstack traceback:\n\t[C]: in function 'error'\n\t[string "
                         "\"init.lua\"]:1: in main chunk"s));
    // __tostring may answer a number, which is shown as such.
    EXPECT_EQ(run("error(setmetatable({}, {__tostring = function() return 42 end}))"),
              error_json("runtime error: 42\nstack traceback:\n\t[C]: in function 'error'\n\t[string "
                         "\"init.lua\"]:1: in main chunk"));
}

// Recursion that nests on the native stack rather than on Lua's: each case
// must end in the run-time failure, not in a crashed host.
TEST(LuaSandbox, NativeStackOverflowIsARuntimeError) {
    // Only the beginning of the text is fixed. The frames that follow depend on the kind of
    // recursion and on how deep it got, so the loop compares this prefix and leaves the rest open.
    const std::string overflow = "runtime error: stack overflow\nstack traceback:\n";
    struct Case {
        std::string script;
        bool may_run_out_of_memory = false;  // each level also holds Lua memory
    };
    // Every script finds another way back into Lua through native code: a gsub callback, an
    // __index function that calls ensure again, ensure itself as __index, a sort comparison,
    // __tostring and a coroutine that starts the next one. In the last case each level also keeps
    // a coroutine alive, so the memory limit may be met before the stack limit, and both endings
    // are accepted.
    const std::vector<Case> cases = {
        {"local function f() return (string.gsub('x', 'x', f)) end f()"},
        {"local t = setmetatable({}, {__index = function(t) return dovu.memo.ensure(t) end}) dovu.memo.ensure(t)"},
        {"local t = setmetatable({}, {__index = dovu.memo.ensure}) dovu.memo.ensure(t)"},
        {"local function f() local t = {2, 1} table.sort(t, function() f() return false end) end f()"},
        {"local t = setmetatable({}, {__index = function(t, k) return tostring(setmetatable({}, {__tostring = "
         "function() return t[k] end})) end}) local x = t.x"},
        {"local function f() coroutine.wrap(f)() end f()", true},
    };
    for (const Case& c : cases) {
        const std::string out = run(c.script);
        auto parsed = read_plugin_response(out);
        // Parsing comes before the type check, because a value is needed to look into. An answer
        // that is not valid JSON stops the test here and names the script.
        ASSERT_TRUE(parsed.has_value()) << c.script;
        const auto* error = std::get_if<ErrorAnswer>(&*parsed);
        ASSERT_NE(error, nullptr) << c.script << ": " << out;
        const bool expected = error->text.starts_with(overflow) ||
                              (c.may_run_out_of_memory && error->text == "memory error: not enough memory");
        EXPECT_TRUE(expected) << c.script << ": " << error->text;
    }
    // Caught, it lets the script go on, and the state is usable after it.
    EXPECT_EQ(run("local function f() return (string.gsub('x', 'x', f)) end "
                  "local ok, e = pcall(f) assert(not ok and tostring(e):find('stack overflow', 1, true)) "
                  "ok = pcall(f) assert(not ok) addCmd('after', 'x')"),
              R"({"Registered":{"commands":[{"name":"after","description":{"Text":"x"},"runnable":false}],"events":[]}})");
}

TEST(LuaSandbox, ErrorTextIsCutToCharacters) {
    // The limit is 2048 characters, not bytes: 5000 one-byte letters are cut to 2048.
    EXPECT_EQ(plugin_host::error_text(std::string(5000, 'a')), std::string(2048, 'a'));
    std::string wide;
    for (int i = 0; i < 3000; ++i) wide += "\xED\x95\x9C";  // 3-byte character
    const std::string cut = plugin_host::error_text(wide);
    // 3000 characters of three bytes each are cut to 2048 characters, which is 2048 * 3 = 6144
    // bytes. A cut counted in bytes would give another size and could end in the middle of a
    // character.
    EXPECT_EQ(cut.size(), 6144u);
    EXPECT_EQ(cut, wide.substr(0, 6144));
    EXPECT_EQ(plugin_host::error_text("short"), "short");
    // Repair happens before the cut: a replaced byte counts as one character.
    EXPECT_EQ(plugin_host::error_text(std::string(3000, '\xff')).size(), 2048u * 3);

    // The prefix counts towards the limit. "runtime error: " takes 15 characters, so 2048 - 15 =
    // 2033 letters are left, and the traceback behind them is cut off completely. Level 0 keeps
    // error from putting a script position in front of the letters.
    auto long_error = run("error(string.rep('b', 5000), 0)");
    auto parsed = read_plugin_response(long_error);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(std::get<ErrorAnswer>(*parsed).text, "runtime error: " + std::string(2048 - 15, 'b'));
}

// getmetatable returns the string "locked" instead of the metatable. Indexing a string finds the
// string library, which has no __gc, hence the call of a nil value; the 15 in that message is the
// line within prelude and checks together. The loop leaves 2000 keys unreferenced and the two
// collections then release them, so a fault in the release would end the run.
TEST(LuaSandbox, HostValuesAreSealed) {
    // The metatables of host values cannot be reached, so their release cannot
    // be run by plug-in code (let alone twice).
    EXPECT_EQ(run_checked(R"lua(
      check(getmetatable(T"a") == "locked", "key metatable")
      check(getmetatable(dovu.ui.openSettings()) == "locked", "action metatable")
      local ok, e = pcall(T, "")
      check(getmetatable(e) == "locked", "failure metatable")
      fails("[string \"init.lua\"]:15: attempt to call field '__gc' (a nil value)",
            function() return getmetatable(T"a").__gc(T"a") end)
      check(not pcall(setmetatable, T"a", {}), "setmetatable on a host value")
      for i = 1, 2000 do local k = T("k" .. i) end
      collectgarbage() collectgarbage()
    )lua"),
              nothing);
}

TEST(PluginHost, EntryAndDispatch) {
    Registration missing = request_for("");
    // The request still holds a script, but under init.lua, so the name given as entry finds
    // nothing in the map.
    missing.entry = "main.lua";
    EXPECT_EQ(answer(write_registration(missing)), error_json("Lua entry is missing"));
    EXPECT_EQ(run(""), nothing);
    // Events are answered in a fixed order, ready before settings_changed, although the script
    // registers them the other way round.
    EXPECT_EQ(run("dovu.on('settings_changed', function() end) dovu.on('ready', function() end)"),
              R"({"Registered":{"commands":[],"events":["ready","settings_changed"]}})");
    // Commands, unlike events, keep the order in which they were added. runnable tells whether a
    // function was given as third argument, and an empty description is allowed.
    EXPECT_EQ(run("addCmd('b', 'B', function() end) addCmd('a', T('x.a')) addCmd('c', '')"),
              R"({"Registered":{"commands":[{"name":"b","description":{"Text":"B"},"runnable":true},)"
              R"({"name":"a","description":{"Key":"x.a"},"runnable":false},)"
              R"({"name":"c","description":{"Text":""},"runnable":false}],"events":[]}})");
}

TEST(PluginHost, HandlerResults) {
    // One script serves all the cases, as each call of invoke runs it afresh in its own request.
    // Only the handler of the named target runs, so handlers with bad results do not disturb the
    // others.
    const std::string cmds = R"lua(
      addCmd('none', 'x', function() end)
      addCmd('nil', 'x', function() return nil end)
      addCmd('settings', 'x', function() return dovu.ui.openSettings() end)
      addCmd('settings2', 'x', function() return dovu.openSettings(), 1, 2 end)
      addCmd('key', 'x', function() return T('a') end)
      addCmd('int', 'x', function() return 42 end)
      addCmd('num', 'x', function() return 1.5 end)
      addCmd('str', 'x', function() return 'x' end)
      addCmd('tbl', 'x', function() return {} end)
      addCmd('memo', 'x', function() return dovu.memo.ensure{folder = 'inbox', filename = 'a.md', content = 'hi', open = 1} end)
      addCmd('bare', 'x')
      dovu.on('ready', function() dovu.on('ready', function() end) return nil end)
    )lua";
    struct C {
        const char* name;
        std::string expected;
    };
    // A handler may return nothing, nil or an action, and values after the first are ignored. A
    // translation key is a host value too but not an action, so its message differs from that for
    // plain Lua values. Numbers are named by value: 42 is reported as an integer, 1.5 as a number.
    // A command without a handler and an unknown command get the same answer.
    const std::vector<C> cases = {
        {"none", R"({"Invoked":null})"},
        {"nil", R"({"Invoked":null})"},
        {"settings", R"({"Invoked":"OpenSettings"})"},
        {"settings2", R"({"Invoked":"OpenSettings"})"},
        {"key", error_json("userdata is not expected type")},
        {"int", error_json("error converting Lua integer to userdata")},
        {"num", error_json("error converting Lua number to userdata")},
        {"str", error_json("error converting Lua string to userdata")},
        {"tbl", error_json("error converting Lua table to userdata")},
        {"memo", R"({"Invoked":{"EnsureMemo":{"folder":"inbox","filename":"a.md","content":"hi","open":true}}})"},
        {"bare", error_json("Plugin command has no handler")},
        {"missing", error_json("Plugin command has no handler")},
    };
    for (const C& c : cases) EXPECT_EQ(invoke(cmds, CommandTarget{c.name}), c.expected) << c.name;
    // A handler that registers its own event again does not fail: it was taken out.
    EXPECT_EQ(invoke(cmds, EventTarget{PluginEvent::ready}), R"({"Invoked":null})");
    // The script registers a handler for ready alone, so another valid event finds none, and that
    // is an error rather than an empty result.
    EXPECT_EQ(invoke(cmds, EventTarget{PluginEvent::date_changed}), error_json("Plugin event has no handler"));
    // A failing entry script: no handler runs.
    EXPECT_EQ(invoke("addCmd('a', 'x', function() return dovu.openSettings() end) error('stop', 0)", CommandTarget{"a"}),
              error_json("runtime error: stop\nstack traceback:\n\t[C]: in function 'error'\n\t[string "
                         "\"init.lua\"]:1: in main chunk"));
}

TEST(PluginApi, TranslationKeys) {
    // A failure raised by an API function has a traceback that begins at the calling script line,
    // without a frame for the C function, and ends in a line break. Failures raised with error
    // have neither trait.
    EXPECT_EQ(run("T('')"), error_json("runtime error: Invalid translation key\nstack traceback:\n\t[string "
                                       "\"init.lua\"]:1: in main chunk\n"));
    // Keys are refused for their length from 193 bytes on, and for a space or a slash. A wrong
    // argument type or invalid UTF-8 is reported as a bad argument before these rules apply.
    EXPECT_EQ(run_checked(R"lua(
      fails("runtime error: Invalid translation key", T, string.rep("k", 193))
      fails("runtime error: Invalid translation key", T, "a b")
      fails("runtime error: Invalid translation key", T, "a/b")
      fails("bad argument #1 to 'T' (string expected, got nil)", T)
      fails("bad argument #1 to 'T' (string expected, got table)", T, {})
      fails("bad argument #1 to 'T' (UTF-8 string expected, got string)", T, "\255")
    )lua"),
              nothing);
    // The accepted side of the same rules: exactly 192 characters, the letters, digits, dot,
    // underscore and hyphen of My.key_1-x, and the number 12, which is converted to the text "12".
    EXPECT_EQ(run("addCmd('a', T(string.rep('k', 192))) addCmd('b', T('My.key_1-x')) addCmd('c', T(12))"),
              R"({"Registered":{"commands":[{"name":"a","description":{"Key":")" + std::string(192, 'k') +
                  R"("},"runnable":false},{"name":"b","description":{"Key":"My.key_1-x"},"runnable":false},)"
                  R"({"name":"c","description":{"Key":"12"},"runnable":false}],"events":[]}})");
}

TEST(PluginApi, CommandNamesAndDescriptions) {
    // Both messages are joined into the Lua source below as the locals N and D, so each text is
    // written once, however many checks use it.
    const std::string name_msg = "runtime error: Invalid, duplicate or excess command name";
    const std::string desc_msg = "runtime error: Expected a description or T(translation_key)";
    // Names may hold single spaces between words but none at the ends, go up to 96 characters, and
    // are compared with case, so "Two words" is new beside "two words". The name is checked before
    // the description: "bad  name" with the number 5 reports the name. A number is no description,
    // though T accepts one. The five commands in the answer are the accepted calls, so a refused
    // call leaves nothing behind.
    EXPECT_EQ(run_checked(R"lua(
      local N = ")lua" + name_msg + R"lua("
      local D = ")lua" + desc_msg + R"lua("
      addCmd("two words", "x")
      fails(N, addCmd, "two  words", "x")
      fails(N, addCmd, " lead", "x")
      fails(N, addCmd, "trail ", "x")
      fails(N, addCmd, "a\tb", "x")
      fails(N, addCmd, "caf\195\169", "x")
      fails(N, addCmd, "", "x")
      addCmd(string.rep("n", 96), "x")
      fails(N, addCmd, string.rep("n", 97), "x")
      fails(N, addCmd, "two words", "other")
      addCmd("Two words", "x")
      addCmd("d512", string.rep("d", 512))
      fails(D, addCmd, "d513", string.rep("d", 513))
      fails(D, addCmd, "dnum", 5)
      fails(D, addCmd, "dnil")
      fails("userdata is not expected type", addCmd, "dact", dovu.openSettings())
      fails("bad argument #3 to 'addCmd' (function or nil expected, got integer)", addCmd, "h", "x", 5)
      fails(N, addCmd, "bad  name", 5)
      addCmd("empty", "")
    )lua"),
              R"({"Registered":{"commands":[{"name":"two words","description":{"Text":"x"},"runnable":false},)"
              R"({"name":")" + std::string(96, 'n') +
                  R"(","description":{"Text":"x"},"runnable":false},)"
                  R"({"name":"Two words","description":{"Text":"x"},"runnable":false},)"
                  R"({"name":"d512","description":{"Text":")" +
                  std::string(512, 'd') +
                  R"("},"runnable":false},{"name":"empty","description":{"Text":""},"runnable":false}],"events":[]}})");
}

TEST(PluginApi, CommandCountLimit) {
    // Half of the 128 commands have a handler and half have none, so the limit is seen to count
    // both kinds together. The refused name is new and well formed, which leaves the count as the
    // only reason.
    auto r = read_plugin_response(run_checked(R"lua(
      for i = 1, 64 do addCmd("c" .. i, "x", function() end) end
      for i = 65, 128 do addCmd("c" .. i, "x") end
      fails("runtime error: Invalid, duplicate or excess command name", addCmd, "new", "x")
    )lua"));
    ASSERT_TRUE(r.has_value());
    // Checks the kind of answer before std::get, and prints the answer itself, which holds the Lua
    // message if a check in the script failed.
    ASSERT_TRUE(std::holds_alternative<Registered>(*r)) << write_response(*r);
    EXPECT_EQ(std::get<Registered>(*r).exports.commands.size(), 128u);
}

TEST(PluginApi, Events) {
    // The handler argument is checked before the event name, so the unknown "nope" without a
    // function still reports argument 2. A second handler for an event is refused, not swapped in,
    // and the event appears once in the answer.
    EXPECT_EQ(run_checked(R"lua(
      fails("bad argument #2 to 'on' (function expected, got nil)", dovu.on, "ready")
      fails("bad argument #2 to 'on' (function expected, got nil)", dovu.on, "nope")
      fails("runtime error: Unknown plugin event", dovu.on, "Ready", function() end)
      local first = function() end
      dovu.on("ready", first)
      fails("runtime error: Event handler already registered", dovu.on, "ready", function() end)
      check(on == nil, "on is no global")
    )lua"),
              R"({"Registered":{"commands":[],"events":["ready"]}})");
}

TEST(PluginApi, Modules) {
    // Several modules count their runs in globals, which all scripts of a request share; this is
    // how the checks tell a cached result from a second run. cyc_a and cyc_b require each other,
    // and cyc_b catches the failure so that the outer require can still finish.
    TextMap modules = {
        {"a/b.lua", "return 'a/b.lua'"},
        {"a/b/init.lua", "return 'a/b/init.lua'"},
        {"c/init.lua", "return 'c/init.lua'"},
        {"two.lua", "return 1, 2"},
        {"none.lua", "count_none = (count_none or 0) + 1"},
        {"falsy.lua", "count_false = (count_false or 0) + 1 return false"},
        {"tbl.lua", "{ answer = 42 }"},
        {"cyc_a.lua", "local b = require('cyc_b') return 'a+' .. b"},
        {"cyc_b.lua", "local ok, e = pcall(require, 'cyc_a') cycle_error = tostring(e):match('^[^\\n]*') return 'b'"},
        {"bad.lua", "count_bad = (count_bad or 0) + 1 error('bad module', 0)"},
        {"x/init.lua", "count_x = (count_x or 0) + 1 return count_x"},
        {"syn.lua", "local = 1"},
    };
    // Results are cached under the name as given: x and x.init both lead to x/init.lua, yet it
    // runs once for each, giving 1 and 2, and a repeated x gives 1 again. A module that returns
    // nothing is stored as true and a returned false counts as a result, but a failed module is
    // not stored and runs again. While cyc_a is still loading, requiring it is a cycle.
    EXPECT_EQ(run_checked(R"lua(
      check(require("a.b") == "a/b.lua", "a.b prefers a/b.lua")
      check(require("c") == "c/init.lua", "c/init.lua")
      check(require("two") == 1, "first of two values")
      check(require("none") == true and require("none") == true and count_none == 1, "nothing gives true, once")
      check(require("falsy") == false and require("falsy") == false and count_false == 1, "false is cached")
      check(require("tbl").answer == 42, "table constructor")
      check(require("cyc_a") == "a+b", "cycle caught")
      check(cycle_error == "runtime error: Plugin module cycle", "cycle message: " .. tostring(cycle_error))
      fails("runtime error: bad module", require, "bad")
      fails("runtime error: bad module", require, "bad")
      check(count_bad == 2, "failed module is not cached")
      check(require("x") == 1 and require("x.init") == 2 and require("x") == 1, "x and x.init are two keys")
      fails("syntax error: [string \"syn.lua\"]:1: '<name>' expected near '='", require, "syn")
      local M = "runtime error: Invalid plugin module name"
      fails(M, require, "a/b") fails(M, require, "") fails(M, require, ".a") fails(M, require, "a.")
      fails(M, require, "a..b") fails(M, require, "a b") fails(M, require, string.rep("m", 161))
      fails("runtime error: Plugin module not found", require, string.rep("m", 160))
      fails("runtime error: Plugin module not found", require, "A.b")
    )lua",
                          modules),
              nothing);
    // The entry script is no module: requiring it runs it again as one.
    EXPECT_EQ(run("if not again then again = true require('init') addCmd('twice', 'x') end"),
              R"({"Registered":{"commands":[{"name":"twice","description":{"Text":"x"},"runnable":false}],"events":[]}})");
}

TEST(PluginApi, NestedApiFailureMarksTheCallingFrames) {
    // The module stores the result of T before returning it. Written as return T(''), the call
    // would be a tail call and the frame of m.lua could be missing from the traceback.
    TextMap modules = {{"m.lua", "local x = T('')\nreturn x"}};
    // The traceback runs from the innermost frame outwards and survives the passage through
    // require. The frame that called require carries the mark > in front of its name.
    EXPECT_EQ(run("local m = require('m')", modules),
              error_json("runtime error: Invalid translation key\nstack traceback:\n\t[string \"m.lua\"]:1: in main "
                         "chunk\n\t[C]: in function 'require'\n\t>[string \"init.lua\"]:1: in main chunk\n"));
}

TEST(PluginApi, Resources) {
    // The broken entries do not spoil the request, because a resource is decoded when a script
    // reads it. In badsym the star is byte 42 at offset 1. In badlast the R stands for 17, binary
    // 010001, and a final symbol before two padding signs must have its last four bits zero. The
    // explicit length 4 keeps the zero bytes of the first entry.
    TextMap resources = {
        {"bin", encode_base64(std::string("a\0b\0", 4))},
        {"img/logo.png", encode_base64(std::string("PNG"))},
        {"nopad", "YQ"},
        {"badsym", "Y*=="},
        {"badlast", "YR=="},
        {"len", "YWJjZ"},
    };
    // Resource names are matched exactly, so a leading slash makes another name that is not found.
    // The length operator shows that zero bytes reach Lua inside the string and do not end it.
    EXPECT_EQ(run_checked(R"lua(
      local b = readResource("bin")
      check(#b == 4 and b == "a\0b\0", "zero bytes kept")
      check(readResource("img/logo.png") == "PNG", "path name")
      fails("runtime error: Plugin resource not found", readResource, "missing")
      fails("runtime error: Plugin resource not found", readResource, "/img/logo.png")
      fails("runtime error: Invalid padding", readResource, "nopad")
      fails("runtime error: Invalid symbol 42, offset 1", readResource, "badsym")
      fails("runtime error: Invalid last symbol 82, offset 1", readResource, "badlast")
      fails("runtime error: Invalid input length: 5", readResource, "len")
    )lua",
                          {}, resources),
              nothing);
}

TEST(PluginApi, HostTable) {
    // The memo limits are met exactly by the first call (64, 200 and 32768 bytes) and passed by
    // one in each of the three that fail. An empty folder is a value, a missing one is an error.
    // With the colon call, dovu.memo itself becomes the argument and has no folder field. Without
    // an invocation there are neither settings nor a date, so both calls give nil.
    EXPECT_EQ(run_checked(R"lua(
      check(dovu.openSettings == dovu.ui.openSettings, "same function")
      check(getmetatable(dovu) == nil and getmetatable(dovu.ui) == nil, "plain tables")
      check(dovu.settings.get("any") == nil and dovu.clock.localDate() == nil, "registration run")
      local ensure = dovu.memo.ensure
      ensure{folder = string.rep("f", 64), filename = string.rep("n", 200), content = string.rep("c", 32768)}
      ensure{folder = "", filename = "x"}
      local L = "runtime error: Memo request exceeds the size limit"
      fails(L, ensure, {folder = string.rep("f", 65), filename = "x"})
      fails(L, ensure, {folder = "f", filename = string.rep("n", 201)})
      fails(L, ensure, {folder = "f", filename = "x", content = string.rep("c", 32769)})
      fails("error converting Lua nil to string (field `folder`)", ensure, {filename = "x"})
      fails("error converting Lua boolean to string (field `filename`)", ensure, {folder = "f", filename = true})
      fails("error converting Lua table to string (field `content`)", ensure, {folder = "f", filename = "x", content = {}})
      fails("bad argument #1 to 'ensure' (table expected, got string)", ensure, "folder")
      fails("error converting Lua nil to string (field `folder`)", function() return dovu.memo:ensure() end)
      dovu.settings.extra = 1
    )lua"),
              nothing);
    // The handlers use assert for their checks: a failed one turns the answer into an Error, while
    // success returns nothing and gives null. Writing to dovu.settings changes that table but not
    // the values that get looks up, which are kept elsewhere.
    const std::string script = R"lua(
      addCmd('memo', 'x', function() return dovu.memo.ensure{folder = 7, filename = 'n.md'} end)
      addCmd('open0', 'x', function() return dovu.memo.ensure{folder = 'f', filename = 'n', open = 0} end)
      addCmd('openE', 'x', function() return dovu.memo.ensure{folder = 'f', filename = 'n', open = ''} end)
      addCmd('values', 'x', function()
        local s = dovu.settings
        s.get = s.get
        assert(s.get('greeting') == 'Hello' and s.get('on') == true and s.get('inbox') == false, 'values')
        assert(s.get('other') == nil and s.get(12) == 'twelve', 'other keys')
        assert(dovu.clock.localDate() == '2026-03-09', 'date')
        dovu.settings.greeting = 'changed'
        assert(s.get('greeting') == 'Hello', 'private values')
      end)
    )lua";
    // The number 7 is converted to text, a missing content becomes the empty string and a missing
    // open becomes false.
    EXPECT_EQ(invoke(script, CommandTarget{"memo"}),
              R"({"Invoked":{"EnsureMemo":{"folder":"7","filename":"n.md","content":"","open":false}}})");
    // open follows Lua's idea of truth, where nil and false alone are false, so 0 and, in the next
    // case, an empty string both mean true.
    EXPECT_EQ(invoke(script, CommandTarget{"open0"}),
              R"({"Invoked":{"EnsureMemo":{"folder":"f","filename":"n","content":"","open":true}}})");
    EXPECT_EQ(invoke(script, CommandTarget{"openE"}),
              R"({"Invoked":{"EnsureMemo":{"folder":"f","filename":"n","content":"","open":true}}})");
    // Each kind of setting has its Lua form: a text is a string, and a toggle and a folder setting
    // are booleans. Keys are texts, so the script's get(12) finds the entry named "12".
    EXPECT_EQ(invoke(script, CommandTarget{"values"},
                     {{"greeting", TextSetting{"Hello"}},
                      {"on", ToggleSetting{true}},
                      {"inbox", FolderSetting{false}},
                      {"12", TextSetting{"twelve"}}}),
              R"({"Invoked":null})");
}

TEST(PluginApi, PcallAroundFailingCallsLetsTheScriptGoOn) {
    // The refused call must leave no command behind, and the one after it must still be
    // registered. The last argument of find makes the search plain, so no character of the message
    // is taken as a pattern.
    EXPECT_EQ(run("local ok, e = pcall(addCmd, '') assert(not ok) assert(tostring(e):find('Invalid, duplicate', 1, true)) "
                  "addCmd('ok', 'x')"),
              R"({"Registered":{"commands":[{"name":"ok","description":{"Text":"x"},"runnable":false}],"events":[]}})");
}

// Run outside its sandbox, the host must stop at the first check. The two flags show that neither
// later step was called; the fake reader returns a valid result, so a host that did read would
// show in the flag and not as a read failure.
TEST(PluginHost, RunOutsideTheSandboxReadsNothing) {
    bool read = false;
    bool restricted = false;
    plugin_host::HostIo io;
    io.inside_sandbox = [] { return false; };
    io.restrict_process = [&] {
        restricted = true;
        return Status{};
    };
    io.read_input = [&](std::size_t) -> Result<std::string> {
        read = true;
        return std::string();
    };
    const plugin_host::HostRun run = plugin_host::run_plugin_host(io);
    EXPECT_FALSE(read);
    EXPECT_FALSE(restricted);
    EXPECT_EQ(run.output, R"({"Error":"Plugin host AppContainer is not active"})");
    // The refusal is itself a complete answer on the output, so the run counts as successful for
    // the caller, who learns of the error from the JSON.
    EXPECT_EQ(run.exit_code, 0);
}

TEST(PluginHost, RestrictsItselfBeforeReading) {
    // Every fake step appends its name, so one string shows both which steps ran and in which
    // order. Restriction has to come before reading, since the input is what the host guards
    // itself against.
    std::string steps;
    plugin_host::HostIo io;
    io.inside_sandbox = [&] {
        steps += "check ";
        return true;
    };
    // Starts out as success and is captured by reference, so the second run below can reuse the
    // same fakes with a failure put in its place.
    Status restriction;
    io.restrict_process = [&] {
        steps += "restrict ";
        return restriction;
    };
    io.read_input = [&](std::size_t) -> Result<std::string> {
        steps += "read";
        return write_registration(request_for("addCmd('c', 'x')"));
    };
    auto run = plugin_host::run_plugin_host(io);
    EXPECT_EQ(steps, "check restrict read");
    EXPECT_EQ(run.output, R"({"Registered":{"commands":[{"name":"c","description":{"Text":"x"},"runnable":false}],"events":[]}})");

    // When the host cannot restrict itself, it answers so and reads nothing.
    steps.clear();
    restriction = fail("Could not restrict the plug-in host: Operation not permitted");
    run = plugin_host::run_plugin_host(io);
    EXPECT_EQ(steps, "check restrict ");
    EXPECT_EQ(run.output, R"({"Error":"Could not restrict the plug-in host: Operation not permitted"})");
    EXPECT_EQ(run.exit_code, 0);
}

// Commands whose descriptions are made of control characters (six bytes each
// in JSON) give answers of any size; finds the layout whose answer is exactly
// `target` bytes and returns the script that declares it.
std::string script_for_answer_size(std::size_t target) {
    // Builds full commands with 512 control characters each and one last command with the given
    // mix. Names have a fixed width (c000, c001), so the size of a command does not depend on its
    // number. The script returned below must declare exactly the same commands, or the size
    // measured here would not be that of the host's answer.
    auto exports_with = [](std::size_t full, std::size_t controls, std::size_t letters) {
        Exports e;
        char name[8];
        for (std::size_t i = 0; i <= full; ++i) {
            std::snprintf(name, sizeof name, "c%03zu", i);
            std::string d = i < full ? std::string(512, '\x01') : std::string(controls, '\x01') + std::string(letters, 'a');
            e.commands.push_back(Command{name, CommandDescription{CommandDescription::Kind::Text, d}, false});
        }
        return e;
    };
    // A layout has full + 1 commands, so stopping below 127 keeps it within the 128 commands that
    // the host accepts.
    for (std::size_t full = 0; full < 127; ++full) {
        const std::size_t base = write_response(Registered{exports_with(full, 0, 0)}).size();
        // The base size grows with every further command, so once it is past the target no later
        // layout can fit.
        if (base > target) break;
        const std::size_t rest = target - base;
        // Byte 1 takes six bytes in JSON and a letter one, so quotient and remainder fill the gap
        // exactly. For a target of 120 the base with one empty description is 100; the rest of 20
        // gives 3 control characters and 2 letters, 18 + 2 bytes.
        const std::size_t controls = rest / 6;
        const std::size_t letters = rest % 6;
        // A description may hold 512 characters at most, and a longer one would be refused by
        // addCmd. Not every size can be reached within that bound.
        if (controls + letters > 512) continue;
        // Measures the finished layout with the real writer, so a change in the JSON form cannot
        // quietly return a script of the wrong size.
        if (write_response(Registered{exports_with(full, controls, letters)}).size() != target) continue;
        return "for i = 0, " + std::to_string(full) + " do local d = string.rep('\\1', 512) if i == " +
               std::to_string(full) + " then d = string.rep('\\1', " + std::to_string(controls) +
               ") .. string.rep('a', " + std::to_string(letters) + ") end addCmd(string.format('c%03d', i), d) end";
    }
    // Empty means that no layout has this size; the callers must check for it before they run the
    // script.
    return {};
}

TEST(PluginHost, AnswerSizeLimit) {
    // Goes through run_plugin_host and not through answer, because the exit code and the error
    // text are part of what is tested. The fakes let the sandbox check and the restriction
    // succeed.
    auto run_script = [](const std::string& script) {
        plugin_host::HostIo io;
        io.inside_sandbox = [] { return true; };
        io.restrict_process = [] { return Status{}; };
        io.read_input = [&](std::size_t) -> Result<std::string> { return write_registration(request_for(script)); };
        return plugin_host::run_plugin_host(io);
    };
    const std::string exact = script_for_answer_size(plugin_response_limit);
    // An empty script would run and give a short registration, so the test stops here instead of
    // measuring an answer of another size.
    ASSERT_FALSE(exact.empty());
    auto written = run_script(exact);
    EXPECT_EQ(written.exit_code, 0);
    EXPECT_EQ(written.output.size(), plugin_response_limit);
    EXPECT_TRUE(written.error.empty());

    // One byte over the limit changes the whole outcome: nothing goes to the output, not even a
    // part of the answer, and the reason goes to the error text with exit code 1. Other refusals
    // are sent as a JSON answer with exit code 0.
    const std::string over = script_for_answer_size(plugin_response_limit + 1);
    ASSERT_FALSE(over.empty());
    auto refused = run_script(over);
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.output, "");
    EXPECT_EQ(refused.error, "Error: Plugin response exceeds the size limit\n");
}

}  // namespace

}  // namespace lua_api_test
