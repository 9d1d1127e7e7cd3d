// Integer helpers shared by the coprocessors' closed-form tables.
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
