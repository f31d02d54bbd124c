#pragma once
// The recent-connections file "remote-history.json" in the data folder: the
// shares this user joined, newest first, with the ones pinned as favourites.
//
// The file holds invitation codes, which carry the host's token: it is
// written with mode 0600 (set before the first byte), and what is printed
// about it never repeats its content.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clock/clock.hpp"
#include "error/error.hpp"
#include "json/json.hpp"

namespace dovu {

inline constexpr std::string_view kRemoteHistoryFile = "remote-history.json";
// Entries kept by position when the list is saved; favourites are kept too.
inline constexpr std::size_t kRecentConnectionsKept = 5;

struct RemoteEntry {
    std::string endpoint;
    std::string title;
    std::optional<std::string> folder;
    std::string invitation;
    bool favorite = false;

    friend bool operator==(const RemoteEntry&, const RemoteEntry&) = default;
};

inline auto describe_json(json::Tag<RemoteEntry>) {
    using namespace json;
    return record<RemoteEntry>("RemoteEntry", field("endpoint", &RemoteEntry::endpoint),
                               field("title", &RemoteEntry::title),
                               field("folder", &RemoteEntry::folder).or_default().omit_when_none(),
                               field("invitation", &RemoteEntry::invitation),
                               field("favorite", &RemoteEntry::favorite).or_default());
}

// The JSON form of the file: a compact array of entries, `folder` left out
// when none.
std::string write_recent_connections(const std::vector<RemoteEntry>& entries);
std::string write_recent_connection(const RemoteEntry& entry);
// The reader over the file's bytes; the error is the JSON reader's text.
Result<std::vector<RemoteEntry>> read_recent_connections(std::string_view bytes);

// Endpoints name the same entry when they are equal byte for byte: another
// spelling of a host name is another entry.
bool same_endpoint(std::string_view a, std::string_view b);

// The list operations, without touching any file.
// Keeps the favourite flag of the first entry with that endpoint, removes
// every entry with it and puts the new entry first.
std::vector<RemoteEntry> remember_entry(std::vector<RemoteEntry> entries, std::string endpoint, std::string title,
                                        std::optional<std::string> folder, std::string invitation);
// Inverts the flag of the first entry with that endpoint; none when there is
// no such entry (nothing is to be saved then).
std::optional<std::vector<RemoteEntry>> toggle_favorite_entry(std::vector<RemoteEntry> entries,
                                                              std::string_view endpoint);
// The first five entries plus every later favourite, in their order.
std::vector<RemoteEntry> trim_entries(const std::vector<RemoteEntry>& entries);

// The list as the hosting UI keeps it, with its file.
class RecentConnections {
public:
    // Reads the file of `data_dir`. A missing file gives an empty list and no
    // message. A file that cannot be opened or read gives an empty list and
    // the translated "history.could_not_open_recent_connections" /
    // "history.could_not_read_recent_connections" as a notice (a reader
    // failure is told by its position only). Such a file is not replaced by
    // the next save: it is first moved aside to
    // "remote-history.json.unreadable-<unix seconds>" (seconds of `clock`),
    // which is told as a notice too.
    static RecentConnections load(std::filesystem::path data_dir, Clock clock = Clock::system());

    const std::vector<RemoteEntry>& entries() const { return entries_; }

    // remember, then save. On failure the list stays as it was.
    Status remember(std::string endpoint, std::string title, std::optional<std::string> folder,
                    std::string invitation);
    // toggle favourite, then save; no entry with that endpoint: nothing
    // happens and success is returned. On failure the list stays as it was.
    Status toggle_favorite(std::string_view endpoint);
    // Trims and writes the list; on success the trimmed list becomes the list.
    Status save(std::vector<RemoteEntry> entries);

    // True while an unreadable file waits to be moved aside at the next save.
    bool holds_unreadable_file() const { return unreadable_; }

    // The notices of the load and of saves since the last call, oldest first,
    // for the owner of standard error to print; taking them empties the list.
    std::vector<std::string> take_notices();

private:
    std::filesystem::path data_dir_;
    Clock clock_;
    std::vector<RemoteEntry> entries_;
    bool unreadable_ = false;
    std::vector<std::string> notices_;
};

// The position part of a reader failure ("at line 1 column 9"), or empty
// when it has none: all that is printed of a failure of a file that holds
// secrets.
std::string reader_failure_position(std::string_view reader_message);

// The reader failure text with every found text value taken out
// ("string \"...\"" becomes "string"; the kind of fault, field names and the
// position stay), for printing failures of files that hold secrets.
std::string without_quoted_values(std::string_view reader_message);

}  // namespace dovu
