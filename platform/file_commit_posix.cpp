// POSIX commit of written file data: fsync, retried when interrupted.
#include <errno.h>
#include <unistd.h>

#include "platform/file_commit.h"

extern "C" {

int plat_commit(int fd) {
  if (fd < 0) return -1;
  while (fsync(fd) != 0) {
    if (errno != EINTR) return -1;
  }
  return 0;
}

int plat_commit_stream(FILE* file) {
  if (!file || fflush(file) != 0) return -1;
  return plat_commit(fileno(file));
}

}  // extern "C"
