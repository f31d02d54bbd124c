#pragma once
// Comments on a note: on the whole note, on a paragraph (a block) or on one
// line of a paragraph, with replies in a root comment's thread. A comment
// keeps fingerprints of its paragraph and line, so every listing finds them
// again in the note as it is now.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/document.hpp"
#include "error/error.hpp"
#include "records/sharing_records.hpp"
#include "sharing/collaboration/store.hpp"

namespace dovu::sharing {

inline constexpr std::size_t kMaxCommentLength = 8000;

// SHA-256 of "text" and the block's text, or of "image" and the image id's
// 16 bytes, in lower-case hex.
std::string block_fingerprint(const Block& block);
// "line:" and the SHA-256 of the line's bytes.
std::string line_fingerprint(std::string_view line);
// A text block's lines: its text split at every "\n" (an empty last piece
// counts). An image block has one line; its fingerprint is the block's.
std::vector<std::string_view> text_lines(std::string_view text);

// The paragraph that carries `fingerprint` now: the stored index when its
// block still has it, else the one block that has it, else none.
std::optional<std::size_t> locate_comment_block(const std::vector<Block>& blocks,
                                                std::optional<std::uint64_t> stored_index,
                                                std::string_view fingerprint);

// Adds a comment by `author` to the note (`note_id` with its current
// `document`), notifying the approved members with read permission that the
// body mentions. One transaction: nothing remains on failure.
Result<Comment> add_comment(CollaborationStore& store, const Member& author, const Uuid& note_id,
                            const Document& document, std::optional<std::uint64_t> block_index,
                            std::optional<std::uint64_t> line_index, const std::optional<Uuid>& parent_id,
                            std::string_view body);
// The note's comments, oldest first, with their positions found again in
// `document`.
Result<std::vector<Comment>> list_note_comments(CollaborationStore& store, const Uuid& note_id,
                                                const Document& document);
// The last listing of one note's comments, kept while it is provably
// current: the same connection and space, the same note with the same document,
// and nothing written to the database since it was read. Any write, by this
// store's connection or committed by another, makes the next listing read
// the rows again.
class CommentListMemo {
public:
    Result<std::vector<Comment>> list(CollaborationStore& store, const Uuid& note_id, const Document& document);
    void forget() { kept_.reset(); }

private:
    struct Kept {
        std::string space;
        Uuid note_id;
        sqlite::ChangeStamp stamp;
        Document document;
        std::vector<Comment> comments;
    };
    std::optional<Kept> kept_;
};

// Resolves or reopens a thread (by its root's id); only the host and the
// thread's author may.
Status set_comment_resolved(CollaborationStore& store, const Uuid& actor, const Uuid& note_id,
                            const Uuid& comment_id, bool resolved);
// Removes every comment of the note with replies, anchors, lines and
// notifications.
Status delete_note_comments(CollaborationStore& store, const Uuid& note_id);

}  // namespace dovu::sharing
