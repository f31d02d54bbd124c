/*
 * Hands a path to xdg-open in two ways: open_with_system spawns it and judges its exit status,
 * while start_with_system detaches it through a double fork and learns just whether it could be
 * started. Both make the path absolute and normalise it before anything is started. The detached
 * way looks the program up with find_on_path before the first fork, because that search allocates
 * memory.
 */
#include "platform/open_with_system.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/files.hpp"

extern char** environ;

namespace dovu::platform {

Status open_with_system(const std::filesystem::path& path) {
    auto absolute = absolute_path(path);
    DOVU_TRY(absolute);
    std::string program = "xdg-open";
    std::string target = absolute->lexically_normal().string();
    char* argv[] = {program.data(), target.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    // posix_spawnp returns its error number instead of setting errno, so rc is what goes into the
    // message.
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

namespace {

// The program's file on PATH, found before forking (the child may only make
// async-signal-safe calls).
std::string find_on_path(std::string_view program) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const std::size_t colon = rest.find(':');
        std::string folder(rest.substr(0, colon));
        // An empty entry in PATH means the current folder: "/usr/bin::/bin" is searched as
        // "/usr/bin", "." and "/bin".
        if (folder.empty()) folder = ".";
        std::string candidate = folder + "/" + std::string(program);
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        // Without a further colon the folder just tried was the last one; the empty result tells
        // the caller that nothing was found.
        if (colon == std::string_view::npos) return {};
        rest.remove_prefix(colon + 1);
    }
}

}  // namespace

Status start_with_system(const std::filesystem::path& path) {
    auto absolute = absolute_path(path);
    DOVU_TRY(absolute);
    std::string program = find_on_path("xdg-open");
    if (program.empty()) return fail(system_error("Could not start xdg-open", ENOENT));
    std::string name = "xdg-open";
    std::string target = absolute->lexically_normal().string();
    char* argv[] = {name.data(), target.data(), nullptr};

    // Close-on-exec drops this descriptor at the exec, but the copy that dup2 puts on standard
    // input does not inherit the flag and stays open in the program.
    const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_fd < 0) return fail(system_error("Could not open /dev/null", errno));
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        const int err = errno;
        ::close(null_fd);
        return fail(system_error("Could not start xdg-open", err));
    }
    // Two forks: the middle process ends at once, so the program is nobody's
    // child here and nothing has to wait for it. Its exec failure comes back
    // through the pipe, which closes by itself when the exec succeeds.
    const pid_t middle = ::fork();
    if (middle == 0) {
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            ::setsid();
            ::dup2(null_fd, STDIN_FILENO);
            ::execv(program.c_str(), argv);
            const int err = errno;
            (void)!::write(report[1], &err, sizeof err);
            ::_exit(127);
        }
        if (grandchild < 0) {
            const int err = errno;
            (void)!::write(report[1], &err, sizeof err);
        }
        ::_exit(0);
    }
    // errno is saved before the close calls can change it. The parent's own write end has to be
    // closed before the read below, which would otherwise wait forever for the end of the pipe.
    const int fork_error = middle < 0 ? errno : 0;
    ::close(report[1]);
    ::close(null_fd);
    if (middle < 0) {
        ::close(report[0]);
        return fail(system_error("Could not start xdg-open", fork_error));
    }
    int status = 0;
    // Reaps the middle process so that it does not stay a zombie; it exits without waiting for the
    // grandchild, so this wait is short.
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    int err = 0;
    ssize_t got = 0;
    do {
        got = ::read(report[0], &err, sizeof err);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    // A full int is the errno of a failed fork or exec, for example ENOENT. After a successful
    // exec the last write end is closed, read gives 0 and the start counts as done.
    if (got == static_cast<ssize_t>(sizeof err)) return fail(system_error("Could not start xdg-open", err));
    return {};
}

}  // namespace dovu::platform
