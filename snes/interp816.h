// Interp816: a WDC 65C816 interpreter over caller-supplied bus callbacks.
//
// The interpreter knows nothing of the console. Every opcode fetch, data access
// and stack access goes through the context's callbacks, so the same code runs
// the main CPU (through the runtime's interpreter bridge) and the SA-1's own
// 65816. One call of interp816_runOpcode performs one step: an instruction, or
// the entry into an interrupt, and returns its CPU cycles; the caller converts
// them into its own time base.
//
// Deliberate differences from the silicon, relied on by the rest of the system:
// - interrupts (NMI, IRQ, COP) push the native four-byte frame and use the
//   native vectors in emulation mode too; only BRK keeps the emulation frame;
//   RTI always pulls PB;
// - TCS and TXS copy all 16 bits into SP in emulation mode;
// - direct-page indexing is never kept inside one page in emulation mode;
// - conditional branches never pay a page-crossing cycle;
// - PEA $C2AE clears Y before pushing (a workaround the game relies on).
#pragma once
#include <stdbool.h>
#include <stdint.h>

#include "snes/saveload.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t (*Interp816Read8Fn)(void* user, uint32_t addr);
typedef void (*Interp816Write8Fn)(void* user, uint32_t addr, uint8_t value);
// 16-bit hooks: return true after moving the whole word, false to let the
// interpreter move the two bytes through read8/write8.
typedef bool (*Interp816Read16Fn)(void* user, uint32_t addr_lo, uint32_t addr_hi, uint16_t* out);
typedef bool (*Interp816Write16Fn)(void* user, uint32_t addr_lo, uint32_t addr_hi, uint16_t value,
                                   bool high_first);

typedef struct Interp816 {
  void* user;
  Interp816Read8Fn read8;
  Interp816Write8Fn write8;
  Interp816Read16Fn read16;    // optional
  Interp816Write16Fn write16;  // optional
  uint16_t A, X, Y, SP, PC, DP;
  uint8_t PB, DB;
  // Flags, each 0 or 1.
  uint8_t c, z, v, n, i, d, x, m, e;
  uint8_t irq_pending;  // set by the user, cleared when the IRQ is taken
  uint8_t nmi_pending;  // set by the user, cleared when the NMI is taken
  uint8_t waiting;      // set by WAI
  uint8_t stopped;      // set by STP; only the user or a reset clears it
  uint8_t brk_hook_enabled;
  uint8_t cycles;  // CPU cycles of the last step
} Interp816;

// Base cycles of every opcode (the width, addressing and branch extras are added
// by the instruction).
extern const int32_t cyclesPerOpcode[256];

// PB:address of the instruction being executed.
extern uint32_t g_interp816_cur_pc;

// A new zeroed context with the three callbacks set and the BRK report on.
// Returns null only when memory is exhausted.
Interp816* interp816_init(void* user, Interp816Read8Fn read8, Interp816Write8Fn write8);
void interp816_free(Interp816* ctx);
// Power-on state; PC from the reset vector at $00:FFFC read through read8.
void interp816_reset(Interp816* ctx);
void interp816_set_brk_hook_enabled(Interp816* ctx, int on);
// One 28-byte transfer, the same call for saving and loading.
void interp816_saveload(Interp816* ctx, SaveLoadInfo* sli);
// One step; returns its cycles (1 for a stopped or idle waiting context).
int interp816_runOpcode(Interp816* ctx);

// Assembled processor status byte and its inverse (flags only; the widths and
// SP/X/Y follow the rules of REP/SEP/PLP).
uint8_t interp816_get_p(const Interp816* ctx);
void interp816_set_p(Interp816* ctx, uint8_t p);

// Process-wide counters, shared by every context.
uint64_t interp816_insns_total(void);
uint64_t interp816_cycles_total(void);
uint64_t interp816_opcodes_run_total(void);
uint64_t interp816_page_cycles(uint32_t page);
uint64_t interp816_page_insns(uint32_t page);
uint32_t interp816_page_count(void);
// Diagnostic dumps on standard error; each clears what it printed.
void interp816_perf_dump(void);
void interp816_opcode_hist_dump(void);

// The host's monotonic clock in nanoseconds (0 when the clock is unusable).
uint64_t corvane_host_now_ns(void);

#ifdef __cplusplus
}
#endif
