// The frame reader of a sharing connection, as the host reads a guest's two
// frames and as a guest reads the host's reply. The first input byte sets how
// many bytes each read of the stream gives (1 to 256); the rest is the stream.
// A frame is read to its end and no further; a length above the frame's limit
// is refused without reading a byte of its body.
#include <optional>

#include "fuzz/fuzz.hpp"
#include "sharing/support.hpp"
#include "sharing/transport/frames.hpp"

namespace {

using namespace dovu;

// The length prefix at `at`, when four bytes are there.
std::optional<std::uint32_t> length_at(std::string_view bytes, std::size_t at) {
    if (bytes.size() < at + 4) return std::nullopt;
    auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

// After a read that began at `start`: a frame read ends right after its
// body; a refused length reads nothing after its prefix.
void check_consumed(std::string_view bytes, std::size_t start, std::size_t consumed, bool read, std::uint32_t limit) {
    const std::optional<std::uint32_t> length = length_at(bytes, start);
    if (read) {
        FUZZ_CHECK(length && consumed == start + 4 + *length, "a frame is read to its end and no further");
    } else if (length && *length > limit) {
        FUZZ_CHECK(consumed == start + 4, "a refused length reads no byte of the body");
    }
    FUZZ_CHECK(consumed <= bytes.size(), "the reader stays within the stream");
}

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
    check_consumed(bytes, 0, host.consumed(), authentication.has_value(), sharing::kAuthenticationLimit);
    if (authentication) {
        FUZZ_CHECK(authentication->size() <= sharing::kAuthenticationLimit, "the first frame is within its limit");
        const std::size_t start = host.consumed();
        auto request = sharing::read_request_frame(host);
        // A frame whose JSON is no request was still read whole.
        const bool whole = request.has_value() || (length_at(bytes, start) &&
                                                   *length_at(bytes, start) <= sharing::kFrameLimit &&
                                                   host.consumed() == start + 4 + *length_at(bytes, start));
        check_consumed(bytes, start, host.consumed(), whole, sharing::kFrameLimit);
        check_frame_round_trip(
            request, [](test::MemoryStream& s, const Request& r) { return sharing::write_request_frame(s, r); },
            [](test::MemoryStream& s) { return sharing::read_request_frame(s); });
    } else {
        FUZZ_CHECK(utf8::is_valid(authentication.error().one_line()), "error text is valid UTF-8");
    }

    test::MemoryStream guest(bytes, chunk);
    auto reply = sharing::read_reply_frame(guest);
    check_consumed(bytes, 0, guest.consumed(), reply.has_value(), sharing::kFrameLimit);
    check_frame_round_trip(
        reply,
        [](test::MemoryStream& s, const Reply& r) { return sharing::write_reply_frame(s, r); },
        [](test::MemoryStream& s) { return sharing::read_reply_frame(s); });
    return 0;
}
