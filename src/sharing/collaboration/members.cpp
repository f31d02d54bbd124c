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
    if (!id) return fail(std::move(id.error()));
    member.id = *id;
    auto name = row.column_text(1);
    if (!name) return fail(std::move(name.error()));
    member.display_name = std::move(*name);
    auto handle = row.column_text(2);
    if (!handle) return fail(std::move(handle.error()));
    member.handle = std::move(*handle);
    auto status = row.column_text(3);
    if (!status) return fail(std::move(status.error()));
    member.status = *status == "approved" ? MemberStatus::Approved
                    : *status == "banned" ? MemberStatus::Banned
                                          : MemberStatus::Pending;
    auto bits = row.column_int64(4);
    if (!bits) return fail(std::move(bits.error()));
    if (*bits < 0 || *bits > 255) return fail("permissions out of range: " + std::to_string(*bits));
    member.permissions = permissions_from_bits(*bits);
    return member;
}

Status list_member_devices(CollaborationStore& store, Member& member) {
    auto lease = store.statement(
        "SELECT fingerprint, last_seen FROM devices WHERE space = ? AND member_id = ? ORDER BY last_seen DESC, rowid");
    if (!lease) return fail(std::move(lease.error()));
    sqlite::Statement& select = **lease;
    if (auto s = select.bind_text(1, store.space()); !s) return s;
    if (auto s = select.bind_blob(2, member.id.bytes()); !s) return s;
    member.devices.clear();
    for (;;) {
        auto row = select.step();
        if (!row) return fail(std::move(row.error()));
        if (!*row) break;
        auto fingerprint = select.column_text(0);
        if (!fingerprint) return fail(std::move(fingerprint.error()));
        auto last_seen = select.column_int64(1);
        if (!last_seen) return fail(std::move(last_seen.error()));
        member.devices.push_back(
            Device{std::move(*fingerprint), *last_seen < 0 ? 0u : static_cast<std::uint64_t>(*last_seen)});
    }
    return {};
}

Result<Member> get_member(CollaborationStore& store, const Uuid& id) {
    Result<Member> member = [&]() -> Result<Member> {
        auto lease =
            store.statement("SELECT id, display_name, handle, status, permissions FROM members WHERE space = ? AND id = ?");
        if (!lease) return fail(std::move(lease.error()));
        sqlite::Statement& select = **lease;
        if (auto s = select.bind_text(1, store.space()); !s) return fail(std::move(s.error()));
        if (auto s = select.bind_blob(2, id.bytes()); !s) return fail(std::move(s.error()));
        auto row = select.step();
        if (!row) return fail(std::move(row.error()));
        if (!*row) return member_not_found();
        return read_member_row(select);
    }();
    if (!member) return member;
    if (auto s = list_member_devices(store, *member); !s) return fail(std::move(s.error()));
    return member;
}

Result<std::vector<Member>> list_members(CollaborationStore& store) {
    auto select = store.connection().prepare(
        "SELECT id, display_name, handle, status, permissions FROM members WHERE space = ? "
        "ORDER BY status <> 'pending', rowid");
    if (!select) return fail(std::move(select.error()));
    if (auto s = select->bind_text(1, store.space()); !s) return fail(std::move(s.error()));
    std::vector<Member> members;
    for (;;) {
        auto row = select->step();
        if (!row) return fail(std::move(row.error()));
        if (!*row) break;
        auto member = read_member_row(*select);
        if (!member) return fail(std::move(member.error()));
        members.push_back(std::move(*member));
    }
    for (Member& member : members) {
        if (auto s = list_member_devices(store, member); !s) return fail(std::move(s.error()));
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
        if (!stand) return fail(std::move(stand.error()));
        const std::optional<std::uint64_t> seen = last_seen_of(memo->member, fingerprint);
        if (*stand && **stand == memo->stand && seen &&
            static_cast<std::int64_t>(*seen) >= now - kLastSeenInterval) {
            return RegisteredDevice{memo->member, false};
        }
    }
    memo.reset();
    auto transaction = sqlite::Transaction::begin(db);
    if (!transaction) return fail(std::move(transaction.error()));

    // Every guest request comes this way: its statements stay prepared.
    auto find_lease = store.statement("SELECT member_id, last_seen FROM devices WHERE space = ? AND fingerprint = ?");
    if (!find_lease) return fail(std::move(find_lease.error()));
    sqlite::Statement& find = **find_lease;
    if (auto s = find.bind_text(1, store.space()); !s) return fail(std::move(s.error()));
    if (auto s = find.bind_text(2, fingerprint); !s) return fail(std::move(s.error()));
    auto found = find.step();
    if (!found) return fail(std::move(found.error()));

    Uuid member_id;
    bool created = false;
    if (*found) {
        auto id = read_uuid_column(find, 0);
        if (!id) return fail(std::move(id.error()));
        member_id = *id;
        auto last_seen = find.column_int64(1);
        if (!last_seen) return fail(std::move(last_seen.error()));
        // A device seen in the last 30 seconds is not written again (so a
        // busy guest's requests only read).
        if (*last_seen < now - kLastSeenInterval) {
            auto touch = store.statement(
                "UPDATE devices SET last_seen = ?1 WHERE space = ?2 AND fingerprint = ?3 AND last_seen < ?1 - ?4");
            if (!touch) return fail(std::move(touch.error()));
            if (auto s = (*touch)->bind_int64(1, now); !s) return fail(std::move(s.error()));
            if (auto s = (*touch)->bind_text(2, store.space()); !s) return fail(std::move(s.error()));
            if (auto s = (*touch)->bind_text(3, fingerprint); !s) return fail(std::move(s.error()));
            if (auto s = (*touch)->bind_int64(4, kLastSeenInterval); !s) return fail(std::move(s.error()));
            if (auto s = (*touch)->run(); !s) return fail(std::move(s.error()));
        }
    } else {
        // New devices wait for the host in a bounded line: beyond it they are
        // refused (nothing is stored) until the host approves or blocks some.
        auto waiting = db.prepare("SELECT count(*) FROM members WHERE space = ? AND status = 'pending'");
        if (!waiting) return fail(std::move(waiting.error()));
        if (auto s = waiting->bind_text(1, store.space()); !s) return fail(std::move(s.error()));
        auto counted = waiting->step();
        if (!counted) return fail(std::move(counted.error()));
        auto pending = waiting->column_int64(0);
        if (!pending) return fail(std::move(pending.error()));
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
        if (!member) return fail(std::move(member.error()));
        if (auto s = member->bind_text(1, store.space()); !s) return fail(std::move(s.error()));
        if (auto s = member->bind_blob(2, member_id.bytes()); !s) return fail(std::move(s.error()));
        if (auto s = member->bind_text(3, display_name); !s) return fail(std::move(s.error()));
        if (auto s = member->bind_text(4, member_id.simple()); !s) return fail(std::move(s.error()));
        if (auto s = member->run(); !s) return fail(std::move(s.error()));

        auto device = db.prepare("INSERT INTO devices (space, fingerprint, member_id, last_seen) VALUES (?, ?, ?, ?)");
        if (!device) return fail(std::move(device.error()));
        if (auto s = device->bind_text(1, store.space()); !s) return fail(std::move(s.error()));
        if (auto s = device->bind_text(2, fingerprint); !s) return fail(std::move(s.error()));
        if (auto s = device->bind_blob(3, member_id.bytes()); !s) return fail(std::move(s.error()));
        if (auto s = device->bind_int64(4, now); !s) return fail(std::move(s.error()));
        if (auto s = device->run(); !s) return fail(std::move(s.error()));

        const ActivityMessage message{ActivityMessage::Kind::JoinRequest, short_name, {}};
        auto activity = db.prepare(
            "INSERT INTO activities (id, space, member_id, kind, subject, author, excerpt, read, created_at, message) "
            "VALUES (?, ?, ?, 'members', ?, '', ?, 0, unixepoch(), ?)");
        if (!activity) return fail(std::move(activity.error()));
        const Uuid activity_id = platform::new_uuid_v4();
        if (auto s = activity->bind_blob(1, activity_id.bytes()); !s) return fail(std::move(s.error()));
        if (auto s = activity->bind_text(2, store.space()); !s) return fail(std::move(s.error()));
        if (auto s = activity->bind_blob(3, kHostMemberId.bytes()); !s) return fail(std::move(s.error()));
        if (auto s = activity->bind_blob(4, member_id.bytes()); !s) return fail(std::move(s.error()));
        if (auto s = activity->bind_text(5, activity_message_text(message)); !s) return fail(std::move(s.error()));
        if (auto s = activity->bind_text(6, write_activity_message(message)); !s) return fail(std::move(s.error()));
        if (auto s = activity->run(); !s) return fail(std::move(s.error()));
    }
    if (auto s = transaction->commit(); !s) return fail(std::move(s.error()));
    // Taken after this call's own writes and before the reads: a commit of
    // another connection that lands in between changes the next stamp, so
    // the worst is a read too many.
    auto stand = store.stand();
    if (!stand) return fail(std::move(stand.error()));
    auto member = get_member(store, member_id);
    if (!member) return fail(std::move(member.error()));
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
    if (!handle) return fail(std::move(handle.error()));
    if (!*handle) return fail(std::string(translate("collaboration.use_up_to_32_letters_numbers_underscores_or")));
    if (id == kHostMemberId && (status != MemberStatus::Approved || permission_bits(permissions) != 15)) {
        return fail(std::string(translate("collaboration.the_host_s_permissions_cannot_be_changed")));
    }
    sqlite::Connection& db = store.connection();
    auto taken = db.prepare("SELECT EXISTS (SELECT 1 FROM members WHERE space = ? AND handle = ? AND id <> ?)");
    if (!taken) return fail(std::move(taken.error()));
    if (auto s = taken->bind_text(1, store.space()); !s) return s;
    if (auto s = taken->bind_text(2, **handle); !s) return s;
    if (auto s = taken->bind_blob(3, id.bytes()); !s) return s;
    auto row = taken->step();
    if (!row) return fail(std::move(row.error()));
    auto in_use = taken->column_bool(0);
    if (!in_use) return fail(std::move(in_use.error()));
    if (*in_use) return fail(std::string(translate("collaboration.this_handle_is_already_in_use")));

    auto update = db.prepare(
        "UPDATE members SET display_name = ?, handle = ?, status = ?, permissions = ? WHERE space = ? AND id = ?");
    if (!update) return fail(std::move(update.error()));
    if (auto s = update->bind_text(1, display_name); !s) return s;
    if (auto s = update->bind_text(2, **handle); !s) return s;
    if (auto s = update->bind_text(3, member_status_word(status)); !s) return s;
    if (auto s = update->bind_int64(4, permission_bits(permissions)); !s) return s;
    if (auto s = update->bind_text(5, store.space()); !s) return s;
    if (auto s = update->bind_blob(6, id.bytes()); !s) return s;
    if (auto s = update->run(); !s) return s;
    if (db.changes() != 1) return member_not_found();
    return {};
}

Status link_pending_device(CollaborationStore& store, const Uuid& pending_id, const Uuid& target_id) {
    auto pending = get_member(store, pending_id);
    if (!pending) return fail(std::move(pending.error()));
    auto target = get_member(store, target_id);
    if (!target) return fail(std::move(target.error()));
    if (pending->status != MemberStatus::Pending || target->status != MemberStatus::Approved ||
        target_id == kHostMemberId) {
        return fail(std::string(translate("collaboration.pending_devices_can_be_linked_to_approved_members")));
    }
    sqlite::Connection& db = store.connection();
    auto transaction = sqlite::Transaction::begin(db);
    if (!transaction) return fail(std::move(transaction.error()));
    auto move = db.prepare("UPDATE devices SET member_id = ? WHERE space = ? AND member_id = ?");
    if (!move) return fail(std::move(move.error()));
    if (auto s = move->bind_blob(1, target_id.bytes()); !s) return s;
    if (auto s = move->bind_text(2, store.space()); !s) return s;
    if (auto s = move->bind_blob(3, pending_id.bytes()); !s) return s;
    if (auto s = move->run(); !s) return s;
    auto remove = db.prepare("DELETE FROM members WHERE space = ? AND id = ?");
    if (!remove) return fail(std::move(remove.error()));
    if (auto s = remove->bind_text(1, store.space()); !s) return s;
    if (auto s = remove->bind_blob(2, pending_id.bytes()); !s) return s;
    if (auto s = remove->run(); !s) return s;
    return transaction->commit();
}

}  // namespace dovu::sharing
