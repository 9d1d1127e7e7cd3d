// What the interpreter bridge needs to know of the guest bus beyond the
// interface of generated code: how cpu_read8 and cpu_write8 route one byte,
// so that the bridge can reach plain memory directly and keep the full bus
// for everything else.
#pragma once
#include <stdint.h>

#include "runtime/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum CpuByteRoute {
  kCpuByteBus = 0,  // registers, a coprocessor window, open bus, unmapped, or a board whose map moves
  kCpuByteWram,     // work RAM (banks $7E/$7F or the low mirror)
  kCpuByteSram,     // battery RAM (g_sram)
  kCpuByteRom,      // the ROM image of a board with a fixed map; stores are dropped
} CpuByteRoute;

// How the byte at bank:addr is reached right now, with its host pointer for
// the three plain routes (null for kCpuByteBus). A read through the pointer,
// or a store (work RAM and battery RAM), is what cpu_read8 and cpu_write8 do
// there apart from the bus note, the open-bus byte and the write observers.
CpuByteRoute cpu_byte_route(const CpuState* cpu, uint8_t bank, uint16_t addr, uint8_t** ptr);
// cpu_region_speed with the FastROM bit given.
unsigned cpu_region_speed_for(uint32_t addr24, bool fastrom);
// True when a store through cpu_write8 has nothing watching it: no bus write
// probe, no write log and no armed stage-window hook.
bool cpu_write_unobserved(void);
// True when something reads CpuState's registers from inside a bus access (a
// diagnostic that prints them, the bus write probe), so that an interpreter
// run must keep CpuState current at every instruction.
bool cpu_state_watched(void);

#ifdef __cplusplus
}  // extern "C"
#endif
