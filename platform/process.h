// Starting outside programs with an argument vector (never through a shell),
// an explicit environment and working folder, and reading their output.
#pragma once
#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PlatSpawn {
  const char* const* argv;  // argv[0] is the program: a path, or a bare name looked up in PATH
  const char* const* envp;  // the child's whole environment; NULL: the caller's
  const char* cwd;          // NULL or empty: the caller's
  int stdout_pipe;          // non-zero: the child's standard output is a pipe (out_fd)
  int quiet;                // non-zero: standard input and output go to /dev/null
  int new_group;            // non-zero: the child leads a new process group
  int new_session;          // non-zero: the child leads a new session (also a new group)
  int fd3;                  // >= 0: given to the child as descriptor 3
} PlatSpawn;

// Starts the program. 1 with its id (and, with stdout_pipe, the read end of its
// output in *out_fd, close-on-exec) on success; 0 when it cannot be started.
int plat_spawn(const PlatSpawn* spec, pid_t* out_pid, int* out_fd);
// Waits for the child; its exit code, 128 + the signal for a killed child.
// -1 when it cannot be waited for.
int plat_wait(pid_t pid);
// Ends a process group started with new_group: SIGTERM, and SIGKILL after
// grace_ms when it is still there.
void plat_kill_group(pid_t group, int grace_ms);
// The first executable regular file named `name` in the ':'-separated folder
// list `path` (a name with a '/' is taken as is). 1 with the path in out.
int plat_find_in_path(const char* name, const char* path, char* out, size_t cap);

#ifdef __cplusplus
}
#endif
