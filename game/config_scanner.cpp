#include "game/config_scanner.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/platform.h"

namespace {

struct ResolvedPath {
  bool done = false;
  const char* resolved = "config.ini";
};
ResolvedPath s_game_config_path;

constexpr size_t kLineMax = 511;

bool is_blank(char c) { return c == ' ' || c == '\t'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

// Only a regular file counts as opening: a folder or a pipe named config.ini
// would open but could never be read as settings.
bool opens_for_reading(const char* path) {
  if (plat_file_size(path) < 0) return false;
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  fclose(f);
  return true;
}

FILE* open_config() {
  const char* path = game_config_resolved_path();
  if (plat_file_size(path) < 0) return nullptr;
  return fopen(path, "rb");
}

// One line of at most kLineMax bytes into buf; the rest of a longer line is
// read and dropped, so it can never pose as a line of its own. False at the end.
bool read_line(FILE* f, char* buf) {
  size_t n = 0;
  int c;
  bool any = false;
  while ((c = getc(f)) != EOF) {
    any = true;
    if (c == '\n') break;
    if (n < kLineMax) buf[n++] = (char)c;
  }
  buf[n] = 0;
  return any;
}

bool prefix_nocase(const char* s, const char* prefix) {
  for (; *prefix; s++, prefix++)
    if (lower(*s) != lower(*prefix)) return false;
  return true;
}

// Finds the value text (after '=') of the first line of [header] whose key is
// `key`; its bytes are copied into value. False without a match.
bool scan(const char* header, const char* key, char* value) {
  if (!header || !key) return false;
  FILE* f = open_config();
  if (!f) return false;
  char line[kLineMax + 1];
  bool in_section = false;
  bool found = false;
  size_t key_len = strlen(key);
  while (!found && read_line(f, line)) {
    const char* p = line;
    while (is_blank(*p)) p++;
    if (*p == '[') {
      in_section = prefix_nocase(p, header);
      continue;
    }
    if (!in_section || *p == '#' || *p == ';') continue;
    const char* eq = strchr(p, '=');
    if (!eq) continue;
    const char* k_end = eq;
    while (k_end > p && is_blank(k_end[-1])) k_end--;
    if ((size_t)(k_end - p) != key_len) continue;
    bool same = true;
    for (size_t i = 0; i < key_len && same; i++) same = lower(p[i]) == lower(key[i]);
    if (!same) continue;
    strcpy(value, eq + 1);
    found = true;
  }
  fclose(f);
  return found;
}

}  // namespace

extern "C" {

const char* const kGameRendererLegacy[5] = {"auto", "direct3d11", "direct3d", "opengl", "software"};

const char* GameRendererLegacyName(const char* numeric_value) {
  long n = numeric_value ? strtol(numeric_value, nullptr, 10) : 0;
  return (n >= 0 && n <= 4) ? kGameRendererLegacy[n] : kGameRendererLegacy[0];
}

const char* game_config_resolved_path(void) {
  ResolvedPath& p = s_game_config_path;
  if (!p.done) {
    p.done = true;
    if (opens_for_reading("config.ini"))
      p.resolved = "config.ini";
    else if (opens_for_reading("../config.ini"))
      p.resolved = "../config.ini";
    else
      p.resolved = "config.ini";
  }
  return p.resolved;
}

void game_config_path_reset(void) { s_game_config_path = ResolvedPath(); }

int game_config_int(const char* header, const char* key, int default_value) {
  char value[kLineMax + 1];
  if (!scan(header, key, value)) return default_value;
  long n = strtol(value, nullptr, 10);
  if (n > INT_MAX) return INT_MAX;
  if (n < INT_MIN) return INT_MIN;
  return (int)n;
}

int game_config_str(const char* header, const char* key, char* out, size_t capacity) {
  if (!out || capacity == 0) return 0;
  out[0] = 0;
  char value[kLineMax + 1];
  if (!scan(header, key, value)) return 0;
  char* v = value;
  while (is_blank(*v)) v++;
  size_t n = strlen(v);
  while (n > 0 && (is_blank(v[n - 1]) || v[n - 1] == '\r' || v[n - 1] == '\n')) n--;
  if (n > capacity - 1) n = capacity - 1;
  memcpy(out, v, n);
  out[n] = 0;
  return n > 0 ? 1 : 0;
}

}  // extern "C"
