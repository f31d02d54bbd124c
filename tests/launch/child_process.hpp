#pragma once
// A child process for tests: started with fork/exec, its standard streams on
// pipes, optionally in another folder and with environment changes. Its
// standard error is read as it comes, by a thread of its own, so a child that
// writes much there never blocks on a full pipe, and what it wrote can be
// shown while it still runs.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace dovu::testing {

class ChildProcess {
public:
    struct Options {
        std::string cwd;                                       // empty: the test's own
        std::map<std::string, std::optional<std::string>> env;  // none: unset the variable
    };

    ChildProcess(const std::vector<std::string>& argv, const Options& options = {}) {
        // Everything the child needs is made before fork: between fork and
        // exec only async-signal-safe calls are made, since other threads of
        // the test may hold locks (the allocator's among them).
        std::vector<std::string> env_text;
        for (char** e = environ; *e != nullptr; ++e) {
            std::string_view entry(*e);
            std::string name(entry.substr(0, entry.find('=')));
            if (options.env.count(name) == 0) env_text.emplace_back(entry);
        }
        for (const auto& [name, value] : options.env)
            if (value) env_text.push_back(name + "=" + *value);
        std::vector<char*> envp;
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> arg_text(argv.begin(), argv.end());
        std::vector<char*> args;
        for (auto& a : arg_text) args.push_back(a.data());
        args.push_back(nullptr);
        const char* cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();

        int in[2], out[2], err[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            if (cwd != nullptr && ::chdir(cwd) != 0) ::_exit(126);
            ::execve(args[0], args.data(), envp.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        stderr_ = err[0];
        if (pid_ > 0) {
            exited_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
            if (::pipe2(stop_, O_CLOEXEC) == 0) error_reader_ = std::thread([this] { read_errors(); });
        }
    }

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    ~ChildProcess() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            int st;
            ::waitpid(pid_, &st, 0);
        }
        // A child of the child may still hold the error pipe open.
        if (error_reader_.joinable()) {
            const char stop = 1;
            (void)!::write(stop_[1], &stop, 1);
            error_reader_.join();
        }
        for (int fd : {stdin_, stdout_, stderr_, exited_, stop_[0], stop_[1]})
            if (fd >= 0) ::close(fd);
    }

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    void close_stdin() {
        if (stdin_ >= 0) ::close(stdin_);
        stdin_ = -1;
    }

    // One line of standard output without its line break; none on end of
    // output or after `timeout`.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            auto nl = out_buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string line = out_buffer_.substr(0, nl);
                out_buffer_.erase(0, nl + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            struct pollfd p{stdout_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[4096];
            ssize_t n = ::read(stdout_, buf, sizeof buf);
            if (n <= 0) return std::nullopt;
            out_buffer_.append(buf, static_cast<size_t>(n));
        }
    }

    // The exit code once the process has ended (-1 when killed by a signal);
    // none when it still runs after `timeout`.
    std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        if (status_) return status_;
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            int st = 0;
            pid_t r = ::waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
                return status_;
            }
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (r < 0 || left.count() <= 0) return std::nullopt;
            if (exited_ >= 0) {
                // Readable once the process has ended.
                struct pollfd p{exited_, POLLIN, 0};
                (void)::poll(&p, 1, static_cast<int>(left.count()));
            } else {
                std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(5)));
            }
        }
    }

    // Everything the process wrote to standard error: once the pipe closed
    // (the process and any child of it that shares the pipe have ended), or
    // what came by `timeout`.
    std::string read_stderr(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(error_mutex_);
        error_changed_.wait_for(lock, timeout, [&] { return error_closed_; });
        return error_text_;
    }
    // What the process wrote to standard error so far.
    std::string stderr_so_far() {
        std::lock_guard lock(error_mutex_);
        return error_text_;
    }

    // The rest of standard output (after `wait`).
    std::string read_stdout() {
        std::string all = std::move(out_buffer_);
        out_buffer_.clear();
        char buf[4096];
        ssize_t n;
        while ((n = ::read(stdout_, buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
        return all;
    }

private:
    void read_errors() {
        char buf[4096];
        while (true) {
            struct pollfd p[2] = {{stderr_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) continue;
            if (p[1].revents != 0) break;
            const ssize_t n = ::read(stderr_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            std::lock_guard lock(error_mutex_);
            error_text_.append(buf, static_cast<size_t>(n));
        }
        {
            std::lock_guard lock(error_mutex_);
            error_closed_ = true;
        }
        error_changed_.notify_all();
    }

    pid_t pid_ = -1;
    int stdin_ = -1, stdout_ = -1, stderr_ = -1;
    int exited_ = -1;       // a pidfd of the process, when the kernel gives one
    int stop_[2] = {-1, -1};  // tells the error reader to end
    std::string out_buffer_;
    std::optional<int> status_;
    std::thread error_reader_;
    std::mutex error_mutex_;
    std::condition_variable error_changed_;
    std::string error_text_;
    bool error_closed_ = false;
};

}  // namespace dovu::testing
