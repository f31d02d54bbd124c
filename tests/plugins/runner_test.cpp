// The host runner and the sandbox with real processes: the real host inside
// the sandbox, the host started without it, hostile scripts, and a stand-in
// host for the answers the real one never gives.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/sandbox.hpp"
#include "plugins/host_runner.hpp"
#include "records/base64.hpp"
#include "records/plugin_exchange.hpp"

namespace {

using namespace dovu;
using namespace std::chrono_literals;

// As in the desktop program's `main`: a host that ends without reading its
// whole request makes the writer see EPIPE.
class IgnoreBrokenPipes : public ::testing::Environment {
public:
    void SetUp() override { ::signal(SIGPIPE, SIG_IGN); }
};
[[maybe_unused]] ::testing::Environment* const ignore_broken_pipes =
    ::testing::AddGlobalTestEnvironment(new IgnoreBrokenPipes);

plugins::RunnerOptions host_options() {
    plugins::RunnerOptions o;
    o.host = DOVU_PLUGIN_HOST_PATH;
    return o;
}

plugins::RunnerOptions fake_options() {
    plugins::RunnerOptions o;
    o.host = DOVU_FAKE_PLUGIN_HOST_PATH;
    return o;
}

// No child of this process is left, running or unreaped.
void expect_no_child_left() {
    int status = 0;
    errno = 0;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

Registration plugin(std::string init, TextMap modules = {}, TextMap resources = {}) {
    Registration r;
    r.entry = "init.lua";
    r.scripts = std::move(modules);
    r.scripts["init.lua"] = std::move(init);
    r.resources = std::move(resources);
    return r;
}

std::string failure_of(const Result<PluginResponse>& r) { return r ? std::string("(success)") : r.error().one_line(); }

// A small but complete plug-in: a module, a resource, translation keys,
// commands with and without handlers, an event, settings and the memo action.
Registration sample_plugin() {
    return plugin(R"lua(
local util = require("lib.util")
local greeting = readResource("greeting.txt")
addCmd("say hi", T("sample.say_hi"), function()
  return dovu.memo.ensure{folder = "inbox", filename = dovu.clock.localDate() .. ".md",
                          content = util.title(greeting .. ", " .. dovu.settings.get("name")), open = dovu.settings.get("open")}
end)
addCmd("settings", "Open the settings", function() return dovu.ui.openSettings() end)
addCmd("about", "Shown only")
dovu.on("date_changed", function() if dovu.settings.get("inbox") then return nil end return dovu.openSettings() end)
)lua",
                  {{"lib/util.lua", "local M = {} function M.title(s) return '# ' .. s end return M"}},
                  {{"greeting.txt", encode_base64(std::string("Hello"))}});
}

Invocation invocation(InvocationTarget target) {
    Invocation i;
    i.target = std::move(target);
    i.local_date = "2026-03-09";
    i.settings = {{"name", TextSetting{"Ada"}}, {"open", ToggleSetting{true}}, {"inbox", FolderSetting{false}}};
    return i;
}

TEST(PluginRunner, RegistersAndInvokesASamplePlugin) {
    auto registered = plugins::exchange_with_host(sample_plugin(), host_options());
    ASSERT_TRUE(registered.has_value()) << failure_of(registered);
    EXPECT_EQ(write_response(*registered),
              R"({"Registered":{"commands":[{"name":"say hi","description":{"Key":"sample.say_hi"},"runnable":true},)"
              R"({"name":"settings","description":{"Text":"Open the settings"},"runnable":true},)"
              R"({"name":"about","description":{"Text":"Shown only"},"runnable":false}],"events":["date_changed"]}})");

    Registration request = sample_plugin();
    request.invoke = invocation(CommandTarget{"say hi"});
    auto memo = plugins::exchange_with_host(request, host_options());
    ASSERT_TRUE(memo.has_value()) << failure_of(memo);
    EXPECT_EQ(write_response(*memo),
              R"({"Invoked":{"EnsureMemo":{"folder":"inbox","filename":"2026-03-09.md","content":"# Hello, Ada","open":true}}})");

    request.invoke = invocation(CommandTarget{"settings"});
    auto settings = plugins::exchange_with_host(request, host_options());
    ASSERT_TRUE(settings.has_value()) << failure_of(settings);
    EXPECT_EQ(write_response(*settings), R"({"Invoked":"OpenSettings"})");

    request.invoke = invocation(EventTarget{PluginEvent::date_changed});
    auto event = plugins::exchange_with_host(request, host_options());
    ASSERT_TRUE(event.has_value()) << failure_of(event);
    EXPECT_EQ(write_response(*event), R"({"Invoked":"OpenSettings"})");

    request.invoke = invocation(CommandTarget{"about"});
    EXPECT_EQ(failure_of(plugins::exchange_with_host(request, host_options())), "Plugin command has no handler");
    request.invoke = invocation(EventTarget{PluginEvent::ready});
    EXPECT_EQ(failure_of(plugins::exchange_with_host(request, host_options())), "Plugin event has no handler");
    expect_no_child_left();
}

TEST(PluginRunner, HostStartedOutsideTheSandboxRefusesAndReadsNothing) {
    auto child = platform::spawn_unsandboxed(DOVU_PLUGIN_HOST_PATH);
    ASSERT_TRUE(child.has_value()) << child.error().one_line();
    // Standard input stays open and empty: a host that read it would wait.
    std::string output;
    char buffer[4096];
    for (;;) {
        pollfd p{child->output, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 5000), 1) << "the host waited for its input";
        const ssize_t n = ::read(child->output, buffer, sizeof buffer);
        if (n <= 0) break;
        output.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child->pid, &status, 0), child->pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(output, R"({"Error":"Plugin host AppContainer is not active"})");
    ::close(child->input);
    ::close(child->output);
}

TEST(PluginRunner, HostileScriptsAreContained) {
    struct Case {
        const char* what;
        const char* script;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"memory bomb", "local t = {} while true do t[#t + 1] = string.rep('x', 100000) .. #t end",
         "memory error: not enough memory"},
        {"open a file", "local f = io.open('/etc/passwd')",
         "runtime error: [string \"init.lua\"]:1: attempt to index global 'io' (a nil value)\nstack "
         "traceback:\n\t[string \"init.lua\"]:1: in main chunk"},
        {"open a socket", "local socket = require('socket')",
         "runtime error: Plugin module not found\nstack traceback:\n\t[string \"init.lua\"]:1: in main chunk\n"},
        {"run a process", "os.execute('touch /tmp/dovu-plugin-was-here')",
         "runtime error: [string \"init.lua\"]:1: attempt to index global 'os' (a nil value)\nstack "
         "traceback:\n\t[string \"init.lua\"]:1: in main chunk"},
        {"load bytecode", "local f = load(string.dump(function() end))",
         "runtime error: [string \"init.lua\"]:1: attempt to call global 'load' (a nil value)\nstack "
         "traceback:\n\t[string \"init.lua\"]:1: in main chunk"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failure_of(plugins::exchange_with_host(plugin(c.script), host_options())), c.failure) << c.what;
    }
    expect_no_child_left();
}

TEST(PluginRunner, EndlessLoopIsEndedAtTheDeadline) {
    plugins::RunnerOptions options = host_options();
    // A clock that runs ten times faster than the wall: the 3 s deadline
    // passes after about 0.3 s of real time.
    auto start = std::chrono::steady_clock::now();
    options.clock.now = [start] { return start + (std::chrono::steady_clock::now() - start) * 10; };
    auto r = plugins::exchange_with_host(plugin("while true do end"), options);
    EXPECT_EQ(failure_of(r), "Plugin loading timed out");
    expect_no_child_left();
}

TEST(PluginRunner, WaitsForTheHostsEndNotOnTheClock) {
    // A clock that only moves when told to (or slept on): the host's end is
    // seen as it happens, so the answer comes although that clock stands.
    ManualClock standing;
    plugins::RunnerOptions options = host_options();
    options.clock = standing.clock();
    auto r = plugins::exchange_with_host(plugin("addCmd('c', 'x')"), options);
    EXPECT_TRUE(r.has_value()) << failure_of(r);
    EXPECT_EQ(standing.now(), ManualClock().now());

    // The deadline is still the given clock's: moved on, it ends an endless host.
    ManualClock moving;
    options.clock = moving.clock();
    std::atomic<bool> done{false};
    std::thread mover([&] {
        while (!done) {
            moving.advance(100ms);
            std::this_thread::sleep_for(5ms);
        }
    });
    auto looped = plugins::exchange_with_host(plugin("while true do end"), options);
    done = true;
    mover.join();
    EXPECT_EQ(failure_of(looped), "Plugin loading timed out");
    expect_no_child_left();
}

TEST(PluginRunner, EndlessLoopWithTheRealDeadline) {
    auto r = plugins::exchange_with_host(plugin("local i = 0 while true do i = i + 1 end"), host_options());
    EXPECT_EQ(failure_of(r), "Plugin loading timed out");
    expect_no_child_left();
}

TEST(PluginRunner, AnswerTooLargeForTheHostEndsItUnexpectedly) {
    // 128 commands with 512 control characters each make an answer of ~400 KiB,
    // which the host refuses to write (exit code 1).
    auto r = plugins::exchange_with_host(
        plugin("for i = 1, 128 do addCmd('c' .. i, string.rep('\\1', 512)) end"), host_options());
    EXPECT_EQ(failure_of(r), "The isolated plugin host stopped unexpectedly");
}

TEST(PluginRunner, RunnerTextsForAnswersOfTheStandIn) {
    struct Case {
        const char* mode;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"oversize", "Plugin response was too large"},
        {"exactly.", std::string(262144 - 12, 'x')},
        {"exit3...", "The isolated plugin host stopped unexpectedly"},
        {"trailing", "Invalid response from plugin host: trailing characters at line 1 column 18"},
        {"noreader", "early"},  // the writer's broken pipe is ignored for an Error answer
    };
    for (const Case& c : cases) {
        std::string request = std::string(c.mode) + std::string(1 << 20, ' ');
        EXPECT_EQ(failure_of(plugins::exchange_request_text(request, fake_options())), c.failure) << c.mode;
    }
    // Without an Error answer, the writer's failure is the exchange's failure.
    auto early = plugins::exchange_request_text("noread.." + std::string(1 << 20, ' '), fake_options());
    EXPECT_EQ(failure_of(early), "Broken pipe");
    expect_no_child_left();
}

TEST(PluginRunner, LeavesTheSignalDispositionsAlone) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::signal(SIGPIPE, SIG_DFL);
            auto r = plugins::exchange_with_host(plugin("addCmd('c', 'x')"), host_options());
            struct sigaction now {};
            ::sigaction(SIGPIPE, nullptr, &now);
            std::_Exit(r.has_value() && now.sa_handler == SIG_DFL ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(PluginRunner, RequestSizeLimit) {
    plugins::RunnerOptions missing;
    missing.host = "/nonexistent/dovu-plugin-host";
    // Refused before any process would be started.
    EXPECT_EQ(failure_of(plugins::exchange_request_text(std::string(plugin_request_limit + 1, ' '), missing)),
              "Plugin registration payload is too large");
    EXPECT_EQ(failure_of(plugins::exchange_request_text(std::string(plugin_request_limit, ' '), missing)),
              "Could not start the isolated LuaJIT plugin host: /nonexistent/dovu-plugin-host: No such file or "
              "directory");
    // The same through the entry point that finds the host itself.
    Registration huge = plugin(std::string(plugin_request_limit, 'x'));
    EXPECT_EQ(failure_of(plugins::exchange_with_host(huge)), "Plugin registration payload is too large");
    // Exactly 16 MiB reaches the host and is read there.
    Registration big = plugin("--");
    const std::size_t base = write_registration(big).size();
    big.scripts["init.lua"] = "--" + std::string(plugin_request_limit - base, 'x');
    ASSERT_EQ(write_registration(big).size(), plugin_request_limit);
    // Reading and loading 16 MiB can outlast the usual deadline on a loaded
    // machine under the sanitizers; the size is what is tested here.
    plugins::RunnerOptions patient = host_options();
    patient.deadline = std::chrono::seconds(60);
    auto r = plugins::exchange_with_host(big, patient);
    ASSERT_TRUE(r.has_value()) << failure_of(r);
    EXPECT_EQ(write_response(*r), R"({"Registered":{"commands":[],"events":[]}})");
}

TEST(PluginRunner, ErrorAnswerIsTheFailureUnchanged) {
    EXPECT_EQ(failure_of(plugins::exchange_with_host(plugin("error('boom', 0)"), host_options())),
              "runtime error: boom\nstack traceback:\n\t[C]: in function 'error'\n\t[string \"init.lua\"]:1: in main "
              "chunk");
}

TEST(PluginRunner, ExchangesInParallel) {
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            auto r = plugins::exchange_with_host(plugin("addCmd('c" + std::to_string(i) + "', 'x')"), host_options());
            if (r && write_response(*r).find("\"c" + std::to_string(i) + "\"") != std::string::npos) ++ok;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 4);
    expect_no_child_left();
}

TEST(Sandbox, RefusesWhatTheHostMustNotDo) {
    auto r = plugins::exchange_request_text("probe...", fake_options());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().one_line(),
              "open=EPERM create=EPERM socket=EPERM unix=EPERM fork=EPERM exec=EPERM mkdir=EPERM kill=EPERM "
              "ptrace=EPERM execmem=EPERM bigmem=Cannot allocate memory raise=EPERM pid=1 uid=1000");
    expect_no_child_left();
}

// Each layer seen from inside by the stand-in, one field per layer, so that
// a layer gone missing changes its field: the ids of the user namespace,
// PID 1, the UTS host name, no_new_privs and the filter, the network
// namespace (loopback down, nothing else), the empty read-only root, no
// descriptor of the parent (not even one left without close-on-exec), every
// resource limit, and signals at their defaults, none blocked (this program
// ignores SIGPIPE and the start blocks every signal around the clone).
TEST(Sandbox, EachLayerIsInPlace) {
    const int raw = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(raw, 0);
    const int stray = ::fcntl(raw, F_DUPFD, 20);  // without close-on-exec
    ::close(raw);
    ASSERT_GE(stray, 20);
    auto r = plugins::exchange_request_text("layers..", fake_options());
    ::close(stray);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().one_line(),
              "uid=1000,1000 gid=1000,1000 pid=1 host=sandbox nnp=1 seccomp=2 net=lo:down,addressed:0 "
              "root=tmpfs,ro,links:2,inodes:2 fds=none limits=as:201326592,cpu:5,fsize:0,nproc:1,nofile:8,core:0,"
              "memlock:0,msgqueue:0 signals=default,unblocked");
    expect_no_child_left();
}

// A process with some of the sandbox's layers but not all: PID, user and UTS
// namespaces with the ids and host name as in the sandbox, every resource
// limit, no_new_privs and a seccomp filter that refuses only `refused` (none:
// allows everything), the pipes, and, when asked, the sandbox's network (a
// new namespace) or its empty read-only root. The real host must find that
// it is not in the sandbox.
struct PartialSandbox {
    std::vector<int> refused;
    bool own_network = false;
    bool own_root = false;
};

std::string answer_of_partly_isolated_host(const PartialSandbox& layers) {
    std::vector<sock_filter> code;
    code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    for (int nr : layers.refused) {
        code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(nr), 0, 1));
        code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM));
    }
    code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog prog{static_cast<unsigned short>(code.size()), code.data()};

    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return "pipe failed";
    const int host = ::open(DOVU_PLUGIN_HOST_PATH, O_PATH | O_CLOEXEC);
    if (host < 0) return "no host";
    char uid_map[32];
    char gid_map[32];
    std::snprintf(uid_map, sizeof uid_map, "1000 %u 1\n", static_cast<unsigned>(::geteuid()));
    std::snprintf(gid_map, sizeof gid_map, "1000 %u 1\n", static_cast<unsigned>(::getegid()));
    const unsigned long flags = CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWUTS | CLONE_NEWNS |
                                (layers.own_network ? CLONE_NEWNET : 0) | SIGCHLD;
    const long pid = ::syscall(SYS_clone, flags, nullptr, nullptr, nullptr, nullptr);
    if (pid < 0) return "clone failed";
    if (pid == 0) {
        // Only system calls from here to exec.
        auto put = [](const char* path, const char* text) {
            const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
            if (fd < 0 || ::write(fd, text, std::strlen(text)) < 0) ::_exit(120);
            ::close(fd);
        };
        put("/proc/self/setgroups", "deny");
        put("/proc/self/gid_map", gid_map);
        put("/proc/self/uid_map", uid_map);
        if (::sethostname("sandbox", 7) != 0) ::_exit(121);
        if (layers.own_root &&
            (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
             ::mount("t", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=4k,nr_inodes=2,mode=0555") != 0 ||
             ::chdir("/tmp") != 0 || ::syscall(SYS_pivot_root, ".", ".") != 0 || ::umount2(".", MNT_DETACH) != 0 ||
             ::chdir("/") != 0 || ::mount(nullptr, "/", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)) {
            ::_exit(122);
        }
        const std::pair<int, rlim_t> limits[] = {
            {RLIMIT_AS, platform::sandbox_address_space_limit}, {RLIMIT_CPU, platform::sandbox_cpu_seconds},
            {RLIMIT_FSIZE, 0}, {RLIMIT_NPROC, 1}, {RLIMIT_NOFILE, 8}, {RLIMIT_CORE, 0}, {RLIMIT_MEMLOCK, 0},
            {RLIMIT_MSGQUEUE, 0}};
        for (const auto& [resource, value] : limits) {
            const rlimit l{value, value};
            if (::setrlimit(resource, &l) != 0) ::_exit(123);
        }
        if (::dup2(in[0], 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(out[1], 2) < 0) ::_exit(124);
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) ::_exit(125);
        if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog, 0, 0) != 0) ::_exit(126);
        char arg0[] = "dovu-plugin-host";
        char* argv[] = {arg0, nullptr};
        char* envp[] = {nullptr};
        ::syscall(SYS_execveat, host, "", argv, envp, AT_EMPTY_PATH);
        ::_exit(127);
    }
    ::close(host);
    ::close(in[0]);
    ::close(out[1]);
    const std::string request = write_registration(plugin("addCmd('c', 'x')"));
    ssize_t written = ::write(in[1], request.data(), request.size());
    (void)written;
    ::close(in[1]);
    std::string answer;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(static_cast<pid_t>(pid), &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) answer += " (exit " + std::to_string(status) + ")";
    return answer;
}

TEST(Sandbox, HostRefusesToRunInAPartialSandbox) {
    const std::vector<int> files_and_sockets = {SYS_socket, SYS_open, SYS_openat};
    struct Case {
        const char* what;
        PartialSandbox layers;
    };
    const std::vector<Case> cases = {
        {"a filter that allows everything", {{}, false, false}},
        {"the parent's root and network", {files_and_sockets, false, false}},
        {"the parent's root", {files_and_sockets, true, false}},
        {"the parent's network", {files_and_sockets, false, true}},
        {"the empty root and network but a filter that allows everything", {{}, true, true}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(answer_of_partly_isolated_host(c.layers), R"({"Error":"Plugin host AppContainer is not active"})")
            << c.what;
    }
    // With every layer the host looks at, it runs.
    EXPECT_EQ(answer_of_partly_isolated_host({files_and_sockets, true, true}),
              R"({"Registered":{"commands":[{"name":"c","description":{"Text":"x"},"runnable":false}],"events":[]}})");
    expect_no_child_left();
}

TEST(Sandbox, HostGivesUpExecAndPathsOnceStarted) {
    plugins::RunnerOptions options;
    options.host = DOVU_RESTRICT_PROBE_PATH;
    auto r = plugins::exchange_request_text("probe", options);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().one_line(),
              "inside=yes restricted=ok execve=EPERM execveat=EPERM stat=EPERM statfs=EPERM open=EPERM "
              "socketpair=EPERM fstat=ok");
    expect_no_child_left();
}

TEST(Sandbox, ParentEndsAreCloseOnExec) {
    auto child = platform::spawn_sandboxed(DOVU_PLUGIN_HOST_PATH);
    ASSERT_TRUE(child.has_value()) << child.error().one_line();
    EXPECT_TRUE(::fcntl(child->input, F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(::fcntl(child->output, F_GETFD) & FD_CLOEXEC);
    ::close(child->input);
    ::close(child->output);
    plugins::kill_host_process(child->pid, 1000ms);
    expect_no_child_left();
}

// Every start has namespaces of its own, shared neither with this program
// nor with another sandboxed program running at the same time (the empty
// root they start from is made once).
TEST(Sandbox, EachStartHasNamespacesOfItsOwn) {
    auto first = platform::spawn_sandboxed(DOVU_FAKE_PLUGIN_HOST_PATH);
    ASSERT_TRUE(first.has_value()) << first.error().one_line();
    auto second = platform::spawn_sandboxed(DOVU_FAKE_PLUGIN_HOST_PATH);
    ASSERT_TRUE(second.has_value()) << second.error().one_line();
    // Both wait for their request now, after exec.
    auto identity = [](const std::string& process, const char* kind) {
        std::error_code ec;
        auto target = std::filesystem::read_symlink("/proc/" + process + "/ns/" + kind, ec);
        return ec ? "unreadable: " + ec.message() : target.string();
    };
    for (const char* kind : {"user", "mnt", "pid", "net", "ipc", "uts", "cgroup"}) {
        const std::string mine = identity("self", kind);
        const std::string a = identity(std::to_string(first->pid), kind);
        const std::string b = identity(std::to_string(second->pid), kind);
        EXPECT_EQ(a.rfind("unreadable", 0), std::string::npos) << kind << " " << a;
        EXPECT_NE(a, mine) << kind;
        EXPECT_NE(b, mine) << kind;
        EXPECT_NE(a, b) << kind;
    }
    for (auto* child : {&*first, &*second}) {
        ::close(child->input);
        ::close(child->output);
        plugins::kill_host_process(child->pid, 1000ms);
    }
    expect_no_child_left();
}

TEST(Sandbox, HostCheckFailsOutsideIt) { EXPECT_FALSE(platform::inside_sandbox()); }

}  // namespace
