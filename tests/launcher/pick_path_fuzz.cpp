// Arbitrary path and pattern texts through the open-file picker's extension
// rule and the built-in browser's name match. Input: the path, a NUL byte,
// then the patterns one per line. Both answers must follow from the rules
// (an accept-all pattern accepts everything, an empty list accepts for the
// browser) and neither may read outside the texts.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_core.h"
#include "launcher/ui/launcher_pick.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = (const char*)data;
  const char* nul = (const char*)std::memchr(text, 0, size);
  std::string path(text, nul ? (size_t)(nul - text) : size);
  std::vector<std::string> patterns;
  if (nul) {
    std::string rest(nul + 1, size - (size_t)(nul + 1 - text));
    size_t start = 0;
    while (start <= rest.size()) {
      size_t end = rest.find('\n', start);
      if (end == std::string::npos) end = rest.size();
      // Embedded NULs end a C text early, as they would in a real pattern list.
      patterns.push_back(rest.substr(start, end - start).c_str());
      start = end + 1;
    }
  }
  std::vector<const char*> list;
  bool accept_all = false;
  for (const std::string& p : patterns) {
    list.push_back(p.c_str());
    if (p == "*" || p == "*.*") accept_all = true;
  }
  bool ext = launcher_picker_extension_allowed(path.c_str(), list.empty() ? nullptr : list.data(), (int)list.size());
  if (accept_all && !ext) __builtin_trap();

  g_picker.patterns = patterns;
  bool match = builtin_picker_matches(path.c_str());
  if ((patterns.empty() || accept_all) && !match) __builtin_trap();
  g_picker.patterns.clear();
  return 0;
}
