#pragma once
// Reading an Obsidian vault: every Markdown file below a folder, converted to
// a document, ready for `import_notes`. The walk never follows a link and
// reads only regular files, so a link loop, a FIFO or a device below the
// folder can neither loop nor block it. Blocking: run it off the UI thread.

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "store/store.hpp"

namespace dovu {

// Whether a file name is that of a Markdown note: its extension (after the
// last ".", which must not be the first character) is "md" in any letter case.
bool is_markdown_file_name(std::string_view name);

// Orders two paths component by component: a component that is a prefix of
// another sorts first, components compare by code point ("a/x" before "a-b/x").
bool vault_path_less(const std::filesystem::path& a, const std::filesystem::path& b);

// What a scan found: the notes to import, and how many Markdown files were
// passed over because their path is not UTF-8 (a note's path must be text).
struct ScannedVault {
    std::vector<ImportedNote> notes;
    std::size_t skipped_names = 0;
};

// The Markdown files below `folder`, each as an `ImportedNote` {path under the
// canonical folder, no identity, no bookmark, document}, sorted with
// `vault_path_less`. Entries whose name begins with "." and links are
// skipped; so are Markdown files whose name, or a folder's name above them,
// is not UTF-8: they are counted in `skipped_names`. Folders are walked
// depth first. Every U+FEFF at the start of a
// file is dropped before its text is converted. `files_read` counts the
// Markdown files read so far (other threads may watch it).
//
// The first failure ends the scan: a folder that cannot be made canonical,
// listed or opened, or a file that cannot be read or is not valid UTF-8, fails
// under "settings.obsidian_path_error" naming that path; so does a folder
// whose canonical path is not UTF-8.
Result<ScannedVault> scan_obsidian_vault(const std::filesystem::path& folder,
                                                      std::atomic<std::size_t>* files_read = nullptr);

}  // namespace dovu
