// A guest's request frame as the host reads it.
#include "fuzz/fuzz.hpp"
#include "records/messages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovu::fuzz::check_round_trip(
        dovu::fuzz::bytes_of(data, size), [](std::string_view bytes) { return dovu::read_request(bytes); },
        [](const dovu::Request& request) { return dovu::write_request(request); });
    return 0;
}
