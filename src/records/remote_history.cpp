/*
 * Keeps the list of recently joined shares in memory and in its JSON file. `load` fills the list
 * or marks the file as unreadable; `remember` and `toggle_favorite` build a changed copy with the
 * free list functions and pass it to `save`, which trims it, writes it and only then adopts it.
 * The unreadable mark links `load` to `save`: while it is set, the old file has to be moved aside
 * before a new one is written. Messages gather in `notices_` until `take_notices` hands them out.
 */
#include "records/remote_history.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "i18n/i18n.hpp"
#include "platform/files.hpp"

namespace dovu {
namespace fs = std::filesystem;

namespace {

constexpr mode_t kSecretFileMode = 0600;

}  // namespace

std::string write_recent_connections(const std::vector<RemoteEntry>& entries) {
    return json::to_json_string(entries);
}
std::string write_recent_connection(const RemoteEntry& entry) { return json::to_json_string(entry); }
Result<std::vector<RemoteEntry>> read_recent_connections(std::string_view bytes) {
    return json::from_json_bytes<std::vector<RemoteEntry>>(bytes);
}

bool same_endpoint(std::string_view a, std::string_view b) { return a == b; }

std::vector<RemoteEntry> remember_entry(std::vector<RemoteEntry> entries, std::string endpoint, std::string title,
                                        std::optional<std::string> folder, std::string invitation) {
    // The flag has to be read before the erase below removes the entry that holds it; an endpoint
    // not seen before starts unpinned.
    bool favorite = false;
    for (const auto& entry : entries) {
        if (same_endpoint(entry.endpoint, endpoint)) {
            favorite = entry.favorite;
            break;
        }
    }
    // Must run before the insert, which moves `endpoint` away.
    std::erase_if(entries, [&](const RemoteEntry& entry) { return same_endpoint(entry.endpoint, endpoint); });
    entries.insert(entries.begin(),
                   RemoteEntry{std::move(endpoint), std::move(title), std::move(folder), std::move(invitation), favorite});
    return entries;
}

std::optional<std::vector<RemoteEntry>> toggle_favorite_entry(std::vector<RemoteEntry> entries,
                                                              std::string_view endpoint) {
    for (auto& entry : entries) {
        if (same_endpoint(entry.endpoint, endpoint)) {
            entry.favorite = !entry.favorite;
            return entries;
        }
    }
    return std::nullopt;
}

std::vector<RemoteEntry> trim_entries(const std::vector<RemoteEntry>& entries) {
    std::vector<RemoteEntry> kept;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // With seven entries and favourites at indexes 1 and 6, indexes 0 to 4 and 6 are kept: a
        // favourite among the first five uses one of those places, a later one comes on top of
        // them.
        if (i < kRecentConnectionsKept || entries[i].favorite) kept.push_back(entries[i]);
    }
    return kept;
}

std::string without_quoted_values(std::string_view message) {
    // Reader texts quote a found text as: string "..." (quotes and
    // backslashes inside escaped with a backslash).
    constexpr std::string_view marker = "string \"";
    std::string out;
    std::size_t i = 0;
    // Each round copies the text before a marker, writes the bare word and skips the quoted value.
    // For example, `invalid type: string "a\"b", expected u32` becomes `invalid type: string,
    // expected u32`, because the step of two over a backslash keeps the escaped quote from ending
    // the value.
    while (i < message.size()) {
        const std::size_t at = message.find(marker, i);
        if (at == std::string_view::npos) break;
        out.append(message.substr(i, at - i));
        out += "string";
        std::size_t j = at + marker.size();
        while (j < message.size() && message[j] != '"') j += message[j] == '\\' ? 2 : 1;
        // A value with no closing quote leaves `j` at or past the end; the clamp then drops the
        // rest of the message and keeps the later `substr` in range.
        i = std::min(j + 1, message.size());
    }
    out.append(message.substr(std::min(i, message.size())));
    return out;
}

std::string reader_failure_position(std::string_view message) {
    constexpr std::string_view marker = " at line ";
    // Searches from the end, since a quoted value earlier in the message may contain the same
    // words.
    const std::size_t at = message.rfind(marker);
    if (at == std::string_view::npos) return {};
    const std::string_view position = message.substr(at + 1);
    // Only "at line N column M" itself: digits and the two words.
    for (char c : position) {
        const bool allowed = (c >= '0' && c <= '9') || c == ' ' || std::string_view("atlinecolumn").find(c) != std::string_view::npos;
        // One character outside the set, such as a quote or a full stop, empties the whole result
        // instead of cutting it short.
        if (!allowed) return {};
    }
    return std::string(position);
}

RecentConnections RecentConnections::load(fs::path data_dir, Clock clock) {
    RecentConnections list;
    list.data_dir_ = std::move(data_dir);
    list.clock_ = std::move(clock);
    const fs::path file = list.data_dir_ / kRemoteHistoryFile;
    auto exists = platform::path_exists(file);
    // Only a definite "not there" counts as a fresh start. A failed check goes on as if the read
    // had failed, so the file is marked unreadable and not taken for missing.
    if (exists && !*exists) return list;
    auto bytes = exists ? platform::read_file(file) : Result<std::string>(std::unexpected(exists.error()));
    if (!bytes) {
        list.notices_.push_back(
            translate_with("history.could_not_open_recent_connections", {{"error", bytes.error().one_line()}}));
        list.unreadable_ = true;
        return list;
    }
    auto entries = read_recent_connections(*bytes);
    if (!entries) {
        // The reader's text may quote the file's content (invitation codes,
        // as strings, numbers or names): only the position is told.
        const std::string shown = reader_failure_position(entries.error().message());
        list.notices_.push_back(translate_with("history.could_not_read_recent_connections", {{"error", shown}}));
        list.unreadable_ = true;
        return list;
    }
    list.entries_ = std::move(*entries);
    return list;
}

Status RecentConnections::save(std::vector<RemoteEntry> entries) {
    // The mark is set only by `load`. If the file has vanished since then, there is nothing to
    // move and the mark is simply cleared.
    if (unreadable_) {
        // Keep the unreadable file for the user instead of writing over it.
        const fs::path from = data_dir_ / kRemoteHistoryFile;
        auto exists = platform::path_exists(from);
        if (!exists) return std::unexpected(exists.error());
        if (*exists) {
            const std::string stem = std::string(kRemoteHistoryFile) + ".unreadable-" + std::to_string(clock_.unix_seconds());
            Status moved = fail("no free name to move the unreadable recent connections file to");
            fs::path to;
            // Tries the plain name first, then the same name ending in "-1" up to "-99", so two
            // files set aside in the same second can both be kept.
            for (int attempt = 0; attempt < 100; ++attempt) {
                to = data_dir_ / (attempt == 0 ? stem : stem + "-" + std::to_string(attempt));
                // Refusing to replace protects a file that was set aside earlier.
                moved = platform::rename_file(from, to, platform::Replace::never);
                if (moved) break;
                auto taken = platform::path_exists(to);
                if (!taken || !*taken) break;  // a failure other than the name being taken
            }
            // Returning here leaves the mark set and the file in place, so nothing is overwritten
            // and the next save tries the move again.
            if (!moved) return moved;
            notices_.push_back("The unreadable recent connections file was moved to " + to.string() +
                               "; a new one is written in its place.");
        }
        // Cleared before the write: the old file is out of the way by now, even if the write below
        // fails.
        unreadable_ = false;
    }
    std::vector<RemoteEntry> trimmed = trim_entries(entries);
    Status written = platform::write_file_atomically(data_dir_, kRemoteHistoryFile, write_recent_connections(trimmed),
                                                     kSecretFileMode, platform::Replace::existing);
    if (!written) return written;
    // Reached only after a successful write, so memory and file hold the same trimmed list.
    entries_ = std::move(trimmed);
    return {};
}

std::vector<std::string> RecentConnections::take_notices() {
    std::vector<std::string> taken;
    taken.swap(notices_);
    return taken;
}

Status RecentConnections::remember(std::string endpoint, std::string title, std::optional<std::string> folder,
                                   std::string invitation) {
    // `entries_` is copied into the by-value parameter, so a failed save leaves the current list
    // untouched.
    return save(remember_entry(entries_, std::move(endpoint), std::move(title), std::move(folder), std::move(invitation)));
}

Status RecentConnections::toggle_favorite(std::string_view endpoint) {
    auto changed = toggle_favorite_entry(entries_, endpoint);
    if (!changed) return {};
    // Unpinning can also remove an entry: one at index 5 or later was kept only as a favourite, so
    // the trim in `save` drops it.
    return save(std::move(*changed));
}

}  // namespace dovu
