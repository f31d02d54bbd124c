#include "store/import_bodies.hpp"

#include <algorithm>

#include "document/document_json.hpp"

namespace dovu::store_detail {

namespace {

// Items per piece of work.
constexpr std::size_t kPartItems = 32;
// Helpers stay at most this many parts ahead of the inserts, which bounds
// the bodies waiting in memory.
constexpr std::size_t kAheadParts = 64;

enum : std::uint8_t { kFree = 0, kWriting = 1, kWritten = 2 };

// About the size of a document's JSON, so the buffer grows once at most.
std::size_t json_size_estimate(const Document& document) {
    std::size_t size = 16;
    for (const Block& block : document.blocks) {
        size += 48;
        if (const TextBlock* text = block.as_text()) size += text->text.size() + text->text.size() / 16;
    }
    return size;
}

}  // namespace

ImportBodies::ImportBodies(const std::vector<ImportedNote>& items)
    : items_(items),
      bodies_(items.size()),
      parts_((items.size() + kPartItems - 1) / kPartItems),
      state_(std::make_unique<std::atomic<std::uint8_t>[]>(parts_)) {
    for (const ImportedNote& item : items) estimated_bytes_ += json_size_estimate(item.document);
    // A body takes a fraction of the time its inserts take: a few helpers
    // keep well ahead, more would only take processors from the inserts.
    const std::size_t threads = jobs::processors_clamped(2, 4) - 1;
    const std::size_t helpers = parts_ > 1 ? std::min(threads, parts_ - 1) : 0;
    // Fewer helpers when the system refuses some; the caller writes what they leave.
    helpers_.start(helpers, [this](std::size_t) { help(); });
}

ImportBodies::~ImportBodies() {
    stop_.store(true, std::memory_order_release);
    current_.store(parts_, std::memory_order_release);
    current_.notify_all();
    helpers_.join();
}

void ImportBodies::reached(std::size_t i) {
    const std::size_t part = i / kPartItems;
    if (part != current_.load(std::memory_order_relaxed)) {
        current_.store(part, std::memory_order_release);
        current_.notify_all();
    }
}

std::string ImportBodies::take(std::size_t i) {
    std::atomic<std::uint8_t>& state = state_[i / kPartItems];
    while (true) {
        std::uint8_t seen = state.load(std::memory_order_acquire);
        if (seen == kWritten) break;
        if (seen == kFree && state.compare_exchange_strong(seen, kWriting, std::memory_order_acq_rel)) {
            write_part(i / kPartItems);
            break;
        }
        if (seen == kWriting) state.wait(kWriting, std::memory_order_acquire);
    }
    return std::move(bodies_[i]);
}

void ImportBodies::write_part(std::size_t part) {
    const std::size_t end = std::min(items_.size(), (part + 1) * kPartItems);
    for (std::size_t i = part * kPartItems; i < end; ++i) {
        const Document& document = items_[i].document;
        bodies_[i].reserve(json_size_estimate(document));
        write_document(bodies_[i], document);
    }
    state_[part].store(kWritten, std::memory_order_release);
    state_[part].notify_all();
}

void ImportBodies::help() {
    while (!stop_.load(std::memory_order_acquire)) {
        const std::size_t part = next_.fetch_add(1, std::memory_order_relaxed);
        if (part >= parts_) return;
        for (std::size_t at = current_.load(std::memory_order_acquire); part >= at + kAheadParts;
             at = current_.load(std::memory_order_acquire)) {
            current_.wait(at, std::memory_order_acquire);
        }
        if (stop_.load(std::memory_order_acquire)) return;
        std::uint8_t expected = kFree;
        if (!state_[part].compare_exchange_strong(expected, kWriting, std::memory_order_acq_rel)) continue;
        try {
            write_part(part);
        } catch (...) {
            // Left to the caller, who meets the failure on its own thread.
            const std::size_t end = std::min(items_.size(), (part + 1) * kPartItems);
            for (std::size_t i = part * kPartItems; i < end; ++i) bodies_[i] = std::string();
            state_[part].store(kFree, std::memory_order_release);
            state_[part].notify_all();
            return;
        }
    }
}

}  // namespace dovu::store_detail
