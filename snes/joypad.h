// The two controller ports, each optionally fitted with a multitap (up to
// eight pads): serial reads through $4016/$4017 and the automatic read at the
// start of vertical blank ($4218-$421F).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "snes/saveload.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Snes Snes;

// 58 bytes, transferred raw by the machine stream (version 8 on): a file format.
typedef struct JoypadState {
  uint16_t pad[8];          // 12 button bits each (B, Y, Select, Start, Up, Down, Left, Right, A, X, L, R)
  uint8_t connected[8];
  uint8_t multitap[2];      // per port
  uint8_t select[2];        // per port: the $4201 output bit (port 1 bit 6, port 2 bit 7)
  uint16_t latched[8];
  uint8_t counter[4];       // port 1 select 1, port 1 select 0, port 2 select 1, port 2 select 0
  uint16_t autoRead[4];     // $4218/19, $421A/1B, $421C/1D, $421E/1F
  uint8_t autoReadDone;
  uint8_t reserved57;
} JoypadState;

extern JoypadState g_jp;

void joypad_reset_state(void);
int joypad_player_count(void);
void joypad_set_pad(int pad, uint16_t word);
uint16_t joypad_get_pad(int pad);
void joypad_set_connected(int pad, int on);
int joypad_get_connected(int pad);
void joypad_set_multitap(int port, int on);
int joypad_get_multitap(int port);
void joypad_write_strobe(Snes* snes, uint8_t value);
uint8_t joypad_read_port(Snes* snes, int port);
uint8_t joypad_read_serial(Snes* snes, int port);
void joypad_write_iobit(Snes* snes, uint8_t value);
uint8_t joypad_read_iobit(void);
void joypad_auto_read(Snes* snes);
uint8_t joypad_auto_read_reg_addr(Snes* snes, uint16_t addr);
uint16_t joypad_auto_read_word(uint16_t word);
uint8_t joypad_auto_read_reg(uint16_t word, int odd);
void joypad_saveload(SaveLoadInfo* sli);
const void* joypad_state_blob(size_t* out_size);

#ifdef __cplusplus
}  // extern "C"
static_assert(sizeof(JoypadState) == 58, "JoypadState is 58 bytes");
static_assert(offsetof(JoypadState, connected) == 16);
static_assert(offsetof(JoypadState, multitap) == 24);
static_assert(offsetof(JoypadState, select) == 26);
static_assert(offsetof(JoypadState, latched) == 28);
static_assert(offsetof(JoypadState, counter) == 44);
static_assert(offsetof(JoypadState, autoRead) == 48);
static_assert(offsetof(JoypadState, autoReadDone) == 56);
#endif
