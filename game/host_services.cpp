/*
 * Reports fatal errors and a missing game on stderr, and loads whole files, sending memory and
 * read failures through Die so that callers handle only the remaining errors.
 */
#include "game/host_services.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "platform/dialog.h"
#include "platform/platform.h"

extern "C" {

FrameDumpCallback g_framedump_callback = nullptr;

void Die(const char* message) {
  fprintf(stderr, "VantarisCorvane: fatal: %s\n", message ? message : "(no message)");
  // abort need not flush open streams, so the message is pushed out first.
  fflush(stderr);
  abort();
}

namespace {
bool s_no_game_code = false;
}

void HostNoGameCode(const char* message) {
  const char* text = message ? message : "(no message)";
  fprintf(stderr, "VantarisCorvane: %s\n", text);
  fflush(stderr);
  // Set before the box call, so host_no_game_code already returns 1 while that call runs.
  s_no_game_code = true;
  plat_warning_box("VantarisCorvane", text);
}

int host_no_game_code(void) { return s_no_game_code ? 1 : 0; }

uint8_t* ReadWholeFile(const char* path, size_t* out_size) {
  int err = 0;
  size_t size = 0;
  uint8_t* buf = plat_read_file(path, READ_WHOLE_FILE_LIMIT, &size, &err);
  if (!buf) {
    // Die does not return, so null reaches the caller only for other errors, with *out_size left
    // untouched.
    if (err == PLAT_ERR_NOMEM) Die("malloc failed");
    if (err == PLAT_ERR_READ) Die("fread failed");
    return nullptr;  // cannot be opened, or larger than any input we accept
  }
  if (out_size) *out_size = size;
  return buf;
}

}  // extern "C"

extern "C" {

void debug_on_wram_write_byte(uint32_t, uint8_t, uint8_t) {}
void debug_on_wram_write_word(uint32_t, uint16_t, uint16_t) {}
void debug_on_block_enter(uint32_t, uint16_t, uint16_t, uint16_t) {}

}  // extern "C"
