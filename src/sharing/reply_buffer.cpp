#include "sharing/reply_buffer.hpp"

namespace dovu::sharing {

namespace {

// Room kept past a reply only while the reply used at least this share of
// it, or while it is small anyway.
constexpr std::size_t kKeptRoomFactor = 4;
constexpr std::size_t kAlwaysKept = 1 << 20;

}  // namespace

ReplyBuffer::Lease::Lease(ReplyBuffer* kept) : bytes_(&own_) {
    if (kept == nullptr) return;
    std::unique_lock lock(kept->mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    lock_ = std::move(lock);
    bytes_ = &kept->bytes_;
    bytes_->clear();
}

ReplyBuffer::Lease::~Lease() {
    std::string& bytes = *bytes_;
    if (bytes.capacity() > kAlwaysKept && bytes.size() * kKeptRoomFactor < bytes.capacity()) {
        std::string().swap(bytes);
    } else {
        bytes.clear();
    }
}

std::size_t ReplyBuffer::room() const {
    std::lock_guard lock(mutex_);
    return bytes_.capacity();
}

}  // namespace dovu::sharing
