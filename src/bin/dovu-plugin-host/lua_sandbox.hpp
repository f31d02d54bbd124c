#pragma once
// The restricted LuaJIT state that plug-in code runs in: base, table, string
// and math libraries only, the JIT compiler off, loaders and printing removed,
// an allocator of our own that holds the state to 16 MiB, and a bound on how
// deep the interpreter may nest on the native stack.
//
// Failures are kept as the text the host answers with (`LuaFailure`), and
// failures raised by the host's own API functions travel through Lua as an
// opaque userdata (`raise_api_failure`) so that their traceback is the one of
// the API call.

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"

namespace dovu::plugin_host {

inline constexpr std::uint64_t lua_memory_limit = 16ull * 1024 * 1024;
inline constexpr std::size_t error_text_limit = 2048;  // characters
// How far below the point where the state is created its native stack may
// reach (at most half the process's stack limit). Calls from Lua into C and
// back (string.gsub with a function, metamethods, coroutines, the host's own
// functions) each take native stack; past this bound they fail with
// "stack overflow" instead of overrunning the stack.
inline constexpr std::size_t native_stack_budget = 1024 * 1024;

// Bytes held by the state, counted by the allocator.
struct MemoryAccount {
    std::uint64_t used = 0;
    std::uint64_t limit = 0;  // 0: no limit
};

// What the allocator and the call hook of one state check against.
struct StateLimits {
    MemoryAccount memory;
    std::uintptr_t lowest_stack = 0;  // the native stack may not reach below this address
};

// A failure of a Lua run, already described.
struct LuaFailure {
    std::string description;
};

template <class T>
using LuaResult = std::expected<T, LuaFailure>;

// The first `limit` Unicode scalar values of valid UTF-8 text.
std::string cut_to_characters(std::string_view text, std::size_t limit);
// The text of an `Error` answer: repaired, then cut to 2048 characters.
std::string error_text(std::string_view description);

// The type name plug-in messages use: integer for numbers with an integral
// 64-bit value, number for the others, else Lua's own type names.
std::string lua_type_name(lua_State* L, int index);

class Sandbox {
public:
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;
    ~Sandbox();

    // Creates the state, opens the kept libraries, sets the limit, switches
    // the JIT off and removes the unsafe globals.
    static Result<std::unique_ptr<Sandbox>> create();

    lua_State* state() const { return L_; }
    MemoryAccount& account() { return limits_.memory; }

    // Compiles source text (never bytecode) under `name`; pushes the function.
    LuaResult<void> load(std::string_view text, const std::string& name);
    // Calls the function on top of the stack with no arguments, discarding
    // its results.
    LuaResult<void> run();
    // Calls the function on top of the stack with no arguments and leaves its
    // first result on the stack (nil when it returned none).
    LuaResult<void> call_first_result();

private:
    Sandbox() = default;
    lua_State* L_ = nullptr;
    StateLimits limits_;
};

// Protected call of the function at the top of the stack, with the message
// handler; `results` as for lua_pcall. On failure the stack is as before the
// function was pushed.
LuaResult<void> protected_call(lua_State* L, int results);

// The same, but on failure leaves the failure value on top of the stack and
// returns the status (0 on success).
int raw_protected_call(lua_State* L, int results);

// Converts the failure value a protected call left (status `status`) into a
// failure, popping it.
LuaFailure failure_from_status(lua_State* L, int status);

// Raises a failure from inside an API function: a run-time failure with
// `message` (described as "runtime error: " and the message) or, with
// `plain`, a failure described by `message` alone (argument and conversion
// errors). The traceback of the call is attached. Does not return.
[[noreturn]] void raise_api_failure(lua_State* L, std::string_view message, bool plain = false);
// Raises an out-of-memory failure from inside an API function.
[[noreturn]] void raise_memory_failure(lua_State* L);
// With the failure value of a protected call (status `status`) on top of the
// stack, raises it again from the calling API function so that it reaches
// that function's caller as it was. Used by `require` for a module's failure.
[[noreturn]] void reraise_module_failure(lua_State* L, int status);

// Raises the run-time failure "stack overflow" when the native stack has
// reached the state's bound. Called on every call into Lua code and by every
// API function.
void check_native_stack(lua_State* L);

// Registers the failure type; called once when the state is created.
void register_failure_type(lua_State* L);

// Charges `bytes` of host memory kept on behalf of plug-in values against the
// state's limit (false when it would exceed it), or releases them.
bool charge_memory(lua_State* L, std::uint64_t bytes);
void release_memory(lua_State* L, std::uint64_t bytes);

}  // namespace dovu::plugin_host
