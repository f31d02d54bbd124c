#include "plugins/host_runner.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include "platform/sandbox.hpp"

namespace dovu::plugins {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// At most this many bytes of output are read: one more than an answer may
// have, so that a longer one is recognised.
constexpr std::size_t output_read_limit = plugin_response_limit + 1;

struct WriterOutcome {
    bool delivered = false;
    Status status;
};

struct ReaderOutcome {
    bool delivered = false;
    Result<std::string> bytes;
};

// Writes all of `bytes` to `fd`, then closes it and releases the bytes.
void write_host_input(int fd, std::string bytes, WriterOutcome& outcome) {
    try {
        Status status;
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                status = fail(system_error_text(errno));
                break;
            }
            if (n == 0) {
                status = fail("failed to write whole buffer");
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
        std::string().swap(bytes);
        outcome.status = std::move(status);
        outcome.delivered = true;
    } catch (...) {
        ::close(fd);
    }
}

// Reads `fd` to its end or to the read limit, never past `give_up`, then
// closes it.
void read_host_output(int fd, steady_clock::time_point give_up, ReaderOutcome& outcome) {
    try {
        std::string data;
        data.reserve(4096);
        Result<std::string> result;
        char buffer[16384];
        for (;;) {
            if (data.size() >= output_read_limit) break;
            const auto left = std::chrono::duration_cast<milliseconds>(give_up - steady_clock::now()).count();
            if (left <= 0) {
                result = fail("The plugin host's output did not end in time");
                break;
            }
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) {
                result = fail(system_error_text(errno));
                break;
            }
            if (ready == 0) continue;
            const std::size_t want = std::min(sizeof buffer, output_read_limit - data.size());
            const ssize_t n = ::read(fd, buffer, want);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                result = fail(system_error_text(errno));
                break;
            }
            if (n == 0) break;  // every writer is gone
            data.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
        if (result) result = std::move(data);
        outcome.bytes = std::move(result);
        outcome.delivered = true;
    } catch (...) {
        ::close(fd);
    }
}

// A descriptor that becomes readable when the process `pid` (a child not yet
// reaped) ends, or -1 where the system has none.
int process_end_descriptor(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Waits until `pidfd` is readable (the process ended) or `most` has passed.
void wait_for_end(int pidfd, milliseconds most) {
    pollfd p{pidfd, POLLIN, 0};
    const auto until = steady_clock::now() + most;
    for (;;) {
        const auto left = std::chrono::ceil<milliseconds>(until - steady_clock::now()).count();
        if (::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0))) >= 0 || errno != EINTR || left <= 0) return;
    }
}

}  // namespace

Result<std::filesystem::path> default_host_path() {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(ec.message());
    return self.parent_path() / "dovu-plugin-host";
}

void kill_host_process(pid_t pid, milliseconds wait) {
    const int pidfd = process_end_descriptor(pid);
    ::kill(pid, SIGKILL);
    int status = 0;
    if (pidfd >= 0) {
        wait_for_end(pidfd, wait);
        ::close(pidfd);
    } else {
        const auto until = steady_clock::now() + wait;
        for (;;) {
            const pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid || (r < 0 && errno != EINTR)) return;
            if (steady_clock::now() >= until) break;
            std::this_thread::sleep_for(milliseconds(10));
        }
    }
    // SIGKILL cannot be refused: wait for the end rather than leave a process.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

Result<PluginResponse> exchange_request_text(std::string request, const RunnerOptions& options) {
    if (request.size() > plugin_request_limit) return fail("Plugin registration payload is too large");

    auto child = platform::spawn_sandboxed(options.host);
    if (!child) {
        return fail(Error("Could not start the isolated LuaJIT plugin host", {child.error().one_line()}));
    }
    const pid_t pid = child->pid;

    WriterOutcome written;
    ReaderOutcome read;
    // The reader's own bound in real time, whatever clock the wait loop uses.
    const auto give_up = steady_clock::now() + options.deadline + options.kill_wait + std::chrono::seconds(2);
    std::thread writer;
    std::thread reader;
    try {
        writer = std::thread(write_host_input, child->input, std::move(request), std::ref(written));
    } catch (...) {
        ::close(child->input);
        ::close(child->output);
        kill_host_process(pid, options.kill_wait);
        return fail("Plugin input thread failed");
    }
    try {
        reader = std::thread(read_host_output, child->output, give_up, std::ref(read));
    } catch (...) {
        ::close(child->output);
        kill_host_process(pid, options.kill_wait);
        writer.join();
        return fail("Plugin output thread failed");
    }

    // The host's end wakes the wait at once (through its process
    // descriptor); the deadline is read from the given clock, at least every
    // `poll` of real time. Without a process descriptor the wait sleeps on
    // the clock instead.
    const int pidfd = process_end_descriptor(pid);
    const auto deadline = options.clock.now() + options.deadline;
    std::optional<Error> wait_failure;
    int exit_code = -1;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
            break;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            wait_failure = Error(system_error_text(errno));
            kill_host_process(pid, options.kill_wait);
            break;
        }
        const auto now = options.clock.now();
        if (now >= deadline) {
            wait_failure = Error("Plugin loading timed out");
            kill_host_process(pid, options.kill_wait);
            break;
        }
        const auto left = std::chrono::ceil<milliseconds>(deadline - now);
        if (pidfd >= 0) {
            wait_for_end(pidfd, std::min(left, options.poll));
        } else {
            options.clock.sleep(std::min(left, options.poll));
        }
    }
    if (pidfd >= 0) ::close(pidfd);

    writer.join();
    reader.join();
    if (!written.delivered) return fail("Plugin input thread failed");
    if (!read.delivered) return fail("Plugin output thread failed");
    if (!read.bytes) return fail(std::move(read.bytes.error()));
    if (wait_failure) return fail(std::move(*wait_failure));
    if (exit_code != 0) return fail("The isolated plugin host stopped unexpectedly");
    if (read.bytes->size() > plugin_response_limit) return fail("Plugin response was too large");

    auto answer = read_plugin_response(*read.bytes);
    if (!answer) return fail(Error("Invalid response from plugin host", {answer.error().one_line()}));
    if (auto* error = std::get_if<ErrorAnswer>(&*answer)) return fail(std::move(error->text));
    if (!written.status) return fail(std::move(written.status.error()));
    return std::move(*answer);
}

Result<PluginResponse> exchange_with_host(const Registration& request, const RunnerOptions& options) {
    return exchange_request_text(write_registration(request), options);
}

Result<PluginResponse> exchange_with_host(const Registration& request) {
    // The request is written and its size checked before the host is looked
    // for, so an oversized request is refused as such whatever else fails.
    std::string text = write_registration(request);
    if (text.size() > plugin_request_limit) return fail("Plugin registration payload is too large");
    auto host = default_host_path();
    if (!host) return fail(host.error());
    RunnerOptions options;
    options.host = *host;
    return exchange_request_text(std::move(text), options);
}

}  // namespace dovu::plugins
