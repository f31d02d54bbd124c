#pragma once
// Memo files: a Markdown file that a plug-in with the "memo.create"
// permission asks for, in a folder the user approved for one of its folder
// settings. The plug-in names the setting, never a path. A file is created
// only when nothing of its name exists, is never replaced or changed, and is
// read back from disk through a handle of the approved folder, so a link
// planted in its place is refused instead of followed.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/document.hpp"
#include "error/error.hpp"
#include "i18n/i18n.hpp"
#include "json/uuid.hpp"
#include "records/plugin_exchange.hpp"
#include "records/plugin_records.hpp"

namespace dovu {
class Store;
}

namespace dovu::plugins {

inline constexpr std::size_t memo_file_limit = 1024 * 1024;  // content written, and file read

// The canonical folder of a path the user picked, or the system's error, or
// the "plugins.choose_folder" text for anything but a real directory.
Result<ApprovedFolder> choose_approved_folder(const std::filesystem::path& path);

// Success while the folder still resolves to exactly its stored path (and
// identity); otherwise "plugins.memo_folder_changed", with the reason as
// cause when the path no longer resolves.
Status check_approved_folder(const ApprovedFolder& folder);

// The approved folder a memo request names: "plugins.memo_permission_missing"
// without the permission, "plugins.memo_folder_required" when the key is no
// folder setting or nothing readable is stored for it.
Result<ApprovedFolder> resolve_memo_folder(const Installed& installed, std::string_view key);

// Whether a memo file name passes every rule (one Markdown name, no reserved
// device name).
bool valid_memo_filename(std::string_view name);

struct MemoEntry {
    std::filesystem::path path;  // the approved folder joined with the file name
    Document document;           // the file's own content
};

// Points inside `ensure_memo_file` where a test can change the folder.
struct MemoHooks {
    std::function<void()> before_move;  // the new file is written, not yet moved
    std::function<void()> before_read;  // the file's checks passed, not yet opened
};

// Makes sure the memo file exists (created with `content` only when nothing
// of its name exists) and reads it back. Texts follow the calling thread's
// language.
Result<MemoEntry> ensure_memo_file(const ApprovedFolder& folder, std::string_view filename, std::string_view content,
                                   const MemoHooks& hooks = {});

// The memo job: `ensure_memo_file` with the thread's language set to
// `language` for the run.
Result<MemoEntry> run_memo_job(const ApprovedFolder& folder, std::string_view filename, std::string_view content,
                               Language language);

struct MemoLink {
    std::vector<Uuid> created;  // notes the import created (none when the path was linked already)
    std::optional<Uuid> opened;  // the note to open, when asked
};

// Links the memo file as a note (a path already linked keeps its note and
// content) and, with `open`, gives the note of its path. Stops at the first
// failure, so no note is linked without its document.
Result<MemoLink> link_memo(Store& store, MemoEntry entry, bool open);

}  // namespace dovu::plugins
