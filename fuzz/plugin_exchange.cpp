// The records between the program and the plug-in host: the request the host
// reads and the answer the program reads back.
#include "fuzz/fuzz.hpp"
#include "records/plugin_exchange.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace dovu;
    const std::string_view input = fuzz::bytes_of(data, size);
    fuzz::check_round_trip(input, [](std::string_view b) { return read_registration(b); },
                           [](const Registration& v) { return write_registration(v); });
    fuzz::check_round_trip(input, [](std::string_view b) { return read_plugin_response(b); },
                           [](const PluginResponse& v) { return write_response(v); });
    return 0;
}
