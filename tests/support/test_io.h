// Reading a file back as text, and running part of a test in a child process
// (for what ends or breaks the process it runs in).
#pragma once
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace vtest {

// A whole file as text (fails the test and returns empty when it cannot be read).
inline std::string read_text(const std::string& path) {
  const std::vector<uint8_t> b = read_file(path);
  return std::string(b.begin(), b.end());
}

// Runs fn in a child process and returns its exit status (-1 when it died).
template <typename Fn>
int in_child(Fn fn) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) _exit(fn());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads the one record a child process writes to fd and closes fd: true when
// the record came whole.
template <typename T>
bool read_record(int fd, T* out) {
  size_t got = 0;
  while (got < sizeof *out) {
    const ssize_t n = read(fd, (uint8_t*)out + got, sizeof *out - got);
    if (n <= 0) break;
    got += (size_t)n;
  }
  close(fd);
  return got == sizeof *out;
}

}  // namespace vtest
