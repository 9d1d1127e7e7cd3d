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
char s_home[4096];  // the run's own folder: libFuzzer reads its corpus relative to it

void remove_temp() {
  for (const char* name : {"config.ini", "config.ini.tmp"}) unlink((std::string(s_dir) + "/" + name).c_str());
  rmdir(s_dir);
}

void setup() {
  // Memory-backed when there is such a folder: the writer syncs every file it replaces.
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  snprintf(s_dir, sizeof s_dir, "%s/fuzz_game_config_XXXXXX", base);
  if (!mkdtemp(s_dir) || !getcwd(s_home, sizeof s_home)) abort();
  atexit(remove_temp);
  // The module reports every bad line on stderr, which would flood the run's
  // log. glibc's stderr is a plain variable: pointed at /dev/null it silences
  // those messages, while the sanitizers (which write to descriptor 2) and
  // libFuzzer (which took its own copy of the stream at start-up) still report.
  FILE* sink = fopen("/dev/null", "w");
  if (!sink) abort();
  stderr = sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = (setup(), true);
  (void)once;
  // The readers look for config.ini and config.local.ini in the working folder.
  if (chdir(s_dir) != 0) abort();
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
  if (chdir(s_home) != 0) abort();
  return 0;
}
