#include "platform/sandbox.hpp"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/magic.h>
#include <linux/seccomp.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sched.h>
#include <seccomp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

namespace dovu::platform {
namespace {

// Descriptor numbers in the child between the namespace set-up and exec.
constexpr int child_program_fd = 3;
constexpr int child_report_fd = 4;

// The ids the sandboxed program has inside its user namespace. Not 0, so the
// program holds no capability after exec.
constexpr unsigned inner_id = 1000;
constexpr char sandbox_host_name[] = "sandbox";


// A descriptor closed on scope exit.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(Fd&& o) noexcept : fd(o.release()) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd = o.release();
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    int release() {
        int f = fd;
        fd = -1;
        return f;
    }
};

// Moves a descriptor to a number of at least 10 (keeping close-on-exec), so
// the child's renumbering onto 0 to 4 never overwrites one of them.
Result<int> lift_fd(int fd) {
    if (fd >= 10) return fd;
    int lifted = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    int err = errno;
    ::close(fd);
    if (lifted < 0) return fail(system_error_text(err));
    return lifted;
}

struct Pipes {
    Fd in_read, in_write, out_read, out_write;
};

Result<Pipes> make_pipes() {
    Pipes p;
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return fail("Could not create a pipe: " + system_error_text(errno));
    p.in_read.fd = in[0];
    p.in_write.fd = in[1];
    if (::pipe2(out, O_CLOEXEC) != 0) return fail("Could not create a pipe: " + system_error_text(errno));
    p.out_read.fd = out[0];
    p.out_write.fd = out[1];
    for (Fd* f : {&p.in_read, &p.in_write, &p.out_read, &p.out_write}) {
        auto lifted = lift_fd(f->release());
        if (!lifted) return fail("Could not create a pipe: " + lifted.error().message());
        f->fd = *lifted;
    }
    return p;
}

// The seccomp program, built once in the parent (libseccomp allocates, which
// the child after clone must not do).
struct Filter {
    std::vector<sock_filter> code;
    std::string error;
};

Filter build_filter() {
    Filter result;
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ERRNO(EPERM));
    if (ctx == nullptr) {
        result.error = "seccomp_init failed";
        return result;
    }
    int rc = 0;
    auto allow = [&](int nr) {
        if (rc == 0) rc = seccomp_rule_add(ctx, SCMP_ACT_ALLOW, nr, 0);
    };
    auto allow_if = [&](int nr, scmp_arg_cmp cmp) {
        if (rc == 0) rc = seccomp_rule_add(ctx, SCMP_ACT_ALLOW, nr, 1, cmp);
    };
    auto allow_if2 = [&](int nr, scmp_arg_cmp a, scmp_arg_cmp b) {
        if (rc == 0) rc = seccomp_rule_add(ctx, SCMP_ACT_ALLOW, nr, 2, a, b);
    };

    // Standard input, standard output and error, and the start-up report pipe
    // (closed by exec).
    allow_if(SCMP_SYS(read), SCMP_A0(SCMP_CMP_EQ, 0));
    for (int fd : {1, 2, child_report_fd}) allow_if(SCMP_SYS(write), SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(fd)));
    allow_if(SCMP_SYS(writev), SCMP_A0(SCMP_CMP_EQ, 2));
    allow(SCMP_SYS(close));
    allow_if2(SCMP_SYS(newfstatat), SCMP_A1(SCMP_CMP_NE, 0), SCMP_A3(SCMP_CMP_EQ, AT_EMPTY_PATH));
    allow(SCMP_SYS(fstat));
    // Memory, never executable.
    allow(SCMP_SYS(brk));
    allow_if(SCMP_SYS(mmap), SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0));
    allow_if(SCMP_SYS(mprotect), SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0));
    allow(SCMP_SYS(munmap));
    allow(SCMP_SYS(mremap));
    allow(SCMP_SYS(madvise));
    // Process start-up and end.
    allow(SCMP_SYS(arch_prctl));
    allow(SCMP_SYS(set_tid_address));
    allow(SCMP_SYS(set_robust_list));
    allow(SCMP_SYS(rseq));
    allow(SCMP_SYS(exit));
    allow(SCMP_SYS(exit_group));
    allow(SCMP_SYS(rt_sigreturn));
    allow(SCMP_SYS(rt_sigprocmask));
    allow(SCMP_SYS(rt_sigaction));
    allow(SCMP_SYS(futex));
    allow(SCMP_SYS(getpid));
    allow(SCMP_SYS(gettid));
    allow_if(SCMP_SYS(tgkill), SCMP_A0(SCMP_CMP_EQ, 1));
    allow(SCMP_SYS(getrandom));
    allow(SCMP_SYS(clock_gettime));
    allow(SCMP_SYS(gettimeofday));
    // The program's own check that it runs here: its identity, limits, root
    // and network. The socket pair (connected to nothing but itself) only
    // serves to ask for the network interfaces.
    allow_if(SCMP_SYS(prctl), SCMP_A0(SCMP_CMP_EQ, PR_GET_SECCOMP));
    allow_if(SCMP_SYS(prctl), SCMP_A0(SCMP_CMP_EQ, PR_GET_NO_NEW_PRIVS));
    allow_if(SCMP_SYS(prlimit64), SCMP_A2(SCMP_CMP_EQ, 0));
    allow(SCMP_SYS(getrlimit));
    allow(SCMP_SYS(capget));
    for (int nr : {SCMP_SYS(getuid), SCMP_SYS(getgid), SCMP_SYS(geteuid), SCMP_SYS(getegid), SCMP_SYS(uname),
                   SCMP_SYS(statfs)}) {
        allow(nr);
    }
    allow_if2(SCMP_SYS(socketpair), SCMP_A0(SCMP_CMP_EQ, AF_UNIX),
              SCMP_A1(SCMP_CMP_MASKED_EQ, ~static_cast<scmp_datum_t>(SOCK_CLOEXEC | SOCK_NONBLOCK), SOCK_STREAM));
    for (unsigned long request : {SIOCGIFCONF, SIOCGIFNAME, SIOCGIFFLAGS}) {
        allow_if(SCMP_SYS(ioctl), SCMP_A1(SCMP_CMP_EQ, request));
    }
    // A further filter of the program's own (filters only ever restrict).
    allow_if(SCMP_SYS(prctl), SCMP_A0(SCMP_CMP_EQ, PR_SET_SECCOMP));
    // The one exec of the program through its descriptor (closed by that exec).
    allow_if2(SCMP_SYS(execveat), SCMP_A0(SCMP_CMP_EQ, child_program_fd), SCMP_A4(SCMP_CMP_EQ, AT_EMPTY_PATH));

    if (rc != 0) {
        result.error = "seccomp_rule_add failed: " + system_error_text(-rc);
        seccomp_release(ctx);
        return result;
    }
    int mem = static_cast<int>(::syscall(SYS_memfd_create, "dovu-seccomp", MFD_CLOEXEC));
    if (mem < 0) {
        result.error = "memfd_create failed: " + system_error_text(errno);
        seccomp_release(ctx);
        return result;
    }
    rc = seccomp_export_bpf(ctx, mem);
    seccomp_release(ctx);
    if (rc != 0) {
        ::close(mem);
        result.error = "seccomp_export_bpf failed: " + system_error_text(-rc);
        return result;
    }
    off_t size = ::lseek(mem, 0, SEEK_END);
    if (size <= 0 || size % static_cast<off_t>(sizeof(sock_filter)) != 0) {
        ::close(mem);
        result.error = "seccomp program has an unexpected size";
        return result;
    }
    result.code.resize(static_cast<std::size_t>(size) / sizeof(sock_filter));
    ssize_t got = ::pread(mem, result.code.data(), static_cast<std::size_t>(size), 0);
    ::close(mem);
    if (got != size) {
        result.code.clear();
        result.error = "seccomp program could not be read back";
    }
    return result;
}

const Filter& filter() {
    static const Filter f = build_filter();
    return f;
}

// Steps of the child's set-up, named in the parent's error text.
enum Step : int {
    step_signals = 1,
    step_parent_death,
    step_setgroups,
    step_gid_map,
    step_uid_map,
    step_namespace_files,
    step_private_mounts,
    step_root_mount,
    step_pivot_root,
    step_old_root,
    step_read_only_root,
    step_join_user,
    step_join_root,
    step_new_namespaces,
    step_hostname,
    step_descriptors,
    step_limits,
    step_no_new_privs,
    step_seccomp,
    step_exec,
};

const char* step_name(int step) {
    switch (step) {
        case step_signals: return "resetting signals";
        case step_parent_death: return "tying the child to its parent";
        case step_setgroups: return "denying setgroups";
        case step_gid_map: return "mapping the group id";
        case step_uid_map: return "mapping the user id";
        case step_namespace_files: return "keeping the empty root's namespaces";
        case step_private_mounts: return "making mounts private";
        case step_root_mount: return "mounting the empty root";
        case step_pivot_root: return "changing the root";
        case step_old_root: return "detaching the old root";
        case step_read_only_root: return "making the root read-only";
        case step_join_user: return "entering the empty root's user namespace";
        case step_join_root: return "entering the empty root";
        case step_new_namespaces: return "creating the namespaces";
        case step_hostname: return "setting the host name";
        case step_descriptors: return "arranging descriptors";
        case step_limits: return "setting resource limits";
        case step_no_new_privs: return "setting no_new_privs";
        case step_seccomp: return "installing the seccomp filter";
        case step_exec: return "starting the program";
        default: return "setting up";
    }
}

struct Report {
    int step;
    int err;
};

// Everything from here to exec runs in the child of a raw clone of a process
// that may have other threads: only system calls, no allocation, no locks.
[[noreturn]] void child_fail(int step) {
    Report r{step, errno};
    ssize_t ignored = ::write(child_report_fd, &r, sizeof r);
    (void)ignored;
    ::_exit(127);
}

// Writes `text` to the file `path` below the folder `dir`.
bool write_all_to(int dir, const char* path, const char* text, std::size_t len) {
    int fd = ::openat(dir, path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t n = ::write(fd, text, len);
    int err = errno;
    ::close(fd);
    errno = err;
    return n == static_cast<ssize_t>(len);
}

// Formats "<inner> <outer> 1\n" without allocating.
std::size_t format_map(char* buf, unsigned inner, unsigned outer) {
    char tmp[16];
    std::size_t len = 0;
    auto put_number = [&](unsigned v) {
        int n = 0;
        do {
            tmp[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        while (n > 0) buf[len++] = tmp[--n];
    };
    put_number(inner);
    buf[len++] = ' ';
    put_number(outer);
    buf[len++] = ' ';
    buf[len++] = '1';
    buf[len++] = '\n';
    return len;
}

void set_limit(int resource, rlim_t value) {
    rlimit l{value, value};
    if (::setrlimit(resource, &l) != 0) child_fail(step_limits);
}

// In a started child before exec: every signal at its default disposition,
// then none blocked.
bool reset_signals() {
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        ::sigaction(sig, &dfl, nullptr);  // fails harmlessly for reserved signals
    }
    sigset_t none;
    sigemptyset(&none);
    return ::sigprocmask(SIG_SETMASK, &none, nullptr) == 0;
}

// Starts `body(plan)` in a child that shares this process's memory until it
// execs or exits (as posix_spawn does), with this thread suspended until
// then: copying the page tables of a large program, as fork does, is what a
// start would cost most. The child runs on a stack of its own and makes only
// system calls. Signals stay blocked across the start, so that no handler of
// this program ever runs in the child; the child resets every disposition
// before it unblocks them.
template <class Plan>
long start_sharing_memory(int (*body)(void*), const Plan& plan, unsigned long flags) {
    constexpr std::size_t stack_size = 64 * 1024;
    void* stack = ::mmap(nullptr, stack_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return -1;
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    const long pid = ::clone(body, static_cast<char*>(stack) + stack_size, CLONE_VM | CLONE_VFORK | flags | SIGCHLD,
                             const_cast<Plan*>(&plan));
    const int err = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::munmap(stack, stack_size);
    errno = err;
    return pid;
}

// Maps `inner_id` (user and group) inside the calling process's user
// namespace onto the given ids of its parent namespace, through `proc` (the
// proc file system's folder). Gives 0, or the step that failed.
int write_id_maps(int proc, unsigned outer_uid, unsigned outer_gid) {
    static constexpr char deny[] = "deny";
    if (!write_all_to(proc, "self/setgroups", deny, sizeof deny - 1)) return step_setgroups;
    char buf[48];
    std::size_t len = format_map(buf, inner_id, outer_gid);
    if (!write_all_to(proc, "self/gid_map", buf, len)) return step_gid_map;
    len = format_map(buf, inner_id, outer_uid);
    if (!write_all_to(proc, "self/uid_map", buf, len)) return step_uid_map;
    return 0;
}

// The empty root: a user namespace (the ids `inner_id` inside) owning a
// mount namespace whose root is a tiny read-only tmpfs, with every file
// system of this program detached from it. Replacing the root and detaching
// the old one costs a wait for the kernel's RCU grace period, so it is done
// once per process; every start joins these two namespaces only to take a
// private copy of the mount namespace inside a new user namespace of its own
// (see `run_child`), so no two started programs share a namespace. The copy
// is made for a less privileged user namespace, which makes the kernel lock
// the root's read-only flag in it.
struct EmptyRoot {
    int user = -1;    // the user namespace
    int mounts = -1;  // the mount namespace
    int proc = -1;    // the proc file system's folder, for the id maps
    std::string error;
};

struct EmptyRootPlan {
    int proc;
    unsigned outer_uid, outer_gid;
    // Filled in by the child, which shares this process's descriptor table.
    int user = -1;
    int mounts = -1;
    int step = 0;
    int err = 0;
};

// Runs in a child with new user and mount namespaces that shares this
// process's memory and descriptor table until it exits: only system calls.
int make_empty_root_child(void* arg) {
    EmptyRootPlan& plan = *static_cast<EmptyRootPlan*>(arg);
    auto failed = [&plan](int step) {
        plan.step = step;
        plan.err = errno;
        return 127;
    };
    if (const int step = write_id_maps(plan.proc, plan.outer_uid, plan.outer_gid); step != 0) return failed(step);
    plan.user = ::openat(plan.proc, "self/ns/user", O_RDONLY | O_CLOEXEC);
    if (plan.user < 0) return failed(step_namespace_files);
    plan.mounts = ::openat(plan.proc, "self/ns/mnt", O_RDONLY | O_CLOEXEC);
    if (plan.mounts < 0) return failed(step_namespace_files);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failed(step_private_mounts);
    if (::mount("dovu-sandbox", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=4k,nr_inodes=2,mode=0555") != 0) {
        return failed(step_root_mount);
    }
    if (::chdir("/tmp") != 0) return failed(step_root_mount);
    if (::syscall(SYS_pivot_root, ".", ".") != 0) return failed(step_pivot_root);
    if (::umount2(".", MNT_DETACH) != 0) return failed(step_old_root);
    if (::chdir("/") != 0) return failed(step_old_root);
    if (::mount(nullptr, "/", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        return failed(step_read_only_root);
    }
    return 0;
}

EmptyRoot make_empty_root() {
    EmptyRoot root;
    const int raw_proc = ::open("/proc", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (raw_proc < 0) {
        root.error = "The plug-in sandbox could not be set up: /proc: " + system_error_text(errno);
        return root;
    }
    auto proc = lift_fd(raw_proc);
    if (!proc) {
        root.error = "The plug-in sandbox could not be set up: " + proc.error().message();
        return root;
    }
    root.proc = *proc;
    EmptyRootPlan plan{root.proc, static_cast<unsigned>(::geteuid()), static_cast<unsigned>(::getegid())};
    const long pid = start_sharing_memory(make_empty_root_child, plan, CLONE_FILES | CLONE_NEWUSER | CLONE_NEWNS);
    int status = 0;
    if (pid < 0) {
        root.error =
            "The plug-in sandbox is not available on this system (new namespaces: " + system_error_text(errno) + ")";
    } else {
        while (::waitpid(static_cast<pid_t>(pid), &status, 0) < 0 && errno == EINTR) {
        }
    }
    auto keep = [&root](int fd, int& into) {
        if (fd < 0) return;
        auto lifted = lift_fd(fd);
        if (lifted) {
            into = *lifted;
        } else if (root.error.empty()) {
            root.error = "The plug-in sandbox could not be set up: " + lifted.error().message();
        }
    };
    keep(plan.user, root.user);
    keep(plan.mounts, root.mounts);
    if (plan.step != 0) {
        root.error = std::string("The plug-in sandbox could not be set up (") + step_name(plan.step) +
                     "): " + system_error_text(plan.err);
    } else if (root.error.empty() && (!WIFEXITED(status) || WEXITSTATUS(status) != 0)) {
        root.error = "The plug-in sandbox could not be set up";
    }
    if (!root.error.empty()) {
        for (int* fd : {&root.user, &root.mounts, &root.proc}) {
            if (*fd >= 0) ::close(*fd);
            *fd = -1;
        }
    }
    return root;
}

// The empty root, made by the first start that needs it. One that could not
// be made (a namespace limit reached for a while, say) is tried again by the
// next start; one that was made is kept for the life of the process.
Result<EmptyRoot> empty_root() {
    static std::mutex mutex;
    static EmptyRoot made;
    std::lock_guard lock(mutex);
    if (made.user < 0) {
        EmptyRoot root = make_empty_root();
        if (!root.error.empty()) return fail(root.error);
        made = root;
    }
    return made;
}

// Descriptor numbers of the empty root's namespaces and the proc folder in
// the child, until it has used them.
constexpr int child_user_fd = 5;
constexpr int child_mounts_fd = 6;
constexpr int child_proc_fd = 7;

struct ChildPlan {
    int in_read, out_write, program, report;
    int user, mounts, proc;
    const sock_fprog* filter;
};

int run_child(void* arg) {
    const ChildPlan& plan = *static_cast<const ChildPlan*>(arg);
    // Renumber the descriptors: 0 standard input, 1 and 2 the output pipe,
    // 3 the program, 4 the report pipe, 5 to 7 for the namespaces; close
    // everything else.
    if (::dup3(plan.report, child_report_fd, O_CLOEXEC) < 0) ::_exit(127);
    if (::dup2(plan.in_read, 0) < 0 || ::dup2(plan.out_write, 1) < 0 || ::dup2(plan.out_write, 2) < 0 ||
        ::dup3(plan.program, child_program_fd, O_CLOEXEC) < 0 || ::dup3(plan.user, child_user_fd, O_CLOEXEC) < 0 ||
        ::dup3(plan.mounts, child_mounts_fd, O_CLOEXEC) < 0 || ::dup3(plan.proc, child_proc_fd, O_CLOEXEC) < 0) {
        child_fail(step_descriptors);
    }
    if (::syscall(SYS_close_range, 8u, ~0u, 0u) != 0) child_fail(step_descriptors);

    // Default signal dispositions and an empty mask (the parent may ignore
    // SIGPIPE, and every signal is blocked around the start).
    if (!reset_signals()) child_fail(step_signals);
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fail(step_parent_death);

    // The empty root, then namespaces of its own: a user namespace inside the
    // empty root's one, owning a private copy of the empty root's mounts and
    // new network, IPC, UTS and cgroup namespaces (the PID namespace came
    // with the clone). The root stays read-only, and no other file system is
    // reachable from it.
    if (::setns(child_user_fd, CLONE_NEWUSER) != 0) child_fail(step_join_user);
    if (::setns(child_mounts_fd, CLONE_NEWNS) != 0) child_fail(step_join_root);
    ::close(child_user_fd);
    ::close(child_mounts_fd);
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWIPC | CLONE_NEWUTS | CLONE_NEWCGROUP) != 0) {
        child_fail(step_new_namespaces);
    }
    // The same ids inside the new user namespace as in the empty root's.
    if (const int step = write_id_maps(child_proc_fd, inner_id, inner_id); step != 0) child_fail(step);
    ::close(child_proc_fd);
    if (::sethostname(sandbox_host_name, sizeof sandbox_host_name - 1) != 0) child_fail(step_hostname);

    set_limit(RLIMIT_AS, sandbox_address_space_limit);
    set_limit(RLIMIT_CPU, sandbox_cpu_seconds);
    set_limit(RLIMIT_FSIZE, 0);
    set_limit(RLIMIT_NPROC, 1);
    set_limit(RLIMIT_NOFILE, 8);
    set_limit(RLIMIT_CORE, 0);
    set_limit(RLIMIT_MEMLOCK, 0);
    set_limit(RLIMIT_MSGQUEUE, 0);

    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) child_fail(step_no_new_privs);
    if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, plan.filter, 0, 0) != 0) child_fail(step_seccomp);

    static char arg0[] = "dovu-plugin-host";
    char* argv[] = {arg0, nullptr};
    char* envp[] = {nullptr};
    ::syscall(SYS_execveat, child_program_fd, "", argv, envp, AT_EMPTY_PATH);
    child_fail(step_exec);
}

// Waits for the child's start-up report: end of file means the exec
// succeeded; a report means set-up failed and the child has exited.
Status await_start(pid_t pid, Fd& report_read) {
    Report r{};
    std::size_t got = 0;
    while (got < sizeof r) {
        ssize_t n = ::read(report_read.fd, reinterpret_cast<char*>(&r) + got, sizeof r - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    report_read.reset();
    if (got == 0) return {};
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (got < sizeof r) return fail("The plug-in sandbox could not be set up");
    return fail(std::string("The plug-in sandbox could not be set up (") + step_name(r.step) + "): " +
                system_error_text(r.err));
}

}  // namespace

Result<ChildProcess> spawn_sandboxed(const std::filesystem::path& program) {
    const Filter& f = filter();
    if (!f.error.empty()) return fail("The plug-in sandbox could not be set up: " + f.error);
    auto root = empty_root();
    if (!root) return fail(root.error());
    sock_fprog prog{};
    prog.len = static_cast<unsigned short>(f.code.size());
    prog.filter = const_cast<sock_filter*>(f.code.data());

    int raw_program = ::open(program.c_str(), O_PATH | O_CLOEXEC);
    if (raw_program < 0) return fail(program.string() + ": " + system_error_text(errno));
    auto lifted_program = lift_fd(raw_program);
    if (!lifted_program) return fail(lifted_program.error());
    Fd program_fd(*lifted_program);

    auto pipes = make_pipes();
    if (!pipes) return fail(pipes.error());
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return fail("Could not create a pipe: " + system_error_text(errno));
    Fd report_read(report[0]);
    auto lifted_report = lift_fd(report[1]);
    if (!lifted_report) return fail(lifted_report.error());
    Fd report_write(*lifted_report);

    const ChildPlan plan{pipes->in_read.fd, pipes->out_write.fd, program_fd.fd, report_write.fd,
                         root->user,        root->mounts,        root->proc,    &prog};

    const long pid = start_sharing_memory(run_child, plan, CLONE_NEWPID);
    if (pid < 0) {
        return fail("The plug-in sandbox is not available on this system (new namespaces: " + system_error_text(errno) +
                    ")");
    }

    report_write.reset();
    pipes->in_read.reset();
    pipes->out_write.reset();
    if (auto started = await_start(static_cast<pid_t>(pid), report_read); !started) return fail(started.error());
    ChildProcess child;
    child.pid = static_cast<pid_t>(pid);
    child.input = pipes->in_write.release();
    child.output = pipes->out_read.release();
    return child;
}

namespace {

struct PlainPlan {
    int in_read, out_write;
    const char* path;
};

int run_plain_child(void* arg) {
    const PlainPlan& plan = *static_cast<const PlainPlan*>(arg);
    if (::dup2(plan.in_read, 0) < 0 || ::dup2(plan.out_write, 1) < 0 || ::dup2(plan.out_write, 2) < 0) ::_exit(127);
    ::syscall(SYS_close_range, 3u, ~0u, 0u);
    if (!reset_signals()) ::_exit(127);
    char* argv[] = {const_cast<char*>(plan.path), nullptr};
    char* envp[] = {nullptr};
    ::execve(plan.path, argv, envp);
    ::_exit(127);
}

}  // namespace

Result<ChildProcess> spawn_unsandboxed(const std::filesystem::path& program) {
    auto pipes = make_pipes();
    if (!pipes) return fail(pipes.error());
    const std::string path = program.string();
    const PlainPlan plan{pipes->in_read.fd, pipes->out_write.fd, path.c_str()};
    const long pid = start_sharing_memory(run_plain_child, plan, 0);
    if (pid < 0) return fail("Could not start " + path + ": " + system_error_text(errno));
    pipes->in_read.reset();
    pipes->out_write.reset();
    ChildProcess child;
    child.pid = static_cast<pid_t>(pid);
    child.input = pipes->in_write.release();
    child.output = pipes->out_read.release();
    return child;
}

namespace {

bool limit_at_most(int resource, rlim_t most) {
    rlimit l{};
    return ::getrlimit(resource, &l) == 0 && l.rlim_cur != RLIM_INFINITY && l.rlim_cur <= most &&
           l.rlim_max != RLIM_INFINITY && l.rlim_max <= most;
}

// A call the filter must refuse: it fails with EPERM (a descriptor it gave
// after all is closed again).
bool refused(long rc) {
    if (rc >= 0) {
        ::close(static_cast<int>(rc));
        return false;
    }
    return errno == EPERM;
}

// The root is the empty read-only file system the spawn mounted.
bool root_is_empty() {
    struct statfs fs{};
    if (::statfs("/", &fs) != 0) return false;
    if (fs.f_type != TMPFS_MAGIC || (fs.f_flags & ST_RDONLY) == 0) return false;
    struct stat st{};
    if (::fstatat(AT_FDCWD, "/", &st, AT_EMPTY_PATH) != 0) return false;
    // An empty directory: no entry but "." and "..", and no room for one.
    return S_ISDIR(st.st_mode) && st.st_nlink == 2 && fs.f_files <= 2;
}

// The network namespace is a new one: loopback (down) is its only interface
// and no interface has an address.
bool network_is_empty() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
    bool empty = false;
    ifreq list[4];
    ifconf conf{};
    conf.ifc_len = sizeof list;
    conf.ifc_req = list;
    ifreq first{};
    first.ifr_ifindex = 1;
    ifreq second{};
    second.ifr_ifindex = 2;
    if (::ioctl(pair[0], SIOCGIFCONF, &conf) == 0 && conf.ifc_len == 0 && ::ioctl(pair[0], SIOCGIFNAME, &first) == 0 &&
        std::strcmp(first.ifr_name, "lo") == 0 && ::ioctl(pair[0], SIOCGIFFLAGS, &first) == 0 &&
        (first.ifr_flags & IFF_UP) == 0 && ::ioctl(pair[0], SIOCGIFNAME, &second) != 0 && errno == ENODEV) {
        empty = true;
    }
    ::close(pair[0]);
    ::close(pair[1]);
    return empty;
}

}  // namespace

bool inside_sandbox() {
    if (::prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) != 1) return false;
    if (::prctl(PR_GET_SECCOMP, 0, 0, 0, 0) != SECCOMP_MODE_FILTER) return false;
    if (::getpid() != 1) return false;
    if (::getuid() != inner_id || ::geteuid() != inner_id || ::getgid() != inner_id || ::getegid() != inner_id) {
        return false;
    }
    utsname names{};
    if (::uname(&names) != 0 || std::strcmp(names.nodename, sandbox_host_name) != 0) return false;
    if (!limit_at_most(RLIMIT_AS, sandbox_address_space_limit) || !limit_at_most(RLIMIT_CPU, sandbox_cpu_seconds) ||
        !limit_at_most(RLIMIT_FSIZE, 0) || !limit_at_most(RLIMIT_NPROC, 1) || !limit_at_most(RLIMIT_NOFILE, 8) ||
        !limit_at_most(RLIMIT_CORE, 0) || !limit_at_most(RLIMIT_MEMLOCK, 0) || !limit_at_most(RLIMIT_MSGQUEUE, 0)) {
        return false;
    }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    if (data[0].effective != 0 || data[1].effective != 0 || data[0].permitted != 0 || data[1].permitted != 0) {
        return false;
    }
    // What the filter guarantees has to actually happen.
    if (!refused(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) ||
        !refused(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) ||
        !refused(::openat(AT_FDCWD, "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) ||
        !refused(::openat(AT_FDCWD, "/", O_PATH | O_CLOEXEC))) {
        return false;
    }
    return root_is_empty() && network_is_empty();
}

namespace {

// The system calls the running program gives up for good: every exec, and
// every call that names a file by its path (seccomp cannot look at the path
// itself, so these are refused whatever the path is), with the calls that
// only served the check above.
constexpr int given_up_calls[] = {
    SYS_execve, SYS_execveat, SYS_open, SYS_openat, SYS_openat2, SYS_creat, SYS_stat, SYS_lstat, SYS_newfstatat,
    SYS_statx, SYS_access, SYS_faccessat, SYS_faccessat2, SYS_readlink, SYS_readlinkat, SYS_chdir, SYS_chroot,
    SYS_mkdir, SYS_mkdirat, SYS_rmdir, SYS_unlink, SYS_unlinkat, SYS_rename, SYS_renameat, SYS_renameat2, SYS_link,
    SYS_linkat, SYS_symlink, SYS_symlinkat, SYS_chmod, SYS_fchmodat, SYS_chown, SYS_lchown, SYS_fchownat, SYS_utime,
    SYS_utimes, SYS_futimesat, SYS_utimensat, SYS_mknod, SYS_mknodat, SYS_truncate, SYS_statfs, SYS_mount,
    SYS_umount2, SYS_pivot_root, SYS_swapon, SYS_swapoff, SYS_acct, SYS_setxattr, SYS_lsetxattr, SYS_getxattr,
    SYS_lgetxattr, SYS_listxattr, SYS_llistxattr, SYS_removexattr, SYS_lremovexattr, SYS_inotify_add_watch,
    SYS_fanotify_mark, SYS_name_to_handle_at, SYS_open_by_handle_at, SYS_uselib, SYS_quotactl, SYS_open_tree,
    SYS_move_mount, SYS_fsopen, SYS_fsconfig, SYS_fspick, SYS_mount_setattr, SYS_bind, SYS_connect,
    SYS_socket, SYS_socketpair, SYS_ioctl,
};

}  // namespace

Status give_up_exec_and_paths() {
    constexpr std::size_t count = std::size(given_up_calls);
    // Architecture check, the x32 calls, one comparison per call, then the
    // two answers.
    sock_filter code[5 + count + 2];
    std::size_t n = 0;
    code[n++] = BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
    code[n++] = BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0);
    code[n++] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM);
    code[n++] = BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
    code[n++] = BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, 0x40000000u, static_cast<unsigned char>(count + 1), 0);
    for (std::size_t i = 0; i < count; ++i) {
        // On a match, jump over the remaining comparisons and the "allow".
        const auto to_refuse = static_cast<unsigned char>(count - i);
        code[n++] = BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(given_up_calls[i]), to_refuse, 0);
    }
    code[n++] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    code[n++] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM);
    sock_fprog prog{static_cast<unsigned short>(n), code};
    if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog, 0, 0) != 0) {
        return fail("Could not restrict the plug-in host: " + system_error_text(errno));
    }
    return {};
}

}  // namespace dovu::platform
