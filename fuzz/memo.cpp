// A plug-in's memo file: ensure_memo_file in an approved folder, then
// link_memo into a note store.
//
// Input: a flags byte, then the file name, NUL, the content the plug-in
// gives (made valid UTF-8, as the plug-in exchange's JSON gives it), NUL, the content of a file already there. Flags (low three bits)
// say what lies at the name: 0 nothing; 1 a file; 2 a link to a file outside
// the folder; 3 a folder; 4 a file larger than the read limit; 5 a link to
// a folder outside; 6 a FIFO; 7 nothing. Bit 3 pads the plug-in's content past its
// limit; bit 4 names the approved folder by a link to it.
//
// What must hold: only a valid name is used; nothing outside the folder
// changes; what lay at the name is never changed; nothing is left in the
// folder but what was there and, when nothing was, the new file with the
// plug-in's content; an entry read is the file at the name converted, read
// without following a link; linking gives one note for the path, also when
// asked again.
#include <sys/stat.h>

#include "document/markdown.hpp"
#include "fuzz/document_checks.hpp"
#include "fuzz/fuzz.hpp"
#include "fuzz/scratch.hpp"
#include "plugins/memo.hpp"
#include "store/store.hpp"

namespace {

using namespace dovu;
namespace fs = std::filesystem;

void check_error(const Error& error) { FUZZ_CHECK(utf8::is_valid(error.one_line()), "error text is valid UTF-8"); }

std::string_view next_part(std::string_view& input) {
    const std::size_t end = input.find('\0');
    const std::string_view part = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    return part;
}

std::string_view without_byte_order_marks(std::string_view text) {
    while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t flags = data[0];
    std::string_view rest = fuzz::bytes_of(data + 1, size - 1);
    const std::string name(next_part(rest));
    // The plug-in's content arrives as a JSON string: always UTF-8.
    std::string content = utf8::to_valid(next_part(rest));
    std::string existing(rest);
    const int kind = flags & 7;
    if (flags & 8) content.append(plugins::memo_file_limit + 1 - std::min(content.size(), plugins::memo_file_limit), '-');
    if (kind == 4) existing.append(plugins::memo_file_limit + 1 - std::min(existing.size(), plugins::memo_file_limit), '-');

    fuzz::ScratchFolder scratch;
    if (scratch.path().empty()) return 0;
    const fs::path folder = scratch.path() / "memos";
    const fs::path outside = scratch.path() / "outside";
    fs::create_directories(folder);
    fs::create_directories(outside);
    fuzz::write_file(outside / "target.md", existing);
    fs::create_symlink(folder, scratch.path() / "link-to-memos");

    const bool name_is_plain = plugins::valid_memo_filename(name);
    const fs::path target = folder / name;
    if (name_is_plain) {
        switch (kind) {
            case 1: case 4: fuzz::write_file(target, existing); break;
            case 2: fs::create_symlink(outside / "target.md", target); break;
            case 3: fs::create_directory(target); break;
            case 5: fs::create_symlink(outside, target); break;
            case 6: (void)::mkfifo(target.c_str(), 0600); break;
            default: break;
        }
    }
    const bool existed = name_is_plain && kind >= 1 && kind <= 6;
    const auto outside_before = fuzz::tree_of(outside);
    const auto folder_before = fuzz::tree_of(folder);

    auto approved = plugins::choose_approved_folder((flags & 16) ? scratch.path() / "link-to-memos" : folder);
    FUZZ_CHECK(approved.has_value(), "the folder is approved");
    FUZZ_CHECK(approved->path == fs::canonical(folder), "an approved folder is canonical");
    auto entry = plugins::ensure_memo_file(*approved, name, content);
    FUZZ_CHECK(fuzz::tree_of(outside) == outside_before, "nothing outside the folder changes");
    auto folder_after = fuzz::tree_of(folder);
    if (!entry) {
        check_error(entry.error());
        FUZZ_CHECK(folder_after == folder_before, "a refused memo leaves the folder as it was");
        return 0;
    }
    FUZZ_CHECK(name_is_plain, "only a valid name is used");
    FUZZ_CHECK(content.size() <= plugins::memo_file_limit, "content above the limit is refused");
    FUZZ_CHECK(!existed || kind == 1, "only a regular file at the name is read");
    FUZZ_CHECK(entry->path == approved->path / name, "the memo lies directly in the folder under its name");
    if (existed) {
        FUZZ_CHECK(folder_after == folder_before, "an existing file is never changed");
    } else {
        FUZZ_CHECK(folder_after.size() == folder_before.size() + 1 && folder_after[name] == "file:" + content,
                   "a new memo holds the plug-in's content and nothing else is left");
    }
    const std::string text = fuzz::file_text(entry->path);
    FUZZ_CHECK(entry->document == markdown_to_document(without_byte_order_marks(text)),
               "the memo's document is its file converted");
    fuzz::check_document(entry->document);

    fs::create_directories(scratch.path() / "data");
    auto store = open_note_store(scratch.path() / "data");
    FUZZ_CHECK(store.has_value(), "a new note store opens");
    const fs::path path = entry->path;
    auto linked = plugins::link_memo(*store, *entry, true);
    if (!linked) {
        check_error(linked.error());
        return 0;
    }
    FUZZ_CHECK(linked->created.size() == 1 && linked->opened == linked->created.front(), "the memo becomes one note");
    auto again = plugins::link_memo(*store, plugins::MemoEntry{path, Document{}}, true);
    FUZZ_CHECK(again && again->created.empty() && again->opened == linked->opened, "linking again keeps the note");
    FUZZ_CHECK(note_by_id(*store, *linked->opened)->document == entry->document, "the note keeps the memo's content");
    return 0;
}
