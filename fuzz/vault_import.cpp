// An Obsidian vault as the settings page imports it: the walk below the
// folder (scan_obsidian_vault), then import_notes into a note store. The
// input is a folder tree (fuzz/tree_input.hpp); beside the vault lies a
// folder with a Markdown file that links in the vault may point to.
//
// What must hold: the walk ends (links and FIFOs neither loop nor block it);
// it gives only Markdown files that are regular files reached without a link
// and without a hidden component, below the canonical folder, sorted, each
// read as the Markdown converter reads the file's text without its leading
// U+FEFF; the count of files read matches; the import links every one of
// them with its document, and a second import creates nothing; the walk
// writes nothing.
#include <atomic>

#include "document/markdown.hpp"
#include "fuzz/document_checks.hpp"
#include "fuzz/fuzz.hpp"
#include "fuzz/tree_input.hpp"
#include "store/store.hpp"
#include "store/vault_scan.hpp"

namespace {

using namespace dovu;
namespace fs = std::filesystem;

void check_error(const Error& error) { FUZZ_CHECK(utf8::is_valid(error.one_line()), "error text is valid UTF-8"); }

std::string_view without_byte_order_marks(std::string_view text) {
    while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ScratchFolder folder;
    if (folder.path().empty()) return 0;
    const fs::path vault = folder.path() / "vault";
    const fs::path outside = folder.path() / "outside";
    fs::create_directories(vault);
    fs::create_directories(outside);
    fuzz::write_file(outside / "elsewhere.md", "# Not in the vault\n");
    fuzz::make_tree(vault, fuzz::bytes_of(data, size));
    const auto before = fuzz::tree_of(folder.path());

    std::atomic<std::size_t> files_read{0};
    auto scanned = scan_obsidian_vault(vault, &files_read);
    FUZZ_CHECK(fuzz::tree_of(folder.path()) == before, "the walk writes nothing");
    if (!scanned) {
        check_error(scanned.error());
        return 0;
    }
    FUZZ_CHECK(files_read.load() == scanned->notes.size(), "every Markdown file read is counted once");
    const fs::path canonical = fs::canonical(vault);
    for (std::size_t i = 0; i < scanned->notes.size(); ++i) {
        const ImportedNote& note = scanned->notes[i];
        if (i > 0) FUZZ_CHECK(vault_path_less(scanned->notes[i - 1].path, note.path), "notes are sorted, no repeats");
        FUZZ_CHECK(!note.identity && !note.bookmark, "an imported note has no identity and no bookmark");
        const fs::path relative = note.path.lexically_relative(canonical);
        FUZZ_CHECK(!relative.empty() && *relative.begin() != "..", "a note lies below the folder");
        fs::path walked = canonical;
        for (const auto& part : relative) {
            FUZZ_CHECK(!part.string().starts_with("."), "no hidden entry is walked");
            walked /= part;
            FUZZ_CHECK(!fs::is_symlink(walked), "no link is followed");
        }
        FUZZ_CHECK(fs::is_regular_file(fs::symlink_status(note.path)), "a note is a regular file");
        FUZZ_CHECK(is_markdown_file_name(note.path.filename().string()), "a note is a Markdown file");
        const std::string text = fuzz::file_text(note.path);
        FUZZ_CHECK(utf8::is_valid(text), "a note read is valid UTF-8");
        FUZZ_CHECK(note.document == markdown_to_document(without_byte_order_marks(text)),
                   "a note is its file's text converted");
        fuzz::check_document(note.document);
    }

    const fs::path data_dir = folder.path() / "data";
    fs::create_directories(data_dir);
    auto store = open_note_store(data_dir);
    FUZZ_CHECK(store.has_value(), "a new note store opens");
    const std::vector<ImportedNote> items = scanned->notes;
    auto imported = import_notes(*store, scanned->notes);
    if (!imported) {
        check_error(imported.error());
        return 0;
    }
    FUZZ_CHECK(imported->size() == items.size(), "every note is imported");
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Note* note = note_by_id(*store, (*imported)[i]);
        FUZZ_CHECK(note != nullptr, "an imported note is found by its id");
        FUZZ_CHECK(note_by_path(store->notes(), items[i].path) == note, "an imported note is found by its path");
        FUZZ_CHECK(note->document == items[i].document, "an imported note holds its document");
    }
    auto again = import_notes(*store, items);
    FUZZ_CHECK(again.has_value() && again->empty(), "importing again creates nothing");
    auto reopened = open_note_store(data_dir);
    FUZZ_CHECK(reopened.has_value() && reopened->notes().size() == store->notes().size(),
               "the imported notes are stored");
    return 0;
}
