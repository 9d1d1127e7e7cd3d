// The SA-1: a second 65816 on the cartridge with 2 KiB of I-RAM, the battery
// RAM as BW-RAM, a bank-switched ROM map, an H/V timer, an arithmetic unit, a
// variable-length bit reader, normal and character-conversion DMA, and message
// and interrupt channels to and from the main CPU. Its instructions run on an
// Interp816 whose read8/write8 are this chip's own bus; it is caught up lazily
// to the main CPU's master clock whenever the cartridge is touched.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "snes/interp816.h"
#include "snes/saveload.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  kSa1IramSize = 2048,
  kSa1RegsSize = 128,
  kSa1StreamSize = 2238,
  kSa1MaxObservedPcs = 4,
};

// The register file, byte for byte as it is kept and streamed (128 bytes,
// little-endian). Flags are 0 or 1; reserved bytes are always 0.
typedef struct Sa1Regs {
  uint8_t sa1_irq_request;       // 0   $2200 b7 (as last written)
  uint8_t sa1_halt;              // 1   $2200 b6
  uint8_t sa1_reset_hold;        // 2   $2200 b5
  uint8_t sa1_nmi_request;       // 3   $2200 b4 (as last written)
  uint8_t sa1_message;           // 4   $2200 b0-3: message to the SA-1
  uint8_t cpu_irq_enable;        // 5   $2201 b7: main-CPU IRQ from the SA-1
  uint8_t cpu_chdma_irq_enable;  // 6   $2201 b5: main-CPU IRQ from character-conversion DMA
  uint8_t reserved7;
  uint16_t sa1_reset_vector;     // 8   $2203/$2204
  uint16_t sa1_nmi_vector;       // 10  $2205/$2206
  uint16_t sa1_irq_vector;       // 12  $2207/$2208
  uint8_t cpu_irq_request;       // 14  $2209 b7 (as last written)
  uint8_t cpu_irq_vector_sub;    // 15  $2209 b6
  uint8_t cpu_nmi_vector_sub;    // 16  $2209 b4
  uint8_t cpu_message;           // 17  $2209 b0-3: message to the main CPU
  uint8_t sa1_cpu_irq_enable;    // 18  $220A b7: SA-1 IRQ from the main CPU
  uint8_t sa1_timer_irq_enable;  // 19  $220A b6
  uint8_t sa1_dma_irq_enable;    // 20  $220A b5
  uint8_t sa1_nmi_enable;        // 21  $220A b4
  uint16_t cpu_nmi_vector;       // 22  $220C/$220D: substitute main-CPU NMI vector
  uint16_t cpu_irq_vector;       // 24  $220E/$220F: substitute main-CPU IRQ vector
  uint8_t timer_linear;          // 26  $2210 b7
  uint8_t timer_v_enable;        // 27  $2210 b1
  uint8_t timer_h_enable;        // 28  $2210 b0
  uint8_t reserved29;
  uint16_t timer_h_target;       // 30  $2212/$2213
  uint16_t timer_v_target;       // 32  $2214/$2215
  uint8_t rom_use_bank[4];       // 34  $2220-$2223 b7
  uint8_t rom_bank[4];           // 38  $2220-$2223 b0-2
  uint8_t cpu_bwram_block;       // 42  $2224 b0-4
  uint8_t sa1_bwram_bitmap;      // 43  $2225 b7
  uint8_t sa1_bwram_block;       // 44  $2225 b0-6
  uint8_t cpu_bwram_write;       // 45  $2226 b7
  uint8_t sa1_bwram_write;       // 46  $2227 b7
  uint8_t bwram_protect;         // 47  $2228 b0-3: 256 << n bytes protected
  uint8_t cpu_iram_write;        // 48  $2229
  uint8_t sa1_iram_write;        // 49  $222A
  uint8_t dma_enable;            // 50  $2230 b7
  uint8_t dma_priority;          // 51  $2230 b6
  uint8_t dma_char_conv;         // 52  $2230 b5
  uint8_t dma_cc_type1;          // 53  $2230 b4
  uint8_t dma_dest_bwram;        // 54  $2230 b2
  uint8_t dma_source;            // 55  $2230 b0-1: 0 ROM, 1 BW-RAM, 2 I-RAM, 3 none
  uint8_t cc_end;                // 56  $2231 b7
  uint8_t cc_width;              // 57  $2231 b2-4: characters per line = 1 << n, n <= 5
  uint8_t cc_depth;              // 58  $2231 b0-1: 0 = 8 bpp, 1 = 4 bpp, 2 = 2 bpp
  uint8_t reserved59;
  uint32_t dma_source_addr;      // 60  $2232-$2234
  uint32_t dma_dest_addr;        // 64  $2235-$2237
  uint16_t dma_count;            // 68  $2238/$2239
  uint8_t bitmap_2bpp;           // 70  $223F b7
  uint8_t bitmap_regs[16];       // 71  $2240-$224F
  uint8_t math_accumulate;       // 87  $2250 b1
  uint8_t math_divide;           // 88  $2250 b0
  uint8_t reserved89;
  uint16_t math_a;               // 90  $2251/$2252 (signed)
  uint16_t math_b;               // 92  $2253/$2254
  uint8_t reserved94[2];
  uint64_t math_result;          // 96  $2306-$230A (40 bits)
  uint8_t math_overflow;         // 104 $230B b7
  uint8_t vbit_advance;          // 105 $2258 b7
  uint8_t vbit_width;            // 106 $2258 b0-3: 1 to 16
  uint8_t vbit_pos;              // 107 bit position, 0 to 7
  uint32_t vbit_addr;            // 108 $2259-$225B
  uint8_t cpu_irq_flag;          // 112 $2300 b7
  uint8_t cpu_chdma_flag;        // 113 $2300 b5
  uint8_t sa1_cpu_irq_flag;      // 114 $2301 b7
  uint8_t sa1_timer_flag;        // 115 $2301 b6
  uint8_t sa1_dma_flag;          // 116 $2301 b5
  uint8_t sa1_nmi_flag;          // 117 $2301 b4
  uint16_t latched_h;            // 118 $2302/$2303 (dots)
  uint16_t latched_v;            // 120 $2304/$2305
  uint8_t reserved122[6];
} Sa1Regs;

// What the PC observer is told about the step about to run.
typedef struct Sa1Observation {
  uint32_t pc24;
  uint32_t zero;
  uint64_t master_clock;
  uint8_t* iram;
  uint8_t* bwram;
  uint64_t iram_size;
  uint64_t bwram_size;
  uint16_t x;
  uint8_t zero6[6];
} Sa1Observation;

typedef void (*Sa1ObserverFn)(void* user, const Sa1Observation* observation);

typedef struct Sa1 {
  uint8_t* rom;  // not owned
  uint32_t rom_size;
  uint8_t* bwram;  // not owned; may be absent (null or size 0)
  uint32_t bwram_size;
  uint8_t iram[kSa1IramSize];
  Interp816* cpu;  // owned
  Sa1Regs regs;
  uint64_t master_clock;
  uint64_t insns;
  uint32_t timer_h;  // master clocks
  uint16_t timer_v;
  uint8_t cc2_line;
  uint8_t cc1_active;
  uint8_t bus_latch;
  uint8_t vector_source;  // 0, or 1 (NMI) / 2 (IRQ) while a request is being taken
  uint32_t wait_cycles;
  uint32_t cpu_bus_address;
  Sa1ObserverFn observer;
  void* observer_user;
  uint32_t observer_pcs[kSa1MaxObservedPcs];
  uint64_t observer_count;
  // Derived from the bank registers and the ROM size, never streamed: the ROM
  // offset of each bank's $8000 (low-ROM banks) or $0000 (banks $C0-$FF), so
  // the SA-1's fetches skip the decode. Valid when rom_mask_valid is 1.
  uint32_t rom_base[256];
  uint32_t rom_mask;
  uint8_t rom_mask_valid;
  uint8_t cpu_on_rom;  // cpu_bus_address lies on ROM (the SA-1's ROM accesses then wait)
} Sa1;

Sa1* sa1_create(uint8_t* rom, uint32_t rom_size, uint8_t* bwram, uint32_t bwram_size);
void sa1_reset(Sa1* sa1);
void sa1_destroy(Sa1* sa1);
void sa1_set_cpu_bus_address(Sa1* sa1, uint32_t address);
// Runs the SA-1 until its master clock reaches target.
void sa1_sync(Sa1* sa1, uint64_t target);
// Moves the SA-1's clock to the machine's without running it: after a reset or
// a jump of the machine clock there is no elapsed time to replay.
void sa1_reanchor(Sa1* sa1, uint64_t master);

// The main CPU's reads and writes of cartridge space.
uint8_t sa1_cpu_read(Sa1* sa1, uint8_t bank, uint16_t address, uint8_t open_bus);
void sa1_cpu_write(Sa1* sa1, uint8_t bank, uint16_t address, uint8_t value);
// The SA-1's own bus (the interpreter's callbacks).
uint8_t sa1_bus_read(void* sa1, uint32_t address24);
void sa1_bus_write(void* sa1, uint32_t address24, uint8_t value);
// The ROM map shared by both processors, with the main CPU's vector substitution.
uint8_t rom_cpu_read(Sa1* sa1, uint8_t bank, uint16_t address, uint8_t open_bus);

bool sa1_cpu_irq_pending(Sa1* sa1);
uint8_t* sa1_cpu_memory_ptr(Sa1* sa1, uint8_t bank, uint16_t address);
uint64_t sa1_instructions_executed(const Sa1* sa1);
uint64_t sa1_master_clock(const Sa1* sa1);
bool sa1_set_observer(Sa1* sa1, const uint32_t* pcs, uint64_t count, Sa1ObserverFn callback, void* user);
// The SA-1's 2,238-byte part of the machine stream (BW-RAM is the cartridge's).
void sa1_saveload(Sa1* sa1, SaveLoadInfo* sli);

#ifdef __cplusplus
}  // extern "C"
static_assert(sizeof(Sa1Regs) == 128, "the register block is 128 bytes");
static_assert(offsetof(Sa1Regs, sa1_reset_vector) == 8);
static_assert(offsetof(Sa1Regs, cpu_irq_request) == 14);
static_assert(offsetof(Sa1Regs, cpu_nmi_vector) == 22);
static_assert(offsetof(Sa1Regs, timer_linear) == 26);
static_assert(offsetof(Sa1Regs, timer_h_target) == 30);
static_assert(offsetof(Sa1Regs, rom_use_bank) == 34);
static_assert(offsetof(Sa1Regs, rom_bank) == 38);
static_assert(offsetof(Sa1Regs, cpu_bwram_block) == 42);
static_assert(offsetof(Sa1Regs, sa1_iram_write) == 49);
static_assert(offsetof(Sa1Regs, dma_enable) == 50);
static_assert(offsetof(Sa1Regs, cc_end) == 56);
static_assert(offsetof(Sa1Regs, dma_source_addr) == 60);
static_assert(offsetof(Sa1Regs, dma_dest_addr) == 64);
static_assert(offsetof(Sa1Regs, dma_count) == 68);
static_assert(offsetof(Sa1Regs, bitmap_2bpp) == 70);
static_assert(offsetof(Sa1Regs, bitmap_regs) == 71);
static_assert(offsetof(Sa1Regs, math_accumulate) == 87);
static_assert(offsetof(Sa1Regs, math_a) == 90);
static_assert(offsetof(Sa1Regs, math_b) == 92);
static_assert(offsetof(Sa1Regs, math_result) == 96);
static_assert(offsetof(Sa1Regs, math_overflow) == 104);
static_assert(offsetof(Sa1Regs, vbit_addr) == 108);
static_assert(offsetof(Sa1Regs, cpu_irq_flag) == 112);
static_assert(offsetof(Sa1Regs, sa1_nmi_flag) == 117);
static_assert(offsetof(Sa1Regs, latched_h) == 118);
static_assert(offsetof(Sa1Regs, latched_v) == 120);
static_assert(offsetof(Sa1Observation, master_clock) == 8);
static_assert(offsetof(Sa1Observation, x) == 48);
static_assert(sizeof(Sa1Observation) == 56);
#endif
