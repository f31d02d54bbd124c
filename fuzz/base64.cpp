// Both strict base64 decoders: what one accepts is exactly what its encoder
// makes, and every byte string comes back from its encoding.
#include "fuzz/fuzz.hpp"
#include "records/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace dovu;
    const std::string_view input = fuzz::bytes_of(data, size);
    if (auto decoded = decode_base64url(input)) {
        FUZZ_CHECK(encode_base64url(*decoded) == input, "an accepted URL-safe text is its bytes' encoding");
    } else {
        FUZZ_CHECK(utf8::is_valid(decoded.error().one_line()), "error text is valid UTF-8");
    }
    if (auto decoded = decode_base64(input)) {
        FUZZ_CHECK(encode_base64(*decoded) == input, "an accepted standard text is its bytes' encoding");
    } else {
        FUZZ_CHECK(utf8::is_valid(decoded.error().one_line()), "error text is valid UTF-8");
    }
    auto url = decode_base64url(encode_base64url(input));
    FUZZ_CHECK(url && *url == input, "URL-safe encoding decodes to the bytes");
    auto standard = decode_base64(encode_base64(input));
    FUZZ_CHECK(standard && *standard == input, "standard encoding decodes to the bytes");
    return 0;
}
