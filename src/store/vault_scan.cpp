#include "store/vault_scan.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "document/markdown.hpp"
#include "jobs/parallel.hpp"
#include "i18n/i18n.hpp"
#include "platform/files.hpp"
#include "utf8/utf8.hpp"

namespace dovu {

namespace fs = std::filesystem;

namespace {

std::string path_error(const fs::path& path) {
    const std::string shown = display_path(path);
    return translate_with("settings.obsidian_path_error", {{"path", shown}});
}

template <class T>
Result<T> about(Result<T> result, const fs::path& path) {
    return with_error_context(std::move(result), [&] { return path_error(path); });
}

// The text of a Markdown file without the byte-order marks at its start.
std::string_view without_byte_order_marks(std::string_view text) {
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    while (text.starts_with(bom)) text.remove_prefix(bom.size());
    return text;
}

// Reads the file into `buffer` (kept from file to file) and converts it.
Result<Document> read_markdown(const platform::Directory& folder, const std::string& name, std::string& buffer) {
    auto read = folder.read_file_into(name, buffer, std::numeric_limits<std::size_t>::max());
    DOVU_TRY(read);
    // The entry was listed as a regular file; anything else in its place now
    // (a link, a FIFO) has been refused by the read.
    if (!*read) return fail("The file is too large to read.");
    if (auto bad = utf8::first_malformed(buffer)) {
        return fail("The file is not valid UTF-8 text (byte " + std::to_string(bad->offset) + ").");
    }
    return markdown_to_document(without_byte_order_marks(buffer));
}

// The same, on a thread where no exception may escape: a file too large
// for memory is a failure of that file.
Result<Document> read_markdown_caught(const platform::Directory& folder, const std::string& name,
                                      std::string& buffer) {
    try {
        return read_markdown(folder, name, buffer);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    buffer = std::string();
    return fail("The file is too large to read.");
}

using Position = std::size_t;
constexpr Position kNoFailure = std::numeric_limits<Position>::max();

// Up to this many Markdown files of one folder are read as one piece of work.
constexpr std::size_t kBatchFiles = 64;
// The walk waits while this many pieces are not yet read, which bounds the
// folders held open for them.
constexpr std::size_t kMaxPendingBatches = 64;

// Markdown files of one folder, numbered in the order the walk found them:
// the scan's result is as if each had been read at that point of the walk.
struct Batch {
    std::shared_ptr<const platform::Directory> folder;
    std::vector<std::string> names;
    Position first = 0;
    // Filled by the thread that reads the batch: the notes of the files
    // read, in order, up to the first that failed.
    std::vector<ImportedNote> notes;
    std::optional<Error> failure;
};

// The files the walk has found, and the threads that read and convert them.
// The walk (the calling thread) hands on one batch at a time; every thread
// takes the oldest batch not yet taken. The first failure in walk order
// wins: a file after it is not read, and the walk stops.
class Readers {
public:
    explicit Readers(std::atomic<std::size_t>* files_read) : files_read_(files_read) {
        max_helpers_ = jobs::processors_clamped(2, 8) - 1;
    }
    ~Readers() { finish(); }
    Readers(const Readers&) = delete;
    Readers& operator=(const Readers&) = delete;

    // The walk position of the first file that failed so far, or kNoFailure.
    Position first_failure() const { return first_failure_.load(std::memory_order_acquire); }

    void add(std::shared_ptr<const platform::Directory> folder, std::vector<std::string> names, Position first) {
        std::unique_lock lock(mutex_);
        // With no thread to read them (none could be started) the walk
        // reads the oldest itself to make room.
        while (pending_ >= kMaxPendingBatches && helpers_.size() == 0) take_one(lock, walk_buffer_);
        room_.wait(lock, [&] { return pending_ < kMaxPendingBatches; });
        batches_.push_back(Batch{std::move(folder), std::move(names), first, {}, {}});
        queue_.push_back(&batches_.back());
        ++pending_;
        // One more thread for every batch, up to the limit: a small vault is
        // read by the walk's thread alone, once it has listed everything.
        if (helpers_.size() < max_helpers_ && queue_.size() > 1) {
            if (helpers_.start(1, [this](std::size_t) { work(); }) == 0) {
                max_helpers_ = helpers_.size();  // no more threads: the others do the work
            }
        }
        lock.unlock();
        ready_.notify_one();
    }

    // Reads what is left (on this thread too) and waits for every thread.
    void finish() {
        {
            std::lock_guard lock(mutex_);
            walk_done_ = true;
        }
        ready_.notify_all();
        work();
        helpers_.join();
    }

    // The batches in walk order; only after finish().
    std::deque<Batch>& batches() { return batches_; }

private:
    void work() {
        std::string buffer;  // kept from file to file
        std::unique_lock lock(mutex_);
        while (true) {
            ready_.wait(lock, [&] { return !queue_.empty() || walk_done_; });
            if (queue_.empty()) return;
            take_one(lock, buffer);
        }
    }

    // Reads the oldest batch not yet taken; the lock is held on entry and
    // on return, not while reading.
    void take_one(std::unique_lock<std::mutex>& lock, std::string& buffer) {
        Batch& batch = *queue_.front();
        queue_.pop_front();
        lock.unlock();
        read(batch, buffer);
        batch.folder.reset();  // the folder closes with its last batch
        lock.lock();
        --pending_;
        room_.notify_one();
    }

    void read(Batch& batch, std::string& buffer) {
        batch.notes.reserve(batch.names.size());
        for (std::size_t i = 0; i < batch.names.size(); ++i) {
            const Position at = batch.first + i;
            if (at > first_failure()) return;  // an earlier file ended the scan
            const std::string& name = batch.names[i];
            fs::path path = batch.folder->path() / name;
            auto document = about(read_markdown_caught(*batch.folder, name, buffer), path);
            if (!document) {
                batch.failure = std::move(document.error());
                Position seen = first_failure();
                while (at < seen && !first_failure_.compare_exchange_weak(seen, at, std::memory_order_acq_rel)) {
                }
                return;
            }
            batch.notes.push_back(ImportedNote{std::move(path), std::nullopt, std::nullopt, std::move(*document)});
            if (files_read_ != nullptr) files_read_->fetch_add(1, std::memory_order_relaxed);
        }
    }

    std::atomic<std::size_t>* files_read_;
    std::size_t max_helpers_ = 1;
    std::atomic<Position> first_failure_{kNoFailure};
    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable room_;
    std::deque<Batch> batches_;  // stable addresses as it grows at the back
    std::deque<Batch*> queue_;
    std::size_t pending_ = 0;
    bool walk_done_ = false;
    std::string walk_buffer_;  // the walk's own, when it reads
    jobs::HelperThreads helpers_;
};

// A folder still to be walked: its name in a folder that stays open until
// it is taken from the stack.
struct PendingFolder {
    std::shared_ptr<const platform::Directory> parent;
    std::string name;
};

// Walks the tree depth first from `root`, handing the Markdown files of each
// folder to `readers` as it lists them. Gives the walk's own failure (a
// folder that cannot be opened or listed) with the number of files found
// before it.
std::optional<std::pair<Error, Position>> walk(platform::Directory root, Readers& readers) {
    Position found = 0;
    std::vector<PendingFolder> stack;
    std::shared_ptr<const platform::Directory> current = std::make_shared<const platform::Directory>(std::move(root));
    while (true) {
        if (readers.first_failure() != kNoFailure) return std::nullopt;  // a file before this point failed
        auto entries = about(current->list_without_times(), current->path());
        if (!entries) return std::pair{std::move(entries.error()), found};
        std::vector<std::string> names;
        for (platform::DirEntry& entry : *entries) {
            if (entry.name.starts_with('.')) continue;
            switch (entry.type) {
                case platform::EntryType::symlink:
                case platform::EntryType::other:
                    continue;
                case platform::EntryType::directory:
                    stack.push_back(PendingFolder{current, std::move(entry.name)});
                    continue;
                case platform::EntryType::regular:
                    break;
            }
            if (!is_markdown_file_name(entry.name)) continue;
            names.push_back(std::move(entry.name));
            if (names.size() == kBatchFiles) {
                readers.add(current, std::move(names), found);
                found += kBatchFiles;
                names.clear();
            }
        }
        if (!names.empty()) {
            const std::size_t count = names.size();
            readers.add(current, std::move(names), found);
            found += count;
        }
        if (stack.empty()) return std::nullopt;
        PendingFolder next = std::move(stack.back());
        stack.pop_back();
        auto child = about(next.parent->open_folder(next.name), next.parent->path() / next.name);
        if (!child) return std::pair{std::move(child.error()), found};
        current = std::make_shared<const platform::Directory>(std::move(*child));
    }
}

}  // namespace

bool is_markdown_file_name(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string_view ext = name.substr(dot + 1);
    return ext.size() == 2 && (ext[0] == 'm' || ext[0] == 'M') && (ext[1] == 'd' || ext[1] == 'D');
}

bool vault_path_less(const fs::path& a, const fs::path& b) {
    // Canonical paths have single separators, so comparing the texts with the
    // separator ranked below every other byte is comparing component by
    // component; UTF-8 bytes compare in code point order.
    const std::string& x = a.native();
    const std::string& y = b.native();
    const std::size_t n = std::min(x.size(), y.size());
    std::size_t i = 0;
    // Paths of one vault share a long beginning: skip it a word at a time.
    while (i + 8 <= n && std::memcmp(x.data() + i, y.data() + i, 8) == 0) i += 8;
    for (; i < n; ++i) {
        if (x[i] == y[i]) continue;
        const unsigned cx = x[i] == '/' ? 0u : static_cast<unsigned char>(x[i]) + 1u;
        const unsigned cy = y[i] == '/' ? 0u : static_cast<unsigned char>(y[i]) + 1u;
        return cx < cy;
    }
    return x.size() < y.size();
}

Result<std::vector<ImportedNote>> scan_obsidian_vault(const fs::path& folder, std::atomic<std::size_t>* files_read) {
    auto root = about(platform::canonical_path(folder), folder);
    DOVU_TRY(root);
    auto opened = about(platform::Directory::open_no_follow(*root), *root);
    DOVU_TRY(opened);

    Readers readers(files_read);
    std::optional<std::pair<Error, Position>> walk_failure = walk(std::move(*opened), readers);
    readers.finish();

    // The failure that comes first in walk order ends the scan.
    if (const Position at = readers.first_failure(); at != kNoFailure) {
        for (Batch& batch : readers.batches()) {
            if (batch.failure && at >= batch.first && at < batch.first + batch.names.size()) {
                return fail(std::move(*batch.failure));
            }
        }
    }
    if (walk_failure) return fail(std::move(walk_failure->first));

    std::vector<ImportedNote> found;
    std::size_t count = 0;
    for (const Batch& batch : readers.batches()) count += batch.notes.size();
    found.reserve(count);
    for (Batch& batch : readers.batches()) {
        for (ImportedNote& note : batch.notes) found.push_back(std::move(note));
    }
    readers.batches().clear();

    // Sorted by path through an index, so that the notes themselves move once.
    std::vector<std::uint32_t> order(found.size());
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(),
              [&](std::uint32_t a, std::uint32_t b) { return vault_path_less(found[a].path, found[b].path); });
    std::vector<ImportedNote> notes;
    notes.reserve(found.size());
    for (std::uint32_t i : order) notes.push_back(std::move(found[i]));
    return notes;
}

}  // namespace dovu
