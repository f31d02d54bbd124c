// The settings table: one text value per key, read and upserted directly
// (nothing is cached).

#include "store/store.hpp"
#include "store/store_detail.hpp"

namespace dovu {

using store_detail::Access;

// The upsert keeps one row per key in a single statement, so saving needs no earlier read to
// choose between inserting and replacing.
Status put_setting(Store& store, std::string_view key, std::string_view value) {
    auto stmt = Access::db(store).prepare(
        "INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT (key) DO UPDATE SET value = excluded.value");
    DOVU_TRY(stmt);
    DOVU_TRY(stmt->bind_text(1, key));
    DOVU_TRY(stmt->bind_text(2, value));
    return stmt->run();
}

// A missing key gives an empty optional, not an error, so callers can fall back to defaults. A
// stored empty string still gives a value, and a value that is not UTF-8 text fails.
Result<std::optional<std::string>> get_setting(const Store& store, std::string_view key) {
    auto stmt = Access::db(store).prepare("SELECT value FROM settings WHERE key = ?");
    DOVU_TRY(stmt);
    DOVU_TRY(stmt->bind_text(1, key));
    auto row = stmt->step();
    DOVU_TRY(row);
    if (!*row) return std::optional<std::string>{};
    auto value = stmt->column_text(0);
    DOVU_TRY(value);
    return std::optional<std::string>(std::move(*value));
}

}  // namespace dovu
