/*
 * Posts, lists, resolves and deletes the comments on a note, and works out where each belongs in
 * the note's present text. Posting hashes the paragraph and line a root comment points at and
 * stores the hashes beside the indexes, in one transaction with the mention notifications. Listing
 * hashes the current document and looks for the same paragraph, then, for a comment on a line, the
 * same line. Replies store no hash and take their parent's place, so rows are walked in the order
 * they were inserted. The memo hands back a kept listing while the change stamp and the document
 * stay equal.
 */
#include "sharing/collaboration/comments.hpp"

#include <unordered_map>

#include "digest/sha256.hpp"
#include "i18n/i18n.hpp"
#include "platform/random.hpp"
#include "records/connection.hpp"
#include "sharing/collaboration/rows.hpp"
#include "sharing/collaboration/text_rules.hpp"

namespace dovu::sharing {
namespace {

std::string digest_hex(std::string_view bytes) { return sha256_hex(bytes).value_or(std::string()); }

// Gives back the error side alone, so the same call can be returned from functions with different
// Result value types.
std::unexpected<Error> translated(std::string_view key) { return fail(std::string(translate(key))); }

// A place in the current document. Both fields empty means the whole note, or that the place was
// not found again; a line is not set without its block.
struct Position {
    std::optional<std::uint64_t> block;
    std::optional<std::uint64_t> line;
};

// The line fingerprint of `line` in `block`, or none when it has no such line.
std::optional<std::string> line_anchor(const Block& block, std::uint64_t line) {
    if (block.is_image()) return line == 0 ? std::optional<std::string>(block_fingerprint(block)) : std::nullopt;
    const auto lines = text_lines(block.as_text()->text);
    if (line >= lines.size()) return std::nullopt;
    return line_fingerprint(lines[line]);
}

}  // namespace

// The leading word keeps the two kinds of block apart: the hashed bytes start with "image" or
// "text", so no text can produce the same input as an image id. Stored anchors are compared with
// this result, so a change to the hashed bytes would detach the comments already stored.
std::string block_fingerprint(const Block& block) {
    if (const Attachment* image = block.as_image()) {
        std::string bytes = "image";
        bytes.append(reinterpret_cast<const char*>(image->id.bytes().data()), 16);
        return digest_hex(bytes);
    }
    return digest_hex("text" + block.as_text()->text);
}

std::string line_fingerprint(std::string_view line) { return "line:" + digest_hex(line); }

// The result has at least one piece: "" gives one empty line, and "a\nb\n" gives "a", "b" and "".
// The pieces are views into `text`, which must outlive them, and a "\r" before the feed stays part
// of its line.
std::vector<std::string_view> text_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t feed = text.find('\n', start);
        if (feed == std::string_view::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, feed - start));
        // After a final "\n" this equals the text's size; the next search then finds nothing and
        // the empty last piece is added.
        start = feed + 1;
    }
}

namespace {

// Index of the entry equal to `fingerprint`, with the stored index as tie-breaker. For the list A,
// B, A: looking for A with 2 stored gives 2, with 1 stored gives none because A occurs twice, and
// looking for B gives 1 whatever was stored.
std::optional<std::size_t> locate_in(const std::vector<std::string>& fingerprints,
                                     std::optional<std::uint64_t> stored, std::string_view fingerprint) {
    // Tried before the search, since a repeated paragraph can be told from its twin only by its
    // index. The range test must come first because the note may have become shorter since the
    // index was stored.
    if (stored && *stored < fingerprints.size() && fingerprints[*stored] == fingerprint) return *stored;
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < fingerprints.size(); ++i) {
        if (fingerprints[i] != fingerprint) continue;
        // A second match makes the place ambiguous, so no place is reported rather than a guess at
        // the first one.
        if (found) return std::nullopt;
        found = i;
    }
    return found;
}

// A text block's lines; an image block has one.
std::size_t line_count(const Block& block) {
    return block.is_image() ? 1 : text_lines(block.as_text()->text).size();
}

// Entry i belongs to block i, which lets an index found by locate_in serve directly as a block
// index.
std::vector<std::string> block_fingerprints(const std::vector<Block>& blocks) {
    std::vector<std::string> out;
    out.reserve(blocks.size());
    for (const Block& block : blocks) out.push_back(block_fingerprint(block));
    return out;
}

}  // namespace

// Hashes every block on each call. The listing hashes the blocks once and calls locate_in for each
// comment instead.
std::optional<std::size_t> locate_comment_block(const std::vector<Block>& blocks,
                                                std::optional<std::uint64_t> stored_index,
                                                std::string_view fingerprint) {
    return locate_in(block_fingerprints(blocks), stored_index, fingerprint);
}

namespace {

// Stores what lets a comment find its paragraph and line again after the note is edited.
Status write_anchors(sqlite::Connection& db, const Uuid& id, const std::optional<std::string>& anchor,
                     const std::optional<std::pair<std::uint32_t, std::string>>& line) {
    // Absent for replies and for comments on the whole note, which therefore get no row here; the
    // listing reads that back as no anchor.
    if (anchor) {
        auto stmt = db.prepare("INSERT INTO comment_anchors (comment_id, fingerprint) VALUES (?, ?)");
        DOVU_TRY(stmt);
        DOVU_TRY(bind_uuid(*stmt, 1, id));
        DOVU_TRY(stmt->bind_text(2, *anchor));
        DOVU_TRY(stmt->run());
    }
    if (line) {
        auto stmt = db.prepare("INSERT INTO comment_lines (comment_id, line_index, fingerprint) VALUES (?, ?, ?)");
        DOVU_TRY(stmt);
        DOVU_TRY(bind_uuid(*stmt, 1, id));
        DOVU_TRY(stmt->bind_int64(2, line->first));
        DOVU_TRY(stmt->bind_text(3, line->second));
        DOVU_TRY(stmt->run());
    }
    return {};
}

// Notifies the members the body mentions by handle (never the author); each once per comment.
Status notify_mentioned(CollaborationStore& store, const Uuid& comment_id, const Uuid& author_id,
                        const std::string& body) {
    const std::vector<std::string> mentioned = mentions_in_text(body);
    if (mentioned.empty()) return {};
    // The insert selects its receiver from members, so a handle that matches no approved reader of
    // this space inserts nothing and is no error. The author is filtered out by id, and the
    // conflict clause drops a second notice to the same member for the same comment.
    auto notify = store.connection().prepare(
        "INSERT INTO notifications (id, space, member_id, comment_id, read, created_at) "
        "SELECT ?1, space, id, ?2, 0, unixepoch() FROM members "
        "WHERE space = ?3 AND handle = ?4 AND id <> ?5 AND status = 'approved' AND (permissions & 1) = 1 "
        "ON CONFLICT (comment_id, member_id) DO NOTHING");
    DOVU_TRY(notify);
    for (const std::string& handle : mentioned) {
        // One prepared statement serves all handles; SQLite refuses new bindings on a statement
        // that has been stepped until it is reset.
        DOVU_TRY(notify->reset());
        // Made inside the loop because each handle's row needs an id of its own.
        DOVU_TRY(bind_uuid(*notify, 1, platform::new_uuid_v4()));
        DOVU_TRY(bind_uuid(*notify, 2, comment_id));
        DOVU_TRY(notify->bind_text(3, store.space()));
        DOVU_TRY(notify->bind_text(4, handle));
        DOVU_TRY(bind_uuid(*notify, 5, author_id));
        DOVU_TRY(notify->run());
    }
    return {};
}

}  // namespace

// Checks the body and the line first, then stores the comment and its anchors in a transaction
// that may be run several times. For a reply `block_index` and `line_index` are ignored: the place
// comes from the parent.
Result<Comment> add_comment(CollaborationStore& store, const Member& author, const Uuid& note_id,
                            const Document& document, std::optional<std::uint64_t> block_index,
                            std::optional<std::uint64_t> line_index, const std::optional<Uuid>& parent_id,
                            std::string_view body_text) {
    if (!may_fit_after_trim(body_text, kMaxCommentLength)) return translated("collaboration.enter_a_comment_of_1_to_8_000");
    const std::string body(trim_unicode_white_space(body_text));
    // Measured after trimming, so a body of white space alone has length 0 and is refused, while
    // blanks around a body of exactly 8000 do not count against it.
    const std::size_t length = scalar_count(body);
    if (length < 1 || length > kMaxCommentLength) return translated("collaboration.enter_a_comment_of_1_to_8_000");
    const std::vector<Block>& blocks = document.blocks;

    // The line anchor of a root comment on a line.
    std::optional<std::pair<std::uint32_t, std::string>> line;
    // Depends only on the document, so it is settled once, ahead of the transaction and its
    // retries. A line without a block is refused, because a line index means nothing by itself.
    if (!parent_id && line_index) {
        if (!block_index || *block_index >= blocks.size()) {
            return translated("collaboration.could_not_find_this_line_in_the_note");
        }
        // No block has that many lines (the stored index is 32 bits).
        if (*line_index > 0xffffffffULL) return translated("collaboration.could_not_find_this_line_in_the_note");
        auto fingerprint = line_anchor(blocks[*block_index], *line_index);
        if (!fingerprint) return translated("collaboration.could_not_find_this_line_in_the_note");
        line.emplace(static_cast<std::uint32_t>(*line_index), std::move(*fingerprint));
    }

    // Tried again from the start when another connection held the file.
    return store.connection().retry_when_busy([&]() -> Result<Comment> {
        // A retry runs all of this again, so `body`, `line` and the arguments may be read or
        // copied here but not moved from. The id, the stored block and the anchor are made afresh
        // each time.
        sqlite::Connection& db = store.connection();
        auto transaction = sqlite::Transaction::begin(db);
        DOVU_TRY(transaction);

        std::optional<std::uint32_t> stored_block;
        std::optional<std::string> anchor;
        if (parent_id) {
            // Searches by space and note as well as id, so a reply cannot be hung on a comment of
            // another note. The parent need not be a root; a reply to a reply is accepted.
            auto parent = db.prepare("SELECT block_index FROM comments WHERE space = ? AND note_id = ? AND id = ?");
            DOVU_TRY(parent);
            DOVU_TRY(parent->bind_text(1, store.space()));
            DOVU_TRY(bind_uuid(*parent, 2, note_id));
            DOVU_TRY(bind_uuid(*parent, 3, *parent_id));
            auto row = parent->step();
            DOVU_TRY(row);
            if (!*row) return translated("collaboration.could_not_find_the_comment_to_reply_to");
            auto index = read_optional_u32_column(*parent, 0);
            DOVU_TRY(index);
            // The parent's stored index is copied as it is, null for a comment on the whole note.
            // The listing places a reply by its parent and does not consult this copy.
            stored_block = *index;
        } else if (block_index) {
            if (*block_index >= blocks.size()) return translated("collaboration.could_not_find_this_paragraph_in_the_note");
            stored_block = static_cast<std::uint32_t>(*block_index);
            // Hashed from the document the caller passed in, the same one the index was checked
            // against, so index and fingerprint describe one state of the note.
            anchor = block_fingerprint(blocks[*block_index]);
        }

        const Uuid id = platform::new_uuid_v4();
        auto insert = db.prepare(
            "INSERT INTO comments (id, space, note_id, block_index, parent_id, author_id, body) VALUES (?, ?, ?, ?, ?, ?, ?)");
        DOVU_TRY(insert);
        DOVU_TRY(bind_uuid(*insert, 1, id));
        DOVU_TRY(insert->bind_text(2, store.space()));
        DOVU_TRY(bind_uuid(*insert, 3, note_id));
        if (auto s = stored_block ? insert->bind_int64(4, *stored_block) : insert->bind_null(4); !s) {
            return fail(std::move(s.error()));
        }
        DOVU_TRY(bind_optional_uuid(*insert, 5, parent_id));
        DOVU_TRY(bind_uuid(*insert, 6, author.id));
        DOVU_TRY(insert->bind_text(7, body));
        DOVU_TRY(insert->run());

        DOVU_TRY(write_anchors(db, id, anchor, line));
        DOVU_TRY(notify_mentioned(store, id, author.id, body));

        // A reply's place is known only once its parent has been located, so the whole note is
        // listed inside the transaction, where the new row is already visible, and the reply is
        // picked out by id.
        if (parent_id) {
            auto listed = list_note_comments(store, note_id, document);
            DOVU_TRY(listed);
            for (Comment& comment : *listed) {
                if (comment.id != id) continue;
                // Committed only after the listing has succeeded; a failed listing would otherwise
                // report an error for a reply that had been stored.
                DOVU_TRY(transaction->commit());
                return std::move(comment);
            }
            // Reached when the listing leaves the reply out, for instance because its author has
            // no row in members, which the listing joins. The transaction has not been committed
            // at this point.
            return translated("collaboration.could_not_find_the_posted_reply");
        }
        DOVU_TRY(transaction->commit());
        Comment comment;
        comment.id = id;
        comment.note_id = note_id;
        if (anchor) {
            // The fingerprint was taken from this very block, so the stored index matches at once
            // and the result is `block_index` itself, even when another block has the same text.
            if (auto found = locate_comment_block(blocks, block_index, *anchor)) comment.block_index = *found;
        }
        if (line) comment.line_index = line->first;
        comment.author_id = author.id;
        comment.author_name = author.display_name;
        comment.body = body;
        return comment;
    });
}

Result<std::vector<Comment>> list_note_comments(CollaborationStore& store, const Uuid& note_id,
                                                const Document& document) {
    // The inner join gives the author's present display name and leaves out comments whose author
    // has no member row. The left joins keep comments that have no anchor or line. Ordering by
    // rowid puts a parent ahead of its replies, which the placing loop below relies on.
    auto select = store.connection().prepare(
        "SELECT c.id, c.block_index, c.parent_id, c.author_id, m.display_name, c.body, c.resolved, "
        "a.fingerprint, l.line_index, l.fingerprint "
        "FROM comments c JOIN members m ON m.space = c.space AND m.id = c.author_id "
        "LEFT JOIN comment_anchors a ON a.comment_id = c.id "
        "LEFT JOIN comment_lines l ON l.comment_id = c.id "
        "WHERE c.space = ? AND c.note_id = ? ORDER BY c.rowid");
    DOVU_TRY(select);
    DOVU_TRY(select->bind_text(1, store.space()));
    DOVU_TRY(bind_uuid(*select, 2, note_id));

    // What a row holds beyond the finished comment. All rows are read before any is placed, so
    // that the document is hashed only if some comment needs it.
    struct Row {
        Comment comment;
        std::optional<std::uint32_t> stored_block;
        std::optional<std::string> anchor;
        std::optional<std::pair<std::uint32_t, std::string>> line;
    };
    std::vector<Row> rows;
    bool any_anchor = false;
    bool any_line = false;
    for (;;) {
        auto step = select->step();
        DOVU_TRY(step);
        if (!*step) break;
        Row row;
        row.comment.note_id = note_id;
        auto id = read_uuid_column(*select, 0);
        DOVU_TRY(id);
        row.comment.id = *id;
        auto block = read_optional_u32_column(*select, 1);
        DOVU_TRY(block);
        row.stored_block = *block;
        auto parent = read_optional_uuid_column(*select, 2);
        DOVU_TRY(parent);
        row.comment.parent_id = *parent;
        auto author = read_uuid_column(*select, 3);
        DOVU_TRY(author);
        row.comment.author_id = *author;
        auto name = select->column_text(4);
        DOVU_TRY(name);
        row.comment.author_name = std::move(*name);
        auto body = select->column_text(5);
        DOVU_TRY(body);
        row.comment.body = std::move(*body);
        auto resolved = select->column_bool(6);
        DOVU_TRY(resolved);
        row.comment.resolved = *resolved;
        auto anchor = select->column_optional_text(7);
        DOVU_TRY(anchor);
        row.anchor = std::move(*anchor);
        auto line_index = read_optional_u32_column(*select, 8);
        DOVU_TRY(line_index);
        auto line_print = select->column_optional_text(9);
        DOVU_TRY(line_print);
        // Without a row in comment_lines both columns are null; index and fingerprint are used
        // only as a pair.
        if (*line_index && *line_print) row.line.emplace(**line_index, std::move(**line_print));
        any_anchor = any_anchor || row.anchor.has_value();
        any_line = any_line || row.line.has_value();
        rows.push_back(std::move(row));
    }

    const std::vector<Block>& blocks = document.blocks;
    // Left empty when no row has an anchor, as the loop below then has nothing to look up in it.
    const std::vector<std::string> fingerprints = any_anchor ? block_fingerprints(blocks) : std::vector<std::string>();
    // Line fingerprint -> its one place in the note; none when it occurs twice.
    std::unordered_map<std::string, std::optional<Position>> lines;
    if (any_line) {
        auto add = [&](std::string fingerprint, Position at) {
            auto [it, inserted] = lines.try_emplace(std::move(fingerprint), at);
            if (!inserted) it->second.reset();
        };
        for (std::size_t b = 0; b < blocks.size(); ++b) {
            if (blocks[b].is_image()) {
                add(block_fingerprint(blocks[b]), Position{b, 0});
                continue;
            }
            const auto pieces = text_lines(blocks[b].as_text()->text);
            for (std::size_t l = 0; l < pieces.size(); ++l) add(line_fingerprint(pieces[l]), Position{b, l});
        }
    }

    std::unordered_map<Uuid, Position> positions;
    std::vector<Comment> comments;
    comments.reserve(rows.size());
    for (Row& row : rows) {
        // Starts empty and stays so for a comment on the whole note and for one whose paragraph
        // and line are both lost.
        Position at;
        if (row.comment.parent_id) {
            // Takes the place worked out for the parent in this same pass, so a thread moves as
            // one. If the parent was not listed, the reply gets no place.
            if (auto it = positions.find(*row.comment.parent_id); it != positions.end()) at = it->second;
        } else if (row.anchor) {
            // May be called only when `row.line` is set. The second test is needed because a line
            // that occurs twice is in the table without a place.
            auto by_line = [&] {
                if (auto it = lines.find(row.line->second); it != lines.end() && it->second) at = *it->second;
            };
            if (auto found = locate_in(fingerprints, row.stored_block, *row.anchor)) {
                at.block = *found;
                // The paragraph is unchanged, so its line is still there; a
                // stored line past the paragraph's end (a file written by
                // something else) is looked up by its fingerprint instead.
                if (row.line && row.line->first < line_count(blocks[*found])) {
                    at.line = row.line->first;
                } else if (row.line) {
                    // Forgets the block just found, since the line may now stand in another one.
                    // If the lookup fails the comment ends with neither block nor line.
                    at = Position{};
                    by_line();
                }
            } else if (row.line) {
                // The paragraph was edited or is ambiguous. If "a\nb" with a comment on b becomes
                // "a\nx\nb", the block's hash no longer matches but the line is found at index 2,
                // provided the note has no other line b.
                by_line();
            }
        }
        // Recorded for replies too, so that a reply to a reply finds its place through the chain.
        positions[row.comment.id] = at;
        row.comment.block_index = at.block;
        row.comment.line_index = at.line;
        comments.push_back(std::move(row.comment));
    }
    return comments;
}

Result<std::vector<Comment>> CommentListMemo::list(CollaborationStore& store, const Uuid& note_id,
                                                   const Document& document) {
    // Taken before the rows are read: a commit of another connection that
    // lands in between changes the next stamp, so the worst is a read too many.
    const std::optional<sqlite::ChangeStamp> stamp = store.connection().change_stamp();
    // The comparison of the whole document comes last, after the cheaper tests. Without a stamp
    // there is no telling whether the rows changed, so nothing kept is used.
    if (stamp && kept_ && kept_->space == store.space() && kept_->note_id == note_id &&
        kept_->stamp == *stamp && kept_->document == document) {
        return kept_->comments;
    }
    // Dropped before reading, so a failed listing leaves nothing behind to be served later.
    kept_.reset();
    auto listed = list_note_comments(store, note_id, document);
    // Holds its own copies of the document and the comments, so later changes to the caller's
    // objects do not reach it. A failed listing, or one without a stamp, is not kept.
    if (listed && stamp) kept_ = Kept{store.space(), note_id, *stamp, document, *listed};
    return listed;
}

Status set_comment_resolved(CollaborationStore& store, const Uuid& actor, const Uuid& note_id,
                            const Uuid& comment_id, bool resolved) {
    sqlite::Connection& db = store.connection();
    // Only a root matches because of the parent_id test; the id of a reply is answered as a thread
    // that was not found.
    auto select = db.prepare(
        "SELECT author_id FROM comments WHERE space = ? AND note_id = ? AND id = ? AND parent_id IS NULL");
    DOVU_TRY(select);
    DOVU_TRY(select->bind_text(1, store.space()));
    DOVU_TRY(bind_uuid(*select, 2, note_id));
    DOVU_TRY(bind_uuid(*select, 3, comment_id));
    auto row = select->step();
    DOVU_TRY(row);
    if (!*row) return translated("collaboration.could_not_find_the_comment_thread");
    auto author = read_uuid_column(*select, 0);
    DOVU_TRY(author);
    // Runs before the update, so a refused actor changes nothing. The host passes whoever wrote
    // the thread.
    if (actor != kHostMemberId && actor != *author) {
        return translated("collaboration.the_thread_author_or_host_can_change_its");
    }
    // Can omit the note and the root test, as the select above has already matched the id against
    // both. Setting the value the thread already has succeeds as well.
    auto update = db.prepare("UPDATE comments SET resolved = ? WHERE space = ? AND id = ?");
    DOVU_TRY(update);
    DOVU_TRY(update->bind_int64(1, resolved ? 1 : 0));
    DOVU_TRY(update->bind_text(2, store.space()));
    DOVU_TRY(bind_uuid(*update, 3, comment_id));
    return update->run();
}

// Names only the comments table; the anchors, lines and notifications depend on the schema to go
// with their comment. A note without comments is no error.
Status delete_note_comments(CollaborationStore& store, const Uuid& note_id) {
    auto remove = store.connection().prepare("DELETE FROM comments WHERE space = ? AND note_id = ?");
    DOVU_TRY(remove);
    DOVU_TRY(remove->bind_text(1, store.space()));
    DOVU_TRY(bind_uuid(*remove, 2, note_id));
    return remove->run();
}

}  // namespace dovu::sharing
