#include "i18n/catalog_reader.hpp"

#include <map>
#include <string>

#include "json/json.hpp"

namespace dovu {

Result<Catalog> read_catalog(std::string_view bytes) {
    // Read as every JSON value of the program is read: a map from text to
    // text, strings checked for valid UTF-8, a repeated key keeping the
    // later text.
    Result<std::map<std::string, std::string>> read = json::from_json_bytes<std::map<std::string, std::string>>(bytes);
    if (!read) return std::unexpected<Error>(std::move(read.error()));
    Catalog catalog;
    for (auto& [key, text] : *read) catalog.emplace_hint(catalog.end(), key, std::move(text));
    return catalog;
}

}  // namespace dovu
