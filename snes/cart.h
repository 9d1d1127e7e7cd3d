// The cartridge: ROM image, battery RAM, mapper type and the board's
// coprocessor; serves the CPU's reads and writes to cartridge space.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "snes/saveload.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Snes Snes;
typedef struct SuperFx SuperFx;
typedef struct Cx4 Cx4;
typedef struct Dsp1 Dsp1;
typedef struct Sa1 Sa1;
typedef struct Sdd1 Sdd1;

// Mapper type; any other value maps nothing.
typedef uint8_t CartType;
enum {
  kCartLoRom = 1,
  kCartHiRom = 2,
  kCartSuperFx = 3,
  kCartCx4 = 4,
  kCartDsp1LoRom = 5,
  kCartDsp1HiRom = 6,
  kCartSa1 = 7,
  kCartSdd1 = 8,
};

typedef struct Cart {
  Snes* snes;
  CartType type;
  uint8_t* rom;       // owned copy, mirrored to romSize
  uint32_t romSize;   // a power of two, at least 0x8000
  uint32_t loadedSize;
  uint8_t* ram;       // battery RAM, owned; null when ramSize is 0
  uint32_t ramSize;
  const uint64_t* masterClockSource;  // the owner's master clock; coprocessors sync to it
  uint32_t lastCpuBusAddress;         // bank << 16 | addr of the CPU's latest access
  SuperFx* superfx;
  Cx4* cx4;
  Dsp1* dsp1;
  Sa1* sa1;
  Sdd1* sdd1;
} Cart;

// One candidate header, as scored by readHeader.
typedef struct CartHeader {
  uint8_t headerVersion;  // 1, 2 or 3
  char name[22];
  uint8_t speed;
  uint8_t type;
  uint8_t coprocessor;
  uint8_t chips;
  uint32_t romSize;
  uint32_t ramSize;
  uint8_t region;
  uint8_t maker;
  uint8_t version;
  uint16_t checksumComplement;
  uint16_t checksum;
  char makerCode[3];
  char gameCode[5];
  uint32_t flashSize;
  uint32_t exRamSize;
  uint8_t specialVersion;
  uint8_t cartSubtype;
  int16_t score;
  uint8_t pal;
  uint8_t cartType;
} CartHeader;

Cart* cart_init(Snes* snes);
void cart_free(Cart* cart);
void cart_reset(Cart* cart);
void cart_load(Cart* cart, int type, const uint8_t* rom, int rom_size, int sram_size);
void cart_saveload(Cart* cart, SaveLoadInfo* sli);
uint8_t cart_read(Cart* cart, uint8_t bank, uint16_t addr);
void cart_write(Cart* cart, uint8_t bank, uint16_t addr, uint8_t value);
uint8_t* cart_getRomPtr(Cart* cart, uint8_t bank, uint16_t addr);
// True when cart_getRomPtr answers the same for every address for as long as
// this board stays loaded and reading through its pointers has no effect on
// the board: the plain ROM boards and the chip boards whose ROM sits at fixed
// places beside the chip's window. A board whose CPU-visible map moves (bank
// registers, a memory controller) or whose ROM reads reach the chip answers
// false, and so does any type not named here, so a new chip is safe until it
// is added on purpose.
bool cart_rom_map_fixed(const Cart* cart);
void cart_sync_coprocessors(Cart* cart, uint64_t master);
void cart_set_master_clock_source(Cart* cart, const uint64_t* source);
void cart_note_cpu_bus(Cart* cart, uint8_t bank, uint16_t addr);

bool snes_loadRom(Snes* snes, const uint8_t* data, int length);
void readHeader(const uint8_t* data, int length, int position, CartHeader* header);

#ifdef __cplusplus
}  // extern "C"
#endif
