// The CX4 board's processor: a 24-bit core with 16-bit instructions running
// from a two-page program cache, an internal data ROM of 1,024 24-bit
// constants, 3 KiB of data RAM, a DMA engine, a one-byte bus port and an
// eight-entry call stack. The console CPU starts and feeds it through the
// register window at $7F40-$7FAF; it runs at 20 MHz, caught up lazily to the
// master clock whenever the cartridge is touched.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "snes/saveload.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  kCx4StreamSize = 4337,
  kCx4DataRamSize = 3072,
  kCx4DataRomEntries = 1024,
  kCx4DataRomFileSize = 3072,
  kCx4RunRingSize = 4096,
  kCx4ClockHz = 20000000,
};

typedef struct Cx4RunRecord {
  uint32_t sequence;  // runs started before this one
  uint16_t pb;        // start program bank
  uint8_t pc;         // start PC
  uint32_t base;      // cache base at the start
} Cx4RunRecord;

typedef struct Cx4 {
  uint16_t cache[2][256];
  uint32_t data_rom[kCx4DataRomEntries];
  uint8_t data_ram[kCx4DataRamSize];
  // A word read through a host pointer at the last data RAM byte lands here.
  uint8_t data_ram_guard[16];

  // Registers.
  uint16_t pb;  // 15 bits
  uint8_t pc;
  uint8_t n, z, c, v, i;
  uint32_t a;    // 24 bits
  uint16_t p;    // 15 bits
  uint64_t mul;  // 48 bits
  uint32_t mdr, rom, ram, mar, dpr;  // 24 bits each
  uint32_t r[16];                    // 24 bits each

  // I/O state.
  uint8_t lock, halt, irq_disable, rom_mode;
  uint8_t vectors[32];
  uint8_t rom_wait, ram_wait;  // 3 bits each
  uint8_t suspend_enable, suspend_duration;
  uint8_t cache_enable;  // a cache load is requested
  uint8_t cache_page;    // 0 or 1
  uint8_t cache_lock[2];
  uint32_t cache_address[2];
  uint32_t cache_base;  // 24 bits
  uint16_t cache_pb;    // 15 bits
  uint8_t cache_pc;
  uint8_t dma_enable;
  uint32_t dma_source, dma_target;  // 24 bits
  uint16_t dma_length;
  uint8_t bus_enable, bus_reading, bus_writing, bus_pending;
  uint32_t bus_address;  // 24 bits

  uint32_t stack[8];  // PB << 8 | PC, newest first

  // Cartridge views (not owned).
  const uint8_t* cart_rom;
  uint32_t cart_rom_size;
  uint8_t* cart_sram;
  uint32_t cart_sram_size;

  uint8_t irq_line;
  uint32_t data_rom_ready;

  // Clock.
  uint64_t last_master;
  int64_t owed;        // chip cycles still to run (may dip below 0 after a long step)
  uint32_t remainder;  // master-clock units scaled by 20,000,000
  uint32_t busy;       // set during a sync loop

  Cx4RunRecord run_ring[kCx4RunRingSize];
  uint32_t run_count;

  // Statistics.
  uint64_t instructions;
  uint64_t cycles_credited;  // chip cycles the clock has handed out, ever
  uint32_t rdrom_count;
  uint32_t rdrom_warned;
  uint8_t rdrom_map[kCx4DataRomEntries / 8];
  uint32_t rdrom_block[4];
  uint32_t rdrom_lowest, rdrom_highest, rdrom_any;
} Cx4;

Cx4* cx4_create(const uint8_t* rom, uint32_t rom_size, uint8_t* sram, uint32_t sram_size);
void cx4_reset(Cx4* cx4);
void cx4_destroy(Cx4* cx4);
// Sets the last master clock the chip has run to, dropping nothing it owes:
// a reset or a fresh cartridge starts from the machine's clock rather than
// replaying everything since power-on.
void cx4_reanchor(Cx4* cx4, uint64_t master);

// Produces the data ROM from its closed forms, then offers the firmware files
// in the search order (a file of at least 3,072 bytes becomes the data ROM).
// Returns 1 (0 for a null core).
int cx4_load_firmware(Cx4* cx4, const char* path_hint);
void cx4_synthesize_data_rom(Cx4* cx4);
// 1 when a file of at least 3,072 bytes was read and is now the data ROM.
int cx4_verify_against_file(Cx4* cx4, const char* path);
uint32_t cx4_firmware_loaded(const Cx4* cx4);

void cx4_sync(Cx4* cx4, uint64_t master_clock);

// The CPU window ($6000-$7FFF of the 16-bit address).
uint8_t cx4_read(Cx4* cx4, uint16_t address);
void cx4_write(Cx4* cx4, uint16_t address, uint8_t value);
// Register = address & 0x3FF.
uint8_t cx4_io_read(Cx4* cx4, uint16_t reg);
void cx4_io_write(Cx4* cx4, uint16_t reg, uint8_t value);
// Host pointer into the data RAM for $6000-$6BFF and $7000-$7BFF, else null.
uint8_t* cx4_ram_ptr(Cx4* cx4, uint32_t addr24);

bool cx4_owns_bus(const Cx4* cx4);
uint8_t cx4_read_vector_override(Cx4* cx4, uint16_t address);
bool cx4_irq_pending(Cx4* cx4);
void cx4_irq_acknowledge(Cx4* cx4);
bool cx4_locked(const Cx4* cx4);

// The stream part (4,337 bytes) and the clock part (8 bytes), both directions.
void cx4_saveload(Cx4* cx4, SaveLoadInfo* sli);
void cx4_saveload_clock(Cx4* cx4, SaveLoadInfo* sli);

// Statistics (0 for a null core).
uint32_t cx4_run_ring_count(const Cx4* cx4);
uint32_t cx4_run_ring_copy(const Cx4* cx4, Cx4RunRecord* out, uint32_t count);
uint64_t cx4_instructions_executed(const Cx4* cx4);
uint32_t cx4_rdrom_hits(const Cx4* cx4);
uint32_t cx4_rdrom_block_hits(const Cx4* cx4, int block);
uint32_t cx4_rdrom_distinct(const Cx4* cx4);
uint32_t cx4_rdrom_index_range(const Cx4* cx4, uint32_t* out_lowest, uint32_t* out_highest);

// Chip internals, exposed for tests.
uint8_t cx4_bus_read(Cx4* cx4, uint32_t address24);
void cx4_bus_write(Cx4* cx4, uint32_t address24, uint8_t value);
uint32_t cx4_read_register(Cx4* cx4, uint8_t number);
void cx4_write_register(Cx4* cx4, uint8_t number, uint32_t value);
void cx4_step(Cx4* cx4, uint32_t clocks);
bool cx4_cache(Cx4* cx4);
void cx4_execute(Cx4* cx4);

#ifdef __cplusplus
}
#endif
