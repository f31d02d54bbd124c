#pragma once
// Plug-in packages: a ZIP file read into memory and checked entry by entry,
// never unpacked to disk. A package is read again by these same rules before
// every run of the plug-in host. Failures are fixed English texts.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "records/plugin_exchange.hpp"
#include "records/plugin_records.hpp"

namespace dovu::plugins {

// Limits of a package, in bytes unless said otherwise.
inline constexpr std::size_t zip_size_limit = 8 * 1024 * 1024;
inline constexpr std::size_t zip_entry_limit = 256;  // entries, folders and skipped ones included
inline constexpr std::uint64_t zip_file_size_limit = 2 * 1024 * 1024;
inline constexpr std::uint64_t zip_total_size_limit = 8 * 1024 * 1024;
inline constexpr std::size_t plugin_id_limit = 64;
inline constexpr std::size_t plugin_name_limit = 128;  // name and version
inline constexpr std::size_t plugin_settings_limit = 12;
inline constexpr std::size_t setting_key_limit = 64;
inline constexpr std::size_t setting_label_limit = 128;
inline constexpr std::size_t setting_default_limit = 8192;

// A checked package held in memory.
struct PluginPackage {
    Manifest manifest;
    std::string digest;  // SHA-256 of `bytes`, 64 lower-case hex digits
    std::string bytes;   // the ZIP file, unchanged
    Registration registration;  // entry, scripts, resources; no invocation
    Catalogs catalogs;
};

// The bytes of a ZIP file the user chose (or a stored copy): "Select a ZIP
// file" for anything but a regular file, "Could not open the plugin ZIP" with
// the system's error as cause, "Plugin ZIP exceeds 8 MiB"; at most the limit
// and one byte are ever read.
Result<std::string> read_plugin_zip(const std::filesystem::path& path);

// Reads and checks a package; the bytes are kept in the result.
Result<PluginPackage> read_plugin_package(std::string bytes);

// A valid path inside a package: no ":", no backslash, no control character,
// and split at "/" no piece is empty, "." or "..".
bool check_zip_entry_path(std::string_view path);

// The text between double quotes, with a backslash before `"` and `\` and
// control characters written as escapes ("\n", "\u{1b}").
std::string quoted_literal(std::string_view text);

}  // namespace dovu::plugins
