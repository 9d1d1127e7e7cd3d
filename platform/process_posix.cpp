/*
 * Resolves, starts, awaits and stops child processes through posix_spawn and signals. plat_spawn
 * finds the program with plat_find_in_path, using the PATH the child will have, then queues
 * descriptor and folder changes that the child carries out in the order they were added. The id it
 * returns goes to plat_wait, which reaps the child, and also to plat_kill_group when the child
 * leads its own group.
 */
#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

extern "C" int plat_find_in_path(const char* name, const char* path, char* out, size_t cap) {
  if (!name || !*name || !out || cap == 0) return 0;
  out[0] = 0;
  struct stat st;
  if (strchr(name, '/')) {
    if (stat(name, &st) != 0 || !S_ISREG(st.st_mode) || access(name, X_OK) != 0) return 0;
    int n = snprintf(out, cap, "%s", name);
    return n > 0 && (size_t)n < cap;
  }
  if (!path) return 0;
  const char* p = path;
  for (;;) {
    const char* end = strchr(p, ':');
    size_t len = end ? (size_t)(end - p) : strlen(p);
    if (len > 0) {  // an empty entry would mean the working folder: never searched
      // The entry is not terminated at its ':', so the precision bounds it. A path that does not
      // fit is rejected before stat, so a cut path cannot match.
      int n = snprintf(out, cap, "%.*s/%s", (int)len, p, name);
      if (n > 0 && (size_t)n < cap && stat(out, &st) == 0 && S_ISREG(st.st_mode) && access(out, X_OK) == 0) return 1;
    }
    if (!end) break;
    p = end + 1;
  }
  // The last failed candidate is still in out.
  out[0] = 0;
  return 0;
}

namespace {

// PATH as the child will see it: from its environment when one is given.
const char* child_path(const char* const* envp) {
  if (!envp) return getenv("PATH");
  for (const char* const* e = envp; *e; ++e)
    if (strncmp(*e, "PATH=", 5) == 0) return *e + 5;
  return nullptr;
}

}  // namespace

extern "C" int plat_spawn(const PlatSpawn* spec, pid_t* out_pid, int* out_fd) {
  if (out_fd) *out_fd = -1;
  if (!spec || !spec->argv || !spec->argv[0] || !out_pid) return 0;
  char program[4096];
  if (!plat_find_in_path(spec->argv[0], child_path(spec->envp), program, sizeof program)) return 0;
  int fds[2] = {-1, -1};
  // Close-on-exec on both ends leaves the child only the copy made on descriptor 1.
  if (spec->stdout_pipe && pipe2(fds, O_CLOEXEC) != 0) return 0;
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  // Blocked and ignored signals survive exec, so the child gets an empty mask and default
  // handling.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  if (spec->new_session) flags |= POSIX_SPAWN_SETSID;
  else if (spec->new_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 means the child's own id, so *out_pid also names the group.
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);
  if (spec->quiet) {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (!spec->stdout_pipe) posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  }
  if (spec->stdout_pipe) posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  // Zero counts as a descriptor to pass: callers with none must set a negative value.
  if (spec->fd3 >= 0) {
    if (spec->fd3 == 3) {
      // dup2 onto itself would keep close-on-exec: move it aside and back.
      posix_spawn_file_actions_adddup2(&fa, 3, 63);
      posix_spawn_file_actions_adddup2(&fa, 63, 3);
      posix_spawn_file_actions_addclose(&fa, 63);
    } else {
      posix_spawn_file_actions_adddup2(&fa, spec->fd3, 3);
    }
  }
  if (spec->cwd && *spec->cwd) posix_spawn_file_actions_addchdir_np(&fa, spec->cwd);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program, &fa, &attr, const_cast<char* const*>(spec->argv),
                       const_cast<char* const*>(spec->envp ? spec->envp : environ));
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // While the parent held this write end, a reader would never see end of file.
  if (spec->stdout_pipe) close(fds[1]);
  if (rc != 0) {
    if (fds[0] >= 0) close(fds[0]);
    return 0;
  }
  *out_pid = pid;
  if (out_fd) *out_fd = fds[0];
  else if (fds[0] >= 0) close(fds[0]);
  return 1;
}

extern "C" int plat_wait(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

extern "C" void plat_kill_group(pid_t group, int grace_ms) {
  // kill(-1) would signal every process the caller may reach, and kill(0) the caller's own group.
  if (group <= 1) return;
  if (kill(-group, SIGTERM) != 0) return;
  // Signal 0 only tests for existence. A grace of 50 tests at about 0, 20 and 40 ms, then kills;
  // zero kills at once.
  for (int waited = 0; waited < grace_ms; waited += 20) {
    if (kill(-group, 0) != 0) return;
    struct timespec ts = {0, 20 * 1000 * 1000};
    nanosleep(&ts, nullptr);
  }
  kill(-group, SIGKILL);
}
