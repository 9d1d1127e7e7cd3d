// Loads mutated CX4 stream parts and runs the chip: whatever the loaded
// registers, cache page, DMA, bus port and owed cycles say, the sync must end
// promptly, stay inside the chip's memories, and a saved part must load back
// to itself. The bytes after the part are CPU accesses to the register window
// and data RAM, each followed by a sync of up to 1,016 master clocks.
//
// Input: 4,337 bytes laid over the stream part (shorter inputs leave the rest
// of a freshly reset chip), then groups of four bytes: address low, address
// high (wrapped into $6000-$7FFF), value, and the sync step.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "snes/cx4.h"
#include "tests/snes/part_fuzz.h"

namespace {

std::vector<uint8_t> save(Cx4* c) { return partfuzz::save(c, cx4_saveload, kCx4StreamSize); }
void load(Cx4* c, std::vector<uint8_t>& part) { partfuzz::load(c, cx4_saveload, part); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An odd-sized ROM and SRAM so the modulo reductions are exercised.
  std::vector<uint8_t> rom(0x18001), sram(0x2001);
  for (size_t i = 0; i < rom.size(); i++) rom[i] = (uint8_t)(i * 131 + (size ? data[i % size] : 0));
  Cx4* c = cx4_create(rom.data(), (uint32_t)rom.size(), sram.data(), (uint32_t)sram.size());
  if (!c) return 0;
  cx4_synthesize_data_rom(c);
  std::vector<uint8_t> part = save(c);
  const size_t part_bytes = size < kCx4StreamSize ? size : kCx4StreamSize;
  memcpy(part.data(), data, part_bytes);
  partfuzz::load_round_trip(c, cx4_saveload, kCx4StreamSize, part);

  // The core bounds a loaded owed count (the unit tests run that bound); here
  // the runs stay short to keep inputs fast.
  if (c->owed > 4000) c->owed = 4000;
  uint64_t clock = 1000;
  cx4_reanchor(c, clock);
  cx4_sync(c, clock + 2000);
  clock += 2000;
  for (size_t i = part_bytes; i + 4 <= size; i += 4) {
    const uint16_t addr = (uint16_t)(0x6000 | ((data[i + 1] << 8 | data[i]) & 0x1FFF));
    if (data[i + 3] & 0x80) cx4_write(c, addr, data[i + 2]);
    else (void)cx4_read(c, addr);
    uint8_t* p = cx4_ram_ptr(c, addr);
    if (p) (void)*(volatile uint8_t*)p;
    clock += (uint64_t)(data[i + 3] & 0x7F) * 8;
    cx4_sync(c, clock);
  }
  Cx4RunRecord ring[8];
  cx4_run_ring_copy(c, ring, 8);
  uint32_t lo, hi;
  cx4_rdrom_index_range(c, &lo, &hi);
  cx4_rdrom_distinct(c);
  (void)cx4_read_vector_override(c, 0xFFEE);
  std::vector<uint8_t> after = save(c);
  load(c, after);
  if (save(c) != after) __builtin_trap();
  cx4_destroy(c);
  return 0;
}
