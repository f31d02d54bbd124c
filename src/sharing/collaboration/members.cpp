#include "sharing/collaboration/members.hpp"

#include "i18n/i18n.hpp"
#include "platform/random.hpp"
#include "records/connection.hpp"
#include "sharing/collaboration/text_rules.hpp"
#include "sharing/collaboration/rows.hpp"
#include "unicode/unicode.hpp"
#include "utf8/utf8.hpp"

namespace dovu::sharing {
namespace {

std::unexpected<Error> member_not_found() {
    return fail(std::string(translate("collaboration.could_not_find_the_member")));
}

Result<std::optional<std::string>> normalised_handle(std::string_view text) {
    if (!may_fit_after_trim(text, 32)) return std::optional<std::string>();
    std::string_view trimmed = trim_unicode_white_space(text);
    while (!trimmed.empty() && trimmed.front() == '@') trimmed.remove_prefix(1);
    std::string handle = unicode::to_lower(trimmed);
    const std::size_t count = scalar_count(handle);
    if (count < 1 || count > 32) return std::optional<std::string>();
    for (std::size_t at = 0; at < handle.size();) {
        const utf8::Decoded c = utf8::decode_at(handle, at);
        if (!c.valid || !is_handle_character(c.code_point)) return std::optional<std::string>();
        at += c.length;
    }
    return std::optional<std::string>(std::move(handle));
}

}  // namespace

std::string_view member_status_word(MemberStatus status) {
    switch (status) {
        case MemberStatus::Pending: return "pending";
        case MemberStatus::Approved: return "approved";
        case MemberStatus::Banned: return "banned";
    }
    return "pending";
}

Result<Member> read_member_row(const sqlite::Statement& row) {
    Member member;
    auto id = read_uuid_column(row, 0);
    DOVU_TRY(id);
    member.id = *id;
    auto name = row.column_text(1);
    DOVU_TRY(name);
    member.display_name = std::move(*name);
    auto handle = row.column_text(2);
    DOVU_TRY(handle);
    member.handle = std::move(*handle);
    auto status = row.column_text(3);
    DOVU_TRY(status);
    member.status = *status == "approved" ? MemberStatus::Approved
                    : *status == "banned" ? MemberStatus::Banned
                                          : MemberStatus::Pending;
    auto bits = row.column_int64(4);
    DOVU_TRY(bits);
    if (*bits < 0 || *bits > 255) return fail("permissions out of range: " + std::to_string(*bits));
    member.permissions = permissions_from_bits(*bits);
    return member;
}

Status list_member_devices(CollaborationStore& store, Member& member) {
    auto lease = store.statement(
        "SELECT fingerprint, last_seen FROM devices WHERE space = ? AND member_id = ? ORDER BY last_seen DESC, rowid");
    DOVU_TRY(lease);
    sqlite::Statement& select = **lease;
    DOVU_TRY(select.bind_text(1, store.space()));
    DOVU_TRY(select.bind_blob(2, member.id.bytes()));
    member.devices.clear();
    for (;;) {
        auto row = select.step();
        DOVU_TRY(row);
        if (!*row) break;
        auto fingerprint = select.column_text(0);
        DOVU_TRY(fingerprint);
        auto last_seen = select.column_int64(1);
        DOVU_TRY(last_seen);
        member.devices.push_back(
            Device{std::move(*fingerprint), *last_seen < 0 ? 0u : static_cast<std::uint64_t>(*last_seen)});
    }
    return {};
}

Result<Member> get_member(CollaborationStore& store, const Uuid& id) {
    Result<Member> member = [&]() -> Result<Member> {
        auto lease =
            store.statement("SELECT id, display_name, handle, status, permissions FROM members WHERE space = ? AND id = ?");
        DOVU_TRY(lease);
        sqlite::Statement& select = **lease;
        DOVU_TRY(select.bind_text(1, store.space()));
        DOVU_TRY(select.bind_blob(2, id.bytes()));
        auto row = select.step();
        DOVU_TRY(row);
        if (!*row) return member_not_found();
        return read_member_row(select);
    }();
    if (!member) return member;
    DOVU_TRY(list_member_devices(store, *member));
    return member;
}

Result<std::vector<Member>> list_members(CollaborationStore& store) {
    auto select = store.connection().prepare(
        "SELECT id, display_name, handle, status, permissions FROM members WHERE space = ? "
        "ORDER BY status <> 'pending', rowid");
    DOVU_TRY(select);
    DOVU_TRY(select->bind_text(1, store.space()));
    std::vector<Member> members;
    for (;;) {
        auto row = select->step();
        DOVU_TRY(row);
        if (!*row) break;
        auto member = read_member_row(*select);
        DOVU_TRY(member);
        members.push_back(std::move(*member));
    }
    for (Member& member : members) {
        DOVU_TRY(list_member_devices(store, member));
    }
    return members;
}

namespace {

// The device's last_seen in `member`, or none.
std::optional<std::uint64_t> last_seen_of(const Member& member, std::string_view fingerprint) {
    for (const Device& device : member.devices) {
        if (device.fingerprint == fingerprint) return device.last_seen;
    }
    return std::nullopt;
}

}  // namespace

Result<RegisteredDevice> register_device(CollaborationStore& store, std::string_view fingerprint) {
    const std::int64_t now = store.clock().unix_seconds();
    if (now < 0) return fail("the system clock is set before 1970");
    sqlite::Connection& db = store.connection();

    // The same device again (a guest's requests one after another), nothing
    // written to the file since by any connection, and its last_seen not due
    // to move: the member read last time is the member now.
    std::optional<CollaborationStore::RegisteredMemo>& memo = store.registered_memo();
    if (memo && memo->fingerprint == fingerprint) {
        auto stand = store.stand();
        DOVU_TRY(stand);
        const std::optional<std::uint64_t> seen = last_seen_of(memo->member, fingerprint);
        if (*stand && **stand == memo->stand && seen &&
            static_cast<std::int64_t>(*seen) >= now - kLastSeenInterval) {
            return RegisteredDevice{memo->member, false};
        }
    }
    memo.reset();
    Uuid member_id;
    bool created = false;
    // Tried again from the start when another connection held the file
    // (the read of the device comes before its write).
    DOVU_TRY(db.retry_when_busy([&]() -> Status {
        auto transaction = sqlite::Transaction::begin(db);
        DOVU_TRY(transaction);

        // Every guest request comes this way: its statements stay prepared.
        auto find_lease = store.statement("SELECT member_id, last_seen FROM devices WHERE space = ? AND fingerprint = ?");
        DOVU_TRY(find_lease);
        sqlite::Statement& find = **find_lease;
        DOVU_TRY(find.bind_text(1, store.space()));
        DOVU_TRY(find.bind_text(2, fingerprint));
        auto found = find.step();
        DOVU_TRY(found);

        member_id = Uuid();
        created = false;
        if (*found) {
            auto id = read_uuid_column(find, 0);
            DOVU_TRY(id);
            member_id = *id;
            auto last_seen = find.column_int64(1);
            DOVU_TRY(last_seen);
            // A device seen in the last 30 seconds is not written again (so a
            // busy guest's requests only read).
            if (*last_seen < now - kLastSeenInterval) {
                auto touch = store.statement(
                    "UPDATE devices SET last_seen = ?1 WHERE space = ?2 AND fingerprint = ?3 AND last_seen < ?1 - ?4");
                DOVU_TRY(touch);
                DOVU_TRY((*touch)->bind_int64(1, now));
                DOVU_TRY((*touch)->bind_text(2, store.space()));
                DOVU_TRY((*touch)->bind_text(3, fingerprint));
                DOVU_TRY((*touch)->bind_int64(4, kLastSeenInterval));
                DOVU_TRY((*touch)->run());
            }
        } else {
            // New devices wait for the host in a bounded line: beyond it they are
            // refused (nothing is stored) until the host approves or blocks some.
            auto waiting = db.prepare("SELECT count(*) FROM members WHERE space = ? AND status = 'pending'");
            DOVU_TRY(waiting);
            DOVU_TRY(waiting->bind_text(1, store.space()));
            auto counted = waiting->step();
            DOVU_TRY(counted);
            auto pending = waiting->column_int64(0);
            DOVU_TRY(pending);
            if (*pending >= static_cast<std::int64_t>(kMaxPendingMembers)) {
                return fail(std::string(translate("collaboration.too_many_devices_are_waiting_for_approval_try")));
            }
            member_id = platform::new_uuid_v4();
            created = true;
            const std::string short_name(first_scalars(fingerprint, 8));
            // The name and the join request are the host's to read (its members
            // page and inbox), so they are made in the host window's language,
            // not in the language of the guest whose request registered the device.
            const LanguageOverrideScope host_language(ui_language());
            const std::string display_name = translate_with("activity.device_name", {{"short", short_name}});
            auto member = db.prepare(
                "INSERT INTO members (space, id, display_name, handle, status, permissions) VALUES (?, ?, ?, ?, 'pending', 0)");
            DOVU_TRY(member);
            DOVU_TRY(member->bind_text(1, store.space()));
            DOVU_TRY(member->bind_blob(2, member_id.bytes()));
            DOVU_TRY(member->bind_text(3, display_name));
            DOVU_TRY(member->bind_text(4, member_id.simple()));
            DOVU_TRY(member->run());

            auto device = db.prepare("INSERT INTO devices (space, fingerprint, member_id, last_seen) VALUES (?, ?, ?, ?)");
            DOVU_TRY(device);
            DOVU_TRY(device->bind_text(1, store.space()));
            DOVU_TRY(device->bind_text(2, fingerprint));
            DOVU_TRY(device->bind_blob(3, member_id.bytes()));
            DOVU_TRY(device->bind_int64(4, now));
            DOVU_TRY(device->run());

            const ActivityMessage message{ActivityMessage::Kind::JoinRequest, short_name, {}};
            auto activity = db.prepare(
                "INSERT INTO activities (id, space, member_id, kind, subject, author, excerpt, read, created_at, message) "
                "VALUES (?, ?, ?, 'members', ?, '', ?, 0, unixepoch(), ?)");
            DOVU_TRY(activity);
            const Uuid activity_id = platform::new_uuid_v4();
            DOVU_TRY(activity->bind_blob(1, activity_id.bytes()));
            DOVU_TRY(activity->bind_text(2, store.space()));
            DOVU_TRY(activity->bind_blob(3, kHostMemberId.bytes()));
            DOVU_TRY(activity->bind_blob(4, member_id.bytes()));
            DOVU_TRY(activity->bind_text(5, activity_message_text(message)));
            DOVU_TRY(activity->bind_text(6, write_activity_message(message)));
            DOVU_TRY(activity->run());
        }
        return transaction->commit();
    }));
    // Taken after this call's own writes and before the reads: a commit of
    // another connection that lands in between changes the next stamp, so
    // the worst is a read too many.
    auto stand = store.stand();
    DOVU_TRY(stand);
    auto member = get_member(store, member_id);
    DOVU_TRY(member);
    if (*stand) memo = CollaborationStore::RegisteredMemo{std::string(fingerprint), **stand, *member};
    return RegisteredDevice{std::move(*member), created};
}

Status update_member(CollaborationStore& store, const Uuid& id, std::string_view display_name_text,
                     std::string_view handle_text, MemberStatus status, const Permissions& permissions) {
    if (!may_fit_after_trim(display_name_text, 80)) {
        return fail(std::string(translate("collaboration.enter_a_display_name_of_1_to_80")));
    }
    const std::string_view display_name = trim_unicode_white_space(display_name_text);
    const std::size_t name_length = scalar_count(display_name);
    if (name_length < 1 || name_length > 80) {
        return fail(std::string(translate("collaboration.enter_a_display_name_of_1_to_80")));
    }
    auto handle = normalised_handle(handle_text);
    DOVU_TRY(handle);
    if (!*handle) return fail(std::string(translate("collaboration.use_up_to_32_letters_numbers_underscores_or")));
    if (id == kHostMemberId && (status != MemberStatus::Approved || permission_bits(permissions) != 15)) {
        return fail(std::string(translate("collaboration.the_host_s_permissions_cannot_be_changed")));
    }
    sqlite::Connection& db = store.connection();
    // The handle's check and the change in one transaction, tried again from
    // the start when another connection wrote in between (its read comes
    // before its write).
    return db.retry_when_busy([&]() -> Status {
        auto transaction = sqlite::Transaction::begin(db);
        DOVU_TRY(transaction);
        {
            auto taken = db.prepare("SELECT EXISTS (SELECT 1 FROM members WHERE space = ? AND handle = ? AND id <> ?)");
            DOVU_TRY(taken);
            DOVU_TRY(taken->bind_text(1, store.space()));
            DOVU_TRY(taken->bind_text(2, **handle));
            DOVU_TRY(taken->bind_blob(3, id.bytes()));
            auto row = taken->step();
            DOVU_TRY(row);
            auto in_use = taken->column_bool(0);
            DOVU_TRY(in_use);
            if (*in_use) return fail(std::string(translate("collaboration.this_handle_is_already_in_use")));
        }
        auto update = db.prepare(
            "UPDATE members SET display_name = ?, handle = ?, status = ?, permissions = ? WHERE space = ? AND id = ?");
        DOVU_TRY(update);
        DOVU_TRY(update->bind_text(1, display_name));
        DOVU_TRY(update->bind_text(2, **handle));
        DOVU_TRY(update->bind_text(3, member_status_word(status)));
        DOVU_TRY(update->bind_int64(4, permission_bits(permissions)));
        DOVU_TRY(update->bind_text(5, store.space()));
        DOVU_TRY(update->bind_blob(6, id.bytes()));
        DOVU_TRY(update->run());
        if (db.changes() != 1) return member_not_found();
        return transaction->commit();
    });
}

Status link_pending_device(CollaborationStore& store, const Uuid& pending_id, const Uuid& target_id) {
    auto pending = get_member(store, pending_id);
    DOVU_TRY(pending);
    auto target = get_member(store, target_id);
    DOVU_TRY(target);
    if (pending->status != MemberStatus::Pending || target->status != MemberStatus::Approved ||
        target_id == kHostMemberId) {
        return fail(std::string(translate("collaboration.pending_devices_can_be_linked_to_approved_members")));
    }
    sqlite::Connection& db = store.connection();
    return db.retry_when_busy([&]() -> Status {
        auto transaction = sqlite::Transaction::begin(db);
        DOVU_TRY(transaction);
        auto move = db.prepare("UPDATE devices SET member_id = ? WHERE space = ? AND member_id = ?");
        DOVU_TRY(move);
        DOVU_TRY(move->bind_blob(1, target_id.bytes()));
        DOVU_TRY(move->bind_text(2, store.space()));
        DOVU_TRY(move->bind_blob(3, pending_id.bytes()));
        DOVU_TRY(move->run());
        auto remove = db.prepare("DELETE FROM members WHERE space = ? AND id = ?");
        DOVU_TRY(remove);
        DOVU_TRY(remove->bind_text(1, store.space()));
        DOVU_TRY(remove->bind_blob(2, pending_id.bytes()));
        DOVU_TRY(remove->run());
        return transaction->commit();
    });
}

}  // namespace dovu::sharing
