/*
 * Runs the opener as a child process and blocks until it exits.
 */
#include "platform/url_open.h"

#include <errno.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

extern char** environ;

extern "C" int plat_open_url(const char* url) {
  if (!url || !*url) return 0;
  const char* opener = getenv("VORN_URL_OPENER");
  if (!opener || !*opener) opener = "xdg-open";
  char* argv[] = {const_cast<char*>(opener), const_cast<char*>(url), nullptr};
  pid_t pid;
  // A bare opener name is looked up in the caller's PATH.
  if (posix_spawnp(&pid, opener, nullptr, nullptr, argv, environ) != 0) return 0;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    // Only an interrupting signal is worth another wait.
    if (errno != EINTR) return 0;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
