// The process's side of a player of the two-process lobby tests (the test's
// side is CommandPlayer in command_player.h): commands, one a line, read from
// a file the test appends to, each answered by one line "@<n> <answer>".
#pragma once
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "net/transport/vorn_os.h"
#include "platform/platform.h"

namespace lobbytest {

// Whether the process got its command file and display name; the usage when not.
inline bool command_args_ok(int argc, char** argv, const char* usage) {
  if (argc >= 3) return true;
  fprintf(stderr, "usage: %s %s\n", argv[0], usage);
  return false;
}

// Word i of a command ("" past its end), and the same as a number.
inline std::string word(const std::vector<std::string>& w, size_t i) { return i < w.size() ? w[i] : std::string(); }
inline int word_number(const std::vector<std::string>& w, size_t i) { return atoi(word(w, i).c_str()); }

// Pumps until done() holds or timeout_ms passed; whether it holds.
inline bool pump_until(const std::function<void()>& pump, const std::function<bool()>& done, int timeout_ms) {
  const uint64_t end = vorn_os_monotonic_ms() + (uint64_t)timeout_ms;
  while (!done()) {
    if (vorn_os_monotonic_ms() >= end) return false;
    pump();
    plat_sleep_us(2000);
  }
  return true;
}

// The process's side: until "quit" or lifetime_ms, reads new lines of the
// command file, pumping between them, and prints each command's answer.
inline void command_loop(const char* command_file, uint64_t lifetime_ms, const std::function<void()>& pump,
                         const std::function<std::string(const std::vector<std::string>&)>& run) {
  const uint64_t born = vorn_os_monotonic_ms();
  int done = 0;
  while (vorn_os_monotonic_ms() - born < lifetime_ms) {
    std::ifstream f(command_file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(f, line);)
      if (!line.empty()) lines.push_back(line);
    if ((int)lines.size() <= done) {
      pump();
      plat_sleep_us(2000);
      continue;
    }
    const std::string line = lines[(size_t)done++];
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    if (!words.empty() && words[0] == "quit") break;
    const std::string answer = words.empty() ? std::string() : run(words);
    // One write for the whole line: the standard error shares the log file,
    // and a line cut by another message would not be found.
    const std::string out = "@" + std::to_string(done) + " " + answer + "\n";
    fflush(stdout);
    for (size_t at = 0; at < out.size();) {
      const ssize_t n = write(STDOUT_FILENO, out.data() + at, out.size() - at);
      if (n <= 0 && errno != EINTR) break;
      if (n > 0) at += (size_t)n;
    }
  }
}

}  // namespace lobbytest
