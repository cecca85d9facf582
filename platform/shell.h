// The one runner of shell command lines. The default spawns "/bin/sh" "-c"
// line with posix_spawn, which shares the parent's memory until the shell has
// started (nothing of a large locked process is copied). Under a non-"/" root
// the root's own bin folders come first on PATH, so the stand-ins kept there
// for the platform's scripts and network tools run instead of the host's.
#pragma once

// Returns the wait status as waitpid reports it, or -1 when the shell cannot
// be started or waited for.
typedef int (*shell_runner_fn)(const char* line);

int shell_run(const char* line);
// The default runner (always spawns, whatever runner is installed).
int shell_spawn(const char* line);
// Installs a runner (tests record lines instead of running them); null
// restores the default. Returns the previous runner.
shell_runner_fn shell_set_runner(shell_runner_fn runner);
