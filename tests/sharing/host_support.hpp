#pragma once
// A hosted folder for handler tests: a shared folder with files, the note
// store and the hosted collaboration store in a temporary data folder, and
// members made with the permissions a case needs.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "clock/clock.hpp"
#include "platform/random.hpp"
#include "records/temp_dir.hpp"
#include "sharing/collaboration/inbox.hpp"
#include "sharing/collaboration/members.hpp"
#include "sharing/collaboration/store.hpp"
#include "sharing/collaboration_support.hpp"
#include "sharing/host_handler.hpp"
#include "sharing/shared_folder.hpp"
#include "store/store.hpp"

namespace dovu::test {

inline constexpr std::int64_t kAllPermissions = 15;
inline constexpr std::int64_t kReadOnly = 1;

// A PNG signature and header of a 2 x 3 image.
inline std::string tiny_png() {
    std::string b = "\x89PNG\r\n\x1a\n";
    b += std::string("\0\0\0\x0dIHDR\0\0\0\x02\0\0\0\x03\x08\x06\0\0\0", 21);
    b += "crc!";
    return b;
}

inline std::string new_fingerprint() { return platform::new_uuid_v4().simple() + platform::new_uuid_v4().simple(); }

class HostFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir.path() / "share");
        std::filesystem::create_directories(data);
        auto opened = open_note_store(data);
        ASSERT_TRUE(opened.has_value()) << opened.error().one_line();
        store.emplace(std::move(*opened));
        auto canonical = sharing::open_shared_folder(dir.path() / "share");
        ASSERT_TRUE(canonical.has_value()) << canonical.error().one_line();
        folder = *canonical;
        auto collab = sharing::open_host_collaboration(data, folder, "Team", clock.clock());
        ASSERT_TRUE(collab.has_value()) << collab.error().one_line();
        collaboration.emplace(std::move(*collab));
    }

    // A note linked to a new file `relative` of the shared folder.
    Uuid add_note(const std::string& relative, Document document = {}) {
        const std::filesystem::path path = folder / relative;
        std::filesystem::create_directories(path.parent_path());
        write_all(path, "x");
        auto created = create_note_for_path(*store, path.string());
        EXPECT_TRUE(created.has_value()) << created.error().one_line();
        auto saved = save_note_document(*store, created->id, std::move(document));
        EXPECT_TRUE(saved.has_value()) << saved.error().one_line();
        return created->id;
    }

    // A member of the space with `handle`, the status and the permission bits.
    Member member(const std::string& handle, std::int64_t bits = kAllPermissions,
                  MemberStatus status = MemberStatus::Approved) {
        const std::string fingerprint = new_fingerprint();
        auto registered = sharing::register_device(*collaboration, fingerprint);
        EXPECT_TRUE(registered.has_value()) << registered.error().one_line();
        auto done = sharing::update_member(*collaboration, registered->member.id, handle, handle, status,
                                           permissions_from_bits(bits));
        EXPECT_TRUE(done.has_value()) << done.error().one_line();
        fingerprints[registered->member.id] = fingerprint;
        return *sharing::get_member(*collaboration, registered->member.id);
    }

    // Revisions and summary tags kept between requests, as the hosting
    // session keeps them.
    sharing::HostRequestContext context() {
        return sharing::HostRequestContext{*store, folder,        "Team",   *collaboration,
                                           host_editing, &revisions, &summary_tags};
    }

    Result<Reply> ask(const Member& who, Request request) {
        return sharing::handle_member_request(context(), who, std::move(request));
    }

    const Note& note(const Uuid& id) const { return *note_by_id(*store, id); }

    // The kinds of the member's activity entries (notifications left out).
    std::vector<ActivityMessage::Kind> activity_kinds(const Uuid& member_id) {
        std::vector<ActivityMessage::Kind> kinds;
        auto inbox = sharing::list_activities(*collaboration, store->notes(), folder, member_id);
        EXPECT_TRUE(inbox.has_value()) << inbox.error().one_line();
        for (const Notification& entry : *inbox) {
            if (entry.message) kinds.push_back(entry.message->kind);
        }
        return kinds;
    }

    TempDir dir;
    std::filesystem::path data = dir.path() / "data";
    std::filesystem::path folder;
    ManualClock clock;
    std::optional<Store> store;
    std::optional<sharing::CollaborationStore> collaboration;
    std::optional<Uuid> host_editing;
    sharing::NoteRevisions revisions;
    sharing::SummaryTags summary_tags;
    std::map<Uuid, std::string> fingerprints;
};

// The failure's message, or a note that there was none.
inline std::string error_text(const Result<Reply>& result) {
    return result ? std::string("<reply ") + std::to_string(result->index()) + ">" : result.error().message();
}

}  // namespace dovu::test
