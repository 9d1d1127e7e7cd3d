// The sound unit's SPC700 processor, interpreted one instruction at a time.
// spc_runOpcode fetches, executes and returns the instruction's cycle count;
// apu_cycle waits those cycles out before the next one. Every memory access goes
// through the sound unit's bus (apu_cpuRead / apu_cpuWrite), so the number and
// order of accesses is part of the behaviour: port and timer-counter reads have
// side effects. A core without a sound unit runs on a bus of the caller's (a flat
// 64 KiB memory for instruction vectors).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "snes/saveload.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Apu Apu;

typedef uint8_t (*SpcBusRead)(void* ctx, uint16_t adr);
typedef void (*SpcBusWrite)(void* ctx, uint16_t adr, uint8_t val);

typedef struct Spc {
  Apu* apu;  // the owning sound unit, whose bus this core uses
  uint8_t a, x, y, sp;
  uint16_t pc;
  // The eight PSW flags, unpacked, 0/1 each.
  uint8_t c, z, v, n, i, h, p, b;
  uint8_t stopped;  // set by SLEEP and STOP, cleared only by spc_reset
  uint8_t cycles;   // cycle count of the instruction being executed (not saved)
  // Bus of a core without a sound unit (apu null); unused otherwise.
  SpcBusRead busRead;
  SpcBusWrite busWrite;
  void* busCtx;
} Spc;

#define SPC_STREAM_PART_SIZE 15

#ifdef __cplusplus
// The 15-byte stream part is the record from a to stopped, transferred raw.
static_assert(offsetof(Spc, x) - offsetof(Spc, a) == 1, "SPC stream part layout");
static_assert(offsetof(Spc, y) - offsetof(Spc, a) == 2, "SPC stream part layout");
static_assert(offsetof(Spc, sp) - offsetof(Spc, a) == 3, "SPC stream part layout");
static_assert(offsetof(Spc, pc) - offsetof(Spc, a) == 4, "SPC stream part layout");
static_assert(offsetof(Spc, c) - offsetof(Spc, a) == 6, "SPC stream part layout");
static_assert(offsetof(Spc, b) - offsetof(Spc, a) == 13, "SPC stream part layout");
static_assert(offsetof(Spc, stopped) - offsetof(Spc, a) == 14, "SPC stream part layout");
static_assert(offsetof(Spc, cycles) - offsetof(Spc, a) == SPC_STREAM_PART_SIZE, "SPC stream part size");
#endif

// Published base cycle count of each opcode (named apart from the 65816 table,
// which shares the C namespace); conditional branches carry their
// not-taken count (a taken one costs 2 more).
extern const uint8_t spcCyclesPerOpcode[256];

// Zeroed core bound to apu (null: a core that runs on spc_setBus's bus). Ends
// through Die when memory runs out.
Spc* spc_init(Apu* apu);
void spc_free(Spc* spc);
// Routes a core without a sound unit to the caller's bus.
void spc_setBus(Spc* spc, SpcBusRead read, SpcBusWrite write, void* ctx);
// A, X, Y, SP = 0; PC = the word at $FFFE through the bus; flags, stopped, cycles 0.
void spc_reset(Spc* spc);
// One instruction; its cycles. 1 without doing anything while stopped.
uint8_t spc_runOpcode(Spc* spc);
// Executes an already-fetched opcode (PC is past the opcode byte).
void spc_doOpcode(Spc* spc, uint8_t opcode);
// The 15-byte stream part: A, X, Y, SP, PC, C, Z, V, N, I, H, P, B, stopped.
void spc_saveload(Spc* spc, SaveLoadInfo* sli);

uint8_t spc_getFlags(const Spc* spc);
void spc_setFlags(Spc* spc, uint8_t psw);

// Instruction trace (CORVANE_SPC_TRACE, on when the variable exists). The switch
// is read from the environment on the first instruction. This sets it directly
// (negative: read the environment again on the next instruction) and resets the
// ring and the HALT report count.
void spc_trace_configure(int enabled);

#ifdef __cplusplus
}
#endif
