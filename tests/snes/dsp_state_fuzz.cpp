// Loads mutated S-DSP stream parts, then runs the generator (with a shadow
// mixer), drains and trims its ring and saves again. Nothing may crash or touch
// memory outside the object, and a saved part must load back to itself.
//
// Input: patches applied to a known-good part of a playing generator: two bytes
// of offset (little-endian, taken modulo the part size), one byte of length,
// then that many bytes. A final byte selects which register writes follow.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "snes/dsp.h"
#include "snes/dsp_shadow.h"

namespace {

std::vector<uint8_t> save(Dsp* dsp) {
  std::vector<uint8_t> out(DSP_STREAM_PART_SIZE);
  MemorySaveLoadInfo m;
  memory_sli_init(&m, out.data(), out.size(), true);
  dsp_saveload(dsp, &m.sli);
  if (m.failed || m.position != DSP_STREAM_PART_SIZE) __builtin_trap();
  return out;
}

void load(Dsp* dsp, std::vector<uint8_t>& part) {
  MemorySaveLoadInfo m;
  memory_sli_init(&m, part.data(), part.size(), false);
  dsp_saveload(dsp, &m.sli);
}

struct Base {
  std::vector<uint8_t> ram;
  std::vector<uint8_t> part;
};

const Base& base() {
  static Base* b = [] {
    Base* r = new Base();
    r->ram.assign(65536, 0);
    for (size_t i = 0; i < r->ram.size(); i++) r->ram[i] = (uint8_t)(i * 37 + (i >> 8));
    // Directory at $0100: every source starts and loops at $1000.
    for (int s = 0; s < 256; s++) {
      r->ram[0x100 + s * 4] = 0x00;
      r->ram[0x101 + s * 4] = 0x10;
      r->ram[0x102 + s * 4] = 0x00;
      r->ram[0x103 + s * 4] = 0x10;
    }
    Dsp* dsp = dsp_init(r->ram.data());
    dsp_reset(dsp);
    const uint8_t regs[][2] = {{0x6C, 0x05}, {0x0C, 0x7F}, {0x1C, 0x7F}, {0x2C, 0x40}, {0x3C, 0x40},
                               {0x0D, 0x50}, {0x5D, 0x01}, {0x6D, 0x80}, {0x7D, 0x02}, {0x4D, 0xFF},
                               {0x2D, 0xFE}, {0x3D, 0x10}, {0x0F, 0x7F}, {0x1F, 0xE0}};
    for (const auto& rv : regs) dsp_write(dsp, rv[0], rv[1]);
    for (int v = 0; v < 8; v++) {
      const uint8_t x = (uint8_t)(v << 4);
      dsp_write(dsp, x | 0, 0x50);
      dsp_write(dsp, x | 1, 0xB0);
      dsp_write(dsp, x | 2, (uint8_t)(0x40 * v));
      dsp_write(dsp, x | 3, (uint8_t)(0x08 + v));
      dsp_write(dsp, x | 5, (uint8_t)(0x80 | (v * 2)));
      dsp_write(dsp, x | 6, 0xA3);
    }
    dsp_write(dsp, 0x4C, 0xFF);
    for (int i = 0; i < 3000; i++) dsp_cycle(dsp);
    r->part = save(dsp);
    dsp_free(dsp);
    return r;
  }();
  return *b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Base& b = base();
  std::vector<uint8_t> ram = b.ram;
  std::vector<uint8_t> part = b.part;
  size_t i = 0;
  while (i + 3 <= size) {
    const size_t off = (size_t)(data[i] | (data[i + 1] << 8)) % DSP_STREAM_PART_SIZE;
    const size_t len = data[i + 2];
    i += 3;
    for (size_t k = 0; k < len && i < size; k++, i++) part[(off + k) % DSP_STREAM_PART_SIZE] = data[i];
  }
  const uint8_t select = size ? data[size - 1] : 0;
  unsetenv("CORVANE_AUDIO_SHADOW");

  Dsp* dsp = dsp_init(ram.data());
  if (!dsp->shadow) {
    // An approved shadow, so that its mix and the verifier run on the loaded state.
    dsp->shadow = (DspShadow*)calloc(1, sizeof(DspShadow));
    shadow_verifier_init(&dsp->shadow->verifier);
    dsp->shadow->armed = 1;
    dsp->shadow->verifier.approved = (select >> 2) & 1;
  }
  dsp_reset(dsp);
  load(dsp, part);
  if (select & 1) dsp_write(dsp, 0x4C, select);
  if (select & 2) dsp_write(dsp, 0x7D, select);
  for (int k = 0; k < 1200; k++) {
    dsp_cycle(dsp);
    if (k % 300 == 0) {
      int16_t buf[2 * 128];
      dsp_getSamples(dsp, buf, 128);
      int16_t l, r;
      if (dsp_available(dsp)) dsp_peek(dsp, dsp_available(dsp) - 1, &l, &r);
    }
  }
  dsp_trimSamples(dsp, 2136);
  dsp_output_ring_set_write(dsp, dsp_output_ring_write(dsp) - 7000);

  std::vector<uint8_t> again = save(dsp);
  Dsp* other = dsp_init(ram.data());
  load(other, again);
  if (save(other) != again) __builtin_trap();
  dsp_free(other);
  dsp_free(dsp);
  return 0;
}
