#pragma once
// The isolation that plug-in code runs in.
//
// `spawn_sandboxed` starts a program so that it can do nothing but read its
// standard input, write its standard output, compute and end:
//  - new user, PID, mount, network, IPC and UTS namespaces; the program is
//    PID 1 of its PID namespace, so killing it ends everything inside;
//  - an empty, read-only root file system (the program itself is executed
//    through a descriptor opened before the root was replaced): each start
//    takes a private copy of one empty root made once per process, in a user
//    namespace of its own inside that root's one, so the kernel locks the
//    copy read-only and no other file system is reachable from it;
//  - no capabilities (the user inside is not root), no_new_privs;
//  - resource limits: 192 MiB of address space, a few seconds of CPU time,
//    no file may be written, no further process;
//  - a seccomp allowlist of the few system calls the plug-in host needs;
//  - an empty environment; only standard input and standard output (which is
//    also standard error) are inherited, every other descriptor is closed.
// There is no fallback: when any of this cannot be set up the start fails and
// nothing runs.
//
// The program is expected to be statically linked, since no dynamic loader or
// library is reachable inside the empty root.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>

#include "error/error.hpp"

namespace dovu::platform {

inline constexpr std::uint64_t sandbox_address_space_limit = 192ull * 1024 * 1024;
inline constexpr unsigned sandbox_cpu_seconds = 5;

// A started child process with the parent's ends of its two pipes. Both ends
// are close-on-exec, so no other process started by this program inherits
// them. The owner closes them and reaps the process.
struct ChildProcess {
    pid_t pid = -1;
    int input = -1;   // write end of the child's standard input
    int output = -1;  // read end of the child's standard output and error
};

// Starts `program` inside the sandbox described above.
Result<ChildProcess> spawn_sandboxed(const std::filesystem::path& program);

// Starts `program` with the same pipes and an empty environment but without
// any isolation. Only for measuring and testing the cost of the sandbox; never
// used to run plug-in code.
Result<ChildProcess> spawn_unsandboxed(const std::filesystem::path& program);

// Run inside the started program: whether it runs in the sandbox made by
// `spawn_sandboxed`: no_new_privs and a seccomp filter in force that actually
// refuses sockets and opening "/", PID 1, the ids and host name given inside,
// every resource limit, no capabilities, the empty read-only root and a
// network without any interface but loopback (down). Reads no file and
// writes nothing.
bool inside_sandbox();

// Run inside the started program once its check is done: adds a filter of
// its own that refuses every exec and every system call that takes a path
// (and the calls only the check needed), for the rest of the process's life.
Status give_up_exec_and_paths();

}  // namespace dovu::platform
