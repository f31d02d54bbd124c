// dovu-plugin-host: runs one plug-in request inside the sandbox the desktop
// program starts it in. One JSON request on standard input, one JSON answer
// on standard output.

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "bin/dovu-plugin-host/plugin_host.hpp"
#include "platform/sandbox.hpp"

namespace {

// Writes all of `data`; the error number of a failed write, else 0.
int write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

}  // namespace

int main() {
    // A gone reader of the answer makes the write fail (exit code 1) instead
    // of killing the process.
    ::signal(SIGPIPE, SIG_IGN);
    dovu::plugin_host::HostIo io;
#ifdef DOVU_PLUGIN_HOST_OUTSIDE_SANDBOX
    // Only in the benchmark's reference build, never in the shipped program:
    // the same run outside the sandbox (no_new_privs set here so that the
    // host's own filter can be installed as in the sandbox).
    io.inside_sandbox = [] { return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0; };
#else
    io.inside_sandbox = [] { return dovu::platform::inside_sandbox(); };
#endif
    io.restrict_process = [] { return dovu::platform::give_up_exec_and_paths(); };
    io.read_input = [](std::size_t limit) { return dovu::plugin_host::read_standard_input(limit); };
    const dovu::plugin_host::HostRun run = dovu::plugin_host::run_plugin_host(io);
    if (!run.output.empty()) {
        if (const int err = write_all(1, run.output); err != 0) {
            write_all(2, std::string("Error: ") + dovu::system_error_text(err) + "\n");
            return 1;
        }
    }
    if (!run.error.empty()) write_all(2, run.error);
    return run.exit_code;
}
