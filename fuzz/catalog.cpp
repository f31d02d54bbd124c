// A catalog file (a JSON object of key -> text), as the program reads its
// built-in catalogs and as plug-in catalogs are looked up.
//
// What must hold: a catalog read holds UTF-8 keys and texts, writes as a
// JSON object that reads back equal, and looks up every key to its text
// (also through a plug-in's catalogs); filling the placeholders of a text
// gives UTF-8 and leaves a text without "{" as it is.
#include "fuzz/fuzz.hpp"
#include "i18n/catalog_reader.hpp"
#include "json/writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace dovu;
    const std::string_view input = fuzz::bytes_of(data, size);
    auto catalog = read_catalog(input);
    if (!catalog) {
        FUZZ_CHECK(utf8::is_valid(catalog.error().one_line()), "error text is valid UTF-8");
        return 0;
    }
    std::string json = "{";
    for (const auto& [key, text] : *catalog) {
        FUZZ_CHECK(utf8::is_valid(key) && utf8::is_valid(text), "a catalog's keys and texts are UTF-8");
        if (json.size() > 1) json += ',';
        json::append_string(json, key);
        json += ':';
        json::append_string(json, text);
        const Placeholder values[] = {{"name", "Kim"}, {"error", "{error}"}, {"0", ""}, {"count", "3"}};
        const std::string filled = fill_placeholders(text, values);
        FUZZ_CHECK(utf8::is_valid(filled), "a filled text is UTF-8");
        if (text.find('{') == std::string::npos) FUZZ_CHECK(filled == text, "a text without placeholders stays");
        // "<plug-in id>.<something>": an empty key gives no plug-in key.
        const std::string plugin_key = "fuzz.plugin." + key;
        Catalog own{{plugin_key, text}};
        if (!key.empty()) {
            FUZZ_CHECK(translate_plugin_text("fuzz.plugin", own, *catalog, plugin_key, Language::Korean) == text,
                       "a plug-in's own text is found");
        }
        FUZZ_CHECK(i18n_detail::lookup(&*catalog, *catalog, key) == text, "a key looks up its text");
    }
    json += '}';
    auto again = read_catalog(json);
    FUZZ_CHECK(again.has_value() && *again == *catalog, "a catalog written reads back equal");
    return 0;
}
