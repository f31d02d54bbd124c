#include "sharing/kept_listing.hpp"

#include <utility>

#include "json/json.hpp"

namespace dovu::sharing {

namespace {

// A directory of the share with the given summaries and every flag the
// host's listing sets.
Directory listing_directory(std::string_view share_name, std::vector<Summary> notes) {
    Directory directory;
    directory.alias = std::string(share_name);
    directory.notes = std::move(notes);
    directory.supports_search = directory.supports_collaboration = directory.supports_activity =
        directory.supports_live_editing = true;
    return directory;
}

ListedNotePtr listed_note(const Note& note, const std::filesystem::path& shared_folder) {
    auto listed = std::make_shared<ListedNote>();
    listed->id = note.id;
    listed->stamp = note.stamp;
    listed->summary = shared_note_summary(note, shared_folder);
    if (listed->summary) listed->json = write_summary(*listed->summary);
    return listed;
}

// Whether `a` and `b` list the same summaries in the same order (the
// entries are shared, so the same entry is the same summary).
bool same_listed(const std::vector<ListedNotePtr>& a, const std::vector<ListedNotePtr>& b) {
    std::size_t i = 0, j = 0;
    for (;;) {
        while (i < a.size() && !a[i]->summary) ++i;
        while (j < b.size() && !b[j]->summary) ++j;
        if (i == a.size() || j == b.size()) return i == a.size() && j == b.size();
        if (a[i] != b[j]) return false;
        ++i;
        ++j;
    }
}

}  // namespace

std::optional<DirectoryFrame> directory_frame(std::string_view share_name, const DirectoryWriter& write) {
    Summary one;
    one.paths = {{"one"}};
    Summary two;
    two.paths = {{"two"}};
    const std::string whole = write(listing_directory(share_name, {one}));
    const std::string entry = write_summary(one);
    // Inside the alias every quote is escaped: the summary's own text,
    // quotes and all, can only be the summary.
    const std::size_t at = whole.rfind(entry);
    if (at == std::string::npos) return std::nullopt;
    DirectoryFrame frame{whole.substr(0, at), whole.substr(at + entry.size())};
    if (write(listing_directory(share_name, {})) != frame.head + frame.tail) return std::nullopt;
    if (write(listing_directory(share_name, {one, two})) != frame.head + entry + ',' + write_summary(two) + frame.tail)
        return std::nullopt;
    return frame;
}

Directory Listing::directory() const {
    std::vector<Summary> listed;
    for (const ListedNotePtr& note : notes) {
        if (note->summary) listed.push_back(*note->summary);
    }
    return listing_directory(share_name, std::move(listed));
}

const ListedNote* Listing::find(const Uuid& id) const {
    const auto at = positions.find(id);
    return at == positions.end() ? nullptr : notes[at->second].get();
}

std::shared_ptr<const Listing> build_listing(ListingSource source) {
    auto listing = std::make_shared<Listing>();
    listing->share_name = std::move(source.share_name);
    listing->generation = source.generation;
    listing->notes.reserve(source.notes.size());
    listing->positions.reserve(source.notes.size());
    std::size_t json_bytes = 0;
    for (ListingSource::Item& item : source.notes) {
        ListedNotePtr note = item.kept ? std::move(item.kept) : listed_note(*item.note, source.shared_folder);
        item.note.reset();
        json_bytes += note->json.size() + 1;
        listing->positions.emplace(note->id, listing->notes.size());
        listing->notes.push_back(std::move(note));
    }
    const std::shared_ptr<const Listing>& previous = source.previous;
    if (previous && previous->share_name == listing->share_name && same_listed(previous->notes, listing->notes)) {
        listing->bytes = previous->bytes;
        return listing;
    }
    const std::optional<DirectoryFrame> frame = directory_frame(listing->share_name);
    if (!frame) {
        listing->bytes = std::make_shared<const std::string>(write_directory(listing->directory()));
        return listing;
    }
    auto bytes = std::make_shared<std::string>();
    bytes->reserve(frame->head.size() + json_bytes + frame->tail.size());
    *bytes += frame->head;
    bool first = true;
    for (const ListedNotePtr& note : listing->notes) {
        if (!note->summary) continue;
        if (!first) *bytes += ',';
        first = false;
        *bytes += note->json;
    }
    *bytes += frame->tail;
    listing->bytes = std::move(bytes);
    return listing;
}

void KeptListing::set_jobs(jobs::BackgroundJobs* jobs, std::function<void()> ready) {
    jobs_ = jobs;
    ready_ = std::move(ready);
}

void KeptListing::observe(const Store& store) {
    if (seen_store_ && store.notes_revision() == seen_notes_revision_ &&
        store.documents_revision() == seen_documents_revision_) {
        return;
    }
    if (seen_store_) share_changed();
    seen_store_ = true;
    seen_notes_revision_ = store.notes_revision();
    seen_documents_revision_ = store.documents_revision();
}

std::shared_ptr<const Listing> KeptListing::current() const {
    if (kept_ && kept_->generation == changes_) return kept_;
    return nullptr;
}

bool KeptListing::walk(const Store& store, const Clock& clock, Clock::time_point until) {
    Walk& w = *walk_;
    const std::vector<Note>& notes = store.notes();
    if (w.notes_revision != store.notes_revision() || w.documents_revision != store.documents_revision()) {
        // The store changed under the walk: its places are not the store's
        // any more. It begins again, keeping the copies made.
        for (ListingSource::Item& item : w.source.notes) {
            if (item.note) w.made.insert_or_assign(item.note->id, std::move(item.note));
        }
        w.source.notes.clear();
        w.next = 0;
        w.notes_revision = store.notes_revision();
        w.documents_revision = store.documents_revision();
        w.source.generation = changes_;
    }
    w.source.notes.reserve(notes.size());
    const Listing* previous = kept_.get();
    // The clock is read every so many notes: a look at it costs more than
    // the look at one note.
    constexpr std::size_t kNotesBetweenLooks = 64;
    for (std::size_t looked = 0; w.next < notes.size(); ++w.next, ++looked) {
        if (looked == kNotesBetweenLooks) {
            looked = 0;
            if (clock.now() >= until) return false;
        }
        const std::size_t i = w.next;
        const Note& note = notes[i];
        ListedNotePtr same;
        // A note the store never stamped is made again every time.
        if (previous != nullptr && note.stamp != 0) {
            // Mostly the note stands where it stood: no lookup needed.
            const ListedNote* there = i < previous->notes.size() ? previous->notes[i].get() : nullptr;
            if (there != nullptr && there->id == note.id) {
                if (there->stamp == note.stamp) same = previous->notes[i];
            } else if (const auto at = previous->positions.find(note.id); at != previous->positions.end()) {
                if (previous->notes[at->second]->stamp == note.stamp) same = previous->notes[at->second];
            }
        }
        if (same) {
            w.source.notes.push_back({std::move(same), nullptr});
            continue;
        }
        if (const auto at = w.made.find(note.id); at != w.made.end() && at->second->stamp == note.stamp && note.stamp != 0) {
            w.source.notes.push_back({nullptr, at->second});
            continue;
        }
        w.source.notes.push_back({nullptr, std::make_shared<const Note>(note)});
    }
    return true;
}

void KeptListing::take(std::shared_ptr<const Listing> listing) {
    building_.reset();
    if (kept_ && listing->generation < kept_->generation) return;
    std::shared_ptr<const Listing> old = std::exchange(kept_, std::move(listing));
    // A large listing's parts are many: they are let go on the pool, not on
    // the UI thread (what the new listing shares with it stays).
    if (old && jobs_ != nullptr) {
        jobs_->run<Status>(
            release_slot_,
            [old = std::move(old)]() mutable -> Status {
                old.reset();
                return {};
            },
            [](Status) {});
    }
}

bool KeptListing::serves(std::uint64_t asked_at) const { return kept_ && kept_->generation >= asked_at; }

bool KeptListing::build(const Store& store, const std::filesystem::path& shared_folder, std::string_view share_name,
                        const Clock& clock, Clock::time_point until) {
    observe(store);
    // One build at a time: a share that keeps changing still gets listings,
    // each newer than the requests waiting for it.
    if (current() || building_) return false;
    if (!walk_) {
        walk_.emplace();
        walk_->source.share_name = std::string(share_name);
        walk_->source.shared_folder = shared_folder;
        walk_->source.generation = changes_;
        walk_->notes_revision = store.notes_revision();
        walk_->documents_revision = store.documents_revision();
    }
    if (!walk(store, clock, until)) return true;
    start_build();
    return false;
}

void KeptListing::start_build() {
    ++builds_;
    ListingSource source = std::move(walk_->source);
    walk_.reset();
    source.previous = kept_;
    if (jobs_ == nullptr) {
        take(build_listing(std::move(source)));
        return;
    }
    building_ = source.generation;
    auto shared_source = std::make_shared<ListingSource>(std::move(source));
    jobs_->run<Result<std::shared_ptr<const Listing>>>(
        slot_,
        [shared_source]() -> Result<std::shared_ptr<const Listing>> {
            return build_listing(std::move(*shared_source));
        },
        [this](Result<std::shared_ptr<const Listing>> built) {
            building_.reset();
            if (built) take(std::move(*built));
            // A build that failed (memory ran out) is tried again by the
            // requests still waiting.
            if (ready_) ready_();
        });
}

}  // namespace dovu::sharing
