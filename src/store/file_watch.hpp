#pragma once
// The watch of a SQLite file that a connection keeps open, for every store
// of the program (the notes' and the comments'): whether the file at its
// path is still the one the connection opened, as the connection's thread
// last wrote it, and the steps that keep what the connection held once it
// is not (see file_watch.cpp).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "error/error.hpp"
#include "platform/files.hpp"
#include "store/sqlite.hpp"
#include "store/store.hpp"

namespace dovu::file_watch {

using RenameFile =
    std::function<Status(const std::filesystem::path&, const std::filesystem::path&, platform::Replace)>;

// Watches the file `db` opened at `path`: every commit of `db` checks that
// it is still in place, and is refused (rolled back) once it is not.
Result<std::unique_ptr<StoreFileWatch>> watch_file(sqlite::Connection& db, const std::filesystem::path& path);
// Whether the file at the watched path is still the opened one, as the
// connection's thread last wrote it; once not, `watch.fate` says what
// became of it, for good.
bool in_place(StoreFileWatch& watch);
// Takes the connection's log and its index away from their names (a file
// of another program found there is left, or put back); fails when one of
// the connection's own stays at its name or another program's could not be
// put back (the error says where it is).
Status take_logs_away(StoreFileWatch& watch, const RenameFile& rename);
// Writes a new database with `write` into a temporary file of `folder` and
// gives it a name of its own ("<stem>-replaced-" or "<stem>-removed-" and
// the local time of `unix_seconds`); its path.
Result<std::filesystem::path> keep_copy(const std::filesystem::path& folder, std::string_view stem, bool removed,
                                        std::int64_t unix_seconds,
                                        const std::function<Status(sqlite::Connection&)>& write);

}  // namespace dovu::file_watch
