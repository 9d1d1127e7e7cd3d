// The Game Boy profile's keys in runtime_prefs.ini: two keys for each of the
// eight inputs of one player, among the runtime's other preference lines.
// No key is ever bound to two places; a change rewrites only the sixteen key
// lines and keeps every other line where it was.
#include <SDL3/SDL_scancode.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/binds/launcher_console_binds.h"
#include "launcher/ini_text.h"
#include "launcher/lm_text.h"
#include "platform/platform.h"

namespace {

constexpr int kActions = 8;
constexpr size_t kLineMax = 255;
// Keys at and above this are not keyboard scancodes (the mouse buttons sit at
// 513..517); the runtime binds keyboard keys only.
constexpr uint32_t kKeyLimit = 512;

const char* const kGbAction[kActions] = {"up", "down", "left", "right", "a", "b", "start", "select"};
const uint32_t kGbDefaults[kActions][2] = {
    {SDL_SCANCODE_UP, SDL_SCANCODE_W},  {SDL_SCANCODE_DOWN, SDL_SCANCODE_S},        {SDL_SCANCODE_LEFT, SDL_SCANCODE_A},
    {SDL_SCANCODE_RIGHT, SDL_SCANCODE_D}, {SDL_SCANCODE_Z, SDL_SCANCODE_J},         {SDL_SCANCODE_X, SDL_SCANCODE_K},
    {SDL_SCANCODE_RETURN, 0},           {SDL_SCANCODE_BACKSPACE, SDL_SCANCODE_RSHIFT}};

uint32_t s_keys[kActions][2];
bool s_loaded = false;
std::string s_path;

void set_defaults() { std::memcpy(s_keys, kGbDefaults, sizeof s_keys); }

std::string key_name(int action, int slot) {
  char name[32];
  std::snprintf(name, sizeof name, "keyboard.%s.%d", kGbAction[action], slot);
  return name;
}

void ensure_loaded(const char* path) {
  if (!s_loaded || (path && s_path != path)) lark_gb_binds_init(path);
}

void take_key(uint32_t key, int action, int slot) {
  if (key == 0) return;
  for (int a = 0; a < kActions; a++)
    for (int s = 0; s < 2; s++)
      if ((a != action || s != slot) && s_keys[a][s] == key) s_keys[a][s] = 0;
}

// The value of "key:<n>": n, or kKeyLimit (unbound) for a number out of range.
uint32_t parse_key(std::string_view digits) {
  uint32_t n = 0;
  size_t i = 0;
  while (i < digits.size() && digits[i] >= '0' && digits[i] <= '9') {
    n = n * 10 + (uint32_t)(digits[i++] - '0');
    if (n >= kKeyLimit) return kKeyLimit;
  }
  return i == 0 ? 0 : n;
}

void read_line(std::string_view raw) {
  std::string_view line = raw;
  while (!line.empty() && launcher_ini::is_blank(line.front())) line.remove_prefix(1);
  if (line.empty() || line[0] == '#' || line[0] == ';') return;
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return;
  std::string_view name = line.substr(0, eq);
  while (!name.empty() && launcher_ini::is_space(name.back())) name.remove_suffix(1);
  std::string_view value = launcher_ini::trim(line.substr(eq + 1));
  for (int a = 0; a < kActions; a++)
    for (int s = 0; s < 2; s++) {
      if (name != key_name(a, s)) continue;
      if (value.rfind("key:", 0) == 0) {
        uint32_t key = parse_key(value.substr(4));
        s_keys[a][s] = key >= kKeyLimit ? 0 : key;
      } else if (value == "none") {
        s_keys[a][s] = 0;
      }
    }
}

// A key placed away from its default place stays there and leaves the place
// where it was only the default; among equals the first place wins.
void resolve_duplicates() {
  for (int a = 0; a < kActions; a++)
    for (int s = 0; s < 2; s++) {
      uint32_t key = s_keys[a][s];
      if (key == 0) continue;
      int keep_a = -1, keep_s = -1, first_a = -1, first_s = -1;
      for (int b = 0; b < kActions && keep_a < 0; b++)
        for (int t = 0; t < 2; t++) {
          if (s_keys[b][t] != key) continue;
          if (first_a < 0) first_a = b, first_s = t;
          if (kGbDefaults[b][t] != key) {
            keep_a = b, keep_s = t;
            break;
          }
        }
      if (keep_a < 0) keep_a = first_a, keep_s = first_s;
      take_key(key, keep_a, keep_s);
    }
}

// Whether a line sets `name`: the name after leading blanks, then optional
// blanks and '='.
bool line_sets(std::string_view line, std::string_view name) {
  while (!line.empty() && launcher_ini::is_blank(line.front())) line.remove_prefix(1);
  if (line.rfind(name, 0) != 0) return false;
  line.remove_prefix(name.size());
  while (!line.empty() && launcher_ini::is_blank(line.front())) line.remove_prefix(1);
  return !line.empty() && line[0] == '=';
}

void write_prefs(const char* path) {
  std::string old, target;
  if (launcher_ini::read_file(path, &old, &target) == launcher_ini::ReadResult::Unreadable) return;
  std::vector<std::string> lines;
  // Every line is kept as it is (whatever its length); only key lines change.
  size_t pos = 0;
  while (pos < old.size()) {
    size_t nl = old.find('\n', pos);
    size_t end = nl == std::string::npos ? old.size() : nl;
    std::string line = old.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    pos = nl == std::string::npos ? old.size() : nl + 1;
  }
  for (int a = 0; a < kActions; a++)
    for (int s = 0; s < 2; s++) {
      std::string name = key_name(a, s);
      char text[64];
      if (s_keys[a][s]) std::snprintf(text, sizeof text, "%s=key:%u", name.c_str(), (unsigned)s_keys[a][s]);
      else std::snprintf(text, sizeof text, "%s=none", name.c_str());
      // Every line that sets the key takes the new value: the reader keeps the
      // last of them, so changing only the first would not stick.
      bool replaced = false;
      for (std::string& line : lines)
        if (line.size() <= kLineMax && line_sets(line, name)) {
          line = text;
          replaced = true;
        }
      if (!replaced) lines.push_back(text);
    }
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  plat_write_file_durable(target.c_str(), out.data(), out.size());
}

bool in_range(int action, int slot) { return action >= 0 && action < kActions && (slot == 0 || slot == 1); }

}  // namespace

void lark_gb_binds_init(const char* path) {
  set_defaults();
  s_path = path ? path : "";
  if (path) {
    std::string text;
    switch (launcher_ini::read_file(path, &text)) {
      case launcher_ini::ReadResult::Ok:
        launcher_ini::for_each_line(text, kLineMax, read_line);
        break;
      case launcher_ini::ReadResult::Unreadable:
        std::fprintf(stderr, "[lark] cannot read %s; the Game Boy keys stay at their defaults\n", path);
        break;
      case launcher_ini::ReadResult::Missing:
        break;
    }
  }
  resolve_duplicates();
  s_loaded = true;
}

uint32_t lark_gb_binds_get(const char* path, int action) { return lark_gb_binds_get_slot(path, action, 0); }

uint32_t lark_gb_binds_get_slot(const char* path, int action, int slot) {
  if (!in_range(action, slot)) return 0;
  ensure_loaded(path);
  return s_keys[action][slot];
}

int lark_gb_binds_set_slot(const char* path, int action, int slot, uint32_t key) {
  if (!in_range(action, slot) || key >= kKeyLimit) return 1;
  ensure_loaded(path);
  take_key(key, action, slot);
  s_keys[action][slot] = key;
  if (path) write_prefs(path);
  return 0;
}

int lark_gb_binds_set(const char* path, int action, uint32_t key) { return lark_gb_binds_set_slot(path, action, 0, key); }

void lark_gb_binds_reset(const char* path) {
  ensure_loaded(path);
  set_defaults();
  if (path) write_prefs(path);
}

void lark_gb_binds_forget(void) {
  s_loaded = false;
  s_path.clear();
  set_defaults();
}
