#pragma once
// The listing the host keeps for its guests. Every `List` and every
// `Synchronize` reply carries the whole `Directory`, which for a large share
// is megabytes of JSON, and a joined guest syncs about once a second. So the
// host builds the listing, with the bytes it writes, only after the share
// changed, and on a pool thread: the UI thread only walks the notes to hand
// over copies of those that changed since the last build (a note is known
// unchanged by its stamp). Every listing request of an unchanged share is
// answered with the kept bytes, which the connection threads write as they
// are.
//
// What a member may see of the share does not differ by member (read
// permission admits to the whole listing, its lack to none of it), so one
// listing serves every guest.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "error/error.hpp"
#include "jobs/background_jobs.hpp"
#include "json/uuid.hpp"
#include "records/sharing_records.hpp"
#include "sharing/shared_folder.hpp"
#include "store/store.hpp"

namespace dovu::sharing {

// One loaded note as a listing shows it, made once per change of the note.
struct ListedNote {
    Uuid id;
    std::uint64_t stamp = 0;
    std::optional<Summary> summary;  // none: the note has no linked path inside the folder
    std::string json;                // the summary's compact JSON (empty without one)
};
using ListedNotePtr = std::shared_ptr<const ListedNote>;

// A listing as built; never changed once made, so threads share it.
struct Listing {
    std::string share_name;
    // Every loaded note at the time of the walk, shared or not, in store
    // order, and where each id stood among them.
    std::vector<ListedNotePtr> notes;
    std::unordered_map<Uuid, std::size_t> positions;
    // The `Directory`'s compact JSON, exactly as `write_directory` writes it.
    std::shared_ptr<const std::string> bytes;
    // The count of share changes the walk had seen (`KeptListing::changes`).
    std::uint64_t generation = 0;

    // The listing as a record.
    Directory directory() const;
    // The listed note with `id`, when the walk saw it.
    const ListedNote* find(const Uuid& id) const;
};

// What a build reads, owned by the build: for each loaded note in store
// order, the entry of the previous listing when the note did not change
// since, or else a copy of the note.
struct ListingSource {
    std::string share_name;
    std::filesystem::path shared_folder;
    struct Item {
        ListedNotePtr kept;
        std::shared_ptr<const Note> note;
    };
    std::vector<Item> notes;
    std::shared_ptr<const Listing> previous;
    std::uint64_t generation = 0;
};

// Builds the listing from what `source` holds alone (any thread). When the
// notes listed and their order are those of `previous`, its bytes are taken
// over rather than written again.
std::shared_ptr<const Listing> build_listing(ListingSource source);

// The bytes a `Directory` of the share is written as around its summaries:
// before the first one and after the last, the summaries in between parted
// by commas, each written by `write_summary`. Found in the writer's own
// writing of a directory of one summary, and checked against its writing of
// none and of two; none when the writer's form does not part that way (a
// listing is then written whole).
struct DirectoryFrame {
    std::string head;
    std::string tail;
};
using DirectoryWriter = std::function<std::string(const Directory&)>;
std::optional<DirectoryFrame> directory_frame(std::string_view share_name,
                                              const DirectoryWriter& write = write_directory);

// The host session's kept listing and the building of the next one. UI
// thread only, like the store it reads.
class KeptListing {
public:
    KeptListing() = default;
    KeptListing(const KeptListing&) = delete;
    KeptListing& operator=(const KeptListing&) = delete;

    // Builds go to `jobs` (on its pool; the result is applied when the UI
    // thread drains it), and `ready` is called on the UI thread once a
    // build is in. Without a pool a build runs at once on the calling
    // thread (tests of the pump).
    void set_jobs(jobs::BackgroundJobs* jobs, std::function<void()> ready);

    // The share changed: a shared note was saved, added, deleted or
    // relinked, or what a member may see of it changed. Listings asked for
    // from now on wait for one built after this. Every change of the store's
    // notes counts as one (`observe`); this is the signal for what the
    // store does not count.
    void share_changed() { ++changes_; }
    // Counts a change of the share when the store's change counters moved
    // since the last look.
    void observe(const Store& store);
    std::uint64_t changes() const { return changes_; }

    // The kept listing when it was built after the last change; else null.
    std::shared_ptr<const Listing> current() const;
    // Whether the kept listing was built after the share changed for the
    // `asked_at`-th time: it answers what was asked then.
    bool serves(std::uint64_t asked_at) const;
    // The last listing built, current or not (null before the first).
    const std::shared_ptr<const Listing>& last() const { return kept_; }

    // Works towards a build of the listing as the store holds it now,
    // unless the kept one is current or a build runs (the next one starts
    // once it is in): the UI thread's part, a walk over the notes that
    // copies those changed since the last listing, goes on until `until` on
    // `clock` at most, and the build starts on the pool once the walk is
    // through. True while the walk has notes left for a later call (the
    // caller asks to be called again soon rather than at its next poll).
    bool build(const Store& store, const std::filesystem::path& shared_folder, std::string_view share_name,
               const Clock& clock = Clock::system(), Clock::time_point until = Clock::time_point::max());
    bool building() const { return building_.has_value(); }
    // The builds started so far.
    std::size_t builds() const { return builds_; }

private:
    // A walk over the store's notes under way.
    struct Walk {
        ListingSource source;
        std::size_t next = 0;
        std::uint64_t notes_revision = 0;
        std::uint64_t documents_revision = 0;
        // The copies made so far by walks the store's changes cut short, by
        // note id (with the stamp they were made at): a walk begun again
        // takes them instead of copying again.
        std::unordered_map<Uuid, std::shared_ptr<const Note>> made;
    };
    // Walks until `until`; true once through.
    bool walk(const Store& store, const Clock& clock, Clock::time_point until);
    void start_build();
    void take(std::shared_ptr<const Listing> listing);

    std::optional<Walk> walk_;

    std::shared_ptr<const Listing> kept_;
    std::uint64_t changes_ = 1;  // no listing yet: the first one must be built
    std::uint64_t seen_notes_revision_ = 0;
    std::uint64_t seen_documents_revision_ = 0;
    bool seen_store_ = false;
    std::optional<std::uint64_t> building_;  // the change count the running build saw
    std::size_t builds_ = 0;
    jobs::BackgroundJobs* jobs_ = nullptr;
    std::function<void()> ready_;
    jobs::JobSlot slot_;
    jobs::JobSlot release_slot_;
};

}  // namespace dovu::sharing
