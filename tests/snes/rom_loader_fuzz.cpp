// Random images and truncations through the ROM loader and a sweep of the bus
// over the mapped cartridge.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "snes/cart.h"
#include "snes/snes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<uint8_t> wram(0x20000);
  static Snes* snes = snes_init(wram.data());
  // Small inputs are stretched to the minimum size by repeating them, so the
  // header candidates see fuzzed bytes too.
  std::vector<uint8_t> img;
  if (size == 0) return 0;
  size_t want = size < 0x8000 ? 0x8000 + (data[0] & 1) * 0x8200 : size;
  if (want > (4u << 20)) return 0;
  img.resize(want);
  for (size_t i = 0; i < want; i++) img[i] = data[i % size];
  if (!snes_loadRom(snes, img.data(), (int)img.size())) return 0;
  uint32_t probe = 0;
  for (size_t i = 0; i + 2 < size && i < 64; i += 3) {
    uint32_t addr = (uint32_t)data[i] << 16 | (uint32_t)data[i + 1] << 8 | data[i + 2];
    probe += snes_read(snes, addr);
    snes_write(snes, addr ^ 0x400000, (uint8_t)probe);
    cart_getRomPtr(snes->cart, (uint8_t)(addr >> 16), (uint16_t)addr);
  }
  return 0;
}
