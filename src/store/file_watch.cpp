// The store's file at its path: whether it is still the one the connection
// opened, and what the store does once it is not.
//
// SQLite names a file's write-ahead log and its index after the file's
// path, and a start replays whatever log it finds at that name onto
// whatever file is at the path. So once another file took the store's place
// (a sync client or a restore renames one over it), the store's own log and
// index must leave those names before anything opens the new file, whichever
// way the program ends afterwards: they go, and what the store held goes on
// in a copy of its own.
//
// Another program may also write into the file where it lies (`cp` over it,
// `rsync --inplace`, a restore): the same file, so its identity tells
// nothing, but the store's thread that copies the log into the file finds
// it changed since its own last write, and from then on writes nothing into
// it. The file is then the other program's, the log the store's: the log
// leaves its names as above, and since the file's pages under it are gone,
// the copy is written from the notes the store holds in memory.

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <ctime>
#include <functional>
#include <string>
#include <utility>

#include "i18n/i18n.hpp"
#include "platform/files.hpp"
#include "platform/random.hpp"
#include "store/file_watch.hpp"
#include "store/paths.hpp"
#include "store/store.hpp"
#include "store/store_detail.hpp"

namespace dovu {

namespace fs = std::filesystem;
using store_detail::Access;

StoreFileWatch::~StoreFileWatch() {
    if (folder_fd >= 0) ::close(folder_fd);
}

bool still_the_opened_file(const platform::FileIdentity& opened, const std::optional<platform::FileIdentity>& found) {
    return found && found->device == opened.device && found->inode == opened.inode;
}

namespace {

// A copy that could not be made is tried again after this long.
constexpr std::chrono::seconds kKeepAgainAfter{5};

fs::path folder_of(const fs::path& file) { return file.has_parent_path() ? file.parent_path() : fs::path("."); }

std::optional<platform::FileIdentity> identity_at(const fs::path& path, bool follow_links) {
    auto status = platform::path_status(path, follow_links);
    if (!status) return std::nullopt;
    return status->identity;
}

// What became of the watched file, looked at once it is no longer the one
// at its path.
StoreFileFate fate_of(const StoreFileWatch& watch) {
    const auto folder = identity_at(folder_of(watch.path), true);
    if (!folder || !watch.folder || !(*folder == *watch.folder)) return StoreFileFate::folder_gone;
    auto named = platform::path_status(watch.path, true);
    if (named) return StoreFileFate::replaced;
    return named.error().missing ? StoreFileFate::removed : StoreFileFate::folder_gone;
}

// Whether the file at the watched path is still the one that was opened,
// as the store last wrote it.
bool file_in_place(StoreFileWatch& watch) {
    if (watch.lost()) return false;
    // The path as placed, a link followed to the file it names.
    if (!still_the_opened_file(watch.identity, identity_at(watch.path, true))) {
        watch.fate = fate_of(watch);
    } else if (watch.written_by_another && watch.written_by_another()) {
        watch.fate = StoreFileFate::written_into;
    }
    return !watch.lost();
}

// Every commit of the store's connection: a file no longer at its path
// takes no change (the commit becomes a rollback).
int refuse_commit_to_lost_file(void* watch) { return file_in_place(*static_cast<StoreFileWatch*>(watch)) ? 0 : 1; }

Error store_gone(const fs::path& file) {
    return Error(translate_with("launch.the_data_folder_was_removed_or_moved", {{"0", display_path(folder_of(file))}}));
}

using file_watch::RenameFile;

// The error for another program's file that the rescue moved from its name
// by mistake and could not put back: where it is, so that nothing of it is
// lost.
Error stranded_error(const fs::path& name, const fs::path& aside, const Error& why) {
    return Error(translate_with("store.another_programs_file_could_not_be_put_back",
                                {{"0", display_path(name)}, {"1", display_path(aside)}, {"error", why.one_line()}}));
}

// Puts back the files of another program that an earlier try moved from
// their names; fails while one stays away.
Status put_stranded_back(StoreFileWatch& watch, const RenameFile& rename) {
    while (!watch.stranded.empty()) {
        const auto& [name, aside] = watch.stranded.back();
        if (Status back = rename(aside, name, platform::Replace::never); !back)
            return fail(stranded_error(name, aside, back.error()));
        watch.stranded.pop_back();
    }
    return {};
}

// Takes the log and its index away from their names, where SQLite would
// take them for the file that is at the path now. Each is renamed to a name
// of its own first and then removed (the connection keeps what it holds
// open); a file found at the name that is not the store's (another file's
// log, put there with it between the look and the rename) is renamed back.
// Fails when one of the store's own stays at its name, or another
// program's could not be put back (the error says where it is).
Status take_logs_away(StoreFileWatch& watch, const RenameFile& rename) {
    DOVU_TRY(put_stranded_back(watch, rename));
    for (const StoreFileWatch::Beside& beside : watch.beside) {
        if (!beside.identity) continue;
        auto found = platform::path_status(beside.path, false);
        if (!found) {
            if (found.error().missing) continue;
            return fail(std::move(found.error().error).with_context(display_path(beside.path)));
        }
        if (!still_the_opened_file(*beside.identity, found->identity)) continue;
        const fs::path aside = folder_of(beside.path) /
                               (beside.path.filename().string() + ".aside-" + platform::random_alphanumeric(6));
        if (Status moved = rename(beside.path, aside, platform::Replace::never); !moved)
            return fail(std::move(moved.error()).with_context(display_path(beside.path)));
        if (still_the_opened_file(*beside.identity, identity_at(aside, false))) {
            // Away from its name it is harmless; the connection keeps it open.
            (void)platform::remove_file(aside);
            continue;
        }
        if (Status back = rename(aside, beside.path, platform::Replace::never); !back) {
            watch.stranded.emplace_back(beside.path, aside);
            return fail(stranded_error(beside.path, aside, back.error()));
        }
        // The store's own may have gone to another name meanwhile: looked
        // for again at the next try.
        return fail(display_path(beside.path) + ": " +
                    std::string(translate("store.the_log_changed_while_it_was_taken_away")));
    }
    return {};
}

// The kept copy's name: whose, why and when, in local time.
std::string kept_name(std::string_view stem, bool removed, std::int64_t unix_seconds, int attempt) {
    const time_t seconds = static_cast<time_t>(unix_seconds);
    struct tm local{};
    localtime_r(&seconds, &local);
    char when[64];
    if (std::strftime(when, sizeof when, "%Y-%m-%d-%H%M%S", &local) == 0) when[0] = '\0';
    std::string name(stem);
    name += removed ? "-removed-" : "-replaced-";
    name += when;
    if (attempt > 0) name += "-" + std::to_string(attempt + 1);
    return name + ".sqlite3";
}

// Writes everything the store holds into a new file of the folder, synced,
// under a name that no file has; returns its path. The connection's pages
// are copied, or, once another program wrote into the file under them, the
// notes the store holds in memory are written.
Result<fs::path> write_kept_copy(Store& store, const fs::path& folder, bool removed, bool written_into,
                                 std::int64_t unix_seconds) {
    return file_watch::keep_copy(folder, "dovu", removed, unix_seconds, [&](sqlite::Connection& copy) -> Status {
        if (written_into) return store_detail::write_notes_into(copy, store.notes());
        return Access::db(store).copy_into(copy);
    });
}

// Where the watched folder is now, when it is still reachable there, the
// same folder with the same file in it.
std::optional<fs::path> where_the_folder_is_now(const StoreFileWatch& watch) {
    if (watch.folder_fd < 0 || !watch.folder) return std::nullopt;
    const std::string link = "/proc/self/fd/" + std::to_string(watch.folder_fd);
    std::string now(4096, '\0');
    const ssize_t length = ::readlink(link.c_str(), now.data(), now.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= now.size()) return std::nullopt;
    now.resize(static_cast<std::size_t>(length));
    if (now.empty() || now.front() != '/' || now.ends_with(" (deleted)")) return std::nullopt;
    const fs::path folder(now);
    if (!still_the_opened_file(*watch.folder, identity_at(folder, true))) return std::nullopt;
    if (!still_the_opened_file(watch.identity, identity_at(folder / watch.path.filename(), true))) return std::nullopt;
    return folder;
}

// The data folder moved with the file and its log (renamed away, another
// folder perhaps put in its place): the store is whole where the folder is
// now, and goes on there. The connection keeps its files open; nothing of
// it opens, copies into or removes a file by its old name again (the
// thread that copies the log back opened the file by the old path, so it
// ends, and commits copy the log back themselves now).
bool follow_moved_folder(Store& store, StoreFileWatch& watch) {
    const std::optional<fs::path> now = where_the_folder_is_now(watch);
    if (!now) return false;
    sqlite::Connection& db = Access::db(store);
    db.end_background_checkpoints();
    db.leave_log_at_close();
    const fs::path left = watch.path;
    watch.path = *now / left.filename();
    for (StoreFileWatch::Beside& beside : watch.beside) beside.path = *now / beside.path.filename();
    watch.written_by_another = nullptr;
    watch.fate = StoreFileFate::in_place;
    Access::set_database_path(store, watch.path);
    Access::set_attachments_dir(store, *now / "attachments");
    Access::writer_failure(store).reset();
    Access::kept(store) = KeptStore{.left = left, .kept = watch.path, .moved = true};
    return true;
}

// Copies everything the store holds into a file of its own and goes on
// there. The log at the old names is gone first: from here on the program
// may end in any way.
Status go_on_in_kept_copy(Store& store, StoreFileWatch& watch) {
    sqlite::Connection& db = Access::db(store);
    // Nothing opens the log by its name again nor copies it back, and the
    // connection, closed, neither copies it back nor removes it by name.
    db.end_background_checkpoints();
    db.keep_log_at_close();
    const NoteStoreOptions& options = Access::options(store);
    DOVU_TRY(take_logs_away(watch, options.rename_file));
    const bool removed = watch.fate == StoreFileFate::removed || watch.fate == StoreFileFate::folder_gone;
    const bool written_into = watch.fate == StoreFileFate::written_into;
    // A folder gone with the file: the copy goes beside where it was.
    const fs::path folder = watch.fate == StoreFileFate::folder_gone ? folder_of(folder_of(store.database_path()))
                                                                     : folder_of(store.database_path());
    auto kept = write_kept_copy(store, folder, removed, written_into, options.clock.unix_seconds());
    DOVU_TRY(kept);
    auto connection = sqlite::open_database(*kept);
    DOVU_TRY(connection);
    std::optional<std::string> writer_failure;
    DOVU_TRY(store_detail::keep_in_log(*connection, *kept, options, sqlite::AtLink::refuse, writer_failure));
    const fs::path left = store.database_path();
    // The old connection closes here, leaving what it held to the copy.
    Access::db(store) = std::move(*connection);
    Access::set_database_path(store, *kept);
    Access::writer_failure(store) = std::move(writer_failure);
    Access::syncing_while_copies_fail(store) = false;
    Access::kept(store) = KeptStore{.left = left, .kept = *kept, .removed = removed, .written_into = written_into};
    return store_detail::watch_store_file(store);
}

}  // namespace

namespace file_watch {

Result<std::unique_ptr<StoreFileWatch>> watch_file(sqlite::Connection& db, const fs::path& path) {
    auto watch = std::make_unique<StoreFileWatch>();
    watch->path = path;
    auto opened = platform::path_status(watch->path, true);
    if (!opened) return fail(std::move(opened.error().error));
    watch->identity = opened->identity;
    watch->folder = identity_at(folder_of(watch->path), true);
    watch->folder_fd = ::open(folder_of(watch->path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    watch->written_by_another = db.file_written_by_another_check();
    // A read opens the log and its index (when the file keeps one), so that
    // the files at their names now are the connection's own.
    DOVU_TRY(db.execute("SELECT count(*) FROM sqlite_schema"));
    for (const fs::path& beside : {db.log_path(), db.log_index_path()}) {
        if (beside.empty()) continue;
        watch->beside.push_back({beside, identity_at(beside, false)});
    }
    sqlite3_commit_hook(db.handle(), &refuse_commit_to_lost_file, watch.get());
    return watch;
}

bool in_place(StoreFileWatch& watch) { return file_in_place(watch); }

Status take_logs_away(StoreFileWatch& watch, const RenameFile& rename) { return dovu::take_logs_away(watch, rename); }

Result<fs::path> keep_copy(const fs::path& folder, std::string_view stem, bool removed, std::int64_t unix_seconds,
                           const std::function<Status(sqlite::Connection&)>& write) {
    auto temp = platform::TempFile::create(folder, 0600);
    DOVU_TRY(temp);
    {
        auto copy = sqlite::open_database(temp->path());
        DOVU_TRY(copy);
        DOVU_TRY(write(*copy));
    }
    for (int attempt = 0;; ++attempt) {
        const std::string name = kept_name(stem, removed, unix_seconds, attempt);
        auto taken = platform::path_exists(folder / name);
        DOVU_TRY(taken);
        if (*taken) continue;
        DOVU_TRY(temp->commit(name, platform::Replace::never));
        return folder / name;
    }
}

}  // namespace file_watch

namespace store_detail {

Status watch_store_file(Store& store) {
    auto watch = file_watch::watch_file(Access::db(store), store.database_path());
    DOVU_TRY(watch);
    Access::file_watch(store) = std::move(*watch);
    return {};
}

std::string kept_store_line(const KeptStore& kept) {
    if (kept.moved)
        return translate_with("store.the_data_folder_was_moved_while_dovu_was_running",
                              {{"0", display_path(folder_of(kept.left))}, {"1", display_path(folder_of(kept.kept))}});
    const char* key = kept.removed        ? "store.was_removed_while_dovu_was_running"
                      : kept.written_into ? "store.another_program_wrote_into_while_dovu_was_running"
                                          : "store.another_program_replaced_while_dovu_was_running";
    return translate_with(key, {{"0", display_path(kept.left)}, {"1", display_path(kept.kept)}});
}

}  // namespace store_detail

Status check_store_in_place(Store& store) {
    const auto& watch = Access::file_watch(store);
    if (!watch || file_in_place(*watch)) return {};
    switch (watch->fate) {
        case StoreFileFate::in_place:
            return {};
        case StoreFileFate::taken_away:
            return fail(watch->why);
        case StoreFileFate::folder_gone:
            // Followed where it is now; else what the store holds is kept
            // beside where it was, when that can be written.
            if (follow_moved_folder(store, *watch)) return {};
            break;
        case StoreFileFate::replaced:
        case StoreFileFate::removed:
        case StoreFileFate::written_into:
            break;
    }
    const Clock& clock = Access::options(store).clock;
    auto& again_at = Access::keep_again_at(store);
    auto& failure = Access::keep_failure(store);
    if (!failure || !again_at || clock.now() >= *again_at) {
        const fs::path left = watch->path;
        Status kept = go_on_in_kept_copy(store, *watch);
        if (kept) {
            failure.reset();
            again_at.reset();
            return {};
        }
        failure = watch->fate == StoreFileFate::folder_gone
                      ? store_gone(left).message() + " " + kept.error().one_line()
                      : translate_with("store.is_no_longer_the_file_dovu_opened",
                                       {{"0", display_path(left)}, {"error", kept.error().one_line()}});
        again_at = clock.now() + kKeepAgainAfter;
    }
    return fail(*failure);
}

void mark_store_lost(Store& store, Error why) {
    if (auto& watch = Access::file_watch(store); watch && !watch->lost()) {
        watch->fate = StoreFileFate::taken_away;
        watch->why = why.one_line();
    }
}

}  // namespace dovu
