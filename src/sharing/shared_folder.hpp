#pragma once
// The hosted folder as guests see it: which of the host's notes lie inside
// it, their relative paths (lists of segments), summaries, titles and the
// directory listing. Everything works on the notes in memory.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "error/error.hpp"
#include "records/sharing_records.hpp"
#include "store/store.hpp"

namespace dovu::sharing {

inline constexpr std::size_t kMaxPathSegments = 128;
inline constexpr std::size_t kMaxSegmentBytes = 255;
// A summary lists at most this many of a note's tags (the first in their
// order), each of at most this many bytes.
inline constexpr std::size_t kMaxSummaryTags = 256;
inline constexpr std::size_t kMaxSummaryTagBytes = 64;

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
bool all_paths_inside_shared_folder(const std::vector<std::filesystem::path>& paths,
                                    const std::filesystem::path& shared_folder);

// The note's summary (its tags bounded as above) when it has a linked path
// inside the folder and, with a
// search text (trimmed and lower-cased by the caller), matches it by alias,
// relative path or the text of a text block.
std::optional<Summary> shared_note_summary(const Note& note, const std::filesystem::path& shared_folder,
                                           const std::optional<std::string>& search = std::nullopt);

struct SharedNoteRef {
    const Note* note = nullptr;
    Summary summary;
};
// The loaded note with `id` and its summary, or
// "sharing.this_note_is_outside_the_shared_folder" (also for an unknown id).
Result<SharedNoteRef> ensure_note_in_shared_folder(const std::vector<Note>& notes,
                                                   const std::filesystem::path& shared_folder, const Uuid& id);

// The alias; else the first relative path joined with "/" ("." for the
// folder itself); else "sharing.shared_folder_note".
std::string shared_note_title(const Summary& summary);

// Every note inside the folder in store order; with a search text, those
// matching it or listed in `comment_matches`.
Directory build_directory_reply(const std::vector<Note>& notes, const std::filesystem::path& shared_folder,
                                std::string_view share_name, const std::optional<std::string>& search,
                                const std::unordered_set<Uuid>& comment_matches);

SharedNote make_shared_note(const SharedNoteRef& shared, std::string revision);

}  // namespace dovu::sharing
