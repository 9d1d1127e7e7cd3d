/*
 * Feeds the console's two controller ports from up to eight pads, either bit by bit or as whole
 * auto-read words. Button words arrive through joypad_set_pad or, without a multitap, from the
 * Snes input fields; latch freezes them, and the port reads and joypad_auto_read work from that
 * copy. Each port has two read counters, one for each pair of pads a multitap can select, and
 * latching rewinds them all. A strobe or an auto-read must therefore come before serial reads. All
 * state lives in one global, apart from the strobe, latched words and serial counts kept in Snes.
 */
#include "snes/joypad.h"

#include <string.h>

#include "snes/snes.h"

// Saved and loaded as raw bytes, so changing the layout of this struct changes the save format.
JoypadState g_jp;

namespace {

bool any_multitap() { return g_jp.multitap[0] || g_jp.multitap[1]; }

// First pad served by a port: port 1 always starts at pad 0; port 2 at pad 1,
// or pad 4 when port 1 carries a multitap.
int first_pad(int port) { return port == 0 ? 0 : (g_jp.multitap[0] ? 4 : 1); }

// Only ever sets flags: removing a multitap leaves its extra pads marked as connected.
void mark_connected() {
  int count = joypad_player_count();
  for (int i = 0; i < count && i < 8; i++) g_jp.connected[i] = 1;
}

void latch(Snes* snes) {
  // With a multitap on either port the Snes input words are ignored, and pads 0 and 1 keep what
  // joypad_set_pad stored.
  if (!any_multitap()) {
    g_jp.pad[0] = snes->input1 & 0x0FFF;
    g_jp.pad[1] = snes->input2 & 0x0FFF;
  }
  for (int i = 0; i < 8; i++) g_jp.latched[i] = g_jp.pad[i];
  memset(g_jp.counter, 0, sizeof g_jp.counter);
  snes->latchedWord1 = g_jp.pad[0];
  snes->latchedWord2 = g_jp.pad[1];
  snes->serialCount1 = 0;
  snes->serialCount2 = 0;
}

}  // namespace

extern "C" {

// The multitap setup survives a reset. It has to be restored before mark_connected, which derives
// the number of pads from it.
void joypad_reset_state(void) {
  uint8_t tap0 = g_jp.multitap[0], tap1 = g_jp.multitap[1];
  memset(&g_jp, 0, sizeof g_jp);
  g_jp.multitap[0] = tap0;
  g_jp.multitap[1] = tap1;
  mark_connected();
}

// Each port without a multitap costs three pads: two taps give 8, one gives 5, none gives 2.
int joypad_player_count(void) { return 8 - 3 * ((g_jp.multitap[0] ? 0 : 1) + (g_jp.multitap[1] ? 0 : 1)); }

void joypad_set_pad(int pad, uint16_t word) {
  if (pad >= 0 && pad < 8) g_jp.pad[pad] = word & 0x0FFF;
}

uint16_t joypad_get_pad(int pad) { return pad >= 0 && pad < 8 ? g_jp.pad[pad] : 0; }

void joypad_set_connected(int pad, int on) {
  if (pad >= 0 && pad < 8) g_jp.connected[pad] = on ? 1 : 0;
}

int joypad_get_connected(int pad) { return pad >= 0 && pad < 8 ? g_jp.connected[pad] : 0; }

void joypad_set_multitap(int port, int on) {
  if (port < 0 || port > 1) return;
  uint8_t v = on ? 1 : 0;
  // Repeating the current setting must change nothing, or it would mark pads as connected that the
  // caller had disconnected.
  if (g_jp.multitap[port] == v) return;
  g_jp.multitap[port] = v;
  mark_connected();
}

int joypad_get_multitap(int port) { return port >= 0 && port < 2 ? g_jp.multitap[port] : 0; }

void joypad_write_strobe(Snes* snes, uint8_t value) {
  if (!snes) return;
  // Latches while the strobe is high and once more on the write that lowers it, so reads start
  // from the buttons held at that moment. The old strobe value must be tested before it is
  // replaced.
  if ((value & 1) || snes->strobeLatch) latch(snes);
  snes->strobeLatch = value & 1;
}

uint8_t joypad_read_port(Snes* snes, int port) {
  if (!snes || port < 0 || port > 1) return 1;
  uint8_t& machine_count = port == 0 ? snes->serialCount1 : snes->serialCount2;
  if (!g_jp.multitap[port]) {
    int pad = first_pad(port);
    // While the strobe is high the first button is read live and no counter moves.
    if (snes->strobeLatch) {
      uint16_t live = any_multitap() ? g_jp.pad[pad] : (port == 0 ? snes->input1 : snes->input2);
      return live & 1;
    }
    uint8_t& c = g_jp.counter[port * 2];
    // Twelve button bits are followed by four zeros, then ones without end. The counter stops at
    // 255, because wrapping to 0 would replay the buttons.
    uint8_t bit = c < 16 ? (g_jp.latched[pad] >> c) & 1 : 1;
    if (c < 255) c++;
    if (machine_count < 16) machine_count++;
    return bit;
  }
  // A port without a multitap never returns bit 1, so this value tells the two apart.
  if (snes->strobeLatch) return 2;
  int b = first_pad(port);
  bool sel = g_jp.select[port] != 0;
  // Select high reads the port's first two pads, low the next two: with taps on both ports, port 2
  // gives pads 4 and 5 or 6 and 7. Separate counters keep each pair's position when the select
  // line changes midway.
  int p1 = sel ? b : b + 2, p2 = p1 + 1;
  uint8_t& c = g_jp.counter[port * 2 + (sel ? 0 : 1)];
  uint8_t result;
  // One read carries a bit from each pad of the pair. The 17th read reports which of them are
  // connected, and later ones return 3.
  if (c < 16) result = (uint8_t)(((g_jp.latched[p1] >> c) & 1) | (((g_jp.latched[p2] >> c) & 1) << 1));
  else if (c == 16) result = (uint8_t)((g_jp.connected[p1] ? 1 : 0) | (g_jp.connected[p2] ? 2 : 0));
  else result = 3;
  if (c < 255) c++;
  return result;
}

uint8_t joypad_read_serial(Snes* snes, int port) { return joypad_read_port(snes, port) & 1; }

void joypad_write_iobit(Snes* snes, uint8_t value) {
  (void)snes;
  g_jp.select[0] = (value >> 6) & 1;
  g_jp.select[1] = (value >> 7) & 1;
}

uint8_t joypad_read_iobit(void) { return (uint8_t)(g_jp.select[1] << 7 | g_jp.select[0] << 6); }

// Reverses the bits, since serial order puts the first button in bit 0 and the registers want it
// in bit 15: $0001 becomes $8000.
uint16_t joypad_auto_read_word(uint16_t word) {
  uint16_t r = 0;
  for (int i = 0; i < 16; i++)
    if (word & (1u << i)) r |= (uint16_t)(0x8000u >> i);
  return r;
}

uint8_t joypad_auto_read_reg(uint16_t word, int odd) {
  uint16_t r = joypad_auto_read_word(word);
  return (uint8_t)(odd ? r >> 8 : r);
}

void joypad_auto_read(Snes* snes) {
  if (!snes) return;
  latch(snes);
  for (int port = 0; port < 2; port++) {
    int b = first_pad(port);
    // Result words: port 1 fills $4218 and $421C, port 2 $421A and $421E.
    uint16_t& first = g_jp.autoRead[port == 0 ? 0 : 1];
    uint16_t& second = g_jp.autoRead[port == 0 ? 2 : 3];
    if (!g_jp.multitap[port]) {
      first = joypad_auto_read_word(g_jp.latched[b]);
      second = 0;
      g_jp.counter[port * 2] = 16;
    } else {
      bool sel = g_jp.select[port] != 0;
      int p = sel ? b : b + 2;
      first = joypad_auto_read_word(g_jp.latched[p]);
      second = joypad_auto_read_word(g_jp.latched[p + 1]);
      // Only the selected pair counts as read out. The other pair's counter is still 0 from the
      // latch, so its buttons can be read serially after switching the select line.
      g_jp.counter[port * 2 + (sel ? 0 : 1)] = 16;
    }
  }
  snes->serialCount1 = 16;
  snes->serialCount2 = 16;
  g_jp.autoReadDone = 1;
}

uint8_t joypad_auto_read_reg_addr(Snes* snes, uint16_t addr) {
  if (addr < 0x4218 || addr > 0x421F) return 0;
  int index = (addr - 0x4218) >> 1;  // 0: $4218, 1: $421A, 2: $421C, 3: $421E
  bool odd = (addr & 1) != 0;
  // With a multitap the registers hold the last auto-read result, and 0 before the first one.
  // Without one they follow the current input words directly, and $421C to $421F read as 0.
  if (any_multitap()) {
    if (!g_jp.autoReadDone) return 0;
    uint16_t w = g_jp.autoRead[index];
    return (uint8_t)(odd ? w >> 8 : w);
  }
  if (!snes || index >= 2) return 0;
  return joypad_auto_read_reg(index == 0 ? snes->input1 : snes->input2, odd);
}

void joypad_saveload(SaveLoadInfo* sli) {
  sli_transfer(sli, &g_jp, sizeof g_jp);
  if (sli_is_loading(sli)) {  // a digest stream must leave the live state alone
    // Loaded bytes become flags and counters: keep them in their ranges.
    for (auto& c : g_jp.connected) c = c ? 1 : 0;
    for (auto& m : g_jp.multitap) m = m ? 1 : 0;
    for (auto& s : g_jp.select) s = s ? 1 : 0;
    for (auto& p : g_jp.pad) p &= 0x0FFF;
    for (auto& l : g_jp.latched) l &= 0x0FFF;
    // The serial counters need no such repair, as joypad_read_port copes with any byte value.
    g_jp.autoReadDone = g_jp.autoReadDone ? 1 : 0;
  }
}

const void* joypad_state_blob(size_t* out_size) {
  if (out_size) *out_size = sizeof g_jp;
  return &g_jp;
}

}  // extern "C"
