// The frame reader of a sharing connection, as the host reads a guest's two
// frames and as a guest reads the host's reply. The first input byte sets how
// many bytes each read of the stream gives (1 to 256); the rest is the stream.
#include "fuzz/fuzz.hpp"
#include "sharing/support.hpp"
#include "sharing/transport/frames.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace dovu;
    if (size == 0) return 0;
    const std::size_t chunk = std::size_t{data[0]} + 1;
    const std::string bytes(fuzz::bytes_of(data + 1, size - 1));

    {
        test::MemoryStream host(bytes, chunk);
        auto authentication = sharing::read_authentication_frame(host);
        FUZZ_CHECK(host.consumed() <= bytes.size(), "the reader stays within the stream");
        if (authentication) {
            FUZZ_CHECK(authentication->size() <= sharing::kAuthenticationLimit, "the first frame is within its limit");
            auto request = sharing::read_request_frame(host);
            if (request) {
                test::MemoryStream out("");
                FUZZ_CHECK(sharing::write_request_frame(out, *request).has_value(), "a request read is written");
                test::MemoryStream back(out.output());
                auto again = sharing::read_request_frame(back);
                FUZZ_CHECK(again && *again == *request, "a written request frame reads back equal");
            } else {
                FUZZ_CHECK(utf8::is_valid(request.error().one_line()), "error text is valid UTF-8");
            }
        } else {
            FUZZ_CHECK(utf8::is_valid(authentication.error().one_line()), "error text is valid UTF-8");
        }
    }
    {
        test::MemoryStream guest(bytes, chunk);
        auto reply = sharing::read_reply_frame(guest);
        if (reply) {
            test::MemoryStream out("");
            FUZZ_CHECK(sharing::write_reply_frame(out, *reply).has_value(), "a reply read is written");
            test::MemoryStream back(out.output());
            auto again = sharing::read_reply_frame(back);
            FUZZ_CHECK(again && *again == *reply, "a written reply frame reads back equal");
        } else {
            FUZZ_CHECK(utf8::is_valid(reply.error().one_line()), "error text is valid UTF-8");
        }
    }
    return 0;
}
