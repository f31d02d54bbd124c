#include "sharing/collaboration/rows.hpp"

#include <string>

namespace dovu::sharing {

Result<Uuid> read_uuid_column(const sqlite::Statement& row, int column) {
    auto bytes = row.column_blob(column);
    DOVU_TRY(bytes);
    auto id = Uuid::from_span(*bytes);
    if (!id) return fail("an identifier of " + std::to_string(bytes->size()) + " bytes instead of 16");
    return *id;
}

Result<std::optional<Uuid>> read_optional_uuid_column(const sqlite::Statement& row, int column) {
    if (sqlite3_column_type(row.handle(), column) == SQLITE_NULL) return std::optional<Uuid>();
    auto id = read_uuid_column(row, column);
    DOVU_TRY(id);
    return std::optional<Uuid>(*id);
}

Result<std::optional<std::int64_t>> read_optional_int64_column(const sqlite::Statement& row, int column) {
    if (sqlite3_column_type(row.handle(), column) == SQLITE_NULL) return std::optional<std::int64_t>();
    auto value = row.column_int64(column);
    DOVU_TRY(value);
    return std::optional<std::int64_t>(*value);
}

Result<std::optional<std::uint32_t>> read_optional_u32_column(const sqlite::Statement& row, int column) {
    auto value = read_optional_int64_column(row, column);
    DOVU_TRY(value);
    if (!*value) return std::optional<std::uint32_t>();
    if (**value < 0 || **value > 0xffffffffLL) {
        return fail("out of range integral type conversion attempted: " + std::to_string(**value));
    }
    return std::optional<std::uint32_t>(static_cast<std::uint32_t>(**value));
}

Status bind_uuid(sqlite::Statement& statement, int index, const Uuid& id) {
    return statement.bind_blob(index, id.bytes());
}

Status bind_optional_uuid(sqlite::Statement& statement, int index, const std::optional<Uuid>& id) {
    if (!id) return statement.bind_null(index);
    return statement.bind_blob(index, id->bytes());
}

Result<sqlite::Statement> prepare_in_space(CollaborationStore& store, std::string_view sql,
                                           const std::optional<Uuid>& id) {
    auto statement = store.connection().prepare(sql);
    if (!statement) return statement;
    DOVU_TRY(statement->bind_text(1, store.space()));
    if (id) {
        DOVU_TRY(bind_uuid(*statement, 2, *id));
    }
    return statement;
}

}  // namespace dovu::sharing
