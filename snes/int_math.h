// Integer helpers shared by the coprocessors: closed-form tables and clock
// conversion.
#pragma once
#include <math.h>
#include <stdint.h>

// The largest x with x * x <= v (v below 2^62, which every caller keeps to).
inline uint64_t snes_isqrt64(uint64_t v) {
  uint64_t x = (uint64_t)sqrt((double)v);
  while (x > 0 && x * x > v) x--;
  while ((x + 1) * (x + 1) <= v) x++;
  return x;
}

// The console's master clock, which every coprocessor's own clock is paced from.
constexpr uint64_t kSnesMasterHz = 21477272;

// Converts a gap of master clocks into whole cycles of a chip running at
// chip_hz, carrying the fraction in *remainder (master clocks scaled by chip_hz,
// always below kSnesMasterHz) so no time is lost between calls. Hours of
// master clock times tens of millions pass 64 bits: gaps that large take the
// 128-bit path; the usual per-access gap stays in 64 bits.
inline unsigned __int128 snes_master_to_chip_cycles(uint64_t gap, uint64_t chip_hz, uint32_t* remainder) {
  if (gap < (1ull << 32)) {
    const uint64_t t = gap * chip_hz + *remainder;
    *remainder = (uint32_t)(t % kSnesMasterHz);
    return t / kSnesMasterHz;
  }
  const unsigned __int128 t = (unsigned __int128)gap * chip_hz + *remainder;
  *remainder = (uint32_t)(t % kSnesMasterHz);
  return t / kSnesMasterHz;
}
