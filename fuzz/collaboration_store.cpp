// The collaboration database "collaboration.sqlite3" as the host opens it
// from its data folder: the input is the whole file, or rows inserted into
// the tables the program created (fuzz/database.hpp). Opening fails with an
// error, or everything the program reads from it holds: members with their
// devices, mention handles, every note's comments with positions found in
// the note, the comment search, every member's notifications and activity;
// every record read writes as JSON that reads back equal. Then the host's
// writes run on it (a device seen again and a new one, a comment and a reply,
// resolving, marking read, recording an edit) and everything is read again.
#include <set>

#include "document/markdown.hpp"
#include "fuzz/database.hpp"
#include "fuzz/document_checks.hpp"
#include "fuzz/scratch.hpp"
#include "records/connection.hpp"
#include "sharing/collaboration/comments.hpp"
#include "sharing/collaboration/inbox.hpp"
#include "sharing/collaboration/members.hpp"
#include "sharing/collaboration/text_rules.hpp"
#include "sharing/shared_folder.hpp"
#include "unicode/unicode.hpp"

namespace {

using namespace dovu;
using namespace dovu::sharing;
namespace fs = std::filesystem;

// The same folder has to be passed when the store is opened, when the inbox is listed and when a
// summary is made, since it decides which notes count as shared. Nothing here creates it on disk.
const fs::path kSharedFolder = "/fuzz/shared";
constexpr std::string_view kShareName = "Share";

// The image every document ends with, so image anchors can be found.
Block seed_image() {
    Attachment image;
    // The literal is a well-formed UUID, so the result is used without a check, and every call
    // builds the same block.
    image.id = *Uuid::parse("00112233-4455-6677-8899-aabbccddeeff");
    image.name = "photo.png";
    image.caption = "A photo @kim";
    return image;
}

TextBlock text_block(std::string text, TextStyle style = {}) {
    TextBlock block;
    block.style = style;
    block.text = std::move(text);
    return block;
}

// The note every whole-file input is read against (scripts/fuzz-seeds
// anchors its seeds' comments to these blocks).
Document seed_document() {
    // Blocks 0 and 3 have the same text, so an anchor by text alone has two candidates. Block 1 is
    // the one with several lines, block 2 is the image, and block 4 has a mention inside code.
    Document document;
    document.blocks.push_back(text_block("Plan for the week"));
    document.blocks.push_back(text_block("first line\nsecond line\n"));
    document.blocks.push_back(seed_image());
    document.blocks.push_back(text_block("Plan for the week"));
    document.blocks.push_back(text_block("@kim inside code", TextStyle::Kind::Code));
    return document;
}

// An image counts as one line, so 0 is the only line index a comment on it may have. Text is split
// by text_lines, as it is for the line fingerprints given to inserted rows.
std::size_t line_count(const Block& block) {
    return block.is_image() ? 1 : text_lines(block.as_text()->text).size();
}

// Compares values, not JSON texts, so the writer is free in its formatting. All the checks share
// the caller's label.
template <class Value, class Write, class Read>
void check_reads_back(const Value& value, Write write, Read read, const char* what) {
    const std::string json = write(value);
    FUZZ_CHECK(utf8::is_valid(json), what);
    auto again = read(json);
    FUZZ_CHECK(again.has_value() && *again == value, what);
}

// A failure is an accepted result wherever this is called; only the error's text has to hold up.
void check_error(const Error& error) { FUZZ_CHECK(utf8::is_valid(error.one_line()), "error text is valid UTF-8"); }

// The host's notes: one per id the file names, inside the shared folder
// when the id's last byte is even, else elsewhere.
std::vector<Note> notes_for(const sqlite::Connection& db, const Document& document) {
    std::vector<Note> notes;
    // An activity's subject is taken as a note id whatever the activity's kind, so notes without
    // comments get into the list too.
    for (const Uuid& id : fuzz::ids_from(db, "SELECT note_id FROM comments UNION ALL SELECT subject FROM activities")) {
        Note note;
        note.id = id;
        const std::string name = "note-" + std::to_string(id.bytes()[15]) + ".md";
        // An id ending in byte 10 gives /fuzz/shared/notes/note-10.md, one ending in 11 gives
        // /elsewhere/note-11.md. Ids that share their last byte share a path.
        note.paths.push_back(id.bytes()[15] % 2 == 0 ? kSharedFolder / "notes" / name : fs::path("/elsewhere") / name);
        note.document = document;
        notes.push_back(std::move(note));
    }
    return notes;
}

// Texts and JSON are checked on any file; the order of members, devices and handles, and the
// lookup by id, only when intact is true. The first list that cannot be read ends the function.
void check_members(CollaborationStore& store, bool intact) {
    auto members = list_members(store);
    if (!members) return check_error(members.error());
    bool others_started = false;
    for (const Member& member : *members) {
        FUZZ_CHECK(utf8::is_valid(member.display_name) && utf8::is_valid(member.handle), "member texts are UTF-8");
        check_reads_back(member, [](const Member& m) { return write_member(m); },
                         [](std::string_view json) { return read_member(json); }, "a member reads back equal");
        if (!intact) continue;
        // Once a member with another status has been met, a pending one after it fails the check.
        if (member.status != MemberStatus::Pending) others_started = true;
        FUZZ_CHECK(member.status != MemberStatus::Pending || !others_started, "pending members come first");
        // Compares neighbours, so equal times pass and a member with no device or just one has
        // nothing to compare.
        for (std::size_t i = 1; i < member.devices.size(); ++i) {
            FUZZ_CHECK(member.devices[i - 1].last_seen >= member.devices[i].last_seen, "devices newest first");
        }
        auto again = get_member(store, member.id);
        FUZZ_CHECK(again.has_value() && *again == member, "a listed member is found by its id");
    }
    // The host member is looked up by id and not searched for in the list, so this also runs on
    // files that are not intact.
    auto host = get_member(store, kHostMemberId);
    if (!host) return check_error(host.error());
    FUZZ_CHECK(host->id == kHostMemberId, "the host member has the nil id");

    auto handles = list_mention_handles(store);
    if (!handles) return check_error(handles.error());
    for (std::size_t i = 0; i < handles->size(); ++i) {
        FUZZ_CHECK(utf8::is_valid((*handles)[i]), "a mention handle is UTF-8");
        // Equal neighbours pass. std::string compares its bytes as unsigned values, which is the
        // byte order meant here.
        if (intact && i > 0) FUZZ_CHECK((*handles)[i - 1] <= (*handles)[i], "mention handles in byte order");
    }
}

// Lists the ids that have comments, then reads the comments of each of those notes and of every
// note in the list, and tests each position against the document. An error for one note moves on
// to the next.
void check_comments(CollaborationStore& store, const std::vector<Note>& notes, const Document& document,
                    std::string_view search, bool intact) {
    // The empty search stands for all comments and is the set that the real search is measured
    // against.
    auto every = list_space_comment_bodies(store, "");
    if (!every) return check_error(every.error());
    // The search text may be cut in the middle of a character, so it is repaired first, then
    // trimmed and lowered: "PLAN " becomes "plan".
    const std::string lowered = unicode::to_lower(trim_unicode_white_space(utf8::to_valid(search)));
    if (auto found = list_space_comment_bodies(store, lowered)) {
        for (const Uuid& id : *found) FUZZ_CHECK(every->contains(id), "a search finds a subset of all comments");
    } else {
        check_error(found.error());
    }
    // A note that is in both lists is read twice, which costs time but changes nothing.
    std::vector<Uuid> ids(every->begin(), every->end());
    for (const Note& note : notes) ids.push_back(note.id);
    for (const Uuid& id : ids) {
        auto comments = list_note_comments(store, id, document);
        if (!comments) {
            check_error(comments.error());
            continue;
        }
        // Holds pointers into the list being walked, which stays unchanged during the loop. Only
        // comments already passed are in it, so a reply listed before its parent, or whose parent
        // is absent, is not compared.
        std::unordered_map<Uuid, const Comment*> seen;
        for (const Comment& comment : *comments) {
            FUZZ_CHECK(comment.note_id == id, "a comment belongs to its note");
            FUZZ_CHECK(utf8::is_valid(comment.body) && utf8::is_valid(comment.author_name), "comment texts are UTF-8");
            if (comment.block_index) {
                FUZZ_CHECK(*comment.block_index < document.blocks.size(), "a comment's paragraph is in the note");
            }
            if (comment.line_index) {
                // The paragraph must be known to exist, and its range checked above, before it is
                // used as an index into the blocks.
                FUZZ_CHECK(comment.block_index.has_value(), "a comment's line has its paragraph");
                FUZZ_CHECK(*comment.line_index < line_count(document.blocks[*comment.block_index]),
                           "a comment's line is in its paragraph");
            }
            if (comment.parent_id) {
                if (auto parent = seen.find(*comment.parent_id); parent != seen.end()) {
                    // Both positions are optional, so a parent without a position requires a reply
                    // without one.
                    FUZZ_CHECK(comment.block_index == parent->second->block_index &&
                                   comment.line_index == parent->second->line_index,
                               "a reply sits where its parent sits");
                }
            }
            if (intact) FUZZ_CHECK(!seen.contains(comment.id), "comment ids are unique");
            seen.insert_or_assign(comment.id, &comment);  // a later comment of the same id is the parent
            check_reads_back(comment, [](const Comment& c) { return write_comment(c); },
                             [](std::string_view json) { return read_comment(json); }, "a comment reads back equal");
        }
    }
}

// Reads each member's mentions and then the full inbox, which must repeat the mentions at its
// front and hold only other kinds after them. Nothing may write to the store between the two
// reads, or the comparison loses its meaning.
void check_inbox(CollaborationStore& store, const std::vector<Note>& notes, const std::vector<Uuid>& member_ids) {
    for (const Uuid& member : member_ids) {
        auto mentions = list_notifications(store, notes, kSharedFolder, member);
        if (!mentions) {
            check_error(mentions.error());
            continue;
        }
        for (const Notification& entry : *mentions) {
            FUZZ_CHECK(entry.kind == NotificationKind::CommentMention, "a notification is a comment mention");
            FUZZ_CHECK(!entry.path.empty(), "a notification names the note's path");
            // The limit counts scalars, not bytes: 160 characters of three bytes each make 480
            // bytes and pass.
            FUZZ_CHECK(utf8::is_valid(entry.excerpt) && scalar_count(entry.excerpt) <= kExcerptLength,
                       "a notification's excerpt is UTF-8 of at most 160 characters");
            FUZZ_CHECK(utf8::is_valid(entry.author_name), "a notification's author is UTF-8");
        }
        auto inbox = list_activities(store, notes, kSharedFolder, member);
        if (!inbox) {
            check_error(inbox.error());
            continue;
        }
        // The size has to be compared first, because std::equal reads as many entries from the
        // inbox as there are mentions.
        FUZZ_CHECK(inbox->size() >= mentions->size() &&
                       std::equal(mentions->begin(), mentions->end(), inbox->begin()),
                   "the inbox begins with the notifications");
        // With 2 mentions in an inbox of 5, this walks entries 2, 3 and 4.
        for (std::size_t i = mentions->size(); i < inbox->size(); ++i) {
            const Notification& entry = (*inbox)[i];
            FUZZ_CHECK(entry.kind != NotificationKind::CommentMention && entry.comment_id.is_nil(),
                       "an activity is no comment mention");
            // A note mention may still have an empty path; the rule only forbids a path on the
            // other kinds of activity.
            FUZZ_CHECK(entry.kind == NotificationKind::NoteMention || entry.path.empty(),
                       "only a note mention names a path");
            FUZZ_CHECK(utf8::is_valid(entry.excerpt) && utf8::is_valid(entry.author_name), "activity texts are UTF-8");
            // An activity without a message has no text to compare with, so its excerpt is only
            // checked for UTF-8.
            if (entry.message) {
                FUZZ_CHECK(entry.excerpt == activity_message_text(*entry.message), "an activity's text is its message's");
            }
        }
        for (const Notification& entry : *inbox) {
            check_reads_back(entry, [](const Notification& n) { return write_notification(n); },
                             [](std::string_view json) { return read_notification(json); },
                             "an inbox entry reads back equal");
        }
    }
}

// Ids come straight from the table, not through list_members, so rows are tried even when that
// listing fails. The host and one numbered id are added whether or not a row has them, so the
// inbox is read for at least these two.
std::vector<Uuid> member_ids(CollaborationStore& store) {
    std::vector<Uuid> ids = fuzz::ids_from(store.connection(), "SELECT id FROM members");
    ids.push_back(kHostMemberId);
    ids.push_back(fuzz::numbered_id(255));
    return ids;
}

// Runs once on the store as opened and once after the host's writes, with the same notes and
// document, so the writes must keep every rule the first pass checked.
void check_store(CollaborationStore& store, const std::vector<Note>& notes, const Document& document,
                 std::string_view search, bool intact) {
    check_members(store, intact);
    check_comments(store, notes, document, search, intact);
    check_inbox(store, notes, member_ids(store));
}

// What the host does with an open store, each allowed to fail with an error.
void run_host_actions(CollaborationStore& store, const std::vector<Note>& notes, const Document& document,
                      bool intact) {
    // At most four known devices are taken, to bound the work; the fixed fingerprint added after
    // them is registered even when the table is empty.
    std::vector<std::string> fingerprints =
        fuzz::texts_from(store.connection(), "SELECT fingerprint FROM devices LIMIT 4");
    fingerprints.push_back(std::string(64, 'a'));
    for (const std::string& fingerprint : fingerprints) {
        if (auto registered = register_device(store, fingerprint)) {
            bool owns = false;
            for (const Device& device : registered->member.devices) owns = owns || device.fingerprint == fingerprint;
            // On a damaged file the device may be missing from its member's list, so ownership is
            // required only of intact ones.
            FUZZ_CHECK(owns || !intact, "a registered device belongs to its member");
        } else {
            check_error(registered.error());
        }
    }
    // The host is the author of the comment and the activity below, so without it none of the
    // remaining writes run.
    auto host = get_member(store, kHostMemberId);
    if (!host) return check_error(host.error());
    for (const Note& note : notes) {
        auto comments = list_note_comments(store, note.id, document);
        if (!comments) {
            check_error(comments.error());
            continue;
        }
        std::optional<Uuid> parent;
        // The id is copied, so it stays valid after the comment is added. With no comments yet,
        // the new one has no parent and nothing is resolved.
        if (!comments->empty()) parent = comments->front().id;
        // The position is fixed while the document may consist of the image alone, so an error is
        // accepted. The spaces around the body are there to show the trimming.
        if (auto reply = add_comment(store, *host, note.id, document, 1, 1, parent, " @kim see @host ")) {
            FUZZ_CHECK(reply->body == "@kim see @host", "a comment is stored trimmed");
            if (reply->block_index) FUZZ_CHECK(*reply->block_index < document.blocks.size(), "a new comment's paragraph is in the note");
        } else {
            check_error(reply.error());
        }
        if (parent) {
            if (auto s = set_comment_resolved(store, kHostMemberId, note.id, *parent, true); !s) check_error(s.error());
        }
        // A note that yields no summary records no activity.
        if (auto summary = shared_note_summary(note, kSharedFolder)) {
            // The two versions differ by one added paragraph, whose mention is directly followed
            // by a full stop. Both are passed by pointer and have to live until the call returns.
            Document after = document;
            after.blocks.push_back(text_block("#tag and @kim."));
            if (auto s = try_record_shared_activity(store, *host, *summary, &document.blocks, &after.blocks, true); !s) {
                check_error(s.error());
            }
        }
        // A note whose comments cannot be read does not count: the loop goes on until one gets
        // this far.
        break;  // one note is enough to reach every writer
    }
    // The ids are queried again because registering a device may have added a member.
    for (const Uuid& member : member_ids(store)) {
        auto inbox = list_activities(store, notes, kSharedFolder, member);
        // A listing that fails is skipped here without a check, since check_store reads the same
        // inboxes again afterwards.
        if (!inbox || inbox->empty()) continue;
        // The front entry is a comment mention if the member has one, otherwise another activity,
        // so both kinds can be marked.
        if (auto s = mark_read(store, member, inbox->front().id); !s) check_error(s.error());
    }
}

}  // namespace

// Both kinds of input come down to a database file, a document and a search text, and from there
// share one path: open the store, check it, run the host's writes, check it again. Rows need an
// earlier open as well, which creates the tables they go into.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::bytes_of(data, size);
    fuzz::ScratchFolder folder;
    // Without a scratch folder there is nowhere to put the database, so the input is passed over
    // and not reported.
    if (folder.path().empty()) return 0;
    const fs::path data_dir = folder.path() / "data";
    const ManualClock clock;

    const bool whole_file = fuzz::is_database_file(input);
    Document document;
    std::string_view search;
    if (whole_file) {
        // Needed only here, because the file is written before the store is opened; with rows, the
        // first open makes the folder itself.
        fs::create_directories(data_dir);
        fuzz::write_bytes(data_dir / kCollaborationFile, input);
        document = seed_document();
        search = "plan";
    } else {
        const fuzz::Rows rows = fuzz::split_rows(input);
        // The options serve twice: all of them as the note's Markdown, their first 8 bytes as the
        // search.
        document = markdown_to_document(utf8::to_valid(rows.options));
        // Gives every document at least one block, and an image as its last.
        document.blocks.push_back(seed_image());
        // The view outlives rows, so it relies on the options' bytes lying in the input and not in
        // rows.
        search = rows.options.substr(0, 8);
        {
            // The block around this closes the store again before the raw connection opens the
            // same file.
            auto made = open_host_collaboration(data_dir, kSharedFolder, kShareName, clock.clock());
            FUZZ_CHECK(made.has_value(), "a new collaboration database opens");
        }
        // Supplies the space and the fingerprints of real blocks and lines, which an input could
        // hardly spell out by chance. The lambdas refer to the document, so it must not change
        // until the rows are in.
        const fuzz::FieldContext context{
            *hosted_space(kSharedFolder),
            [&](std::size_t block) {
                return block < document.blocks.size() ? block_fingerprint(document.blocks[block]) : std::string();
            },
            [&](std::size_t block, std::size_t line) {
                // A block or line out of range gives an empty string. Every line number of an
                // image gives the image's own fingerprint.
                if (block >= document.blocks.size()) return std::string();
                const Block& b = document.blocks[block];
                if (b.is_image()) return block_fingerprint(b);
                const auto lines = text_lines(b.as_text()->text);
                return line < lines.size() ? line_fingerprint(lines[line]) : std::string();
            }};
        // Writes past the store's own functions, so rows can hold values those would not produce.
        // It is closed at the end of this branch, before the store opens again.
        fuzz::RawDatabase raw(data_dir / kCollaborationFile);
        // Each table has a letter and two statements: the plain insert fails on a duplicate key,
        // the other replaces the row. Both must list the same columns in the same order, with one
        // placeholder for each, such as 6 for 'm' and 10 for 'v'.
        fuzz::insert_rows(raw.handle(), rows.rows,
            {{'m', "INSERT INTO members (space, id, display_name, handle, status, permissions) VALUES (?, ?, ?, ?, ?, ?)",
              "INSERT OR REPLACE INTO members (space, id, display_name, handle, status, permissions) VALUES (?, ?, ?, ?, ?, ?)"},
             {'d', "INSERT INTO devices (space, fingerprint, member_id, last_seen) VALUES (?, ?, ?, ?)",
              "INSERT OR REPLACE INTO devices (space, fingerprint, member_id, last_seen) VALUES (?, ?, ?, ?)"},
             {'c', "INSERT INTO comments (id, space, note_id, block_index, parent_id, author_id, body, resolved) "
                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
              "INSERT OR REPLACE INTO comments (id, space, note_id, block_index, parent_id, author_id, body, resolved) "
              "VALUES (?, ?, ?, ?, ?, ?, ?, ?)"},
             {'a', "INSERT INTO comment_anchors (comment_id, fingerprint) VALUES (?, ?)",
              "INSERT OR REPLACE INTO comment_anchors (comment_id, fingerprint) VALUES (?, ?)"},
             {'l', "INSERT INTO comment_lines (comment_id, line_index, fingerprint) VALUES (?, ?, ?)",
              "INSERT OR REPLACE INTO comment_lines (comment_id, line_index, fingerprint) VALUES (?, ?, ?)"},
             {'n', "INSERT INTO notifications (id, space, member_id, comment_id, read, created_at) VALUES (?, ?, ?, ?, ?, ?)",
              "INSERT OR REPLACE INTO notifications (id, space, member_id, comment_id, read, created_at) "
              "VALUES (?, ?, ?, ?, ?, ?)"},
             {'v', "INSERT INTO activities (id, space, member_id, kind, subject, author, excerpt, read, created_at, message) "
                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
              "INSERT OR REPLACE INTO activities (id, space, member_id, kind, subject, author, excerpt, read, created_at, "
              "message) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"}},
            context);
    }
    fuzz::check_document(document);

    // For a whole file this is the first open and may well be refused. With rows it is the second,
    // and an error is accepted there too.
    auto store = open_host_collaboration(data_dir, kSharedFolder, kShareName, clock.clock());
    if (!store) {
        check_error(store.error());
        return 0;
    }
    // Taken once, before the host's writes, and used for both passes. The writes comment only on
    // notes from this list, so it still covers them afterwards.
    const std::vector<Note> notes = notes_for(store->connection(), document);
    // A file given whole may be damaged anywhere (an index that misses a row);
    // the orders and lookups below are checked only on intact files.
    const bool intact = !whole_file;
    check_store(*store, notes, document, search, intact);
    run_host_actions(*store, notes, document, intact);
    check_store(*store, notes, document, search, intact);
    return 0;
}
