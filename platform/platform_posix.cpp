#include "platform/platform.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

extern "C" {

uint64_t plat_monotonic_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

uint64_t plat_wall_us(void) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return (uint64_t)ts.tv_sec * 1000000ull + (uint64_t)ts.tv_nsec / 1000;
}

void plat_sleep_us(uint64_t us) {
  struct timespec ts;
  ts.tv_sec = (time_t)(us / 1000000);
  ts.tv_nsec = (long)(us % 1000000) * 1000;
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

int plat_exe_path(char* out, size_t cap) {
  if (!out || cap == 0) return 0;
  out[0] = 0;
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0 || (size_t)n >= cap) return 0;
  memcpy(out, buf, (size_t)n);
  out[n] = 0;
  return 1;
}

int plat_exe_dir(char* out, size_t cap) {
  if (!plat_exe_path(out, cap)) return 0;
  char* slash = strrchr(out, '/');
  if (!slash) {
    out[0] = 0;
    return 0;
  }
  if (slash == out) slash[1] = 0;  // executable in "/"
  else *slash = 0;
  return 1;
}

int plat_is_dir(const char* path) {
  struct stat st;
  return path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

int plat_file_exists(const char* path) {
  struct stat st;
  return path && stat(path, &st) == 0;
}

int64_t plat_file_size(const char* path) {
  struct stat st;
  if (!path || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return (int64_t)st.st_size;
}

int64_t plat_file_mtime(const char* path) {
  struct stat st;
  if (!path || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return (int64_t)st.st_mtime;
}

int plat_local_time(int64_t seconds, struct tm* out) {
  if (!out) return 0;
  const time_t t = (time_t)seconds;
  return localtime_r(&t, out) ? 1 : 0;
}

int plat_mkdirs(const char* path) {
  if (!path || !*path) return 0;
  std::string p(path);
  for (size_t i = 1; i <= p.size(); i++) {
    if (i == p.size() || p[i] == '/') {
      std::string part = p.substr(0, i);
      if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return 0;
    }
  }
  return plat_is_dir(path);
}

uint8_t* plat_read_file(const char* path, size_t max_size, size_t* out_size, int* err) {
  int dummy;
  if (!err) err = &dummy;
  *err = PLAT_ERR_OPEN;
  if (out_size) *out_size = 0;
  if (!path) return nullptr;
  // Non-blocking open: a FIFO or device named as a file must not hang the
  // reader; only regular files are read (where the flag changes nothing).
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  if ((uint64_t)st.st_size > (uint64_t)max_size) {
    close(fd);
    *err = PLAT_ERR_TOO_LARGE;
    return nullptr;
  }
  size_t size = (size_t)st.st_size;
  uint8_t* buf = (uint8_t*)malloc(size + 1);
  if (!buf) {
    close(fd);
    *err = PLAT_ERR_NOMEM;
    return nullptr;
  }
  size_t got = 0;
  while (got < size) {
    ssize_t n = read(fd, buf + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += (size_t)n;
  }
  close(fd);
  if (got != size) {
    free(buf);
    *err = PLAT_ERR_READ;
    return nullptr;
  }
  buf[size] = 0;
  if (out_size) *out_size = size;
  *err = PLAT_OK;
  return buf;
}

int plat_read_file_head(const char* path, uint8_t* buf, size_t cap, size_t* out_got) {
  if (out_got) *out_got = 0;
  if (!path || (!buf && cap)) return 0;
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);  // as plat_read_file: never block on a FIFO
  if (fd < 0) return 0;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return 0;
  }
  size_t got = 0;
  while (got < cap) {
    ssize_t n = read(fd, buf + got, cap - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return 0;
    }
    if (n == 0) break;
    got += (size_t)n;
  }
  close(fd);
  if (out_got) *out_got = got;
  return 1;
}

int plat_sync_dir(const char* dir) {
  int fd = open(dir && *dir ? dir : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  int ok = fsync(fd) == 0 || errno == EINVAL;  // some file systems cannot sync folders
  close(fd);
  return ok;
}

static std::string parent_dir(const char* path) {
  const char* slash = strrchr(path, '/');
  if (!slash) return ".";
  if (slash == path) return "/";
  return std::string(path, (size_t)(slash - path));
}

int plat_rename_durable(const char* from, const char* to) {
  if (!from || !to || rename(from, to) != 0) return 0;
  plat_sync_dir(parent_dir(to).c_str());
  return 1;
}

int plat_write_file_durable(const char* path, const void* data, size_t size) {
  return plat_write_file_durable_err(path, data, size, nullptr);
}

// like: a file whose permission bits a new target takes (null: none).
// private_file: the target is created, or rewritten, readable by its owner only.
// new_private: a new target is created readable by its owner only.
static int write_durable(const char* path, const void* data, size_t size, int* err, const char* like,
                         bool private_file, bool new_private = false);

int plat_write_file_durable_err(const char* path, const void* data, size_t size, int* err) {
  return write_durable(path, data, size, err, nullptr, false);
}

int plat_write_file_durable_like(const char* path, const void* data, size_t size, const char* mode_from) {
  return write_durable(path, data, size, nullptr, mode_from, false);
}

int plat_write_file_durable_private(const char* path, const void* data, size_t size) {
  return write_durable(path, data, size, nullptr, nullptr, true);
}

int plat_write_file_durable_new_private(const char* path, const void* data, size_t size) {
  return write_durable(path, data, size, nullptr, nullptr, false, true);
}

static int write_durable(const char* path, const void* data, size_t size, int* err, const char* like,
                         bool private_file, bool new_private) {
  int dummy;
  if (!err) err = &dummy;
  *err = PLAT_ERR_OPEN;
  if (!path || (!data && size)) {
    errno = EINVAL;
    return 0;
  }
  std::string tmp = std::string(path) + ".tmp";
  // The replacement is a new file: it takes the permissions of the file it
  // replaces (and its owner where this user may give it), so a file the user
  // made private stays private. A new file gets the usual 0666 less umask, or
  // the permissions of the file it is a copy of.
  struct stat old, model;
  const bool have_old = stat(path, &old) == 0 && S_ISREG(old.st_mode);
  const bool have_like = !have_old && like && stat(like, &model) == 0;
  // A private file is 0600 whatever it was before: the umask can only narrow that.
  const bool new_file_private = new_private && !have_old;
  const mode_t mode = private_file || new_file_private ? 0600
                      : have_old                       ? (old.st_mode & 0777)
                      : have_like                      ? (model.st_mode & 0777)
                                                       : 0666;
  // A leftover or planted "<path>.tmp" (a link included) is removed, never written
  // through: the new file is created fresh beside the target.
  unlink(tmp.c_str());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return 0;
  *err = PLAT_ERR_WRITE;
  bool ok = true;
  if (have_old) {
    // Owner first: a change of owner may clear mode bits, the mode then sets them.
    if (old.st_uid != geteuid() || old.st_gid != getegid()) {
      if (fchown(fd, old.st_uid, old.st_gid) != 0) (void)!fchown(fd, (uid_t)-1, old.st_gid);
    }
    ok = fchmod(fd, mode) == 0;
  } else if (have_like || private_file || new_file_private) {
    ok = fchmod(fd, mode) == 0;  // exactly the original's, whatever the umask
  }
  const uint8_t* p = (const uint8_t*)data;
  size_t done = 0;
  while (ok && done < size) {
    ssize_t n = write(fd, p + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      ok = false;
      break;
    }
    done += (size_t)n;
  }
  if (ok && fsync(fd) != 0) ok = false;
  int saved = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && !plat_rename_durable(tmp.c_str(), path)) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    unlink(tmp.c_str());
    errno = saved;  // the caller may name the reason
    return 0;
  }
  *err = PLAT_OK;
  return 1;
}

int plat_file_is_private(const char* path) {
  struct stat st;
  if (!path || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return (st.st_mode & 077) == 0 ? 1 : 0;
}

int plat_remove_file(const char* path) { return path && unlink(path) == 0; }

int plat_path_join(char* out, size_t cap, const char* a, const char* b) {
  if (!out || cap == 0) return 0;
  out[0] = 0;
  if (!a) a = "";
  if (!b) b = "";
  size_t la = strlen(a), lb = strlen(b);
  while (la > 1 && a[la - 1] == '/') la--;
  while (lb && *b == '/' && la) {
    b++;
    lb--;
  }
  bool sep = la && lb && a[la - 1] != '/';
  size_t need = la + (sep ? 1 : 0) + lb + 1;
  if (need > cap) return 0;
  memcpy(out, a, la);
  if (sep) out[la] = '/';
  memcpy(out + la + (sep ? 1 : 0), b, lb);
  out[need - 1] = 0;
  return 1;
}

}  // extern "C"
