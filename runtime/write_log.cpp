// The scope log and the address-range log of guest memory writes.
#include "runtime/write_log.h"

#include <stdlib.h>
#include <string.h>

#include "runtime/call_stack.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/interp_bridge.h"
#include "snes/cart.h"
#include "snes/snes.h"

extern "C" {

// Records guest memory writes in two independent text logs set up through environment variables.
// The scope log follows single calls: enter captures the registers, each noted write adds a line,
// and exit closes the call and counts it if it wrote. The address log adds a line for writes
// inside a 16-bit address range, optionally with registers, and can end the program when a watched
// work-RAM byte reaches a minimum. Both read their settings on first use and keep them until the
// test reset.
uint8_t g_wlog_inited = 0;
FILE* g_wlog_fp = nullptr;
int g_wlog_configured = -1;
int g_wlog_max_calls = 3;
// Counts only scopes that wrote something; it is also the call number printed in the log.
int g_wlog_calls = 0;
int g_wlog_active = 0;
uint8_t g_wlog_scope_open = 0;
uint8_t g_wlog_scope_wrote = 0;
uint16_t g_wlog_eA = 0, g_wlog_eX = 0, g_wlog_eY = 0;
uint8_t g_wlog_eM = 0, g_wlog_eXf = 0, g_wlog_eDB = 0, g_wlog_ePB = 0;
char g_wlog_tag[80];
int g_wlog_aot_slot = -1;

// -1 until the environment has been read, then 0 or 1.
int g_wlog_addr_enabled = -1;
uint16_t g_wlog_addr_lo = 0, g_wlog_addr_hi = 0;
FILE* g_wlog_addr_fp = nullptr;
int g_wlog_addr_n = 0;
int g_wlog_addr_cap = 2000000;
int g_wlog_addr_state = 0;
// Work-RAM index of the watched byte, or -1 when none is watched.
int g_wlog_halt_off = -1;
int g_wlog_halt_min = 0;

InterpRecentDumpHook g_interp_recent_dump_hook = nullptr;

}  // extern "C"

namespace {

void scope_settings() {
  if (g_wlog_inited) return;
  // Set before the file is opened, so a failed open is not tried again on every call.
  g_wlog_inited = 1;
  const char* path = getenv("CORVANE_WLOG");
  if (path && *path) g_wlog_fp = fopen(path, "w");
  const char* max = getenv("CORVANE_WLOG_MAXCALLS");
  if (max && *max) g_wlog_max_calls = atoi(max);
  g_wlog_configured = g_wlog_fp ? 1 : 0;
}

// A bank-0 byte for the register dump, read without bus side effects: work RAM
// and battery RAM directly, ROM through the cartridge's pointer, and for I/O
// registers and unmapped space the open-bus byte (a register read could advance
// a read buffer, clear a flag or sync the audio processor).
uint8_t peek_bank0(uint16_t addr) {
  CpuState* cpu = g_cpu;
  if (addr <= 0x1FFF) return cpu && cpu->ram ? cpu->ram[addr] : 0;
  const int32_t sram = cpu_sram_offset(0, addr);
  if (sram >= 0) return g_sram[sram];
  if (addr >= 0x8000 && g_snes && g_snes->cart) {
    const uint8_t* p = cart_getRomPtr(g_snes->cart, 0, addr);
    if (p) return *p;
  }
  return cpu ? cpu->open_bus : 0;
}

// Little-endian, and the second address wraps within bank 0: a word at FFFF takes its high byte
// from 0000. Bytes 34 12 read as 1234.
uint16_t peek_bank0_word(uint16_t addr) {
  return (uint16_t)(peek_bank0(addr) | peek_bank0((uint16_t)(addr + 1)) << 8);
}

void append_register_dump(FILE* f) {
  const CpuState* c = g_cpu;
  if (!c) return;
  const uint16_t d = c->D;
  // Offsets are relative to the direct page register: with D = 0100, offset 36 reads address 0136.
  auto b = [d](unsigned off) { return (unsigned)peek_bank0((uint16_t)(d + off)); };
  auto w = [d](unsigned off) { return (unsigned)peek_bank0_word((uint16_t)(d + off)); };
  fprintf(f,
          " A=%04X X=%04X Y=%04X S=%04X D=%04X DB=%02X M=%u Xf=%u IPC=%06X p34=%02X%04X p38=%04X p3C=%04X "
          "p3E=%04X p42=%02X p46=%02X p4A=%02X p4E=%02X p52=%02X p53=%02X p54=%04X p56=%02X p57=%02X",
          c->A, c->X, c->Y, c->S, c->D, c->DB, (unsigned)(c->flag_m & 1), (unsigned)(c->flag_x & 1),
          g_interp_wlog_pc24 & 0xFFFFFF, b(0x36), w(0x34), w(0x38), w(0x3C), w(0x3E), b(0x42), b(0x46), b(0x4A),
          b(0x4E), b(0x52), b(0x53), w(0x54), b(0x56), b(0x57));
}

// Work-RAM index of a write for the halt test, or -1 when it is not tested.
int32_t halt_index(uint8_t bank, uint16_t addr) {
  if (bank == 0x7E) return addr;
  if (bank == 0x7F) return 0x10000 + addr;
  // Banks 00-3F and 80-BF mirror the first 8 KB of work RAM, so 00:0010 and 7E:0010 both give
  // index 0x10.
  if (!(bank & 0x40) && addr <= 0x1FFF) return addr;
  return -1;
}

[[noreturn]] void halt_program(uint8_t byte, const char* func) {
  fprintf(stderr,
          "[wlog_addr] HALT: write of %02X to g_ram[%04lX] at frame=%d func=%s IPC=%06X -- exiting for "
          "post-mortem\n",
          byte, (long)g_wlog_halt_off, (int)snes_frame_counter, func ? func : "?", g_interp_wlog_pc24 & 0xFFFFFF);
  // The hook runs before the exit, while the interpreter's recent history can still be dumped.
  if (g_interp_recent_dump_hook) g_interp_recent_dump_hook(512, stderr);
  fflush(nullptr);
  exit(kWlogHaltExitStatus);
}

}  // namespace

extern "C" {

int wlog_scope_available(void) {
  scope_settings();
  return g_wlog_fp && g_wlog_calls < g_wlog_max_calls;
}

// The registers are only stored here; the header line waits for the first write, so a call that
// writes nothing leaves no trace and does not use up the call limit. Once the limit is reached,
// entering switches logging off.
void wlog_scope_enter(const char* name) {
  scope_settings();
  if (!g_wlog_fp) return;
  if (g_wlog_calls < g_wlog_max_calls) {
    const CpuState* c = g_cpu;
    g_wlog_eA = c ? c->A : 0;
    g_wlog_eX = c ? c->X : 0;
    g_wlog_eY = c ? c->Y : 0;
    g_wlog_eM = c ? (c->flag_m & 1) : 0;
    g_wlog_eXf = c ? (c->flag_x & 1) : 0;
    g_wlog_eDB = c ? c->DB : 0;
    g_wlog_ePB = c ? c->PB : 0;
    snprintf(g_wlog_tag, sizeof g_wlog_tag, "%s", name ? name : "?");
    g_wlog_scope_open = 1;
    g_wlog_scope_wrote = 0;
    g_wlog_active = 1;
  } else {
    g_wlog_active = 0;
  }
}

void wlog_scope_note_write(uint8_t bank, uint16_t addr, uint16_t value, int width) {
  if (!g_wlog_active || !g_wlog_fp) return;
  if (!g_wlog_scope_wrote) {
    g_wlog_scope_wrote = 1;
    fprintf(g_wlog_fp, "# CALL %d %s A=%04X X=%04X Y=%04X M=%d Xf=%d DB=%02X PB=%02X\n", g_wlog_calls, g_wlog_tag,
            g_wlog_eA, g_wlog_eX, g_wlog_eY, g_wlog_eM, g_wlog_eXf, g_wlog_eDB, g_wlog_ePB);
  }
  // Any width other than 2 is logged as a single byte: value 1234 with width 1 prints as 34 w1.
  const bool word = width == 2;
  fprintf(g_wlog_fp, "%02X:%04X=%0*X w%d\n", bank, addr, word ? 4 : 2, word ? value : (value & 0xFF),
          word ? 2 : 1);
}

void wlog_scope_exit(void) {
  // Whoever closes the scope, no recompiled frame owns it any more.
  g_wlog_aot_slot = -1;
  // An exit without an open scope, such as after an enter past the limit, just turns logging off.
  if (!g_wlog_scope_open) {
    g_wlog_active = 0;
    return;
  }
  g_wlog_scope_open = 0;
  g_wlog_active = 0;
  if (g_wlog_scope_wrote && g_wlog_fp) {
    const CpuState* c = g_cpu;
    fprintf(g_wlog_fp, "# EXIT %d A=%04X X=%04X Y=%04X M=%d Xf=%d DB=%02X\n", g_wlog_calls, c ? c->A : 0,
            c ? c->X : 0, c ? c->Y : 0, c ? (c->flag_m & 1) : 0, c ? (c->flag_x & 1) : 0, c ? c->DB : 0);
    // Advanced after the EXIT line so that CALL and EXIT carry the same number.
    g_wlog_calls++;
    fflush(g_wlog_fp);
  }
  g_wlog_scope_wrote = 0;
}

void wlog_addr_lazy(void) {
  // Off unless the range parses and its file opens; leaving -1 would make each write read the
  // environment again.
  g_wlog_addr_enabled = 0;
  const char* range = getenv("CORVANE_WLOG_ADDR");
  if (range) {
    unsigned lo = 0, hi = 0;
    char path[512];
    path[0] = 0;
    // Two hex addresses and a path, as in 1F00:1FFF:out.txt. The path takes the rest of the line,
    // so it may itself contain colons.
    if (sscanf(range, "%x:%x:%511[^\n]", &lo, &hi, path) == 3 && path[0]) {
      g_wlog_addr_lo = (uint16_t)lo;
      g_wlog_addr_hi = (uint16_t)hi;
      g_wlog_addr_fp = fopen(path, "w");
      if (g_wlog_addr_fp) {
        // Unbuffered, so lines already logged survive if the program ends abruptly.
        setvbuf(g_wlog_addr_fp, nullptr, _IONBF, 0);
        g_wlog_addr_enabled = 1;
      }
    }
  }
  const char* cap = getenv("CORVANE_WLOG_ADDR_CAP");
  // Base 0 accepts decimal, 0x hex and leading-zero octal.
  if (cap && *cap) g_wlog_addr_cap = (int)strtol(cap, nullptr, 0);
  g_wlog_addr_state = getenv("CORVANE_WLOG_STATE") ? 1 : 0;
  const char* halt = getenv("CORVANE_WLOG_ADDR_HALT");
  unsigned off = 0, min = 0;
  // Both numbers are hex and both are required: the watched index, then the smallest byte value
  // that halts.
  if (halt && sscanf(halt, "%x:%x", &off, &min) == 2) {
    // Only a work-RAM index can be watched.
    g_wlog_halt_off = off <= 0x1FFFF ? (int)off : -1;
    g_wlog_halt_min = (int)min;
  }
}

void wlog_addr_note_via(uint8_t bank, uint16_t addr, uint16_t value, int width, const char* via) {
  if (g_wlog_addr_enabled < 0) wlog_addr_lazy();
  if (g_wlog_addr_enabled <= 0 || !g_wlog_addr_fp) return;
  // The bank plays no part in the range test, so the same address matches in every bank.
  if (addr < g_wlog_addr_lo || addr > g_wlog_addr_hi) return;
  // Returns before the halt test too, so only writes inside the range and under the cap can halt
  // the program.
  if (g_wlog_addr_n++ >= g_wlog_addr_cap) return;
  const bool word = width == 2;
  const char* func = g_last_recomp_func ? g_last_recomp_func : "?";
  FILE* f = g_wlog_addr_fp;
  fprintf(f, "f%-6d %02X:%04X=%0*X w%d %s%s%s", (int)snes_frame_counter, bank, addr, word ? 4 : 2,
          word ? value : (value & 0xFF), word ? 2 : 1, func, via ? " via=" : "", via ? via : "");
  if (g_wlog_addr_state) append_register_dump(f);
  fputc('\n', f);
  if (g_wlog_halt_off < 0) return;
  const int32_t index = halt_index(bank, addr);
  if (index < 0) return;
  if (index == g_wlog_halt_off && (int)(value & 0xFF) >= g_wlog_halt_min) halt_program((uint8_t)value, func);
  // A word also touches the next byte: with index 0x101 watched, writing 8005 to 7E:0100 tests the
  // high byte, 80. The log line is already written by then.
  if (word && index + 1 == g_wlog_halt_off && (int)(value >> 8) >= g_wlog_halt_min)
    halt_program((uint8_t)(value >> 8), func);
}

void wlog_addr_note_direct(uint32_t wram_index, uint16_t value, const char* via) {
  // Wraps the index into 128 KB, then splits it into bank and address: 0x12345 is logged as
  // 7F:2345.
  wram_index &= 0x1FFFF;
  wlog_addr_note_via(wram_index < 0x10000 ? 0x7E : 0x7F, (uint16_t)wram_index, value & 0xFF, 1, via);
}

// Closes the files before dropping their pointers, then restores the unread state so that the next
// use reads the environment again. The interpreter hook stays installed.
void wlog_reset_for_tests(void) {
  if (g_wlog_fp) fclose(g_wlog_fp);
  if (g_wlog_addr_fp) fclose(g_wlog_addr_fp);
  g_wlog_fp = nullptr;
  g_wlog_addr_fp = nullptr;
  g_wlog_inited = 0;
  g_wlog_configured = -1;
  g_wlog_max_calls = 3;
  g_wlog_calls = 0;
  g_wlog_active = 0;
  g_wlog_scope_open = 0;
  g_wlog_scope_wrote = 0;
  g_wlog_aot_slot = -1;
  g_wlog_addr_enabled = -1;
  g_wlog_addr_lo = g_wlog_addr_hi = 0;
  g_wlog_addr_n = 0;
  g_wlog_addr_cap = 2000000;
  g_wlog_addr_state = 0;
  g_wlog_halt_off = -1;
  g_wlog_halt_min = 0;
}

}  // extern "C"
