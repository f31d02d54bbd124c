// The host's reply frame as a guest reads it.
#include "fuzz/fuzz.hpp"
#include "records/messages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovu::fuzz::check_round_trip(
        dovu::fuzz::bytes_of(data, size), [](std::string_view bytes) { return dovu::read_reply(bytes); },
        [](const dovu::Reply& reply) { return dovu::write_reply(reply); });
    return 0;
}
