// The register record generated game code works on, and the guest bus it reaches
// memory through. Generated code keeps the 65816's registers in g_cpu and makes
// every guest memory access with the cpu_read / cpu_write functions below (or
// their paced forms, which also advance the master clock by the access cost).
// The interpreter bridge uses the same functions, so a routine behaves the same
// whether it runs recompiled or interpreted.
//
// This is the interface generated code links against: plain C, fixed layout.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Cpu Cpu;
typedef struct Dma Dma;

// 56 bytes, little-endian; this exact image is stored in the execution-state
// record of a snapshot (with the work-RAM pointer zeroed there).
typedef struct CpuState {
  uint16_t A;
  uint16_t X;
  uint16_t Y;
  uint16_t S;  // stack pointer
  uint16_t D;  // direct page
  uint8_t DB;  // data bank
  uint8_t PB;  // program bank
  // Return-frame size of the entry being called: 0 none (a jump), 2 a 16-bit
  // return address pushed (JSR style), 3 a 24-bit one (JSL style).
  uint8_t host_return_valid;
  uint8_t P;  // the packed status byte
  // The flags generated code tests, unpacked, 0 or 1 each.
  uint8_t flag_m;  // 8-bit accumulator
  uint8_t flag_x;  // 8-bit index registers
  uint8_t flag_e;  // emulation mode
  uint8_t flag_n;
  uint8_t flag_v;
  uint8_t flag_z;
  uint8_t flag_c;
  uint8_t flag_i;
  uint8_t flag_d;    // decimal
  uint8_t open_bus;  // the last byte the bus functions read or wrote
  uint8_t* ram;      // the 128 KiB guest work RAM ($7E0000-$7FFFFF at 0-$1FFFF)
  uint64_t cycles;   // interpreter bridge: cycles of every interpreted instruction
  uint64_t master_clock;       // the CPU's position in master clocks
  uint64_t master_clock_copy;  // interpreter bridge's copy, refreshed per instruction
} CpuState;

// The guest's 3-byte far pointer: 16-bit address, then the bank byte.
typedef struct __attribute__((packed)) LongPtr {
  uint16_t addr;
  uint8_t bank;
} LongPtr;

enum { kRtlWramSize = 0x20000, kRtlWramGuardBytes = 16 };

// The record generated code, dispatch, call stack and bridge work on.
extern CpuState* g_cpu;
// The guest work RAM (128 KiB followed by kRtlWramGuardBytes zero bytes, so a
// word read through a host pointer at the last byte stays inside the buffer).
extern uint8_t* g_ram;
// The machine's own 24-byte register record; set by the game's initialisation.
extern Cpu* g_snes_cpu;
// The machine's DMA controller (defined with it; set when it is created).
extern Dma* g_dma;
// Cartridge ROM image and battery RAM, bound by the game's initialisation.
extern uint8_t* g_rom;
extern uint8_t* g_sram;
extern uint32_t g_sram_size;
// FastROM bit (bit 0 of the last $420D write).
extern uint8_t g_memsel;
// Work counters: +256 per I/O register access, and per APU-port access.
extern uint64_t g_main_cpu_cycles_estimate;
extern uint64_t g_apu_pace_cycles_estimate;
// Set the first time RomPtr finds nothing mapped.
extern uint8_t g_fail;

void cpu_state_init(CpuState* cpu, uint8_t* wram);

uint8_t cpu_read8(CpuState* cpu, uint8_t bank, uint16_t addr);
uint16_t cpu_read16(CpuState* cpu, uint8_t bank, uint16_t addr);
void cpu_write8(CpuState* cpu, uint8_t bank, uint16_t addr, uint8_t value);
void cpu_write16(CpuState* cpu, uint8_t bank, uint16_t addr, uint16_t value);

// The same, after adding the access cost to the master clock.
uint8_t cpu_read8_paced(CpuState* cpu, uint8_t bank, uint16_t addr);
uint16_t cpu_read16_paced(CpuState* cpu, uint8_t bank, uint16_t addr);
void cpu_write8_paced(CpuState* cpu, uint8_t bank, uint16_t addr, uint8_t value);
void cpu_write16_paced(CpuState* cpu, uint8_t bank, uint16_t addr, uint16_t value);

// Master clocks one byte access to addr24 costs.
unsigned cpu_region_speed(uint32_t addr24);
// Offset into g_sram, or -1 when the address is not battery RAM.
int32_t cpu_sram_offset(uint8_t bank, uint16_t addr);

// Host pointer to the byte at a cartridge address; never null.
uint8_t* RomPtr(uint32_t addr24);
uint8_t* SnesRomPtr(uint32_t addr24);
// Host pointers for indirect-indexed accesses.
uint8_t* IndirPtrDB(uint8_t dp, uint16_t index);
uint8_t* IndirPtr_Slow(LongPtr p, uint16_t index);

// Called for work-RAM stores into the game's stage window (see cpu_state.cpp).
typedef void (*CpuStageWindowStoreHook)(uint32_t wram_index, uint32_t interp_pc);
void cpu_set_stage_window_store_hook(CpuStageWindowStoreHook fn);

// A probe on every store the bus functions make (before it takes effect), with
// its width (1 or 2); null removes it. Diagnostic tools and tests attach here.
typedef void (*CpuBusWriteProbe)(uint8_t bank, uint16_t addr, uint16_t value, int width);
void cpu_set_bus_write_probe(CpuBusWriteProbe fn);

// The machine's Cpu record into native mode with 16-bit registers.
void SnesEnterNativeMode(void);
void* MemCpy(void* dst, const void* src, int32_t length);
int Unreachable(void);
void cpu_dbg_funcname(const char* name);

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(CpuState) == 56, "CpuState is 56 bytes");
static_assert(offsetof(CpuState, A) == 0);
static_assert(offsetof(CpuState, X) == 2);
static_assert(offsetof(CpuState, Y) == 4);
static_assert(offsetof(CpuState, S) == 6);
static_assert(offsetof(CpuState, D) == 8);
static_assert(offsetof(CpuState, DB) == 10);
static_assert(offsetof(CpuState, PB) == 11);
static_assert(offsetof(CpuState, host_return_valid) == 12);
static_assert(offsetof(CpuState, P) == 13);
static_assert(offsetof(CpuState, flag_m) == 14);
static_assert(offsetof(CpuState, flag_x) == 15);
static_assert(offsetof(CpuState, flag_e) == 16);
static_assert(offsetof(CpuState, flag_n) == 17);
static_assert(offsetof(CpuState, flag_v) == 18);
static_assert(offsetof(CpuState, flag_z) == 19);
static_assert(offsetof(CpuState, flag_c) == 20);
static_assert(offsetof(CpuState, flag_i) == 21);
static_assert(offsetof(CpuState, flag_d) == 22);
static_assert(offsetof(CpuState, open_bus) == 23);
static_assert(offsetof(CpuState, ram) == 24);
static_assert(offsetof(CpuState, cycles) == 32);
static_assert(offsetof(CpuState, master_clock) == 40);
static_assert(offsetof(CpuState, master_clock_copy) == 48);
static_assert(sizeof(LongPtr) == 3, "LongPtr is the guest's 3-byte far pointer");
#endif
