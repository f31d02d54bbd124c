#pragma once
// Frames: a 4-byte big-endian length and that many bytes of compact JSON.
// Every sharing message travels as one frame over a byte stream (a TLS
// stream in the program, a memory stream in tests).
//
// A frame's memory grows with the bytes that actually arrive, never on the
// word of the length prefix alone, and one deadline covers the whole frame
// (length and body), so a peer that trickles bytes cannot hold a connection
// for longer than that.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "clock/clock.hpp"
#include "error/error.hpp"
#include "records/connection.hpp"
#include "records/messages.hpp"

namespace dovu::sharing {

inline constexpr std::uint32_t kFrameLimit = 67'108'864;     // 64 MiB, every frame but the host's first
inline constexpr std::uint32_t kAuthenticationLimit = 1'024;  // the host's first frame
inline constexpr std::uint32_t kMappedFrameBytes = 1 << 20;
// Time for one whole frame to arrive once its reading has begun. The host's
// first read also drives the TLS handshake, so the first deadline covers the
// handshake too: a peer that has not proven itself holds a connection for a
// few seconds at most.
inline constexpr std::chrono::seconds kAuthenticationFrameDeadline{5};
// The read time-out bounds each read only: a peer that sends a byte every
// few seconds would hold a connection, its thread and its buffer for good.
// This bounds the whole frame instead. 120 s lets the largest frame (64 MiB)
// through a link of about 4.5 Mbit/s, and every ordinary frame through far
// slower ones.
inline constexpr std::chrono::seconds kFrameDeadline{120};

// The least pace at which a request frame keeps arriving: after `grace`, at
// least `bytes_per_second` on average since its reading began. A guest
// writes its request at once and whole, so even a slow link (a few hundred
// kbit/s) keeps far ahead of it; a peer that announces a large frame and
// trickles it is dropped within seconds instead of holding its connection
// for the whole frame deadline. A rate of 0 sets no pace.
struct FramePace {
    Clock::duration grace{};
    std::uint32_t bytes_per_second = 0;
};
inline constexpr FramePace kRequestFramePace{std::chrono::seconds(5), 16 * 1024};

// A blocking byte stream with a clock.
class ByteStream {
public:
    virtual ~ByteStream() = default;
    // Reads 1 to `size` bytes; 0 when the peer ended the stream. A read that
    // waits past `deadline` (or past the stream's own read time-out) fails
    // with a time-out error.
    virtual Result<std::size_t> read_some(char* data, std::size_t size, Clock::time_point deadline) = 0;
    // Writes every byte (and pushes it to the peer).
    virtual Status write_all(std::string_view bytes) = 0;
    virtual const Clock& clock() const = 0;
};

// The errors of the stream layer; a read's time-out is of the kind
// `ErrorKind::timed_out`.
Error timed_out_error();
Error unexpected_end_error();

// Reads one frame's JSON bytes. A length above `limit` fails with the
// translated "transport.the_shared_data_exceeds_the_allowed_size" before any
// byte of the body is read.
Result<std::string> read_frame(ByteStream& stream, std::uint32_t limit, Clock::duration deadline = kFrameDeadline);
// The same into `body`, whose room is used first: a reader that keeps its
// buffer between frames of about the same size neither allocates nor grows
// it again. Beyond that room the buffer grows as bytes arrive. Once read,
// `body` holds exactly the frame's bytes; after a failure it is empty (its
// room kept), so nothing of an earlier frame can be taken for this one.
Status read_frame_into(ByteStream& stream, std::uint32_t limit, std::string& body,
                       Clock::duration deadline = kFrameDeadline);

// A buffer for one frame: four bytes of room for the length, then the JSON
// the caller appends.
std::string begin_frame();
// Fills in the length of the frame that starts at `start` of `frames` (its
// JSON runs to the end). JSON above the frame limit fails with the
// translated "transport.the_shared_data_exceeds_the_size_limit_for".
Status seal_frame(std::string& frames, std::size_t start = 0);
// Seals the frame and writes it; when sealing fails nothing at all is
// written.
Status finish_frame(ByteStream& stream, std::string& frame);
// Appends one more frame's length room to `frames` and returns where that
// frame starts.
std::size_t begin_next_frame(std::string& frames);

// The messages of one exchange (the deadlines can be shortened for tests).
// host, first frame, raw JSON
Result<std::string> read_authentication_frame(ByteStream& stream,
                                              Clock::duration deadline = kAuthenticationFrameDeadline);
// host; `frame_bytes`, when given, gets the frame's length once it is known.
// A body of `kMappedFrameBytes` or more is read into memory of its own, which
// goes back to the system as soon as the request is read.
// The frame must also keep `pace`; falling behind it is a time-out.
Result<Request> read_request_frame(ByteStream& stream, Clock::duration deadline = kFrameDeadline,
                                   std::size_t* frame_bytes = nullptr, FramePace pace = kRequestFramePace);
Status write_reply_frame(ByteStream& stream, const Reply& reply);    // host; the caller then ends TLS
Status write_authentication_frame(ByteStream& stream, const Authentication& authentication);  // guest, "dovu2"
Status write_token_frame(ByteStream& stream, std::string_view token);                         // guest, "dovu1"
Status write_request_frame(ByteStream& stream, const Request& request);                       // guest
// The request's whole frame (length and JSON), ready to be written; a
// request above the frame limit fails as `seal_frame` does.
Result<std::string> request_frame(const Request& request);
Result<Reply> read_reply_frame(ByteStream& stream, Clock::duration deadline = kFrameDeadline);  // guest

}  // namespace dovu::sharing
