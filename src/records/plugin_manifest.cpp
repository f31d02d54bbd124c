/*
 * Turns the bytes of a plug-in manifest into a Manifest or one readable error. The bytes are
 * checked as UTF-8, the nesting depth is checked on the raw text, toml++ parses it, and the tree
 * is then mapped onto the records. Mapping stops at the first Fault, which travels upwards while
 * the enclosing levels put their part of the key path in front. At the end the fault's position,
 * reason and path are combined with the source line into the message. The UTF-8 check has to come
 * first because later steps count columns by character boundaries.
 */
#include "records/plugin_manifest.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include <toml++/toml.h>

#include "records/toml_nesting.hpp"
#include "utf8/utf8.hpp"

namespace dovu {
namespace {

// A failure found while mapping the parsed document onto the records: where
// it lies, why, and the key path it stood under.
struct Fault {
    toml::source_region where;
    std::string reason;
    // Built from the inside outwards by under(). It stays empty for a fault of the root table
    // itself, and the message then has no key line.
    std::string key;
};

template <class T>
using Mapped = std::expected<T, Fault>;

// Takes the position from the node, so the choice of node decides where the marker lands in the
// message.
std::unexpected<Fault> fault(const toml::node& node, std::string reason) {
    return std::unexpected<Fault>(Fault{node.source(), std::move(reason), {}});
}

// Prefixes the key path of a failure coming from inside a value.
template <class T>
Mapped<T> under(Mapped<T> result, std::string_view key) {
    if (!result) {
        std::string& path = result.error().key;
        // An index joins without a dot, a name with one. A fault in the second setting's kind
        // grows from "kind" to "[1].kind" and then to "settings[1].kind".
        if (path.empty() || path.front() == '[') {
            path.insert(0, key);
        } else {
            path.insert(0, std::string(key) + ".");
        }
    }
    return result;
}

std::string quote_found_text(std::string_view text) {
    std::string out = "\"";
    // Unsigned, because with a signed char the bytes from 0x80 up would be negative and fall under
    // the control character test. This way multi-byte characters are copied unchanged.
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    static constexpr char hex[] = "0123456789abcdef";
                    out += "\\u{";
                    if (c >= 0x10) out += hex[c >> 4];
                    out += hex[c & 15];
                    out += "}";
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += "\"";
    return out;
}

std::string float_text(double value) {
    // Only NaN differs from itself.
    if (value != value) return "NaN";
    if (value == std::numeric_limits<double>::infinity()) return "inf";
    if (value == -std::numeric_limits<double>::infinity()) return "-inf";
    std::array<char, 64> buffer{};
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    std::string text(buffer.data(), ec == std::errc() ? end : buffer.data());
    // std::to_chars writes 3.0 as "3", which would read like an integer, so ".0" is added. A text
    // such as "1e+30" already shows that it is a float and is left alone.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

// How a found value is named in invalid-type texts.
std::string found(const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::string: return "string " + quote_found_text(node.as_string()->get());
        case toml::node_type::integer: return "integer `" + std::to_string(node.as_integer()->get()) + "`";
        case toml::node_type::floating_point: return "floating point `" + float_text(node.as_floating_point()->get()) + "`";
        case toml::node_type::boolean: return std::string("boolean `") + (node.as_boolean()->get() ? "true" : "false") + "`";
        case toml::node_type::array: return "sequence";
        default: return "map";  // tables, inline tables, dates and times
    }
}

// An integer 5 where text belongs gives "invalid type: integer `5`, expected a string".
std::unexpected<Fault> invalid_type(const toml::node& node, std::string_view expected) {
    return fault(node, "invalid type: " + found(node) + ", expected " + std::string(expected));
}

// One name stands alone, two are joined by "or", and more become a list, as in "one of `text`,
// `folder`, `toggle`".
std::string expected_variants(std::span<const std::string_view> names) {
    std::string out;
    if (names.size() == 1) return "`" + std::string(names[0]) + "`";
    if (names.size() == 2) return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
    out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += "`" + std::string(names[i]) + "`";
    }
    return out;
}

// Members of a table in the order they stand in the file, so that the first
// fault in the file is the one reported.
std::vector<std::pair<std::string_view, const toml::node*>> members_in_file_order(const toml::table& table) {
    std::vector<std::pair<std::string_view, const toml::node*>> members;
    // The views and pointers refer into the table, so the table must outlive the returned list.
    for (auto&& [key, value] : table) members.emplace_back(key.str(), &value);
    // toml++ iterates a table in key order, not file order, hence the sort. It compares the
    // positions of the values, not those of the keys.
    std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) {
        const auto& pa = a.second->source().begin;
        const auto& pb = b.second->source().begin;
        return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
    });
    return members;
}

Mapped<std::string> read_text(const toml::node& node) {
    if (const auto* text = node.as_string()) return text->get();
    return invalid_type(node, "a string");
}

Mapped<std::uint32_t> read_u32(const toml::node& node) {
    if (const auto* integer = node.as_integer()) {
        const std::int64_t value = integer->get();
        // TOML integers are signed 64-bit, so the range is tested before the cast. Both -1 and
        // 4294967296 are refused here, where the cast alone would wrap them to 4294967295 and 0.
        if (value < 0 || value > std::int64_t{std::numeric_limits<std::uint32_t>::max()}) {
            return fault(node, "invalid value: integer `" + std::to_string(value) + "`, expected u32");
        }
        return static_cast<std::uint32_t>(value);
    }
    return invalid_type(node, "u32");
}

// A unit enumeration: its name as a string, or a table holding exactly one
// key, the name, whose value is empty.
Mapped<std::size_t> read_unit_variant(const toml::node& node, std::span<const std::string_view> names) {
    // Gives the position of the name in `names`, which the callers cast to an enumeration. The
    // comparison is exact, so case matters.
    auto lookup = [&](std::string_view name) -> Mapped<std::size_t> {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == name) return i;
        }
        return fault(node, "unknown variant `" + std::string(name) + "`, expected " + expected_variants(names));
    };
    if (const auto* text = node.as_string()) return lookup(text->get());
    if (const auto* table = node.as_table()) {
        if (table->empty()) return fault(node, "wanted exactly 1 element, found 0 elements");
        if (table->size() > 1) return fault(node, "wanted exactly 1 element, more than 1 element");
        // The table has exactly one member at this point, so the body runs once and returns. The
        // name is looked up before its value is examined, which makes an unknown name the reported
        // fault even if the value is wrong as well.
        for (auto&& [key, value] : *table) {
            auto index = lookup(key.str());
            if (!index) return index;
            // Both an empty table and an empty array count as empty: { toggle = {} } and { toggle
            // = [] } mean the same as "toggle". With { toggle = 1 } the result is an invalid type
            // fault at the 1.
            const bool empty = (value.is_table() && value.as_table()->empty()) ||
                               (value.is_array() && value.as_array()->empty());
            if (!empty) return invalid_type(value, "unit");
            return index;
        }
    }
    return fault(node, "wanted string or table");
}

// Positions in these two arrays are cast straight to SettingKind and Permission. Their order must
// match the order of the enumerators, and a new enumerator needs its name at the same position.
constexpr std::array<std::string_view, 3> setting_kind_names = {"text", "folder", "toggle"};
constexpr std::array<std::string_view, 1> permission_names = {"memo.create"};

Mapped<SettingKind> read_kind(const toml::node& node) {
    auto index = read_unit_variant(node, setting_kind_names);
    if (!index) return std::unexpected(index.error());
    return static_cast<SettingKind>(*index);
}

// Reads a setting written as a table. Unknown keys are skipped without a fault, and optional keys
// that are absent leave the member as a fresh Setting has it. Only `key` and `label` are required.
Mapped<Setting> read_setting_table(const toml::table& table) {
    Setting setting;
    bool has_key = false, has_label = false;
    for (const auto& [name, value] : members_in_file_order(table)) {
        if (name == "key") {
            auto text = under(read_text(*value), name);
            if (!text) return std::unexpected(text.error());
            setting.key = std::move(*text);
            has_key = true;
        } else if (name == "label") {
            auto text = under(read_text(*value), name);
            if (!text) return std::unexpected(text.error());
            setting.label = std::move(*text);
            has_label = true;
        } else if (name == "label_key") {
            auto text = under(read_text(*value), name);
            if (!text) return std::unexpected(text.error());
            setting.label_key = std::move(*text);
        } else if (name == "default") {
            auto text = under(read_text(*value), name);
            if (!text) return std::unexpected(text.error());
            setting.default_value = std::move(*text);
        } else if (name == "kind") {
            auto kind = under(read_kind(*value), name);
            if (!kind) return std::unexpected(kind.error());
            setting.kind = *kind;
        }
    }
    // Tested after the loop, so a wrong type in a present field is reported before a missing one.
    // If both are missing, `key` is the one named.
    if (!has_key) return fault(table, "missing field `key`");
    if (!has_label) return fault(table, "missing field `label`");
    return setting;
}

// A setting written as the array of its values in field order; values past
// the fifth are ignored.
Mapped<Setting> read_setting_array(const toml::array& array) {
    // The first three values must be present, including label_key, which a table may leave out.
    // The last two are optional: ["k", "Label", "lk"] is accepted and keeps the default text and
    // kind of a fresh Setting.
    if (array.size() < 3) {
        return fault(array, "invalid length " + std::to_string(array.size()) +
                                ", expected struct Setting with 5 elements");
    }
    Setting setting;
    // Elements add nothing to the key path, so a fault in one is reported under the setting as a
    // whole, for example `settings[0]`, with the position still pointing at the element.
    auto key = read_text(*array.get(0));
    if (!key) return std::unexpected(key.error());
    setting.key = std::move(*key);
    auto label = read_text(*array.get(1));
    if (!label) return std::unexpected(label.error());
    setting.label = std::move(*label);
    auto label_key = read_text(*array.get(2));
    if (!label_key) return std::unexpected(label_key.error());
    setting.label_key = std::move(*label_key);
    if (array.size() > 3) {
        auto text = read_text(*array.get(3));
        if (!text) return std::unexpected(text.error());
        setting.default_value = std::move(*text);
    }
    if (array.size() > 4) {
        auto kind = read_kind(*array.get(4));
        if (!kind) return std::unexpected(kind.error());
        setting.kind = *kind;
    }
    return setting;
}

Mapped<Setting> read_setting(const toml::node& node) {
    if (const auto* table = node.as_table()) return read_setting_table(*table);
    if (const auto* array = node.as_array()) return read_setting_array(*array);
    // Dates and times are treated like a table without members, so they give the same reason as an
    // empty table.
    if (node.is_date() || node.is_time() || node.is_date_time()) return fault(node, "missing field `key`");
    return invalid_type(node, "struct Setting");
}

Mapped<std::vector<Setting>> read_setting_list(const toml::node& node) {
    const auto* array = node.as_array();
    if (!array) return invalid_type(node, "a sequence");
    std::vector<Setting> settings;
    settings.reserve(array->size());
    for (std::size_t i = 0; i < array->size(); ++i) {
        // Indexes in the path count from 0, so the first setting is "[0]".
        auto setting = under(read_setting(*array->get(i)), "[" + std::to_string(i) + "]");
        if (!setting) return std::unexpected(setting.error());
        settings.push_back(std::move(*setting));
    }
    return settings;
}

// Order and duplicates are kept as written, and one unknown name fails the whole list.
Mapped<std::vector<Permission>> read_permission_list(const toml::node& node) {
    const auto* array = node.as_array();
    if (!array) return invalid_type(node, "a sequence");
    std::vector<Permission> permissions;
    for (std::size_t i = 0; i < array->size(); ++i) {
        auto index = under(read_unit_variant(*array->get(i), permission_names), "[" + std::to_string(i) + "]");
        if (!index) return std::unexpected(index.error());
        permissions.push_back(static_cast<Permission>(*index));
    }
    return permissions;
}

// Maps the root table onto a Manifest and ignores unknown keys. `entry`, `settings` and
// `permissions` may be absent and then keep the values of a fresh Manifest.
Mapped<Manifest> read_manifest_table(const toml::table& root) {
    Manifest manifest;
    bool has_id = false, has_name = false, has_version = false, has_api_version = false;
    for (const auto& [name, value] : members_in_file_order(root)) {
        // Shared by the text fields. Only the error of the result matters to the caller; `seen` is
        // null for a field that is not required.
        auto text_field = [&, &name = name, &value = value](std::string& target, bool* seen) -> Mapped<bool> {
            auto text = under(read_text(*value), name);
            if (!text) return std::unexpected(text.error());
            target = std::move(*text);
            if (seen) *seen = true;
            return true;
        };
        Mapped<bool> step = true;
        if (name == "id") {
            step = text_field(manifest.id, &has_id);
        } else if (name == "name") {
            step = text_field(manifest.name, &has_name);
        } else if (name == "version") {
            step = text_field(manifest.version, &has_version);
        } else if (name == "entry") {
            step = text_field(manifest.entry, nullptr);
        } else if (name == "api_version") {
            // Only the type and the u32 range are checked here, not whether the version is a
            // supported one.
            auto number = under(read_u32(*value), name);
            if (!number) return std::unexpected(number.error());
            manifest.api_version = *number;
            has_api_version = true;
        } else if (name == "settings") {
            auto settings = under(read_setting_list(*value), name);
            if (!settings) return std::unexpected(settings.error());
            manifest.settings = std::move(*settings);
        } else if (name == "permissions") {
            auto permissions = under(read_permission_list(*value), name);
            if (!permissions) return std::unexpected(permissions.error());
            manifest.permissions = std::move(*permissions);
        }
        // Passes on a failed text field. The other branches return their own faults and leave
        // `step` at true.
        if (!step) return std::unexpected(step.error());
    }
    // Reported once all present members have been read without a fault, in this fixed order, so a
    // manifest lacking both `name` and `version` names `name`.
    if (!has_id) return fault(root, "missing field `id`");
    if (!has_name) return fault(root, "missing field `name`");
    if (!has_version) return fault(root, "missing field `version`");
    if (!has_api_version) return fault(root, "missing field `api_version`");
    return manifest;
}

// Line `number` (from 1) of the text, without its line break.
std::string_view source_line(std::string_view text, std::uint32_t number) {
    std::size_t start = 0;
    for (std::uint32_t line = 1; line < number; ++line) {
        const std::size_t next = text.find('\n', start);
        // A line number past the end gives an empty view, so the message is still built, with a
        // blank source line.
        if (next == std::string_view::npos) return {};
        start = next + 1;
    }
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // Removes the carriage return of a CRLF line break, which would otherwise end up inside the
    // message.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// Byte offset of the character at `column` (counted in characters from 1).
std::size_t byte_of_column(std::string_view line, std::uint32_t column) {
    std::size_t at = 0;
    for (std::uint32_t c = 1; c < column && at < line.size(); ++c) {
        // Moves one byte on, then over the remaining bytes of the same character. In "é=1" column
        // 2 lies at byte 2, because é takes two bytes. A column past the end stops at the line's
        // length.
        ++at;
        while (!utf8::is_char_boundary(line, at)) ++at;
    }
    return at;
}

// How deep a manifest may nest: tables, arrays and inline tables together,
// each part of a dotted key one level. The manifest's own fields need four.
constexpr std::size_t kNestingLimit = 32;

// Longest stretch of a source line shown in an error, in bytes.
constexpr std::size_t kShownLineBytes = 120;

// "TOML parse error at line L, column C", the line with a marker under the
// offending part, then the reason. A long line is shown only around the
// column, so that a hostile file cannot make the message huge.
std::string describe(std::string_view text, const toml::source_region& where, std::string_view reason,
                     std::string_view key) {
    // Positions count from 1, so a 0 is raised to 1. Otherwise the subtraction of first_column
    // below would wrap around.
    const std::uint32_t line = std::max<std::uint32_t>(where.begin.line, 1);
    const std::uint32_t column = std::max<std::uint32_t>(where.begin.column, 1);
    std::string number = std::to_string(line);
    // As wide as the line number, so that the bars of all three rows stand under each other.
    std::string gutter(number.size(), ' ');
    std::string out = "TOML parse error at line " + number + ", column " + std::to_string(column) + "\n";
    out += gutter + " |\n";
    std::string_view shown = source_line(text, line);
    std::uint32_t first_column = 1;  // column of the first character shown
    std::string lead, tail;
    if (shown.size() > kShownLineBytes) {
        // Keeps up to 40 characters of context before the column. For column 200 in a 400-byte
        // ASCII line, first_column is 160 and bytes 159 to 278 are shown, with "..." on both
        // sides.
        first_column = column > 40 ? column - 40 : 1;
        std::size_t begin = byte_of_column(shown, first_column);
        // The cut is made in bytes and then moved back to a character boundary, so the shown part
        // does not end within a character.
        std::size_t end = std::min(shown.size(), begin + kShownLineBytes);
        while (end > begin && !utf8::is_char_boundary(shown, end)) --end;
        if (begin > 0) lead = "...";
        if (end < shown.size()) tail = "...";
        shown = shown.substr(begin, end - begin);
    }
    out += number + " | " + lead + std::string(shown) + tail + "\n";
    std::size_t width = 1;
    // The marker spans the region only if it ends on the line where it begins; otherwise a single
    // caret marks the start. The width is capped like the line.
    if (where.end.line == where.begin.line && where.end.column > where.begin.column) {
        width = std::min<std::size_t>(where.end.column - where.begin.column, kShownLineBytes);
    }
    // The padding covers the leading dots and the characters before the column. In the example of
    // column 200 that is 3 + 40 = 43 spaces.
    out += gutter + " | " + std::string(lead.size() + (column - first_column), ' ') + std::string(width, '^') + "\n";
    out += reason;
    if (!key.empty()) out += "\nfor key `" + std::string(key) + "`";
    return out;
}

// The line and column (in characters, from 1) of a byte offset.
toml::source_position position_of(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    // Searches from the byte before the offset, so that a line break at the offset itself still
    // belongs to the line it ends. Offset 0 has no byte before it and is handled apart.
    const std::size_t line_start = text.rfind('\n', offset == 0 ? 0 : offset - 1);
    const std::size_t begin = offset == 0 || line_start == std::string_view::npos ? 0 : line_start + 1;
    std::uint32_t column = 1;
    for (std::size_t k = begin; k < offset; ++k) {
        if (utf8::is_char_boundary(text, k)) ++column;
    }
    const auto line = static_cast<std::uint32_t>(std::count(text.begin(), text.begin() + begin, '\n') + 1);
    return {line, column};
}

}  // namespace

// Returns nothing for well-formed text. A sequence cut short is described by its start alone, any
// other malformed one by its length as well. Indexes are byte offsets from 0.
std::optional<std::string> utf8_decode_error(std::string_view bytes) {
    const auto fault = utf8::first_malformed(bytes);
    if (!fault) return std::nullopt;
    if (fault->cut_short) return "incomplete utf-8 byte sequence from index " + std::to_string(fault->offset);
    return "invalid utf-8 sequence of " + std::to_string(fault->length) + " bytes from index " +
           std::to_string(fault->offset);
}

Result<Manifest> read_manifest_toml(std::string_view text) {
    // Runs on the raw text before parsing, so a document found too deep never reaches toml++.
    if (const auto deep = toml_too_deep_at(text, kNestingLimit)) {
        const toml::source_position where = position_of(text, *deep);
        // The region begins and ends at the same position, which gives a marker of one caret.
        return fail(describe(text, toml::source_region{where, where, nullptr},
                             "tables and arrays nested more than " + std::to_string(kNestingLimit) + " levels deep",
                             {}));
    }
    toml::table root;
    try {
        root = toml::parse(text);
    } catch (const toml::parse_error& error) {
        return fail(describe(text, error.source(), error.description(), {}));
    } catch (const std::exception& error) {
        return fail(std::string("TOML parse error: ") + error.what());
    }
    auto manifest = read_manifest_table(root);
    if (!manifest) {
        // The reference points into `manifest`, which lives until the message is built.
        const Fault& f = manifest.error();
        return fail(describe(text, f.where, f.reason, f.key));
    }
    // The value is taken out because Mapped and Result carry different error types.
    return std::move(*manifest);
}

Result<Manifest> read_plugin_manifest(std::string_view bytes) {
    // Malformed UTF-8 is reported by its own text, without the "Invalid plugin.toml" heading that
    // the TOML and field errors get below.
    if (auto problem = utf8_decode_error(bytes)) return fail(std::move(*problem));
    auto manifest = read_manifest_toml(bytes);
    if (!manifest) return fail(Error("Invalid plugin.toml", {manifest.error().message()}));
    return manifest;
}

}  // namespace dovu
