#pragma once
// The per-user folders the desktop gives programs, found the XDG way: the
// local data folder ($XDG_DATA_HOME, else ~/.local/share) and the roaming
// configuration folder ($XDG_CONFIG_HOME, else ~/.config).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace dovu::platform {

// Reads one environment variable; none when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The process's real environment.
std::optional<std::string> process_env(const char* name);

// None when the folder cannot be found: the XDG variable is unset, empty or
// not absolute and no home folder is known. These read the process
// environment, and the password database when HOME is not set.
std::optional<std::filesystem::path> local_data_folder();
std::optional<std::filesystem::path> roaming_data_folder();

// The same, with the environment given (HOME is the only home folder then).
std::optional<std::filesystem::path> local_data_folder(const EnvLookup& env);
std::optional<std::filesystem::path> roaming_data_folder(const EnvLookup& env);

}  // namespace dovu::platform
