// A memo note made by a plug-in while the window hosts a folder: the members
// see it as an added note when it lies in the shared folder, and not when it
// lies elsewhere.

#include <gtest/gtest.h>

#include <fstream>

#include "document/markdown.hpp"
#include "sharing/collaboration/members.hpp"
#include "sharing/hosting.hpp"
#include "ui/plugins/plugin_manager.hpp"
#include "ui/workspace.hpp"
#include "ui/ui_fixture.hpp"

namespace dovu::ui {
namespace {

namespace fs = std::filesystem;

struct MemoWhileHosting : ::testing::Test {
    testing::DataFolder data;
    testing::TempFolder files;
    std::unique_ptr<Workspace> workspace;
    fs::path shared;

    void SetUp() override {
        workspace = std::make_unique<Workspace>(data.open_store(), data.claim(), data.data(), false,
                                                WindowSize{1060, 720});
        shared = fs::canonical(files.path()) / "Team";
        fs::create_directories(shared);
        auto hosting = sharing::start_hosting(data.data(), shared, "Team", "127.0.0.1", 0);
        ASSERT_TRUE(hosting) << hosting.error().one_line();
        workspace->pages().sharing_model().on_hosting_started(std::move(hosting), HostNetwork{});
        ASSERT_NE(host(), nullptr);
        // One approved member who reads the share.
        auto device = sharing::register_device(host()->collaboration(), std::string(64, 'a'));
        ASSERT_TRUE(device) << device.error().one_line();
        Permissions read;
        read.read = true;
        ASSERT_TRUE(sharing::update_member(host()->collaboration(), device->member.id, "Kim", "kim",
                                           MemberStatus::Approved, read));
    }
    void TearDown() override { workspace.reset(); }

    sharing::HostSession* host() { return workspace->pages().sharing_model().host_session(); }

    std::int64_t activities() {
        auto stmt = host()->collaboration().connection().prepare("SELECT count(*) FROM activities WHERE kind = 'shared'");
        EXPECT_TRUE(stmt.has_value());
        EXPECT_TRUE(*stmt->step());
        return *stmt->column_int64(0);
    }

    // What the memo job hands back for a file it made at `path`.
    void memo_made(const fs::path& path) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "# Today\n";
        workspace->pages().plugin_manager().apply_memo_result(plugins::MemoEntry{path, markdown_to_document("# Today\n")},
                                                      false, false);
    }
};

TEST_F(MemoWhileHosting, AMemoInTheSharedFolderIsAnAddedNoteForTheMembers) {
    memo_made(files.path() / "elsewhere" / "2026-12-16.md");
    EXPECT_EQ(activities(), 0) << "a memo outside the shared folder is not the members' concern";
    memo_made(shared / "2026-12-16.md");
    EXPECT_EQ(activities(), 1);
    // Linking the same file again creates no note, so nothing more is recorded.
    workspace->pages().plugin_manager().apply_memo_result(
        plugins::MemoEntry{shared / "2026-12-16.md", markdown_to_document("# Today\n")}, false, false);
    EXPECT_EQ(activities(), 1);
    EXPECT_FALSE(workspace->pages().plugin_manager().page_error()) << *workspace->pages().plugin_manager().page_error();
}

}  // namespace
}  // namespace dovu::ui
