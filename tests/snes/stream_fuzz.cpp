// Mutated machine streams into the loader. The input is a version selector
// followed by patches laid over a valid stream of a scrambled machine: each
// patch is a 3-byte offset, a length byte and that many bytes; a patch whose
// offset is $FFFFFF instead truncates the stream at the next 3 bytes' value.
// Whatever the input, the load must not crash, and a failed load must leave the
// machine exactly as it was.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "snes/cpu.h"
#include "snes/ppu/ppu.h"
#include "snes/saveload.h"
#include "snes/snes.h"

namespace {

std::vector<uint8_t> save(Snes* snes) {
  snes_saveload_set_version(0);
  const uint8_t e = snes->cpu->e;
  MemorySaveLoadInfo count;
  memory_sli_init(&count, nullptr, 0, true);
  snes_saveload(snes, &count.sli);
  snes->cpu->e = e;
  std::vector<uint8_t> out(count.position);
  MemorySaveLoadInfo m;
  memory_sli_init(&m, out.data(), out.size(), true);
  snes_saveload(snes, &m.sli);
  return out;
}

struct Fixture {
  std::vector<uint8_t> wram = std::vector<uint8_t>(kSnesWramSize);
  Snes* snes = nullptr;
  std::vector<uint8_t> base;
  Fixture() {
    snes = snes_init(wram.data());
    snes_reset(snes, 1);
    g_snes = snes;
    g_ppu = snes->ppu;
    for (size_t i = 0; i < wram.size(); i++) wram[i] = (uint8_t)(i * 13);
    snes_write(snes, 0x4207, 0x20);
    snes_write(snes, 0x4209, 0x30);
    snes_write(snes, 0x4200, 0x31);
    snes_advance_beam(snes, 100000, true);
    base = save(snes);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture* fx = new Fixture();
  if (size < 1) return 0;
  const int version = 6 + data[0] % 6;  // 6-10, and 11 which must be refused
  std::vector<uint8_t> stream = fx->base;
  size_t i = 1;
  while (i + 4 <= size) {
    uint32_t off = (uint32_t)data[i] | (uint32_t)data[i + 1] << 8 | (uint32_t)data[i + 2] << 16;
    uint8_t len = data[i + 3];
    i += 4;
    if (off == 0xFFFFFF) {
      if (i + 3 > size) break;
      uint32_t cut = (uint32_t)data[i] | (uint32_t)data[i + 1] << 8 | (uint32_t)data[i + 2] << 16;
      i += 3;
      if (cut < stream.size()) stream.resize(cut);
      continue;
    }
    for (uint8_t k = 0; k < len && i < size; k++, i++) {
      uint64_t at = (uint64_t)off + k;
      if (at < stream.size()) stream[at] = data[i];
    }
  }

  std::vector<uint8_t> before = save(fx->snes);
  snes_saveload_set_version(version);
  MemorySaveLoadInfo m;
  memory_sli_init(&m, stream.data(), stream.size(), false);
  snes_saveload(fx->snes, &m.sli);
  snes_saveload_set_version(0);
  if (m.failed) {
    if (save(fx->snes) != before) abort();  // a failed load changed the machine
  } else {
    // Run the loaded machine a little: beam and bus must cope with what loaded.
    snes_advance_beam(fx->snes, 2 * kSnesClocksPerFrame, true);
    snes_read(fx->snes, 0x004212);
    snes_read(fx->snes, 0x002180);
    snes_master_clocks_until_irq(fx->snes);
    uint64_t next;
    snes_next_irq_master(fx->snes, 0, &next);
  }
  // Start the next input from the same machine.
  MemorySaveLoadInfo back;
  memory_sli_init(&back, fx->base.data(), fx->base.size(), false);
  snes_saveload(fx->snes, &back.sli);
  return 0;
}
