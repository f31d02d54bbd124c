#pragma once
// The room a guest keeps for the replies of its periodic sync. A sync's
// reply carries the share's whole listing (megabytes for a large share)
// about once a second; read into a buffer made afresh each time, every sync
// would pay for new pages and for growing the buffer piece by piece. The
// buffer is kept instead and lent to one exchange at a time.

#include <cstddef>
#include <mutex>
#include <string>

namespace dovu::sharing {

class ReplyBuffer {
public:
    ReplyBuffer() = default;
    ReplyBuffer(const ReplyBuffer&) = delete;
    ReplyBuffer& operator=(const ReplyBuffer&) = delete;

    // The buffer for one exchange, empty when lent. A sync that overlaps
    // another (an abandoned one still running) gets a buffer of its own
    // rather than waiting; so does a lease without a kept buffer. When the
    // lease ends the bytes are dropped; the room stays unless it is far
    // larger than the last reply needed (the share became much smaller).
    class Lease {
    public:
        explicit Lease(ReplyBuffer* kept);
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        std::string& bytes() { return *bytes_; }

    private:
        std::unique_lock<std::mutex> lock_;
        std::string own_;
        std::string* bytes_;
    };

    // The room kept now (tests).
    std::size_t room() const;

private:
    mutable std::mutex mutex_;
    std::string bytes_;
};

}  // namespace dovu::sharing
