#pragma once
// Column readers shared by the collaboration operations.

#include <cstdint>
#include <optional>

#include "error/error.hpp"
#include "json/uuid.hpp"
#include "sharing/collaboration/store.hpp"
#include "store/sqlite.hpp"

namespace dovu::sharing {

// A 16-byte BLOB as a UUID.
Result<Uuid> read_uuid_column(const sqlite::Statement& row, int column);
Result<std::optional<Uuid>> read_optional_uuid_column(const sqlite::Statement& row, int column);
// An INTEGER (or NULL) that must fit an unsigned 32-bit value.
Result<std::optional<std::uint32_t>> read_optional_u32_column(const sqlite::Statement& row, int column);
// An INTEGER or NULL.
Result<std::optional<std::int64_t>> read_optional_int64_column(const sqlite::Statement& row, int column);
// Binds a UUID as its 16 bytes, or NULL.
Status bind_uuid(sqlite::Statement& statement, int index, const Uuid& id);
Status bind_optional_uuid(sqlite::Statement& statement, int index, const std::optional<Uuid>& id);

// Prepares `sql` on the store's connection with parameter 1 bound to the
// store's space and, when given, parameter 2 to `id`.
Result<sqlite::Statement> prepare_in_space(CollaborationStore& store, std::string_view sql,
                                           const std::optional<Uuid>& id = std::nullopt);

}  // namespace dovu::sharing
