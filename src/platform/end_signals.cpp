#include "platform/end_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.hpp"

namespace dovu::platform {

namespace {

int g_write_end = -1;

extern "C" void on_end_signal(int signal_number) {
    // Only async-signal-safe calls here: one byte into the pipe. A full pipe
    // already holds a byte that wakes the loop.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal_number);
    [[maybe_unused]] const ssize_t written = ::write(g_write_end, &byte, 1);
    errno = saved;
}

}  // namespace

Result<int> catch_end_signals() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return fail(system_error("Could not make the signal pipe", errno));
    g_write_end = ends[1];
    struct sigaction action {};
    action.sa_handler = &on_end_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        if (::sigaction(signal_number, &action, nullptr) != 0)
            return fail(system_error("Could not catch signal " + std::to_string(signal_number), errno));
    }
    return ends[0];
}

bool take_end_signals(int fd) {
    bool any = false;
    unsigned char bytes[64];
    while (true) {
        const ssize_t n = ::read(fd, bytes, sizeof bytes);
        if (n > 0) {
            any = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return any;
    }
}

}  // namespace dovu::platform
