// The plug-in host's handling of one request, in-process: the request bytes
// in, an answer out that the program can read.
#include "bin/dovu-plugin-host/plugin_host.hpp"
#include "fuzz/fuzz.hpp"

namespace {

bool identifier_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Plug-in code may run for ever: the runner ends such a host by its
// deadline, outside this process. Requests whose scripts could loop (a loop
// keyword, or a call in tail position, which needs no stack) are left out.
bool may_loop(std::string_view request) {
    for (std::string_view word : {"while", "repeat", "for", "goto"}) {
        if (request.find(word) != std::string_view::npos) return true;
    }
    for (std::size_t at = request.find("return"); at != std::string_view::npos; at = request.find("return", at + 1)) {
        std::size_t k = at + 6;
        // White space, also as the JSON escapes \n, \t and \r.
        while (k < request.size()) {
            if (request[k] == ' ') {
                ++k;
            } else if (request[k] == '\\' && k + 1 < request.size() &&
                       (request[k + 1] == 'n' || request[k + 1] == 't' || request[k + 1] == 'r')) {
                k += 2;
            } else {
                break;
            }
        }
        const std::size_t name = k;
        while (k < request.size() && (identifier_char(request[k]) || request[k] == '.' || request[k] == ':')) ++k;
        if (k > name && k < request.size() && (request[k] == '(' || request[k] == '"' || request[k] == '{')) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace dovu;
    const std::string_view request = fuzz::bytes_of(data, size);
    if (may_loop(request)) return 0;
    const PluginResponse answer = plugin_host::respond(request);
    const std::string text = write_response(answer);
    FUZZ_CHECK(utf8::is_valid(text), "the answer is valid UTF-8");
    auto back = read_plugin_response(text);
    FUZZ_CHECK(back.has_value(), "the program reads the answer");
    FUZZ_CHECK(*back == answer, "the answer reads back equal");
    if (const auto* error = std::get_if<ErrorAnswer>(&answer)) {
        FUZZ_CHECK(!error->text.empty(), "an error answer has a text");
    }
    return 0;
}
