// The words "key=value" of a player process's answer lines, as the two-process
// lobby tests read them.
#pragma once
#include <sstream>
#include <string>

namespace lobbytest {

// The value of "key=" in a line ("" when absent).
inline std::string field(const std::string& line, const std::string& key) {
  std::istringstream in(line);
  for (std::string word; in >> word;)
    if (word.rfind(key + "=", 0) == 0) return word.substr(key.size() + 1);
  return "";
}

}  // namespace lobbytest
