/*
 * Lists a folder by collecting the entry names, sorting them and handing them one by one to a
 * callback.
 */
#include "platform/dir_list.h"

#include <dirent.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

extern "C" int plat_list_dir(const char* dir, PlatDirEntryFn fn, void* context) {
  if (!dir || !fn) return 0;
  DIR* d = opendir(dir);
  if (!d) return 0;
  std::vector<std::string> names;
  while (struct dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
  // The folder is closed before any callback runs.
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& n : names)
    if (!fn(n.c_str(), context)) break;
  return 1;
}
