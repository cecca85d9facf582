// The one runner of child processes: shell command lines ("/bin/sh" "-c"
// line) and programs run by their path with an argument vector, which no
// shell ever reads (a path of the root goes only there). Children start with
// posix_spawn, which shares the parent's memory until the child has started
// (nothing of a large locked process is copied), each in a process group of
// its own, with a clean signal mask. Under a non-"/" root the root's own bin
// folders come first on PATH, so the stand-ins kept there for the platform's
// scripts and network tools run instead of the host's.
#pragma once
#include <cstddef>
#include <cstdint>

// How long a child may run, in process time (TAVO_TIME_SCALE shortens it).
// The longest legitimate child is the firmware installer: it unpacks the
// archive and has the sampling board's configuration flash erased (a chip
// erase alone may take 370 s), written page by page and read back. Past the
// bound the child's process group is killed and the wait answers
// kShellTimedOut.
constexpr uint64_t kShellChildBoundNs = 1800ull * 1000000000ull;
constexpr int kShellTimedOut = -2;

// Each returns the wait status as waitpid reports it, -1 when the child
// cannot be started or waited for (or the orderly exit is under way), or
// kShellTimedOut.
typedef int (*shell_runner_fn)(const char* line);
typedef int (*shell_exec_fn)(const char* const argv[]);

int shell_run(const char* line);
// The default runner (always spawns, whatever runner is installed).
int shell_spawn(const char* line);
int shell_spawn_within(const char* line, uint64_t bound_ns);
// Installs a runner (tests record lines instead of running them); null
// restores the default. Returns the previous runner.
shell_runner_fn shell_set_runner(shell_runner_fn runner);

// Runs the line under /bin/sh (as shell_spawn, never through an installed
// runner) with its standard output on a pipe: at most size - 1 bytes of it go
// into out, which always ends with a null (empty when the child cannot be
// started). The pipe is closed once that much has come or the output ends;
// the result is that of shell_spawn. Reading and waiting together keep the
// bound.
int shell_read(const char* line, char* out, size_t size);
int shell_read_within(const char* line, char* out, size_t size, uint64_t bound_ns);

// argv[0] is the program's path, the vector ends with a null. A file without
// an interpreter line is run by /bin/sh with the path as its argument, as the
// shell itself would.
int shell_exec(const char* const argv[]);
int shell_exec_spawn(const char* const argv[]);
int shell_exec_spawn_within(const char* const argv[], uint64_t bound_ns);
shell_exec_fn shell_set_exec_runner(shell_exec_fn runner);

// The orderly exit: no child starts any more; the process group of every
// child still running gets SIGTERM, and SIGKILL once they have ended or
// grace_ms of wall time have passed. A child that has already ended is left
// with what it started in the background (the firmware restart's jobs).
void shell_end_children(long grace_ms);
