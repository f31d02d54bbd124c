/*
 * Turns one plug-in request into one answer: the input bytes are parsed into a registration, run
 * in a fresh Lua state and written back as text. run_plugin_host keeps the order of the steps and
 * hands the bytes to respond, which parses them and passes the result to run_lua. A request
 * without an invocation reports what the entry script registered; one with an invocation goes on
 * to call a single handler. Failures up to that point become error answers, and only an answer
 * that cannot be written or is too long gives exit code 1.
 */
#include "bin/dovu-plugin-host/plugin_host.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "bin/dovu-plugin-host/lua_sandbox.hpp"
#include "bin/dovu-plugin-host/plugin_api.hpp"

namespace dovu::plugin_host {
namespace {

PluginResponse error_answer(std::string_view description) { return ErrorAnswer{error_text(description)}; }

PluginResponse run_lua(const Registration& request) {
    auto created = Sandbox::create();
    if (!created) return error_answer(created.error().one_line());
    std::unique_ptr<Sandbox> box = std::move(*created);
    lua_State* L = box->state();

    // `resources` and `invocation` point into `request`, so the request has to outlive every Lua
    // call made below.
    RunState run;
    run.resources = &request.resources;
    run.invocation = request.invoke ? &*request.invoke : nullptr;
    if (auto installed = install_api(L, run); !installed) return error_answer(installed.error().one_line());

    auto entry = request.scripts.find(request.entry);
    if (entry == request.scripts.end()) return error_answer("Lua entry is missing");
    // `require` reads its own copy of the scripts.
    run.scripts = request.scripts;

    if (auto loaded = box->load(entry->second, request.entry); !loaded) return error_answer(loaded.error().description);
    if (auto ran = box->run(); !ran) return error_answer(ran.error().description);

    if (!request.invoke) {
        Exports exports;
        exports.commands = std::move(run.command_list);
        exports.events = events_with_handlers(L);
        return Registered{std::move(exports)};
    }

    // Handlers exist only once the entry script has registered them, so an invocation also runs
    // the whole script first. A successful take leaves the handler on the Lua stack, where
    // call_first_result picks it up.
    const InvocationTarget& target = request.invoke->target;
    bool found = false;
    if (const auto* event = std::get_if<EventTarget>(&target)) {
        found = take_event_handler(L, event->event);
        if (!found) return error_answer("Plugin event has no handler");
    } else {
        found = take_command_handler(L, std::get<CommandTarget>(target).name);
        if (!found) return error_answer("Plugin command has no handler");
    }
    if (auto called = box->call_first_result(); !called) return error_answer(called.error().description);
    // The handler's first result is on top of the stack; it must be read before the pop removes
    // it.
    auto action = action_from_lua(L, -1);
    lua_pop(L, 1);
    if (!action) return error_answer(action.error().one_line());
    // The state is closed (with `box`) before the answer is written; the
    // action has been copied out of its userdata.
    return Invoked{std::move(*action)};
}

}  // namespace

PluginResponse respond(std::string_view request) {
    try {
        // This check works together with the `plugin_request_limit + 1` passed to read_input: the
        // one extra byte tells an oversized request from one of exactly the limit, which is still
        // accepted.
        if (request.size() > plugin_request_limit) return error_answer("Plugin request exceeds the size limit");
        auto parsed = read_registration(request);
        if (!parsed) return error_answer(parsed.error().one_line());
        return run_lua(*parsed);
    } catch (const std::bad_alloc&) {
        return error_answer("memory error: not enough memory");
    }
}

HostRun run_plugin_host(const HostIo& io) {
    HostRun out;
    PluginResponse answer;
    // The order matters: the sandbox check comes first, then the process gives up its rights, and
    // only then is any request data read. Each failure skips the remaining steps but still yields
    // an answer.
    if (!io.inside_sandbox()) {
        // Standard input is never read outside the sandbox.
        answer = error_answer("Plugin host AppContainer is not active");
    } else if (auto restricted = io.restrict_process(); !restricted) {
        answer = error_answer(restricted.error().one_line());
    } else if (auto input = io.read_input(plugin_request_limit + 1); !input) {
        answer = error_answer(input.error().one_line());
    } else {
        answer = respond(*input);
    }
    std::string text;
    try {
        text = write_response(answer);
    } catch (const std::bad_alloc&) {
        out.error = "Error: could not write the answer\n";
        out.exit_code = 1;
        return out;
    }
    // Nothing of an oversized answer is written; `output` stays empty and the caller sees only the
    // error text and the exit code.
    if (text.size() > plugin_response_limit) {
        out.error = "Error: Plugin response exceeds the size limit\n";
        out.exit_code = 1;
        return out;
    }
    out.output = std::move(text);
    out.exit_code = 0;
    return out;
}

Result<std::string> read_standard_input(std::size_t limit) {
    std::string data;
    data.reserve(64 * 1024);
    char buffer[64 * 1024];
    while (data.size() < limit) {
        // Capping the request at what is left keeps `data` from ever growing past `limit`.
        const std::size_t want = std::min(sizeof buffer, limit - data.size());
        const ssize_t n = ::read(0, buffer, want);
        if (n < 0) {
            // A signal interrupted the read before any byte arrived, so the same read is tried
            // again.
            if (errno == EINTR) continue;
            return fail(system_error_text(errno));
        }
        if (n == 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    return data;
}

}  // namespace dovu::plugin_host
