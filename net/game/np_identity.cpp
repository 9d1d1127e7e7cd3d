// The player's netplay name, kept as [Netplay] PlayerName in the "config.ini"
// beside the executable. The store rewrites the file with exactly one line
// changed or added, so every other setting and comment survives.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "game/config.h"
#include "game/exe_paths.h"
#include "net/game/netplay_services.h"
#include "platform/platform.h"
#include "platform/utf8.h"

namespace {

constexpr size_t kPathCap = 1024;
// A config.ini is a few kilobytes; anything far larger is not ours to rewrite.
constexpr size_t kFileLimit = 4u << 20;
constexpr size_t kHeaderLimit = 63;
constexpr char kKey[] = "PlayerName";

std::string config_path() {
  char path[kPathCap];
  if (corvane_exe_dir_path("config.ini", path, sizeof path)) return path;
  return "config.ini";
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string trimmed(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && blank(s[a])) a++;
  while (b > a && blank(s[b - 1])) b--;
  return s.substr(a, b - a);
}

bool is_header(const std::string& t) { return !t.empty() && t[0] == '['; }

// Only "[netplay]" in any letter case, after trimming the header's first
// characters: "[ Netplay ]" names some other section.
bool is_netplay_header(const std::string& t) {
  std::string head = trimmed(t.substr(0, kHeaderLimit));
  return head.size() == 9 && strncasecmp(head.c_str(), "[netplay]", 9) == 0;
}

// The trimmed key and value of a "key = value" line; false without '='.
bool split_key(const std::string& t, std::string& key, std::string& value) {
  const size_t eq = t.find('=');
  if (eq == std::string::npos) return false;
  key = trimmed(t.substr(0, eq));
  value = trimmed(t.substr(eq + 1));
  return true;
}

bool is_name_key(const std::string& key) {
  return key.size() == sizeof kKey - 1 && strcasecmp(key.c_str(), kKey) == 0;
}

// The file's lines, each with its own line ending (the last may have none).
std::vector<std::string> lines_of(const uint8_t* data, size_t size) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < size; i++) {
    if (data[i] != '\n') continue;
    lines.emplace_back((const char*)data + start, i + 1 - start);
    start = i + 1;
  }
  if (start < size) lines.emplace_back((const char*)data + start, size - start);
  return lines;
}

// What may be stored: no control characters (a line break would start a new
// line, a new key or a new section) and no brackets, at most 63 bytes without
// cutting a UTF-8 character apart.
std::string storable_name(const char* name) {
  std::string out;
  for (const char* p = name ? name : ""; *p; p++) {
    const unsigned char c = (unsigned char)*p;
    if (c < 0x20 || c == 0x7f || c == '[' || c == ']') continue;
    out.push_back((char)c);
  }
  out = trimmed(out);
  if (out.size() > 63) out.resize(plat_utf8_whole(out.data(), 63));
  return out;
}

std::string key_line(const std::string& name) { return std::string(kKey) + " = " + name + "\n"; }

}  // namespace

extern "C" {

int snes_netplay_identity_load(char* buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  buffer[0] = 0;
  size_t got = 0;
  int err = 0;
  uint8_t* data = plat_read_file(config_path().c_str(), kFileLimit, &got, &err);
  if (!data) return 0;
  int found = 0;
  bool in_netplay = false;
  for (const std::string& raw : lines_of(data, got)) {
    const std::string t = trimmed(raw);
    if (is_header(t)) {
      in_netplay = is_netplay_header(t);
      continue;
    }
    if (!in_netplay || t.empty() || t[0] == '#' || t[0] == ';') continue;
    std::string key, value;
    if (!split_key(t, key, value) || !is_name_key(key)) continue;
    snprintf(buffer, size, "%s", value.c_str());
    found = value.empty() ? 0 : 1;
    break;
  }
  free(data);
  return found;
}

int snes_netplay_identity_store(const char* name) {
  const std::string path = config_path();
  const std::string stored = storable_name(name);
  size_t got = 0;
  int err = 0;
  uint8_t* data = plat_read_file(path.c_str(), kFileLimit, &got, &err);
  // A file that exists but cannot be read is left alone rather than replaced.
  if (!data && err != PLAT_ERR_OPEN) return 0;
  const std::vector<std::string> lines = data ? lines_of(data, got) : std::vector<std::string>();
  free(data);

  std::string out;
  bool in_netplay = false, seen_netplay = false, done = false;
  for (const std::string& raw : lines) {
    const std::string t = trimmed(raw);
    if (!done && is_header(t)) {
      if (in_netplay) {
        out += key_line(stored);  // the section ends without the key
        done = true;
      }
      in_netplay = is_netplay_header(t);
      seen_netplay = seen_netplay || in_netplay;
    } else if (!done && in_netplay && !t.empty() && t[0] != '#' && t[0] != ';') {
      std::string key, value;
      if (split_key(t, key, value) && is_name_key(key)) {
        out += key_line(stored);
        done = true;
        continue;
      }
    }
    out += raw;
  }
  if (!done) {
    if (!out.empty() && out.back() != '\n') out += "\n";
    if (seen_netplay) out += "\n" + key_line(stored);
    else out += "[Netplay]\n" + key_line(stored);
  }
  if (!plat_write_file_durable(path.c_str(), out.data(), out.size())) return 0;
  // The program writes its whole configuration back later; it must carry the
  // same name, or that write would put the old one back.
  snprintf(g_config.player_name, sizeof g_config.player_name, "%s", stored.c_str());
  return 1;
}

}  // extern "C"
