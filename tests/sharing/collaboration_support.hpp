/*
 * Gives the sharing tests small text documents, notes that exist only in memory, and a fixture
 * that opens a new store for the space "space-a" before each test. SetUp fills the optional store
 * that the member and counting helpers then dereference, so those helpers may run only after it
 * has succeeded.
 */
#pragma once
// A collaboration store in a temporary folder, with notes of a shared folder
// "/share" made in memory.

#include <gtest/gtest.h>

#include "clock/clock.hpp"
#include "platform/random.hpp"
#include "records/temp_dir.hpp"
#include "sharing/collaboration/members.hpp"
#include "sharing/collaboration/store.hpp"
#include "store/store.hpp"

namespace dovu::test {

inline TextBlock text_block(std::string text, TextStyle style = TextStyle::Kind::Paragraph) {
    TextBlock block;
    block.style = style;
    block.text = std::move(text);
    return block;
}

inline Document document_of(std::initializer_list<std::string> texts) {
    Document document;
    for (const std::string& text : texts) document.blocks.push_back(text_block(text));
    return document;
}

inline Note shared_note(std::string relative, Document document = {}) {
    Note note;
    note.id = platform::new_uuid_v4();
    note.paths.push_back(std::filesystem::path("/share") / relative);
    note.document = std::move(document);
    return note;
}

class CollaborationFixture : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = sharing::open_collaboration_store(dir.path(), "space-a", "Host", clock.clock());
        // A fatal failure in SetUp keeps the test body from running, so tests may dereference the
        // store without checking it first.
        ASSERT_TRUE(opened.has_value()) << opened.error().one_line();
        store.emplace(std::move(*opened));
    }

    // A member made approved with the given handle and permission bits.
    Member approved_member(std::string handle, std::int64_t bits = 15, std::string fingerprint = "") {
        // Members made without a fingerprint get a random one each, so that two calls do not
        // register the same device.
        if (fingerprint.empty()) fingerprint = platform::new_uuid_v4().simple() + platform::new_uuid_v4().simple();
        auto registered = sharing::register_device(*store, fingerprint);
        EXPECT_TRUE(registered.has_value());
        // The handle doubles as the display name, which is why listings show "lee" as the author's
        // name.
        auto done = sharing::update_member(*store, registered->member.id, handle, handle, MemberStatus::Approved,
                                           permissions_from_bits(bits));
        EXPECT_TRUE(done.has_value()) << done.error().one_line();
        return *sharing::get_member(*store, registered->member.id);
    }

    Member host() { return *sharing::get_member(*store, sharing::kHostMemberId); }

    // Reads the first column of the first row, so the query must yield a row; count(*) does so
    // even for an empty table.
    std::int64_t count(const std::string& sql) {
        auto stmt = store->connection().prepare(sql);
        EXPECT_TRUE(stmt.has_value());
        EXPECT_TRUE(*stmt->step());
        return *stmt->column_int64(0);
    }

    TempDir dir;
    ManualClock clock;
    std::optional<sharing::CollaborationStore> store;
    const std::filesystem::path folder = "/share";
};

}  // namespace dovu::test
