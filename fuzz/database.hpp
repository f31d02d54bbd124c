#pragma once
// Shared pieces of the database targets. An input is either a whole SQLite
// file (it begins with SQLite's header text) that is opened as the program
// opens its database, or a list of rows that are inserted, as bound values,
// into the tables the program itself created:
//
//   options  RS  row  RS  row ...         (RS = 0x1e)
//   row    = table letter, then fields separated by US (0x1f)
//   field  = type letter, then its payload:
//            n NULL · i integer · r real · t text (any bytes) · b blob (any
//            bytes) · x blob in hex · u K: a 16-byte id (K = 0 the nil id,
//            else 15 bytes 0x10 and K) · s the store's space · f K: the block
//            fingerprint of block K · l K.L: the line fingerprint of line L of
//            block K · anything else: the field as text
//
// A table letter in upper case inserts with OR REPLACE, so rows the program
// wrote (the host member) can be replaced. Rows a constraint refuses are
// left out.

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz.hpp"
#include "json/uuid.hpp"
#include "store/sqlite.hpp"

namespace dovu::fuzz {

inline constexpr std::string_view kSqliteHeader{"SQLite format 3\0", 16};

inline bool is_database_file(std::string_view input) { return input.starts_with(kSqliteHeader); }

inline void write_bytes(const std::filesystem::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> out;
    for (std::size_t start = 0;;) {
        const std::size_t at = text.find(separator, start);
        out.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return out;
        start = at + 1;
    }
}

inline std::int64_t number_of(std::string_view text) {
    std::int64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// The id the field type "u" names.
inline Uuid numbered_id(std::int64_t k) {
    if (k == 0) return Uuid::nil();
    Uuid::Bytes bytes{};
    bytes.fill(0x10);
    bytes[15] = static_cast<std::uint8_t>(k);
    return Uuid::from_bytes(bytes);
}

struct Rows {
    std::string_view options;
    std::vector<std::string_view> rows;
};

inline Rows split_rows(std::string_view input) {
    std::vector<std::string_view> records = split(input, '\x1e');
    Rows out{records.front(), {}};
    out.rows.assign(records.begin() + 1, records.end());
    return out;
}

// How the types "s", "f" and "l" are made.
struct FieldContext {
    std::string space;
    // The fingerprints of block K, and of line L of block K (none outside).
    std::function<std::string(std::size_t block)> block_fingerprint;
    std::function<std::string(std::size_t block, std::size_t line)> line_fingerprint;
};

inline int bind_field(sqlite3_stmt* statement, int index, std::string_view field, const FieldContext& context) {
    if (field.empty()) return sqlite3_bind_null(statement, index);
    const char type = field.front();
    const std::string_view payload = field.substr(1);
    auto text = [&](std::string_view bytes) {
        return sqlite3_bind_text64(statement, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    };
    auto blob = [&](std::string_view bytes) {
        return sqlite3_bind_blob64(statement, index, bytes.empty() ? "" : bytes.data(), bytes.size(), SQLITE_TRANSIENT);
    };
    switch (type) {
        case 'n': return sqlite3_bind_null(statement, index);
        case 'i': return sqlite3_bind_int64(statement, index, number_of(payload));
        case 'r': {
            double value = 0;
            std::from_chars(payload.data(), payload.data() + payload.size(), value);
            return sqlite3_bind_double(statement, index, value);
        }
        case 't': return text(payload);
        case 'b': return blob(payload);
        case 'x': {
            std::string bytes;
            for (std::size_t i = 0; i + 1 < payload.size(); i += 2) {
                unsigned value = 0;
                std::from_chars(payload.data() + i, payload.data() + i + 2, value, 16);
                bytes.push_back(static_cast<char>(value));
            }
            return blob(bytes);
        }
        case 'u': {
            const Uuid id = numbered_id(number_of(payload));
            return blob(std::string_view(reinterpret_cast<const char*>(id.bytes().data()), 16));
        }
        case 's': return text(context.space);
        case 'f':
            if (!context.block_fingerprint) break;
            return text(context.block_fingerprint(static_cast<std::size_t>(number_of(payload))));
        case 'l': {
            if (!context.line_fingerprint) break;
            const std::size_t point = payload.find('.');
            const std::int64_t block = number_of(payload.substr(0, point));
            const std::int64_t line = point == std::string_view::npos ? 0 : number_of(payload.substr(point + 1));
            return text(context.line_fingerprint(static_cast<std::size_t>(block), static_cast<std::size_t>(line)));
        }
        default: break;
    }
    return text(field);
}

// One table the rows may go to: its letter and its INSERT with one
// parameter per column.
struct RowTable {
    char letter;
    const char* insert;          // "INSERT INTO t (a, b) VALUES (?, ?)"
    const char* insert_replace;  // the same with OR REPLACE
};

// Inserts every row whose letter names a table; the fields fill the
// parameters in order (missing ones NULL, extra ones ignored).
inline void insert_rows(sqlite3* db, const std::vector<std::string_view>& rows, const std::vector<RowTable>& tables,
                        const FieldContext& context) {
    (void)sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (std::string_view row : rows) {
        if (row.empty()) continue;
        const char letter = row.front();
        const bool replace = letter >= 'A' && letter <= 'Z';
        const char wanted = replace ? static_cast<char>(letter - 'A' + 'a') : letter;
        const RowTable* table = nullptr;
        for (const RowTable& t : tables) {
            if (t.letter == wanted) table = &t;
        }
        if (table == nullptr) continue;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, replace ? table->insert_replace : table->insert, -1, &statement, nullptr) != SQLITE_OK) {
            failed("the rows' INSERT prepares", __FILE__, __LINE__);
        }
        const std::vector<std::string_view> fields = split(row.substr(1), '\x1f');
        const int parameters = sqlite3_bind_parameter_count(statement);
        for (int i = 0; i < parameters && static_cast<std::size_t>(i) < fields.size(); ++i) {
            bind_field(statement, i + 1, fields[i], context);
        }
        (void)sqlite3_step(statement);
        sqlite3_finalize(statement);
    }
    (void)sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

// A plain connection to a database file, for the rows of the structured
// input; foreign keys stay off, as in any other program that writes the file.
class RawDatabase {
public:
    explicit RawDatabase(const std::filesystem::path& file) {
        if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            failed("the database the program made opens", __FILE__, __LINE__);
        }
    }
    ~RawDatabase() { sqlite3_close_v2(db_); }
    RawDatabase(const RawDatabase&) = delete;
    RawDatabase& operator=(const RawDatabase&) = delete;
    sqlite3* handle() const { return db_; }

private:
    sqlite3* db_ = nullptr;
};

// Every 16-byte BLOB a query's first column gives, in order, without repeats.
inline std::vector<Uuid> ids_from(const sqlite::Connection& db, const char* sql) {
    std::vector<Uuid> out;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db.handle(), sql, -1, &statement, nullptr) != SQLITE_OK) return out;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        if (sqlite3_column_type(statement, 0) != SQLITE_BLOB || sqlite3_column_bytes(statement, 0) != 16) continue;
        Uuid::Bytes bytes{};
        std::memcpy(bytes.data(), sqlite3_column_blob(statement, 0), 16);
        const Uuid id = Uuid::from_bytes(bytes);
        if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
        if (out.size() >= 64) break;
    }
    sqlite3_finalize(statement);
    return out;
}

// Every text a query's first column gives (at most 64).
inline std::vector<std::string> texts_from(const sqlite::Connection& db, const char* sql) {
    std::vector<std::string> out;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db.handle(), sql, -1, &statement, nullptr) != SQLITE_OK) return out;
    while (sqlite3_step(statement) == SQLITE_ROW && out.size() < 64) {
        if (sqlite3_column_type(statement, 0) != SQLITE_TEXT) continue;
        const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        out.emplace_back(data, static_cast<std::size_t>(sqlite3_column_bytes(statement, 0)));
    }
    sqlite3_finalize(statement);
    return out;
}

}  // namespace dovu::fuzz
