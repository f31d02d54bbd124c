#pragma once
// The plain rules of the comments panel: whose comments are on screen
// (`CommentTarget`), the thread order with its line filter, whether a block
// still has a line, what a key in the comment input does, and the
// completion vocabulary. No state and no widget: each is a function of
// what it is given.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "document/document.hpp"
#include "editor/keys.hpp"
#include "json/uuid.hpp"
#include "records/sharing_records.hpp"
#include "store/store.hpp"

namespace dovu::ui {

// Where a note's comments live: the local collaboration store (a note that
// is not shared), the running host's store (a note inside the hosted
// folder), or the host of a joined share.
enum class CommentSource : std::uint8_t { Local = 0, Host = 1, Guest = 2 };

struct CommentTarget {
    CommentSource source = CommentSource::Local;
    Uuid note_id;
    friend bool operator==(const CommentTarget&, const CommentTarget&) = default;
};

// (block index, line index within the block).
using CommentAnchor = std::pair<std::uint64_t, std::uint64_t>;

// What the comments read of the open shared note of a joined share.
struct OpenSharedNoteInfo {
    Uuid note_id;              // its base summary's id
    bool gone = false;
    std::string revision;      // the base version's revision
};

// Everything `comment_target_for` decides on.
struct CommentTargetInput {
    std::optional<OpenSharedNoteInfo> shared_note;
    bool joined = false;                  // a GuestSession exists
    bool supports_collaboration = false;  // its Directory says so
    std::optional<Uuid> selected_note;
    bool selected_note_is_shared = false;
    std::optional<Uuid> my_comments_note;
};

// An open shared note: Guest when joined, not gone and the host supports
// collaboration, else nothing (the local selection behind it does not
// count). Else the selected note: Host when it is shared and "My comments"
// was not chosen for it, else Local. Else nothing.
std::optional<CommentTarget> comment_target_for(const CommentTargetInput& input);

// Whether one of the note's linked paths, in order, lies inside the folder.
bool note_is_in_shared_folder(const Note& note, const std::filesystem::path& shared_folder);

// One row of the thread list.
struct ThreadRow {
    const Comment* comment = nullptr;
    std::size_t depth = 0;
    friend bool operator==(const ThreadRow&, const ThreadRow&) = default;
};

// Every thread in the order of its top comment, each followed depth-first
// by its replies, oldest first at every level. With an anchor only the
// threads of that line (a comment without a line index is on line 0).
// Replies whose parent is not listed are left out. Linear; no recursion.
std::vector<ThreadRow> build_thread_list(const std::vector<Comment>& comments,
                                         const std::optional<CommentAnchor>& anchor);

// The left indentation of a row: min(depth, 3) × 7 px.
int thread_row_indent(std::size_t depth);

// A block's lines: one more than its "\n" characters for a text block, one
// for an image block.
std::uint64_t block_line_count(const Block& block);
// A copy of block `anchor.first` of `blocks` when it exists and has line
// `anchor.second`; else none.
std::optional<Block> block_at_anchor(const std::vector<Block>& blocks, const CommentAnchor& anchor);

// What a key in the comment input does, once the input is the composer's,
// focused and on screen.
enum class ComposerKey : std::uint8_t {
    PassOn,         // the input gets the key
    Previous,       // highlight the previous row (wrapping); consumed
    Next,           // highlight the next row (wrapping); consumed
    Accept,         // accept the highlighted row; consumed
    ClosePopup,     // consumed
    InsertNewline,  // "\n" replaces the selection; consumed
    Swallow,        // nothing happens; consumed
    Post,           // post the comment; consumed
};
// Only "up", "down", "tab", "enter" and "escape" with no modifier but Shift,
// and never while an input-method composition is in progress.
ComposerKey composer_key(const editor::KeyPress& key, bool popup_open, bool composing, bool job_running);

// The tags of every note (lower-cased, code and image blocks skipped) and
// the tags listed for the joined share's notes, sorted by code points and
// without repeats.
std::vector<std::string> vocabulary_tags(const std::vector<Note>& notes, const std::vector<Summary>* listed);
// Sorted, without repeats.
std::vector<std::string> sorted_unique(std::vector<std::string> words);

}  // namespace dovu::ui
