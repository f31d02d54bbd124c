/*
 * Checks the list of recent remote connections on three levels: its JSON text, the functions that
 * reorder and trim a list in memory, and the RecentConnections object that keeps the list in a
 * file. Loading reads the file and leaves it as it is, and trouble is kept as notices for the
 * owner to take. Changing the list saves it first, so a failed save leaves the entries as they
 * were. A file that couldn't be read is set aside under a new name by the first save. Several
 * tests also make sure that invitation codes don't leak into the notices.
 */
#include "records/remote_history.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "i18n/i18n.hpp"
#include "temp_dir.hpp"

namespace dovu {
namespace {

// Puts all notices into one text so that a single search covers every line; no notices give an
// empty string.
std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
}

// Title and invitation are derived from the endpoint, so entries with different endpoints differ
// in those fields as well and a mix-up shows in a comparison. The endpoint is copied because it is
// used three times; the folder is used once and can be moved.
RemoteEntry entry(std::string endpoint, bool favorite = false, std::optional<std::string> folder = std::nullopt) {
    return RemoteEntry{endpoint, "Title " + endpoint, std::move(folder), "dovu2.code-for-" + endpoint, favorite};
}

class RemoteHistory : public ::testing::Test {
protected:
    // The tests compare notices with English text, so the language has to be fixed before a list
    // is loaded.
    LanguageOverrideScope english{Language::English};
    test::TempDir dir;
    // The name under which RecentConnections keeps its file in the given folder; tests write here
    // before a load and read here after a save.
    std::filesystem::path file() const { return dir.path() / "remote-history.json"; }
};

TEST_F(RemoteHistory, ByteForm) {
    EXPECT_EQ(write_recent_connections({}), "[]");
    // An entry without a folder has no "folder" member at all, unlike one that has a folder below.
    EXPECT_EQ(write_recent_connections({RemoteEntry{"h:1", "T", std::nullopt, "dovu2.x", false}}),
              R"([{"endpoint":"h:1","title":"T","invitation":"dovu2.x","favorite":false}])");
    EXPECT_EQ(write_recent_connection(RemoteEntry{"h:1", "T", "/home/me/share", "dovu2.x", true}),
              R"({"endpoint":"h:1","title":"T","folder":"/home/me/share","invitation":"dovu2.x","favorite":true})");

    const std::vector<RemoteEntry> list = {entry("a:1", true, "/f"), entry("b:2")};
    auto back = read_recent_connections(write_recent_connections(list));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, list);
}

TEST_F(RemoteHistory, ReaderForms) {
    struct Case {
        std::string name;
        std::string bytes;
        std::vector<RemoteEntry> expected;
    };
    // A missing favorite reads as false, and a null folder is the same as none. In the array form
    // the folder keeps the third slot, so four elements leave out just the favorite.
    const std::vector<Case> accepted = {
        {"empty array", "[]", {}},
        {"without favorite", R"([{"endpoint":"e","title":"t","invitation":"i"}])", {RemoteEntry{"e", "t", {}, "i", false}}},
        {"folder null and unknown member", R"( [ {"endpoint":"e","title":"t","folder":null,"invitation":"i","x":[1,{}]} ] )",
         {RemoteEntry{"e", "t", {}, "i", false}}},
        {"array of four", R"([["e","t","f","i"]])", {RemoteEntry{"e", "t", "f", "i", false}}},
    };
    for (const auto& c : accepted) {
        SCOPED_TRACE(c.name);
        auto list = read_recent_connections(c.bytes);
        ASSERT_TRUE(list.has_value()) << list.error().message();
        EXPECT_EQ(*list, c.expected);
    }
    struct Refusal {
        std::string bytes;
        std::string message;
    };
    // The two-element array is reported as length 3 because the folder may be missing; the first
    // element really lacking is the invitation, at index 3. A repeated field is refused as soon as
    // its second name has been read, at column 27, before its value. The bad byte is column 15,
    // but the failure is placed at 16, the closing quote.
    const std::vector<Refusal> refused = {
        {R"([["e","t"]])", "invalid length 3, expected struct RemoteEntry with 5 elements at line 1 column 10"},
        {R"([{"title":"t","invitation":"i"}])", "missing field `endpoint` at line 1 column 31"},
        {R"([{"endpoint":"e","endpoint":"e","title":"t","invitation":"i"}])", "duplicate field `endpoint` at line 1 column 27"},
        {R"({"endpoint":"e"})", "invalid type: map, expected a sequence at line 1 column 1"},
        {"[] x", "trailing characters at line 1 column 4"},
        {"[{\"endpoint\":\"\xff\"}]", "invalid unicode code point at line 1 column 16"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.bytes);
        auto list = read_recent_connections(c.bytes);
        ASSERT_FALSE(list.has_value());
        EXPECT_EQ(list.error().message(), c.message);
    }
}

TEST_F(RemoteHistory, ListOperations) {
    // Endpoints are compared byte for byte: letter case counts.
    struct Pair {
        const char* a;
        const char* b;
        bool same;
    };
    // The third pair is a capital and a small accented letter in UTF-8, so case counts outside
    // ASCII too. In the last pair one endpoint is the beginning of the other, which is no match.
    for (const Pair& p : {Pair{"host.example:40751", "host.example:40751", true},
                          Pair{"Host.Example:40751", "host.example:40751", false},
                          Pair{"h\xc3\x89:1", "h\xc3\xa9:1", false}, Pair{"h:1", "h:10", false}})
        EXPECT_EQ(same_endpoint(p.a, p.b), p.same) << p.a << " / " << p.b;

    // Remembering an endpoint replaces the entry of exactly that endpoint,
    // keeps it pinned and moves it first; another spelling stays apart.
    std::vector<RemoteEntry> list = {entry("a:1"), entry("host:2", true), entry("c:3"), entry("HOST:2")};
    // The call says nothing about the star: the true expected below is carried over from the old
    // entry at index 1.
    list = remember_entry(list, "host:2", "New", "/folder", "dovu2.new");
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0], (RemoteEntry{"host:2", "New", "/folder", "dovu2.new", true}));
    EXPECT_EQ(list[1].endpoint, "a:1");
    EXPECT_EQ(list[2].endpoint, "c:3");
    EXPECT_EQ(list[3].endpoint, "HOST:2");
    EXPECT_FALSE(list[3].favorite);
    // Takes HOST:2 off again, which leaves host:2, a:1 and c:3; a:1 is therefore at index 1 in the
    // toggled list.
    list.pop_back();

    // Starring one spelling leaves the other alone.
    EXPECT_FALSE(toggle_favorite_entry(list, "A:1").has_value());
    // The changed list comes back as the result, and an endpoint that isn't in the list gives no
    // result at all, so a caller can tell that there is nothing to save.
    auto toggled = toggle_favorite_entry(list, "a:1");
    ASSERT_TRUE(toggled.has_value());
    EXPECT_TRUE((*toggled)[1].favorite);
    EXPECT_FALSE(toggle_favorite_entry(list, "nobody:1").has_value());

    std::vector<RemoteEntry> seven;
    for (int i = 0; i < 7; ++i) seven.push_back(entry("e" + std::to_string(i) + ":1"));
    EXPECT_EQ(trim_entries(seven).size(), 5u);
    // Past the first five, only favourites stay: e0 to e4 are kept by position, e5 by its star,
    // and e6 is dropped, which makes six.
    seven[5].favorite = true;
    auto trimmed = trim_entries(seven);
    ASSERT_EQ(trimmed.size(), 6u);
    EXPECT_EQ(trimmed[5].endpoint, "e5:1");
    seven[1].favorite = true;  // a favourite among the first five counts in the five
    EXPECT_EQ(trim_entries(seven).size(), 6u);
}

TEST_F(RemoteHistory, RememberToggleSaveAndLoadAgain) {
    RecentConnections list = RecentConnections::load(dir.path());
    EXPECT_TRUE(list.entries().empty());
    // e1 is starred right after it is added. Without the star it would drop out when e6 arrives,
    // as e6 to e2 then fill the five places. At the end e7 to e3 are followed by e1, while e0 and
    // e2 are gone.
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(list.remember("e" + std::to_string(i) + ":1", "T", std::nullopt, "dovu2.c").has_value());
        if (i == 1) {
            ASSERT_TRUE(list.toggle_favorite("e1:1").has_value());
        }
    }
    EXPECT_TRUE(list.take_notices().empty());  // a missing file is no news
    // Five newest plus the pinned older one.
    ASSERT_EQ(list.entries().size(), 6u);
    EXPECT_EQ(list.entries()[0].endpoint, "e7:1");
    EXPECT_EQ(list.entries()[5].endpoint, "e1:1");
    EXPECT_TRUE(list.entries()[5].favorite);
    // The file holds invitation codes; mode 0600 lets its owner alone read and write it.
    EXPECT_EQ(test::mode_of(file()), 0600u);
    EXPECT_EQ(test::read_all(file()), write_recent_connections(list.entries()));

    RecentConnections again = RecentConnections::load(dir.path());
    EXPECT_EQ(again.entries(), list.entries());
    EXPECT_FALSE(again.holds_unreadable_file());

    // Toggling an unknown endpoint saves nothing.
    std::filesystem::remove(file());
    // An unknown endpoint isn't an error: the call succeeds and changes nothing.
    ASSERT_TRUE(again.toggle_favorite("nobody:1").has_value());
    EXPECT_FALSE(std::filesystem::exists(file()));

    // Saving an empty list writes "[]".
    ASSERT_TRUE(again.save({}).has_value());
    EXPECT_EQ(test::read_all(file()), "[]");
}

TEST_F(RemoteHistory, FailedSaveLeavesFileAndListAlone) {
    RecentConnections list = RecentConnections::load(dir.path());
    ASSERT_TRUE(list.remember("a:1", "T", std::nullopt, "dovu2.a").has_value());
    const std::string before = test::read_all(file());
    // A folder in the way of the rename makes the save fail at the move.
    std::filesystem::remove(file());
    std::filesystem::create_directory(file());
    std::filesystem::create_directory(file() / "keep");
    EXPECT_FALSE(list.remember("b:2", "T", std::nullopt, "dovu2.b").has_value());
    // The new entry must not appear in memory when it didn't reach the disk, or the list and the
    // file would disagree.
    ASSERT_EQ(list.entries().size(), 1u);
    EXPECT_EQ(list.entries()[0].endpoint, "a:1");
    EXPECT_TRUE(std::filesystem::is_directory(file() / "keep"));
    // A failed save also has to clean up the temporary file it wrote before the move.
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_FALSE(e.path().filename().string().starts_with(".tmp")) << e.path();
    }
    (void)before;
}

TEST_F(RemoteHistory, UnreadableFileIsMovedAsideBeforeTheFirstSave) {
    // The wrong type is in the last member, so the reader has already passed the invitation when
    // it fails. Neither the code nor the rejected value may turn up in the notice.
    const std::string secret = R"([{"endpoint":"e","title":"t","invitation":"dovu2.SECRET-TOKEN","favorite":"yes"}])";
    test::write_all(file(), secret);
    // A fixed time makes the name of the set-aside file predictable.
    ManualClock clock(1'234'567'890);
    testing::internal::CaptureStderr();
    RecentConnections list = RecentConnections::load(dir.path(), clock.clock());
    // What the load has to tell goes to the list's owner, not to standard error.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    std::string printed = joined(list.take_notices());
    EXPECT_TRUE(list.entries().empty());
    EXPECT_TRUE(list.holds_unreadable_file());
    EXPECT_TRUE(printed.starts_with("Could not read recent connections. ")) << printed;
    EXPECT_NE(printed.find("at line 1 column"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("SECRET"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("yes"), std::string::npos) << printed;
    // Loading never touches the file.
    EXPECT_EQ(test::read_all(file()), secret);

    testing::internal::CaptureStderr();
    // This first save moves the old file aside before it writes the new one, and its notice tells
    // the owner the new name.
    ASSERT_TRUE(list.remember("new:1", "T", std::nullopt, "dovu2.n").has_value());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    printed = joined(list.take_notices());
    EXPECT_NE(printed.find("remote-history.json.unreadable-"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("SECRET"), std::string::npos);

    std::vector<std::filesystem::path> aside;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        if (e.path().filename().string().starts_with("remote-history.json.unreadable-")) aside.push_back(e.path());
    }
    ASSERT_EQ(aside.size(), 1u);
    // Named by the time of the clock it was given.
    EXPECT_EQ(aside[0].filename(), "remote-history.json.unreadable-1234567890");
    EXPECT_EQ(test::read_all(aside[0]), secret);
    EXPECT_EQ(test::read_all(file()), write_recent_connections(list.entries()));
    // The flag has to drop once the file is moved; if it stayed set, the next save would move a
    // good file aside as well.
    EXPECT_FALSE(list.holds_unreadable_file());

    // Later saves just replace the new file.
    ASSERT_TRUE(list.remember("new:2", "T", std::nullopt, "dovu2.n").has_value());
    int count = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        // The comparison adds 1 for a match and 0 otherwise.
        count += e.path().filename().string().starts_with("remote-history.json.unreadable-");
    }
    EXPECT_EQ(count, 1);
}

TEST_F(RemoteHistory, FileThatCannotBeOpenedIsReportedAndKept) {
    std::filesystem::create_directory(file());  // reading a folder fails
    RecentConnections list = RecentConnections::load(dir.path());
    const std::string printed = joined(list.take_notices());
    EXPECT_TRUE(printed.starts_with("Could not open recent connections. ")) << printed;
    EXPECT_TRUE(list.holds_unreadable_file());
    // Unlike in FailedSaveLeavesFileAndListAlone, the folder was already there at load time, so
    // the list knows that it holds something unreadable and clears the way before it saves.
    ASSERT_TRUE(list.remember("a:1", "T", std::nullopt, "dovu2.a").has_value());
    EXPECT_TRUE(std::filesystem::is_regular_file(file()));
}

TEST_F(RemoteHistory, OnlyThePositionOfAReaderFailureIsPrinted) {
    // A code pasted where a number or bool belongs comes back in the reader's
    // text in other forms than a quoted string.
    const std::string secret = R"([{"endpoint":"e","title":"t","invitation":12345678901234567890,"favorite":false}])";
    test::write_all(file(), secret);
    RecentConnections list = RecentConnections::load(dir.path());
    const std::string printed = joined(list.take_notices());
    EXPECT_TRUE(list.entries().empty());
    EXPECT_TRUE(printed.starts_with("Could not read recent connections. at line 1 column")) << printed;
    EXPECT_EQ(printed.find("1234567890"), std::string::npos) << printed;

    EXPECT_EQ(reader_failure_position("invalid type: integer `99`, expected a string at line 3 column 12"),
              "at line 3 column 12");
    EXPECT_EQ(reader_failure_position("invalid value"), "");
    // The quoted name contains text that looks like a position. The last one counts, so the result
    // is column 4, not column 2.
    EXPECT_EQ(reader_failure_position("unknown variant `x at line 1 column 2 y` at line 1 column 4"),
              "at line 1 column 4");
}

TEST_F(RemoteHistory, QuotedValuesAreTakenOutOfPrintedFailures) {
    // The escaped quote inside the value must not end it, or the rest of the code would stay in
    // the text. The space before the value goes too, which leaves "string, expected".
    EXPECT_EQ(without_quoted_values(R"(invalid type: string "dovu2.ab\"c", expected a boolean at line 1 column 9)"),
              "invalid type: string, expected a boolean at line 1 column 9");
    EXPECT_EQ(without_quoted_values("missing field `title` at line 1 column 3"), "missing field `title` at line 1 column 3");
    // A single double quote with no partner starts no value, so the text stays whole; names in
    // backquotes are kept as well.
    EXPECT_EQ(without_quoted_values("expected `\"` at line 1 column 3"), "expected `\"` at line 1 column 3");
}

}  // namespace
}  // namespace dovu
