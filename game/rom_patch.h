// ROM patches applied in memory (IPS and BPS), plus the small byte utilities of
// the same module: a growable byte array and lookups in indexed byte blocks.
// Nothing here prints; the appliers never change the source.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Output limit the variant loader passes: 16 MiB.
#define SNES_ROM_PATCH_LIMIT ((size_t)16 << 20)

enum {
  SNES_ROM_PATCH_OK = 0,
  SNES_ROM_PATCH_INVALID = 1,       // not a valid IPS or BPS file
  SNES_ROM_PATCH_WRONG_SOURCE = 2,  // BPS made for another source ROM
  SNES_ROM_PATCH_BAD_RESULT = 3,    // BPS result fails its own checksum
  SNES_ROM_PATCH_TOO_LARGE = 4,     // result would pass the output limit
  SNES_ROM_PATCH_NO_MEMORY = 5,
};

// 1 for IPS ("PATCH", at least 8 bytes), 2 for BPS ("BPS1", at least 16), else 0.
int snes_rom_patch_detect(const uint8_t* data, size_t length);
// Applies an IPS or BPS patch. On 0 *out (malloc'd, the caller frees it) and
// *out_length hold the result; on any other status *out is null and the length 0.
int snes_rom_patch_apply(const uint8_t* source, size_t source_length, const uint8_t* patch, size_t patch_length,
                         size_t output_limit, uint8_t** out, size_t* out_length);
const char* snes_rom_patch_status_text(int status);

// The simpler BPS applier: the patched image (malloc'd) and its size, or null on
// any failure. Results above SNES_ROM_PATCH_LIMIT are refused rather than
// allocating whatever a patch asks for.
uint8_t* ApplyBps(const uint8_t* source, size_t source_length, const uint8_t* patch, size_t patch_length,
                  size_t* out_size);

// Growable bytes; growing sets the capacity to the larger of the needed size and
// capacity + capacity / 2 + 8. New bytes are zero. Allocation failure ends the
// program through Die ("memory allocation failed").
typedef struct ByteArray {
  uint8_t* data;
  size_t size;
  size_t capacity;
} ByteArray;
void ByteArray_Resize(ByteArray* array, size_t size);
void ByteArray_AppendData(ByteArray* array, const uint8_t* data, size_t length);
void ByteArray_Destroy(ByteArray* array);

// A span of bytes.
typedef struct MemBlk {
  const uint8_t* ptr;
  size_t size;
} MemBlk;

// Entry index of an indexed block (descriptor in its last two bytes): the
// entry's bytes, or {null, 0} when the index is beyond the map or the entry
// count, or the tables do not fit in the block.
MemBlk FindIndexInMemblk(MemBlk block, size_t index);
// Position of an address in an address block (count, ascending addresses,
// offsets): null when the block is too short, the address lies below the first
// one, or the position falls outside the block.
const uint8_t* FindAddrInMemblk(MemBlk block, uint32_t address);

#ifdef __cplusplus
}

// The standard CRC-32 computed bit by bit; 0 for an empty buffer. C++ linkage on
// purpose: a C symbol of this name would displace the compression library's
// crc32 that other libraries of the program link against.
uint32_t crc32(const void* data, size_t length);
#endif
