/*
 * Checks how messages are cut into frames on a byte stream: four length bytes, then a body of that
 * many bytes. In-memory streams hand out prepared input in pieces of a chosen size and at a chosen
 * pace, measured on the stream's own clock. The tests cover the size limits in both directions,
 * broken and short input, the deadlines, the memory used while reading, and a buffer kept from
 * frame to frame. A frame's length is judged before its body is read, and several tests rest on
 * that order.
 */
#include <gtest/gtest.h>

#include <malloc.h>

#include "i18n/i18n.hpp"
#include "sharing/support.hpp"
#include "sharing/transport/frames.hpp"

namespace dovu {
namespace {

using sharing::kAuthenticationLimit;
using sharing::kFrameLimit;
using test::frame_bytes;
using test::MemoryStream;

const std::string kTooLarge = "The shared data exceeds the allowed size.";

// A JSON `Reply` (an Error text) of exactly `size` bytes.
std::string reply_of_size(std::size_t size) {
    // The wrapping takes 12 bytes, 10 in front and 2 behind, so a reply of 100,000 bytes holds
    // 99,988 letters. The size must be at least 12, because the subtraction below is unsigned.
    const std::string head = "{\"Error\":\"";
    const std::string tail = "\"}";
    return head + std::string(size - head.size() - tail.size(), 'a') + tail;
}

TEST(Frames, LimitsAreInclusiveAndRefuseBeforeTheBody) {
    LanguageOverrideScope english(Language::English);
    struct Case {
        const char* name;
        bool authentication;  // the host's first frame, else any later one
        std::uint32_t length;
        bool accepted;
    };
    const Case cases[] = {
        {"frame limit", false, kFrameLimit, true},
        {"one past the frame limit", false, kFrameLimit + 1, false},
        {"largest prefix", false, 0xffffffffu, false},
        {"authentication limit", true, kAuthenticationLimit, true},
        {"one past the authentication limit", true, kAuthenticationLimit + 1, false},
        {"authentication frame of a request's size", true, 4096, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Capping the body at the frame limit avoids building 4 GiB for the largest prefix. The
        // stream still has plenty of bytes after that prefix, so a reader that stops after four
        // does so by choice. The authentication body is only spaces, which is no JSON: that reader
        // checks the length and hands the bytes over unparsed.
        const std::string body = c.authentication ? std::string(c.length, ' ') : reply_of_size(std::min(c.length, kFrameLimit));
        MemoryStream stream(frame_bytes(c.length, body));
        if (c.authentication) {
            auto read = sharing::read_authentication_frame(stream);
            ASSERT_EQ(read.has_value(), c.accepted);
            if (c.accepted) {
                EXPECT_EQ(read->size(), c.length);
            } else {
                EXPECT_EQ(read.error().message(), kTooLarge);
            }
        } else {
            auto read = sharing::read_frame(stream, kFrameLimit);
            ASSERT_EQ(read.has_value(), c.accepted) << (read ? "" : read.error().one_line());
            if (c.accepted) {
                EXPECT_EQ(*read, body);
            } else {
                EXPECT_EQ(read.error().message(), kTooLarge);
            }
        }
        if (!c.accepted) {
            EXPECT_EQ(stream.consumed(), 4u) << "no body byte may be read";
        }
    }
}

TEST(Frames, ShortStreamsAndEmptyBodies) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string error;  // empty: any JSON error
    };
    // The first three streams end before the frame is complete. The other three deliver every
    // announced byte, so their errors must come from the JSON instead. The explicit length 2 is
    // needed because a plain literal would end at its first zero byte.
    const Case cases[] = {
        {"two length bytes", std::string("\0\0", 2), "unexpected end of data"},
        {"nothing at all", "", "unexpected end of data"},
        {"body cut short", frame_bytes(10, "{\"Do"), "unexpected end of data"},
        {"empty body", frame_bytes(0, ""), ""},
        {"trailing characters", frame_bytes("\"Done\"x"), ""},
        {"unknown variant", frame_bytes("\"Later\""), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryStream stream(c.bytes);
        auto read = sharing::read_reply_frame(stream);
        ASSERT_FALSE(read.has_value());
        if (!c.error.empty()) EXPECT_EQ(read.error().message(), c.error);
        else EXPECT_NE(read.error().message(), "unexpected end of data");
    }
    MemoryStream done(frame_bytes("\"Done\""));
    auto read = sharing::read_reply_frame(done);
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(std::holds_alternative<reply::Done>(*read));
}

TEST(Frames, ATimeOutIsKnownByItsKindNotItsText) {
    // Context on top keeps it a time-out; a text that merely reads like one
    // (a peer's, say) is not one.
    const auto wrapped = with_error_context(Status(fail(sharing::timed_out_error())), "Could not read the reply.");
    ASSERT_FALSE(wrapped.has_value());
    EXPECT_EQ(wrapped.error().kind(), ErrorKind::timed_out) << wrapped.error().one_line();
    EXPECT_EQ(Error(sharing::timed_out_error().message()).kind(), ErrorKind::other);
    EXPECT_EQ(sharing::unexpected_end_error().kind(), ErrorKind::other);
}

TEST(Frames, OneDeadlineCoversTheWholeFrame) {
    // One byte every 9 seconds: each read is within a socket time-out, the
    // frame as a whole is not.
    const std::string body = std::string(sharing::kAuthenticationLimit, ' ');
    MemoryStream trickle(frame_bytes(body), 1, std::chrono::seconds(9));
    auto read = sharing::read_authentication_frame(trickle);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind(), ErrorKind::timed_out) << read.error().one_line();
    // One byte arrives per read, so the whole nines that fit into the deadline give the count. The
    // 2 leaves room for the remainder of the division and for a read that ends just past the
    // deadline: with 30 seconds the bound would be 3 + 2 = 5 bytes.
    EXPECT_LE(trickle.consumed(), 2u + std::chrono::seconds(sharing::kAuthenticationFrameDeadline).count() / 9);

    // Without a pace the whole-frame deadline alone decides.
    MemoryStream request_trickle(frame_bytes("\"List\""), 1, std::chrono::seconds(9));
    EXPECT_TRUE(sharing::read_request_frame(request_trickle, sharing::kFrameDeadline, nullptr, sharing::FramePace{})
                    .has_value())
        << "a short frame still arrives in time";
}

TEST(Frames, ARequestFrameFarSlowerThanAnyPeerIsDroppedLongBeforeItsDeadline) {
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    const sharing::FramePace pace = sharing::kRequestFramePace;
    // The bound checked at the end is two graces and one read. This keeps two graces below half
    // the deadline, so that a frame dropped within the bound was not simply stopped by the
    // deadline.
    ASSERT_LT(pace.grace * 4, sharing::kFrameDeadline);
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t chunk;
        milliseconds per_read;
        bool arrives;
    };
    std::string request;
    write_request(Request{request::Search{std::string(200, 'x')}}, request);
    std::string big_body;
    write_request(Request{request::Search{std::string(3 << 20, 'x')}}, big_body);
    // In the first three cases the input is far shorter than announced, so a reader that waited
    // too long would meet the end of the stream and report another kind of error. The silent case
    // rounds the grace up to whole milliseconds and adds one, so that already the first read
    // outlasts it. In the last one, 64 KiB every 250 ms are 256 KiB a second, and 3 MiB take about
    // 12 seconds.
    const Case cases[] = {
        // A 64 MiB announcement trickled a byte every 5 s.
        {"a byte every 5 s", frame_bytes(sharing::kFrameLimit, std::string(64, ' ')), 1, seconds(5), false},
        {"a byte a second", frame_bytes(sharing::kFrameLimit, std::string(64, ' ')), 1, seconds(1), false},
        {"1 KiB a second", frame_bytes(sharing::kFrameLimit, std::string(64 << 10, ' ')), 1024, seconds(1), false},
        {"silent after the proof", frame_bytes(request), 4,
         std::chrono::ceil<milliseconds>(pace.grace) + milliseconds(1), false},
        // A real guest's request, all at once or over a slow link.
        {"a request at once", frame_bytes(request), 1 << 20, milliseconds(0), true},
        {"a byte every 10 ms", frame_bytes(request), 1, milliseconds(10), true},
        {"3 MiB at 256 KiB a second", frame_bytes(big_body), 64 << 10, milliseconds(250), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryStream stream(c.bytes, c.chunk, c.per_read);
        // Time is taken from the stream's clock, the one on which its reads take time.
        const Clock::time_point start = stream.clock().now();
        auto read = sharing::read_request_frame(stream);
        EXPECT_EQ(read.has_value(), c.arrives) << (read ? "" : read.error().one_line());
        if (!c.arrives && !read) {
            EXPECT_EQ(read.error().kind(), ErrorKind::timed_out) << read.error().one_line();
            EXPECT_LE(stream.clock().now() - start, pace.grace * 2 + c.per_read) << "dropped long before its deadline";
        }
    }
}

// Notes the heap in use at every read, to show what a frame's buffer costs.
class HeapWatchingStream final : public sharing::ByteStream {
public:
    // Passes on at most four bytes per read, so that even a short body takes several reads and the
    // heap is looked at several times along the way.
    explicit HeapWatchingStream(std::string input) : inner_(std::move(input), 4) {}
    Result<std::size_t> read_some(char* data, std::size_t size, Clock::time_point deadline) override {
        peak_ = std::max(peak_, heap_in_use());
        return inner_.read_some(data, size, deadline);
    }
    Status write_all(std::string_view bytes) override { return inner_.write_all(bytes); }
    const Clock& clock() const override { return inner_.clock(); }
    static std::size_t heap_in_use() {
        // Large blocks are mapped separately and counted in hblkhd, not in uordblks. Without
        // adding the two, a buffer of 64 MiB could go unnoticed.
        const struct mallinfo2 info = mallinfo2();
        return info.uordblks + info.hblkhd;
    }
    std::size_t peak() const { return peak_; }

private:
    MemoryStream inner_;
    std::size_t peak_ = 0;
};

TEST(Frames, BufferGrowsWithTheBytesThatArrive) {
#ifdef DOVU_SANITIZED
    GTEST_SKIP() << "the sanitizer's allocator does not report through mallinfo2";
#endif
    // A 64 MiB prefix followed by a few bytes and the end of the stream.
    HeapWatchingStream stream(frame_bytes(kFrameLimit, "{\"Error\":\"abc"));
    // Taken after the stream has been built, so its own input is not charged to the reader.
    const std::size_t before = HeapWatchingStream::heap_in_use();
    auto read = sharing::read_reply_frame(stream);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message(), "unexpected end of data");
    // Only 13 bytes of the body arrive. A buffer made at once for the announced 64 MiB would go
    // far beyond the 4 MiB allowed here.
    EXPECT_LT(stream.peak(), before + (std::size_t{4} << 20));
}

// One buffer read into frame after frame, as a guest keeps it for its
// syncs: each read leaves exactly that frame's bytes, whatever came before,
// and the room once made is used again rather than made anew.
TEST(Frames, AKeptBufferHoldsOnlyTheFrameJustRead) {
    const std::string longer = reply_of_size(100'000);
    const std::string shorter = "{\"Error\":\"b\"}";
    struct Step {
        const char* name;
        std::string bytes;
        bool read;
        std::string expected;  // the buffer afterwards
    };
    // The order matters, as each step starts with what the one before left in the buffer. After
    // 30,000 of 50,000 bytes the buffer must be empty, not partly filled. An empty frame leaves it
    // empty too, so only the returned result tells a failure from a frame without a body.
    const Step steps[] = {
        {"a long frame", frame_bytes(longer), true, longer},
        {"a shorter one after it", frame_bytes(shorter), true, shorter},
        {"one of the same length with other bytes", frame_bytes("{\"Error\":\"c\"}"), true, "{\"Error\":\"c\"}"},
        {"a frame cut short", frame_bytes(50'000, longer.substr(0, 30'000)), false, ""},
        {"an oversized length", frame_bytes(kFrameLimit + 1, "x"), false, ""},
        {"an empty frame", frame_bytes(0, ""), true, ""},
        {"the long frame again", frame_bytes(longer), true, longer},
    };
    std::string buffer;
    std::size_t room = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        MemoryStream stream(step.bytes, 7'000);
        auto read = sharing::read_frame_into(stream, kFrameLimit, buffer);
        EXPECT_EQ(read.has_value(), step.read);
        EXPECT_EQ(buffer, step.expected);
        // The first step only records the capacity. From then on it must stay the same, also after
        // failed reads, which may clear the contents but not give up the memory.
        if (room != 0) {
            EXPECT_EQ(buffer.capacity(), room) << "the room made for the long frame is used again";
        }
        room = std::max(room, buffer.capacity());
    }
}

TEST(Frames, WritingStopsAtTheLimitWithNothingSent) {
    LanguageOverrideScope english(Language::English);
    for (std::size_t size : {std::size_t{kFrameLimit}, std::size_t{kFrameLimit} + 1}) {
        MemoryStream stream("");
        std::string frame = sharing::begin_frame();
        // The body is appended to what begin_frame returned, and finish_frame then checks the size
        // and sends. The limit applies to the body alone: at exactly the limit, four bytes more
        // than that go out.
        frame += reply_of_size(size);
        auto written = sharing::finish_frame(stream, frame);
        if (size == kFrameLimit) {
            ASSERT_TRUE(written.has_value());
            EXPECT_EQ(stream.output().size(), size + 4);
            // 64 MiB is 0x04000000, so the length is written with its highest byte first; the
            // other order would put the 4 last.
            EXPECT_EQ(stream.output().substr(0, 4), std::string("\x04\x00\x00\x00", 4));
        } else {
            ASSERT_FALSE(written.has_value());
            EXPECT_EQ(written.error().message(), "The shared data exceeds the size limit for one request.");
            EXPECT_TRUE(stream.output().empty());
        }
    }
}

TEST(Frames, MessagesRoundTrip) {
    MemoryStream out("");
    ASSERT_TRUE(sharing::write_token_frame(out, "tok\"en").has_value());
    ASSERT_TRUE(sharing::write_request_frame(out, Request{request::Search{"ü"}}).has_value());
    ASSERT_TRUE(sharing::write_reply_frame(out, Reply{reply::Saved{"abc"}}).has_value());
    // All three frames are read back from one stream in the order of writing, so each reader must
    // stop exactly at the end of its frame. The "ü" takes two bytes, and a length counted in
    // characters would put the reply after it out of step.
    MemoryStream in(out.output());
    auto token = sharing::read_authentication_frame(in);
    ASSERT_TRUE(token.has_value());
    // The token comes back as the JSON text that was sent, with its quotes and the escape still in
    // place, whereas the request and the reply are parsed into their types.
    EXPECT_EQ(*token, "\"tok\\\"en\"");
    auto request = sharing::read_request_frame(in);
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(std::get<request::Search>(*request).text, "ü");
    auto reply = sharing::read_reply_frame(in);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(std::get<reply::Saved>(*reply).revision, "abc");
}

}  // namespace
}  // namespace dovu
