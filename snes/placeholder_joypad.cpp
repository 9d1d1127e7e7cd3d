// Placeholder for the joypads until their own code lands: no pad is read (ports
// and auto-read registers read 0, strobes are dropped); the 58-byte state is
// kept so machine streams keep their layout.
#include <string.h>

#include "snes/joypad.h"

extern "C" {

JoypadState g_jp;

void joypad_reset_state(void) {
  uint8_t multitap[2] = {g_jp.multitap[0], g_jp.multitap[1]};
  memset(&g_jp, 0, sizeof g_jp);
  memcpy(g_jp.multitap, multitap, sizeof multitap);
}

void joypad_write_strobe(Snes*, uint8_t) {}
uint8_t joypad_read_port(Snes*, int) { return 0; }
void joypad_write_iobit(Snes*, uint8_t) {}
uint8_t joypad_read_iobit(void) { return 0; }
void joypad_auto_read(Snes*) {}
uint8_t joypad_auto_read_reg_addr(Snes*, uint16_t) { return 0; }
void joypad_saveload(SaveLoadInfo* sli) { sli_transfer(sli, &g_jp, sizeof g_jp); }

const void* joypad_state_blob(size_t* out_size) {
  if (out_size) *out_size = sizeof g_jp;
  return &g_jp;
}

}  // extern "C"
