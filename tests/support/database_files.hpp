#pragma once
// Looking at the database files a test's program keeps, as another program
// would: read without changing them or their logs, copied as `sqlite3
// .backup` copies them, and the copies the program kept beside them.

#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace dovu::testing {

// The first column of a query's rows on a database file, read without
// changing the file or its log; none when it cannot be read.
inline std::vector<std::string> rows_of(const std::filesystem::path& file, const std::string& sql) {
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                const unsigned char* text = sqlite3_column_text(stmt, 0);
                rows.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
            }
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return rows;
}

// Copies the database at `from` (through its log, which stays as it is) into
// a new file `to`, and gives the copy open for more writes; null when the
// copy could not be made.
inline sqlite3* copy_through_log(const std::filesystem::path& from, const std::filesystem::path& to) {
    sqlite3* source = nullptr;
    sqlite3* copy = nullptr;
    bool made = sqlite3_open_v2(from.c_str(), &source, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                sqlite3_open_v2(to.c_str(), &copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK;
    if (made) {
        sqlite3_db_config(source, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        sqlite3_busy_timeout(source, 5000);
        sqlite3_backup* backup = sqlite3_backup_init(copy, "main", source, "main");
        made = backup != nullptr && sqlite3_backup_step(backup, -1) == SQLITE_DONE;
        made = sqlite3_backup_finish(backup) == SQLITE_OK && made;
    }
    sqlite3_close(source);
    if (!made) {
        sqlite3_close(copy);
        return nullptr;
    }
    return copy;
}

// The copies the program kept in `folder`: files named `prefix`….sqlite3.
inline std::vector<std::filesystem::path> kept_copies_in(const std::filesystem::path& folder,
                                                          const std::string& prefix) {
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix) && name.ends_with(".sqlite3")) found.push_back(entry.path());
    }
    return found;
}

}  // namespace dovu::testing
