// Fuzzes the interpreter: the first 28 bytes are a loaded stream part (any
// values, as a state file or a peer could carry), the rest is memory mirrored
// over the whole 24-bit space. A few thousand steps must never crash.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "snes/interp816.h"

namespace {

struct FuzzBus {
  uint8_t mem[4096];
  size_t size;
};

uint8_t fz_read8(void* u, uint32_t a) {
  FuzzBus* b = (FuzzBus*)u;
  return b->size ? b->mem[a % b->size] : 0xEA;
}
void fz_write8(void* u, uint32_t a, uint8_t v) {
  FuzzBus* b = (FuzzBus*)u;
  if (b->size) b->mem[a % b->size] = v;
}
bool fz_read16(void* u, uint32_t lo, uint32_t hi, uint16_t* out) {
  if (lo & 4) return false;
  *out = (uint16_t)(fz_read8(u, lo) | (fz_read8(u, hi) << 8));
  return true;
}
bool fz_write16(void* u, uint32_t lo, uint32_t hi, uint16_t v, bool) {
  if (lo & 8) return false;
  fz_write8(u, lo, (uint8_t)v);
  fz_write8(u, hi, (uint8_t)(v >> 8));
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 28) return 0;
  static FuzzBus bus;
  bus.size = size - 28 > sizeof bus.mem ? sizeof bus.mem : size - 28;
  memcpy(bus.mem, data + 28, bus.size);
  Interp816* c = interp816_init(&bus, fz_read8, fz_write8);
  if (!c) return 0;
  interp816_set_brk_hook_enabled(c, 0);
  if (data[27] & 1) {
    c->read16 = fz_read16;
    c->write16 = fz_write16;
  }
  uint8_t state[28];
  memcpy(state, data, 28);
  MemorySaveLoadInfo sli;
  memory_sli_init(&sli, state, sizeof state, false);
  interp816_saveload(c, &sli.sli);
  for (int k = 0; k < 4000; k++) {
    if (c->stopped) c->stopped = 0;
    interp816_runOpcode(c);
  }
  interp816_free(c);
  return 0;
}
