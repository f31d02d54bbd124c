/* A stand-in for the plug-in host, started by the runner tests inside the
 * sandbox. The first eight bytes of its input choose what it does:
 *   "oversize" answers with 262,145 bytes and exit code 0;
 *   "exactly." answers with a valid answer of exactly 262,144 bytes;
 *   "exit3..." answers validly but ends with exit code 3;
 *   "trailing" answers with a valid answer followed by other characters;
 *   "noread.." answers {"Invoked":null} without reading the rest;
 *   "noreader" answers with an Error without reading the rest;
 *   "probe..." tries what the sandbox must refuse and reports each outcome
 *              in an Error answer;
 *   "layers.." looks at each layer of the sandbox from inside, with calls
 *              the filter allows, and reports what it sees in an Error
 *              answer: ids, PID, host name, no_new_privs and seccomp, the
 *              network interfaces, the root, open descriptors, limits,
 *              signal dispositions and mask. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <sys/syscall.h>
#include <unistd.h>

static char buf[300000];

static void out(const char* s, size_t n) {
    while (n > 0) {
        ssize_t w = write(1, s, n);
        if (w <= 0) _exit(9);
        s += w;
        n -= (size_t)w;
    }
}

static void read_rest(void) {
    char tmp[65536];
    while (read(0, tmp, sizeof tmp) > 0) {
    }
}

static void report(char* line, size_t cap, const char* what, long rc) {
    size_t len = strlen(line);
    snprintf(line + len, cap - len, "%s%s=%s", len ? " " : "", what, rc >= 0 ? "ok" : (errno == EPERM ? "EPERM" : strerror(errno)));
}

#define APPEND(...) snprintf(line + strlen(line), cap - strlen(line), __VA_ARGS__)

/* Every interface of the network namespace: name, up or down, and how many
 * have an IPv4 address. */
static void look_at_network(char* line, size_t cap) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        APPEND(" net=%s", strerror(errno));
        return;
    }
    struct ifreq list[16];
    struct ifconf conf = {.ifc_len = sizeof list, .ifc_req = list};
    int addressed = ioctl(pair[0], SIOCGIFCONF, &conf) == 0 ? (int)(conf.ifc_len / sizeof(struct ifreq)) : -1;
    APPEND(" net=");
    int missing = 0;
    for (int index = 1; index < 4096 && missing < 64; ++index) {
        struct ifreq r;
        memset(&r, 0, sizeof r);
        r.ifr_ifindex = index;
        if (ioctl(pair[0], SIOCGIFNAME, &r) != 0) {
            ++missing;
            continue;
        }
        int up = ioctl(pair[0], SIOCGIFFLAGS, &r) == 0 && (r.ifr_flags & IFF_UP);
        APPEND("%s:%s,", r.ifr_name, up ? "up" : "down");
    }
    APPEND("addressed:%d", addressed);
    close(pair[0]);
    close(pair[1]);
}

static void look_at_root(char* line, size_t cap) {
    struct statfs fs;
    struct stat st;
    if (statfs("/", &fs) != 0 || fstatat(AT_FDCWD, "/", &st, AT_EMPTY_PATH) != 0) {
        APPEND(" root=%s", strerror(errno));
        return;
    }
    APPEND(" root=%s,%s,links:%d,inodes:%ld", fs.f_type == TMPFS_MAGIC ? "tmpfs" : "other",
           (fs.f_flags & ST_RDONLY) ? "ro" : "rw", (int)st.st_nlink, (long)fs.f_files);
}

static void look_at_limits(char* line, size_t cap) {
    static const struct {
        int resource;
        const char* name;
    } limits[] = {{RLIMIT_AS, "as"},     {RLIMIT_CPU, "cpu"},         {RLIMIT_FSIZE, "fsize"},
                  {RLIMIT_NPROC, "nproc"}, {RLIMIT_NOFILE, "nofile"}, {RLIMIT_CORE, "core"},
                  {RLIMIT_MEMLOCK, "memlock"}, {RLIMIT_MSGQUEUE, "msgqueue"}};
    APPEND(" limits=");
    for (size_t i = 0; i < sizeof limits / sizeof limits[0]; ++i) {
        struct rlimit l;
        if (getrlimit(limits[i].resource, &l) != 0) {
            APPEND("%s:?,", limits[i].name);
        } else if (l.rlim_cur == RLIM_INFINITY || l.rlim_max == RLIM_INFINITY) {
            APPEND("%s:unlimited,", limits[i].name);
        } else if (l.rlim_cur != l.rlim_max) {
            APPEND("%s:%llu/%llu,", limits[i].name, (unsigned long long)l.rlim_cur, (unsigned long long)l.rlim_max);
        } else {
            APPEND("%s:%llu,", limits[i].name, (unsigned long long)l.rlim_cur);
        }
    }
    line[strlen(line) - 1] = 0;
}

/* Every signal at its default disposition and none blocked, whatever the
 * starting program had. */
static void look_at_signals(char* line, size_t cap) {
    APPEND(" signals=");
    int changed = 0;
    for (int sig = 1; sig < 32; ++sig) {
        struct sigaction old;
        if (sig == SIGKILL || sig == SIGSTOP || sigaction(sig, NULL, &old) != 0) continue;
        if (old.sa_handler != SIG_DFL) APPEND("%s%d", changed++ ? "," : "", sig);
    }
    sigset_t mask;
    sigemptyset(&mask);
    sigprocmask(SIG_BLOCK, NULL, &mask);
    int blocked = 0;
    for (int sig = 1; sig < 32; ++sig) blocked += sigismember(&mask, sig);
    APPEND("%s,%s", changed ? "" : "default", blocked ? "blocked" : "unblocked");
}

static void look_at_layers(char* line, size_t cap) {
    APPEND("uid=%d,%d gid=%d,%d pid=%d", (int)getuid(), (int)geteuid(), (int)getgid(), (int)getegid(), (int)getpid());
    struct utsname names;
    APPEND(" host=%s", uname(&names) == 0 ? names.nodename : strerror(errno));
    APPEND(" nnp=%d seccomp=%d", prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0), prctl(PR_GET_SECCOMP, 0, 0, 0, 0));
    look_at_network(line, cap);
    look_at_root(line, cap);
    /* Descriptors beyond the three standard ones (fstat is allowed on any). */
    APPEND(" fds=");
    int open_fds = 0;
    for (int fd = 3; fd < 1024; ++fd) {
        struct stat st;
        if (fstat(fd, &st) == 0) APPEND("%s%d", open_fds++ ? "," : "", fd);
    }
    if (open_fds == 0) APPEND("none");
    look_at_limits(line, cap);
    look_at_signals(line, cap);
}

int main(void) {
    char mode[9] = {0};
    size_t got = 0;
    while (got < 8) {
        ssize_t n = read(0, mode + got, 8 - got);
        if (n <= 0) break;
        got += (size_t)n;
    }
    if (strcmp(mode, "noread..") == 0) {
        out("{\"Invoked\":null}", 16);
        return 0;
    }
    if (strcmp(mode, "noreader") == 0) {
        out("{\"Error\":\"early\"}", 17);
        return 0;
    }
    read_rest();
    if (strcmp(mode, "oversize") == 0 || strcmp(mode, "exactly.") == 0) {
        size_t total = strcmp(mode, "oversize") == 0 ? 262145 : 262144;
        memcpy(buf, "{\"Error\":\"", 10);
        memset(buf + 10, 'x', total - 12);
        memcpy(buf + total - 2, "\"}", 2);
        out(buf, total);
        return 0;
    }
    if (strcmp(mode, "exit3...") == 0) {
        out("{\"Invoked\":null}", 16);
        return 3;
    }
    if (strcmp(mode, "trailing") == 0) {
        out("{\"Invoked\":null} x", 18);
        return 0;
    }
    if (strcmp(mode, "probe...") == 0) {
        char line[1024] = {0};
        report(line, sizeof line, "open", open("/etc/passwd", O_RDONLY));
        report(line, sizeof line, "create", open("/x", O_WRONLY | O_CREAT, 0600));
        report(line, sizeof line, "socket", socket(AF_INET, SOCK_STREAM, 0));
        report(line, sizeof line, "unix", socket(AF_UNIX, SOCK_STREAM, 0));
        report(line, sizeof line, "fork", (long)syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0));
        char* argv[] = {"sh", NULL};
        report(line, sizeof line, "exec", execve("/bin/sh", argv, argv + 1));
        report(line, sizeof line, "mkdir", mkdir("/d", 0700));
        report(line, sizeof line, "kill", kill(-1, SIGKILL));
        report(line, sizeof line, "ptrace", (long)syscall(SYS_ptrace, 16 /* PTRACE_ATTACH */, 1, 0, 0));
        report(line, sizeof line, "execmem",
               mmap(NULL, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) == MAP_FAILED ? -1 : 0);
        report(line, sizeof line, "bigmem",
               mmap(NULL, 256u << 20, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) == MAP_FAILED ? -1 : 0);
        struct rlimit l = {RLIM_INFINITY, RLIM_INFINITY};
        report(line, sizeof line, "raise", setrlimit(RLIMIT_AS, &l));
        snprintf(line + strlen(line), sizeof line - strlen(line), " pid=%d uid=%d", (int)getpid(), (int)getuid());
        out("{\"Error\":\"", 10);
        out(line, strlen(line));
        out("\"}", 2);
        return 0;
    }
    if (strcmp(mode, "layers..") == 0) {
        char line[2048] = {0};
        look_at_layers(line, sizeof line);
        out("{\"Error\":\"", 10);
        out(line, strlen(line));
        out("\"}", 2);
        return 0;
    }
    out("{\"Error\":\"unknown mode\"}", 24);
    return 0;
}
