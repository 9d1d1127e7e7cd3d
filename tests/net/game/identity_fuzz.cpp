// Any "config.ini" text through the player-name load and store, and any caps
// object through the caps codec's reader. The input is the file's text, a NUL,
// then the text that serves both as the name to store and as the caps object.
// After a store the name read back must be the one stored, whatever the file
// held around it, and the codec's values must stay booleans and a width of
// zero or more.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "game/exe_paths.h"
#include "net/game/netplay_services.h"
#include "net/lobby/vorn_lobby.h"

namespace {

std::string s_dir;

void setup() {
  if (!s_dir.empty()) return;
  char tmpl[] = "/tmp/fuzz_netplay_identity.XXXXXX";
  if (!mkdtemp(tmpl)) abort();
  s_dir = tmpl;
  corvane_exe_path_set_override((s_dir + "/prog").c_str());
}

// What the store keeps of a name: no control characters or brackets, trimmed.
bool storable(const std::string& name, std::string& kept) {
  kept.clear();
  for (unsigned char c : name)
    if (c >= 0x20 && c != 0x7f && c != '[' && c != ']') kept.push_back((char)c);
  size_t a = 0, b = kept.size();
  while (a < b && kept[a] == ' ') a++;
  while (b > a && kept[b - 1] == ' ') b--;
  kept = kept.substr(a, b - a);
  return !kept.empty() && kept.size() <= 63;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  setup();
  const uint8_t* split = (const uint8_t*)memchr(data, 0, size);
  const size_t file_len = split ? (size_t)(split - data) : size;
  const std::string rest = split ? std::string((const char*)split + 1, size - file_len - 1) : std::string();
  const std::string path = s_dir + "/config.ini";
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) abort();
  fwrite(data, 1, file_len, f);
  fclose(f);

  char name[64];
  snes_netplay_identity_load(name, sizeof name);
  if (strlen(name) >= sizeof name) __builtin_trap();
  const std::string stored = rest.c_str();
  if (snes_netplay_identity_store(stored.c_str()) != 1) __builtin_trap();
  std::string kept;
  if (storable(stored, kept)) {
    if (snes_netplay_identity_load(name, sizeof name) != 1 || kept != name) __builtin_trap();
  }

  VornMatchCaps caps;
  memset(&caps, 0, sizeof caps);
  snes_caps_parse(nullptr, rest.c_str(), &caps);
  for (int i = 0; i < 3; i++)
    if (caps.game_ext[i] != 0 && caps.game_ext[i] != 1) __builtin_trap();
  if (caps.game_ext[3] < 0) __builtin_trap();
  char out[160];
  if (snes_caps_write(nullptr, &caps, out, sizeof out) <= 0) __builtin_trap();
  return 0;
}
