// The inbox hand-over as the running instance reads it: a starting process
// left a request file (one JSON string, the path to open) in the inbox; the
// poll lists the inbox and reads each request.
//
// Input: a flags byte, then the request file's content. Flags (low three
// bits): 0 a regular file; 1 a link to a file outside the inbox with that
// content; 2 a FIFO; 3 a folder; 4 a regular file padded past the largest
// request read; 5 a link to a folder; else a regular file. Bit 3 adds a
// second request named like a request but of another type.
//
// What must hold: reading never blocks and never follows a link (only a
// regular file is read); a file larger than the limit is refused; a path
// read is UTF-8, and a request written for it reads back as its absolute
// form; the
// reader changes nothing in the inbox or outside it.
#include <sys/stat.h>

#include "fuzz/fuzz.hpp"
#include "fuzz/scratch.hpp"
#include "launch/launch.hpp"
#include "platform/files.hpp"

namespace {

using namespace dovu;
namespace fs = std::filesystem;

constexpr std::string_view kName = "0b7f2d9c-4e1a-4c3b-9f1e-2a6d8c0e5b71.json";

void check_error(const Error& error) { FUZZ_CHECK(utf8::is_valid(error.one_line()), "error text is valid UTF-8"); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t flags = data[0];
    std::string content(fuzz::bytes_of(data + 1, size - 1));
    fuzz::ScratchFolder folder;
    if (folder.path().empty()) return 0;
    const fs::path inbox = folder.path() / "inbox";
    const fs::path outside = folder.path() / "outside";
    fs::create_directories(inbox);
    fs::create_directories(outside);
    fuzz::write_file(outside / "target.json", content);
    const fs::path file = inbox / kName;
    const int kind = flags & 7;
    if (kind == 4) content.append(launch::kMaxRequestBytes + 1 - std::min(content.size(), launch::kMaxRequestBytes), ' ');
    switch (kind) {
        case 1: fs::create_symlink(outside / "target.json", file); break;
        case 2: (void)::mkfifo(file.c_str(), 0600); break;
        case 3: fs::create_directory(file); break;
        case 5: fs::create_symlink(outside, file); break;
        default: fuzz::write_file(file, content); break;
    }
    if (flags & 8) (void)::mkfifo((inbox / "00000000-0000-4000-8000-000000000000.json").c_str(), 0600);
    const auto before = fuzz::tree_of(folder.path());

    auto listing = launch::take_inbox_requests(inbox);
    FUZZ_CHECK(listing.has_value(), "the inbox is listed");
    for (const launch::InboxRequest& request : listing->requests) {
        auto path = launch::read_inbox_request(listing->folder, request);
        if (!path) {
            check_error(path.error());
            check_error(launch::not_a_request_file(listing->folder, request));
            continue;
        }
        FUZZ_CHECK(request.type == platform::EntryType::regular, "only a regular file is read");
        FUZZ_CHECK(request.name == kName, "only the regular request is read");
        FUZZ_CHECK(kind != 1 && kind != 2 && kind != 3 && kind != 5, "no link, FIFO or folder is read");
        FUZZ_CHECK(content.size() <= launch::kMaxRequestBytes, "a file above the limit is refused");
        FUZZ_CHECK(utf8::is_valid(*path), "a path read is UTF-8");

        const fs::path other = folder.path() / "other";
        fs::create_directories(other);
        auto written = launch::write_inbox_request(other, *path);
        if (!written) {
            check_error(written.error());
            fs::remove_all(other);
            continue;
        }
        auto absolute = platform::absolute_path(fs::path(*path));
        FUZZ_CHECK(absolute.has_value(), "a path written is made absolute");
        auto relisted = launch::take_inbox_requests(other);
        FUZZ_CHECK(relisted && relisted->requests.size() == 1, "the written request is listed");
        auto again = launch::read_inbox_request(relisted->folder, relisted->requests.front());
        FUZZ_CHECK(again.has_value() && *again == absolute->string(), "a written request reads back its absolute path");
        fs::remove_all(other);
    }
    FUZZ_CHECK(fuzz::tree_of(folder.path()) == before, "reading requests changes nothing");
    return 0;
}
