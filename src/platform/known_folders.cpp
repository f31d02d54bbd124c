/*
 * Finds the per-user data and configuration folders from environment variables, falling back to a
 * fixed subfolder of the home folder. The four public functions differ in the variable, the
 * subfolder and the environment they hand to xdg_folder, which turns to home_folder when the
 * variable holds no absolute path. Nothing is cached or created here, so a caller must be ready
 * for a folder that does not exist yet.
 */
#include "platform/known_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace dovu::platform {

std::optional<std::string> process_env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

namespace {

std::optional<std::filesystem::path> home_folder(const EnvLookup& env, bool ask_password_database) {
    if (auto home = env("HOME"); home && !home->empty() && (*home)[0] == '/') return std::filesystem::path(*home);
    if (!ask_password_database) return std::nullopt;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system names no size, and 16384 bytes are used then. The strings
    // that pw points to lie in this buffer, so pw_dir has to be copied into a path before it goes
    // away.
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd pw;
    struct passwd* found = nullptr;
    // A user without an entry is no error for getpwuid_r: it returns 0 and leaves found null.
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) return std::nullopt;
    if (found->pw_dir == nullptr || found->pw_dir[0] != '/') return std::nullopt;
    return std::filesystem::path(found->pw_dir);
}

std::optional<std::filesystem::path> xdg_folder(const EnvLookup& env, bool ask_password_database,
                                               const char* variable, const char* below_home) {
    // Relative values are invalid by the XDG rules and are ignored.
    if (auto v = env(variable); v && !v->empty() && (*v)[0] == '/') return std::filesystem::path(*v);
    auto home = home_folder(env, ask_password_database);
    if (!home) return std::nullopt;
    return *home / below_home;
}

}  // namespace

std::optional<std::filesystem::path> local_data_folder(const EnvLookup& env) {
    return xdg_folder(env, false, "XDG_DATA_HOME", ".local/share");
}

std::optional<std::filesystem::path> roaming_data_folder(const EnvLookup& env) {
    return xdg_folder(env, false, "XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> local_data_folder() {
    return xdg_folder(process_env, true, "XDG_DATA_HOME", ".local/share");
}

std::optional<std::filesystem::path> roaming_data_folder() {
    return xdg_folder(process_env, true, "XDG_CONFIG_HOME", ".config");
}

}  // namespace dovu::platform
