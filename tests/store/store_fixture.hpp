/*
 * Gives each test a folder of its own and a second way into the database the store keeps there, so
 * that stored data can be prepared or checked without the store's own code. RawDb turns a failed
 * open or prepare into a GoogleTest failure instead of throwing, while TempDir throws when it gets
 * no folder. Ids made by id_bytes go in through insert_note and insert_path as blobs, and hex_id
 * spells the same id the way rows reads it back.
 */
#pragma once
// Helpers shared by the note store tests: a fresh temporary data folder per
// test, raw SQLite access beside the store, and file helpers.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace dovu::testing {

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "dovu-store-XXXXXX").string();
        std::vector<char> buf(pattern.begin(), pattern.end());
        // mkdtemp writes the final name over the X's, so it needs a writable buffer, and the range
        // copied from the string leaves out its terminator.
        buf.push_back('\0');
        char* made = ::mkdtemp(buf.data());
        if (made == nullptr) throw std::runtime_error("mkdtemp failed");
        // Resolves symbolic links, so the path is the real one even where the system's temporary
        // folder is itself a link.
        path_ = std::filesystem::canonical(made);
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload reports a failed removal without throwing; an exception leaving
        // a destructor would end the test program.
        std::filesystem::remove_all(path_, ec);
    }
    // A copy would delete the folder while the other object still names it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A file that cannot be opened reads as an empty string, just like an empty file.
inline std::string read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A raw connection to a database file, for fixtures and for checking what the
// store wrote.
class RawDb {
public:
    explicit RawDb(const std::filesystem::path& file) {
        if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << "cannot open " << file;
        }
        // The store's own thread writes to an open store's file now and then.
        sqlite3_busy_timeout(db_, 10000);
    }
    ~RawDb() { sqlite3_close_v2(db_); }
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    // Runs several statements separated by semicolons, stopping at the first that fails.
    void exec(const std::string& sql) {
        char* msg = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
            ADD_FAILURE() << "SQL failed: " << (msg ? msg : "?") << "\n" << sql;
        }
        sqlite3_free(msg);
    }

    // Every row of a query, each column as text ("NULL" for NULL, hex for a
    // BLOB prefixed with "x").
    std::vector<std::vector<std::string>> rows(const std::string& sql) {
        std::vector<std::vector<std::string>> out;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << "prepare failed: " << sqlite3_errmsg(db_) << "\n" << sql;
            return out;
        }
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                // The type is asked before the value is read, because reading a number as text may
                // convert the column in place.
                switch (sqlite3_column_type(stmt, i)) {
                    case SQLITE_NULL: row.emplace_back("NULL"); break;
                    case SQLITE_BLOB: {
                        static const char* hex = "0123456789abcdef";
                        const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, i));
                        std::string s = "x";
                        // The bytes 0a ff become "x0aff"; an empty blob gives "x" alone.
                        for (int k = 0; k < sqlite3_column_bytes(stmt, i); ++k) {
                            s += hex[p[k] >> 4];
                            s += hex[p[k] & 15];
                        }
                        row.push_back(s);
                        break;
                    }
                    default: {
                        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
                        // The length is taken after the conversion to text, so it counts the
                        // converted bytes and keeps any NUL inside them.
                        row.emplace_back(t, static_cast<size_t>(sqlite3_column_bytes(stmt, i)));
                    }
                }
            }
            out.push_back(std::move(row));
        }
        sqlite3_finalize(stmt);
        return out;
    }

    // First column of the first row; a query that fails to prepare also gives "<no row>", after
    // rows has reported it.
    std::string scalar(const std::string& sql) {
        auto r = rows(sql);
        return r.empty() || r[0].empty() ? std::string("<no row>") : r[0][0];
    }

    // Inserts a notes row with a bound id and body (any bytes) for fixtures.
    void insert_note(const std::vector<std::uint8_t>& id, const std::string& body, const std::string& extra_columns = "",
                     const std::string& extra_values = "") {
        // The extra parts are pasted in as SQL and must bring their own leading comma: ", n" with
        // ", 5" gives (id, body, n) and (?, ?, 5).
        std::string sql = "INSERT INTO notes (id, body" + extra_columns + ") VALUES (?, ?" + extra_values + ")";
        sqlite3_stmt* stmt = nullptr;
        // A fatal failure only leaves this method; the calling test goes on unless it checks for
        // it.
        ASSERT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
        sqlite3_bind_blob(stmt, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 2, body.data(), static_cast<int>(body.size()), SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE) << sqlite3_errmsg(db_);
        sqlite3_finalize(stmt);
    }

    void insert_path(const std::string& path, const std::vector<std::uint8_t>& id) {
        sqlite3_stmt* stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db_, "INSERT INTO note_paths (path, note_id) VALUES (?, ?)", -1, &stmt, nullptr),
                  SQLITE_OK);
        sqlite3_bind_text(stmt, 1, path.data(), static_cast<int>(path.size()), SQLITE_TRANSIENT);
        sqlite3_bind_blob(stmt, 2, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE) << sqlite3_errmsg(db_);
        sqlite3_finalize(stmt);
    }

    // RawDb still owns the connection, so callers must not close it.
    sqlite3* handle() const { return db_; }

private:
    sqlite3* db_ = nullptr;
};

// Byte i is seed * 16 + i, cut to eight bits, so seeds 0 to 15 give distinct ids and 17 repeats 1.
inline std::vector<std::uint8_t> id_bytes(std::uint8_t seed) {
    std::vector<std::uint8_t> id(16);
    for (int i = 0; i < 16; ++i) id[i] = static_cast<std::uint8_t>(seed * 16 + i);
    // Sets the version 4 and variant bits of a UUID: for seed 1, byte 6 goes from 16 to 46 and
    // byte 8 from 18 to 98, in hex.
    id[6] = 0x40 | (id[6] & 0x0F);
    id[8] = 0x80 | (id[8] & 0x3F);
    return id;
}

// Must keep the format of the blob case in rows, as the two are meant to compare equal; seed 1
// gives "x101112131415461798191a1b1c1d1e1f".
inline std::string hex_id(std::uint8_t seed) {
    static const char* hex = "0123456789abcdef";
    std::string s = "x";
    for (auto b : id_bytes(seed)) {
        s += hex[b >> 4];
        s += hex[b & 15];
    }
    return s;
}

}  // namespace dovu::testing
