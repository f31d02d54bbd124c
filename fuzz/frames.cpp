// The frame reader of a sharing connection, as the host reads a guest's two
// frames and as a guest reads the host's reply. The first input byte sets how
// many bytes each read of the stream gives (1 to 256); the rest is the stream.
#include "fuzz/fuzz.hpp"
#include "sharing/support.hpp"
#include "sharing/transport/frames.hpp"

namespace {

using namespace dovu;

// A message read from a frame is written as a frame that reads back equal.
template <class Message, class Write, class Read>
void check_frame_round_trip(const Result<Message>& read, Write write_frame, Read read_frame) {
    if (!read) {
        FUZZ_CHECK(utf8::is_valid(read.error().one_line()), "error text is valid UTF-8");
        return;
    }
    test::MemoryStream out("");
    FUZZ_CHECK(write_frame(out, *read).has_value(), "a message read is written");
    test::MemoryStream back(out.output());
    auto again = read_frame(back);
    FUZZ_CHECK(again && *again == *read, "a written frame reads back equal");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t chunk = std::size_t{data[0]} + 1;
    const std::string bytes(fuzz::bytes_of(data + 1, size - 1));

    test::MemoryStream host(bytes, chunk);
    auto authentication = sharing::read_authentication_frame(host);
    FUZZ_CHECK(host.consumed() <= bytes.size(), "the reader stays within the stream");
    if (authentication) {
        FUZZ_CHECK(authentication->size() <= sharing::kAuthenticationLimit, "the first frame is within its limit");
        check_frame_round_trip(
            sharing::read_request_frame(host),
            [](test::MemoryStream& s, const Request& r) { return sharing::write_request_frame(s, r); },
            [](test::MemoryStream& s) { return sharing::read_request_frame(s); });
    } else {
        FUZZ_CHECK(utf8::is_valid(authentication.error().one_line()), "error text is valid UTF-8");
    }

    test::MemoryStream guest(bytes, chunk);
    check_frame_round_trip(
        sharing::read_reply_frame(guest),
        [](test::MemoryStream& s, const Reply& r) { return sharing::write_reply_frame(s, r); },
        [](test::MemoryStream& s) { return sharing::read_reply_frame(s); });
    return 0;
}
