// PLACEHOLDER until the code-generation host lands (launcher/codegen/): this
// build offers no "Generate & rebuild", so the configuration gets no job hooks
// and the launcher never asks for a relaunch. Should it anyway, the chosen ROM
// is kept in rom.cfg and the program ends with a message, as a failed hand-over.
#include <stdio.h>
#include <stdlib.h>

#include "game/program.h"
#include "platform/platform.h"

extern "C" {

void corvane_codegen_host_autowire(RecompLauncherCConfig* config, const char*) {
  if (!config) return;
  config->codegen_present = 0;
}

void corvane_codegen_host_relaunch_or_exit(const char* rom_path) {
  if (rom_path && *rom_path) {
    char line[1100];
    int n = snprintf(line, sizeof line, "%s\n", rom_path);
    if (n > 0 && (size_t)n < sizeof line) plat_write_file_durable("rom.cfg", line, (size_t)n);
  }
  fprintf(stderr, "VantarisCorvane: this build has no rebuilt executable to hand over to\n");
  exit(1);
}

}  // extern "C"
