// A pasted invitation code, and the invitation records inside it. A code
// accepted is at most 4096 bytes once trimmed; a longer one is refused before
// anything else is looked at (the input padded past the limit with a code's
// own characters must be refused too).
#include "fuzz/fuzz.hpp"
#include "i18n/i18n.hpp"
#include "records/connection.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace dovu;
    const std::string_view input = fuzz::bytes_of(data, size);
    const std::string_view trimmed_code = trim_unicode_white_space(input);
    if (auto parsed = parse_invitation_code(input)) {
        FUZZ_CHECK(trimmed_code.size() <= kMaxInvitationCodeBytes, "an accepted code is at most 4096 bytes");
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
    if (!trimmed_code.empty() && trimmed_code.size() <= kMaxInvitationCodeBytes) {
        // The same code made longer than the limit (base64 text after it) is refused as too long.
        std::string longer(trimmed_code);
        longer.append(kMaxInvitationCodeBytes + 1 - longer.size(), 'A');
        auto refused = parse_invitation_code(longer);
        FUZZ_CHECK(!refused, "a code above 4096 bytes is refused");
        LanguageOverrideScope english(Language::English);
        FUZZ_CHECK(parse_invitation_code(longer).error().message() ==
                       translate("transport.the_invitation_code_is_too_long"),
                   "a code above 4096 bytes is refused as too long");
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
