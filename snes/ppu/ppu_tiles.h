// Tile row decoding shared by the background renderers and the sprite
// evaluation: the plane bytes of one 8-pixel tile row turned into eight pixel
// values at once.
#pragma once
#include <stdint.h>
#include <string.h>

namespace ppu_tiles {

// normal[b] byte i = bit 7 - i of b (the pixel order of a plane byte);
// flip[b] byte i = bit i (horizontally flipped).
struct ExpandTables {
  uint64_t normal[256];
  uint64_t flip[256];
  constexpr ExpandTables() : normal(), flip() {
    for (int b = 0; b < 256; b++) {
      uint64_t n = 0, f = 0;
      for (int i = 0; i < 8; i++) {
        n |= (uint64_t)((b >> (7 - i)) & 1) << (8 * i);
        f |= (uint64_t)((b >> i) & 1) << (8 * i);
      }
      normal[b] = n;
      flip[b] = f;
    }
  }
};
inline constexpr ExpandTables kExpand;

}  // namespace ppu_tiles

// The eight pixels of one tile row with 2, 4 or 8 bits per pixel; byte i is
// screen column i of the row (after the horizontal flip). `row_address` is the
// VRAM word of planes 0-1; planes 2-3, 4-5 and 6-7 lie 8, 16 and 24 words on.
template <int BPP>
__attribute__((always_inline)) inline uint64_t PpuDecodeTileRow(const uint16_t* vram, uint32_t row_address, bool hflip) {
  const uint64_t* t = hflip ? ppu_tiles::kExpand.flip : ppu_tiles::kExpand.normal;
  uint16_t w = vram[row_address & 0x7FFF];
  uint64_t px = t[w & 0xFF] | (t[w >> 8] << 1);
  if (BPP >= 4) {
    w = vram[(row_address + 8) & 0x7FFF];
    px |= (t[w & 0xFF] << 2) | (t[w >> 8] << 3);
  }
  if (BPP == 8) {
    w = vram[(row_address + 16) & 0x7FFF];
    px |= (t[w & 0xFF] << 4) | (t[w >> 8] << 5);
    w = vram[(row_address + 24) & 0x7FFF];
    px |= (t[w & 0xFF] << 6) | (t[w >> 8] << 7);
  }
  return px;
}

// Eight lanes of pixel codes, for whole tile groups at a time.
typedef uint16_t PpuCodes8 __attribute__((vector_size(16)));
typedef uint8_t PpuBytes8 __attribute__((vector_size(8)));

// The write rule over eight entries: each non-zero pixel byte v of px is
// stored as bq + v where the entry is below bq.
__attribute__((always_inline)) inline void PpuWriteGroup8(uint16_t* entries, uint64_t px, uint16_t bq) {
  PpuBytes8 bytes;
  memcpy(&bytes, &px, 8);
  const PpuCodes8 pix = __builtin_convertvector(bytes, PpuCodes8);
  PpuCodes8 cur;
  memcpy(&cur, entries, 16);
  const PpuCodes8 base = (PpuCodes8){} + bq;
  const PpuCodes8 take = (PpuCodes8)((pix != 0) & (cur < base));
  const PpuCodes8 out = (cur & ~take) | ((base + pix) & take);
  memcpy(entries, &out, 16);
}
