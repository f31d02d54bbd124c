#include "plugins/host_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>

#include "platform/files.hpp"
#include "platform/sandbox.hpp"

namespace dovu::plugins {
namespace {

using std::chrono::milliseconds;

// At most this many bytes of output are read: one more than an answer may
// have, so that a longer one is recognised.
constexpr std::size_t output_read_limit = plugin_response_limit + 1;

// The parent's ends of the host's two pipes, driven from one `poll` loop: the
// request goes in as fast as the host takes it while its output is drained,
// so neither side can block the other on a full pipe, and nothing waits on a
// thread of its own. Both ends are non-blocking.
class HostPipes {
public:
    HostPipes(int input, int output, std::string request)
        : input_(input), output_(output), request_(std::move(request)) {
        if (request_.empty()) close_input();
    }
    HostPipes(const HostPipes&) = delete;
    HostPipes& operator=(const HostPipes&) = delete;
    ~HostPipes() {
        close_input();
        close_output();
    }

    bool input_open() const { return input_ >= 0; }
    bool output_open() const { return output_ >= 0; }
    int input() const { return input_; }
    int output() const { return output_; }

    // Writes what the pipe takes now; closes the end (releasing the request)
    // once all is written or a write failed.
    void write_some() {
        while (input_ >= 0) {
            const ssize_t n = ::write(input_, request_.data() + written_, request_.size() - written_);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (n < 0) {
                write_status_ = fail(system_error_text(errno));
            } else if (n == 0) {
                write_status_ = fail("failed to write whole buffer");
            } else {
                written_ += static_cast<std::size_t>(n);
                if (written_ < request_.size()) continue;
            }
            close_input();
        }
    }

    // Reads what is there now; closes the end at the end of the output (every
    // writer gone), at the read limit or on a read failure.
    void read_some() {
        char buffer[16384];
        while (output_ >= 0) {
            const std::size_t want = std::min(sizeof buffer, output_read_limit - bytes_.size());
            const ssize_t n = ::read(output_, buffer, want);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (n < 0) {
                read_failure_ = Error(system_error_text(errno));
            } else if (n > 0) {
                try {
                    bytes_.append(buffer, static_cast<std::size_t>(n));
                } catch (const std::bad_alloc&) {
                    // The reading ended abnormally, without its bytes.
                    read_failure_ = Error("Plugin output thread failed");
                    close_output();
                    return;
                }
                if (bytes_.size() < output_read_limit) continue;
            }
            close_output();
        }
    }

    // Gives up on an end whose other side never closed.
    void abandon_output() {
        if (output_ < 0) return;
        read_failure_ = Error("The plugin host's output did not end in time");
        close_output();
    }
    void abandon_input() {
        if (input_ < 0) return;
        write_status_ = fail("failed to write whole buffer");
        close_input();
    }
    void fail_reading(Error e) {
        if (!read_failure_) read_failure_ = std::move(e);
        close_output();
    }

    std::optional<Error>& read_failure() { return read_failure_; }
    Status& write_status() { return write_status_; }
    const std::string& bytes() const { return bytes_; }

private:
    void close_input() {
        if (input_ >= 0) ::close(input_);
        input_ = -1;
        std::string().swap(request_);
    }
    void close_output() {
        if (output_ >= 0) ::close(output_);
        output_ = -1;
    }

    int input_;
    int output_;
    std::string request_;
    std::size_t written_ = 0;
    Status write_status_;
    std::string bytes_;
    std::optional<Error> read_failure_;
};

bool make_non_blocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// A descriptor that becomes readable when the process `pid` (a child not yet
// reaped) ends, or -1 where the system has none.
int process_end_descriptor(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Waits until `pidfd` is readable (the process ended) or `most` has passed
// on `clock`.
void wait_for_end(int pidfd, milliseconds most, const Clock& clock) {
    pollfd p{pidfd, POLLIN, 0};
    const auto until = clock.now() + most;
    for (;;) {
        const auto left = std::chrono::ceil<milliseconds>(until - clock.now()).count();
        if (::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0))) >= 0 || errno != EINTR || left <= 0) return;
    }
}

}  // namespace

Result<std::filesystem::path> default_host_path() {
    auto self = platform::running_program_path();
    DOVU_TRY(self);
    return self->parent_path() / "dovu-plugin-host";
}

void kill_host_process(pid_t pid, milliseconds wait, const Clock& clock) {
    const int pidfd = process_end_descriptor(pid);
    ::kill(pid, SIGKILL);
    int status = 0;
    if (pidfd >= 0) {
        wait_for_end(pidfd, wait, clock);
        ::close(pidfd);
    } else {
        const auto until = clock.now() + wait;
        for (;;) {
            const pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid || (r < 0 && errno != EINTR)) return;
            if (clock.now() >= until) break;
            clock.sleep(milliseconds(10));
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
    HostPipes pipes(child->input, child->output, std::move(request));
    if (!make_non_blocking(pipes.output()) || (pipes.input_open() && !make_non_blocking(pipes.input()))) {
        const int err = errno;
        kill_host_process(pid, options.kill_wait, options.clock);
        return fail(system_error_text(err));
    }

    // One loop writes the request, drains the output and watches the host:
    // its end wakes the wait at once (through its process descriptor; without
    // one the process is asked again after every `poll`). The deadline is read
    // from the given clock at least every `poll` of real time. Once the host
    // has ended, or has been ended, what it wrote is read to the end, for at
    // most the deadline, the kill wait and 2 s more on the same clock.
    const int pidfd = process_end_descriptor(pid);
    const auto deadline = options.clock.now() + options.deadline;
    const auto give_up = deadline + options.kill_wait + std::chrono::seconds(2);
    std::optional<Error> wait_failure;
    bool ended = false;
    int exit_code = -1;
    for (;;) {
        if (!ended) {
            int status = 0;
            const pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                ended = true;
                exit_code =
                    WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
            } else if (r < 0 && errno == EINTR) {
                continue;
            } else if (r < 0) {
                wait_failure = Error(system_error_text(errno));
            } else if (options.clock.now() >= deadline) {
                wait_failure = Error(std::string(host_timed_out_text));
            }
            if (wait_failure) {
                kill_host_process(pid, options.kill_wait, options.clock);
                ended = true;
            }
        }
        if (ended && !pipes.input_open() && !pipes.output_open()) break;

        int timeout = 0;
        if (!ended) {
            const auto left = std::chrono::ceil<milliseconds>(deadline - options.clock.now()).count();
            timeout = static_cast<int>(std::clamp<long long>(left, 0, options.poll.count()));
        } else {
            const auto left = std::chrono::ceil<milliseconds>(give_up - options.clock.now()).count();
            if (left <= 0) {
                pipes.abandon_output();
                pipes.abandon_input();
                break;
            }
            timeout = static_cast<int>(std::min<long long>(left, 100));
        }
        pollfd watched[3];
        nfds_t count = 0;
        int input_slot = -1;
        int output_slot = -1;
        if (pipes.input_open()) {
            input_slot = static_cast<int>(count);
            watched[count++] = pollfd{pipes.input(), POLLOUT, 0};
        }
        if (pipes.output_open()) {
            output_slot = static_cast<int>(count);
            watched[count++] = pollfd{pipes.output(), POLLIN, 0};
        }
        if (!ended && pidfd >= 0) watched[count++] = pollfd{pidfd, POLLIN, 0};
        const int ready = ::poll(watched, count, timeout);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            pipes.fail_reading(Error(system_error_text(errno)));
            pipes.abandon_input();
            if (!ended) kill_host_process(pid, options.kill_wait, options.clock);
            break;
        }
        if (input_slot >= 0 && watched[input_slot].revents != 0) pipes.write_some();
        if (output_slot >= 0 && watched[output_slot].revents != 0) pipes.read_some();
    }
    if (pidfd >= 0) ::close(pidfd);

    if (pipes.read_failure()) return fail(std::move(*pipes.read_failure()));
    if (wait_failure) return fail(std::move(*wait_failure));
    if (exit_code != 0) return fail("The isolated plugin host stopped unexpectedly");
    if (pipes.bytes().size() > plugin_response_limit) return fail("Plugin response was too large");

    auto answer = read_plugin_response(pipes.bytes());
    if (!answer) return fail(Error("Invalid response from plugin host", {answer.error().one_line()}));
    if (auto* error = std::get_if<ErrorAnswer>(&*answer)) return fail(std::move(error->text));
    if (!pipes.write_status()) return fail(std::move(pipes.write_status().error()));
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
