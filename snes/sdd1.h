// The S-DD1 decompression chip: a memory controller that maps the high-ROM
// banks $C0-$FF onto the ROM in 1 MiB blocks, and a decoder that replaces the
// bytes a DMA channel (or a CPU read of a watched address) takes from ROM with
// the decompressed output of the stream found there.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "snes/saveload.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { kSdd1StreamSize = 118, kSdd1Channels = 8 };

typedef struct Sdd1Channel {
  uint8_t active;     // 1 while the channel's DMA is being served
  uint32_t source;    // 24-bit address at which the DMA started
  uint32_t current;   // 24-bit address where the next decompression starts
  uint32_t remaining; // bytes the DMA will still take, 1 to 65,536
  uint8_t buffer_valid;
  uint8_t* buffer;    // owned
  uint32_t buffer_size;
  uint32_t buffer_pos;
} Sdd1Channel;

// What the game last wrote to a DMA channel's address and size registers, and
// the stream CPU reads of that address are served from.
typedef struct Sdd1Watch {
  uint32_t address;  // $43x2-$43x4
  uint16_t size;     // $43x5/$43x6
  uint8_t cpu_stream;
  uint8_t* buffer;  // owned
  uint32_t buffer_size;
  uint32_t buffer_pos;
} Sdd1Watch;

typedef struct Sdd1 {
  uint8_t dma_enable;     // $4800
  uint8_t decomp_enable;  // $4801
  uint8_t mmc_bank[4];    // $4804-$4807, each value & $8F
  const uint8_t* rom;     // not owned
  uint32_t rom_size;
  Sdd1Channel channels[kSdd1Channels];
  Sdd1Watch watch[kSdd1Channels];
} Sdd1;

Sdd1* sdd1_create(const uint8_t* rom, uint32_t rom_size, uint8_t* sram, uint32_t sram_size);
void sdd1_destroy(Sdd1* sdd1);
void sdd1_reset(Sdd1* sdd1);
void sdd1_sync(Sdd1* sdd1, uint64_t master);
uint8_t sdd1_read(Sdd1* sdd1, uint16_t address);
void sdd1_write(Sdd1* sdd1, uint16_t address, uint8_t value);

// Bank mapping.
uint8_t sdd1_mmc_read_byte(Sdd1* sdd1, uint32_t address24);
uint8_t sdd1_mmc_read(Sdd1* sdd1, uint32_t address24);
// ROM offset of a $C0-$FF address, or $FFFFFFFF beyond the ROM.
uint32_t sdd1_mmc_offset(Sdd1* sdd1, uint32_t address24);
// ROM offset of a low-ROM address ($8000-$FFFF of banks with bit 6 clear), or $FFFFFFFF.
uint32_t sdd1_lorom_window_offset(Sdd1* sdd1, uint8_t bank, uint16_t address);

// DMA interception (called by the DMA controller and the bus).
void sdd1_dma_channel_write(Sdd1* sdd1, uint32_t address, uint8_t value);
uint32_t sdd1_dma_init(Sdd1* sdd1, int channel, uint32_t source24, uint32_t count);
bool sdd1_dma_active(Sdd1* sdd1, int channel);
uint8_t sdd1_dma_get_byte(Sdd1* sdd1, int channel);
uint32_t sdd1_dma_src_addr(Sdd1* sdd1, int channel);

// CPU reads of $8000-$FFFF in banks $C0-$FF: true with the byte when the
// address is being served as a decompressed stream.
bool sdd1_cpu_read(Sdd1* sdd1, uint32_t address24, uint8_t* out);

// Decompresses the stream in in[0..in_length) into length bytes of out (length
// 0 means 65,536). Returns false, with out zeroed, when the stream needs bytes
// beyond in_length: a truncated input is refused, never read past.
bool sdd1_decompress(uint8_t* out, const uint8_t* in, size_t in_length, uint32_t length);
// Decompresses the stream at address24 (read through the bank mapping) into out;
// returns the number of bytes written: min(max_len, out_len, 65,535), or 0.
uint32_t sdd1_decompress_to_buf(Sdd1* sdd1, uint32_t address24, uint32_t max_len, uint8_t* out, uint32_t out_len);
// The same from a copy of the ROM at that address (n + 256 bytes, zeros past the
// ROM end); returns min(max_len, out_len), or 0.
uint32_t sdd1_test_decompress(Sdd1* sdd1, uint32_t address24, uint32_t max_len, uint8_t* out, uint32_t out_len);

// The chip's 118-byte part of the machine stream.
void sdd1_saveload(Sdd1* sdd1, SaveLoadInfo* sli);

#ifdef __cplusplus
}  // extern "C"
#endif
