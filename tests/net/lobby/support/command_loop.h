// The process's side of a player of the two-process lobby tests (the test's
// side is CommandPlayer in command_player.h): commands, one a line, read from
// a file the test appends to, each answered by one line "@<n> <answer>".
#pragma once
#include <stdint.h>
#include <stdio.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "net/transport/vorn_os.h"
#include "platform/platform.h"

namespace lobbytest {

// The process's side: until "quit" or lifetime_ms, reads new lines of the
// command file, pumping between them, and prints each command's answer.
inline void command_loop(const char* command_file, uint64_t lifetime_ms, const std::function<void()>& pump,
                         const std::function<std::string(const std::vector<std::string>&)>& run) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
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
    printf("@%d %s\n", done, answer.c_str());
  }
}

}  // namespace lobbytest
