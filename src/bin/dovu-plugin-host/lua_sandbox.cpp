/*
 * Runs Lua text in a LuaJIT state with limits on memory and native stack, and turns what goes
 * wrong into a description. Sandbox::create builds the state; after that a chunk is loaded and
 * then run through a protected call. The allocator and the call hook find their limits through the
 * allocator's user pointer. API errors travel as userdata that carry their own tracebacks, while
 * plain Lua errors get one from the message handler; failure_from_status turns both into a
 * LuaFailure.
 */
#include "bin/dovu-plugin-host/lua_sandbox.hpp"

extern "C" {
#include <luajit.h>
#include <lualib.h>
}

#include <sys/resource.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "utf8/utf8.hpp"

namespace dovu::plugin_host {
namespace {

constexpr const char* failure_type_key = "dovu.failure";
// Stored as __metatable, so getmetatable in a script gives this text instead of the real table,
// and setmetatable on a value that has it raises an error.
constexpr const char* locked_metatable = "locked";

// ---- The allocator ---------------------------------------------------------

void* limited_alloc(void* ud, void* ptr, size_t osize, size_t nsize) {
    MemoryAccount* account = &static_cast<StateLimits*>(ud)->memory;
    // The old size counts only for an existing block; a new one starts from zero.
    const std::uint64_t old = ptr != nullptr ? osize : 0;
    if (nsize == 0) {
        std::free(ptr);
        account->used -= old;
        return nullptr;
    }
    // Only growth is checked, so shrinking works even at the limit, and a limit of 0 means none.
    // With limit 100 and 90 used, growing a block from 20 to 28 gives 98 and passes; growing it to
    // 40 would give 110 and is refused. Lua takes the null as out of memory.
    if (nsize > old && account->limit != 0 && account->used + (nsize - old) > account->limit) return nullptr;
    void* p = std::realloc(ptr, nsize);
    // A failed realloc leaves the old block valid, so the account must stay as it was.
    if (p == nullptr) return nullptr;
    account->used = account->used - old + nsize;
    return p;
}

// The user pointer given to lua_newstate is the Sandbox's StateLimits. It belongs to the whole
// state, so coroutines find the same limits.
StateLimits* limits_of(lua_State* L) {
    void* ud = nullptr;
    lua_getallocf(L, &ud);
    return static_cast<StateLimits*>(ud);
}

MemoryAccount* account_of(lua_State* L) { return &limits_of(L)->memory; }

// ---- The native stack ----------------------------------------------------------

std::uintptr_t stack_position() { return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)); }

// The lowest address the state's native stack may reach, seen from here.
std::uintptr_t lowest_stack_from_here() {
    std::size_t budget = native_stack_budget;
    rlimit stack{};
    if (::getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY) {
        // At most half of the soft limit is used, leaving room for frames already on the stack and
        // for C code below the check. A limit of 8 MiB caps the budget at 4 MiB.
        budget = std::min<std::size_t>(budget, static_cast<std::size_t>(stack.rlim_cur / 2));
    }
    const std::uintptr_t here = stack_position();
    // The stack grows downwards, so the bound lies below this frame. The comparison keeps the
    // subtraction from wrapping round to a huge address, which would make every check fail.
    return here > budget ? here - budget : 0;
}

// Runs on every call of a function (the JIT compiler is off, so every call
// goes through the interpreter and its hook).
void call_hook(lua_State* L, lua_Debug*) { check_native_stack(L); }

// ---- Failure values --------------------------------------------------------

// A failure raised by an API function, carried through Lua as a userdata.
struct FailureValue {
    // Cleared once the strings are destroyed, because Lua may still reach the userdata afterwards;
    // to_failure then no longer recognises it.
    bool alive = true;
    bool api = false;     // raised by an API call: has tracebacks
    std::string head;     // the description (without tracebacks for API failures)
    std::string outer;    // traceback at the outermost API call
    std::string inner;    // innermost traceback when the failure passed through nested calls
    // Bytes charged for the three strings, which the Lua allocator does not see. failure_gc gives
    // back exactly this amount; it is 0 when the charge was refused.
    std::uint64_t charged = 0;

    std::string describe() const {
        if (!api) return head;
        std::string out = head + "\n";
        auto trim_end = [](std::string_view v) {
            while (!v.empty() && (v.back() == '\n' || v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) {
                v.remove_suffix(1);
            }
            return v;
        };
        if (inner.empty()) {
            out += trim_end(outer);
        } else {
            std::string_view local = outer;
            constexpr std::string_view prefix = "stack traceback:";
            if (local.starts_with(prefix)) local.remove_prefix(prefix.size());
            while (!local.empty() && (local.front() == '\n' || local.front() == '\t' || local.front() == ' ')) {
                local.remove_prefix(1);
            }
            local = trim_end(local);
            // The outer traceback without its heading is normally the tail of the inner one. A '>'
            // marks where it begins: with inner lines B, A and outer line A, the result lists B
            // and then ">A". If it is not found, the inner traceback is given unmarked.
            std::size_t pos = local.empty() ? std::string::npos : inner.find(local);
            if (pos != std::string::npos) {
                out += inner.substr(0, pos);
                out += '>';
                out += trim_end(std::string_view(inner).substr(pos));
            } else {
                out += trim_end(inner);
            }
        }
        out += '\n';
        return out;
    }
};

FailureValue* to_failure(lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TUSERDATA) return nullptr;
    if (!lua_getmetatable(L, index)) return nullptr;
    lua_getfield(L, LUA_REGISTRYINDEX, failure_type_key);
    const bool same = lua_rawequal(L, -1, -2) != 0;
    // Both pushed values go before `index` is used again, since callers pass -1 and it would
    // otherwise name the wrong slot.
    lua_pop(L, 2);
    if (!same) return nullptr;
    auto* f = static_cast<FailureValue*>(lua_touserdata(L, index));
    return f->alive ? f : nullptr;
}

// Checks the metatable itself instead of calling to_failure, which also gives null for a value
// already finalised. The `alive` flag makes a second call do nothing, so the charge is returned
// and the destructor run only once.
int failure_gc(lua_State* L) {
    if (lua_type(L, 1) != LUA_TUSERDATA || !lua_getmetatable(L, 1)) return 0;
    lua_getfield(L, LUA_REGISTRYINDEX, failure_type_key);
    const bool same = lua_rawequal(L, -1, -2) != 0;
    lua_pop(L, 2);
    if (!same) return 0;
    auto* f = static_cast<FailureValue*>(lua_touserdata(L, 1));
    if (f->alive) {
        f->alive = false;
        release_memory(L, f->charged);
        f->~FailureValue();
    }
    return 0;
}

int failure_tostring(lua_State* L) {
    FailureValue* f = to_failure(L, 1);
    if (f == nullptr) {
        lua_pushliteral(L, "failure");
        return 1;
    }
    std::string text = f->describe();
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

// Pushes a new failure value built from `f` and raises it.
[[noreturn]] void raise_value(lua_State* L, FailureValue&& f) {
    void* mem = lua_newuserdata(L, sizeof(FailureValue));
    // The object is constructed before the metatable is set. Without that order a collection in
    // between could run failure_gc on raw memory.
    auto* value = new (mem) FailureValue();
    lua_getfield(L, LUA_REGISTRYINDEX, failure_type_key);
    lua_setmetatable(L, -2);
    // Taken before the move below, which empties the strings of `f`.
    const std::uint64_t size = f.head.size() + f.outer.size() + f.inner.size();
    *value = std::move(f);
    value->alive = true;
    value->charged = 0;
    if (charge_memory(L, size)) {
        value->charged = size;
    } else {
        // Keep the value small when the state is at its limit.
        value->outer.clear();
        value->inner.clear();
        value->outer.shrink_to_fit();
        value->inner.shrink_to_fit();
    }
    lua_error(L);
    std::abort();  // not reached
}

// Level 0 is the running function itself, so level 1 starts the traceback at its caller.
std::string traceback_here(lua_State* L, int level) {
    luaL_traceback(L, L, nullptr, level);
    std::size_t len = 0;
    const char* s = lua_tolstring(L, -1, &len);
    std::string out(s != nullptr ? s : "", len);
    lua_pop(L, 1);
    return out;
}

// The message handler of every protected call.
int message_handler(lua_State* L) {
    // Failure values pass unchanged: API failures recorded their traceback when raised, and
    // turning one into text here would lose its type for failure_from_status.
    if (to_failure(L, 1) != nullptr) return 1;
    // The value in its tostring form, without calling the global `tostring`
    // (plug-in code may have replaced it): a string or number as it is, else
    // the result of its __tostring metamethod (which, as for `tostring`, may
    // itself be a number), else the type and address.
    auto is_text = [](lua_State* S, int index) {
        const int t = lua_type(S, index);
        return t == LUA_TSTRING || t == LUA_TNUMBER;
    };
    if (is_text(L, 1)) {
        lua_pushvalue(L, 1);
    } else if (luaL_callmeta(L, 1, "__tostring") && is_text(L, -1)) {
        // metamethod result on the stack
    } else {
        // Drops a __tostring result that is neither string nor number, so that only the original
        // value is left to describe.
        if (lua_gettop(L) > 1) lua_settop(L, 1);
        switch (lua_type(L, 1)) {
            case LUA_TNIL: lua_pushliteral(L, "nil"); break;
            case LUA_TBOOLEAN: lua_pushstring(L, lua_toboolean(L, 1) ? "true" : "false"); break;
            default: lua_pushfstring(L, "%s: %p", luaL_typename(L, 1), lua_topointer(L, 1)); break;
        }
    }
    lua_tolstring(L, -1, nullptr);  // a number becomes its text in place
    // Without room for the next pushes, the text is returned with no traceback.
    if (!lua_checkstack(L, 4)) return 1;
    // The traceback is appended by length, so a value holding NUL is kept whole.
    lua_pushliteral(L, "\n");
    luaL_traceback(L, L, nullptr, 1);
    lua_concat(L, 3);
    return 1;
}

bool open_library(lua_State* L, lua_CFunction open, const char* name) {
    lua_pushcfunction(L, open);
    lua_pushstring(L, name);
    // No message handler is used. On failure the error value stays on the stack, which does no
    // harm as create then closes the whole state.
    return lua_pcall(L, 1, 0, 0) == 0;
}

}  // namespace

// ---- Text helpers ------------------------------------------------------------

std::string cut_to_characters(std::string_view text, std::size_t limit) {
    // Counts characters by their lead bytes and so expects valid UTF-8; error_text converts its
    // input first. For "é€x" and limit 2 the steps are 2 and 3 bytes, so 5 bytes are kept and no
    // character is split.
    std::size_t count = 0;
    std::size_t i = 0;
    while (i < text.size() && count < limit) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        i += n;
        ++count;
    }
    return std::string(text.substr(0, std::min(i, text.size())));
}

std::string error_text(std::string_view description) {
    return cut_to_characters(utf8::to_valid(description), error_text_limit);
}

std::string lua_type_name(lua_State* L, int index) {
    switch (lua_type(L, index)) {
        case LUA_TNIL:
        case LUA_TNONE: return "nil";
        case LUA_TBOOLEAN: return "boolean";
        case LUA_TLIGHTUSERDATA: return "lightuserdata";
        case LUA_TNUMBER: {
            const double v = lua_tonumber(L, index);
            // Lua numbers here are doubles, so "integer" means a whole value that fits a signed
            // 64-bit integer: 3.0 is one, while 3.5, infinity and 2^63 are "number". The upper
            // bound is exclusive because 2^63 itself does not fit.
            if (std::isfinite(v) && std::trunc(v) == v && v >= -9223372036854775808.0 && v < 9223372036854775808.0) {
                return "integer";
            }
            return "number";
        }
        case LUA_TSTRING: return "string";
        case LUA_TTABLE: return "table";
        case LUA_TFUNCTION: return "function";
        case LUA_TTHREAD: return "thread";
        case LUA_TUSERDATA: return "userdata";
        default: return "userdata";
    }
}

// ---- Memory charges ------------------------------------------------------------

bool charge_memory(lua_State* L, std::uint64_t bytes) {
    MemoryAccount* a = account_of(L);
    if (a->limit != 0 && a->used + bytes > a->limit) return false;
    a->used += bytes;
    return true;
}

void release_memory(lua_State* L, std::uint64_t bytes) {
    MemoryAccount* a = account_of(L);
    // Clamped so that the unsigned counter cannot wrap below zero and make every later allocation
    // look over the limit.
    a->used -= std::min(bytes, a->used);
}

// ---- Failures --------------------------------------------------------------

void check_native_stack(lua_State* L) {
    // A lower address means a deeper stack. The error is a plain string, so the message handler
    // adds the traceback and it ends up as a runtime error.
    if (stack_position() >= limits_of(L)->lowest_stack) return;
    lua_pushliteral(L, "stack overflow");
    lua_error(L);
}

void register_failure_type(lua_State* L) {
    lua_newtable(L);
    lua_pushcfunction(L, failure_gc);
    lua_setfield(L, -2, "__gc");
    lua_pushcfunction(L, failure_tostring);
    lua_setfield(L, -2, "__tostring");
    lua_pushstring(L, locked_metatable);
    lua_setfield(L, -2, "__metatable");
    lua_setfield(L, LUA_REGISTRYINDEX, failure_type_key);
}

void raise_api_failure(lua_State* L, std::string_view message, bool plain) {
    std::string traceback = traceback_here(L, 1);
    FailureValue f;
    f.api = true;
    // `plain` leaves the message as it is; otherwise "bad key" becomes "runtime error: bad key".
    // The prefix belongs here because failure_from_status adds none to a failure value.
    f.head = plain ? std::string(message) : "runtime error: " + std::string(message);
    f.outer = std::move(traceback);
    raise_value(L, std::move(f));
}

void raise_memory_failure(lua_State* L) {
    // Memory failures of API calls travel as failure values so that the host
    // names them as memory errors.
    FailureValue f;
    f.api = false;
    f.head = "memory error: not enough memory";
    raise_value(L, std::move(f));
}

// Takes the error value from the top of the stack and pops it, so the stack must hold one. A
// failure value describes itself; for anything else the status chooses the prefix.
LuaFailure failure_from_status(lua_State* L, int status) {
    LuaFailure out;
    try {
        if (FailureValue* f = to_failure(L, -1)) {
            out.description = f->describe();
        } else {
            std::size_t len = 0;
            const char* s = lua_tolstring(L, -1, &len);
            std::string text = s != nullptr ? std::string(s, len) : std::string(luaL_typename(L, -1));
            switch (status) {
                case LUA_ERRSYNTAX: out.description = "syntax error: " + text; break;
                case LUA_ERRMEM: out.description = "memory error: " + text; break;
                default: out.description = "runtime error: " + text; break;
            }
        }
    } catch (const std::bad_alloc&) {
        out.description = "memory error: not enough memory";
    }
    lua_pop(L, 1);
    return out;
}

// Raises the error on top of the stack again in the calling code. An API failure keeps its head
// and gets a new outer traceback; other errors become a finished description.
void reraise_module_failure(lua_State* L, int status) {
    if (FailureValue* f = to_failure(L, -1)) {
        if (!f->api) {
            lua_error(L);  // already complete: pass on as it is
        }
        FailureValue next;
        next.api = true;
        next.head = f->head;
        // The first traceback stays the inner one however many modules the failure passes through;
        // only the outer one is replaced at each level.
        next.inner = f->inner.empty() ? f->outer : f->inner;
        lua_pop(L, 1);
        next.outer = traceback_here(L, 1);
        raise_value(L, std::move(next));
    }
    LuaFailure plain = failure_from_status(L, status);
    FailureValue next;
    // Marked as not an API failure, so describe returns the head alone and later levels pass it on
    // without a second prefix.
    next.api = false;
    next.head = std::move(plain.description);
    raise_value(L, std::move(next));
}

int raw_protected_call(lua_State* L, int results) {
    // The function must be on top, with no arguments. The handler goes beneath it, as lua_pcall
    // needs its index to stay valid; removing that slot afterwards leaves only the results or the
    // error value.
    const int function = lua_gettop(L);
    lua_pushcfunction(L, message_handler);
    lua_insert(L, function);
    const int status = lua_pcall(L, 0, results, function);
    lua_remove(L, function);
    return status;
}

LuaResult<void> protected_call(lua_State* L, int results) {
    const int status = raw_protected_call(L, results);
    if (status != 0) return std::unexpected(failure_from_status(L, status));
    return {};
}

// ---- The state ---------------------------------------------------------------

Sandbox::~Sandbox() {
    // Closing the state still calls limited_alloc and failure_gc, which use limits_, so it has to
    // happen here, before the members are destroyed.
    if (L_ != nullptr) lua_close(L_);
}

Result<std::unique_ptr<Sandbox>> Sandbox::create() {
    std::unique_ptr<Sandbox> box(new Sandbox());
    // Measured from this frame, so the bound fits only the thread that creates the sandbox.
    box->limits_.lowest_stack = lowest_stack_from_here();
    box->L_ = lua_newstate(limited_alloc, &box->limits_);
    if (box->L_ == nullptr) return fail("memory control is not available");
    lua_State* L = box->L_;
    void* ud = nullptr;
    // limits_of casts this pointer unchecked, so a state with another allocator or user pointer
    // must not be used.
    if (lua_getallocf(L, &ud) != limited_alloc || ud != &box->limits_) return fail("memory control is not available");

    if (!open_library(L, luaopen_base, "") || !open_library(L, luaopen_table, LUA_TABLIBNAME) ||
        !open_library(L, luaopen_string, LUA_STRLIBNAME) || !open_library(L, luaopen_math, LUA_MATHLIBNAME) ||
        !open_library(L, luaopen_jit, LUA_JITLIBNAME)) {
        return fail("could not open the Lua libraries");
    }
    register_failure_type(L);
    // Set once the libraries are open, so memory they already use counts towards the limit.
    box->limits_.memory.limit = lua_memory_limit;
    lua_sethook(L, call_hook, LUA_MASKCALL, 0);

    // Compiled traces would not call the hook, so the native stack check depends on this. It needs
    // the jit global, which is removed further down.
    if (auto loaded = box->load("jit.off()", "jit.off"); !loaded) return fail(loaded.error().description);
    if (auto ran = box->run(); !ran) return fail(ran.error().description);

    // These globals are gone before any caller's chunk runs. Among them, load and loadstring would
    // also accept bytecode, and dofile and loadfile read files.
    for (const char* name : {"jit", "dofile", "loadfile", "load", "loadstring", "print", "getfenv", "setfenv",
                             "newproxy"}) {
        lua_pushnil(L);
        lua_setglobal(L, name);
    }
    return box;
}

LuaResult<void> Sandbox::load(std::string_view text, const std::string& name) {
    // Mode "t" accepts source text only and refuses bytecode. On success the chunk stays on the
    // stack for run or call_first_result.
    const int status = luaL_loadbufferx(L_, text.data(), text.size(), name.c_str(), "t");
    if (status != 0) {
        LuaFailure f = failure_from_status(L_, status == LUA_ERRMEM ? LUA_ERRMEM : LUA_ERRSYNTAX);
        return std::unexpected(std::move(f));
    }
    return {};
}

LuaResult<void> Sandbox::run() { return protected_call(L_, 0); }

// Leaves exactly one value on the stack on success, nil if the chunk returned nothing; on failure
// the error has been popped and nothing is left.
LuaResult<void> Sandbox::call_first_result() { return protected_call(L_, 1); }

}  // namespace dovu::plugin_host
