// A pasted invitation code, and the invitation records inside it.
#include "fuzz/fuzz.hpp"
#include "records/connection.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace dovu;
    const std::string_view input = fuzz::bytes_of(data, size);
    if (auto parsed = parse_invitation_code(input)) {
        FUZZ_CHECK(parsed->invitation.token.size() == kTokenLength, "an accepted code has a 64-byte token");
        const std::string code = encode_invitation_code(parsed->invitation);
        FUZZ_CHECK(utf8::is_valid(code), "an encoded code is valid UTF-8");
        auto again = parse_invitation_code(code);
        FUZZ_CHECK(again.has_value(), "a code encoded from an accepted one is accepted");
        FUZZ_CHECK(again->invitation == parsed->invitation, "the encoded code holds the same invitation");
        FUZZ_CHECK(again->certificate_der == parsed->certificate_der, "the encoded code holds the same certificate");
    } else {
        FUZZ_CHECK(utf8::is_valid(parsed.error().one_line()), "error text is valid UTF-8");
    }
    fuzz::check_round_trip(input, [](std::string_view b) { return read_invitation(b); },
                           [](const Invitation& v) { return write_invitation(v); });
    fuzz::check_round_trip(input, [](std::string_view b) { return read_authentication(b); },
                           [](const Authentication& v) { return write_authentication(v); });
    fuzz::check_round_trip(input, [](std::string_view b) { return read_host_identity(b); },
                           [](const HostIdentity& v) { return write_host_identity(v); });
    const std::string_view trimmed = trim_unicode_white_space(input);
    FUZZ_CHECK(trimmed.data() >= input.data() && trimmed.data() + trimmed.size() <= input.data() + input.size(),
               "the trimmed text lies within the input");
    return 0;
}
