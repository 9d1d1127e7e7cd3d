// Arbitrary bytes as config.ini: read by the module (includes, sections, key and
// gamepad bindings), looked up by the host scanner, reloaded with the binding
// reloads and written back by the configuration writer. Nothing may crash or
// end the program, and the written file must read again.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "game/config.h"
#include "game/config_scanner.h"
#include "game/key_bindings.h"

namespace {

char s_dir[64];

void remove_temp() {
  for (const char* name : {"config.ini", "config.ini.tmp"}) unlink((std::string(s_dir) + "/" + name).c_str());
  rmdir(s_dir);
}

void setup() {
  // Memory-backed when there is such a folder: the writer syncs every file it replaces.
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  snprintf(s_dir, sizeof s_dir, "%s/fuzz_game_config_XXXXXX", base);
  if (!mkdtemp(s_dir) || chdir(s_dir) != 0) abort();
  atexit(remove_temp);
  // The module reports every bad line; keep that from flooding the run.
  static char buf[1 << 16];
  setvbuf(stderr, buf, _IOFBF, sizeof buf);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = (setup(), true);
  (void)once;
  FILE* f = fopen("config.ini", "wb");
  if (!f || (size && fwrite(data, 1, size, f) != size) || fclose(f) != 0) abort();

  ParseConfigFile("config.ini");
  game_config_path_reset();
  char text[64];
  game_config_str("[Video]", "Renderer", text, sizeof text);
  game_config_int("[Controller]", "SourceP1", 1);
  FindCmdForSdlKey(0x4000003A, 0x0001);
  FindCmdForGamepadButton(6, 0x10);
  ConfigReloadKeyMap(nullptr);
  ConfigReloadGamepadMap(nullptr);
  if (WriteConfigFile("config.ini") != 1) abort();
  ParseConfigFile("config.ini");
  return 0;
}
