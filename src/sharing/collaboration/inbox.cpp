/*
 * Writes and reads what members are told about shared notes. Comment mentions come from the
 * notifications table; note changes, tag changes and mentions in notes come from activities, where
 * a member has at most one unread row per kind and subject. A recorded change runs through a
 * retried transaction into upsert_activity, which picks the receiving members in SQL.
 * list_activities joins both tables into one list for a member, and mark_read accepts an entry id
 * from either. Entries that need a note's path are left out while the path finder gives none.
 */
#include "sharing/collaboration/inbox.hpp"


#include "discovery/tags.hpp"
#include "i18n/i18n.hpp"
#include "sharing/collaboration/rows.hpp"
#include "sharing/collaboration/text_rules.hpp"
#include "sharing/shared_folder.hpp"
#include "unicode/unicode.hpp"
#include "utf8/utf8.hpp"

namespace dovu::sharing {

namespace {

// Each row of `select` with the note id in its column `note_column`, handed
// to `row`; the first failure (of a step, the id or `row`) ends the walk.
template <class F>
Status each_note_row(sqlite::Statement& select, int note_column, F&& row) {
    // `row` reads its other columns from the same statement, so it must not step it. Returning
    // success without storing anything skips that row and the walk goes on.
    for (;;) {
        auto step = select.step();
        DOVU_TRY(step);
        if (!*step) return {};
        auto note_id = read_uuid_column(select, note_column);
        DOVU_TRY(note_id);
        DOVU_TRY(row(*note_id));
    }
}

}  // namespace

// The finder keeps references to both arguments and copies neither, so it must not outlive them.
// The list functions here that take notes and a folder use it only within their own call.
SharedPathFinder shared_path_finder(const std::vector<Note>& notes, const std::filesystem::path& shared_folder) {
    return [&notes, &shared_folder](const Uuid& id) -> std::optional<RelativePath> {
        auto shared = ensure_note_in_shared_folder(notes, shared_folder, id);
        // The reason for the failure is dropped: a note that cannot be shown to lie in the shared
        // folder simply has no path.
        if (!shared) return std::nullopt;
        return std::move(shared->summary.paths.front());
    };
}

Result<std::vector<Notification>> list_notifications(CollaborationStore& store, const std::vector<Note>& notes,
                                                     const std::filesystem::path& shared_folder,
                                                     const Uuid& member_id) {
    return list_notifications(store, shared_path_finder(notes, shared_folder), member_id);
}

Result<std::vector<Notification>> list_notifications(CollaborationStore& store, const SharedPathFinder& first_path,
                                                     const Uuid& member_id) {
    // Unread entries come first because read is 0 for them, and within each group the newest row
    // leads: unread rows 3 and 4 and a read row 5 come out as 4, 3, 5. The author's name is joined
    // from members, so it is the present one, whereas an activity stores the name it was written
    // with.
    auto select = prepare_in_space(store,
        "SELECT n.id, c.note_id, c.id, m.display_name, c.body, n.read, n.created_at "
        "FROM notifications n JOIN comments c ON c.id = n.comment_id "
        "JOIN members m ON m.space = c.space AND m.id = c.author_id "
        "WHERE n.space = ? AND n.member_id = ? ORDER BY n.read ASC, n.rowid DESC", member_id);
    DOVU_TRY(select);
    std::vector<Notification> out;
    DOVU_TRY(each_note_row(*select, 1, [&](const Uuid& note_id) -> Status {
        std::optional<RelativePath> path = first_path(note_id);
        // Leaves the entry out of the answer but not out of the table, so it is listed again once
        // the note has a path.
        if (!path) return {};
        Notification entry;
        auto id = read_uuid_column(*select, 0);
        DOVU_TRY(id);
        entry.id = *id;
        entry.note_id = note_id;
        entry.path = std::move(*path);
        auto comment_id = read_uuid_column(*select, 2);
        DOVU_TRY(comment_id);
        entry.comment_id = *comment_id;
        auto author = select->column_text(3);
        DOVU_TRY(author);
        entry.author_name = std::move(*author);
        auto body = select->column_text(4);
        DOVU_TRY(body);
        // Cut by scalar values rather than bytes, so a character of several bytes is not split at
        // the end.
        entry.excerpt = std::string(first_scalars(*body, kExcerptLength));
        auto read = select->column_bool(5);
        DOVU_TRY(read);
        entry.read = *read;
        auto created = read_optional_int64_column(*select, 6);
        DOVU_TRY(created);
        entry.created_at = *created;
        entry.kind = NotificationKind::CommentMention;
        out.push_back(std::move(entry));
        return {};
    }));
    return out;
}

// The caller passes an id without saying which table it is from, so both are tried in turn. The
// member id is part of the condition, so somebody else's entry counts as not found.
Status mark_read(CollaborationStore& store, const Uuid& member_id, const Uuid& entry_id) {
    sqlite::Connection& db = store.connection();
    for (const char* sql : {"UPDATE notifications SET read = 1 WHERE space = ? AND member_id = ? AND id = ?",
                            "UPDATE activities SET read = 1 WHERE space = ? AND member_id = ? AND id = ?"}) {
        auto update = db.prepare(sql);
        DOVU_TRY(update);
        DOVU_TRY(update->bind_text(1, store.space()));
        DOVU_TRY(bind_uuid(*update, 2, member_id));
        DOVU_TRY(bind_uuid(*update, 3, entry_id));
        DOVU_TRY(update->run());
        // SQLite counts the rows an UPDATE matched, not those whose value differed, so marking an
        // entry that is already read succeeds too.
        if (db.changes() >= 1) return {};
    }
    return fail(std::string(translate("collaboration.could_not_find_the_notification")));
}

// Returns the ids of the notes that have a matching comment, each once, not the bodies. The search
// is not limited to notes that are still in the shared folder.
Result<std::unordered_set<Uuid>> list_space_comment_bodies(CollaborationStore& store, std::string_view search) {
    auto select = store.connection().prepare("SELECT note_id, body FROM comments WHERE space = ? ORDER BY rowid");
    DOVU_TRY(select);
    DOVU_TRY(select->bind_text(1, store.space()));
    std::unordered_set<Uuid> found;
    DOVU_TRY(each_note_row(*select, 0, [&](const Uuid& note_id) -> Status {
        auto body = select->column_text(1);
        DOVU_TRY(body);
        // Only the body is lower-cased here, so `search` must arrive in lower case or its capitals
        // will not match.
        if (unicode::to_lower(*body).find(search) != std::string::npos) found.insert(note_id);
        return {};
    }));
    return found;
}

std::set<std::string> collect_mentions(const std::vector<Block>& blocks, bool include_trailing_handle) {
    std::set<std::string> handles;
    for (const Block& block : blocks) {
        const TextBlock* text = block.as_text();
        // Images have no text, and handles inside code blocks do not count as mentions.
        if (text == nullptr || text->style.kind == TextStyle::Kind::Code) continue;
        // The cut is made per block, so with the flag off a handle ending any paragraph is passed
        // over, not just one at the end of the note.
        const std::string_view scanned = include_trailing_handle ? std::string_view(text->text)
                                                                 : without_trailing_handle(text->text);
        // The set merges repeats across blocks, so a handle written in three paragraphs appears
        // once.
        for (std::string& handle : mentions_in_text(scanned)) handles.insert(std::move(handle));
    }
    return handles;
}

// Inserts one row for each approved reader except the author, or, for "mention", only for the
// member with `handle`. If that member still has an unread row of the same kind and subject, the
// row is overwritten in place, keeping its id, creation time and position. A row already read does
// not conflict, so the next change adds a new one.
Status upsert_activity(CollaborationStore& store, std::string_view kind, const Uuid& subject, const Member& author,
                       const ActivityMessage& message, std::optional<std::string_view> handle) {
    // The text is stored beside the structured message as a fallback; the listing uses it when the
    // message is absent or cannot be parsed.
    const std::string excerpt = activity_message_text(message);
    const std::string message_json = write_activity_message(message);
    // One statement can insert many rows, so the ids come from randomblob instead of a bound
    // value. The last WHERE leaves an unread row untouched when author and message are the same,
    // so saving a note repeatedly does not rewrite it; IS NOT also compares correctly against a
    // null message.
    auto upsert = store.connection().prepare(
        "INSERT INTO activities (id, space, member_id, kind, subject, author, excerpt, read, created_at, message) "
        "SELECT randomblob(16), space, id, ?2, ?3, ?4, ?5, 0, unixepoch(), ?6 FROM members "
        "WHERE space = ?1 AND id <> ?7 AND status = 'approved' AND (permissions & 1) = 1 "
        "AND (?2 <> 'mention' OR handle = ?8) "
        "ON CONFLICT (space, member_id, kind, subject) WHERE read = 0 DO UPDATE SET "
        "author = excluded.author, excerpt = excluded.excerpt, message = excluded.message "
        "WHERE activities.author <> excluded.author OR activities.message IS NOT excluded.message");
    DOVU_TRY(upsert);
    DOVU_TRY(upsert->bind_text(1, store.space()));
    DOVU_TRY(upsert->bind_text(2, kind));
    DOVU_TRY(bind_uuid(*upsert, 3, subject));
    DOVU_TRY(upsert->bind_text(4, author.display_name));
    DOVU_TRY(upsert->bind_text(5, excerpt));
    DOVU_TRY(upsert->bind_text(6, message_json));
    DOVU_TRY(bind_uuid(*upsert, 7, author.id));
    // For kinds other than "mention" the handle is not consulted. A "mention" without a handle
    // would compare with null and select nobody.
    DOVU_TRY(handle ? upsert->bind_text(8, *handle) : upsert->bind_null(8));
    return upsert->run();
}

namespace {

// Records one change of a note, with a null `before` or `after` standing for a note that did not
// exist on that side. Everything shares one transaction, so members do not see the change entry
// without its tag and mention entries.
Status record_shared_activity_once(CollaborationStore& store, const Member& author, const Summary& summary,
                                   const std::vector<Block>* before, const std::vector<Block>* after,
                                   bool include_trailing_handle) {
    using Kind = ActivityMessage::Kind;
    auto transaction = sqlite::Transaction::begin(store.connection());
    DOVU_TRY(transaction);
    const std::string title = shared_note_title(summary);
    // `before` is tested first: null means added, then a null `after` means deleted, and two
    // present sides mean edited.
    const Kind change = before == nullptr ? Kind::Added : after == nullptr ? Kind::Deleted : Kind::Edited;
    DOVU_TRY(upsert_activity(store, "shared", summary.id, author, ActivityMessage{change, title, {}}));

    // A missing side counts as having no tags, so adding or deleting a note that has tags gives a
    // tag entry as well.
    const TagCounts tags_before = before ? document_tags(*before) : TagCounts{};
    const TagCounts tags_after = after ? document_tags(*after) : TagCounts{};
    if (tags_before != tags_after) {
        if (auto s = upsert_activity(store, "tags", summary.id, author, ActivityMessage{Kind::Tags, title, {}}); !s) {
            return s;
        }
    }
    const std::set<std::string> mentions_before =
        before ? collect_mentions(*before, include_trailing_handle) : std::set<std::string>{};
    const std::set<std::string> mentions_after =
        after ? collect_mentions(*after, include_trailing_handle) : std::set<std::string>{};
    for (const std::string& handle : mentions_after) {
        // Only handles that are new tell anyone: going from {x} to {x, y} records a mention for y
        // alone. A deleted note has an empty set after the change and records none.
        if (mentions_before.contains(handle)) continue;
        if (auto s = upsert_activity(store, "mention", summary.id, author, ActivityMessage{Kind::Mention, title, handle},
                                     handle);
            !s) {
            return s;
        }
    }
    return transaction->commit();
}

}  // namespace

// Hands a failure to the caller, unlike record_shared_activity, which keeps it as a notice. The
// arguments are captured by reference, which holds because the retries finish before this returns.
Status try_record_shared_activity(CollaborationStore& store, const Member& author, const Summary& summary,
                                  const std::vector<Block>* before, const std::vector<Block>* after,
                                  bool include_trailing_handle) {
    // Tried again from the start when another connection held the file.
    return store.connection().retry_when_busy(
        [&] { return record_shared_activity_once(store, author, summary, before, after, include_trailing_handle); });
}

// Returns nothing, so a failure to record does not become a failure of the change being recorded;
// it is left with the store as a notice.
void record_shared_activity(CollaborationStore& store, const Member& author, const Summary& summary,
                            const std::vector<Block>* before, const std::vector<Block>* after,
                            bool include_trailing_handle) {
    if (auto s = try_record_shared_activity(store, author, summary, before, after, include_trailing_handle); !s) {
        // The title and the text of the failure can hold a guest's bytes.
        store.keep_notice(utf8::escape_control_characters(
            translate_with("activity.could_not_record_shared_activity", {{"error", s.error().one_line()}})));
    }
}

// Records a change of path or a move out of the shared folder. It uses the kind "shared" like an
// edit, so for a member who has not read the earlier entry about this note, the new message
// replaces it.
Status record_path_activity(CollaborationStore& store, const Summary& summary, const Member& author, bool changed) {
    const ActivityMessage message{changed ? ActivityMessage::Kind::PathChanged : ActivityMessage::Kind::MovedOutside,
                                  shared_note_title(summary), {}};
    return store.connection().retry_when_busy([&]() -> Status {
        auto transaction = sqlite::Transaction::begin(store.connection());
        DOVU_TRY(transaction);
        DOVU_TRY(upsert_activity(store, "shared", summary.id, author, message));
        return transaction->commit();
    });
}

Result<std::vector<Notification>> list_activities(CollaborationStore& store, const std::vector<Note>& notes,
                                                  const std::filesystem::path& shared_folder,
                                                  const Uuid& member_id) {
    return list_activities(store, shared_path_finder(notes, shared_folder), member_id);
}

// Comment mentions come first and activities are appended after them. Each part is ordered unread
// first, then newest first, but there is no sort across the two, so a read mention can stand ahead
// of an unread activity.
Result<std::vector<Notification>> list_activities(CollaborationStore& store, const SharedPathFinder& first_path,
                                                  const Uuid& member_id) {
    auto entries = list_notifications(store, first_path, member_id);
    if (!entries) return entries;
    auto select = prepare_in_space(store,
        "SELECT id, kind, subject, author, excerpt, read, created_at, message FROM activities "
        "WHERE space = ? AND member_id = ? ORDER BY read ASC, rowid DESC", member_id);
    DOVU_TRY(select);
    for (;;) {
        auto step = select->step();
        DOVU_TRY(step);
        if (!*step) break;
        auto kind_text = select->column_text(1);
        DOVU_TRY(kind_text);
        NotificationKind kind;
        // A row whose kind is none of these is skipped instead of failing the whole listing.
        if (*kind_text == "shared") kind = NotificationKind::SharedChange;
        else if (*kind_text == "tags") kind = NotificationKind::TagChange;
        else if (*kind_text == "mention") kind = NotificationKind::NoteMention;
        else if (*kind_text == "members") kind = NotificationKind::MembershipRequest;
        else continue;
        Notification entry;
        entry.kind = kind;
        auto subject = read_uuid_column(*select, 2);
        DOVU_TRY(subject);
        // Holds the row's subject whatever the kind, so its meaning depends on `entry.kind`.
        entry.note_id = *subject;
        // Only a mention in a note needs a path and is dropped without one. The other kinds are
        // listed with no path set, so the news that a note was deleted or moved outside still
        // reaches the member.
        if (kind == NotificationKind::NoteMention) {
            std::optional<RelativePath> path = first_path(*subject);
            if (!path) continue;
            entry.path = std::move(*path);
        }
        auto id = read_uuid_column(*select, 0);
        DOVU_TRY(id);
        entry.id = *id;
        // Marks that no comment belongs to this entry; those from list_notifications carry a real
        // comment id.
        entry.comment_id = Uuid::nil();
        auto author = select->column_text(3);
        DOVU_TRY(author);
        entry.author_name = std::move(*author);
        auto read = select->column_bool(5);
        DOVU_TRY(read);
        entry.read = *read;
        auto created = read_optional_int64_column(*select, 6);
        DOVU_TRY(created);
        entry.created_at = *created;
        auto message = select->column_optional_text(7);
        DOVU_TRY(message);
        std::optional<ActivityMessage> parsed;
        if (*message) {
            // A parse failure is not returned as an error; `parsed` stays empty and the stored
            // excerpt is shown instead.
            if (auto read_message = read_stored_activity_message(**message)) parsed = std::move(*read_message);
        }
        if (parsed) {
            // The text is built again from the message at reading time, ahead of the stored
            // excerpt. It must be made before the next line moves `parsed` away.
            entry.excerpt = activity_message_text(*parsed);
            entry.message = std::move(parsed);
        } else {
            auto excerpt = select->column_text(4);
            DOVU_TRY(excerpt);
            entry.excerpt = std::move(*excerpt);
        }
        entries->push_back(std::move(entry));
    }
    return entries;
}

// Uses the same test as the inserts above, approved and allowed to read, so it offers the handles
// whose mention can produce an entry. It takes no member id, so the asking member's own handle is
// included.
Result<std::vector<std::string>> list_mention_handles(CollaborationStore& store) {
    auto select = store.connection().prepare(
        "SELECT handle FROM members WHERE space = ? AND status = 'approved' AND (permissions & 1) = 1 ORDER BY handle");
    DOVU_TRY(select);
    DOVU_TRY(select->bind_text(1, store.space()));
    std::vector<std::string> handles;
    for (;;) {
        auto step = select->step();
        DOVU_TRY(step);
        if (!*step) break;
        auto handle = select->column_text(0);
        DOVU_TRY(handle);
        handles.push_back(std::move(*handle));
    }
    return handles;
}

}  // namespace dovu::sharing
