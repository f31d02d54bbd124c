/* A stand-in for the plug-in host, started by the runner tests inside the
 * sandbox. The first eight bytes of its input choose what it does:
 *   "oversize" answers with 262,145 bytes and exit code 0;
 *   "exactly." answers with a valid answer of exactly 262,144 bytes;
 *   "exit3..." answers validly but ends with exit code 3;
 *   "trailing" answers with a valid answer followed by other characters;
 *   "noread.." answers {"Invoked":null} without reading the rest;
 *   "noreader" answers with an Error without reading the rest;
 *   "probe..." tries what the sandbox must refuse and reports each outcome
 *              in an Error answer. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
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
        report(line, sizeof line, "fd3", fcntl(3, F_GETFD));
        snprintf(line + strlen(line), sizeof line - strlen(line), " pid=%d uid=%d", (int)getpid(), (int)getuid());
        out("{\"Error\":\"", 10);
        out(line, strlen(line));
        out("\"}", 2);
        return 0;
    }
    out("{\"Error\":\"unknown mode\"}", 24);
    return 0;
}
