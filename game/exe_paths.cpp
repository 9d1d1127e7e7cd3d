#include "game/exe_paths.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

// The module file name is read into a buffer of this size: a name that fills it
// may be cut, so it counts as unreadable.
constexpr size_t kModuleNameLimit = 1024;
constexpr size_t kRomCfgPathLimit = 512;
constexpr size_t kAbsPathLimit = 1023;

bool s_have_override = false;
std::string s_override;

// The executable's full path as the operating system reports it (up to a few
// thousand characters); false when it cannot be read.
bool module_file_name(std::string& path) {
  if (s_have_override) {
    path = s_override;
    return true;
  }
  char buf[8192];
  if (!plat_exe_path(buf, sizeof buf)) return false;
  path = buf;
  return true;
}

// The executable directory with its trailing separator, or false (none or refused).
bool exe_dir(std::string& dir) {
  std::string path;
  if (!module_file_name(path) || path.empty() || path.size() >= kModuleNameLimit) return false;
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return false;
  dir = path.substr(0, slash + 1);
  if (dir.size() >= 2 && dir[0] == '.' && dir[1] == '/') return false;  // relative to wherever we are
  return true;
}

void copy_cut(char* out, size_t size, const std::string& text) {
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  memcpy(out, text.data(), n);
  out[n] = 0;
}

std::string rom_cfg_path() {
  char buf[kRomCfgPathLimit];
  if (corvane_exe_dir_path("rom.cfg", buf, sizeof buf)) return buf;
  return "rom.cfg";
}

}  // namespace

extern "C" {

void corvane_exe_path_set_override(const char* path) {
  s_have_override = path != nullptr;
  s_override = path ? path : "";
}

int corvane_exe_dir_path(const char* rel, char* out, size_t size) {
  if (!rel || !out || size == 0) return 0;
  std::string dir;
  if (!exe_dir(dir)) return 0;
  std::string full = dir + rel;
  copy_cut(out, size, full);
  return full.size() < size ? 1 : 0;
}

int corvane_exe_path(char* out, size_t size) {
  if (!out || size == 0) return 0;
  std::string path;
  if (!module_file_name(path)) {
    out[0] = 0;
    return 0;
  }
  copy_cut(out, size, path);
  return path.size() < size ? 1 : 0;
}

int corvane_exe_basename(char* out, size_t size) {
  if (!out || size == 0) return 0;
  out[0] = 0;
  std::string path;
  if (!module_file_name(path)) return 0;
  size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".exe") == 0) name.resize(name.size() - 4);
  if (name.size() + 1 > size) return 0;
  memcpy(out, name.c_str(), name.size() + 1);
  return 1;
}

int corvane_abspath(const char* path, char* out, size_t size) {
  if (!path || !*path || !out || size == 0) return 0;
  std::string full;
  if (path[0] == '/') {
    full = path;
  } else {
    std::vector<char> cwd(4096);
    while (!getcwd(cwd.data(), cwd.size())) {
      if (errno != ERANGE || cwd.size() > (1u << 20)) return 0;
      cwd.resize(cwd.size() * 2);
    }
    full = std::string(cwd.data()) + "/" + path;
  }
  // Lexical normalisation, as the native full-path query does: "." parts go,
  // ".." removes the part before it (never above the root), repeated '/' fold.
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= full.size()) {
    size_t j = full.find('/', i);
    if (j == std::string::npos) j = full.size();
    std::string part = full.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string result;
  for (const std::string& p : parts) result += "/" + p;
  if (result.empty()) result = "/";
  // A trailing separator the caller wrote (a folder) stays.
  if (result.size() > 1 && full.back() == '/') result += "/";
  if (result.size() > kAbsPathLimit || result.size() + 1 > size) return 0;
  memcpy(out, result.c_str(), result.size() + 1);
  return 1;
}

int corvane_anchor_to_exe_dir(void) {
  std::string dir;
  if (!exe_dir(dir)) return 0;
  std::string probe = dir + ".corvane_write_probe";
  // Never follows a link and never truncates a file that is already there.
  int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool writable = fd >= 0;
  if (fd >= 0) {
    if (close(fd) != 0) writable = false;
    unlink(probe.c_str());
  }
  if (!writable) {
    fprintf(stderr,
            "[Launcher] Executable directory '%s' is not writable; config and saves stay in the current directory.\n",
            dir.c_str());
    return 0;
  }
  if (chdir(dir.c_str()) != 0) {
    fprintf(stderr, "[Launcher] Could not change directory to '%s'.\n", dir.c_str());
    return 0;
  }
  fprintf(stderr, "[Launcher] Config/saves anchored to '%s'.\n", dir.c_str());
  return 1;
}

int corvane_rom_cache_read(char* out, size_t size) {
  if (!out || size == 0) return 0;
  out[0] = 0;
  if (size < 2) return 0;
  // The first line only, read without blocking: a FIFO named rom.cfg is no cache.
  // The one beside the executable; the working folder's when there is none
  // there (the executable's folder could not be written).
  std::string path = rom_cfg_path();
  size_t got = 0;
  if (!plat_file_exists(path.c_str()) && path != "rom.cfg") path = "rom.cfg";
  if (!plat_read_file_head(path.c_str(), reinterpret_cast<uint8_t*>(out), size - 1, &got)) return 0;
  out[got] = 0;
  size_t n = 0;
  while (n < got && out[n] != '\n' && out[n] != 0) n++;
  out[n] = 0;
  while (n && out[n - 1] == '\r') out[--n] = 0;
  return n ? 1 : 0;
}

int corvane_rom_cache_write(const char* path) {
  if (!path || !*path) return 0;
  std::string text = std::string(path) + "\n";
  // Written through a temporary file and moved into place, so a crash while
  // writing never leaves half a path for the next start. An executable's
  // folder that cannot be written leaves it to the working folder.
  const std::string beside = rom_cfg_path();
  if (plat_write_file_durable(beside.c_str(), text.data(), text.size())) return 1;
  return beside != "rom.cfg" && plat_write_file_durable("rom.cfg", text.data(), text.size());
}

}  // extern "C"
