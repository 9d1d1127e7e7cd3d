// Fuzzes the SuperFX stream block and GSU programs in RAM: the input is a
// 696-byte block loaded through the stream part, then up to 4 KiB of program
// run from RAM bank $70 for a bounded number of clocks, with CPU register
// window accesses in between. Nothing may read or write outside the core.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "snes/saveload.h"
#include "snes/superfx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<uint8_t> rom(0x20000);
  static bool filled = false;
  if (!filled) {
    for (size_t i = 0; i < rom.size(); i++) rom[i] = (uint8_t)(i * 131 + 7);
    filled = true;
  }
  std::vector<uint8_t> ram(0x20000, 0);
  SuperFx* fx = superfx_create(rom.data(), (uint32_t)rom.size(), ram.data(), (uint32_t)ram.size());
  if (!fx) return 0;
  std::vector<uint8_t> block(SUPERFX_STATE_SIZE, 0);
  memcpy(block.data(), data, size < block.size() ? size : block.size());
  MemorySaveLoadInfo load;
  memory_sli_init(&load, block.data(), block.size(), false);
  superfx_saveload(fx, &load.sli);
  size_t used = size < block.size() ? size : block.size();
  // The rest is a program at $70:0000 (and sometimes widescreen arming).
  const size_t program = size - used > 4096 ? 4096 : size - used;
  memcpy(ram.data(), data + used, program);
  uint8_t knobs = program ? data[used] : 0;
  if (knobs & 1) {
    superfx_set_enhancement_mode(fx, 1);
    superfx_set_widescreen(fx, (uint16_t)(knobs * 3), 0x70, 0x0000, 0x0100, 0x0102, (uint8_t)(knobs >> 1));
  }
  superfx_cpu_write_io(fx, 0x3034, 0x70);  // program bank: RAM
  superfx_cpu_write_io(fx, 0x303A, (uint8_t)(knobs >> 2));
  superfx_cpu_write_io(fx, 0x3039, (uint8_t)(knobs >> 5));
  superfx_cpu_write_io(fx, 0x301E, 0x00);
  superfx_cpu_write_io(fx, 0x301F, 0x00);
  uint64_t clock = fx->s.last_target;
  for (int slice = 0; slice < 64 && superfx_is_running(fx); slice++) {
    clock += 2000;
    superfx_sync(fx, clock);
    (void)superfx_cpu_read_io(fx, (uint16_t)(0x3000 + (slice * 37) % 0x300));
  }
  superfx_latch_widescreen_frame(fx);
  // Save again: the block must still be whole.
  std::vector<uint8_t> out(SUPERFX_STATE_SIZE);
  MemorySaveLoadInfo save;
  memory_sli_init(&save, out.data(), out.size(), true);
  superfx_saveload(fx, &save.sli);
  superfx_destroy(fx);
  return 0;
}
