#pragma once
// The hosted folder as guests see it: which of the host's notes lie inside
// it, their relative paths (lists of segments), summaries, titles and the
// directory listing. Everything works on the notes in memory.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "error/error.hpp"
#include "records/sharing_records.hpp"
#include "store/store.hpp"

namespace dovu::sharing {

using dovu::kMaxPathSegments;
using dovu::kMaxSegmentBytes;

using RelativePath = std::vector<std::string>;

// The folder made canonical (absolute, links resolved):
// "sharing.could_not_open_the_shared_folder" with the system's error, or
// "sharing.choose_a_folder" for anything but a folder.
Result<std::filesystem::path> open_shared_folder(const std::filesystem::path& folder);

// At most 128 segments of 1 to 255 UTF-8 bytes, none "." or "..", none
// holding "/", ":", "\" or NUL; else
// "sharing.choose_a_path_relative_to_the_shared_folder". The empty list is
// the folder itself.
Status validate_shared_path(const RelativePath& segments);
// The same rule for one segment, without making an error: for readers that
// pass over many paths a peer sent and drop the bad ones silently.
bool is_valid_shared_segment(std::string_view segment);
// The segments of `path` below the folder, or none (outside, or not a valid
// relative path).
std::optional<RelativePath> relative_shared_path(const std::filesystem::path& path,
                                                 const std::filesystem::path& shared_folder);
// The checked segments appended to the folder.
Result<std::filesystem::path> resolve_shared_path(const RelativePath& segments,
                                                  const std::filesystem::path& shared_folder);
// Every path inside the folder (true for none).
bool all_paths_inside_shared_folder(const LinkedPaths& paths,
                                    const std::filesystem::path& shared_folder);

// A note's summary tags (all of them, with their counts), kept while the note's stamp stays the same: every listing carries the tags
// of every note, and a note may hold 100,000 of them, so a listing looks
// them up here and scans a note's text only once after each change of it,
// not once for every listing of every guest. It keeps no more notes than the
// last listing was made from. Used on the UI thread only.
class SummaryTags {
public:
    using Tags = std::map<std::string, std::uint64_t>;

    // The note's summary tags, scanned now when not kept (or its stamp is 0:
    // a note the store never stamped).
    const Tags& of(const Note& note);
    // Forgets the notes that are not among `notes` once more notes are kept
    // than that.
    void keep_only(const std::vector<Note>& notes);
    // The notes scanned so far.
    std::size_t scans() const { return scans_; }
    std::size_t kept() const { return kept_.size(); }

private:
    struct Kept {
        std::uint64_t stamp = 0;
        Tags tags;
    };
    std::unordered_map<Uuid, Kept> kept_;
    Tags scanned_;  // the last note scanned without keeping
    std::size_t scans_ = 0;
};

// The note's summary (its tags taken through `tags` when given) when it has a linked path inside the folder and, with a search text
// (trimmed and lower-cased by the caller), matches it by alias, relative
// path or the text of a text block.
std::optional<Summary> shared_note_summary(const Note& note, const std::filesystem::path& shared_folder,
                                           const std::optional<std::string>& search = std::nullopt,
                                           SummaryTags* tags = nullptr);

struct SharedNoteRef {
    const Note* note = nullptr;
    Summary summary;
};
// The loaded note with `id` and its summary, or
// "sharing.this_note_is_outside_the_shared_folder" (also for an unknown id).
Result<SharedNoteRef> ensure_note_in_shared_folder(const std::vector<Note>& notes,
                                                   const std::filesystem::path& shared_folder, const Uuid& id,
                                                   SummaryTags* tags = nullptr);

// The alias; else the first relative path joined with "/" ("." for the
// folder itself); else "sharing.shared_folder_note".
std::string shared_note_title(const Summary& summary);

// Every note inside the folder in store order; with a search text, those
// matching it or listed in `comment_matches`. The summaries' tags are taken
// through `tags` when given.
Directory build_directory_reply(const std::vector<Note>& notes, const std::filesystem::path& shared_folder,
                                std::string_view share_name, const std::optional<std::string>& search,
                                const std::unordered_set<Uuid>& comment_matches, SummaryTags* tags = nullptr);

SharedNote make_shared_note(const SharedNoteRef& shared, std::string revision);

}  // namespace dovu::sharing
