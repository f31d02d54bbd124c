// The settings table: one text value per key, read and upserted directly
// (nothing is cached).

#include "store/store.hpp"
#include "store/store_detail.hpp"

namespace dovu {

using store_detail::Access;

Status put_setting(Store& store, std::string_view key, std::string_view value) {
    auto stmt = Access::db(store).prepare(
        "INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT (key) DO UPDATE SET value = excluded.value");
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto s = stmt->bind_text(1, key); !s) return s;
    if (auto s = stmt->bind_text(2, value); !s) return s;
    return stmt->run();
}

Result<std::optional<std::string>> get_setting(const Store& store, std::string_view key) {
    auto stmt = Access::db(store).prepare("SELECT value FROM settings WHERE key = ?");
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto s = stmt->bind_text(1, key); !s) return fail(std::move(s.error()));
    auto row = stmt->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) return std::optional<std::string>{};
    auto value = stmt->column_text(0);
    if (!value) return fail(std::move(value.error()));
    return std::optional<std::string>(std::move(*value));
}

}  // namespace dovu
