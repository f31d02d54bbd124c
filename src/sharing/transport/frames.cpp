#include "sharing/transport/frames.hpp"

#include <sys/mman.h>

#include <algorithm>

#include "i18n/i18n.hpp"
#include "json/json.hpp"
#include "platform/files.hpp"

namespace dovu::sharing {
namespace {

constexpr std::string_view kTimedOut = "the connection timed out";
constexpr std::size_t kFirstChunk = 16 * 1024;

// When a frame's reading must end: the whole frame's deadline, and when a
// pace is set, the moment the bytes read so far fall behind it.
class FrameDeadline {
public:
    FrameDeadline(Clock::time_point start, Clock::duration whole, FramePace pace = {})
        : whole_(start + whole), paced_from_(start + pace.grace), rate_(pace.bytes_per_second) {}
    // The deadline of the next read once `have` bytes of the frame (its
    // length included) are in.
    Clock::time_point after(std::size_t have) const {
        if (rate_ == 0) return whole_;
        const auto earned = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(have) / rate_));
        return std::min(whole_, paced_from_ + earned);
    }

private:
    Clock::time_point whole_;
    Clock::time_point paced_from_;
    std::uint32_t rate_;
};

// `size` bytes, of which `before` of the frame came earlier.
Status read_exact(ByteStream& stream, char* data, std::size_t size, const FrameDeadline& deadline,
                  std::size_t before = 0) {
    std::size_t have = 0;
    while (have < size) {
        auto n = stream.read_some(data + have, size - have, deadline.after(before + have));
        DOVU_TRY(n);
        if (*n == 0) return fail(unexpected_end_error());
        have += *n;
    }
    return {};
}

}  // namespace

Error timed_out_error() { return Error(std::string(kTimedOut), ErrorKind::timed_out); }
Error unexpected_end_error() { return Error("unexpected end of data"); }

Result<std::string> read_frame(ByteStream& stream, std::uint32_t limit, Clock::duration deadline_after) {
    std::string body;
    DOVU_TRY(read_frame_into(stream, limit, body, deadline_after));
    return body;
}

namespace {

// The frame's length, once its four bytes are in and it is within `limit`.
Result<std::uint32_t> read_length(ByteStream& stream, std::uint32_t limit, const FrameDeadline& deadline) {
    unsigned char header[4];
    DOVU_TRY(read_exact(stream, reinterpret_cast<char*>(header), 4, deadline));
    const std::uint32_t length = (std::uint32_t(header[0]) << 24) | (std::uint32_t(header[1]) << 16) |
                                 (std::uint32_t(header[2]) << 8) | std::uint32_t(header[3]);
    if (length > limit) return fail(std::string(translate("transport.the_shared_data_exceeds_the_allowed_size")));
    return length;
}

// The body of `length` bytes into `body` (see read_frame_into).
Status read_grown_body(ByteStream& stream, std::uint32_t length, std::string& body, const FrameDeadline& deadline) {
    // The room the buffer has is taken at once; past it the buffer doubles
    // as bytes arrive, so a peer that announces much and sends little costs
    // at most twice what it sent.
    std::size_t have = 0;
    while (have < length) {
        if (have == body.size()) {
            const std::size_t target = std::min<std::size_t>(length, std::max({kFirstChunk, have * 2, body.capacity()}));
            if (target > body.capacity()) {
                // Exactly the room wanted: the string's own growth would
                // double the room of a kept buffer for a frame a few bytes
                // longer than the last.
                std::string grown;
                grown.reserve(target);
                grown.append(body);
                body.swap(grown);
            }
            // Grown without filling: every byte is read into before it counts.
            body.resize_and_overwrite(target, [](char*, std::size_t size) { return size; });
        }
        auto n = stream.read_some(body.data() + have, body.size() - have, deadline.after(4 + have));
        DOVU_TRY(n);
        if (*n == 0) return fail(unexpected_end_error());
        have += *n;
    }
    body.resize(length);
    return {};
}

Status read_body(ByteStream& stream, std::uint32_t limit, std::string& body, Clock::duration deadline_after) {
    const FrameDeadline deadline(stream.clock().now(), deadline_after);
    auto length = read_length(stream, limit, deadline);
    DOVU_TRY(length);
    return read_grown_body(stream, *length, body, deadline);
}

}  // namespace

Status read_frame_into(ByteStream& stream, std::uint32_t limit, std::string& body, Clock::duration deadline_after) {
    body.clear();
    Status read = read_body(stream, limit, body, deadline_after);
    if (!read) body.clear();
    return read;
}

std::string begin_frame() {
    std::string frame(4, '\0');
    frame.reserve(128);
    return frame;
}

Status seal_frame(std::string& frames, std::size_t start) {
    const std::size_t length = frames.size() - start - 4;
    if (length > kFrameLimit) {
        return fail(std::string(translate("transport.the_shared_data_exceeds_the_size_limit_for")));
    }
    frames[start] = static_cast<char>((length >> 24) & 0xff);
    frames[start + 1] = static_cast<char>((length >> 16) & 0xff);
    frames[start + 2] = static_cast<char>((length >> 8) & 0xff);
    frames[start + 3] = static_cast<char>(length & 0xff);
    return {};
}

Status finish_frame(ByteStream& stream, std::string& frame) {
    DOVU_TRY(seal_frame(frame));
    return stream.write_all(frame);
}

std::size_t begin_next_frame(std::string& frames) {
    const std::size_t start = frames.size();
    frames.append(4, '\0');
    return start;
}

Result<std::string> read_authentication_frame(ByteStream& stream, Clock::duration deadline) {
    return read_frame(stream, kAuthenticationLimit, deadline);
}

namespace {

// A large frame's body in an anonymous mapping of its own, made at the
// announced length: the system gives it pages only as bytes are written into
// them, so a peer that announces much and sends little costs what it sent,
// and every page goes back to the system with the buffer. (From the
// allocator's heaps, a buffer of some megabytes stays with the thread that
// read it once it is freed.)
class MappedBody {
public:
    explicit MappedBody(std::size_t size) : size_(size) {
        void* at = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (at != MAP_FAILED) data_ = static_cast<char*>(at);
    }
    ~MappedBody() {
        if (data_ != nullptr) ::munmap(data_, size_);
    }
    MappedBody(const MappedBody&) = delete;
    MappedBody& operator=(const MappedBody&) = delete;
    char* data() const { return data_; }

private:
    char* data_ = nullptr;
    std::size_t size_;
};

}  // namespace

Result<Request> read_request_frame(ByteStream& stream, Clock::duration deadline_after, std::size_t* frame_bytes,
                                   FramePace pace) {
    const FrameDeadline deadline(stream.clock().now(), deadline_after, pace);
    auto length = read_length(stream, kFrameLimit, deadline);
    DOVU_TRY(length);
    if (frame_bytes != nullptr) *frame_bytes = *length;
    if (*length < kMappedFrameBytes) {
        std::string body;
        DOVU_TRY(read_grown_body(stream, *length, body, deadline));
        return read_request(body);
    }
    MappedBody body(*length);
    if (body.data() == nullptr) return fail(platform::system_error("mmap", errno));
    DOVU_TRY(read_exact(stream, body.data(), *length, deadline, 4));
    return read_request(std::string_view(body.data(), *length));
}

Status write_reply_frame(ByteStream& stream, const Reply& reply) {
    std::string frame = begin_frame();
    write_reply(reply, frame);
    return finish_frame(stream, frame);
}

Status write_authentication_frame(ByteStream& stream, const Authentication& authentication) {
    std::string frame = begin_frame();
    frame += write_authentication(authentication);
    return finish_frame(stream, frame);
}

Status write_token_frame(ByteStream& stream, std::string_view token) {
    std::string frame = begin_frame();
    frame += json::to_json_string(std::string(token));
    return finish_frame(stream, frame);
}

Status write_request_frame(ByteStream& stream, const Request& request) {
    std::string frame = begin_frame();
    write_request(request, frame);
    return finish_frame(stream, frame);
}

Result<std::string> request_frame(const Request& request) {
    std::string frame = begin_frame();
    write_request(request, frame);
    DOVU_TRY(seal_frame(frame));
    return frame;
}

Result<Reply> read_reply_frame(ByteStream& stream, Clock::duration deadline) {
    auto bytes = read_frame(stream, kFrameLimit, deadline);
    DOVU_TRY(bytes);
    return read_reply(*bytes);
}

}  // namespace dovu::sharing
