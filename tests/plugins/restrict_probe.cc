// A stand-in host that checks the plug-in host's own restriction: started in
// the sandbox, it runs the host's check and then gives up exec and path calls
// as the host does, tries them, and reports each outcome in an Error answer.
// (Not a .cpp file, so that it stays out of the test program's sources.)

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/sandbox.hpp"

namespace {

void out(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(1, text.data() + done, text.size() - done);
        if (n <= 0) ::_exit(9);
        done += static_cast<std::size_t>(n);
    }
}

std::string outcome(long rc) {
    if (rc >= 0) return "ok";
    return errno == EPERM ? "EPERM" : std::strerror(errno);
}

}  // namespace

int main() {
    char buffer[4096];
    while (::read(0, buffer, sizeof buffer) > 0) {
    }
    std::string line = std::string("inside=") + (dovu::platform::inside_sandbox() ? "yes" : "no");
    auto restricted = dovu::platform::give_up_exec_and_paths();
    line += " restricted=" + (restricted ? std::string("ok") : restricted.error().one_line());
    char arg0[] = "sh";
    char* argv[] = {arg0, nullptr};
    char* envp[] = {nullptr};
    line += " execve=" + outcome(::execve("/", argv, envp));
    line += " execveat=" + outcome(::syscall(SYS_execveat, AT_FDCWD, "/", argv, envp, 0));
    struct stat st {};
    line += " stat=" + outcome(::fstatat(AT_FDCWD, "/", &st, AT_EMPTY_PATH));
    struct statfs fs {};
    line += " statfs=" + outcome(::statfs("/", &fs));
    line += " open=" + outcome(::openat(AT_FDCWD, "/", O_RDONLY | O_CLOEXEC));
    int pair[2];
    line += " socketpair=" + outcome(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
    // Descriptors stay usable (glibc's fstat goes through newfstatat with an
    // empty path, which is refused with the others; the plain call is not).
    line += " fstat=" + outcome(::syscall(SYS_fstat, 0, &st));
    out("{\"Error\":\"" + line + "\"}");
    return 0;
}
