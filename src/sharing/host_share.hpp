#pragma once
// What a guest request is answered against, seen from the request: the notes
// of the running share found by id (through the kept listing when it is
// current, else by a look through every note), their revisions, the
// directory of the share, and the host's own unsaved note.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "error/error.hpp"
#include "json/uuid.hpp"
#include "records/messages.hpp"
#include "sharing/collaboration/inbox.hpp"
#include "sharing/host_handler.hpp"
#include "sharing/shared_folder.hpp"

namespace dovu::sharing {

// A refusal: the catalog text `key` in the calling thread's language (the
// guest's, while a request is answered).
std::unexpected<Error> refuse(std::string_view key);

class HostShare {
public:
    explicit HostShare(const HostRequestContext& context) : c_(context) {}

    const HostRequestContext& context() const { return c_; }
    const std::vector<Note>& notes() const { return c_.store.notes(); }

    // The whole listing; empty when the kept listing's bytes stand for it.
    Directory whole_listing() const;
    // The listing narrowed by a search text and the notes whose comments
    // match it.
    Directory listing(const std::optional<std::string>& search, const std::unordered_set<Uuid>& comment_matches) const;

    // The note with `id` and its summary, or the refusal that it is outside
    // the shared folder.
    Result<SharedNoteRef> find_shared(const Uuid& id) const;
    // Finds a note's first path inside the share, for the inbox's entries.
    SharedPathFinder first_path_finder() const;
    std::string revision_of(const Note& note) const;

    // The note with `id` for a save or a delete: refused first while the
    // host's window holds unsaved edits of it, then as find_shared.
    Result<SharedNoteRef> find_changeable(const Uuid& id) const;

private:
    Status host_editing(const Uuid& id) const;
    // The note with `id` in the current kept listing when there is one (its
    // place there is its place in the store, and its summary is the one the
    // store's version gives), else none.
    const ListedNote* kept_entry(const Uuid& id, const Note*& note) const;

    const HostRequestContext& c_;
};

}  // namespace dovu::sharing
