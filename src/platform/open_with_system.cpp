#include "platform/open_with_system.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/files.hpp"

extern char** environ;

namespace dovu::platform {

Status open_with_system(const std::filesystem::path& path) {
    auto absolute = absolute_path(path);
    if (!absolute) return fail(std::move(absolute.error()));
    std::string program = "xdg-open";
    std::string target = absolute->lexically_normal().string();
    char* argv[] = {program.data(), target.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return fail(system_error("Could not start xdg-open", rc));

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return fail(system_error("Could not wait for xdg-open", errno));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    if (WIFEXITED(status))
        return fail("xdg-open could not open " + target + " (exit status " + std::to_string(WEXITSTATUS(status)) + ")");
    return fail("xdg-open ended abnormally while opening " + target);
}

}  // namespace dovu::platform
