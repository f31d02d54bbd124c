/*
 * Carries a guest's request from a connection thread to the UI thread and the reply back. The
 * connection thread offers a PendingRequest holding the sending end of a reply channel and waits
 * on the receiving end; the UI thread takes it and sends one reply. Both ends share one slot,
 * whose flags tell each side that the other has gone, so dropping a request anywhere ends the
 * wait. reply_frame then lays the reply out for writing, with a kept listing spliced in uncopied.
 * MemberStandings is separate: a table replaced whole and read through a shared pointer.
 */
#include "sharing/host_channels.hpp"

#include <algorithm>

#include "i18n/i18n.hpp"
#include "sharing/transport/frames.hpp"

namespace dovu::sharing {
namespace {

// The JSON that comes before a listing reply's directory.
constexpr std::string_view kDirectoryHead = "{\"Directory\":";
// Both heads must match, byte for byte, what write_reply produces. reply_frame compares them and
// fails on a difference, so a change to the codec's keys or their order needs a change here.
constexpr std::string_view kSnapshotHead = "{\"Snapshot\":{\"directory\":";

// A wait on the condition is sliced so that a clock other than the system's
// (a test's) is read again now and then; a reply still wakes it at once.
constexpr std::chrono::milliseconds kWaitSlice{50};

}  // namespace

// The old slot is released first, so a thread waiting on it learns that no reply will come.
ReplySender& ReplySender::operator=(ReplySender&& other) noexcept {
    if (this != &other) {
        release();
        slot_ = std::move(other.slot_);
    }
    return *this;
}

ReplySender::~ReplySender() { release(); }

void ReplySender::release() {
    if (!slot_) return;
    {
        // The flag is set under the lock so that a receiver between its check and its wait cannot
        // miss the notification.
        std::lock_guard lock(slot_->mutex);
        slot_->sender_gone = true;
    }
    slot_->ready.notify_all();
    slot_.reset();
}

bool ReplySender::send(HostReply reply) {
    if (!slot_) return false;
    bool taken = false;
    {
        std::lock_guard lock(slot_->mutex);
        if (!slot_->receiver_gone && !slot_->reply && !slot_->sender_gone) {
            slot_->reply = std::move(reply);
            taken = true;
        }
    }
    // Needed on both outcomes: it wakes the receiver, which send itself does not do, and clears
    // slot_, so a second send returns false.
    release();
    return taken;
}

ReplyReceiver::~ReplyReceiver() {
    if (!slot_) return;
    std::lock_guard lock(slot_->mutex);
    slot_->receiver_gone = true;
    slot_->reply.reset();
}

std::optional<HostReply> ReplyReceiver::wait(const Clock& clock, std::chrono::milliseconds wait) {
    const Clock::time_point deadline = clock.now() + wait;
    std::unique_lock lock(slot_->mutex);
    for (;;) {
        // Checked before sender_gone, because a successful send sets both; the other order would
        // lose the reply.
        if (slot_->reply) {
            std::optional<HostReply> out = std::move(slot_->reply);
            slot_->reply.reset();
            slot_->receiver_gone = true;
            return out;
        }
        if (slot_->sender_gone) break;
        const Clock::time_point now = clock.now();
        if (now >= deadline) break;
        // Rounded up so that a remainder under a millisecond does not become a zero wait and a
        // busy loop. With 120 ms left, the waits are at most 50, 50 and 20 ms.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        slot_->ready.wait_for(lock, std::min(left, kWaitSlice));
    }
    // Makes a send that comes after the timeout return false instead of leaving a reply nobody
    // reads.
    slot_->receiver_gone = true;
    return std::nullopt;
}

ReplyChannel make_reply_channel() {
    auto slot = std::make_shared<detail::ReplySlot>();
    return ReplyChannel{ReplySender(slot), ReplyReceiver(slot)};
}

bool RequestQueue::offer(PendingRequest request) {
    std::unique_lock lock(mutex_);
    if (closed_ || items_.size() >= capacity_) {
        lock.unlock();
        return false;  // `request` and its sending end are dropped here
    }
    items_.push_back(std::move(request));
    // Called under the lock, so once close has held that lock no call can still be running.
    if (wakeup_) wakeup_();
    return true;
}

// Requests already queued do not trigger the new wake-up; the receiver has to take those on its
// own. After close the call has no effect.
void RequestQueue::set_wakeup(std::function<void()> wakeup) {
    std::lock_guard lock(mutex_);
    if (!closed_) wakeup_ = std::move(wakeup);
}

std::optional<PendingRequest> RequestQueue::take() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    PendingRequest out = std::move(items_.front());
    items_.pop_front();
    return out;
}

void RequestQueue::close() {
    std::deque<PendingRequest> dropped;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        wakeup_ = nullptr;
        dropped.swap(items_);
    }
    // `dropped` ends here, outside the lock, waking every waiting connection.
}

bool RequestQueue::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

std::size_t RequestQueue::size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

}  // namespace dovu::sharing

namespace dovu::sharing {

Result<ReplyFrame> reply_frame(const HostReply& reply) {
    ReplyFrame frame;
    frame.head = begin_frame();
    const bool directory = std::holds_alternative<reply::Directory>(reply.reply);
    const bool snapshot = std::holds_alternative<reply::Snapshot>(reply.reply);
    if (reply.listing && (directory || snapshot)) {
        // The reply is written with its (empty) directory, and the kept
        // bytes take that directory's place: whatever the codec writes
        // around the directory stays its own.
        std::string whole;
        write_reply(reply.reply, whole);
        const Directory& empty = directory ? std::get<reply::Directory>(reply.reply).directory
                                           : std::get<reply::Snapshot>(reply.reply).snapshot.directory;
        const std::string empty_json = write_directory(empty);
        const std::string_view head = directory ? kDirectoryHead : kSnapshotHead;
        // starts_with comes first because compare throws when its start lies beyond the end of the
        // text.
        if (!whole.starts_with(head) || whole.compare(head.size(), empty_json.size(), empty_json) != 0) {
            return fail("the reply's directory is not where its listing goes");
        }
        frame.head += head;
        frame.listing = reply.listing;
        // For a Directory reply the head is 13 bytes; if the empty directory takes 20, the tail
        // starts at byte 33.
        frame.tail = whole.substr(head.size() + empty_json.size());
    } else {
        write_reply(reply.reply, frame.head);
    }
    if (frame.json_size() > kFrameLimit) {
        return fail(std::string(translate("transport.the_shared_data_exceeds_the_size_limit_for")));
    }
    const std::size_t length = frame.json_size();
    // The length goes into the four bytes begin_frame reserved, highest byte first: 300 becomes 0,
    // 0, 1, 44. It excludes those four bytes and can be set only once all parts are known.
    for (int i = 0; i < 4; ++i) frame.head[i] = static_cast<char>((length >> (24 - 8 * i)) & 0xff);
    return frame;
}

void MemberStandings::replace(ByFingerprint standings) {
    auto next = std::make_shared<const ByFingerprint>(std::move(standings));
    std::lock_guard lock(mutex_);
    // After the swap `next` holds the old table and is destroyed after the lock is released, so
    // freeing a large table does not hold up find.
    standings_.swap(next);
}

std::optional<MemberStandings::Standing> MemberStandings::find(std::string_view fingerprint) const {
    std::shared_ptr<const ByFingerprint> standings;
    {
        std::lock_guard lock(mutex_);
        // Copying the pointer keeps this table alive through the lookup even if replace runs
        // meanwhile.
        standings = standings_;
    }
    const auto found = standings->find(std::string(fingerprint));
    if (found == standings->end()) return std::nullopt;
    return found->second;
}

}  // namespace dovu::sharing
