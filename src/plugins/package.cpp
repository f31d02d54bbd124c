#include "plugins/package.hpp"

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "digest/sha256.hpp"
#include "json/json.hpp"
#include "platform/files.hpp"
#include "records/base64.hpp"
#include "records/plugin_manifest.hpp"
#include "unicode/unicode.hpp"
#include "utf8/utf8.hpp"

namespace fs = std::filesystem;

namespace dovu::plugins {

namespace {

constexpr std::string_view manifest_name = "plugin.toml";

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Every character of valid UTF-8 text passes `keep`.
template <class F>
bool all_chars(std::string_view text, F keep) {
    for (std::size_t pos = 0; pos < text.size();) {
        const utf8::Decoded d = utf8::decode_at(text, pos);
        if (!keep(d.code_point)) return false;
        pos += d.length;
    }
    return true;
}

bool has_control(std::string_view text) {
    return !all_chars(text, [](char32_t c) { return !is_control(c); });
}

bool is_blank(std::string_view text) { return all_chars(text, unicode::is_white_space); }

// The rule of plug-in ids and setting keys.
bool valid_identifier(std::string_view text, std::size_t limit) {
    if (text.empty() || text.size() > limit) return false;
    if (text[0] < 'a' || text[0] > 'z') return false;
    for (char c : text) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    }
    return true;
}

// The rule of names, versions and setting labels.
bool valid_label(std::string_view text, std::size_t limit) {
    return text.size() <= limit && !text.empty() && !is_blank(text) && !has_control(text);
}

bool ends_with(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

bool skipped_piece(std::string_view piece) {
    return piece == "__MACOSX" || piece == ".DS_Store" || (piece.size() >= 2 && piece.substr(0, 2) == "._");
}

bool is_skipped(std::string_view path) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        if (skipped_piece(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start)))
            return true;
        if (slash == std::string_view::npos) return false;
        start = slash + 1;
    }
}

bool is_manifest_candidate(std::string_view path) {
    if (path == manifest_name) return true;
    const std::size_t slash = path.find('/');
    return slash != std::string_view::npos && slash > 0 && path.substr(slash + 1) == manifest_name;
}

Error zip_error_of(zip_error_t* error) { return Error(zip_error_strerror(error)); }

struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

// The archive reader turns a NUL in an entry's name into a space, even in
// the name's raw bytes, which would hide it from the path rule. This finds
// the central directory's file headers whose stored name holds a NUL and
// whose length is one of `lengths` (those of the names given with a space),
// each under the name the reader gives for it. Every real header is found,
// since each begins with its signature; a match inside some entry's data can
// only add names. The names copied are bounded by the archive's size, so that
// data made of signatures costs no more than a pass over it; beyond that the
// archive is refused.
Result<std::map<std::string, std::string>> names_holding_nul(std::string_view bytes,
                                                             const std::set<std::size_t>& lengths) {
    static constexpr std::string_view signature("PK\x01\x02", 4);
    constexpr std::size_t fixed = 46;  // the header before its name
    std::map<std::string, std::string> found;
    std::size_t budget = bytes.size();
    std::size_t nul = 0;  // the first NUL at or after the last name looked at
    for (std::size_t at = bytes.find(signature); at != std::string_view::npos; at = bytes.find(signature, at + 1)) {
        if (bytes.size() - at < fixed) break;
        const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[at + k]); };
        const std::size_t length = byte(28) | (std::size_t{byte(29)} << 8);
        const std::size_t begin = at + fixed;
        if (!lengths.contains(length) || bytes.size() - begin < length) continue;
        if (nul < begin) {
            nul = bytes.find('\0', begin);
            if (nul == std::string_view::npos) break;  // no NUL in the rest
        }
        if (nul >= begin + length) continue;
        if (length > budget) return fail(Error("Invalid plugin ZIP", {"too many entry names holding NUL bytes"}));
        budget -= length;
        const std::string_view name = bytes.substr(begin, length);
        std::string shown(name);
        std::replace(shown.begin(), shown.end(), '\0', ' ');
        found.emplace(std::move(shown), std::string(name));
    }
    return found;
}

Result<Archive> open_archive(const std::string& bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!source) {
        Error e = zip_error_of(&error);
        zip_error_fini(&error);
        return fail(std::move(e));
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive) {
        zip_source_free(source);
        Error e = zip_error_of(&error);
        zip_error_fini(&error);
        return fail(std::move(e));
    }
    zip_error_fini(&error);
    return Archive(archive);
}

// Reads at most `declared` + 1 bytes of the entry's data; the reader checks
// the CRC when it reaches the end.
Result<std::string> read_entry(zip_file_t* file, std::uint64_t declared) {
    const std::size_t limit = static_cast<std::size_t>(declared) + 1;
    std::string data(limit, '\0');
    std::size_t got = 0;
    while (got < limit) {
        const zip_int64_t n = zip_fread(file, data.data() + got, limit - got);
        if (n < 0) return fail(zip_error_of(zip_file_get_error(file)));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    data.resize(got);
    return data;
}

Result<TextMap> read_catalog(const std::map<std::string, std::string>& files, std::string_view root,
                             std::string_view language) {
    const std::string key = std::string(root) + "locales/" + std::string(language) + ".json";
    auto it = files.find(key);
    if (it == files.end()) return TextMap{};
    // Package bytes are outside input: the byte reader refuses text that is
    // not UTF-8, which would otherwise be stored with the installed plug-in
    // and make the whole stored list unreadable.
    auto map = json::from_json_bytes<TextMap>(it->second);
    if (!map) return fail(std::move(map.error()).with_context("Invalid locales/" + std::string(language) + ".json"));
    return std::move(*map);
}

Status check_manifest(const Manifest& m) {
    if (!valid_identifier(m.id, plugin_id_limit)) return fail("Invalid plugin ID");
    if (m.api_version != 1 && m.api_version != 2)
        return fail("Unsupported plugin API version: " + std::to_string(m.api_version));
    if (!valid_label(m.name, plugin_name_limit) || !valid_label(m.version, plugin_name_limit))
        return fail("Invalid plugin name or version");
    if (!check_zip_entry_path(m.entry) || m.entry.size() < 4 || !ends_with(m.entry, ".lua"))
        return fail("Invalid plugin entry path");
    if (m.settings.size() > plugin_settings_limit) return fail("Invalid plugin settings");
    std::set<std::string_view> keys;
    for (const Setting& s : m.settings) {
        bool ok = valid_identifier(s.key, setting_key_limit) && keys.insert(s.key).second &&
                  valid_label(s.label, setting_label_limit) && s.default_value.size() <= setting_default_limit;
        switch (s.kind) {
            case SettingKind::text:
                break;
            case SettingKind::folder:
                ok = ok && s.default_value.empty();
                break;
            case SettingKind::toggle:
                ok = ok && (s.default_value == "true" || s.default_value == "false");
                break;
        }
        if (!ok) return fail("Invalid plugin settings");
    }
    return {};
}

}  // namespace

bool check_zip_entry_path(std::string_view path) {
    if (path.find(':') != std::string_view::npos || path.find('\\') != std::string_view::npos) return false;
    if (!utf8::is_valid(path) || has_control(path)) return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        const std::string_view piece =
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (piece.empty() || piece == "." || piece == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

std::string quoted_literal(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (std::size_t pos = 0; pos < text.size();) {
        const utf8::Decoded d = utf8::decode_at(text, pos);
        const char32_t c = d.code_point;
        if (!d.valid) {
            out += "\\u{fffd}";
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == 0) {
            out += "\\0";
        } else if (is_control(c)) {
            out += "\\u{";
            if (c >= 0x10) out += hex[(c >> 4) & 0xF];
            out += hex[c & 0xF];
            out += '}';
        } else {
            out.append(text.substr(pos, d.length));
        }
        pos += d.length;
    }
    out += '"';
    return out;
}

Result<std::string> read_plugin_zip(const fs::path& path) {
    auto before = platform::path_status(path, true);
    if (!before) return fail(std::move(before.error().error));
    if (before->type == platform::EntryType::directory) return fail("Select a ZIP file");
    auto file = platform::ReadHandle::open(path);
    if (!file) return fail(std::move(file.error()).with_context("Could not open the plugin ZIP"));
    auto status = file->status();
    DOVU_TRY(status);
    if (status->type != platform::EntryType::regular) return fail("Select a ZIP file");
    auto bytes = file->read_up_to(zip_size_limit + 1);
    DOVU_TRY(bytes);
    if (bytes->size() > zip_size_limit) return fail("Plugin ZIP exceeds 8 MiB");
    return std::move(*bytes);
}

Result<PluginPackage> read_plugin_package(std::string bytes) {
    auto archive = open_archive(bytes);
    if (!archive) return fail(std::move(archive.error()).with_context("Invalid plugin ZIP"));
    zip_t* za = archive->get();

    const zip_int64_t count = zip_get_num_entries(za, 0);
    if (count < 0) return fail(Error(zip_strerror(za)).with_context("Invalid plugin ZIP"));
    if (static_cast<std::uint64_t>(count) > zip_entry_limit) return fail("Too many files in the plugin ZIP");

    std::set<std::string> seen;
    std::map<std::string, std::string> files;
    // Names the reader gives with a space: any of them may have held a NUL.
    std::set<std::size_t> spaced_lengths;
    for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
        const char* name = zip_get_name(za, index, ZIP_FL_ENC_RAW);
        if (name && std::strchr(name, ' ')) spaced_lengths.insert(std::strlen(name));
    }
    std::map<std::string, std::string> nul_names;
    if (!spaced_lengths.empty()) {
        auto found = names_holding_nul(bytes, spaced_lengths);
        DOVU_TRY(found);
        nul_names = std::move(*found);
    }
    std::uint64_t total = 0;
    for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(za, index, 0, &st) != 0) return fail(zip_error_of(zip_get_error(za)));
        const bool encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
        const bool known_method = (st.valid & ZIP_STAT_COMP_METHOD) &&
                                  (st.comp_method == ZIP_CM_STORE || st.comp_method == ZIP_CM_DEFLATE);
        // Open the entry (this checks its local header). Encrypted entries and
        // other methods are left to the checks below, with their own texts.
        Entry entry;
        if (!encrypted && known_method) {
            entry.reset(zip_fopen_index(za, index, 0));
            if (!entry) return fail(zip_error_of(zip_get_error(za)));
        }

        // The name's bytes as stored, not decoded from CP437 when the entry
        // is not flagged as UTF-8: the path rule sees every byte, and a name
        // that is not UTF-8 is refused.
        const char* raw_name = zip_get_name(za, index, ZIP_FL_ENC_RAW);
        if (!raw_name) return fail(zip_error_of(zip_get_error(za)));
        std::string_view stored_name(raw_name);
        if (!nul_names.empty()) {
            if (auto it = nul_names.find(std::string(stored_name)); it != nul_names.end()) stored_name = it->second;
        }
        std::string path(stored_name);
        while (!path.empty() && path.back() == '/') path.pop_back();
        if (!check_zip_entry_path(path) || !seen.insert(path).second)
            return fail("Invalid or duplicate ZIP path: " + quoted_literal(path));

        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) != 0)
            return fail(zip_error_of(zip_get_error(za)));
        const zip_uint32_t mode = attributes >> 16;
        const bool link = mode != 0 && (mode & 0xA000) == 0xA000;
        if (link || encrypted) return fail("Links and encrypted files are not supported in a plugin ZIP");

        if (ends_with(stored_name, "/") || ends_with(stored_name, "\\")) continue;
        if (is_skipped(path)) continue;
        if (!known_method) return fail("Unsupported ZIP compression");

        const std::uint64_t size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
        if (size > zip_file_size_limit) return fail("Uncompressed plugin files exceed the size limit");
        total += size;
        if (total > zip_total_size_limit) return fail("Uncompressed plugin files exceed the size limit");

        auto data = read_entry(entry.get(), size);
        DOVU_TRY(data);
        if (data->size() != size) return fail("Invalid ZIP entry size");
        files.emplace(std::move(path), std::move(*data));
    }

    std::vector<std::string_view> candidates;
    for (const auto& [path, data] : files) {
        if (is_manifest_candidate(path)) candidates.push_back(path);
    }
    if (candidates.size() != 1)
        return fail("The ZIP must contain one plugin.toml at its root or in one enclosing folder");
    const std::string root(candidates[0].substr(0, candidates[0].size() - manifest_name.size()));

    // UTF-8 first (the decoder's own text), then "Invalid plugin.toml" with
    // the TOML reader's text as cause: both come from the manifest reader.
    auto manifest = read_plugin_manifest(files.at(std::string(candidates[0])));
    DOVU_TRY(manifest);
    DOVU_TRY(check_manifest(*manifest));

    PluginPackage package;
    auto en = read_catalog(files, root, "en");
    DOVU_TRY(en);
    auto ko = read_catalog(files, root, "ko");
    DOVU_TRY(ko);
    package.catalogs = {std::move(*en), std::move(*ko)};

    for (auto& [path, data] : files) {
        if (path.compare(0, root.size(), root) != 0) continue;
        std::string relative = path.substr(root.size());
        if (relative.starts_with("resources/")) {
            package.registration.resources.emplace(relative.substr(10), encode_base64(data));
        } else if (ends_with(relative, ".lua")) {
            if (auto bad = utf8_decode_error(data))
                return fail(Error("Lua files must use UTF-8 text", {std::move(*bad)}));
            package.registration.scripts.emplace(std::move(relative), std::move(data));
        }
    }
    if (!package.registration.scripts.contains(manifest->entry)) return fail("The plugin entry file is missing");

    auto digest = sha256_hex(bytes);
    DOVU_TRY(digest);
    package.registration.entry = manifest->entry;
    package.manifest = std::move(*manifest);
    package.digest = std::move(*digest);
    package.bytes = std::move(bytes);
    return package;
}

}  // namespace dovu::plugins
