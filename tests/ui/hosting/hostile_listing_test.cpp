// A host may list anything a frame holds. Listings of many deep paths go the
// guest's own way — the reply's bytes read as a guest reads them, the join,
// the shared folder's rows and the sidebar widget that shows them — in a
// process of its own whose address space is limited, so that a window that
// grows with the square of the paths' depth fails at once instead of taking
// the machine's memory. The process also measures what the listing, the
// tree and its rows hold once drawn.

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "launch/child_process.hpp"
#include "records/messages.hpp"
#include "sharing_fixture.hpp"
#include "ui/outside_text.hpp"
#include "ui/widgets/rows.hpp"
#include "ui/views/sidebar_view.hpp"

// Its own names, apart from the other test files built with it.
namespace hostile_listing_test {

using namespace dovu;
using namespace dovu::ui;

namespace {

constexpr const char* kChildVariable = "DOVU_HOSTILE_LISTING_CHILD";

// Address space the child may take beyond what it holds when the listing
// arrives: below what a tree of d² strings per path needs (0.9 GB for the
// smallest listing here, 3.6 GB for the largest), far above what one that
// grows with the listing does. The allocator keeps to a few heaps, each of
// which reserves 64 MiB of address space (one per thread otherwise, and
// Qt paints with a pool of threads).
constexpr std::size_t kAddressSpaceAllowance = std::size_t{768} << 20;

std::size_t heap_in_use() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

std::size_t address_space_in_use() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

Uuid id_of(std::size_t n) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012zu", n);
    return Uuid::parse(text).value();
}

struct Listing {
    const char* name;
    std::size_t entries;
    // Each path's first segment is its own ("e17"); the rest are one
    // letter each, so that the reply is as small as such a path can be.
    std::size_t depth;
    // Whether all paths share their folders (one chain, a leaf each) or
    // each has folders of its own.
    bool shared_folders;
    // Whether the sidebar draws it, or says it lists too much.
    bool drawn;
};

std::string reply_bytes(const Listing& listing) {
    Directory directory;
    directory.alias = "Hostile";
    directory.notes.reserve(listing.entries);
    for (std::size_t i = 0; i < listing.entries; ++i) {
        Summary summary;
        summary.id = id_of(i);
        std::vector<std::string> path;
        path.reserve(listing.depth);
        if (!listing.shared_folders) path.push_back("e" + std::to_string(i));
        while (path.size() + 1 < listing.depth) path.emplace_back(1, static_cast<char>('a' + path.size() % 26));
        path.push_back(listing.shared_folders ? "n" + std::to_string(i) + ".md" : std::string("z"));
        summary.paths.push_back(std::move(path));
        directory.notes.push_back(std::move(summary));
    }
    return write_reply(reply::Directory{std::move(directory)});
}

struct HostileListing : dovu::testing::SharingFixture {};

// Runs in the child only.
TEST_F(HostileListing, ChildDrawsItWithinItsMemory) {
    const char* which = std::getenv(kChildVariable);
    if (which == nullptr) GTEST_SKIP() << "runs in the process the test below starts";
    const Listing cases[] = {
        {"6,000 paths of 128 segments, folders of their own", 6000, 128, false, false},
        {"1,500 paths of 128 segments, folders of their own", 1500, 128, false, true},
        {"6,000 paths of 128 segments in one chain of folders", 6000, 128, true, true},
    };
    const Listing& listing = cases[std::atoi(which)];
    SCOPED_TRACE(listing.name);

    auto bytes = std::make_shared<std::string>(reply_bytes(listing));
    // The guest reads the reply off the UI thread, as request_list does.
    this->listing = [bytes]() -> Result<Directory> {
        auto reply = read_reply(*bytes);
        if (!reply) return fail(std::move(reply.error()));
        auto* directory = std::get_if<reply::Directory>(&*reply);
        if (directory == nullptr) return fail("not a listing");
        return std::move(directory->directory);
    };
    SidebarView view;
    view.resize(264, 700);
    view.show();
    QCoreApplication::processEvents();

    (void)::mallopt(M_ARENA_MAX, 2);
    struct rlimit limit{};
    limit.rlim_cur = limit.rlim_max = address_space_in_use() + kAddressSpaceAllowance;
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &limit), 0);
    const std::size_t before = heap_in_use();

    join("a@h:1");
    ASSERT_TRUE(model->guest_session()) << status.value_or("");
    const std::size_t listed = heap_in_use();
    // Drawn twice, as the window does at every refresh.
    for (int round = 0; round < 2; ++round) {
        const SharedFolderList list = model->shared_folder().sidebar_list();
        view.set_list_header(list.header);
        view.set_row_source(list.rows, list.empty_text.value_or(std::string()), round == 0, list.empty_is_error);
        QCoreApplication::processEvents();
        if (listing.drawn) {
            EXPECT_GT(list.rows->size(), listing.entries);
            EXPECT_EQ(list.empty_text, std::nullopt);
        } else {
            EXPECT_EQ(list.rows->size(), 0u);
            EXPECT_EQ(list.empty_text, text("hosting.the_shared_folder_lists_more_than_the_sidebar"));
            EXPECT_TRUE(list.empty_is_error);
        }
    }
    // Scrolled to the end: the last rows are made, from their nodes.
    auto* scroll = view.findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    QCoreApplication::processEvents();
    if (listing.drawn) {
        const auto rows = model->shared_folder().sidebar_list().rows;
        const SidebarRow last = rows->row(rows->size() - 1);
        EXPECT_EQ(last.segments->size(), listing.depth);
        EXPECT_NE(view.findChild<QWidget*>(QString::fromStdString(last.element_id())), nullptr)
            << "the last row is drawn once in view";
    }
    // Only the rows in view (and a band around them) have widgets.
    EXPECT_LT(view.findChildren<ListRow*>().size(), 200u);
    const std::size_t drawn = heap_in_use();
    const std::size_t listing_bytes = listed - std::min(listed, before);
    const std::size_t tree_bytes = drawn - std::min(drawn, listed);
    std::printf("reply %zu bytes, listing %zu bytes, tree and rows %zu bytes\n", bytes->size(), listing_bytes,
                tree_bytes);
    // The parsed listing holds a string of 32 bytes for each segment of
    // four or more bytes in the reply; the tree a node of its own segment
    // and a few indexes for each, no path, and the sidebar a place for each
    // row: together a small multiple of the reply, whatever the paths' depth.
    EXPECT_LE(tree_bytes, 2 * listing_bytes + (std::size_t{1} << 20));
    EXPECT_LE(listing_bytes + tree_bytes, 24 * bytes->size() + (std::size_t{4} << 20));
}

// What the host names a folder or note is shown as plain text on one line,
// in a direction run of its own, in the row and in what a screen reader
// reads.
TEST(HostileListingRows, HostNamesAreShownOnOneLineInTheirOwnRun) {
    (void)dovu::testing::qt_app();
    Directory directory;
    Summary summary;
    summary.id = id_of(1);
    summary.paths = {{"line\r\nbreak", "\u202Eevil.md"}};
    summary.alias = std::string("Plan\nB");
    directory.notes.push_back(summary);
    SharedRowsInput input;
    input.directory = &directory;
    SidebarView view;
    view.resize(264, 400);
    view.show();
    view.set_row_source(std::make_shared<SharedTreeRows>(std::make_shared<const SharedTree>(SharedTree::build(directory)),
                                                         input),
                        "", true);
    QCoreApplication::processEvents();
    const struct {
        const char* id;
        std::string title;
    } rows[] = {{"shared:line\r\nbreak", "line\r\nbreak"},
                {"shared:line\r\nbreak/\u202Eevil.md", "\u202Eevil.md \u00B7 Plan\nB"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.id);
        auto* row = view.findChild<ListRow*>(QString::fromUtf8(r.id));
        ASSERT_NE(row, nullptr);
        const QString shown = outside_text(r.title);
        EXPECT_FALSE(shown.contains('\n') || shown.contains('\r'));
        EXPECT_EQ(row->accessibleName(), shown);
        auto* label = row->findChild<ElidedLabel*>("note-title");
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->full_text(), shown);
    }
}

TEST(HostileListingProcess, AJoiningWindowStaysWithinMemory) {
#ifdef DOVU_SANITIZED
    GTEST_SKIP() << "the sanitizers' shadow memory does not fit an address-space limit";
#endif
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    for (const char* which : {"0", "1", "2"}) {
        SCOPED_TRACE(std::string("listing ") + which);
        dovu::testing::ChildProcess::Options options;
        options.env[kChildVariable] = which;
        dovu::testing::ChildProcess child({self, "--gtest_filter=HostileListing.ChildDrawsItWithinItsMemory"},
                                          options);
        const auto code = child.wait(std::chrono::seconds(120));
        const std::string out = child.read_stdout();
        ASSERT_TRUE(code.has_value()) << "the child still ran after 120 s\n" << out;
        EXPECT_EQ(*code, 0) << out << child.read_stderr();
        EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
    }
}

}  // namespace

}  // namespace hostile_listing_test
