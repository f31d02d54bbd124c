#pragma once
// What the host's connection threads and its UI thread share: the host token
// (an immutable text object behind a read/write lock), the bounded request
// queue (many senders that never wait, one receiver that never waits) and the
// one-place reply channel of each request.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "clock/clock.hpp"
#include "i18n/i18n.hpp"
#include "error/error.hpp"
#include "json/uuid.hpp"
#include "records/messages.hpp"
#include "records/sharing_records.hpp"

namespace dovu::sharing {

// The current host token. Renewal replaces the object, so a request checked
// against an older one is told apart by identity, not by its text.
using HostToken = std::shared_ptr<const std::string>;

class HostTokenLock {
public:
    explicit HostTokenLock(std::string token) : current_(std::make_shared<const std::string>(std::move(token))) {}
    // A reference to the current object (the read side, held only to copy it).
    HostToken current() const {
        std::shared_lock lock(mutex_);
        return current_;
    }
    // Whether `token` is the very object in force now.
    bool is_current(const HostToken& token) const {
        std::shared_lock lock(mutex_);
        return token == current_;
    }
    // Puts a new object in place (the write side, held only for the swap).
    void replace(std::string token) {
        auto next = std::make_shared<const std::string>(std::move(token));
        std::unique_lock lock(mutex_);
        current_.swap(next);
    }

private:
    mutable std::shared_mutex mutex_;
    HostToken current_;
};

// ---- Reply channel ---------------------------------------------------------------

// A reply on its way to the guest. A `Directory` or `Snapshot` reply may
// leave its directory empty and give the host's kept listing instead: its
// bytes are then written where the directory goes, as they are.
struct HostReply {
    HostReply() = default;
    HostReply(Reply reply) : reply(std::move(reply)) {}  // NOLINT: implicit on purpose, most replies are plain
    HostReply(Reply reply, std::shared_ptr<const std::string> listing)
        : reply(std::move(reply)), listing(std::move(listing)) {}

    Reply reply;
    std::shared_ptr<const std::string> listing;
};

// A reply's frame in three parts, to be written one after the other: the
// length and the JSON before the kept listing, the listing (none for a
// plain reply), and the JSON after it. Nothing of the listing is copied.
struct ReplyFrame {
    std::string head;
    std::shared_ptr<const std::string> listing;
    std::string tail;

    std::size_t json_size() const { return head.size() - 4 + (listing ? listing->size() : 0) + tail.size(); }
};
// The frame of `reply`: the same bytes as the reply written whole with the
// listing's directory in it. A reply above the frame limit fails as
// `seal_frame` does.
Result<ReplyFrame> reply_frame(const HostReply& reply);

namespace detail {
struct ReplySlot {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<HostReply> reply;
    bool sender_gone = false;
    bool receiver_gone = false;
};
}  // namespace detail

// The sending end, carried by the request to the UI thread. Dropping it
// unsent tells the waiting connection thread that no reply will come.
class ReplySender {
public:
    ReplySender() = default;
    explicit ReplySender(std::shared_ptr<detail::ReplySlot> slot) : slot_(std::move(slot)) {}
    ReplySender(ReplySender&&) noexcept = default;
    ReplySender& operator=(ReplySender&& other) noexcept;
    ~ReplySender();

    // Hands over the one reply without waiting; false when the connection
    // thread has given up (the reply is dropped) or a reply was sent before.
    bool send(HostReply reply);

private:
    void release();
    std::shared_ptr<detail::ReplySlot> slot_;
};

class ReplyReceiver {
public:
    explicit ReplyReceiver(std::shared_ptr<detail::ReplySlot> slot) : slot_(std::move(slot)) {}
    ReplyReceiver(ReplyReceiver&&) noexcept = default;
    ~ReplyReceiver();

    // The reply, or none when `wait` passes on `clock` first or the sending
    // end was dropped without a reply.
    std::optional<HostReply> wait(const Clock& clock, std::chrono::milliseconds wait);

private:
    std::shared_ptr<detail::ReplySlot> slot_;
};

struct ReplyChannel {
    ReplySender sender;
    ReplyReceiver receiver;
};
ReplyChannel make_reply_channel();

// ---- Request queue -----------------------------------------------------------------

// One authenticated guest request on its way to the UI thread.
struct PendingRequest {
    Request request;
    std::string fingerprint;
    HostToken token;  // the object this connection was checked against
    Language language = Language::English;
    ReplySender reply;
};

inline constexpr std::size_t kRequestQueueCapacity = 8;

class RequestQueue {
public:
    explicit RequestQueue(std::size_t capacity = kRequestQueueCapacity) : capacity_(capacity) {}

    // Adds the request without waiting. When the queue is full or closed the
    // request is dropped (with its reply channel) and false is returned.
    // After a request was added the wake-up, when one is set, is called
    // (under the queue's lock: it must only post, never wait or take from
    // this queue).
    bool offer(PendingRequest request);
    // What tells the receiving thread that a request waits, so that it need
    // not wait for its next poll. `close` removes it: once `close` returned
    // it is never called again.
    void set_wakeup(std::function<void()> wakeup);
    // The oldest request, without waiting.
    std::optional<PendingRequest> take();
    // Refuses every later offer and drops the requests still waiting, so
    // their connection threads stop waiting at once.
    void close();
    bool closed() const;
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::deque<PendingRequest> items_;
    std::function<void()> wakeup_;
    std::size_t capacity_;
    bool closed_ = false;
};

// ---- Member standings ---------------------------------------------------------

// Which member each registered device belongs to and that member's status,
// as the UI thread last read them from the collaboration store: connection
// threads look a proven device up here before they read its request, to
// close a blocked member's connection at once and to share the request
// places fairly between members.
class MemberStandings {
public:
    struct Standing {
        Uuid member;
        MemberStatus status = MemberStatus::Pending;
    };
    using ByFingerprint = std::unordered_map<std::string, Standing>;

    void replace(ByFingerprint standings);
    // None for a device no member has yet.
    std::optional<Standing> find(std::string_view fingerprint) const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const ByFingerprint> standings_ = std::make_shared<const ByFingerprint>();
};

}  // namespace dovu::sharing
