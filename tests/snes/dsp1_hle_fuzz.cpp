// Random command streams against the DSP-1's firmware-free mode: the host
// protocol with its phases, busy countdown and stop, and the fixed-point
// routines on arbitrary words (the stateless entry point and the one with the
// projection state). Nothing may crash, overflow a signed value or read
// outside the block.
//
// Input: a stream of host operations, two bytes each: the first byte's low
// two bits pick a data write, a data read, a status read or a sync, its top
// six bits a sync step; the second byte is the value written. The same bytes,
// taken as little-endian words, also feed the routines directly.
#include <stdint.h>
#include <string.h>

#include "snes/dsp1.h"
#include "snes/dsp1_hle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One core for the whole run, so its thinned stop report stays quiet.
  static Dsp1* d = dsp1_create();
  if (!d) return 0;
  d->hle_active = 1;
  dsp1_reset(d);
  d->host_log_count = 0;
  uint64_t clock = 0;
  for (size_t i = 0; i + 2 <= size; i += 2) {
    const uint8_t op = data[i], value = data[i + 1];
    switch (op & 3) {
      case 0: dsp1_write(d, 0, value); break;
      case 1: (void)dsp1_read(d, 0); break;
      case 2: (void)dsp1_read(d, 1); break;
      default: clock += (uint64_t)value * 16; break;
    }
    clock += op >> 2;
    dsp1_sync(d, clock);
    if (dsp1_hle_failed(d)) {
      dsp1_reset(d);  // keep exploring after a stop
    }
  }

  // The routines on the input's words.
  Dsp1HleProjection state;
  dsp1_hle_state_reset(&state);
  for (size_t i = 0; i + 1 < size;) {
    const uint8_t command = data[i++];
    int params = 0, results = 0;
    if (!dsp1_hle_command_shape(command, &params, &results)) {
      int16_t none[4];
      int n = 0;
      if (dsp1_hle_execute(command, nullptr, 0, none, 4, &n)) __builtin_trap();
      continue;
    }
    int16_t p[7] = {0};
    for (int k = 0; k < params && i + 1 < size; k++, i += 2) p[k] = (int16_t)(data[i] | data[i + 1] << 8);
    int16_t r[4];
    int n = -1;
    if (dsp1_hle_execute_state(&state, command, p, params, r, 4, &n) && n != results) __builtin_trap();
    dsp1_hle_execute(command, p, params, r, 4, &n);
    (void)dsp1_sin(p[0]);
    (void)dsp1_cos(p[0]);
    int16_t c, e;
    dsp1_hle::inverse(p[0], p[1], &c, &e);
    dsp1_hle::normalize_double((int32_t)((uint32_t)(uint16_t)p[0] << 16 | (uint16_t)p[1]), &c, &e);
  }
  return 0;
}
